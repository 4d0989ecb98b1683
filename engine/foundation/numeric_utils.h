#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// A currency value: the amount times 10,000 (four implied decimal places). All decimal arithmetic of the
// engine runs on it.
using Currency = int64_t;

// The negation of a 32-bit integer (BLOB handles kept in record buffers are stored negated). The lowest value
// maps to itself.
int32_t FlipIntegerSign(int32_t value);

// A 16-bit boolean word: 0 stays 0, anything else becomes 1.
uint16_t VerifyWordBool(uint16_t value);

// Index-key prefix compression: the number of leading bytes in which the keys agree, at most `maximum` and
// never more than 254.
uint8_t GetDuplicateCount(const void* keyA, const void* keyB, uint16_t maximum);

// Index-key suffix compression: the number of zero bytes counted backwards from `lastByte` (a key's last byte),
// at most `maximum` and never more than 254.
uint8_t GetTrailingCount(const void* lastByte, uint16_t maximum);

// Restores `count` trailing zero bytes that compression dropped.
void FillTrail(void* buffer, int32_t count);

// ROUND and TRUNCATE to a number of decimal places. All four compute in 80-bit extended precision, which on
// x86-64 is `long double`: the results depend on it (ROUND(2.675, 2) is 2.67 in extended precision, 2.68 in
// double). Places below 0 count as 0; above 20 (floats) or 4 (currency) they count as that limit.
//
// RoundFloat rounds half away from zero and has no range limit. TruncateFloat cuts toward zero through a signed
// 64-bit integer and raises norvex::Exception when the scaled value does not fit one (or is not a number).
// RoundCurr and TruncateCurr work on the scaled integer; a rounded result that leaves the currency range raises
// norvex::Exception.
long double RoundFloat(long double value, int32_t places);
long double TruncateFloat(long double value, int32_t places);
Currency RoundCurr(Currency value, int32_t places);
Currency TruncateCurr(Currency value, int32_t places);

// Decimal text with a leading "-" for negatives.
std::string IntToString(int32_t value);
std::string IntToString(int64_t value);

// Text to a 32-bit integer: leading blanks, then an optional sign, then decimal digits, or hexadecimal digits
// after "$", "x" or "0x" (hexadecimal reaches 0xFFFFFFFF, read as the 32-bit pattern). Anything else, and values
// out of range, raise EConvertError "'<text>' is not a valid integer value".
int32_t StrToInteger(const std::string& text);
// The same grammar in `bits` bits (32 or 64): false where StrToInteger (in 64 bits, StrToLargeInt) raises,
// else the value sign-extended into 64 bits.
bool TryTextToIntegerBits(const std::string& text, int bits, int64_t& value);

// Minimum and maximum per type; on equal arguments both return the first argument.
int32_t MinimumInteger(int32_t a, int32_t b);
int32_t MaximumInteger(int32_t a, int32_t b);
int64_t MinimumLargeInt(int64_t a, int64_t b);
int64_t MaximumLargeInt(int64_t a, int64_t b);
int16_t MinimumSmallInt(int16_t a, int16_t b);
int16_t MaximumSmallInt(int16_t a, int16_t b);
uint16_t MinimumWord(uint16_t a, uint16_t b);
uint16_t MaximumWord(uint16_t a, uint16_t b);
uint8_t MinimumByte(uint8_t a, uint8_t b);
uint8_t MaximumByte(uint8_t a, uint8_t b);
long double MinimumFloat(long double a, long double b);
long double MaximumFloat(long double a, long double b);
Currency MinimumBCD(Currency a, Currency b);
Currency MaximumBCD(Currency a, Currency b);

// n + 1, but 1 after 2,147,483,647: the record-ID, BLOB-signature and auto-increment counters never reach 0.
int32_t WrapIncInteger(int32_t value);

// Rights sets: right n is bit (n mod 32).
bool IsRightSet(uint32_t rights, int32_t right);
void SetRight(uint32_t& rights, int32_t right, bool on);

}  // namespace norvex
