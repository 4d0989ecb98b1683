/*
 * Checks the text conversions of floats, currency amounts, integers and field buffers against
 * tables of expected results, with seeded random values for the round trips. Where the type tests
 * are exercised on the same texts as the readers, they must agree on what is accepted. Rejected
 * text is judged by the message of the raised error, which has to quote the caller's text
 * unchanged. The tests share the current format settings, so the one that installs a comma locale
 * has to put the defaults back before it ends.
 */
#include "engine/foundation/number_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "engine/foundation/bcd.h"
#include "engine/foundation/convert_error_test_support.h"
#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

using test::ConvertError;

// The form is chosen from the value after rounding to 15 digits, not before. 999999999999999.5 has
// 15 integer digits but rounds up to a sixteenth, so it moves to exponent form, while
// 0.0000099999999999999995 rounds up to the 0.00001 limit and stays out of it. Negative zero loses
// its sign.
TEST(FloatText, GeneralForm) {
  struct Case { double value; const char* text; };
  const Case cases[] = {
      {1.5, "1.5"},
      {0.0, "0"},
      {-0.0, "0"},
      {100, "100"},
      {-42, "-42"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.0, "999999999999999"},
      {999999999999999.5, "1E15"},             // rounds to sixteen integer digits
      {1e15, "1E15"},
      {1234567890123456.0, "1.23456789012346E15"},
      {-2.5e300, "-2.5E300"},
      {0.00001, "0.00001"},
      {0.0000099999999999999995, "0.00001"},   // rounds to 0.00001: stays in fixed form
      {0.000009, "9E-6"},
      {1.5e-7, "1.5E-7"},
      {-1.25e-10, "-1.25E-10"},
      {0.000123, "0.000123"},
      {5e-324, "4.94065645841247E-324"},
      {1.7976931348623157e308, "1.79769313486232E308"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::nan(""), "NAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AnsiFloatToStr(c.value), c.text);
    EXPECT_EQ(FloatToString(c.value), c.text);  // default settings: "." as decimal separator
  }
}

// The results are compared exactly, down to the smallest subnormal. The largest double is a
// special case: its 15-digit text, 1.79769313486232E308, lies slightly above the double itself,
// yet must read back as that maximum instead of counting as overflow. One step higher in the last
// digit, 1.79769313486233E308, is rejected.
TEST(FloatText, ReadsFloats) {
  struct Case { const char* text; double value; };
  const Case cases[] = {
      {"1.5", 1.5},        {" 1.5 ", 1.5},    {"+1e3", 1000},   {"-.5", -0.5},        {"5.", 5},
      {"1E+20", 1e20},     {"1.5E-7", 1.5e-7}, {"1e-400", 0},   {"00012.50", 12.5},   {"0", 0},
      {"4.94065645841247E-324", 5e-324},      {"1.79769313486232E308", std::numeric_limits<double>::max()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToAnsiFloat(c.text), c.value);
    EXPECT_TRUE(IsAFloat(c.text));
  }
  // INF and NAN are texts the writer produces but the reader refuses, so non-finite values do not
  // round-trip. "1,5" fails here only because the current decimal separator is a point.
  for (const char* bad : {"", " ", ".", "e5", "1e", "1e+", "1.5.5", "1,5", "1e400", "1.79769313486233E308", "INF", "NAN", "0x10", "1 5",
                          "--1", "1.5f", "$10"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertError([&] { StrToAnsiFloat(bad); }),
              "'" + std::string(bad) + "' is not a valid floating point value");
    EXPECT_FALSE(IsAFloat(bad));
  }
}

// Text -> value -> text is stable, keeps 15 significant digits and agrees with the C library's %.15g.
TEST(FloatText, RoundTripsWithFifteenDigits) {
  std::mt19937_64 random(12345);
  std::uniform_real_distribution<double> mantissa(-10, 10);
  // The low end reaches subnormal values and zero; at the high end the product stays below about
  // 1E301, within a double's range.
  std::uniform_int_distribution<int> exponent(-320, 300);
  for (int i = 0; i < 20000; ++i) {
    double x = mantissa(random) * std::pow(10.0, exponent(random));
    if (i % 4 == 0) x = std::round(x * 1e6) / 1e6;  // short decimals too
    if (!std::isfinite(x)) continue;
    std::string text = AnsiFloatToStr(x);
    double y = StrToAnsiFloat(text);
    // Texts are compared, not x and y, because 15 digits do not identify a double: 0.1 + 0.2
    // writes "0.3", which reads back as a slightly different number.
    ASSERT_EQ(AnsiFloatToStr(y), text) << x;
    char reference[64];
    std::snprintf(reference, sizeof(reference), "%.15g", x);
    // Comparing the values read back avoids the differences in notation: the C library writes
    // 1.5e-07 where this writer gives 1.5E-7.
    ASSERT_EQ(y, std::strtod(reference, nullptr)) << text << " vs " << reference;
  }
}

TEST(FloatText, LocaleDecimalSeparator) {
  TNORVEXFormatSettings comma;
  comma.DecimalSeparator = ',';
  comma.ThousandSeparator = '.';
  // From here the overloads without a settings argument use the comma. The checks below are
  // EXPECT, which continue after a mismatch, so a failed one does not skip the reset that later
  // tests depend on.
  SetFormatSettings(comma);
  EXPECT_EQ(AnsiFloatToStr(1.5), "1.5");
  EXPECT_EQ(FloatToString(1.5), "1,5");
  EXPECT_EQ(FloatToString(1.5e-7), "1,5E-7");
  EXPECT_EQ(StrToAnsiFloat("1.5"), 1.5);
  EXPECT_EQ(StrToAnsiFloat("1,5"), 1.5);
  EXPECT_EQ(AnsiCurrToStr(15000), "1.5");
  EXPECT_EQ(StrToAnsiCurr("1,5"), 15000);
  // The point becomes a comma before parsing, but the message still shows "1.5x", not the replaced
  // text.
  EXPECT_EQ(ConvertError([&] { StrToAnsiFloat("1.5x"); }), "'1.5x' is not a valid floating point value");
  ResetFormatSettings();
  EXPECT_EQ(FloatToString(1.5), "1.5");
  // Settings passed as an argument apply to that call alone; the current ones are back to the
  // point.
  EXPECT_EQ(FloatToString(1.5, comma), "1,5");
  EXPECT_FALSE(IsAFloat("1,5"));
}

// Amounts are counts of ten-thousandths, so 125000 is 12.5. INT64_MIN is included because its
// magnitude has no positive 64-bit counterpart, so negating it in a signed type would overflow.
TEST(CurrencyText, WritesAndReads) {
  struct Case { int64_t value; const char* text; };
  const Case cases[] = {
      {125000, "12.5"},
      {-1, "-0.0001"},
      {0, "0"},
      {10000, "1"},
      {-123456789, "-12345.6789"},
      {INT64_MAX, "922337203685477.5807"},
      {INT64_MIN, "-922337203685477.5808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(AnsiCurrToStr(c.value), c.text);
    EXPECT_EQ(StrToAnsiCurr(c.text), c.value);
  }
  // Halves round away from zero: 12.34565 is 123456.5 ten-thousandths and gives 123457, while
  // 0.000049 is 0.49 of one and gives 0.
  struct Read { const char* text; int64_t value; };
  const Read reads[] = {
      {"0.00005", 1},         {"-0.00005", -1},     {"0.000049", 0},   {"12.34565", 123457},
      {"12.34564", 123456},   {"1e2", 1000000},      {"1.23456e2", 1234560}, {" +7 ", 70000},
      {"0.000000000001", 0},  {"1e-30", 0},          {"5e-5", 1},        {"922337203685477.58074", INT64_MAX},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(StrToAnsiCurr(r.text), r.value);
    EXPECT_TRUE(IsABCD(r.text));
  }
  // The range is checked after rounding. 922337203685477.58074 still rounds down to INT64_MAX, but
  // ending in 58075 it rounds up to one more than that and is refused.
  for (const char* bad : {"922337203685477.5808", "-922337203685477.5809", "1e15", "abc", "", "1.2.3",
                          "922337203685477.58075"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertError([&] { StrToAnsiCurr(bad); }),
              "'" + std::string(bad) + "' is not a valid floating point value");
    EXPECT_FALSE(IsABCD(bad));
  }
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i) {
    // Shifting by 0 to 59 bits spreads the amounts from full 64-bit size down to -16 to 15, so
    // short fractions and both signs are covered.
    int64_t value = static_cast<int64_t>(random()) >> (i % 60);
    ASSERT_EQ(StrToAnsiCurr(AnsiCurrToStr(value)), value);
  }
}

TEST(NumberText, IntegerTypeTests) {
  // The flags are independent, not nested: 40000 is a word but no small integer, and -1 the
  // reverse. "$FFFFFFFF" is -1 in 32 bits, hence a small integer and not a word, whereas 64 bits
  // hold it as 4294967295.
  struct Case { const char* text; bool word, smallInt, integer, largeInt; };
  const Case cases[] = {
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"-1", false, true, true, true},
      {"40000", true, false, true, true},
      {"-32768", false, true, true, true},
      {"-32769", false, false, true, true},
      {"2147483647", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"-2147483648", false, false, true, true},
      {"9223372036854775807", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"-9223372036854775808", false, false, false, true},
      {" 12", true, true, true, true},
      {"12 ", false, false, false, false},
      {"+5", true, true, true, true},
      {"$FF", true, true, true, true},
      {"0x7FFFFFFF", false, false, true, true},
      {"$FFFFFFFF", false, true, true, true},  // all 32 bits: -1
      {"$100000000", false, false, false, true},
      {"", false, false, false, false},
      {"-", false, false, false, false},
      {"$", false, false, false, false},
      {"1.0", false, false, false, false},
      {"1e3", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsAWord(c.text), c.word);
    EXPECT_EQ(IsASmallInt(c.text), c.smallInt);
    EXPECT_EQ(IsAnInteger(c.text), c.integer);
    EXPECT_EQ(IsALargeInt(c.text), c.largeInt);
  }
  // A sign before hexadecimal digits negates their value: 16 becomes -16.
  EXPECT_EQ(StrToLargeInt("-$10"), -16);
  EXPECT_EQ(ConvertError([] { StrToLargeInt("12a"); }), "'12a' is not a valid integer value");
}

