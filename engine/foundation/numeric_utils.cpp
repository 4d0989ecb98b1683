#include "engine/foundation/numeric_utils.h"

#include <cmath>
#include <cstring>

#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

// 10^n for 0 <= n <= 20, exact in extended precision.
long double PowerOfTen(int32_t n) {
  long double result = 1.0L;
  for (int32_t i = 0; i < n; ++i) result *= 10.0L;
  return result;
}

int32_t ClampPlaces(int32_t places, int32_t limit) {
  if (places < 0) return 0;
  return places > limit ? limit : places;
}

// 2^63 as an extended value: the first magnitude a signed 64-bit integer cannot hold.
constexpr long double kTwoTo63 = 9223372036854775808.0L;

const char kInvalidOp[] = "Invalid floating point operation";

// The truncation of an integral-or-not extended value to int64, raising where C++ would leave it undefined.
int64_t TruncToInt64(long double value) {
  if (!(value > -kTwoTo63 - 1.0L && value < kTwoTo63)) throw Exception(kInvalidOp);
  return static_cast<int64_t>(value);
}

}  // namespace

int32_t FlipIntegerSign(int32_t value) {
  return static_cast<int32_t>(0u - static_cast<uint32_t>(value));
}

uint16_t VerifyWordBool(uint16_t value) { return value != 0 ? 1 : 0; }

uint8_t GetDuplicateCount(const void* keyA, const void* keyB, uint16_t maximum) {
  const uint8_t* a = static_cast<const uint8_t*>(keyA);
  const uint8_t* b = static_cast<const uint8_t*>(keyB);
  int limit = maximum < 254 ? maximum : 254;
  int n = 0;
  while (n < limit && a[n] == b[n]) ++n;
  return static_cast<uint8_t>(n);
}

uint8_t GetTrailingCount(const void* lastByte, uint16_t maximum) {
  const uint8_t* p = static_cast<const uint8_t*>(lastByte);
  int limit = maximum < 254 ? maximum : 254;
  int n = 0;
  while (n < limit && *(p - n) == 0) ++n;
  return static_cast<uint8_t>(n);
}

void FillTrail(void* buffer, int32_t count) {
  if (count > 0) std::memset(buffer, 0, static_cast<size_t>(count));
}

long double RoundFloat(long double value, int32_t places) {
  if (value == 0) return 0;
  places = ClampPlaces(places, 20);
  if (places == 0) return value > 0 ? truncl(value + 0.5L) : truncl(value - 0.5L);
  long double scale = PowerOfTen(places);
  long double scaled = value * scale;
  return (value > 0 ? truncl(scaled + 0.5L) : truncl(scaled - 0.5L)) / scale;
}

long double TruncateFloat(long double value, int32_t places) {
  if (value == 0) return 0;
  places = ClampPlaces(places, 20);
  if (places == 0) return static_cast<long double>(TruncToInt64(value));
  long double scale = PowerOfTen(places);
  return static_cast<long double>(TruncToInt64(value * scale)) / scale;
}

// With s the scaled integer and d = 10^places x 10,000, the value rounded at `places` is
// Int((s x d +- 50,000,000) / 100,000,000), and dividing that by d and multiplying by 100,000,000 brings it back
// to a scaled integer. (s x d) / 100,000,000 is s / 10^(4 - places); it is formed that way, without the product,
// which would leave the 64-bit mantissa for large amounts. Both steps are then exact over the whole currency
// range, half cases included.
Currency RoundCurr(Currency value, int32_t places) {
  if (value == 0) return 0;
  places = ClampPlaces(places, 4);
  long double divisor = PowerOfTen(4 - places);
  long double scaled = static_cast<long double>(value) / divisor;
  long double r = value > 0 ? truncl(scaled + 0.5L) : truncl(scaled - 0.5L);
  return TruncToInt64(r * divisor);
}

