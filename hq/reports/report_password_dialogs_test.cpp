/*
 * Runs both password windows as a user would and checks what they refuse, what they return and
 * which messages appear. Expected message boxes are queued in a TDialogScript and the typing in
 * DriveNextModal, both before the blocking Execute call. After it returns, the script must have
 * nothing pending, which proves that the expected refusals really were shown. Stored values are
 * fixed constants, so a change in the password transform makes these tests fail.
 */
#include "hq/reports/report_password_dialogs.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "hq/reports/report_password_rules.h"
#include "hq/reports/report_windows_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

using test::Retype;
using test::Type;

// Python: base64.b32encode(hashlib.pbkdf2_hmac('sha256', text.upper().encode('utf-8'),
// b'Corvessa HQ report password', 100000))[:15].
const char* const kOpen = "OKKZRHMKWG3PLJO";   // "open"
const char* const kNewPw = "WCMJBQHYSN5YHTN";  // "newpw"

// The windows are shown without exec, so no modal steps are needed to describe them. An empty
// comparison result means that the widget tree equals the stored description.
TEST(ReportPasswordWindows, LookAsDesigned) {
  TformAskReportPassword prompt;
  prompt.show();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(prompt), test::ReportGolden("ask_report_password.txt")), "");
  TformChangePassword change;
  change.show();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(change), test::ReportGolden("change_password.txt")), "");
}

