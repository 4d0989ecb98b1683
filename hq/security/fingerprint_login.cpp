#include "hq/security/fingerprint_login.h"

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"

namespace norvex {

std::string FindFingerprintOwner(TDataSet& staff, IFingerprintDevice& device,
                                 const TFingerprintFeatureSet& features) {
  auto* field = dynamic_cast<TBlobField*>(staff.FieldByName("Fingerprint Template"));
  if (field == nullptr) return {};
  for (staff.First(); !staff.Eof(); staff.Next()) {
    const std::string stored = field->AsBytes();
    if (stored.empty()) continue;
    TFingerprintTemplate fingerprint;
    try {
      fingerprint = device.Deserialize(SerialisedTemplate(TFingerprintBytes(stored.begin(), stored.end())));
    } catch (const EFingerprintError&) {
      // A damaged template cannot match anybody; the staff after it must still be able to log in.
      continue;
    }
    if (device.Verify(features, fingerprint)) return staff.FieldByName("Code")->AsString();
  }
  return {};
}

}  // namespace norvex
