/*
 * Checks the conversions of expression values through two tables of cases and a few directed
 * tests. In the tables a value is loaded into a byte buffer, converted, and compared as text made
 * by RenderValue, so a failure shows readable values. ConvertExpression is given a copy of the
 * source, because it works in place, while ConvertConstant writes to a second buffer. The format
 * settings and the clock belong to the process, so the tests that change them put them back at
 * their end.
 */
#include "engine/foundation/expr/expr_convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_arith_test_fixture.h"
#include "engine/foundation/expr/expr_value_test_support.h"
#include "engine/foundation/format_settings.h"

namespace norvex {
namespace test {
namespace {

// Gives the day number the conversions use. The check is non-fatal, so a wrong date in a table is
// reported while the table is still built.
int32_t Day(int year, int month, int day) {
  int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  return date;
}

// The in-memory form of a timestamp: whole days in milliseconds plus the time of day, computed as
// double because the product is far beyond 32 bits. Day 2 at 1000 ms gives 172801000.
double Stamp(int32_t day, int32_t milliseconds) { return static_cast<double>(day) * MSecsPerDay + milliseconds; }

constexpr double kFixedNow = 45000.75;  // 2023-03-15 18:00 as a local date-time
// A plain function, as TNORVEXClock is a function pointer and can't hold a capturing lambda. Its
// time of day differs from the one under test, which shows that only the date is taken from it.
double FixedClock() { return kFixedNow; }

// Runs ConvertExpression over pairs of types, both those that convert and those it refuses.
// Accepted values at a limit stand beside refused ones, so a change to a range check shows up:
// -32768 converts to SMALLINT, 70000 doesn't.
TEST(ConvertExpression, Matrix) {
  struct Case {
    const char* name;
    uint8_t source;
    // For text this counts the terminator too where there is room: 11 for the 10 characters of an
    // ISO date. It bounds how far the source is read.
    uint16_t sourceSize;
    uint8_t sourceDecimals;
    TValueBytes value;
    uint8_t target;
    uint16_t targetSize;
    uint8_t targetDecimals;
    // False is expected both for a value that doesn't fit and for a pair of types that has no
    // conversion; the call itself doesn't tell them apart.
    bool converts;
    std::string expected;  // RenderValue of the target (hex over the target size for bytes)
  };
  const int32_t leapDay = Day(2024, 2, 29);
  // Some expected values need a trace. 0.03125 times 10000 is 312.5, a tie that goes to the even
  // 312, hence 0.0312. BCD -12.5 as text without decimals is rounded away from zero to -13, yet
  // BCD -7.5 to INTEGER is truncated to -7. The BLOB row answers true with its bytes untouched: 61
  // 62 63 00 read as a little-endian integer is 6513249.
  const Case cases[] = {
      {"date text", NORVEX_STRING, 11, 0, TextValue("2024-02-29"), NORVEX_DATE, 4, 0, true, "2024-02-29"},
      {"no such day", NORVEX_STRING, 11, 0, TextValue("2024-02-30"), NORVEX_DATE, 4, 0, false, ""},
      {"boolean text", NORVEX_STRING, 5, 0, TextValue("tRuE"), NORVEX_BOOLEAN, 2, 0, true, "bool 1"},
      {"no boolean", NORVEX_STRING, 4, 0, TextValue("yes"), NORVEX_BOOLEAN, 2, 0, false, ""},
      {"smallint text too wide", NORVEX_STRING, 6, 0, TextValue("70000"), NORVEX_SMALLINT, 2, 0, false, ""},
      {"smallint text lowest", NORVEX_STRING, 7, 0, TextValue("-32768"), NORVEX_SMALLINT, 2, 0, true, "-32768"},
      {"word text highest", NORVEX_STRING, 6, 0, TextValue("65535"), NORVEX_WORD, 2, 0, true, "65535"},
      {"word text negative", NORVEX_STRING, 3, 0, TextValue("-1"), NORVEX_WORD, 2, 0, false, ""},
      {"integer text", NORVEX_STRING, 6, 0, TextValue("70000"), NORVEX_INTEGER, 4, 0, true, "70000"},
      {"no integer", NORVEX_STRING, 4, 0, TextValue("abc"), NORVEX_INTEGER, 4, 0, false, ""},
      {"largeint text", NORVEX_STRING, 20, 0, TextValue("9223372036854775807"), NORVEX_LARGEINT, 8, 0, true,
       "9223372036854775807"},
      {"float text", NORVEX_STRING, 5, 0, TextValue("-1.5"), NORVEX_FLOAT, 8, 0, true, "-1.5"},
      {"no float", NORVEX_STRING, 4, 0, TextValue("1.x"), NORVEX_FLOAT, 8, 0, false, ""},
      {"BCD text", NORVEX_STRING, 7, 0, TextValue("12.345"), NORVEX_BCD, 34, 3, true, "bcd 12.345"},
      {"text to bytes", NORVEX_STRING, 4, 0, TextValue("abc"), NORVEX_BYTES, 6, 0, true, "616263000000"},
      {"time text", NORVEX_STRING, 6, 0, TextValue("10:30"), NORVEX_TIME, 4, 0, true, "10:30"},
      {"no time", NORVEX_STRING, 6, 0, TextValue("25:00"), NORVEX_TIME, 4, 0, false, ""},
      {"timestamp text", NORVEX_STRING, 24, 0, TextValue("2024-02-29 10:30:05.250"), NORVEX_TIMESTAMP, 8, 0, true,
       "2024-02-29 10:30:05.250"},
      {"text to BLOB is no pair", NORVEX_STRING, 4, 0, TextValue("abc"), NORVEX_BLOB, 8, 0, false, ""},
      {"string cut", NORVEX_STRING, 20, 0, TextValue("abcdefghijklmnopqrs"), NORVEX_STRING, 10, 0, true, "abcdefghi"},
      {"date to text", NORVEX_DATE, 4, 0, NativeValue<int32_t>(leapDay), NORVEX_STRING, 11, 0, true, "2024-02-29"},
      {"date to timestamp", NORVEX_DATE, 4, 0, NativeValue<int32_t>(leapDay), NORVEX_TIMESTAMP, 8, 0, true,
       "2024-02-29 00:00"},
      {"date to integer is no pair", NORVEX_DATE, 4, 0, NativeValue<int32_t>(leapDay), NORVEX_INTEGER, 4, 0, false, ""},
      {"date to bytes", NORVEX_DATE, 4, 0, NativeValue<int32_t>(0x01020304), NORVEX_BYTES, 4, 0, true, "04030201"},
      {"true to text", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(1), NORVEX_STRING, 6, 0, true, "True"},
      {"false to text", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(0), NORVEX_STRING, 6, 0, true, "False"},
      {"true to integer", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(1), NORVEX_INTEGER, 4, 0, true, "1"},
      {"true to largeint", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(1), NORVEX_LARGEINT, 8, 0, true, "1"},
      {"true to float", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(1), NORVEX_FLOAT, 8, 0, true, "1"},
      {"true to BCD", NORVEX_BOOLEAN, 2, 0, NativeValue<uint16_t>(1), NORVEX_BCD, 34, 2, true, "bcd 1"},
      {"smallint to text", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-1), NORVEX_STRING, 7, 0, true, "-1"},
      {"smallint -1 to word", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-1), NORVEX_WORD, 2, 0, false, ""},
      {"smallint to integer", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-1), NORVEX_INTEGER, 4, 0, true, "-1"},
      {"number to boolean is 1", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-1), NORVEX_BOOLEAN, 2, 0, true, "bool 1"},
      {"zero to boolean", NORVEX_INTEGER, 4, 0, NativeValue<int32_t>(0), NORVEX_BOOLEAN, 2, 0, true, "bool 0"},
      {"smallint to float", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-3), NORVEX_FLOAT, 8, 0, true, "-3"},
      {"smallint to BCD", NORVEX_SMALLINT, 2, 0, NativeValue<int16_t>(-3), NORVEX_BCD, 34, 0, true, "bcd -3"},
      {"integer 70000 to smallint", NORVEX_INTEGER, 4, 0, NativeValue<int32_t>(70000), NORVEX_SMALLINT, 2, 0, false, ""},
      {"integer 40000 to word", NORVEX_INTEGER, 4, 0, NativeValue<int32_t>(40000), NORVEX_WORD, 2, 0, true, "40000"},
      {"integer to largeint", NORVEX_INTEGER, 4, 0, NativeValue<int32_t>(-5), NORVEX_LARGEINT, 8, 0, true, "-5"},
      {"word 40000 to smallint", NORVEX_WORD, 2, 0, NativeValue<uint16_t>(40000), NORVEX_SMALLINT, 2, 0, false, ""},
      {"word to integer", NORVEX_WORD, 2, 0, NativeValue<uint16_t>(40000), NORVEX_INTEGER, 4, 0, true, "40000"},
      {"word to text", NORVEX_WORD, 2, 0, NativeValue<uint16_t>(65535), NORVEX_STRING, 6, 0, true, "65535"},
      {"largeint too wide for integer", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(1LL << 40), NORVEX_INTEGER, 4, 0,
       false, ""},
      {"largeint to integer", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(-5), NORVEX_INTEGER, 4, 0, true, "-5"},
      {"largeint to text", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(1LL << 40), NORVEX_STRING, 14, 0, true,
       "1099511627776"},
      {"largeint to float", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(1LL << 40), NORVEX_FLOAT, 8, 0, true,
       "1099511627776"},
      {"largeint beyond currency", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(1LL << 62), NORVEX_BCD, 34, 0, false, ""},
      {"largeint at currency's top", NORVEX_LARGEINT, 8, 0, NativeValue<int64_t>(922337203685477LL), NORVEX_BCD, 34, 0,
       true, "bcd 922337203685477"},
      {"float truncates", NORVEX_FLOAT, 8, 0, NativeValue<double>(-2.7), NORVEX_INTEGER, 4, 0, true, "-2"},
      {"float 1e30 to integer", NORVEX_FLOAT, 8, 0, NativeValue<double>(1e30), NORVEX_INTEGER, 4, 0, false, ""},
      {"float to largeint", NORVEX_FLOAT, 8, 0, NativeValue<double>(2.7), NORVEX_LARGEINT, 8, 0, true, "2"},
      {"float 1e19 to largeint", NORVEX_FLOAT, 8, 0, NativeValue<double>(1e19), NORVEX_LARGEINT, 8, 0, false, ""},
      {"NaN to integer", NORVEX_FLOAT, 8, 0, NativeValue<double>(std::nan("")), NORVEX_INTEGER, 4, 0, false, ""},
      {"float too wide for smallint", NORVEX_FLOAT, 8, 0, NativeValue<double>(40000.5), NORVEX_SMALLINT, 2, 0, false,
       ""},
      {"float to text", NORVEX_FLOAT, 8, 0, NativeValue<double>(1.5), NORVEX_STRING, 30, 0, true, "1.5"},
      {"float to boolean", NORVEX_FLOAT, 8, 0, NativeValue<double>(0.5), NORVEX_BOOLEAN, 2, 0, true, "bool 1"},
      {"float to BCD rounds to even", NORVEX_FLOAT, 8, 0, NativeValue<double>(0.03125), NORVEX_BCD, 34, 4, true,
       "bcd 0.0312"},
      {"float beyond currency", NORVEX_FLOAT, 8, 0, NativeValue<double>(1e16), NORVEX_BCD, 34, 4, false, ""},
      {"BCD to text with its scale", NORVEX_BCD, 34, 3, BcdValue(123450, 3), NORVEX_STRING, 30, 0, true, "12.345"},
      {"BCD to text padded to its scale", NORVEX_BCD, 34, 4, BcdValue(-125000, 4), NORVEX_STRING, 30, 0, true,
       "-12.5000"},
      {"BCD to text without decimals", NORVEX_BCD, 34, 0, BcdValue(-125000, 0), NORVEX_STRING, 30, 0, true, "-13"},
      {"BCD to integer truncates", NORVEX_BCD, 34, 0, BcdValue(-75000, 2), NORVEX_INTEGER, 4, 0, true, "-7"},
      {"BCD too wide for smallint", NORVEX_BCD, 34, 0, BcdValue(400000000, 0), NORVEX_SMALLINT, 2, 0, false, ""},
      {"BCD to float", NORVEX_BCD, 34, 0, BcdValue(123450, 3), NORVEX_FLOAT, 8, 0, true, "12.345000000000001"},
      {"BCD to boolean", NORVEX_BCD, 34, 0, BcdValue(1, 4), NORVEX_BOOLEAN, 2, 0, true, "bool 1"},
      {"bytes cut for a smaller type", NORVEX_BYTES, 4, 0, TextValue("abc"), NORVEX_STRING, 2, 0, true, "a"},
      {"bytes to BLOB", NORVEX_VARBYTES, 4, 0, TextValue("abc"), NORVEX_BLOB, 4, 0, false, ""},
      {"time to text", NORVEX_TIME, 4, 0, NativeValue<int32_t>(37800000), NORVEX_STRING, 20, 0, true, "10:30"},
      {"time to date is no pair", NORVEX_TIME, 4, 0, NativeValue<int32_t>(37800000), NORVEX_DATE, 4, 0, false, ""},
      {"timestamp to text rounds", NORVEX_TIMESTAMP, 8, 0, NativeValue<double>(Stamp(leapDay, 37805250) + 0.4),
       NORVEX_STRING, 30, 0, true, "2024-02-29 10:30:05.250"},
      {"timestamp to date", NORVEX_TIMESTAMP, 8, 0, NativeValue<double>(Stamp(leapDay, 86399999)), NORVEX_DATE, 4, 0,
       true, "2024-02-29"},
      {"timestamp to time", NORVEX_TIMESTAMP, 8, 0, NativeValue<double>(Stamp(leapDay, 37800000)), NORVEX_TIME, 4, 0,
       true, "10:30"},
      {"BLOB is left alone", NORVEX_BLOB, 4, 0, TextValue("abc"), NORVEX_INTEGER, 4, 0, true, "6513249"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TValueBytes buffer = c.value;
    bool converted = ConvertExpression(c.source, c.sourceSize, c.sourceDecimals, c.target, c.targetSize, c.targetDecimals,
                                       buffer.Bytes);
    EXPECT_EQ(converted, c.converts);
    // After a refusal the buffer holds no value to compare, so the expected text of those rows
    // stays unused.
    if (converted) {
      // The target size matters for bytes, which have no terminator: text abc to BYTES of 6 is
      // rendered as 616263000000, which also checks that the tail is zero.
      EXPECT_EQ(RenderValue(c.target, buffer.Bytes, c.targetSize), c.expected);
    }
  }
}

