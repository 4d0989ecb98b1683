#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace norvex {

class TLabelBlinker;

// "Restore Confirmation": no window buttons, a blinking red "Warning!", what a restore does and the question;
// "Yes" accepts, "No" (the default, also Esc) rejects.
class TformRestoreConfirmaion : public QDialog {
 public:
  explicit TformRestoreConfirmaion(QWidget* parent = nullptr);

  QLabel* WarningLabel() const { return FWarning; }
  TLabelBlinker* Blinker() const { return FBlinker; }
  QPushButton* YesButton() const { return FYes; }
  QPushButton* NoButton() const { return FNo; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLabel* FWarning;
  TLabelBlinker* FBlinker;
  QPushButton* FYes;
  QPushButton* FNo;
};

}  // namespace norvex
