/*
 * Sends each message to one of three places: the innermost live script, standard error when the
 * process has no QApplication, or a modal QMessageBox. The script is checked first, so it answers
 * even when widgets exist. Live scripts form a stack linked through FPrevious, with gScript at its
 * top. Wherever no usable choice comes back, SafeAnswer picks the least committing button of the
 * set offered.
 */
#include "platform/qt/dialogs.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>

namespace norvex {

namespace {

// The innermost live script, not owned; null while none exists.
TDialogScript* gScript = nullptr;

// Both sets that offer Cancel leave the switch and share the final return.
TDialogAnswer SafeAnswer(TDialogButtons buttons) {
  switch (buttons) {
    case TDialogButtons::Ok:
      return TDialogAnswer::Ok;
    case TDialogButtons::YesNo:
      return TDialogAnswer::No;
    case TDialogButtons::OkCancel:
    case TDialogButtons::YesNoCancel:
      break;
  }
  return TDialogAnswer::Cancel;
}

}  // namespace

const char* Dialogs::Caption(TDialogKind kind) {
  switch (kind) {
    case TDialogKind::Information:
      return "Information";
    case TDialogKind::Warning:
      return "Warning";
    case TDialogKind::Error:
      return "Error";
    case TDialogKind::BigMessage:
      return "Message";
    case TDialogKind::Confirmation:
      break;
  }
  return "Confirm";
}

TDialogAnswer Dialogs::ShowCustom(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                                  const std::function<TDialogAnswer()>& screen) {
  // Without a screen function Show handles the message, since calling an empty std::function
  // throws.
  if (gScript != nullptr || !screen) return Show(kind, text, buttons);
  return screen();
}

TDialogAnswer Dialogs::Show(TDialogKind kind, const std::string& text, TDialogButtons buttons) {
  if (gScript != nullptr) return gScript->Answer(kind, text, buttons);
  // A cast and not a null check: a plain QCoreApplication also has an instance but cannot carry
  // widgets.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
    // No widgets in this process (a service, or a program without a display): the text goes to standard error.
    std::fprintf(stderr, "%s: %s\n", Caption(kind), text.c_str());
    return SafeAnswer(buttons);
  }
  QMessageBox box;
  switch (kind) {
    case TDialogKind::Information:
      box.setIcon(QMessageBox::Information);
      break;
    case TDialogKind::Warning:
      box.setIcon(QMessageBox::Warning);
      break;
    case TDialogKind::Error:
      box.setIcon(QMessageBox::Critical);
      break;
    case TDialogKind::Confirmation:
      box.setIcon(QMessageBox::Question);
      break;
    case TDialogKind::BigMessage:
      box.setIcon(QMessageBox::NoIcon);
      break;
  }
  box.setWindowTitle(QString::fromUtf8(Caption(kind)));
  box.setText(QString::fromUtf8(text.c_str()));
  switch (buttons) {
    case TDialogButtons::Ok:
      box.setStandardButtons(QMessageBox::Ok);
      break;
    case TDialogButtons::OkCancel:
      box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
      break;
    case TDialogButtons::YesNo:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      break;
    case TDialogButtons::YesNoCancel:
      box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
      break;
  }
  // Cancel has no case of its own: it is offered only in sets whose SafeAnswer is Cancel, so the
  // fallback returns it correctly.
  switch (box.exec()) {
    case QMessageBox::Ok:
      return TDialogAnswer::Ok;
    case QMessageBox::Yes:
      return TDialogAnswer::Yes;
    case QMessageBox::No:
      return TDialogAnswer::No;
    default:
      break;
  }
  return SafeAnswer(buttons);
}

// Scripts must end in reverse order of their creation, because each destructor puts back the
// pointer saved here.
TDialogScript::TDialogScript() : FPrevious(gScript) { gScript = this; }

TDialogScript::~TDialogScript() { gScript = FPrevious; }

void TDialogScript::Expect(const std::string& fragment, TDialogAnswer answer) {
  FAnswers.push_back(TExpected{fragment, answer});
}

// Built on first use and returned by reference, so a handler can be assigned before any script
// exists.
std::function<void(const std::string&)>& TDialogScript::OnUnexpected() {
  static std::function<void(const std::string&)> handler;
  return handler;
}

TDialogAnswer TDialogScript::Answer(TDialogKind kind, const std::string& text, TDialogButtons buttons) {
  FShown.push_back(TShown{kind, text});
  // Only the front entry is compared, so the order of Expect calls matters. A mismatch leaves it
  // queued: with "saved" expected, "Disk full" is reported and gets the safe answer, and a later
  // "File saved" still matches. An empty fragment matches every text.
  if (FAnswers.empty() || text.find(FAnswers.front().Fragment) == std::string::npos) {
    const std::string report = std::string("unexpected ") + Dialogs::Caption(kind) + " message: " + text +
                               (FAnswers.empty() ? "" : " (expected one with \"" + FAnswers.front().Fragment + "\")");
    if (OnUnexpected()) OnUnexpected()(report);
    else std::fprintf(stderr, "%s\n", report.c_str());
    return SafeAnswer(buttons);
  }
  // Copied first, because pop_front destroys the entry.
  const TDialogAnswer answer = FAnswers.front().Answer;
  FAnswers.pop_front();
  return answer;
}

}  // namespace norvex
