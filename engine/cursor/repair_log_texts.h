#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/os_system.h"

namespace norvex {

// The local date and time at which a maintenance run starts or ends, as its log lines give it.
inline std::string NowText() { return AnsiDateTimeToStr(FloatToDateTime(LocalDateTimeNow()), true); }

// The tails of the lines a table verification or repair logs.

// A finding as verify names it; a repair adds that it was fixed.
inline std::string Finding(const std::string& message, bool verifyOnly) {
  return verifyOnly ? message : message + ", error fixed";
}

// Names the physical record n and its logical record ID.
inline std::string OfRecord(int32_t n, int32_t id) {
  return " for physical record # " + std::to_string(n) + " (logical record ID of " + std::to_string(id) + ")";
}

}  // namespace norvex
