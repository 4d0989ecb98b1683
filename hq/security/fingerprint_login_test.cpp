/*
 * Tests logging in by finger through the real login dialog and data module, with a fake reader in
 * place of the device. Each test prepares the staff templates and the reader first, opens the
 * dialog in PIN-only mode, and then scans a finger or types a PIN. The outcome is read from the
 * dialog's labels, the module's UserID, the beep count, and the Staff and Audit tables.
 */
#include "hq/security/fingerprint_login.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include "hq/data_module_main.h"
#include "hq/security/fingerprint_dialogs.h"
#include "hq/security/staff_fingerprint_test_support.h"
#include "hq/user_login.h"
#include "platform/fingerprint/fake_fingerprint_device_test_support.h"

namespace norvex {
namespace {

class FingerprintLogin : public test::StaffFingerprintFixture {
 protected:
  // The stored form of the fake's template for a finger.
  static std::string Registered(const std::string& finger) {
    const TFingerprintBytes stored = StoredTemplate(test::TFakeFingerprintDevice::SerialisedFor(finger));
    return std::string(stored.begin(), stored.end());
  }
  // Call this after the templates are stored and the reader is set up; the tests expect the new
  // dialog to have capture running already when a reader is present.
  std::unique_ptr<TformUserLogin> Dialog() {
    auto dialog = std::make_unique<TformUserLogin>(nullptr, LoginChecksOf(*Module));
    dialog->SetPinOnly(true, {});
    return dialog;
  }
  // Gives the "Last Login" text of one staff member: empty when there was no login, "?" when no
  // row has the code, so a missing row cannot pass for an unused one.
  std::string LastLogin(const std::string& code) {
    for (const std::string& row : Rows(DataFolder(), "Staff", {"Code", "Last Login"}))
      if (row.rfind(code + "|", 0) == 0) return row.substr(code.size() + 1);
    return "?";
  }
  std::vector<std::string> Audit() { return Rows(DataFolder(), "Audit", {"Type", "Description"}); }

  // The fake must be declared first, so that it is destroyed after Installed, which refers to it.
  test::TFakeFingerprintDevice Fake;
  TScopedFingerprintDevice Installed{Fake};
};

TEST_F(FingerprintLogin, ARegisteredFingerLogsItsOwnerIn) {
  StoreTemplate("EMP", Registered("erin"));
  auto dialog = Dialog();
  EXPECT_TRUE(dialog->FingerprintActive());
  Fake.Connect();
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(), "Fingerprint scanning is active");
  // The server's time is taken before the scan and again after it, so that the stored login time
  // can be checked against both ends.
  const double before = DateTimeToFloat(Module->GetServerDateTime());
  Fake.Scan("erin");
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_TRUE(dialog->LoginPressed());
  EXPECT_EQ(Module->UserID(), "EMP");
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(), "Verified fingerprint.");
  EXPECT_FALSE(dialog->Image2->pixmap().isNull());
  EXPECT_EQ(Beeps, 0);
  // "Last Login" is the server's time of the login.
  TNORVEXTable staff(nullptr);
  staff.SetDatabaseName(DataFolder());
  staff.SetTableName("Staff");
  staff.SetIndexName("By Code");
  staff.Open();
  // FindKey moves the table to the EMP row, which the next read relies on.
  ASSERT_TRUE(staff.FindKey({Variant("EMP")}));
  const double lastLogin = staff.FieldByName("Last Login")->AsFloat();
  staff.Close();
  const double after = DateTimeToFloat(Module->GetServerDateTime());
  // Times count in days, so 1.0 / 86400 is one second of slack at each end, enough for a stored
  // time that has lost its fraction of a second.
  EXPECT_GE(lastLogin, before - 1.0 / 86400);
  EXPECT_LE(lastLogin, after + 1.0 / 86400);
  // Only the owner of the finger gets a login time.
  EXPECT_EQ(LastLogin("JQP"), "");
  // The check comes first because back() on an empty vector is undefined.
  ASSERT_FALSE(Audit().empty());
  EXPECT_EQ(Audit().back(), "Access|Program: Manager\r\nUser: EMP- Erin Employ logged in.");
}

