#pragma once

#include <cstdint>
#include <string>

namespace norvex {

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
