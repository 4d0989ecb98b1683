// Registration, test and login through libfprint's virtual image reader: the program's own device, real
// minutiae matching, fingers made by the test.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "hq/data_module_main.h"
#include "hq/security/fingerprint_dialogs.h"
#include "hq/security/pin_setup.h"
#include "hq/security/staff_fingerprint_test_support.h"
#include "hq/user_login.h"
#include "platform/fingerprint/virtual_image_reader_test_support.h"

namespace norvex {
namespace {

constexpr int kErin = 11;
constexpr int kStranger = 12;

class FingerprintReader : public test::StaffFingerprintFixture {
 protected:
  // Registers a finger through the registration window, its scans moved on from `shift`; the stored form of
  // its template.
  std::string Register(int finger, int shift = 0) {
    TformRegisterFingerprint dialog(nullptr);
    const int stages = TLibfprintReader::Instance().EnrollStages();
    EXPECT_EQ(stages, 5);
    // Each scan shows its picture; the indicator counts the stages still needed down from four.
    for (int scan = 0; scan < stages && !dialog.TemplateReady(); ++scan) {
      dialog.Image->clear();
      EXPECT_TRUE(Finger.Touch(finger, shift + scan));
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return !dialog.Image->pixmap().isNull(); }))
          << "scan " << scan;
      EXPECT_EQ(dialog.Step(), std::max(0, scan + 1 - (stages - 4)));
    }
    EXPECT_TRUE(dialog.TemplateReady());
    EXPECT_EQ(dialog.Step(), 4);
    const TFingerprintBytes stored = StoredTemplate(FingerprintDevice().Serialize(dialog.Template()));
    return std::string(stored.begin(), stored.end());
  }

  test::TVirtualImageReader Finger;
};

TEST_F(FingerprintReader, ARegisteredFingerVerifiesAndLogsInAndAnotherIsRefused) {
  const std::string stored = Register(kErin);
  // The stored form is libfprint's serialised print as it stands.
  ASSERT_FALSE(stored.empty());
  EXPECT_TRUE(TLibfprintReader::IsPrint(TFingerprintBytes(stored.begin(), stored.end())));

  {
    TformTestFingerprint dialog(
        nullptr, FingerprintDevice().Deserialize(SerialisedTemplate({stored.begin(), stored.end()})));
    dialog.Activate();
    for (const auto& [finger, message] : {std::pair{kStranger, "Fingerprint was not verified\r\r"},
                                          std::pair{kErin, "Fingerprint is verified.\r\r"}}) {
      SCOPED_TRACE(finger);
      dialog.labMessage->clear();
      ASSERT_TRUE(Finger.Touch(finger, 5));
      EXPECT_TRUE(test::ProcessEventsUntil([&] { return !dialog.labMessage->text().isEmpty(); }));
      EXPECT_EQ(dialog.labMessage->text().toStdString(),
                std::string(message) + "Touch your registered finger on the fingerprint reader.");
      EXPECT_FALSE(dialog.Image->pixmap().isNull());
    }
  }

  StoreTemplate("EMP", stored);
  TformUserLogin dialog(nullptr, LoginChecksOf(*Module));
  dialog.SetPinOnly(true, {});
  ASSERT_TRUE(dialog.FingerprintActive());
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] { return dialog.labFingerprint->text() == QStringLiteral("Fingerprint scanning is active"); }));
  ASSERT_TRUE(Finger.Touch(kStranger, 3));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return Beeps == 1; }));
  EXPECT_EQ(dialog.labFingerprint->text().toStdString(), "Fingerprint not valid!");
  EXPECT_EQ(Module->UserID(), "");
  ASSERT_TRUE(Finger.Touch(kErin, 3));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return dialog.result() == QDialog::Accepted; }));
  EXPECT_EQ(Module->UserID(), "EMP");
  EXPECT_EQ(dialog.labFingerprint->text().toStdString(), "Verified fingerprint.");
}

TEST_F(FingerprintReader, AFingerRegisteredTwiceLogsInTheFirstStaffMemberInPrimaryOrder) {
  // Staff in the order the rows were added: JQP, EMP, OLD, CRD, DEF. Two registrations of one finger are two
  // different prints, and both match it.
  const std::string later = Register(kErin);
  const std::string earlier = Register(kErin, 6);
  ASSERT_FALSE(later == earlier);
  StoreTemplate("CRD", later);
  StoreTemplate("EMP", earlier);
  TformUserLogin dialog(nullptr, LoginChecksOf(*Module));
  dialog.SetPinOnly(true, {});
  ASSERT_TRUE(Finger.Touch(kErin, 4));
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return dialog.result() == QDialog::Accepted; }));
  EXPECT_EQ(Module->UserID(), "EMP");
  EXPECT_EQ(Beeps, 0);
}

TEST_F(FingerprintReader, ThePinSetUpFindsTheReaderAndARegistrationAfterItsProbeTakesEveryScan) {
  ASSERT_TRUE(Module->LoginUser("", "1234", true, false));
  TformPINSetup dialog(nullptr, *Module);
  EXPECT_TRUE(dialog.ReaderFound());
  EXPECT_EQ(dialog.labFingerprintMessage->text().toStdString(),
            "Fingerprint scanner is found and ready for scanning.");
  ASSERT_TRUE(dialog.GoToStaff("EMP"));
  EXPECT_TRUE(dialog.btnRegister->isEnabled());
  EXPECT_FALSE(Register(kErin).empty());
}

}  // namespace
}  // namespace norvex