// With the point as the locale's separator, "3;25" becomes "3.25" before it is read, and writing
// swaps the point for the chosen character. "3,2,5" turns into two decimal points and fails.
TEST(NumberText, UserSeparator) {
  EXPECT_EQ(FormatStrToFloat("3,25", ','), 3.25);
  EXPECT_EQ(FormatStrToFloat("3.25", ','), 3.25);  // the locale's own separator still reads
  EXPECT_EQ(FormatStrToCurr("3;25", ';'), 32500);
  EXPECT_EQ(FloatToFormatStr(3.25, ','), "3,25");
  EXPECT_EQ(CurrToFormatStr(32500, ','), "3,25");
  EXPECT_EQ(ConvertError([] { FormatStrToFloat("3,2,5", ','); }), "'3,2,5' is not a valid floating point value");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST(NumberText, BufferConversions) {
  // One buffer serves as input and output, so each conversion overwrites what it read. It must
  // hold the 34-byte BCD record as well as the texts.
  char buffer[64];
  std::strcpy(buffer, "3,25");
  ASSERT_TRUE(ConvertFormatToNumber(buffer, sizeof(buffer), 7, 0, ','));
  double value;
  // Copying the bytes avoids reading a double through a char array, which need not be aligned for
  // one.
  std::memcpy(&value, buffer, 8);
  EXPECT_EQ(value, 3.25);
  // The input is the double left by the previous call, so these steps depend on their order.
  ASSERT_TRUE(ConvertNumberToFormat(buffer, sizeof(buffer), 7, ';'));
  EXPECT_STREQ(buffer, "3;25");

  std::strcpy(buffer, "-12,5");
  ASSERT_TRUE(ConvertFormatToNumber(buffer, sizeof(buffer), 8, 2, ','));
  TBcd bcd;
  std::memcpy(&bcd, buffer, sizeof(bcd));
  EXPECT_EQ(TBCDToCurr(bcd), -125000);
  ASSERT_TRUE(ConvertNumberToFormat(buffer, sizeof(buffer), 8, ','));
  EXPECT_STREQ(buffer, "-12,5");

  // A failed parse writes 0; a value whose text does not fit leaves empty text.
  std::strcpy(buffer, "3,2,5");
  EXPECT_FALSE(ConvertFormatToNumber(buffer, sizeof(buffer), 7, 0, ','));
  std::memcpy(&value, buffer, 8);
  EXPECT_EQ(value, 0.0);
  std::strcpy(buffer, "x");
  EXPECT_FALSE(ConvertFormatToNumber(buffer, sizeof(buffer), 8, 2, ','));
  std::memcpy(&bcd, buffer, sizeof(bcd));
  EXPECT_EQ(TBCDToCurr(bcd), 0);
  value = 1.0 / 3;
  std::memcpy(buffer, &value, 8);
  // The size passed is 8, not the array's 64: enough for the double, too small for its text. The
  // value is lost, as the empty text replaces its first byte.
  EXPECT_FALSE(ConvertNumberToFormat(buffer, 8, 7, ','));  // "0,333333333333333" needs 18 bytes
  EXPECT_STREQ(buffer, "");
  std::memset(&bcd, 0, sizeof(bcd));
  bcd.Precision = 2;
  bcd.Fraction[0] = 0xAB;  // not decimal digits
  std::memcpy(buffer, &bcd, sizeof(bcd));
  EXPECT_FALSE(ConvertNumberToFormat(buffer, sizeof(buffer), 8, ','));
  EXPECT_STREQ(buffer, "");
  std::strcpy(buffer, "abc");
  // Types 1 and 2 are not converted, so even "abc" gives true and stays as it was; true alone does
  // not prove that a conversion took place.
  EXPECT_TRUE(ConvertFormatToNumber(buffer, sizeof(buffer), 1, 0, ','));
  EXPECT_TRUE(ConvertNumberToFormat(buffer, sizeof(buffer), 2, ','));
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace
}  // namespace norvex
