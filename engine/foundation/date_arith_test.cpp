/*
 * Checks the calendar routines against a large table of facts, then against hand-picked edges:
 * invalid dates, month occurrences, ISO week boundaries, spans, millisecond splits and
 * floating-point values. Most tests build their inputs through two small helpers that turn
 * calendar fields into day numbers and milliseconds, so they lean on the encoders being right. One
 * test goes beyond the valid range and compares each extreme day number with an equivalent day in
 * 2001 to 2400.
 */
#include "engine/foundation/date_arith.h"

#include <gtest/gtest.h>

#include <string>

namespace norvex {
namespace {

// A date that does not encode is reported but does not stop the test: the result is then 0, a day
// number no valid date has.
int32_t Day(int year, int month, int day) {
  int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date)) << year << "-" << month << "-" << day;
  return date;
}

// Date and time are encoded separately. TryEncodeTime writes nothing when it refuses, so a bad
// time is reported and stays at midnight.
TNORVEXDateTime At(int year, int month, int day, int hour, int minute, int second = 0, int msec = 0) {
  TNORVEXDateTime value;
  value.Date = Day(year, month, day);
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, msec, value.Time));
  return value;
}

// Day numbers, weekdays, ISO weeks and days of the year as Python's datetime gives them.
TEST(DateArith, AgreesWithPythonDatetime) {
  // The rows come from the included file as plain initializers, so the order of these fields must
  // match its columns.
  struct Fact { int year, month, day, ordinal, isoWeekday, isoYear, isoWeek, dayOfYear; };
  static const Fact facts[] = {
#include "engine/foundation/date_arith_test_fixture.inc"
  };
  // Guards against an include that has lost most of its rows, which would let the loop pass while
  // checking little.
  ASSERT_GT(sizeof(facts) / sizeof(facts[0]), 4000u);
  for (const Fact& f : facts) {
    SCOPED_TRACE(std::to_string(f.year) + "-" + std::to_string(f.month) + "-" + std::to_string(f.day));
    int32_t date = 0;
    ASSERT_TRUE(TryEncodeDate(f.year, f.month, f.day, date));
    EXPECT_EQ(date, f.ordinal);
    int year, month, day;
    DecodeDate(date, year, month, day);
    EXPECT_EQ(year, f.year);
    EXPECT_EQ(month, f.month);
    EXPECT_EQ(day, f.day);
    EXPECT_EQ(ISODayOfWeek(date), f.isoWeekday);
    // Turns ISO weekdays into the Sunday-first numbering: Monday 1 becomes 2, Saturday 6 becomes
    // 7, and Sunday 7 gives 7 % 7 + 1 = 1.
    EXPECT_EQ(DayOfWeek(date), f.isoWeekday % 7 + 1);  // Sunday 1 .. Saturday 7
    EXPECT_EQ(ISOWeekNumber(date), f.isoWeek);
    EXPECT_EQ(ISODayOfYear(date), f.dayOfYear);
    // Uses the ISO year, which can differ from the calendar year: 2024-12-30 is in week 1 of 2025,
    // so the start of 2025's first week must not lie after it.
    if (f.isoWeek == 1) {
      EXPECT_LE(ISOBeginOfYear(static_cast<uint16_t>(f.isoYear)), date);
    }
  }
}

// The February cases cover the leap rule: 2023 is not divisible by 4, 1900 is divisible by 100 but
// not by 400, and 2000 is divisible by 400. The outputs are left unset on refusal, so a value is
// read only after a successful call.
TEST(DateArith, EncodeRejectsInvalidDates) {
  int32_t date;
  EXPECT_FALSE(TryEncodeDate(2023, 2, 29, date));
  EXPECT_FALSE(TryEncodeDate(1900, 2, 29, date));
  EXPECT_TRUE(TryEncodeDate(2000, 2, 29, date));
  EXPECT_FALSE(TryEncodeDate(0, 12, 31, date));
  EXPECT_FALSE(TryEncodeDate(10000, 1, 1, date));
  EXPECT_FALSE(TryEncodeDate(2024, 13, 1, date));
  EXPECT_FALSE(TryEncodeDate(2024, 4, 31, date));
  EXPECT_EQ(Day(1899, 12, 30), DateTimeZeroDay);
  EXPECT_EQ(Day(9999, 12, 31), MaxDateDay);
  int32_t time;
  EXPECT_FALSE(TryEncodeTime(24, 0, 0, 0, time));
  EXPECT_FALSE(TryEncodeTime(23, 60, 0, 0, time));
  EXPECT_FALSE(TryEncodeTime(23, 59, 59, 1000, time));
  EXPECT_TRUE(TryEncodeTime(23, 59, 59, 999, time));
  EXPECT_EQ(time, MSecsPerDay - 1);
}

