#pragma once

#include <QDialog>

#include <string>

class QLabel;
class QPushButton;
class QTimer;

namespace norvex {

enum TBigMsgDlgType { bmError = 0, bmConfirmation = 1, bmInformation = 2, bmWarning = 3, bmTimedInfo = 4 };

// The large message box: white Arial text on dark grey, an OK (or Yes) button and, for confirmations, a No
// button. The space key released anywhere in the box counts as OK; the timed kind closes by itself.
class TformBigMessage : public QDialog {
 public:
  TformBigMessage(QWidget* owner, const std::string& text, TBigMsgDlgType kind);

  QLabel* labMessage = nullptr;
  QPushButton* sbOK = nullptr;
  QPushButton* sbCancel = nullptr;
  QTimer* Timer = nullptr;
  bool OKPressed() const { return FOKPressed; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;

 private:
  void PressOK();
  bool FOKPressed = false;
};

// The milliseconds the timed kind stays up (55,000); tests shorten it. 0 restores the default.
int BigMessageTimerInterval();
void SetBigMessageTimerInterval(int milliseconds);

// Shows the text in the large box, owned by the owner (or none); true when OK or Yes was pressed. Tests answer
// it through their dialog script (kind BigMessage): buttons YesNo for a confirmation, OkCancel for the timed
// kind (Cancel is the timer running out), Ok otherwise.
bool BigMessageDlg(QWidget* owner, const std::string& text, TBigMsgDlgType kind);

}  // namespace norvex
