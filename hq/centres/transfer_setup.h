#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace norvex {

// "Data Transfer Setup": the mailbox the stores' data is fetched from, kept in five program options. Both
// password boxes are masked; when a password is stored the confirm box starts with it too. Save warns about an
// empty server and saves anyway, refuses a confirm box that differs from a non-empty password, and otherwise
// writes the options in order and closes. Any other close saves nothing.
class TformTransferSetup : public QDialog {
 public:
  explicit TformTransferSetup(QWidget* owner);

  void PressSave();
  void done(int result) override;

  QLineEdit* editCentralOfficeEmail = nullptr;
  QLineEdit* editPOP3Server = nullptr;
  QLineEdit* editPOP3Username = nullptr;
  QLineEdit* editPOP3Password = nullptr;
  QLineEdit* editConfirmPassword = nullptr;
  QGroupBox* rgPortType = nullptr;
  QRadioButton* rbNonEncrypted = nullptr;
  QRadioButton* rbSSL = nullptr;
  QLabel* labNote = nullptr;
  QPushButton* btnSave = nullptr;
  QPushButton* btnCancel = nullptr;
  QPushButton* btnHelp = nullptr;

 private:
  bool FSavePressed = false;
};

namespace TransferSetup {
// Shows the dialog modally.
void Execute(QWidget* owner);
}  // namespace TransferSetup

}  // namespace norvex
