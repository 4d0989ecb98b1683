#include "hq/security/fingerprint_login.h"

#include <functional>

#include "platform/dataset/dataset.h"
#include "platform/dataset/field.h"

namespace norvex {

namespace {

// Calls `visit` with each row's readable template, from the first row, until it returns true; false when it
// never did. A row without a stored template is skipped without being read as one, and so is a row whose
// template the device cannot read: a damaged template cannot match anybody, and the staff after it must still
// be able to log in.
bool ForEachTemplate(TDataSet& staff, IFingerprintDevice& device,
                     const std::function<bool(const TFingerprintTemplate&)>& visit) {
  auto* field = dynamic_cast<TBlobField*>(staff.FieldByName("Fingerprint Template"));
  if (field == nullptr) return false;
  for (staff.First(); !staff.Eof(); staff.Next()) {
    const std::string stored = field->AsBytes();
    if (stored.empty()) continue;
    TFingerprintTemplate fingerprint;
    try {
      fingerprint = device.Deserialize(SerialisedTemplate(TFingerprintBytes(stored.begin(), stored.end())));
    } catch (const EFingerprintError&) {
      continue;
    }
    if (visit(fingerprint)) return true;
  }
  return false;
}

}  // namespace

std::string FindFingerprintOwner(TDataSet& staff, IFingerprintDevice& device,
                                 const TFingerprintFeatureSet& features) {
  const bool found = ForEachTemplate(
      staff, device, [&](const TFingerprintTemplate& fingerprint) { return device.Verify(features, fingerprint); });
  return found ? staff.FieldByName("Code")->AsString() : std::string();
}

std::vector<TFingerprintTemplate> StaffFingerprintTemplates(TDataSet& staff, IFingerprintDevice& device) {
  std::vector<TFingerprintTemplate> templates;
  ForEachTemplate(staff, device, [&](const TFingerprintTemplate& fingerprint) {
    templates.push_back(fingerprint);
    return false;
  });
  return templates;
}

}  // namespace norvex
