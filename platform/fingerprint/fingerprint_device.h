#pragma once

// The fingerprint reader as the head-office windows see it: capture objects that report what the reader does,
// and the device's services over what a capture delivers (a picture of a sample, feature sets, enrollment
// into a template, verification of a feature set against a template, and a template's serialised form).
//
// Threads: a capture's events run on the thread that started it (the program's main thread). A backend whose
// reader reports on a thread of its own hands the events over to that thread before it calls them.
//
// Serialised templates end in one 0 byte. The Staff table stores a template WITHOUT that last byte; readers
// append a 0 again before deserialising (StoredTemplate and SerialisedTemplate below keep to this form).
//
// The program's default backend is libfprint (libfprint_device.h): a reader matches on the device itself, so a
// capture is told before it starts what its scans are for (TFingerprintScanPlan). Where libfprint finds no reader,
// StartCapture raises EFingerprintError, so a window that probes for a reader finds none and staff log in by PIN.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace norvex {

using TFingerprintBytes = std::vector<uint8_t>;

// What a device raises: no reader, no driver, a template it cannot read.
class EFingerprintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One scan of a finger as the reader delivered it; its bytes are the backend's own.
struct TFingerprintSample {
  TFingerprintBytes Data;
};

// The picture of a sample: 8-bit grey, row by row, Width * Height bytes.
struct TFingerprintPicture {
  int Width = 0;
  int Height = 0;
  TFingerprintBytes Grey;
};

// What a feature set is made for.
enum class TFingerprintPurpose : int { Verification = 1, Enrollment = 2 };

// The features read from one sample, for verification or enrollment; the backend's own bytes.
struct TFingerprintFeatureSet {
  TFingerprintBytes Data;
};

// A finished enrollment: what a feature set is verified against.
struct TFingerprintTemplate {
  TFingerprintBytes Data;
};

// The events of one capture, each optional. `serial` names the reader that reported.
struct TFingerprintEvents {
  std::function<void(const std::string& serial, const TFingerprintSample& sample)> OnComplete;
  std::function<void(const std::string& serial)> OnReaderConnect;
  std::function<void(const std::string& serial)> OnReaderDisconnect;
  std::function<void(const std::string& serial)> OnFingerTouch;
  std::function<void(const std::string& serial)> OnFingerGone;
  // feedback 0: a good sample.
  std::function<void(const std::string& serial, int feedback)> OnSampleQuality;
};

// What a capture's scans are for, set before StartCapture. A reader that matches on the device needs it before
// the finger touches; a feature set made from such a scan then verifies only against these candidates.
struct TFingerprintScanPlan {
  TFingerprintPurpose Purpose = TFingerprintPurpose::Verification;
  // The templates a verification scan may match, in the order they are tried (the first that matches wins);
  // asked for when capture starts and a reader is there.
  std::function<std::vector<TFingerprintTemplate>()> Candidates;
};

// One window's capture. Events reach it only between StartCapture and StopCapture; a capture stops when it is
// destroyed. When several captures run, the one started last gets the reader's events.
class IFingerprintCapture {
 public:
  virtual ~IFingerprintCapture() = default;
  // Raises EFingerprintError when no reader or no driver is present.
  virtual void StartCapture() = 0;
  virtual void StopCapture() = 0;
  virtual bool Capturing() const = 0;

  TFingerprintEvents Events;
  TFingerprintScanPlan Plan;
};

// Template status when the enrollment has all the features it needs.
constexpr int kFingerprintTemplateReady = 3;

// Builds a template from enrollment feature sets: FeaturesNeeded counts down as sets are added (from 4 for the
// fake, from the reader's number of enrol stages for libfprint), and TemplateStatus becomes
// kFingerprintTemplateReady when it reaches 0.
class IFingerprintEnrollment {
 public:
  virtual ~IFingerprintEnrollment() = default;
  virtual void AddFeatures(const TFingerprintFeatureSet& features) = 0;
  virtual int FeaturesNeeded() const = 0;
  virtual int TemplateStatus() const = 0;
  // The template once the status is kFingerprintTemplateReady.
  virtual TFingerprintTemplate Template() const = 0;
};

class IFingerprintDevice {
 public:
  virtual ~IFingerprintDevice() = default;
  virtual std::unique_ptr<IFingerprintCapture> NewCapture() = 0;
  virtual TFingerprintPicture ConvertToPicture(const TFingerprintSample& sample) = 0;
  // 0 when the sample was good enough and `features` holds its feature set; otherwise the sample's feedback.
  virtual int CreateFeatureSet(const TFingerprintSample& sample, TFingerprintPurpose purpose,
                               TFingerprintFeatureSet& features) = 0;
  virtual std::unique_ptr<IFingerprintEnrollment> NewEnrollment() = 0;
  // True when the feature set matches the template.
  virtual bool Verify(const TFingerprintFeatureSet& features, const TFingerprintTemplate& fingerprint) = 0;
  // The template's bytes, ending in one 0 byte.
  virtual TFingerprintBytes Serialize(const TFingerprintTemplate& fingerprint) = 0;
  // Raises EFingerprintError for bytes that are not a template of this device.
  virtual TFingerprintTemplate Deserialize(const TFingerprintBytes& bytes) = 0;
};

// The device the program uses: the one installed, else libfprint's.
IFingerprintDevice& FingerprintDevice();
// Installs a device (not owned; it must outlive its use); nullptr goes back to the default backend.
void SetFingerprintDevice(IFingerprintDevice* device);

// The device installed for as long as this object lives (tests).
class TScopedFingerprintDevice {
 public:
  explicit TScopedFingerprintDevice(IFingerprintDevice& device) { SetFingerprintDevice(&device); }
  ~TScopedFingerprintDevice() { SetFingerprintDevice(nullptr); }
  TScopedFingerprintDevice(const TScopedFingerprintDevice&) = delete;
  TScopedFingerprintDevice& operator=(const TScopedFingerprintDevice&) = delete;
};

// The stored form of a serialised template: every byte but the last (nothing for an empty one).
TFingerprintBytes StoredTemplate(const TFingerprintBytes& serialised);
// The serialised form of stored bytes: one byte longer, that last byte 0.
TFingerprintBytes SerialisedTemplate(const TFingerprintBytes& stored);

}  // namespace norvex
