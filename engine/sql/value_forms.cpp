/*
 * Rewrites a float or BCD value in place, working on an aligned local copy.
 */
#include "engine/sql/value_forms.h"

#include <cstring>

#include "engine/foundation/bcd.h"
#include "engine/foundation/native_types.h"

namespace norvex {

void NormalizeValue(uint8_t dataType, uint8_t decimals, uint8_t* value) {
  if (dataType == NORVEX_FLOAT) {
    double number = 0;
    std::memcpy(&number, value, sizeof(number));
    // -0.0 compares equal to 0.0, so the assignment clears its sign bit.
    if (number == 0.0) number = 0.0;
    std::memcpy(value, &number, sizeof(number));
  } else if (dataType == NORVEX_BCD) {
    TBcd bcd;
    std::memcpy(&bcd, value, sizeof(bcd));
    // Rebuilding from the currency amount discards the stored digit layout.
    bcd = CurrToTBCD(TBCDToCurr(bcd), decimals);
    std::memcpy(value, &bcd, sizeof(bcd));
  }
}

}  // namespace norvex