// Most rows pair a matching date with a near miss one week away. For the second Tuesday of January
// 2024, the 1st is a Monday (2), so the first Tuesday is (3 - 2 + 7) % 7 = 1 day later, on the
// 2nd, and one more week gives the 9th.
TEST(DateArith, IsDayofMonth) {
  struct Case { int year, month, day, occurrence, weekday; bool expected; };
  const Case cases[] = {
      {2024, 1, 9, SecondOccurrence, 3, true},    // second Tuesday
      {2024, 1, 16, SecondOccurrence, 3, false},  // third Tuesday
      {2024, 1, 16, ThirdOccurrence, 3, true},
      {2024, 1, 31, LastOccurrence, 4, true},     // last Wednesday
      {2024, 1, 24, LastOccurrence, 4, false},
      {2024, 1, 31, 31, 4, false},                // plain days are not this routine's
      {2024, 1, 31, 37, 4, false},
      {2024, 1, 26, LastOccurrence, 6, true},     // last Friday of January 2024
      {2024, 2, 23, LastOccurrence, 6, true},     // last Friday of a leap February
      {2024, 3, 29, LastOccurrence, 6, true},
      {2024, 3, 22, LastOccurrence, 6, false},
      {2024, 3, 1, FirstOccurrence, 6, true},     // first Friday is the 1st
      {2024, 3, 8, FirstOccurrence, 6, false},
      {2024, 3, 22, FourthOccurrence, 6, true},
      {2024, 3, 29, FourthOccurrence, 6, false},  // the fifth Friday is the last, not the fourth
      {2024, 9, 1, FirstOccurrence, 1, true},     // first Sunday is the 1st
      {2024, 9, 29, LastOccurrence, 1, true},
      {2024, 9, 30, LastOccurrence, 2, true},     // last Monday is the last day
      {2021, 2, 28, LastOccurrence, 1, true},     // February of four whole weeks
      {2021, 2, 22, FourthOccurrence, 2, true},
      {9999, 12, 31, LastOccurrence, 6, true},
      {1, 1, 1, FirstOccurrence, 2, true},        // 0001-01-01 is a Monday
      {2024, 1, 9, SecondOccurrence, 0, false},
      {2024, 1, 9, SecondOccurrence, 8, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day) + " code " +
                 std::to_string(c.occurrence) + " weekday " + std::to_string(c.weekday));
    EXPECT_EQ(IsDayofMonth(Day(c.year, c.month, c.day), c.occurrence, c.weekday), c.expected);
  }
}

TEST(DateArith, IsoWeeks) {
  // January 1st 2021 is a Friday and still belongs to the last week of 2020; the next case is the
  // opposite, a December day already in week 1.
  EXPECT_EQ(ISOWeekNumber(Day(2021, 1, 1)), 53);
  EXPECT_EQ(ISOWeekNumber(Day(2024, 12, 30)), 1);
  EXPECT_EQ(ISOWeekNumber(Day(2026, 1, 1)), 1);
  EXPECT_EQ(ISODayOfYear(Day(2024, 12, 31)), 366);
  // These two years lie on either side of the rule. In 2021 the first Monday is January 4th, still
  // early enough to start week 1; in 2026 it is the 5th, so week 1 starts a week earlier, on
  // December 29th.
  EXPECT_EQ(ISOBeginOfYear(2021), Day(2021, 1, 4));
  EXPECT_EQ(ISOBeginOfYear(2026), Day(2025, 12, 29));
  EXPECT_EQ(ISOBeginOfYear(1), 1);
  // Week 1 of 10000 starts on Monday 10000-01-03, two days past the last valid date.
  EXPECT_EQ(ISOBeginOfYear(10000), MaxDateDay + 3);
}


