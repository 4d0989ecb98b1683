#pragma once

#include <cstdint>

#include "engine/foundation/numeric_utils.h"

namespace norvex {

// The 34-byte decimal record of a BCD field, stored on disk as these bytes.
struct TBcd {
  uint8_t Precision;          // number of decimal digits held (0 to 64)
  uint8_t SignSpecialPlaces;  // bit 7: negative; bits 0 to 5: digits after the point
  uint8_t Fraction[32];       // two digits per byte, high nibble first, most significant digit first
};
static_assert(sizeof(TBcd) == 34);

// The record of a currency value in its shortest form: the digits of the value's shortest decimal text (one
// zero before the point when the integer part is 0), padded with one zero digit to an even count; the value 0
// gives precision 10 and 2 places. `places` does not change the form (declared places are not padded in).
TBcd CurrToTBCD(Currency value, int32_t places);

// The currency value of a record in any form (shortest, or a fixed precision with leading zero digits). Digits
// beyond four places are rounded half away from zero. Precision 0 gives 0. A record that does not hold a
// decimal (precision above 64, places above precision, a nibble above 9) or whose value does not fit a
// currency raises norvex::Exception.
Currency TBCDToCurr(const TBcd& bcd);

// Decimals stored by older table formats: the integer's last decimal digit is the number of places of the value
// formed by its other digits (987652 is 987.65, -1003 is -0.1). More than four places round half to even; a
// value outside the currency range raises EConvertError.
Currency CompToCurr(int64_t value);

}  // namespace norvex
