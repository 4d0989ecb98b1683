#include "engine/foundation/bcd.h"

#include <cstring>
#include <string>

#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

constexpr uint64_t kCurrencyMagnitudeLimit = 9223372036854775808ull;  // |INT64_MIN|

// Applies a sign to a scaled magnitude, refusing what a currency cannot hold.
bool SignedCurrency(uint64_t magnitude, bool negative, Currency& result) {
  if (negative) {
    if (magnitude > kCurrencyMagnitudeLimit) return false;
    result = static_cast<Currency>(0ull - magnitude);
  } else {
    if (magnitude >= kCurrencyMagnitudeLimit) return false;
    result = static_cast<Currency>(magnitude);
  }
  return true;
}

// Digits (values 0..9) with `places` of them after the point, as a scaled currency magnitude. Digits beyond four
// places are rounded: half away from zero, or half to even when `halfEven`. False when it does not fit.
bool DigitsToScaled(const uint8_t* digits, int count, int places, bool halfEven, uint64_t& magnitude) {
  int kept = count - places + (places < 4 ? places : 4);  // digits up to the fourth place
  magnitude = 0;
  for (int i = 0; i < kept; ++i) {
    if (magnitude > (UINT64_MAX - digits[i]) / 10) return false;
    magnitude = magnitude * 10 + digits[i];
  }
  for (int i = places; i < 4; ++i) {  // fewer than four places: scale up
    if (magnitude > UINT64_MAX / 10) return false;
    magnitude *= 10;
  }
  if (places > 4) {
    uint8_t first = digits[kept];
    bool restNonZero = false;
    for (int i = kept + 1; i < count; ++i) restNonZero |= digits[i] != 0;
    bool up = halfEven ? (first > 5 || (first == 5 && (restNonZero || (magnitude & 1) != 0))) : first >= 5;
    if (up) {
      if (magnitude == UINT64_MAX) return false;
      ++magnitude;
    }
  }
  return true;
}

}  // namespace

TBcd CurrToTBCD(Currency value, int32_t /*places*/) {
  TBcd bcd;
  std::memset(&bcd, 0, sizeof(bcd));
  if (value == 0) {
    bcd.Precision = 10;
    bcd.SignSpecialPlaces = 2;
    return bcd;
  }
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string digits = std::to_string(magnitude / 10000);  // "0" when the integer part is 0
  std::string fraction = std::to_string(magnitude % 10000 + 10000).substr(1);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  digits += fraction;
  int places = static_cast<int>(fraction.size());
  if (digits.size() % 2 != 0) {
    digits += '0';
    ++places;
  }
  bcd.Precision = static_cast<uint8_t>(digits.size());
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places | (negative ? 0x80 : 0));
  for (size_t i = 0; i < digits.size(); ++i) {
    uint8_t d = static_cast<uint8_t>(digits[i] - '0');
    bcd.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(d << 4) : d;
  }
  return bcd;
}

Currency TBCDToCurr(const TBcd& bcd) {
  int precision = bcd.Precision;
  if (precision == 0) return 0;
  int places = bcd.SignSpecialPlaces & 0x3F;
  if (precision > 64 || places > precision) throw Exception("Invalid BCD value");
  uint8_t digits[64];
  for (int i = 0; i < precision; ++i) {
    uint8_t byte = bcd.Fraction[i / 2];
    digits[i] = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    if (digits[i] > 9) throw Exception("Invalid BCD value");
  }
  uint64_t magnitude;
  Currency result;
  if (!DigitsToScaled(digits, precision, places, false, magnitude) ||
      !SignedCurrency(magnitude, (bcd.SignSpecialPlaces & 0x80) != 0, result)) {
    throw Exception("BCD overflow");
  }
  return result;
}

Currency CompToCurr(int64_t value) {
  bool negative = value < 0;
  uint64_t magnitude = negative ? 0ull - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  int places = static_cast<int>(magnitude % 10);
  std::string text = std::to_string(magnitude / 10);
  if (magnitude / 10 == 0) text.clear();  // only the places digit: no value digits
  if (static_cast<int>(text.size()) < places) text.insert(0, places - text.size(), '0');
  if (static_cast<int>(text.size()) == places) text.insert(0, 1, '0');  // a leading zero before the point
  uint8_t digits[24];
  for (size_t i = 0; i < text.size(); ++i) digits[i] = static_cast<uint8_t>(text[i] - '0');
  uint64_t scaled;
  Currency result;
  if (!DigitsToScaled(digits, static_cast<int>(text.size()), places, true, scaled) ||
      !SignedCurrency(scaled, negative, result)) {
    std::string shown = text;
    if (places > 0) {
      size_t point = text.size() - static_cast<size_t>(places);
      shown = text.substr(0, point) + "." + text.substr(point);
    }
    throw EConvertError("'" + std::string(negative ? "-" : "") + shown + "' is not a valid floating point value");
  }
  return result;
}

}  // namespace norvex
