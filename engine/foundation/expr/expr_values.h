#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

#include "engine/foundation/native_types.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

// Native values in value buffers, and the arithmetic helpers that the conversions and operators share.
//
// Currency arithmetic runs in 80-bit extended precision: the 64-bit mantissa holds every currency value exactly
// and rounds products and quotients once, to nearest with ties to even, as the values stored by this engine
// were always computed.
static_assert(std::numeric_limits<long double>::digits == 64, "currency arithmetic needs the x87 extended type");

template <class T>
T GetNative(const void* value) {
  T result;
  std::memcpy(&result, value, sizeof(T));
  return result;
}

template <class T>
void PutNative(void* value, T v) {
  std::memcpy(value, &v, sizeof(T));
}

// smallint, integer and word: computed in 32 bits.
inline bool IsShortIntegerType(uint8_t type) {
  return type == NORVEX_SMALLINT || type == NORVEX_INTEGER || type == NORVEX_WORD;
}
// The short integers and largeint.
inline bool IsIntegerFamilyType(uint8_t type) { return IsShortIntegerType(type) || type == NORVEX_LARGEINT; }
// string or BLOB: compared and joined as text.
inline bool IsTextType(uint8_t type) { return type == NORVEX_STRING || type == NORVEX_BLOB; }
inline bool IsBytesType(uint8_t type) { return type == NORVEX_BYTES || type == NORVEX_VARBYTES; }

// An integer-family value widened to 64 bits (smallint and integer sign-extend, word zero-extends). Other types
// give 0.
int64_t ReadIntegerValue(uint8_t type, const void* value);

// The 32-bit wrapping operations: computed unsigned, since signed overflow is undefined in C++.
inline int32_t WrapAdd32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapSub32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t WrapMul32(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}
inline int64_t WrapAdd64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
inline int64_t WrapSub64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
inline int64_t WrapMul64(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// Rounds to the nearest 64-bit integer, ties to even; a value beyond the 64-bit range, or not a number,
// raises EInvalidOp.
int64_t RoundExtendedToInt64(long double value);
// Truncates toward zero under the same guard.
int64_t TruncExtendedToInt64(long double value);
// True when the value truncated toward zero fits 64 bits (false for NaN).
bool FitsInt64WhenTruncated(long double value);
// The value stored as a double. An infinite or undefined result of finite operands raises EInvalidOp.
double ExtendedToDouble(long double value, bool operandsFinite);

// The currency value of a BCD value buffer (raises norvex::Exception for a record that holds no decimal).
Currency ReadCurrencyValue(const void* value);
// Writes a currency value as a BCD record built with the given places.
void WriteCurrencyValue(void* value, Currency currency, int32_t places);

}  // namespace norvex
