#pragma once

#include <deque>
#include <functional>
#include <string>

namespace norvex {

// The kinds of message the programs show; each has its own caption and picture. BigMessage is a program's own
// large message form (shown by its own code, answered by the script like the others).
enum class TDialogKind { Information, Warning, Error, Confirmation, BigMessage };

// The buttons a message offers; the answer is one of them.
enum class TDialogButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class TDialogAnswer { Ok, Cancel, Yes, No };

// The one way a program shows a message or asks a question. On the screen it is a modal message box; in the
// tests a script answers instead, so no box is ever shown there.
class Dialogs {
 public:
  // The caption of each kind: "Information", "Warning", "Error", "Confirm", "Message".
  static const char* Caption(TDialogKind kind);

  // Shows the text and returns the button chosen. Closing the box answers Cancel, else No, else Ok.
  static TDialogAnswer Show(TDialogKind kind, const std::string& text, TDialogButtons buttons);

  // A message in a form of the program's own: the script answers it while one exists, else the screen
  // function shows the form and gives the answer.
  static TDialogAnswer ShowCustom(TDialogKind kind, const std::string& text, TDialogButtons buttons,
                                  const std::function<TDialogAnswer()>& screen);

  static void ShowInformation(const std::string& text) { Show(TDialogKind::Information, text, TDialogButtons::Ok); }
  static void ShowWarning(const std::string& text) { Show(TDialogKind::Warning, text, TDialogButtons::Ok); }
  static void ShowError(const std::string& text) { Show(TDialogKind::Error, text, TDialogButtons::Ok); }
  // A Yes/No confirmation: true for Yes.
  static bool Confirm(const std::string& text) {
    return Show(TDialogKind::Confirmation, text, TDialogButtons::YesNo) == TDialogAnswer::Yes;
  }
};

// Scripted answers for the tests: while one exists, every message goes to it. Each queued answer names a
// fragment of the text it expects; a message that does not contain the first fragment, or one that comes when
// nothing is queued, goes to OnUnexpected (the widget test main fails the test, printing the text) and is
// answered with the message's safe button (Cancel, else No, else Ok).
class TDialogScript {
 public:
  struct TShown {
    TDialogKind Kind;
    std::string Text;
  };

  TDialogScript();
  ~TDialogScript();
  TDialogScript(const TDialogScript&) = delete;
  TDialogScript& operator=(const TDialogScript&) = delete;

  void Expect(const std::string& fragment, TDialogAnswer answer);
  // The answers still queued: a test ends with none.
  size_t Pending() const { return FAnswers.size(); }
  const std::deque<TShown>& Shown() const { return FShown; }

  // Installed by the test main for every script.
  static std::function<void(const std::string& text)>& OnUnexpected();

  TDialogAnswer Answer(TDialogKind kind, const std::string& text, TDialogButtons buttons);

 private:
  struct TExpected {
    std::string Fragment;
    TDialogAnswer Answer;
  };
  std::deque<TExpected> FAnswers;
  std::deque<TShown> FShown;
  TDialogScript* FPrevious;
};

}  // namespace norvex
