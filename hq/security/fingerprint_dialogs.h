#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <memory>

#include "platform/fingerprint/fingerprint_device.h"

class QLabel;
class QPushButton;
class QTimer;

namespace norvex {

// The bell, through a hook so that tests can hear it (the offscreen platform has none). The default rings
// the application's bell.
std::function<void()>& BeepHook();
void Beep();

// Shows a sample's picture, stretched over the label.
void ShowFingerprintPicture(QLabel* image, const TFingerprintPicture& picture);

// Registers a fingerprint: four good scans of one finger make a template. The step indicator's four labels
// show idle, waiting, done or failed; waiting and failed blink once a second.
class TformRegisterFingerprint : public QDialog {
 public:
  enum class TStepLook { Idle, Waiting, Done, Failed };

  explicit TformRegisterFingerprint(QWidget* owner);
  ~TformRegisterFingerprint() override;

  // The look of step label i (0 to 3).
  TStepLook StepLook(int i) const { return FLooks[static_cast<size_t>(i)]; }
  // The step the indicator shows: 0 to 4.
  int Step() const { return FStep; }
  bool TemplateReady() const { return FReady; }
  const TFingerprintTemplate& Template() const { return FTemplate; }

  QLabel* labTitle = nullptr;
  QLabel* labSubtitle = nullptr;
  QLabel* labMessage = nullptr;
  QLabel* Image = nullptr;
  std::array<QLabel*, 4> labSteps{};
  QPushButton* btnClose = nullptr;
  QTimer* BlinkTimer = nullptr;

 private:
  void SampleComplete(const TFingerprintSample& sample);
  void ShowStep(int step, bool failed);
  void PaintSteps();

  std::unique_ptr<IFingerprintCapture> FCapture;
  std::unique_ptr<IFingerprintEnrollment> FEnrollment;
  TFingerprintTemplate FTemplate;
  std::array<TStepLook, 4> FLooks{};
  int FStep = 0;
  int FSampleNumber = 0;
  bool FReady = false;
  bool FBlinkShown = true;
};

// Tries a registered fingerprint against scans of a finger.
class TformTestFingerprint : public QDialog {
 public:
  TformTestFingerprint(QWidget* owner, TFingerprintTemplate fingerprint);
  ~TformTestFingerprint() override;

  // What becoming the active window does: clears the picture and starts capture.
  void Activate();

  QLabel* labTitle = nullptr;
  QLabel* labMessage = nullptr;
  QLabel* labStatus = nullptr;
  QLabel* Image = nullptr;
  QPushButton* btnClose = nullptr;

 protected:
  bool event(QEvent* e) override;

 private:
  void SampleComplete(const TFingerprintSample& sample);

  std::unique_ptr<IFingerprintCapture> FCapture;
  TFingerprintTemplate FTemplate;
};

namespace RegisterFingerprint {
// True when a complete template was made: `stored` then holds its stored form (the serialised template less
// its last byte). Otherwise `stored` is left as it was.
bool Execute(QWidget* owner, TFingerprintBytes& stored);
}  // namespace RegisterFingerprint

namespace TestFingerprint {
// Shows the test of the stored template. A template the device cannot read raises EFingerprintError.
void Execute(QWidget* owner, const TFingerprintBytes& stored);
}  // namespace TestFingerprint

}  // namespace norvex
