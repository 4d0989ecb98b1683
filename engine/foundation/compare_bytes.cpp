#include "engine/foundation/compare_bytes.h"

namespace norvex {

int CompareBytes(const void* buffer1, const void* buffer2, uint16_t length, bool reverse) {
  if (buffer1 == nullptr) return 1;
  const auto* a = static_cast<const uint8_t*>(buffer1);
  const auto* b = static_cast<const uint8_t*>(buffer2);
  for (uint16_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) {
      int r = a[i] > b[i] ? 1 : -1;
      return reverse ? -r : r;
    }
  }
  return 0;
}

}  // namespace norvex
