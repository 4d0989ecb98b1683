/*
 * Gives access to one process-wide fingerprint device, replaceable by an unowned pointer, and
 * converts templates between serialised and stored form.
 */
#include "platform/fingerprint/fingerprint_device.h"

#include "platform/fingerprint/libfprint_device.h"

namespace norvex {

namespace {

// Returned by reference so that SetFingerprintDevice can write it; null selects the libfprint
// device.
IFingerprintDevice*& Installed() {
  static IFingerprintDevice* device = nullptr;
  return device;
}

}  // namespace

IFingerprintDevice& FingerprintDevice() {
  static TLibfprintDevice libfprint;
  return Installed() ? *Installed() : libfprint;
}

void SetFingerprintDevice(IFingerprintDevice* device) { Installed() = device; }

TFingerprintBytes StoredTemplate(const TFingerprintBytes& serialised) {
  if (serialised.empty()) return {};
  // Drops the last byte, which SerialisedTemplate puts back as zero.
  return TFingerprintBytes(serialised.begin(), serialised.end() - 1);
}

TFingerprintBytes SerialisedTemplate(const TFingerprintBytes& stored) {
  TFingerprintBytes bytes(stored);
  bytes.push_back(0);
  return bytes;
}

}  // namespace norvex
