/*
 * Checks the numeric helpers one at a time through tables of inputs and expected results, with
 * boundary values where behaviour changes. The tests share no state and may run in any order.
 * Loops over tables open a SCOPED_TRACE, so that a failure names its row. The rounding
 * expectations hold only where long double is wider than double.
 */
#include "engine/foundation/numeric_utils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

TEST(Rounding, FloatCases) {
  struct Case { const char* name; double value; int places; bool truncate; double expected; };
  const Case cases[] = {
      {"round 2.5", 2.5, 0, false, 3},          {"round -2.5", -2.5, 0, false, -3},
      {"round 1.005", 1.005, 2, false, 1},      // the double nearest 1.005 lies just below it
      {"round 2.675", 2.675, 2, false, 2.67},   // 2.68 in double precision
      {"round 0", 0.0, 3, false, 0},            {"round -1.25 at 1", -1.25, 1, false, -1.3},
      {"round 21 places", 0.1, 21, false, 0.1}, {"round 1e20", 1e20, 2, false, 1e20},
      {"trunc 1.29", 1.29, 1, true, 1.2},       {"trunc -1.29", -1.29, 1, true, -1.2},
      {"trunc 7.9", 7.9, 0, true, 7},           {"trunc -7.9", -7.9, 0, true, -7},
      {"trunc 0", 0.0, 5, true, 0},             {"trunc negative places", 3.7, -2, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    long double result = c.truncate ? TruncateFloat(c.value, c.places) : RoundFloat(c.value, c.places);
    // The result is narrowed to double before the compare: 2.67 computed in extended precision and
    // the double literal 2.67 differ in the low bits, so comparing them unnarrowed would fail.
    EXPECT_EQ(static_cast<double>(result), c.expected);
  }
}

TEST(Rounding, ExtendedPrecisionDecidesHalfCases) {
  // In double precision 2.675 x 100 rounds up to 267.5 exactly; in extended it stays below.
  volatile double product = 2.675 * 100.0;
  // The volatile store forces the product into a plain double, so no wider intermediate value can
  // reach the compare.
  EXPECT_EQ(product, 267.5);
  EXPECT_EQ(static_cast<double>(RoundFloat(2.675, 2)), 2.67);
}

TEST(Rounding, TruncateFloatRangeIsChecked) {
  EXPECT_THROW(TruncateFloat(1e18, 2), Exception);   // 1e20 does not fit 64 bits
  // Needs no scaling to fail: the signed 64-bit maximum is about 9.22e18.
  EXPECT_THROW(TruncateFloat(9.3e18, 0), Exception);
  EXPECT_THROW(TruncateFloat(std::numeric_limits<long double>::quiet_NaN(), 0), Exception);
  // Just inside the negative limit, and exactly representable as a double, so the long double
  // compare needs no narrowing.
  EXPECT_EQ(TruncateFloat(-9.2e18, 0), -9.2e18L);
  EXPECT_EQ(static_cast<double>(RoundFloat(1e300, 2)), 1e300);  // no limit when rounding
}

TEST(Rounding, CurrencyCases) {
  // Values are scaled by 10,000: 456789 is 45.6789, and at 2 places it becomes 45.68, stored as
  // 456800. -456750 is a tie (-45.675) and moves away from zero to -456800. Asking for 6 places
  // counts as 4 and changes nothing.
  struct Case { Currency value; int places; bool truncate; Currency expected; };
  const Case cases[] = {
      {456789, 2, false, 456800},   {-456750, 2, false, -456800}, {456789, 6, false, 456789},
      {456789, 0, false, 460000},   {-455000, 0, false, -460000}, {454999, 0, false, 450000},
      {12900, 1, true, 12000},      {-12900, 1, true, -12000},    {12999, 0, true, 10000},
      {-12999, 3, true, -12990},    {0, 2, false, 0},             {0, 2, true, 0},
      {INT64_MAX, 4, true, INT64_MAX}, {INT64_MIN + 1, 0, true, -9223372036854770000},
      {-5, 3, false, -10},          {5, 3, false, 10},            {4, 3, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + (c.truncate ? " trunc " : " round ") + std::to_string(c.places));
    EXPECT_EQ(c.truncate ? TruncateCurr(c.value, c.places) : RoundCurr(c.value, c.places), c.expected);
  }
  // The last four digits of INT64_MAX are 5807, so rounding to whole units goes up to
  // 9223372036854780000, which is 4193 above the maximum.
  EXPECT_THROW(RoundCurr(INT64_MAX, 0), Exception);  // rounds beyond the currency range
}

TEST(IntegerText, IntToStringAndStrToInteger) {
  // The braced types select the 32-bit or the 64-bit overload; the plain 0 below is an int and
  // takes the 32-bit one.
  EXPECT_EQ(IntToString(int32_t{-2147483647 - 1}), "-2147483648");
  EXPECT_EQ(IntToString(int64_t{9223372036854775807}), "9223372036854775807");
  EXPECT_EQ(IntToString(0), "0");

  // The sign comes before the hexadecimal prefix, so "-$10" is -16. Eight hexadecimal digits fill
  // the whole pattern, which makes "$FFFFFFFF" -1, whereas decimal text stops at 2147483647.
  struct Case { const char* text; int32_t value; };
  const Case good[] = {{"0", 0},       {"  42", 42},      {"-17", -17},           {"+5", 5},
                       {"$FF", 255},   {"0x1a", 26},      {"x10", 16},            {"-$10", -16},
                       {"$FFFFFFFF", -1}, {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
  for (const Case& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToInteger(c.text), c.value);
  }
  // Blanks are accepted in front but not behind, a prefix needs at least one digit, and
  // "$100000000" needs a 33rd bit.
  for (const char* bad : {"", " ", "12 ", "1.5", "abc", "2147483648", "-2147483649", "$", "0x", "$100000000",
                          "--1", "1e3"}) {
    SCOPED_TRACE(bad);
    // The exception is caught by hand because its text is compared too: it must quote the input
    // unchanged, blanks included.
    try {
      StrToInteger(bad);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("'") + bad + "' is not a valid integer value");
    }
  }
}

TEST(NumericUtils, CountersRightsAndMinMax) {
  EXPECT_EQ(WrapIncInteger(2147483647), 1);
  // Only the highest value wraps; negative values simply count up.
  EXPECT_EQ(WrapIncInteger(-5), -4);
  EXPECT_EQ(WrapIncInteger(0), 1);
  EXPECT_EQ(FlipIntegerSign(5), -5);
  EXPECT_EQ(FlipIntegerSign(-2147483647 - 1), -2147483647 - 1);
  EXPECT_EQ(VerifyWordBool(0), 0);
  // Only the top bit is set here, so a test of the low byte alone would wrongly give 0.
  EXPECT_EQ(VerifyWordBool(0x8000), 1);

  uint32_t rights = 0;
  SetRight(rights, 3, true);
  SetRight(rights, 33, true);  // right 33 is bit 1
  EXPECT_EQ(rights, 0b1010u);
  // 35 mod 32 is 3, the bit set through right 3 above.
  EXPECT_TRUE(IsRightSet(rights, 35));
  EXPECT_FALSE(IsRightSet(rights, 2));
  SetRight(rights, 3, false);
  EXPECT_EQ(rights, 0b10u);

  EXPECT_EQ(MinimumInteger(3, -3), -3);
  EXPECT_EQ(MaximumLargeInt(3, -3), 3);
  EXPECT_EQ(MinimumWord(65535, 1), 1);
  EXPECT_EQ(MaximumSmallInt(-1, -2), -1);
  EXPECT_EQ(MaximumByte(200, 7), 200);
  EXPECT_EQ(MinimumBCD(-10000, 10000), -10000);
  // Equal arguments give the first one: visible with the two zeros.
  EXPECT_TRUE(std::signbit(MinimumFloat(-0.0L, 0.0L)));
  EXPECT_FALSE(std::signbit(MaximumFloat(0.0L, -0.0L)));
}

TEST(KeyCompression, CountsAreCappedAt254) {
  std::vector<uint8_t> a(300, 7), b(300, 7);
  EXPECT_EQ(GetDuplicateCount(a.data(), b.data(), 300), 254);
  EXPECT_EQ(GetDuplicateCount(a.data(), b.data(), 10), 10);
  // Bytes 0 to 4 still agree, which makes the count 5.
  b[5] = 8;
  EXPECT_EQ(GetDuplicateCount(a.data(), b.data(), 300), 5);
  EXPECT_EQ(GetDuplicateCount(a.data(), b.data(), 0), 0);

  std::vector<uint8_t> key(300, 0);
  key[0] = 1;
  // There are 299 zeros from the last byte back to key[1], more than the cap lets through.
  EXPECT_EQ(GetTrailingCount(&key[299], 300), 254);
  EXPECT_EQ(GetTrailingCount(&key[20], 300), 20);  // stops at the non-zero byte 0
  EXPECT_EQ(GetTrailingCount(&key[20], 7), 7);

  std::vector<uint8_t> buffer(8, 0xEE);
  // Clears indices 3 to 6 only; the 0xEE bytes on both sides would reveal a write outside that
  // range.
  FillTrail(buffer.data() + 3, 4);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{0xEE, 0xEE, 0xEE, 0, 0, 0, 0, 0xEE}));
}

}  // namespace
}  // namespace norvex