// A date field read from a damaged file may hold any day number. The calendar repeats every 400 years (146,097
// days, a whole number of weeks), so such a day answers as its counterpart inside 0001 .. 9999 does.
TEST(DateArith, AnyDayNumberAnswersAsItsCounterpartInTheCycle) {
  constexpr int64_t kCycle = 146097;
  // Both ends of the 32-bit range, where a day's month can reach past it, and the days just
  // outside the valid dates: 0 and 3652060.
  const int32_t days[] = {INT32_MIN, INT32_MIN + 3, -1000000, -1, 0, 3652060, 100000000, INT32_MAX - 20, INT32_MAX};
  for (int32_t date : days) {
    SCOPED_TRACE(date);
    // Widened first, because INT32_MIN minus a day number does not fit in 32 bits.
    int64_t k = (static_cast<int64_t>(date) - Day(2001, 1, 1)) / kCycle;
    // Division cuts toward zero, so dates before 2001 may need one more cycle. Day 0 gives k = -5
    // and lands on 730485, one day short of 2001-01-01; with k = -6 it becomes 876582, which is
    // 2400-12-31.
    if (static_cast<int64_t>(date) - k * kCycle < Day(2001, 1, 1)) --k;
    const int32_t counterpart = static_cast<int32_t>(date - k * kCycle);
    EXPECT_EQ(ISOWeekNumber(date), ISOWeekNumber(counterpart));
    EXPECT_EQ(ISODayOfYear(date), ISODayOfYear(counterpart));
    EXPECT_EQ(ISODayOfWeek(date), ISODayOfWeek(counterpart));
    EXPECT_EQ(DayOfWeek(date), DayOfWeek(counterpart));
    for (int occurrence = FirstOccurrence; occurrence <= LastOccurrence; ++occurrence) {
      for (int weekday = 1; weekday <= 7; ++weekday) {
        EXPECT_EQ(IsDayofMonth(date, occurrence, weekday), IsDayofMonth(counterpart, occurrence, weekday));
      }
    }
  }
}
TEST(DateArith, Spans) {
  // Argument order: from date-time 1 to date-time 2.
  EXPECT_EQ(GetSecondsBetween(At(2024, 5, 1, 10, 0, 0, 900), At(2024, 5, 1, 10, 0, 2, 100)), 1);
  EXPECT_EQ(GetSecondsBetween(At(2024, 5, 1, 10, 0, 2), At(2024, 5, 1, 10, 0, 0)), -2);
  // Minus 1200 ms gives -1: spans are cut toward zero, where rounding down would give -2.
  EXPECT_EQ(GetSecondsBetween(At(2024, 5, 1, 10, 0, 2, 100), At(2024, 5, 1, 10, 0, 0, 900)), -1);
  // Elapsed time counts, not dates crossed: 26 hours hold one whole day although the dates are two
  // apart.
  EXPECT_EQ(GetDaysBetween(At(2024, 1, 1, 23, 0), At(2024, 1, 3, 1, 0)), 1);
  EXPECT_EQ(GetDaysBetween(At(2024, 1, 3, 1, 0), At(2024, 1, 1, 23, 0)), -1);
  EXPECT_EQ(GetWeeksBetween(At(2024, 1, 1, 0, 0), At(2024, 1, 14, 0, 0)), 1);
  // One minute short of two weeks is still one.
  EXPECT_EQ(GetWeeksBetween(At(2024, 1, 1, 12, 0), At(2024, 1, 15, 11, 59)), 1);
  EXPECT_EQ(GetHoursBetween(At(2024, 1, 1, 23, 30), At(2024, 1, 2, 1, 29)), 1);
  EXPECT_EQ(GetMinutesBetween(At(2024, 1, 1, 23, 59, 30), At(2024, 1, 2, 0, 1, 29)), 1);
  // Past 2^31 seconds: the whole calendar in 64 bits.
  TNORVEXDateTime first = At(1, 1, 1, 0, 0), last = At(9999, 12, 31, 23, 59, 59, 999);
  // Day 1 at midnight to the last millisecond of day 3652059 is 3652059 x 86400 seconds less one
  // millisecond, so the cut drops the last second. The expected product also needs 64 bits.
  EXPECT_EQ(GetSecondsBetween(first, last), int64_t{MaxDateDay} * 86400 - 1);
  EXPECT_EQ(GetSecondsBetween(last, first), -(int64_t{MaxDateDay} * 86400 - 1));
  EXPECT_EQ(GetDaysBetween(first, last), MaxDateDay - 1);
}

