/*
 * Checks that dates, times and booleans survive the trip to ANSI, user-format and locale text and
 * back, and that unreadable text is refused. Expected values come from the Day and Ms helpers, so
 * the tables name calendar parts while the comparisons run on day numbers and milliseconds.
 * Readers that should throw run inside ConvertError, whose result is compared with the full
 * message, including the quoted input. The tests share no variables, but the process-wide format
 * settings are common to them: the locale test replaces those and has to restore them before it
 * ends.
 */
#include "engine/foundation/date_time_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/foundation/convert_error_test_support.h"
#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

// EXPECT_TRUE is used because a fatal ASSERT may only stand in a function returning void. An
// impossible date is therefore reported as a failure, and the test carries on with whatever date
// holds.
int32_t Day(int year, int month, int day) {
  int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  return date;
}

// The start value -1 is no time of day, whereas 0 would pass for a real midnight. Ms(9, 5) is 9 x
// 3,600,000 + 5 x 60,000 = 32,700,000.
int32_t Ms(int hour, int minute, int second = 0, int msec = 0) {
  int32_t time = -1;
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, msec, time));
  return time;
}

using test::ConvertError;

TEST(AnsiText, WritesDatesAndTimes) {
  EXPECT_EQ(AnsiDateToStr(Day(5, 3, 7)), "0005-03-07");
  EXPECT_EQ(AnsiDateToStr(Day(9999, 12, 31)), "9999-12-31");
  // Day numbers count from 1, so 0 is not a date; the buffer test relies on that for its invalid
  // value.
  EXPECT_EQ(AnsiDateToStr(1), "0001-01-01");
  struct Case { int32_t time; const char* military; const char* twelveHour; };
  const Case cases[] = {
      {Ms(9, 5), "09:05", "09:05 AM"},
      {Ms(9, 5, 7), "09:05:07", "09:05:07 AM"},
      {Ms(9, 5, 7, 8), "09:05:07.8", "09:05:07.8 AM"},
      {Ms(9, 5, 0, 250), "09:05:00.250", "09:05:00.250 AM"},  // seconds written so the milliseconds survive
      {Ms(0, 15), "00:15", "12:15 AM"},
      {Ms(12, 0), "12:00", "12:00 PM"},
      {Ms(13, 30, 5), "13:30:05", "01:30:05 PM"},
      {Ms(23, 59, 59, 999), "23:59:59.999", "11:59:59.999 PM"},
      {0, "00:00", "12:00 AM"},
  };
  // One value is written in both forms: hour 0 shows as 12 AM, noon stays 12 with PM, and 13:30:05
  // loses 12 to become 01:30:05 PM.
  for (const Case& c : cases) {
    EXPECT_EQ(AnsiTimeToStr(c.time, true), c.military);
    EXPECT_EQ(AnsiTimeToStr(c.time, false), c.twelveHour);
  }
  EXPECT_EQ(AnsiDateTimeToStr({Day(2024, 2, 9), Ms(13, 30, 5)}, false), "2024-02-09 01:30:05 PM");
  EXPECT_EQ(AnsiBooleanToStr(true), "True");
  EXPECT_EQ(AnsiBooleanToStr(false), "False");
}

TEST(AnsiText, RoundTrips) {
  // Steps of 997 days sample the whole calendar without visiting each day. The stride need not
  // land on the last day, so MaxDateDay gets its own check after the loop.
  for (int32_t date = 1; date <= MaxDateDay; date += 997) {
    ASSERT_EQ(StrToAnsiDate(AnsiDateToStr(date)), date) << AnsiDateToStr(date);
  }
  EXPECT_EQ(StrToAnsiDate(AnsiDateToStr(MaxDateDay)), MaxDateDay);
  for (int32_t time = 0; time < MSecsPerDay; time += 999983) {
    for (int32_t msec : {0, 1, 5, 50, 500, 999}) {
      // Replaces the milliseconds of the stepped time with the chosen count: 999,983 is cut to
      // 999,000 and with msec 5 becomes 999,005, which is 00:16:39.005. Cutting first keeps even
      // the 999 case inside the day.
      int32_t t = time - time % 1000 + msec;
      for (bool military : {true, false}) {
        std::string text = AnsiTimeToStr(t, military);
        ASSERT_EQ(StrToAnsiTime(text), t) << text;
        TNORVEXDateTime value{Day(2024, 2, 29), t};
        text = AnsiDateTimeToStr(value, military);
        ASSERT_EQ(StrToAnsiDateTime(text), value) << text;
      }
    }
  }
  for (bool b : {true, false}) EXPECT_EQ(StrToAnsiBoolean(AnsiBooleanToStr(b)), b);
}

