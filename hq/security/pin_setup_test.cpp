/*
 * Runs the PIN and fingerprint dialog against a company data folder and checks both what it shows
 * and what ends up in the Staff table. Message boxes are answered by a TDialogScript and modal
 * windows by DriveNextModal; both must be prepared before the call that opens the window, because
 * that call does not return until the window is closed. Most tests build the dialog directly,
 * while two go through PINSetup::Execute to check who gets in. Fingerprint scans come from a fake
 * device.
 */
#include "hq/security/pin_setup.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "hq/data_module_main.h"
#include "hq/head_office_test_support.h"
#include "hq/security/fingerprint_dialogs.h"
#include "hq/security/security_groups.h"
#include "hq/ui/help_topics.h"
#include "hq/user_login.h"
#include "norvex_source_dir.h"
#include "platform/fingerprint/fake_fingerprint_device_test_support.h"
#include "platform/qt/dialogs.h"
#include "platform/qt/modal_driver.h"
#include "platform/qt/widget_tree.h"

namespace norvex {
namespace {

TEST(PinNormalForm, DigitsOnlyUpToFifteen) {
  struct Case {
    const char* typed;
    const char* pin;
  };
  // The fifth case has 19 digits and keeps the first 15. In the last, the ";" makes the cut to 15
  // characters come first, and ";" and "-" take two of them, which leaves 13 digits.
  const Case cases[] = {{"12-34", "1234"},
                        {" 1 2 3 4 ", "1234"},
                        {"abc", ""},
                        {"~~kdr~3NbqeXt", "3"},
                        {"1234567890123456789", "123456789012345"},
                        {";12-34567890123456", "1234567890123"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(PinNormalForm(c.typed), c.pin);
  }
}

class PinSetup : public test::ConnectedHeadOfficeFixture {
 protected:
  // A failed ASSERT leaves only this helper, not the test that called it; the PIN is printed to
  // show which login failed.
  void LogIn(const char* pin) { ASSERT_TRUE(Module->LoginUser("", pin, true, false)) << pin; }
  // Reads the table itself, not the dialog, so it sees only what was posted. A row comes as
  // "EMP|4321" and is split at the first bar; a member without a PIN gives an empty text.
  std::map<std::string, std::string> Pins() {
    std::map<std::string, std::string> pins;
    for (const std::string& row : Rows(DataFolder(), "Staff", {"Code", "Password"})) {
      const size_t bar = row.find('|');
      pins[row.substr(0, bar)] = row.substr(bar + 1);
    }
    return pins;
  }
  // Types a PIN for a member and leaves the box.
  void EnterPin(TformPINSetup& dialog, const std::string& code, const std::string& typed) {
    // setText neither emits editingFinished nor marks the box as modified, so PinEntered is called
    // by hand; closing the dialog would not pick the text up.
    ASSERT_TRUE(dialog.GoToStaff(code)) << code;
    dialog.edPIN->setText(QString::fromStdString(typed));
    dialog.PinEntered();
  }
};

TEST_F(PinSetup, PinsAreStoredInTheirNormalFormAndStayUnique) {
  LogIn("1234");
  struct Case {
    const char* code;
    const char* typed;
    const char* stored;   // the member's Password afterwards
    const char* message;  // empty: none
  };
  // The cases run in order on one dialog and build on each other. "43-21" becomes 4321, which EMP
  // holds, yet the message quotes it as typed; "no digits" leaves the 9876 of the case before; "12
  // 34" is JQP's own PIN and so no duplicate.
  const Case cases[] = {
      {"DEF", "4321", "", "PIN 4321 already exists!  It will not be assigned to this staff member."},
      {"DEF", "43-21", "", "PIN 43-21 already exists!  It will not be assigned to this staff member."},
      {"DEF", "98-76", "9876", ""},
      {"DEF", "no digits", "9876", ""},
      {"JQP", "12 34", "1234", ""},
      {"CRD", "", "", ""},
  };
  TformPINSetup dialog(nullptr, *Module);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.typed);
    TDialogScript script;
    if (c.message[0] != '\0') script.Expect(c.message, TDialogAnswer::Ok);
    EnterPin(dialog, c.code, c.typed);
    // Nothing pending means that the expected message really came up.
    EXPECT_EQ(script.Pending(), 0u);
    if (c.message[0] != '\0') {
      ASSERT_EQ(script.Shown().size(), 1u);
      EXPECT_EQ(script.Shown().front().Text, c.message);
    }
    EXPECT_EQ(Pins()[c.code], c.stored);
    // The box must agree with the table after each case, also where the typed text was refused or
    // rewritten.
    EXPECT_EQ(dialog.edPIN->text().toStdString(), c.stored);
  }
  // The refused duplicates took nothing from the member who holds the PIN.
  EXPECT_EQ(Pins()["EMP"], "4321");
  // The PIN set as "98-76" logs its member in, typed as it was set.
  EXPECT_TRUE(Module->LoginUser("", LoginPasswordText("98-76"), true, false));
  EXPECT_EQ(Module->UserID(), "DEF");
}

TEST_F(PinSetup, ClosingNeedsAnAdministratorWithAPinAndCountsTheMembersWithout) {
  LogIn("1234");
  TformPINSetup dialog(nullptr, *Module);
  // Shown without exec, so the test keeps control and isVisible tells whether a close was
  // accepted.
  dialog.show();
  {
    TDialogScript script;  // everybody has a PIN: nothing to say
    dialog.btnClose->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_TRUE(script.Shown().empty());
  }
  dialog.show();
  // EMP is no administrator, so the dialog may still close and only reports the one member without
  // a PIN.
  EnterPin(dialog, "EMP", "");
  {
    TDialogScript script;
    script.Expect("There is 1 staff member that has no PIN assigned to them.", TDialogAnswer::Ok);
    dialog.btnClose->click();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_FALSE(dialog.isVisible());
  }
  dialog.show();
  // With EMP already cleared, DEF is now the only one of the five members who has a PIN.
  EnterPin(dialog, "CRD", "");
  EnterPin(dialog, "JQP", "");
  EnterPin(dialog, "OLD", "");
  {
    // The administrators (JQP, OLD) have none: the dialog stays, by any way out.
    TDialogScript script;
    const char* refusal =
        "A PIN must be assigned to at least one staff member\nthat belongs to the \"Administrator\" security "
        "group.";
    // Expected twice, once for the Close button and once for reject, as both ways pass through
    // done.
    script.Expect(refusal, TDialogAnswer::Ok);
    script.Expect(refusal, TDialogAnswer::Ok);
    dialog.btnClose->click();
    dialog.reject();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_TRUE(dialog.isVisible());
  }
  // One administrator with a PIN is enough. EMP, CRD and JQP still have none, which makes the
  // three in the message.
  EnterPin(dialog, "OLD", "5555");
  {
    TDialogScript script;
    script.Expect("There are 3 staff members that have no PIN assigned to them.", TDialogAnswer::Ok);
    dialog.reject();
    EXPECT_EQ(script.Pending(), 0u);
    EXPECT_FALSE(dialog.isVisible());
  }
}

TEST_F(PinSetup, WithTwoOrMoreStaffOnlyAUserWhoMayEditPinsGetsIn) {
  LogIn("4321");  // EMP: the employees' group may not
  TDialogScript script;
  script.Expect("Access denied.", TDialogAnswer::Ok);
  PINSetup::Execute(nullptr, *Module);
  EXPECT_EQ(script.Pending(), 0u);
  LogIn("1234");
  bool opened = false;
  // The window is closed from inside the driver, or Execute would never return. Everybody has a
  // PIN here, so closing brings up no message.
  DriveNextModal([&](QWidget* modal) {
    opened = dynamic_cast<TformPINSetup*>(modal) != nullptr;
    modal->close();
  });
  PINSetup::Execute(nullptr, *Module);
  EXPECT_TRUE(opened);
}

TEST_F(PinSetup, TheFirstMemberAloneOpensItForAnyoneAndMustGetAPin) {
  // Nobody is logged in, so no group's rights apply: the first run's only member is set up all the same.
  Sql(DataFolder(), "DELETE FROM \"Staff\" WHERE \"Code\" <> 'JQP'");
  // Without a PIN on the one row left, the first attempt to close has to be refused.
  Sql(DataFolder(), "UPDATE \"Staff\" SET \"Password\" = NULL");
  EXPECT_FALSE(Module->CanUserDoOperation(7));
  TDialogScript script;
  script.Expect(
      "A PIN must be assigned to at least one staff member\nthat belongs to the \"Administrator\" security "
      "group.",
      TDialogAnswer::Ok);
  bool opened = false;
  DriveNextModal([&](QWidget* modal) {
    auto* dialog = dynamic_cast<TformPINSetup*>(modal);
    ASSERT_NE(dialog, nullptr);
    opened = true;
    dialog->close();
    EXPECT_TRUE(dialog->isVisible());
    // The only row is already current, so no GoToStaff is needed. "77-77" is stored as 7777; that
    // gives one administrator with a PIN and no member without, so the second close passes
    // silently.
    dialog->edPIN->setText(QStringLiteral("77-77"));
    dialog->PinEntered();
    dialog->close();
  });
  PINSetup::Execute(nullptr, *Module);
  EXPECT_TRUE(opened);
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_TRUE(Module->LoginUser("", LoginPasswordText("77-77"), true, false));
  EXPECT_EQ(Module->UserID(), "JQP");
}

TEST_F(PinSetup, FingerprintsAreRegisteredTestedAndRemoved) {
  LogIn("1234");
  test::TFakeFingerprintDevice fake;
  // Installed before the dialog is built, because the constructor probes for the reader. The fake
  // is declared first and so outlives its installation.
  TScopedFingerprintDevice installed(fake);
  TformPINSetup dialog(nullptr, *Module);
  EXPECT_TRUE(dialog.ReaderFound());
  EXPECT_EQ(dialog.labFingerprintMessage->text().toStdString(),
            "Fingerprint scanner is found and ready for scanning.");
  EXPECT_EQ(fake.Running(), 0u);  // the probe stopped again
  ASSERT_TRUE(dialog.GoToStaff("EMP"));
  EXPECT_TRUE(dialog.btnRegister->isEnabled());
  EXPECT_FALSE(dialog.btnTest->isEnabled());
  EXPECT_FALSE(dialog.btnRemove->isEnabled());
  // Four scans of one finger complete the registration, and the window then ends without being
  // closed from here.
  DriveNextModal([&](QWidget*) {
    for (int i = 0; i < 4; ++i) fake.Scan("erin");
  });
  dialog.RegisterFingerprint();
  EXPECT_TRUE(dialog.btnTest->isEnabled());
  EXPECT_TRUE(dialog.btnRemove->isEnabled());
  std::string verified;
  DriveNextModal([&](QWidget* modal) {
    auto* test = dynamic_cast<TformTestFingerprint*>(modal);
    ASSERT_NE(test, nullptr);
    // A scan needs a running capture. If the window has not started one by itself, Activate does.
    if (!fake.Running()) test->Activate();
    fake.Scan("erin");
    verified = test->labMessage->text().toStdString();
    test->close();
  });
  dialog.TestFingerprint();
  // rfind from position 0 tests the start only, since the label goes on with further text after
  // the verdict.
  EXPECT_EQ(verified.rfind("Fingerprint is verified.", 0), 0u) << verified;
  // Another row has none; back on EMP the buttons follow the stored template.
  ASSERT_TRUE(dialog.GoToStaff("JQP"));
  EXPECT_FALSE(dialog.btnTest->isEnabled());
  ASSERT_TRUE(dialog.GoToStaff("EMP"));
  EXPECT_TRUE(dialog.btnTest->isEnabled());
  dialog.RemoveFingerprint();
  EXPECT_FALSE(dialog.btnTest->isEnabled());
  EXPECT_FALSE(dialog.btnRemove->isEnabled());
  // EMP is the second row, and nothing after the bar means that the template is gone from the
  // table too.
  EXPECT_EQ(Rows(DataFolder(), "Staff", {"Code", "Fingerprint Template"})[1], "EMP|");
}

TEST_F(PinSetup, WithoutAReaderOnlyPinsAreSetUp) {
  LogIn("1234");
  // No fake is installed, so the probe has to fail for this test to pass: it expects a machine
  // without a reader.
  TformPINSetup dialog(nullptr, *Module);  // the program's own backend
  EXPECT_FALSE(dialog.ReaderFound());
  EXPECT_EQ(dialog.labFingerprintMessage->text().toStdString(),
            "A fingerprint scanner and scanner driver must be installed to use the fingerprint login.");
  for (const char* code : {"JQP", "EMP"}) {
    SCOPED_TRACE(code);
    ASSERT_TRUE(dialog.GoToStaff(code));
    // Register depends on the reader and on there being a row. A row is current here, so the
    // missing reader is what disables it.
    EXPECT_FALSE(dialog.btnRegister->isEnabled());
    EXPECT_FALSE(dialog.btnTest->isEnabled());
  }
}

TEST_F(PinSetup, TheDialogShowsMasksNeverAPin) {
  LogIn("1234");
  // Set before the dialog opens its table, so that the name shown for JQP has all three of its
  // parts.
  Sql(DataFolder(), "UPDATE \"Staff\" SET \"Middle Initial\" = 'Q' WHERE \"Code\" = 'JQP'");
  TformPINSetup dialog(nullptr, *Module);
  ASSERT_TRUE(dialog.GoToStaff("JQP"));
  dialog.show();
  const std::string tree = DescribeWidgetTree(dialog);
  // Looks for each member's PIN anywhere in the description of the widgets, not just in the PIN
  // box.
  for (const test::THeadOfficeStaff& s : test::HeadOfficeStaff()) {
    SCOPED_TRACE(s.Code);
    EXPECT_EQ(tree.find(s.Password), std::string::npos);
  }
  EXPECT_EQ(CompareWithGolden(tree, std::string(NORVEX_SOURCE_DIR) + "/hq/testdata/pin_setup.txt"), "");
  // Nor can it be copied out of the box.
  QApplication::clipboard()->setText(QStringLiteral("before"));
  dialog.edPIN->selectAll();
  dialog.edPIN->copy();
  dialog.edPIN->cut();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");
  // The folder has to exist before the picture can be saved. The picture's content is not
  // compared; only the saving is checked.
  std::filesystem::create_directories(std::string(NORVEX_HELPER_DIR) + "/snapshots");
  EXPECT_TRUE(GrabToPng(dialog, std::string(NORVEX_HELPER_DIR) + "/snapshots/pin_setup.png"));
}

TEST_F(PinSetup, HelpOpensEachDialogsTopic) {
  LogIn("1234");
  std::vector<int> opened;
  // The handler holds a reference to the local list, so it is taken out again before the test
  // ends.
  SetHelpTopicHandler([&](int topic) { opened.push_back(topic); });
  {
    TformPINSetup pins(nullptr, *Module);
    pins.btnHelp->click();
    TformSecurity security(nullptr, *Module);
    security.btnHelp->click();
  }
  SetHelpTopicHandler(nullptr);
  // The topics come in the order of the clicks: the PIN set-up first, then the security window.
  EXPECT_EQ(opened, (std::vector<int>{1612, 1613}));
}

}  // namespace
}  // namespace norvex