// Checks both directions, as BCD to text and text to BCD read the separator from the same format
// settings. With a comma, 12,345 is written and 1,25 is read as 12500 ten-thousandths.
TEST(ConvertExpression, BcdTextUsesTheProcessDecimalSeparator) {
  TNORVEXFormatSettings settings;
  settings.DecimalSeparator = ',';
  // Replaces the settings for the whole process. The checks below are EXPECT and not ASSERT, so a
  // failed one doesn't end the test before ResetFormatSettings has run.
  SetFormatSettings(settings);
  TValueBytes buffer = BcdValue(123450, 3);
  EXPECT_TRUE(ConvertExpression(NORVEX_BCD, 34, 3, NORVEX_STRING, 30, 0, buffer.Bytes));
  EXPECT_STREQ(reinterpret_cast<const char*>(buffer.Bytes), "12,345");
  buffer = TextValue("1,25");
  EXPECT_TRUE(ConvertExpression(NORVEX_STRING, 5, 0, NORVEX_BCD, 34, 2, buffer.Bytes));
  EXPECT_EQ(ReadCurrencyValue(buffer.Bytes), 12500);
  ResetFormatSettings();
}

// Takes each fixture case to text and back, for date, time and timestamp. The text is compared
// with the fixture's and the number with the starting one, so an error that cancels out over the
// round trip is still caught by the text.
TEST(ConvertExpression, DateAndTimeTextsAgreeWithPythonDatetime) {
  for (const TDateTimeTextCase& c : kDateTimeTextCases) {
    std::string stamp = std::string(c.DateText) + " " + c.TimeText;
    SCOPED_TRACE(stamp);
    TValueBytes buffer = NativeValue<int32_t>(c.Day);
    // ASSERT because the next conversion reads the text this one leaves in the buffer; after a
    // failure there would be nothing sensible to read.
    ASSERT_TRUE(ConvertExpression(NORVEX_DATE, 4, 0, NORVEX_STRING, 11, 0, buffer.Bytes));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.Bytes), c.DateText);
    ASSERT_TRUE(ConvertExpression(NORVEX_STRING, 11, 0, NORVEX_DATE, 4, 0, buffer.Bytes));
    EXPECT_EQ(GetNative<int32_t>(buffer.Bytes), c.Day);

    buffer = NativeValue<int32_t>(c.Milliseconds);
    ASSERT_TRUE(ConvertExpression(NORVEX_TIME, 4, 0, NORVEX_STRING, 20, 0, buffer.Bytes));
    EXPECT_STREQ(reinterpret_cast<const char*>(buffer.Bytes), c.TimeText);
    ASSERT_TRUE(ConvertExpression(NORVEX_STRING, 20, 0, NORVEX_TIME, 4, 0, buffer.Bytes));
    EXPECT_EQ(GetNative<int32_t>(buffer.Bytes), c.Milliseconds);

    // At the size of calendar dates a double holds whole milliseconds exactly, which is why the
    // check after the way back can ask for equality without a tolerance.
    buffer = NativeValue<double>(Stamp(c.Day, c.Milliseconds));
    ASSERT_TRUE(ConvertExpression(NORVEX_TIMESTAMP, 8, 0, NORVEX_STRING, 30, 0, buffer.Bytes));
    EXPECT_EQ(reinterpret_cast<const char*>(buffer.Bytes), stamp);
    ASSERT_TRUE(ConvertExpression(NORVEX_STRING, 30, 0, NORVEX_TIMESTAMP, 8, 0, buffer.Bytes));
    EXPECT_EQ(GetNative<double>(buffer.Bytes), Stamp(c.Day, c.Milliseconds));
  }
  for (const char* text : kInvalidDateTexts) {
    SCOPED_TRACE(text);
    TValueBytes buffer = TextValue(text);
    EXPECT_FALSE(ConvertExpression(NORVEX_STRING, 11, 0, NORVEX_DATE, 4, 0, buffer.Bytes));
  }
}

