#pragma once

#include <cstdint>

#include "engine/foundation/bcd.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

// The data-set framework's decimal record of a currency value at a fixed precision and number of places:
// `precision` digits in all (1 to 64), `places` of them after the point (0 to precision), leading digits zero.
// Digits beyond `places` round half away from zero. A value whose integer digits exceed precision - places,
// and a precision or places out of range, raise EConvertError.
TBcd CurrToBCD(Currency value, int32_t precision = 32, int32_t places = 4);

}  // namespace norvex
