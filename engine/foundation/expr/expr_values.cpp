/*
 * Reads integers and currency from value buffers and narrows extended precision results to 64-bit
 * integers and doubles. The range is tested before each cast to an integer, since C++ leaves an
 * out-of-range cast undefined.
 */
#include "engine/foundation/expr/expr_values.h"

#include <cmath>

#include "engine/foundation/bcd.h"
#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {
// 2^63 is exact in this type. It is an exclusive upper limit, while -2^63 is itself a valid
// integer.
constexpr long double kTwo63 = 9223372036854775808.0L;
}  // namespace

int64_t ReadIntegerValue(uint8_t type, const void* value) {
  switch (type) {
    case NORVEX_SMALLINT: return GetNative<int16_t>(value);
    case NORVEX_WORD: return GetNative<uint16_t>(value);
    case NORVEX_INTEGER: return GetNative<int32_t>(value);
    case NORVEX_LARGEINT: return GetNative<int64_t>(value);
    default: return 0;
  }
}

int64_t RoundExtendedToInt64(long double value) {
  long double rounded = std::nearbyint(value);  // the default rounding mode: to nearest, ties to even
  // Negating the whole test makes NaN raise as well, since it fails both comparisons. In range,
  // 2.5 gives 2 and 3.5 gives 4.
  if (!(rounded >= -kTwo63 && rounded < kTwo63)) throw EInvalidOp();
  return static_cast<int64_t>(rounded);
}

bool FitsInt64WhenTruncated(long double value) {
  long double truncated = std::trunc(value);
  return truncated >= -kTwo63 && truncated < kTwo63;
}

int64_t TruncExtendedToInt64(long double value) {
  if (!FitsInt64WhenTruncated(value)) throw EInvalidOp();
  return static_cast<int64_t>(std::trunc(value));
}

double ExtendedToDouble(long double value, bool operandsFinite) {
  double result = static_cast<double>(value);
  // A finite extended value such as 1e400 becomes infinite as a double and raises; an infinity
  // that came from an operand passes through.
  if (operandsFinite && !std::isfinite(result)) throw EInvalidOp();
  return result;
}

Currency ReadCurrencyValue(const void* value) { return TBCDToCurr(GetNative<TBcd>(value)); }

void WriteCurrencyValue(void* value, Currency currency, int32_t places) {
  PutNative<TBcd>(value, CurrToTBCD(currency, places));
}

}  // namespace norvex