// The refused texts differ from "open" in distinct ways: another last letter, a missing letter,
// and nothing at all. The last case shows that a refusal does not spoil a later correct try.
TEST(ReportPasswordWindows, ThePromptTakesTheStoredPasswordInAnyCaseAndStaysOpenOnAWrongOne) {
  struct Case {
    std::vector<std::string> tries;  // typed, each followed by "&Ok"
    bool closedByOk;
  };
  const Case cases[] = {
      {{"open"}, true},
      {{"OPEN"}, true},
      {{"opex", "ope", ""}, false},  // three refusals, then Cancel
      {{"nope", "Open"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tries.back());
    TDialogScript script;
    // When OK ends the run the last try is the right one and is not counted: {"nope", "Open"}
    // gives 1 refusal. When Cancel ends it, every try is refused, so {"opex", "ope", ""} gives 3.
    const size_t wrong = c.closedByOk ? c.tries.size() - 1 : c.tries.size();
    for (size_t i = 0; i < wrong; ++i) script.Expect(kPasswordNotValid, TDialogAnswer::Ok);
    // Collected over the refusals and checked after Execute, as one closing too early would make
    // it false for good.
    bool stayedOpen = true;
    DriveNextModal([&](QWidget* modal) {
      auto* prompt = dynamic_cast<TformAskReportPassword*>(modal);
      ASSERT_NE(prompt, nullptr);
      EXPECT_EQ(prompt->edPassword->text().toStdString(), "");
      EXPECT_EQ(prompt->edPassword->echoMode(), QLineEdit::Password);
      EXPECT_EQ(prompt->edPassword->maxLength(), 15);
      for (size_t i = 0; i < wrong; ++i) {
        Retype(prompt->edPassword, c.tries[i]);
        prompt->btnOk->click();
        stayedOpen = stayedOpen && prompt->isVisible();
      }
      // The right password is typed outside the loop because the window closes on it, so no
      // visibility is expected afterwards.
      if (c.closedByOk) {
        Retype(prompt->edPassword, c.tries.back());
        prompt->btnOk->click();
      } else {
        prompt->btnCancel->click();
      }
    });
    EXPECT_EQ(ReportPassword::Execute(nullptr, kOpen), c.closedByOk);
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(script.Pending(), 0u);
    // Together with the pending count this shows exactly one message per refusal, and none for the
    // accepted try or for Cancel.
    EXPECT_EQ(script.Shown().size(), wrong);
    for (const TDialogScript::TShown& shown : script.Shown()) EXPECT_EQ(shown.Kind, TDialogKind::Error);
  }
}

// Each row of tries is entered into the same open dialog, so later rows also prove that it can
// still be used after a refusal.
TEST(ReportPasswordWindows, TheChangeDialogChecksInOrderAndGivesTheValueToStore) {
  struct TTry {
    const char* oldText;
    const char* newText;
    const char* confirm;
    const char* message;  // nullptr: OK closes the dialog
  };
  struct Case {
    const char* name;
    std::string stored;
    std::vector<TTry> tries;
    bool cancel;  // after the tries, Cancel
    bool result;
    std::string value;  // after Execute
  };
  // The first try breaks all three rules at once and must get only the old password message, which
  // fixes the order of the checks. "abc" is one character below the minimum of 4, and an empty new
  // password is allowed although it is shorter still.
  const Case cases[] = {
      {"three messages in order, then a new password",
       kOpen,
       {{"nope", "ab", "x", kOldPasswordNotCorrect},
        {"open", "ab", "ab", kNewPasswordTooShort},
        {"open", "abc", "abc", kNewPasswordTooShort},
        {"open", "newpw", "newpx", kNewPasswordNotConfirmed},
        {"open", "newpw", "newpw", nullptr}},
       false,
       true,
       kNewPw},
      {"an empty new password removes it", kOpen, {{"open", "", "", nullptr}}, false, true, ""},
      {"no password yet: any of 4 or more",
       "",
       {{"", "abc", "abc", kNewPasswordTooShort}, {"", "newpw", "newpw", nullptr}},
       false,
       true,
       kNewPw},
      {"cancel leaves the value",
       kOpen,
       {{"open", "newpw", "nope", kNewPasswordNotConfirmed}},
       true,
       false,
       kOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDialogScript script;
    for (const TTry& t : c.tries) {
      // A null message marks the try that closes the dialog, so no message box is queued for it.
      if (t.message != nullptr) script.Expect(t.message, TDialogAnswer::Ok);
    }
    std::vector<std::string> typed;
    bool oldEnabled = true;
    DriveNextModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<TformChangePassword*>(modal);
      ASSERT_NE(dialog, nullptr);
      oldEnabled = dialog->edOldPassword->isEnabled();
      for (const TTry& t : c.tries) {
        // Without a stored password the box is disabled and cannot be typed in, so that step is
        // left out.
        if (oldEnabled) Retype(dialog->edOldPassword, t.oldText);
        Retype(dialog->edNewPassword, t.newText);
        Retype(dialog->edConfirmPassword, t.confirm);
        // Read before the click, while the dialog still holds this try; the later check compares
        // the text with its own capital form.
        typed.push_back(dialog->edNewPassword->text().toStdString());
        dialog->btnOk->click();
        // A refused try must leave the dialog visible and an accepted one must close it, so
        // visibility follows directly from the message.
        EXPECT_EQ(dialog->isVisible(), t.message != nullptr);
      }
      if (c.cancel) dialog->btnCancel->click();
    });
    // Execute may overwrite its argument, so it gets a copy; in the cancel case the copy must
    // still equal the stored value.
    std::string value = c.stored;
    EXPECT_EQ(ChangePassword::Execute(nullptr, value), c.result);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(oldEnabled, !c.stored.empty());
    EXPECT_EQ(script.Pending(), 0u);
    // Letters become capitals as they are typed.
    for (const std::string& text : typed)
      EXPECT_EQ(QString::fromStdString(text).toUpper().toStdString(), text);
  }
}

TEST(ReportPasswordWindows, BoxesTakeFifteenCharactersAndTurnLettersIntoCapitals) {
  TformChangePassword dialog;
  // The text has 17 characters: the 15 of "secret password" fit and the two exclamation marks are
  // dropped. The space counts toward the limit and is kept.
  Type(dialog.edNewPassword, "secret password!!");
  EXPECT_EQ(dialog.edNewPassword->text().toStdString(), "SECRET PASSWORD");
}

}  // namespace
}  // namespace norvex
