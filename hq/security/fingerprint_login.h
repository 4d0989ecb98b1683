#pragma once

#include <string>
#include <vector>

#include "platform/fingerprint/fingerprint_device.h"

namespace norvex {

class TDataSet;

// Walks the open staff data set from its first row in its current order and gives the Code of the first row
// whose stored "Fingerprint Template" the feature set verifies against, leaving the data set on that row;
// empty when none does. A row without a stored template is skipped without being read as one, and so is a
// row whose template the device cannot read, so one damaged row never keeps the staff after it out.
std::string FindFingerprintOwner(TDataSet& staff, IFingerprintDevice& device,
                                 const TFingerprintFeatureSet& features);

// The templates of the open staff data set's rows from its first in its current order, each row the device can
// read once: what a reader that matches on the device tries a finger against, in the order FindFingerprintOwner
// walks.
std::vector<TFingerprintTemplate> StaffFingerprintTemplates(TDataSet& staff, IFingerprintDevice& device);

}  // namespace norvex
