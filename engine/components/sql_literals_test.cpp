/*
 * Checks the literal conversions in both directions against fixed texts and values. Tables of
 * cases cover quoting and the readers' error messages, with a trace naming the text that failed.
 * Number conversions run under two sets of separators to show that the locale does not affect
 * them.
 */
#include "engine/components/sql_literals.h"

#include <gtest/gtest.h>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/format_settings.h"

namespace norvex {
namespace {

// Date-times of the platform: days since 1899-12-30 and the time as fraction.
constexpr double kJuly4th2013 = 41459;  // 2013-07-04
// The time as a fraction of a day, by way of milliseconds: 06:00 is 21600000 / 86400000 = 0.25.
double At(int hour, int minute, int second, int msec) {
  return (((hour * 60.0 + minute) * 60 + second) * 1000 + msec) / 86400000.0;
}

TEST(SqlLiterals, QuotedSQLStr) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // A text that starts with a control character still opens with an empty literal, as in ''+#13,
  // but nothing is added after one at the end.
  const Case cases[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"a\r\nb", "'a'+#13+#10+'b'"},
      {"\r", "''+#13"},
      {"\tx", "''+#9+'x'"},
      {"x\n", "'x'+#10"},
      {"caf\xC3\xA9", "'caf\xC3\xA9'"},  // 8-bit on the way, UTF-8 again at the end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QuotedSQLStr(c.text), c.literal);
  }
}

TEST(SqlLiterals, DatesAndTimes) {
  EXPECT_EQ(DateToAnsiStr(kJuly4th2013), "2013-07-04");
  // The sign belongs to the day only: -1.25 is day -1 plus a quarter day forward, hence 06:00 and
  // not 18:00.
  EXPECT_EQ(DateToAnsiStr(-1.25), "1899-12-29");
  EXPECT_EQ(TimeToAnsiStr(-1.25, true), "06:00");
  const double t = At(13, 5, 7, 250);
  EXPECT_EQ(TimeToAnsiStr(t, true), "13:05:07.250");
  EXPECT_EQ(TimeToAnsiStr(t, false), "01:05:07.250 PM");
  // The hour after midnight is written as 12 AM, and zero seconds are left out.
  EXPECT_EQ(TimeToAnsiStr(At(0, 30, 0, 0), false), "12:30 AM");
  // Milliseconds with zero seconds still bring the seconds in.
  EXPECT_EQ(TimeToAnsiStr(At(9, 15, 0, 500), true), "09:15:00.500");
  EXPECT_EQ(DateTimeToAnsiStr(kJuly4th2013 + t, true), "2013-07-04 13:05:07.250");

  EXPECT_DOUBLE_EQ(AnsiStrToDate("2013-07-04"), kJuly4th2013);
  EXPECT_DOUBLE_EQ(AnsiStrToTime("12:00 AM"), 0);
  EXPECT_DOUBLE_EQ(AnsiStrToTime("12:30 PM"), At(12, 30, 0, 0));
  // Single digits are accepted for hour and minute.
  EXPECT_DOUBLE_EQ(AnsiStrToTime("1:5"), At(1, 5, 0, 0));
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("2013-07-04 01:05:07.250 PM"), kJuly4th2013 + t);
  // A missing time reads as midnight.
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("2013-07-04"), kJuly4th2013);
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("1899-12-29 06:00"), -1.25);
}

TEST(SqlLiterals, ReadersRefuseWithTheirMessages) {
  struct Case {
    double (*reader)(const std::string&);
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {AnsiStrToTime, "1205", "'1205' is not a valid time"},
      {AnsiStrToDate, "2013-13-01", "'2013-13-01' is not a valid date"},
      {AnsiStrToDateTime, "x y", "'x y' is not a valid date and time"},
      {AnsiStrToDate, "\xC3\xA9", "'\xC3\xA9' is not a valid date"},  // the text as the caller wrote it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      c.reader(c.text);
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(SqlLiterals, BooleansAndNumbers) {
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
  EXPECT_EQ(BooleanToAnsiStr(false), "False");
  // Case does not matter when reading, though the writer gives "True" and "False".
  EXPECT_TRUE(AnsiStrToBoolean("true"));
  EXPECT_FALSE(AnsiStrToBoolean("FALSE"));
  try {
    AnsiStrToBoolean("yes");
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean");
  }
  for (char separator : {'.', ','}) {
    SCOPED_TRACE(separator);
    TNORVEXFormatSettings settings;
    settings.DecimalSeparator = separator;
    // The two separators are swapped together so that they never coincide.
    settings.ThousandSeparator = separator == ',' ? '.' : ',';
    SetFormatSettings(settings);
    EXPECT_EQ(FloatToAnsiStr(1.5), "1.5");
    EXPECT_DOUBLE_EQ(AnsiStrToFloat("1.5"), 1.5);
    EXPECT_EQ(CurrToAnsiStr(-123456), "-12.3456");
    // 12.5 times 10000, the scale of Currency.
    EXPECT_EQ(AnsiStrToCurr("12.5"), 125000);
    // Trailing characters make the whole text invalid; the leading 1.5 is not taken.
    EXPECT_THROW(AnsiStrToFloat("1.5x"), EConvertError);
  }
  // The settings outlive the loop's local copy, so they are put back for the tests that follow.
  ResetFormatSettings();
}

}  // namespace
}  // namespace norvex