Currency TruncateCurr(Currency value, int32_t places) {
  if (value == 0) return 0;
  places = ClampPlaces(places, 4);
  long double divisor = PowerOfTen(4 - places);
  int64_t r = TruncToInt64(static_cast<long double>(value) / divisor);
  // |r| <= |value| / 10^(4 - places), so scaling back cannot overflow.
  return r * static_cast<int64_t>(divisor);
}

std::string IntToString(int32_t value) { return std::to_string(value); }
std::string IntToString(int64_t value) { return std::to_string(value); }

bool TryTextToIntegerBits(const std::string& text, int bits, int64_t& value) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  // The digits may fill all the type's bits; decimal text is checked against the signed range after.
  const uint64_t mask = bits == 64 ? ~0ull : (1ull << bits) - 1;
  const uint64_t base = hex ? 16 : 10;
  uint64_t magnitude = 0;
  for (; i < n; ++i) {
    const char c = text[i];
    uint64_t digit;
    if (c >= '0' && c <= '9') {
      digit = static_cast<uint64_t>(c - '0');
    } else if (hex && c >= 'a' && c <= 'f') {
      digit = static_cast<uint64_t>(c - 'a' + 10);
    } else if (hex && c >= 'A' && c <= 'F') {
      digit = static_cast<uint64_t>(c - 'A' + 10);
    } else {
      return false;
    }
    if (magnitude > (mask - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  // Hexadecimal text gives the bit pattern (in 32 bits $FFFFFFFF is -1); decimal text must lie in the range.
  if (!hex && magnitude > (1ull << (bits - 1)) - (negative ? 0 : 1)) return false;
  uint64_t bitsValue = (negative ? 0 - magnitude : magnitude) & mask;
  if (bits < 64 && (bitsValue >> (bits - 1)) != 0) bitsValue |= ~mask;  // the sign fills the upper bits
  value = static_cast<int64_t>(bitsValue);
  return true;
}

int32_t StrToInteger(const std::string& text) {
  int64_t value;
  if (!TryTextToIntegerBits(text, 32, value)) throw EConvertError("'" + text + "' is not a valid integer value");
  return static_cast<int32_t>(value);
}

int32_t MinimumInteger(int32_t a, int32_t b) { return b < a ? b : a; }
int32_t MaximumInteger(int32_t a, int32_t b) { return b > a ? b : a; }
int64_t MinimumLargeInt(int64_t a, int64_t b) { return b < a ? b : a; }
int64_t MaximumLargeInt(int64_t a, int64_t b) { return b > a ? b : a; }
int16_t MinimumSmallInt(int16_t a, int16_t b) { return b < a ? b : a; }
int16_t MaximumSmallInt(int16_t a, int16_t b) { return b > a ? b : a; }
uint16_t MinimumWord(uint16_t a, uint16_t b) { return b < a ? b : a; }
uint16_t MaximumWord(uint16_t a, uint16_t b) { return b > a ? b : a; }
uint8_t MinimumByte(uint8_t a, uint8_t b) { return b < a ? b : a; }
uint8_t MaximumByte(uint8_t a, uint8_t b) { return b > a ? b : a; }
long double MinimumFloat(long double a, long double b) { return b < a ? b : a; }
long double MaximumFloat(long double a, long double b) { return b > a ? b : a; }
Currency MinimumBCD(Currency a, Currency b) { return b < a ? b : a; }
Currency MaximumBCD(Currency a, Currency b) { return b > a ? b : a; }

int32_t WrapIncInteger(int32_t value) { return value == 2147483647 ? 1 : value + 1; }

bool IsRightSet(uint32_t rights, int32_t right) {
  return (rights >> (static_cast<uint32_t>(right) & 31u)) & 1u;
}

void SetRight(uint32_t& rights, int32_t right, bool on) {
  uint32_t bit = 1u << (static_cast<uint32_t>(right) & 31u);
  rights = on ? (rights | bit) : (rights & ~bit);
}

}  // namespace norvex
