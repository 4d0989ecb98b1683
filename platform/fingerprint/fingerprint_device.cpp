#include "platform/fingerprint/fingerprint_device.h"

namespace norvex {

namespace {

constexpr char kNoReader[] = "No fingerprint reader or reader driver is installed";

// Capture that never starts: this program supports no real reader yet.
class TNoReaderCapture : public IFingerprintCapture {
 public:
  void StartCapture() override { throw EFingerprintError(kNoReader); }
  void StopCapture() override {}
  bool Capturing() const override { return false; }
};

class TNoReaderDevice : public IFingerprintDevice {
 public:
  std::unique_ptr<IFingerprintCapture> NewCapture() override { return std::make_unique<TNoReaderCapture>(); }
  TFingerprintPicture ConvertToPicture(const TFingerprintSample&) override {
    throw EFingerprintError(kNoReader);
  }
  int CreateFeatureSet(const TFingerprintSample&, TFingerprintPurpose, TFingerprintFeatureSet&) override {
    throw EFingerprintError(kNoReader);
  }
  std::unique_ptr<IFingerprintEnrollment> NewEnrollment() override { throw EFingerprintError(kNoReader); }
  bool Verify(const TFingerprintFeatureSet&, const TFingerprintTemplate&) override { return false; }
  TFingerprintBytes Serialize(const TFingerprintTemplate&) override { throw EFingerprintError(kNoReader); }
  TFingerprintTemplate Deserialize(const TFingerprintBytes&) override { throw EFingerprintError(kNoReader); }
};

IFingerprintDevice*& Installed() {
  static IFingerprintDevice* device = nullptr;
  return device;
}

}  // namespace

IFingerprintDevice& FingerprintDevice() {
  static TNoReaderDevice noReader;
  return Installed() ? *Installed() : noReader;
}

void SetFingerprintDevice(IFingerprintDevice* device) { Installed() = device; }

TFingerprintBytes StoredTemplate(const TFingerprintBytes& serialised) {
  if (serialised.empty()) return {};
  return TFingerprintBytes(serialised.begin(), serialised.end() - 1);
}

TFingerprintBytes SerialisedTemplate(const TFingerprintBytes& stored) {
  TFingerprintBytes bytes(stored);
  bytes.push_back(0);
  return bytes;
}

}  // namespace norvex
