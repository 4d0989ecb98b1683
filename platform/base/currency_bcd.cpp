#include "platform/base/currency_bcd.h"

#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {

TBcd CurrToBCD(Currency value, int32_t precision, int32_t places) {
  if (precision < 1 || precision > 64 || places < 0 || places > precision) {
    throw EConvertError("Invalid BCD precision " + std::to_string(precision) + " with " +
                        std::to_string(places) + " places");
  }
  const bool negative = value < 0;
  // The magnitude in ten-thousandths, unsigned so that the lowest currency value has one.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int32_t scale = 4;
  if (places < scale) {
    // Fewer places than four: drop digits, rounding half away from zero on the whole dropped part.
    uint64_t divisor = 1;
    for (; scale > places; --scale) divisor *= 10;
    const uint64_t rest = magnitude % divisor;
    magnitude = magnitude / divisor + (rest * 2 >= divisor ? 1 : 0);
  }
  std::string digits = std::to_string(magnitude);  // value x 10^scale
  digits.append(static_cast<size_t>(places - scale), '0');
  if (static_cast<int32_t>(digits.size()) > precision) {
    // Leading zeros never overflow: only a value with too many integer digits does.
    throw EConvertError("Currency value does not fit a BCD of precision " + std::to_string(precision) +
                        " with " + std::to_string(places) + " places");
  }
  digits.insert(0, static_cast<size_t>(precision) - digits.size(), '0');
  TBcd bcd{};
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places) | (negative && magnitude != 0 ? 0x80 : 0);
  for (int32_t i = 0; i < precision; ++i) {
    const auto d = static_cast<uint8_t>(digits[i] - '0');
    bcd.Fraction[i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return bcd;
}

}  // namespace norvex