// Fixes the clock so the result doesn't depend on the day the test runs. Day 45000 comes from the
// clock and 10:30 from the value; the clock's own 18:00 must not show up in the result.
TEST(ConvertExpression, TimeToTimestampTakesTodayFromTheClock) {
  TNORVEXClock previous = SetExprClock(FixedClock);
  TValueBytes buffer = NativeValue<int32_t>(37800000);  // 10:30
  ASSERT_TRUE(ConvertExpression(NORVEX_TIME, 4, 0, NORVEX_TIMESTAMP, 8, 0, buffer.Bytes));
  EXPECT_EQ(RenderValue(NORVEX_TIMESTAMP, buffer.Bytes), "2023-03-15 10:30");
  SetExprClock(previous);
}

// Unlike ConvertExpression, which refuses an integer that doesn't fit, a constant is moved to the
// nearest limit and flagged. Truncating a fraction isn't flagged: 1.9 becomes 1 with the flag
// false.
TEST(ConvertConstant, ClampsAndFlags) {
  struct Case {
    const char* name;
    uint8_t source;
    TValueBytes value;
    uint8_t target;
    std::string expected;
    bool outOfRange;
  };
  // Traces for the less obvious rows: BCD -5000000000 is -500000, far below SMALLINT, so -32768
  // and the flag. SMALLINT -1 to WORD keeps its 16 bits and reads 65535 unflagged, while INTEGER
  // -7 is clamped to 0. 0.09375 times 10000 is 937.5, a tie that goes to the even 938. The
  // timestamp at 86399999.7 ms rounds to midnight and so to 1 March.
  const Case cases[] = {
      {"integer 40000 to smallint", NORVEX_INTEGER, NativeValue<int32_t>(40000), NORVEX_SMALLINT, "32767", true},
      {"largeint to smallint low", NORVEX_LARGEINT, NativeValue<int64_t>(-1LL << 40), NORVEX_SMALLINT, "-32768", true},
      {"float 1.9 to smallint", NORVEX_FLOAT, NativeValue<double>(1.9), NORVEX_SMALLINT, "1", false},
      {"float -1.9 to smallint", NORVEX_FLOAT, NativeValue<double>(-1.9), NORVEX_SMALLINT, "-1", false},
      {"BCD to smallint", NORVEX_BCD, BcdValue(-5000000000LL, 4), NORVEX_SMALLINT, "-32768", true},
      {"word 40000 to smallint", NORVEX_WORD, NativeValue<uint16_t>(40000), NORVEX_SMALLINT, "32767", true},
      {"boolean to smallint", NORVEX_BOOLEAN, NativeValue<uint16_t>(1), NORVEX_SMALLINT, "1", false},
      {"smallint to integer", NORVEX_SMALLINT, NativeValue<int16_t>(-2), NORVEX_INTEGER, "-2", false},
      {"word to integer", NORVEX_WORD, NativeValue<uint16_t>(65535), NORVEX_INTEGER, "65535", false},
      {"float to integer", NORVEX_FLOAT, NativeValue<double>(-1e10), NORVEX_INTEGER, "-2147483648", true},
      {"largeint to integer", NORVEX_LARGEINT, NativeValue<int64_t>(1LL << 40), NORVEX_INTEGER, "2147483647", true},
      {"BCD to integer", NORVEX_BCD, BcdValue(129000, 4), NORVEX_INTEGER, "12", false},
      {"smallint -1 to word", NORVEX_SMALLINT, NativeValue<int16_t>(-1), NORVEX_WORD, "65535", false},
      {"integer to word", NORVEX_INTEGER, NativeValue<int32_t>(-7), NORVEX_WORD, "0", true},
      {"float to word", NORVEX_FLOAT, NativeValue<double>(70000.9), NORVEX_WORD, "65535", true},
      {"largeint to word", NORVEX_LARGEINT, NativeValue<int64_t>(65535), NORVEX_WORD, "65535", false},
      {"smallint to largeint", NORVEX_SMALLINT, NativeValue<int16_t>(-3), NORVEX_LARGEINT, "-3", false},
      {"float to largeint", NORVEX_FLOAT, NativeValue<double>(-2.5), NORVEX_LARGEINT, "-2", false},
      {"integer to boolean", NORVEX_INTEGER, NativeValue<int32_t>(-9), NORVEX_BOOLEAN, "bool 1", false},
      {"largeint to float", NORVEX_LARGEINT, NativeValue<int64_t>(3), NORVEX_FLOAT, "3", false},
      {"BCD to float", NORVEX_BCD, BcdValue(25000, 4), NORVEX_FLOAT, "2.5", false},
      {"integer to BCD", NORVEX_INTEGER, NativeValue<int32_t>(-12), NORVEX_BCD, "bcd -12", false},
      {"float to BCD, tie to even", NORVEX_FLOAT, NativeValue<double>(0.09375), NORVEX_BCD, "bcd 0.0938", false},
      {"timestamp to date", NORVEX_TIMESTAMP, NativeValue<double>(Stamp(Day(2024, 2, 29), 86399999) + 0.7), NORVEX_DATE,
       "2024-03-01", false},
      {"date to timestamp", NORVEX_DATE, NativeValue<int32_t>(Day(2024, 2, 29)), NORVEX_TIMESTAMP,
       "2024-02-29 00:00", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TValueBytes target;
    // Starts as the opposite of the expected flag, so a call that never writes it fails the check.
    // In unflagged rows this also proves that the flag is cleared on entry.
    bool outOfRange = !c.outOfRange;
    // The same 2 decimals go to all rows and matter to BCD targets alone. The 0.0938 expected with
    // them shows that the value isn't cut to two places.
    ConvertConstant(c.source, c.value.Bytes, c.target, 2, target.Bytes, outOfRange);
    EXPECT_EQ(RenderValue(c.target, target.Bytes), c.expected);
    EXPECT_EQ(outOfRange, c.outOfRange);
  }
}

// Truncation to 64 bits comes before clamping, so 1e30 raises even for SMALLINT, where 1e10 would
// be clamped. BCD raises in its own rounding step.
TEST(ConvertConstant, TruncationBeyondSixtyFourBitsRaises) {
  TValueBytes target;
  bool outOfRange = false;
  TValueBytes huge = NativeValue<double>(1e30);
  EXPECT_THROW(ConvertConstant(NORVEX_FLOAT, huge.Bytes, NORVEX_SMALLINT, 0, target.Bytes, outOfRange), EInvalidOp);
  EXPECT_THROW(ConvertConstant(NORVEX_FLOAT, huge.Bytes, NORVEX_LARGEINT, 0, target.Bytes, outOfRange), EInvalidOp);
  EXPECT_THROW(ConvertConstant(NORVEX_FLOAT, huge.Bytes, NORVEX_BCD, 0, target.Bytes, outOfRange), EInvalidOp);
  // A pair outside the table writes nothing.
  std::memset(target.Bytes, 0xAB, 8);
  TValueBytes text = TextValue("12");
  // Text isn't a numeric source, so the target must keep the 0xAB put there. A converted 12 would
  // have changed the first byte.
  ConvertConstant(NORVEX_STRING, text.Bytes, NORVEX_INTEGER, 0, target.Bytes, outOfRange);
  EXPECT_EQ(target.Bytes[0], 0xAB);
  EXPECT_FALSE(outOfRange);
}

// Shows where the two functions part: ConvertToExtended reads integers, FLOAT and BCD,
// ConvertToInteger just the integer types. Text gives 0 in the first even if it spells a number.
TEST(ConvertToNumbers, ExtendedAndInteger) {
  EXPECT_EQ(ConvertToExtended(NORVEX_SMALLINT, NativeValue<int16_t>(-4).Bytes), -4.0L);
  EXPECT_EQ(ConvertToExtended(NORVEX_WORD, NativeValue<uint16_t>(65535).Bytes), 65535.0L);
  EXPECT_EQ(ConvertToExtended(NORVEX_BCD, BcdValue(12500, 2).Bytes), 1.25L);
  EXPECT_EQ(ConvertToExtended(NORVEX_FLOAT, NativeValue<double>(0.5).Bytes), 0.5L);
  EXPECT_EQ(ConvertToExtended(NORVEX_STRING, TextValue("7").Bytes), 0.0L);
  EXPECT_EQ(ConvertToInteger(NORVEX_LARGEINT, NativeValue<int64_t>((1LL << 32) + 5).Bytes), 5);
  EXPECT_EQ(ConvertToInteger(NORVEX_WORD, NativeValue<uint16_t>(65535).Bytes), 65535);
  // 3.0 and the BCD 3 are whole numbers and still give 0: the type decides, not the value.
  EXPECT_EQ(ConvertToInteger(NORVEX_FLOAT, NativeValue<double>(3.0).Bytes), 0);
  EXPECT_EQ(ConvertToInteger(NORVEX_BCD, BcdValue(30000, 0).Bytes), 0);
}

}  // namespace
}  // namespace test
}  // namespace norvex
