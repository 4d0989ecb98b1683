/*
 * Tests the login at three levels: the clean-up of typed text as a plain function, the dialog and
 * its checks against a connected data module, and the first-run path through Execute. The dialog
 * tests fill the box, call PressLogin themselves and read the button, the labels and the module's
 * UserID. Waits are counted down by calling Tick by hand, so a test need not sleep. The default
 * login in the settings and the first-run staff entry outlive a dialog, so the tests that change
 * them put them back.
 */
#include "hq/user_login.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "platform/base/user_registry.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "norvex_source_dir.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

// Types the text into the box one key at a time, as a person (or a card reader) does.
void Type(QLineEdit* box, const std::string& text) {
  box->setFocus();
  for (char c : text) {
    // QLineEdit inserts the event's text, so key code 0 will do. Key events raise textEdited,
    // which setText does not, and the handler that strips a card's sentinels hangs on that signal.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar::fromLatin1(c)));
    QApplication::sendEvent(box, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(QChar::fromLatin1(c)));
    QApplication::sendEvent(box, &release);
  }
}

TEST(LoginPassword, OnlyDigitsUpToFifteen) {
  struct Case {
    const char* typed;
    const char* sent;
  };
  const Case cases[] = {
      {"12-34", "1234"},
      {"12 34", "1234"},
      {"1234567890123456789", "123456789012345"},
      {";12-34567890123456", "1234567890123"},  // a ";" cuts to 15 characters before the digits are kept
      {"~~kdr~3NbqeXt", "~~kdr~3NbqeXt"},
      {"~abcdefghijklmnopq", "~abcdefghijklmn"},
      {"", ""},
      {"abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(LoginPasswordText(c.typed), c.sent);
  }
}

class UserLoginOnServer : public test::ConnectedHeadOfficeFixture {
 protected:
  // Takes the same steps in the same order as UserLogin::Execute but does not show the dialog, so
  // a test can drive it without a modal loop.
  std::unique_ptr<TformUserLogin> Dialog() {
    auto dialog = std::make_unique<TformUserLogin>(nullptr, LoginChecksOf(*Module));
    dialog->SetPinOnly(true);
    dialog->LoadDefaultLogin();
    return dialog;
  }
};

TEST_F(UserLoginOnServer, APinTypedOrSwipedLogsInItsStaffMember) {
  struct Case {
    const char* typed;      // typed into the PIN box
    const char* defaultLogin;  // null: none in the settings
    const char* user;       // empty: refused
  };
  // In the second case typing drops ";" and "?", and the 19 digits left are cut to 15. In the
  // third nothing is typed: the stored login keeps its ";" in the box and is sent as
  // "1234567890123".
  const Case cases[] = {
      {"12-34", nullptr, "JQP"},
      {";1234567890123456789?", nullptr, "CRD"},
      {"", ";12-34567890123456", "DEF"},
      {"5555", nullptr, ""},
      {"9999", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.typed) + (c.defaultLogin ? c.defaultLogin : ""));
    TUserRegistry settings;
    if (c.defaultLogin != nullptr) settings.WriteString("\\Software\\Corvessa HQ\\Setup", "Login", c.defaultLogin);
    auto dialog = Dialog();
    Type(dialog->edPassword, c.typed);
    EXPECT_TRUE(dialog->btnLogin->isEnabled());
    const bool loggedIn = dialog->PressLogin();
    EXPECT_EQ(loggedIn, c.user[0] != '\0');
    EXPECT_EQ(dialog->LoginPressed(), loggedIn);
    if (loggedIn) {
      EXPECT_EQ(Module->UserID(), c.user);
    } else {
      EXPECT_EQ(dialog->labInstructions->text().toStdString(), "Access denied. The information entered is not valid");
      EXPECT_EQ(dialog->edPassword->selectedText(), dialog->edPassword->text());
    }
    // Removed after each case, or the next dialog would start with this login already in its box.
    settings.DeleteValue("\\Software\\Corvessa HQ\\Setup", "Login");
  }
}

TEST_F(UserLoginOnServer, TheCardsSentinelsGoAsTheyAreTyped) {
  auto dialog = Dialog();
  Type(dialog->edPassword, ";12?34");
  EXPECT_EQ(dialog->edPassword->text().toStdString(), "1234");
}

