/*
 * Runs both dialogs against a fake reader whose scans and events the tests trigger themselves.
 * Some tests build the registration dialog directly and watch its labels; others go through the
 * Execute functions, with DriveNextModal acting on the dialog while exec() blocks. The stored
 * bytes, the messages and the number of running captures show the outcome.
 */
#include "hq/security/fingerprint_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include "platform/fingerprint/fake_fingerprint_device_test_support.h"
#include "platform/qt/modal_driver.h"

namespace norvex {
namespace {

using TLook = TformRegisterFingerprint::TStepLook;

// Turns the four looks into one letter each by using the enum value as an index, so the letters
// must keep the order Idle, Waiting, Done, Failed. One good scan followed by a poor one reads
// "DFII".
std::string Looks(const TformRegisterFingerprint& dialog) {
  std::string looks;
  for (int i = 0; i < 4; ++i) looks += "IWDF"[static_cast<int>(dialog.StepLook(i))];
  return looks;
}

class FingerprintDialogs : public ::testing::Test {
 protected:
  // Declared before Installed, which refers to it: members are destroyed in reverse order, so the
  // fake outlives its installation.
  test::TFakeFingerprintDevice Fake;
  TScopedFingerprintDevice Installed{Fake};
};

// Five scans, the second of them poor, must still end with a template: the poor one costs a try
// but no progress.
TEST_F(FingerprintDialogs, FourGoodScansWalkTheIndicatorAndAPoorOneFailsTheStep) {
  TformRegisterFingerprint dialog(nullptr);
  EXPECT_EQ(
      dialog.labMessage->text().toStdString(),
      "Press and hold your finger flat on the fingerprint reader until the screen indicates that the scan is "
      "successful.");
  EXPECT_TRUE(dialog.BlinkTimer->isActive());
  EXPECT_EQ(dialog.BlinkTimer->interval(), 1000);
  struct Step {
    bool good;
    const char* looks;  // I idle, W waiting, D done, F failed
    int step;
    const char* message;
  };
  // Each row is the state after its scan. The poor scan keeps step 1 and leaves the message at
  // "captured", because the handler returns before it asks for another touch.
  const Step steps[] = {
      {true, "DWII", 1, "Touch the fingerprint reader again with the same finger"},
      {false, "DFII", 1, "The fingerprint sample was captured"},
      {true, "DDWI", 2, "Touch the fingerprint reader again with the same finger"},
      {true, "DDDW", 3, "Touch the fingerprint reader again with the same finger"},
      {true, "DDDD", 4, "Fingerprint template is compete"},
  };
  // Before the first scan only the first label waits.
  EXPECT_EQ(Looks(dialog), "WIII");
  EXPECT_EQ(dialog.Step(), 0);
  for (const Step& s : steps) {
    SCOPED_TRACE(s.looks);
    Fake.Scan("index", s.good);
    EXPECT_EQ(Looks(dialog), s.looks);
    EXPECT_EQ(dialog.Step(), s.step);
    EXPECT_EQ(dialog.labMessage->text().toStdString(), s.message);
    // Holds for the poor scan too, whose picture is drawn before its features are judged.
    EXPECT_FALSE(dialog.Image->pixmap().isNull());
  }
  EXPECT_TRUE(dialog.TemplateReady());
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(Fake.Running(), 0u);  // capture stopped with the template
}

TEST_F(FingerprintDialogs, TheReadersEventsShowInTheRegistrationMessage) {
  TformRegisterFingerprint dialog(nullptr);
  struct Case {
    std::function<void()> event;
    const char* message;
  };
  // Quality feedback 0 means good and other values bad; 2 stands for the latter.
  const Case cases[] = {
      {[&] { Fake.Gone(); }, "Finger is gone"},
      {[&] { Fake.Touch(); }, "Finger is on sensor"},
      {[&] { Fake.Connect(); }, "Fingerprint reader is connected"},
      {[&] { Fake.Disconnect(); }, "Fingerprint reader is not connected"},
      {[&] { Fake.Quality(0); }, "Fingerprint sample is good"},
      {[&] { Fake.Quality(2); }, "Fingerprint sample is bad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    c.event();
    EXPECT_EQ(dialog.labMessage->text().toStdString(), c.message);
  }
  // A poor sample's message follows its quality report.
  Fake.Scan("index", false);
  EXPECT_EQ(dialog.labMessage->text().toStdString(), "The fingerprint sample was captured");
}

// The fourth scan accepts the dialog by itself, so the driver presses no button.
TEST_F(FingerprintDialogs, RegistrationStoresTheSerialisedTemplateLessItsLastByte) {
  // Old content shows whether Execute replaces the bytes or, as in the next test, leaves them.
  TFingerprintBytes stored = {'o', 'l', 'd'};
  // The driver has to be set before Execute, which does not return until the dialog ends.
  DriveNextModal([&](QWidget*) {
    for (int i = 0; i < 4; ++i) Fake.Scan("thumb");
  });
  ASSERT_TRUE(RegisterFingerprint::Execute(nullptr, stored));
  TFingerprintBytes expected = test::TFakeFingerprintDevice::SerialisedFor("thumb");
  expected.pop_back();
  EXPECT_EQ(stored, expected);
}

TEST_F(FingerprintDialogs, ClosingAfterThreeGoodScansStoresNothing) {
  TFingerprintBytes stored = {'o', 'l', 'd'};
  DriveNextModal([&](QWidget* modal) {
    for (int i = 0; i < 3; ++i) Fake.Scan("thumb");
    auto* dialog = dynamic_cast<TformRegisterFingerprint*>(modal);
    ASSERT_NE(dialog, nullptr);
    // Three labels are done and the fourth still waits, so the close comes just one scan short of
    // a template.
    EXPECT_EQ(Looks(*dialog), "DDDW");
    dialog->btnClose->click();
  });
  EXPECT_FALSE(RegisterFingerprint::Execute(nullptr, stored));
  EXPECT_EQ(stored, (TFingerprintBytes{'o', 'l', 'd'}));
  // Capture was still on when the dialog closed, so this shows that it ended along with the
  // dialog.
  EXPECT_EQ(Fake.Running(), 0u);
}

// Each case opens a dialog of its own with the thumb's template and makes one scan: the right
// finger, a wrong finger, and the right finger with a poor sample.
TEST_F(FingerprintDialogs, TestVerifiesTheRegisteredFingerOnly) {
  TFingerprintBytes stored = test::TFakeFingerprintDevice::SerialisedFor("thumb");
  // Execute expects the stored form, which lacks the last byte of the serialised template.
  stored.pop_back();
  const std::string again = "\r\rTouch your registered finger on the fingerprint reader.";
  struct Case {
    const char* finger;
    bool good;
    const char* message;
    const char* status;
  };
  const Case cases[] = {
      {"thumb", true, "Fingerprint is verified.", ""},
      {"index", true, "Fingerprint was not verified", ""},
      {"thumb", false, "Touch your registered finger on the fingerprint reader.",
       "The quality of the sample if poor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.finger);
    std::string message, status;
    DriveNextModal([&](QWidget* modal) {
      auto* dialog = dynamic_cast<TformTestFingerprint*>(modal);
      ASSERT_NE(dialog, nullptr);
      // Starts capture by hand if no window activation has done so yet, so the test does not
      // depend on the platform sending one.
      if (!Fake.Running()) dialog->Activate();
      EXPECT_EQ(dialog->labMessage->text().toStdString(),
                "Touch your registered finger on the fingerprint reader.");
      Fake.Scan(c.finger, c.good);
      // The texts are copied out before the close, because the dialog no longer exists once
      // Execute returns.
      message = dialog->labMessage->text().toStdString();
      status = dialog->labStatus->text().toStdString();
      dialog->btnClose->click();
    });
    TestFingerprint::Execute(nullptr, stored);
    // A good sample puts the verdict in the message and leaves the status empty. A poor one fills
    // the status, and the message stays as Activate set it.
    if (c.good) {
      EXPECT_EQ(message, c.message + again);
      EXPECT_EQ(status, c.status);
    } else {
      EXPECT_EQ(message, c.message);
      EXPECT_EQ(status, c.status + again);
    }
  }
  EXPECT_EQ(Fake.Running(), 0u);
}

TEST_F(FingerprintDialogs, ADamagedStoredTemplateIsNotTested) {
  // No modal driver is needed, since the exception comes before a dialog is shown.
  EXPECT_THROW(TestFingerprint::Execute(nullptr, {'J', 'U', 'N', 'K'}), EFingerprintError);
}

}  // namespace
}  // namespace norvex
