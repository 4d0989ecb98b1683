#include "engine/foundation/compare_bytes.h"

#include <cstring>

namespace norvex {

int CompareBytes(const void* buffer1, const void* buffer2, uint16_t length, bool reverse) {
  if (buffer1 == nullptr) return 1;
  if (length == 0) return 0;
  // memcmp orders by the first differing byte taken as unsigned char, as the contract asks.
  const int difference = std::memcmp(buffer1, buffer2, length);
  if (difference == 0) return 0;
  const int r = difference > 0 ? 1 : -1;
  return reverse ? -r : r;
}

}  // namespace norvex
