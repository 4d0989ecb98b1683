#pragma once

#include <QObject>

class QLabel;
class QTimer;
class QWidget;

namespace norvex {

// Blinks a label of a form: a timer owned by the form shows and hides the label in turn. Closing or hiding
// the form stops the timer; the blinking never outlives the form.
class TLabelBlinker : public QObject {
 public:
  static constexpr int kIntervalMs = 500;

  TLabelBlinker(QLabel* label, QWidget* form, int intervalMs = kIntervalMs);

  // Shows the label and starts blinking.
  void Start();
  // Stops blinking; the label is hidden, or left shown with hide false.
  void Stop(bool hide = true);
  bool IsBlinking() const;
  QTimer* Timer() const { return FTimer; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* FLabel;
  QWidget* FForm;
  QTimer* FTimer;
};

}  // namespace norvex
