/*
 * Shows a large modal message with OK, or Yes and No for a confirmation, and reports whether it
 * was accepted. BigMessageDlg goes through Dialogs::ShowCustom, builds the form in the callback
 * and turns its OK flag into a dialog answer. The timed kind also closes by itself when its timer
 * fires. A released space bar means acceptance wherever the focus is, which takes both an event
 * filter on the children and the form's own key handler.
 */
#include "hq/big_message.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "hq/app_frame.h"
#include "hq/component_styles.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/slot_guard.h"

namespace norvex {

namespace {

// 55000 ms is 55 seconds.
constexpr int kDefaultInterval = 55000;
int gInterval = kDefaultInterval;

}  // namespace

int BigMessageTimerInterval() { return gInterval; }

// Zero or a negative value brings back the default. Each form reads the interval when it is built,
// so a change affects only later ones.
void SetBigMessageTimerInterval(int milliseconds) { gInterval = milliseconds > 0 ? milliseconds : kDefaultInterval; }

TformBigMessage::TformBigMessage(QWidget* owner, const std::string& text, TBigMsgDlgType kind)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("formBigMessage"));
  setFixedSize(483, 306);
  QPalette palette = this->palette();
  // 4276545 is 0x414141, a dark grey with 65 in each channel.
  palette.setColor(QPalette::Window, FromTColor(4276545));
  setPalette(palette);
  setAutoFillBackground(true);

  labMessage = new QLabel(this);
  labMessage->setObjectName(QStringLiteral("labMessage"));
  labMessage->setGeometry(20, 17, 443, 193);
  labMessage->setAlignment(Qt::AlignCenter);
  labMessage->setWordWrap(true);
  QFont messageFont(QStringLiteral("Arial"));
  messageFont.setPixelSize(32);  // 24 points
  labMessage->setFont(messageFont);
  labMessage->setProperty("tag", 3);  // white text

  QFont buttonFont(QStringLiteral("Arial"));
  buttonFont.setPixelSize(25);  // 19 points
  buttonFont.setBold(true);
  sbOK = new QPushButton(QStringLiteral("OK"), this);
  sbOK->setObjectName(QStringLiteral("sbOK"));
  sbOK->setGeometry(177, 239, 145, 55);
  sbCancel = new QPushButton(QStringLiteral("No"), this);
  sbCancel->setObjectName(QStringLiteral("sbCancel"));
  sbCancel->setGeometry(328, 239, 145, 55);
  sbCancel->hide();
  for (QPushButton* button : {sbOK, sbCancel}) {
    button->setFont(buttonFont);
    // Keeps QDialog from making either button the default that Enter would press.
    button->setAutoDefault(false);
  }
  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(BigMessageTimerInterval());
  Timer->setSingleShot(false);
  SetComponentStyles(this);

  switch (kind) {
    case bmError:
      setWindowTitle(QStringLiteral("Error!"));
      break;
    case bmConfirmation:
      setWindowTitle(QStringLiteral("Confirmation"));
      sbCancel->show();
      sbOK->setText(QStringLiteral("Yes"));
      break;
    case bmInformation:
      setWindowTitle(QStringLiteral("Information"));
      break;
    case bmWarning:
      setWindowTitle(QStringLiteral("Warning!"));
      break;
    case bmTimedInfo:
      setWindowTitle(QStringLiteral("Information"));
      // The time runs from construction, not from exec().
      Timer->start();
      break;
  }
  labMessage->setText(QString::fromStdString(text));

  connect(sbOK, &QPushButton::clicked, this, [this] { GuardSlot([this] { PressOK(); }); });
  connect(sbCancel, &QPushButton::clicked, this, [this] {
    FOKPressed = false;
    close();
  });
  // The timer repeats, so it is stopped before closing. FOKPressed is not set here, so running out
  // of time does not count as OK.
  connect(Timer, &QTimer::timeout, this, [this] {
    Timer->stop();
    close();
  });
  // The form sees every key first: a space released on any of its controls is OK.
  for (QWidget* child : findChildren<QWidget*>()) child->installEventFilter(this);
}

// The flag carries the result; the value returned by exec() is not used.
void TformBigMessage::PressOK() {
  FOKPressed = true;
  close();
}

// Sees keys sent to the child widgets that existed when the constructor installed it. Both press
// and release of the space are swallowed, but only a real release accepts; the repeats of a held
// key do nothing.
bool TformBigMessage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Space) {
      // The button under the focus must not take the space as its own click.
      if (event->type() == QEvent::KeyRelease && !key->isAutoRepeat()) PressOK();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// Covers a space that arrives at the form itself, which the children's filter does not see.
void TformBigMessage::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
    PressOK();
    return;
  }
  QDialog::keyReleaseEvent(event);
}

bool BigMessageDlg(QWidget* owner, const std::string& text, TBigMsgDlgType kind) {
  // A timed message shows only an OK button but is declared as OkCancel, because running out of
  // time is answered with Cancel.
  const TDialogButtons buttons = kind == bmConfirmation ? TDialogButtons::YesNo
                                 : kind == bmTimedInfo  ? TDialogButtons::OkCancel
                                                        : TDialogButtons::Ok;
  const TDialogAnswer answer = Dialogs::ShowCustom(TDialogKind::BigMessage, text, buttons, [&] {
    TformBigMessage box(owner, text, kind);
    box.exec();
    if (box.OKPressed()) return kind == bmConfirmation ? TDialogAnswer::Yes : TDialogAnswer::Ok;
    return kind == bmConfirmation ? TDialogAnswer::No : TDialogAnswer::Cancel;
  });
  // Yes and OK give true. No, a timeout or closing the form without accepting gives false.
  return answer == TDialogAnswer::Ok || answer == TDialogAnswer::Yes;
}

}  // namespace norvex