TEST_F(UserLoginOnServer, FromTheThirdRefusalEachTryWaitsLonger) {
  auto dialog = Dialog();
  Type(dialog->edPassword, "9999");
  EXPECT_FALSE(dialog->PressLogin());
  EXPECT_FALSE(dialog->PressLogin());
  // Two refusals cost nothing; the third sets 1 << 0 = 1 second.
  EXPECT_EQ(dialog->SecondsToWait(), 0);
  EXPECT_TRUE(dialog->btnLogin->isEnabled());
  EXPECT_FALSE(dialog->PressLogin());
  // The fourth try waits a second: Login is off and the instruction counts down.
  EXPECT_EQ(dialog->SecondsToWait(), 1);
  EXPECT_FALSE(dialog->btnLogin->isEnabled());
  EXPECT_NE(dialog->labInstructions->text().toStdString().find("Try again in 1 s."), std::string::npos);
  // The same PIN logs JQP in at the end of this test, so the refusal here comes from the wait
  // alone.
  dialog->edPassword->setText(QStringLiteral("1234"));
  EXPECT_FALSE(dialog->PressLogin());  // not even asked while waiting
  EXPECT_EQ(Module->UserID(), "");
  dialog->Tick();
  EXPECT_TRUE(dialog->btnLogin->isEnabled());
  dialog->edPassword->setText(QStringLiteral("9999"));
  EXPECT_FALSE(dialog->PressLogin());
  // The fourth refusal gives 1 << 1 = 2 seconds, so a single tick must leave the button off.
  EXPECT_EQ(dialog->SecondsToWait(), 2);
  dialog->Tick();
  EXPECT_EQ(dialog->SecondsToWait(), 1);
  EXPECT_FALSE(dialog->btnLogin->isEnabled());
  dialog->Tick();
  dialog->edPassword->setText(QStringLiteral("1234"));
  EXPECT_TRUE(dialog->PressLogin());
  EXPECT_EQ(Module->UserID(), "JQP");
}

TEST_F(UserLoginOnServer, TheFingerprintMarkerIsNoPassword) {
  struct Case {
    const char* code;
    const char* password;
    bool pinOnly;
  };
  const Case cases[] = {{"JQP", kFingerprintMarker, false}, {"", kFingerprintMarker, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_FALSE(Module->LoginUser(c.code, c.password, c.pinOnly, false));
  }
  // Only just after the fingerprint check verified that staff member, and only once.
  Module->FingerprintVerified("JQP");
  EXPECT_FALSE(Module->LoginUser("EMP", kFingerprintMarker, false, false));
  // Verified anew, so the check below does not depend on whether the refused try for EMP used up
  // the first verification.
  Module->FingerprintVerified("JQP");
  EXPECT_TRUE(Module->LoginUser("JQP", kFingerprintMarker, false, false));
  EXPECT_EQ(Module->LoggedInUserName(), "John Public");
  EXPECT_FALSE(Module->LoginUser("JQP", kFingerprintMarker, false, false));
}

TEST_F(UserLoginOnServer, TheDialogShowsThePinLayoutWithTheSampleHint) {
  // The program's first argument names the sample data, in any case.
  auto dialog = std::make_unique<TformUserLogin>(nullptr, LoginChecksOf(*Module));
  // The arguments are passed in, so the hint does not depend on the command line the tests were
  // started with.
  dialog->SetPinOnly(true, {QStringLiteral("corvessahq"), QStringLiteral("SAMPLE")});
  dialog->show();
  EXPECT_EQ(CompareWithGolden(DescribeWidgetTree(*dialog),
                              std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/user_login_pin.txt"),
            "");
}

TEST_F(UserLoginOnServer, AFreshCompanySetsUpItsAdministratorFirst) {
  // With no staff rows left, NoUsersYet() is true and Execute begins with the welcome.
  Sql(DataFolder(), "DELETE FROM \"Staff\"");
  {
    TDialogScript script;
    script.Expect("Welcome to Corvessa Headquarters!  An administrator staff \r\nmember must be set up first.",
                  TDialogAnswer::Cancel);
    EXPECT_FALSE(UserLogin::Execute(nullptr, true, LoginChecksOf(*Module)));
    EXPECT_EQ(script.Pending(), 0u);
  }
  {
    TDialogScript script;
    script.Expect("Click OK to set up this account now.", TDialogAnswer::Ok);
    int entries = 0;
    // Kept so that it can be put back below: the replacement holds references to this block's
    // variables and must not outlive them.
    const TFirstRunStaffEntry programEntry = FirstRunStaffEntry();
    FirstRunStaffEntry() = [&](QWidget*) {
      ++entries;
      // The new row is what ends the loop in Execute. With the code alone, the welcome would come
      // up a second time, and the script expects it once.
      Sql(DataFolder(), "INSERT INTO \"Staff\" (\"Code\", \"Password\", \"Status\", \"Security Group\") VALUES "
                        "('ADM', '7777', 'Full Time', 1)");
      return std::string("ADM");
    };
    std::string label;
    // Set up before Execute, which blocks in exec() until this function closes the dialog.
    DriveNextModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<TformUserLogin*>(modal);
      ASSERT_NE(dialog, nullptr);
      label = dialog->labPassword->text().toStdString();
      dialog->reject();
    });
    // The dialog is closed without a login, so the result is false even though the set-up went
    // through.
    EXPECT_FALSE(UserLogin::Execute(nullptr, true, LoginChecksOf(*Module)));
    FirstRunStaffEntry() = programEntry;
    EXPECT_EQ(entries, 1);
    EXPECT_EQ(label, "Enter PIN:");
    EXPECT_EQ(script.Pending(), 0u);
  }
}

}  // namespace
}  // namespace norvex
