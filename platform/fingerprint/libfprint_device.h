#pragma once

// The program's fingerprint device: the first reader libfprint finds (libfprint_reader.h). A capture opens
// the reader when it starts (raising EFingerprintError when there is none) and scans for its plan: an
// enrollment reports each enrol stage as a sample and delivers the print with the last one; a verification
// scan matches the finger against the plan's candidates on the reader and its sample names the first
// candidate it matched. Events come on the thread that started the capture, through its Qt event loop.
//
// A template is libfprint's serialised print; its serialised form here is those bytes and one 0 byte, so the
// Staff table stores exactly what fp_print_serialize gave.

#include "platform/fingerprint/fingerprint_device.h"

namespace norvex {

class TLibfprintDevice : public IFingerprintDevice {
 public:
  std::unique_ptr<IFingerprintCapture> NewCapture() override;
  TFingerprintPicture ConvertToPicture(const TFingerprintSample& sample) override;
  int CreateFeatureSet(const TFingerprintSample& sample, TFingerprintPurpose purpose,
                       TFingerprintFeatureSet& features) override;
  std::unique_ptr<IFingerprintEnrollment> NewEnrollment() override;
  bool Verify(const TFingerprintFeatureSet& features, const TFingerprintTemplate& fingerprint) override;
  TFingerprintBytes Serialize(const TFingerprintTemplate& fingerprint) override;
  TFingerprintTemplate Deserialize(const TFingerprintBytes& bytes) override;
};

}  // namespace norvex