// Years here are a flat 365 days. The third row holds days, hours, minutes, seconds and
// milliseconds each at their largest before a carry, and the INT64_MAX row checks that no step
// overflows.
TEST(DateArith, MillisecondParts) {
  struct Case { int64_t msecs, years, days, hours, minutes, seconds, milli; };
  const Case cases[] = {
      {31536000000, 1, 0, 0, 0, 0, 0},
      {90061001, 0, 1, 1, 1, 1, 1},
      {int64_t{31536000000} * 3 + int64_t{86400000} * 364 + 3600000 * 23 + 60000 * 59 + 59999, 3, 364, 23, 59, 59, 999},
      {0, 0, 0, 0, 0, 0, 0},
      {INT64_MAX, 292471208, 247, 7, 12, 55, 807},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msecs);
    EXPECT_EQ(GetYearsFromMilliseconds(c.msecs), c.years);
    EXPECT_EQ(GetDaysFromMilliseconds(c.msecs), c.days);
    EXPECT_EQ(GetHoursFromMilliseconds(c.msecs), c.hours);
    EXPECT_EQ(GetMinutesFromMilliseconds(c.msecs), c.minutes);
    EXPECT_EQ(GetSecondsFromMilliseconds(c.msecs), c.seconds);
    EXPECT_EQ(GetMilliSecondsFromMilliseconds(c.msecs), c.milli);
  }
}

TEST(DateArith, FloatDateTimes) {
  struct Case { double value; int year, month, day, hour, minute; };
  const Case cases[] = {
      {0.0, 1899, 12, 30, 0, 0},   {0.25, 1899, 12, 30, 6, 0},    {1.5, 1899, 12, 31, 12, 0},
      {-1.0, 1899, 12, 29, 0, 0},  {-1.25, 1899, 12, 29, 6, 0},  // the fraction's magnitude is the time of day
      {-0.5, 1899, 12, 30, 12, 0}, {45292.75, 2024, 1, 1, 18, 0}, {-693593.0, 1, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TNORVEXDateTime expected = At(c.year, c.month, c.day, c.hour, c.minute);
    EXPECT_EQ(FloatToDateTime(c.value), expected);
    // -0.5 and 0.5 both mean noon of 1899-12-30, and DateTimeToFloat gives 0.5, so this one value
    // cannot come back. The other fractions are quarters and halves, which a double holds exactly,
    // so plain equality works.
    if (c.value != -0.5) {
      EXPECT_EQ(DateTimeToFloat(expected), c.value);
    }
  }
  // A fraction that rounds up to a whole day is the next midnight, also before day 0.
  EXPECT_EQ(FloatToDateTime(0.9999999999), At(1899, 12, 31, 0, 0));
  // The whole part is -1 and the rest rounds to 86,400,000 ms, so the carry moves one day later,
  // from December 29th to the 30th.
  EXPECT_EQ(FloatToDateTime(-1.9999999999), At(1899, 12, 30, 0, 0));
  // Every millisecond of a day before and after day 0 survives the round trip.
  for (int32_t date : {DateTimeZeroDay - 5, DateTimeZeroDay, DateTimeZeroDay + 5, MaxDateDay}) {
    for (int32_t time : {0, 1, 499, 43200000, MSecsPerDay - 1}) {
      TNORVEXDateTime value{date, time};
      // The largest date, 2,958,465 days after day 0, takes 22 of a double's 53 bits. The 31 left
      // for the fraction are finer than a millisecond (about 2^-26 of a day), so rounding recovers
      // the exact time.
      EXPECT_EQ(FloatToDateTime(DateTimeToFloat(value)), value) << date << " " << time;
      EXPECT_EQ(TimestampToDateTime(DateTimeToTimestamp(value)), value);
    }
  }
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(TimestampToDateTime(86400000.0 * 10 + 1.4), (TNORVEXDateTime{10, 1}));
  // 0.4 ms before midnight rounds up to day 10 at 0; cutting instead would give the last
  // millisecond of day 9.
  EXPECT_EQ(TimestampToDateTime(86400000.0 * 10 - 0.4), (TNORVEXDateTime{10, 0}));
}

}  // namespace
}  // namespace norvex
