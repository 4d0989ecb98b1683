#pragma once

#include <cstdint>

namespace norvex {

// Why a record or value did not come along in a restructure, as the data-lost callback is told.
enum TDataLossCause : uint8_t {
  dlUnknown = 0,
  dlKeyViolation = 1,      // context: the index name
  dlValidityCheckFail = 2,  // context: the field name
  dlFieldDeletion = 3,     // context: the field name
  dlFieldConversion = 4,   // context: the field name
};

}  // namespace norvex