// One dialog goes through a refusal, a poor sample and a lost reader in turn, and must still
// accept the owner at the end.
TEST_F(FingerprintLogin, AnUnknownFingerBeepsIsRefusedAndCaptureGoesOn) {
  StoreTemplate("JQP", Registered("john"));
  auto dialog = Dialog();
  Fake.Scan("stranger");
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_EQ(Beeps, 1);
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(), "Fingerprint not valid!");
  EXPECT_EQ(Module->UserID(), "");
  ASSERT_FALSE(Audit().empty());
  EXPECT_EQ(Audit().back(), "Access|Program: Manager\r\nFingerprint login attempt failed.");
  // One start came with the dialog and the second after the refusal, which is how capture goes on.
  EXPECT_EQ(Fake.Starts(), 2);
  EXPECT_TRUE(dialog->FingerprintActive());
  // A poor sample is only reported, in red.
  Fake.Scan("john", false);
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(),
            "Quality of the fingerprint sample was poor. Try again.");
  EXPECT_NE(dialog->labFingerprint->styleSheet().indexOf(QStringLiteral("red")), -1);
  // The count is still that of the stranger's scan: a poor sample does not beep.
  EXPECT_EQ(Beeps, 1);
  Fake.Disconnect();
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(), "Fingerprint scanning is not active");
  // The owner's finger still logs in.
  Fake.Scan("john");
  EXPECT_EQ(Module->UserID(), "JQP");
}

TEST_F(FingerprintLogin, DamagedAndEmptyTemplatesBeforeTheOwnersRowAreSkipped) {
  // Staff in the order the rows were added: JQP, EMP, OLD, CRD, DEF.
  StoreTemplate("EMP", "JUNK");
  StoreTemplate("OLD", "");
  StoreTemplate("CRD", Registered("carla"));
  auto dialog = Dialog();
  Fake.Scan("carla");
  EXPECT_EQ(Module->UserID(), "CRD");
  EXPECT_EQ(Beeps, 0);
}

// The finger itself matches a stored template, so the refusal comes from the login check that
// follows, not from the search.
TEST_F(FingerprintLogin, AFormerEmployeesFingerIsRefused) {
  StoreTemplate("OLD", Registered("otto"));
  auto dialog = Dialog();
  Fake.Scan("otto");
  EXPECT_NE(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->LoginPressed());
  ASSERT_FALSE(Audit().empty());
  // The audit shows asterisks in place of the marker that stood in for a password.
  EXPECT_EQ(Audit().back(), "Access|Program: Manager\r\nAccess denied using password *************");
  EXPECT_EQ(dialog->labInstructions->text().toStdString(),
            "Access denied. The information entered is not valid");
  // A refused login is no login: "Last Login" stays as it was, and the marker is not left in the box.
  EXPECT_EQ(LastLogin("OLD"), "");
  EXPECT_EQ(dialog->edPassword->text().toStdString(), "");
  // Nor does the marker pass later for anybody.
  EXPECT_FALSE(Module->LoginUser("OLD", kFingerprintMarker, false, false));
}

TEST_F(FingerprintLogin, WithoutAReaderThePinLoginIsUnaffected) {
  // Set before the dialog is made, so that it finds no reader from the start.
  Fake.ReaderPresent = false;
  auto dialog = Dialog();
  EXPECT_FALSE(dialog->FingerprintActive());
  // The missing reader is not reported to the user as an error; the label just stays blank.
  EXPECT_EQ(dialog->labFingerprint->text().toStdString(), "");
  dialog->edPassword->setText(QStringLiteral("4321"));
  EXPECT_TRUE(dialog->PressLogin());
  EXPECT_EQ(Module->UserID(), "EMP");
}

TEST_F(FingerprintLogin, TheProgramsOwnBackendHasNoReader) {
  // Takes the fixture's fake out again, so the dialog meets the device the program has when none
  // is installed. The PIN must work there as well.
  SetFingerprintDevice(nullptr);
  auto dialog = Dialog();
  EXPECT_FALSE(dialog->FingerprintActive());
  dialog->edPassword->setText(QStringLiteral("1234"));
  EXPECT_TRUE(dialog->PressLogin());
  EXPECT_EQ(Module->UserID(), "JQP");
}

}  // namespace
}  // namespace norvex
