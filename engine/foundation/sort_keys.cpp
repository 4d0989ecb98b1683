/*
 * Builds fixed-width index keys: each function remaps the value's bits so that unsigned order
 * matches value order, then PutBigEndian writes them to a buffer the caller must size.
 */
#include "engine/foundation/sort_keys.h"

#include <cstring>

namespace norvex {

namespace {

void PutBigEndian(void* dest, uint64_t bits, int bytes) {
  uint8_t* p = static_cast<uint8_t*>(dest);
  // Highest byte first on any host: 0x1234 in 2 bytes gives 12, then 34.
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(bits >> (8 * (bytes - 1 - i)));
}

}  // namespace

void FlipSmallIntBits(int16_t value, void* dest) {
  PutBigEndian(dest, static_cast<uint16_t>(value) ^ 0x8000u, 2);
}

void FlipWordBits(uint16_t value, void* dest) { PutBigEndian(dest, value, 2); }

void FlipIntegerBits(int32_t value, void* dest) {
  PutBigEndian(dest, static_cast<uint32_t>(value) ^ 0x80000000u, 4);
}

void FlipLargeIntBits(void* dest, int64_t value) {
  PutBigEndian(dest, static_cast<uint64_t>(value) ^ 0x8000000000000000ull, 8);
}

void FlipCurrencyBits(void* dest, Currency value) { FlipLargeIntBits(dest, value); }

void FlipFloatBits(void* dest, double value) {
  uint64_t bits;
  // Decided on the value, not the sign bit: -0.0 must give the same key as 0.0.
  if (value >= 0) {
    value = value == 0 ? 0.0 : value;
    std::memcpy(&bits, &value, 8);
    bits |= 0x8000000000000000ull;
  } else {
    std::memcpy(&bits, &value, 8);
    // A larger magnitude has larger bits, so inverting puts it lower: -1.0, BFF0..., becomes 400F
    // FF...
    bits = ~bits;
  }
  PutBigEndian(dest, bits, 8);
}

}  // namespace norvex