TEST(AnsiText, ReadsTimes) {
  // The rows pin the reader's leniencies: a marker before or after the digits, in any case and
  // with or without a blank, unpadded numbers, and outer blanks. The fraction is a count, so ".5"
  // gives 5 ms and ".500" gives 500 ms. Hour 0 is accepted with AM here, though the locale reader
  // refuses it.
  struct Case { const char* text; int32_t time; };
  const Case cases[] = {
      {"1:30pm", Ms(13, 30)},         {"12:10 AM", Ms(0, 10)},      {"am 7:00", Ms(7, 0)},
      {"10:30:15.5", Ms(10, 30, 15, 5)}, {"10:30:15.500", Ms(10, 30, 15, 500)}, {"12:00 AM", 0},
      {"12:30 PM", Ms(12, 30)},       {"1:5", Ms(1, 5)},            {" 23:59:59 ", Ms(23, 59, 59)},
      {"11:00:00 pM", Ms(23, 0)},     {"0:30 AM", Ms(0, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(StrToAnsiTime(c.text), c.time);
    EXPECT_TRUE(IsATime(c.text));
  }
  // The failures cover missing parts, surplus parts and values out of range. "13:00 PM" fails
  // because 13 gains 12 and becomes hour 25, and ".1000" fails because a second holds only 999
  // further milliseconds.
  for (const char* bad : {"1205", "", "24:00", "13:00 PM", "10:60", "10:30:60", "10:30:15.1000", "10:x",
                          "10:30:15.", "1:30 XM", ":30", "10:30:15.5.5"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertError([&] { StrToAnsiTime(bad); }), "'" + std::string(bad) + "' is not a valid time");
    EXPECT_FALSE(IsATime(bad));
  }
}

TEST(AnsiText, ReadsDatesDateTimesAndBooleans) {
  EXPECT_EQ(StrToAnsiDate("2024-2-9"), Day(2024, 2, 9));
  EXPECT_EQ(StrToAnsiDate("0005-03-07"), Day(5, 3, 7));
  // Besides a wrong separator and missing or unreadable numbers, the list holds calendar limits:
  // 2023 has no 29 February, and years 0 and 10000 lie outside the range 1 to 9999.
  for (const char* bad : {"2024/02/09", "2023-02-29", "-2024-01-01", "2024-01", "10000-01-01", "2024-01-1x",
                          "", "0-01-01"}) {
    EXPECT_EQ(ConvertError([&] { StrToAnsiDate(bad); }), "'" + std::string(bad) + "' is not a valid date");
    EXPECT_FALSE(IsADate(bad));
  }
  EXPECT_EQ(StrToAnsiDateTime("2024-01-31"), (TNORVEXDateTime{Day(2024, 1, 31), 0}));
  // A colon without a blank selects the time reader, and the date falls back to DateTimeZeroDay.
  EXPECT_EQ(StrToAnsiDateTime("10:30"), (TNORVEXDateTime{DateTimeZeroDay, Ms(10, 30)}));
  EXPECT_EQ(StrToAnsiDateTime("2024-01-31 1:30 PM"), (TNORVEXDateTime{Day(2024, 1, 31), Ms(13, 30)}));
  // The message must name a date and time even when just one half is wrong. The trailing blank in
  // "2024-01-31 " announces a time, so the empty rest fails instead of meaning midnight.
  for (const char* bad : {"2024-01-31 25:00", "2024-01-32 10:00", "2024-01-31 ", "25:00", "2024-13-01"}) {
    EXPECT_EQ(ConvertError([&] { StrToAnsiDateTime(bad); }),
              "'" + std::string(bad) + "' is not a valid date and time");
    EXPECT_FALSE(IsADateTime(bad));
  }
  EXPECT_TRUE(StrToAnsiBoolean("true"));
  EXPECT_FALSE(StrToAnsiBoolean("False"));
  EXPECT_TRUE(StrToAnsiBoolean("TRUE"));
  EXPECT_TRUE(IsABoolean("fALSE"));
  for (const char* bad : {" TRUE", "TRUE ", "yes", "", "1"}) {
    EXPECT_EQ(ConvertError([&] { StrToAnsiBoolean(bad); }), "'" + std::string(bad) + "' is not a valid boolean");
    EXPECT_FALSE(IsABoolean(bad));
  }
}

// The current year is passed in, so the expected centuries do not change with the clock.
TEST(UserFormats, DatesWithTwoDigitYearWindow) {
  struct Case { const char* text; const char* format; int today; int32_t date; };
  // With 2026 as the current year, two-digit years fall in 1976 to 2075, so 75 and 76 land a
  // century apart. With 2050 the window is 2000 to 2099, which moves 99 from 1999 to 2099.
  const Case cases[] = {
      {"12/31/1999", "MM/DD/YYYY", 2026, Day(1999, 12, 31)},
      {"31.12.99", "dd.mm.yy", 2026, Day(1999, 12, 31)},
      {"31.12.99", "dd.mm.yy", 2050, Day(2099, 12, 31)},
      {"1.1.75", "d.m.y", 2026, Day(2075, 1, 1)},
      {"1.1.76", "d.m.y", 2026, Day(1976, 1, 1)},
      {"1.1.5", "d.m.y", 2026, Day(2005, 1, 1)},
      {"1.1.0099", "d.m.yyyy", 2026, Day(99, 1, 1)},      // four characters: not a two-digit year
      {"2024-02-09", "yyyy-mm-dd", 2026, Day(2024, 2, 9)},
      {"2024- 2- 9", "YYYY - M - D", 2026, Day(2024, 2, 9)},  // format blanks skipped, leading blanks read
      {"09/02/2024/extra", "dd/mm/yyyy", 2026, Day(2024, 2, 9)},  // only three parts are cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + c.format);
    EXPECT_EQ(FormatStrToDate(c.text, c.format, c.today), c.date);
  }
  // "YYYYMMDD" offers no separator, so neither packed nor dashed text can be split by it.
  // "12/31/1999" splits well but puts 31 in the month place, and "31/12" lacks the third field.
  struct Bad { const char* text; const char* format; };
  const Bad bads[] = {
      {"20240101", "YYYYMMDD"}, {"2024-01-01", "YYYYMMDD"}, {"31/12", "dd/mm"},
      {"12/31/1999", "DD/MM/YYYY"}, {"31.12.99", "dd/mm/yy"}, {"", "dd/mm/yyyy"},
      {"2024 -2-9", "YYYY-M-D"},  // a blank after a number is not read
  };
  for (const Bad& b : bads) {
    SCOPED_TRACE(std::string(b.text) + " as " + b.format);
    EXPECT_EQ(ConvertError([&] { FormatStrToDate(b.text, b.format, 2026); }),
              "'" + std::string(b.text) + "' is not a valid date");
  }
}

TEST(UserFormats, TimesAndDateTimes) {
  struct Case { const char* text; const char* format; int32_t time; };
  const Case cases[] = {
      {"07:15:00 pm", "hh:mm:ss am/pm", Ms(19, 15)},
      {"07:15:02.250", "hh:mm:ss.zzz", Ms(7, 15, 2, 250)},
      {"12:05 am", "hh:mm am/pm", Ms(0, 5)},
      {"12:05 PM", "h:m AM/PM", Ms(12, 5)},
      {"12:05", "hh:mm am/pm", Ms(0, 5)},       // 12-hour text without a marker is before noon
      {"12:05", "hh:mm a/p", Ms(12, 5)},        // a/p alone does not switch to 12-hour text
      {"15.30", "hh.mm", Ms(15, 30)},
      {"07:15", "hh:nn", Ms(7, 0)},             // the reader knows only M for minutes
      {"30:15", "mm:hh", Ms(15, 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as " + c.format);
    EXPECT_EQ(FormatStrToTime(c.text, c.format), c.time);
  }
  // The format has no am/pm, so the marker in "07:15 pm" is not cut out and spoils the minute.
  // "07" fails for want of a minute, while seconds may be left out.
  for (const char* bad : {"07:15 pm", "25:00", "07", "7:15:00 xm"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ConvertError([&] { FormatStrToTime(bad, "hh:mm:ss"); }),
              "'" + std::string(bad) + "' is not a valid time");
  }
  // Only the first blank divides date from time; the second stays in the time text, in front of
  // its marker.
  EXPECT_EQ(FormatStrToDateTime("31.12.99 07:15:00 pm", "dd.mm.yy", "hh:mm:ss am/pm", 2026),
            (TNORVEXDateTime{Day(1999, 12, 31), Ms(19, 15)}));
  for (const char* bad : {"31.12.99", "31.12.99 25:00:00", "32.12.99 07:00:00"}) {
    EXPECT_EQ(ConvertError([&] { FormatStrToDateTime(bad, "dd.mm.yy", "hh:mm:ss", 2026); }),
              "'" + std::string(bad) + "' is not a valid date and time");
  }
  // An empty time format gives neither field order nor separator, so the whole text is refused
  // although its date is good.
  EXPECT_EQ(ConvertError([&] { FormatStrToDateTime("31.12.99 07:00", "dd.mm.yy", "", 2026); }),
            "'31.12.99 07:00' is not a valid date and time");
}

TEST(UserFormats, FormatDateTime) {
  // The parts are chosen so that padding shows: single-digit month, day, minute and second, a
  // two-digit millisecond count, and an afternoon hour that differs between the 12-hour and
  // 24-hour forms.
  TNORVEXDateTime value{Day(2024, 3, 5), Ms(14, 7, 9, 45)};  // a Tuesday
  struct Case { const char* format; const char* text; };
  const Case cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
      {"d/m/yy", "5/3/24"},
      {"dddd, mmmm d, yyyy", "Tuesday, March 5, 2024"},
      {"ddd mmm", "Tue Mar"},
      {"h:mm am/pm", "2:07 pm"},
      {"hh:mm:ss AM/PM", "02:07:09 PM"},
      {"h a/p", "2 p"},
      {"H:NN AMPM", "2:07 PM"},
      {"hh:mm", "14:07"},                       // m after an hour is the minute
      {"mm hh", "03 14"},
      {"'Day' d, \"at\" h", "Day 5, at 14"},
      {"ddddd", "3/5/2024"},
      {"dddddd", "Tuesday, March 05, 2024"},
      {"c", "3/5/2024 2:07:09 PM"},
      {"t|tt", "2:07 PM|2:07:09 PM"},
      {"s z", "9 45"},
      {"x-#", "x-#"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, value), c.text);
  }
  // Half past midnight must show hour 12, not 0, in the 12-hour form.
  EXPECT_EQ(FormatDateTime("h:nn am/pm", {Day(2024, 3, 5), Ms(0, 30)}), "12:30 am");
  EXPECT_EQ(FormatDateTime("c", {Day(2024, 3, 5), 0}), "3/5/2024");
  // The slash and colon in the format are placeholders: with these settings both come out as dots.
  TNORVEXFormatSettings german;
  german.DateSeparator = '.';
  german.TimeSeparator = '.';
  german.ShortDateFormat = "ddddd";  // names itself: written as nothing rather than looping
  EXPECT_EQ(FormatDateTime("dd/mm/yyyy hh:nn", value, german), "05.03.2024 14.07");
  EXPECT_EQ(FormatDateTime("[ddddd]", value, german), "[]");
}

TEST(UserFormats, BufferConversions) {
  char buffer[64];
  std::strcpy(buffer, "12/31/99");
  ASSERT_TRUE(ConvertFormatToDateTime(buffer, sizeof(buffer), 2, "MM/DD/YY", "hh:mm", 2026));
  int32_t date;
  // The native value is copied out because a char buffer carries no alignment promise for an
  // int32_t. The same bytes then serve as input for the next conversion.
  std::memcpy(&date, buffer, 4);
  EXPECT_EQ(date, Day(1999, 12, 31));
  ASSERT_TRUE(ConvertDateTimeToFormat(buffer, sizeof(buffer), 2, "dd.mm.yyyy", "hh:mm"));
  EXPECT_STREQ(buffer, "31.12.1999");

  std::strcpy(buffer, "12/31/99 07:15:00 pm");
  ASSERT_TRUE(ConvertFormatToDateTime(buffer, sizeof(buffer), 11, "MM/DD/YY", "hh:mm:ss am/pm", 2050));
  double timestamp;
  std::memcpy(&timestamp, buffer, 8);
  EXPECT_EQ(timestamp, DateTimeToTimestamp({Day(2099, 12, 31), Ms(19, 15)}));
  // 19:15:00.000 plus 0.6 ms rounds up to .001; cutting the fraction off would print .000.
  timestamp += 0.6;  // rounded to a whole millisecond before it is written
  std::memcpy(buffer, &timestamp, 8);
  ASSERT_TRUE(ConvertDateTimeToFormat(buffer, sizeof(buffer), 11, "yyyy-mm-dd", "hh:nn:ss.zzz"));
  EXPECT_STREQ(buffer, "2099-12-31 19:15:00.001");

  std::strcpy(buffer, "07:15:02.250");
  ASSERT_TRUE(ConvertFormatToDateTime(buffer, sizeof(buffer), 10, "", "hh:mm:ss.zzz"));
  int32_t time;
  std::memcpy(&time, buffer, 4);
  EXPECT_EQ(time, Ms(7, 15, 2, 250));
  ASSERT_TRUE(ConvertDateTimeToFormat(buffer, sizeof(buffer), 10, "", "h:nn:ss.zzz am/pm"));
  EXPECT_STREQ(buffer, "7:15:02.250 am");

  // A failed parse writes date-time zero; a failed write leaves empty text.
  std::strcpy(buffer, "31/12/99");
  // Read as MM/DD, the text has month 31, so the parse fails.
  EXPECT_FALSE(ConvertFormatToDateTime(buffer, sizeof(buffer), 2, "MM/DD/YY", "", 2026));
  std::memcpy(&date, buffer, 4);
  EXPECT_EQ(date, DateTimeZeroDay);
  date = 0;
  std::memcpy(buffer, &date, 4);
  EXPECT_FALSE(ConvertDateTimeToFormat(buffer, sizeof(buffer), 2, "yyyy", ""));
  EXPECT_STREQ(buffer, "");
  date = Day(2024, 1, 1);
  std::memcpy(buffer, &date, 4);
  // The size passed is 8, not the real 64, so the text and its closing zero exceed the limit.
  EXPECT_FALSE(ConvertDateTimeToFormat(buffer, 8, 2, "dddd mmmm", ""));  // "Monday January" does not fit
  EXPECT_STREQ(buffer, "");
  // Other types are not this routine's.
  std::strcpy(buffer, "abc");
  // Types 1 and 7 are outside the converted set, so even meaningless formats succeed and the text
  // stays as it was.
  EXPECT_TRUE(ConvertFormatToDateTime(buffer, sizeof(buffer), 1, "x", "y"));
  EXPECT_TRUE(ConvertDateTimeToFormat(buffer, sizeof(buffer), 7, "x", "y"));
  EXPECT_STREQ(buffer, "abc");
}

TEST(AnsiText, ConvertStringToDateTime) {
  char buffer[32];
  std::strcpy(buffer, "2024-02-09");
  ASSERT_TRUE(ConvertStringToDateTime(buffer, sizeof(buffer), 2));
  int32_t date;
  std::memcpy(&date, buffer, 4);
  EXPECT_EQ(date, Day(2024, 2, 9));
  std::strcpy(buffer, "2024-02-09 10:00:00.5");
  ASSERT_TRUE(ConvertStringToDateTime(buffer, sizeof(buffer), 11));
  double timestamp;
  std::memcpy(&timestamp, buffer, 8);
  EXPECT_EQ(timestamp, static_cast<double>(Day(2024, 2, 9)) * MSecsPerDay + Ms(10, 0, 0, 5));
  std::strcpy(buffer, "2024-02-30");
  EXPECT_FALSE(ConvertStringToDateTime(buffer, sizeof(buffer), 11));
  std::memcpy(&timestamp, buffer, 8);
  // 693594 is the day number of 1899-12-30, written out so that the fallback is checked against a
  // fixed value.
  EXPECT_EQ(timestamp, 693594.0 * MSecsPerDay);
  // All 32 bytes are filled, so the reader has to stop at bufferSize and fail rather than search
  // on for a zero.
  std::memset(buffer, '1', sizeof(buffer));  // no terminating zero inside the buffer
  EXPECT_FALSE(ConvertStringToDateTime(buffer, sizeof(buffer), 10));
  int32_t time;
  std::memcpy(&time, buffer, 4);
  EXPECT_EQ(time, 0);
}

TEST(LocaleText, DatesAndTimes) {
  TNORVEXFormatSettings us;  // M/d/yyyy, "/", ":", AM/PM
  EXPECT_EQ(LocaleStrToDate("3/5/2024", us, 2026), Day(2024, 3, 5));
  EXPECT_EQ(LocaleStrToDate(" 3 / 5 / 24 ", us, 2026), Day(2024, 3, 5));
  EXPECT_EQ(LocaleStrToDate("3/5/76", us, 2026), Day(1976, 3, 5));
  EXPECT_EQ(LocaleStrToDate("3/5", us, 2026), Day(2026, 3, 5));
  // The refused texts include a month of 13, separators other than the locale's, trailing
  // characters and a missing number; the ANSI form is no exception.
  for (const char* bad : {"13/5/2024", "3-5-2024", "3/5/2024x", "3/", "2024-03-05", ""}) {
    EXPECT_FALSE(IsADateNonAnsi(bad, us, 2026)) << bad;
  }
  TNORVEXFormatSettings german = us;
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = '.';
  german.DecimalSeparator = ',';
  german.TimeAMString = "vorm.";
  german.TimePMString = "nachm.";
  EXPECT_EQ(LocaleStrToDate("05.03.2024", german, 2026), Day(2024, 3, 5));
  EXPECT_FALSE(IsADateNonAnsi("3/5/2024", german, 2026));
  TNORVEXFormatSettings iso = us;
  iso.ShortDateFormat = "yyyy-MM-dd";
  iso.DateSeparator = '-';
  EXPECT_EQ(LocaleStrToDate("2024-03-05", iso, 2026), Day(2024, 3, 5));
  // Two numbers keep the order of the short date format with its year left out, so this is month
  // then day.
  EXPECT_EQ(LocaleStrToDate("03-05", iso, 2026), Day(2026, 3, 5));

  struct Case { const char* text; int32_t time; };
  const Case times[] = {
      {"2:07 PM", Ms(14, 7)}, {"14:07:09", Ms(14, 7, 9)}, {"pm 2:07", Ms(14, 7)}, {"12:30 am", Ms(0, 30)},
      {"14:07:09.5", Ms(14, 7, 9, 5)},
  };
  for (const Case& c : times) EXPECT_EQ(LocaleStrToTime(c.text, us), c.time) << c.text;
  EXPECT_EQ(LocaleStrToTime("2:07:09,5 nachm.", german), Ms(14, 7, 9, 5));
  EXPECT_EQ(LocaleStrToTime("2:07 PM", german), Ms(14, 7));
  // Unlike the ANSI reader, this one wants hours 1 to 12 beside a marker, so "0:30 AM" fails.
  for (const char* bad : {"13:00 PM", "0:30 AM", "14", "24:00", "14:07:09.5x", "14:60"}) {
    EXPECT_EQ(ConvertError([&] { LocaleStrToTime(bad, us); }), "'" + std::string(bad) + "' is not a valid time");
  }
  EXPECT_EQ(LocaleStrToDateTime("3/5/2024 2:07 PM", us, 2026), (TNORVEXDateTime{Day(2024, 3, 5), Ms(14, 7)}));
  EXPECT_EQ(LocaleStrToDateTime("3/5/2024", us, 2026), (TNORVEXDateTime{Day(2024, 3, 5), 0}));
  EXPECT_EQ(LocaleStrToDateTime("2:07 PM", us, 2026), (TNORVEXDateTime{DateTimeZeroDay, Ms(14, 7)}));
  EXPECT_FALSE(IsADateTimeNonAnsi("3/5/2024 25:00", us, 2026));

  // The one-argument tests read the process-wide settings.
  EXPECT_TRUE(IsADateNonAnsi("3/5/2024"));
  // This changes state seen by other tests, so ResetFormatSettings has to follow; the
  // FormatDateTime expectations without explicit settings need the default forms.
  SetFormatSettings(german);
  EXPECT_FALSE(IsADateNonAnsi("3/5/2024"));
  EXPECT_TRUE(IsADateNonAnsi("05.03.2024"));
  EXPECT_TRUE(IsATimeNonAnsi("14:07:09,5"));
  EXPECT_TRUE(IsADateTimeNonAnsi("05.03.2024 14:07"));
  ResetFormatSettings();
  EXPECT_TRUE(IsADateNonAnsi("3/5/2024"));
}

}  // namespace
}  // namespace norvex
