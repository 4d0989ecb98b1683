#pragma once

#include <cstdint>

#include "engine/foundation/numeric_utils.h"

namespace norvex {

// Numeric values enter index keys big-endian with their sign changed so that comparing two keys byte by byte as
// unsigned bytes orders them by value. Signed integers and currency invert the sign bit; doubles set the sign
// bit when the value is 0 or more (negative zero included: it equals zero) and invert all 64 bits when negative.
// The argument orders follow the callers: the 16- and 32-bit forms take (value, dest), the 64-bit ones
// (dest, value).
void FlipSmallIntBits(int16_t value, void* dest);
void FlipWordBits(uint16_t value, void* dest);
void FlipIntegerBits(int32_t value, void* dest);
void FlipLargeIntBits(void* dest, int64_t value);
void FlipCurrencyBits(void* dest, Currency value);
void FlipFloatBits(void* dest, double value);

}  // namespace norvex
