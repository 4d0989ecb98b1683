/*
 * Makes one pass over the caller's buffer, mixing each byte with its index; a length of zero or
 * less changes nothing.
 */
#include "engine/foundation/v123.h"

namespace norvex {

void V123DecryptBuffer(void* buffer, int32_t length, uint8_t seed, uint8_t key) {
  uint8_t* p = static_cast<uint8_t*>(buffer);
  for (int32_t i = 0; i < length; ++i) {
    uint8_t n = static_cast<uint8_t>(i);
    p[i] ^= static_cast<uint8_t>(key - n) ^ static_cast<uint8_t>(seed + n);
  }
}

}  // namespace norvex
