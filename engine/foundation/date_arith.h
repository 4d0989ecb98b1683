#pragma once

#include <cstdint>

namespace norvex {

// Calendar and date arithmetic. Dates follow the ISO 8601 calendar extended back to year 1 and are held as day
// numbers, 0001-01-01 being day 1 (the same count as Python's date.toordinal()). A time of day is a count of
// milliseconds since midnight, 0 to 86,399,999.

constexpr int32_t MSecsPerDay = 86400000;
constexpr int32_t MinDateDay = 1;         // 0001-01-01
constexpr int32_t MaxDateDay = 3652059;   // 9999-12-31
constexpr int32_t DateTimeZeroDay = 693594;  // 1899-12-30, day 0 of the floating-point date-time count

// A moment as the engine's routines take it: a day number and the milliseconds since that day's midnight.
struct TNORVEXDateTime {
  int32_t Date = DateTimeZeroDay;
  int32_t Time = 0;
  friend bool operator==(const TNORVEXDateTime&, const TNORVEXDateTime&) = default;
};

bool IsLeapYear(int year);
// Days in the month (1 to 12) of the year; 0 for a month out of range.
int DaysInMonth(int year, int month);

// The day number of a date, when year (1 to 9999), month and day make a valid date.
bool TryEncodeDate(int year, int month, int day, int32_t& date);
// Splits a day number into year, month and day. Any day number works, also outside 1 to 9999-12-31.
void DecodeDate(int32_t date, int& year, int& month, int& day);
bool IsValidDateDay(int32_t date);

// The milliseconds of a time of day, when hour 0-23, minute 0-59, second 0-59 and msec 0-999 make one.
bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& time);
void DecodeTime(int32_t time, int& hour, int& minute, int& second, int& msec);

// Floating-point date-time: days since 1899-12-30 with the time of day as fraction. Before that day the whole
// part still counts the day (toward zero) and the fraction's magnitude is the time of day, so -1.25 is
// 1899-12-29 06:00 and -0.5 is 1899-12-30 12:00 (the long-standing meaning of such values; arithmetic on them
// is not linear before day 0, so the engine computes on day numbers and milliseconds). The milliseconds are
// rounded to the nearest whole; a value that rounds to the next midnight becomes that midnight. A value that is
// not finite or lies beyond any day number gives day 0, which no valid date has.
TNORVEXDateTime FloatToDateTime(double value);
double DateTimeToFloat(const TNORVEXDateTime& value);

// Native timestamp: day number x 86,400,000 + milliseconds, held in a double. Reading one rounds to whole
// milliseconds.
double DateTimeToTimestamp(const TNORVEXDateTime& value);
TNORVEXDateTime TimestampToDateTime(double timestamp);

// Spans from date-time 1 to date-time 2 (2 minus 1) in whole units, cut toward zero; negative when 2 is
// earlier. 64-bit throughout: any two valid moments work.
int64_t GetSecondsBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2);
int64_t GetMinutesBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2);
int64_t GetHoursBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2);
int64_t GetDaysBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2);
int64_t GetWeeksBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2);

// Occurrence codes of IsDayofMonth. Codes 1 to 31 (a plain day of the month) are the scheduler's own test.
constexpr int FirstOccurrence = 32;
constexpr int SecondOccurrence = 33;
constexpr int ThirdOccurrence = 34;
constexpr int FourthOccurrence = 35;
constexpr int LastOccurrence = 36;

// Day of the week of a day number, 1 Sunday to 7 Saturday (the scheduler's numbering).
int DayOfWeek(int32_t date);

// True when date is the coded occurrence (32 first to 35 fourth, 36 last) of weekday (1 Sunday to 7 Saturday)
// in the date's month. Any other code, or a weekday outside 1 to 7, gives false.
bool IsDayofMonth(int32_t date, int occurrence, int weekday);

// ISO 8601 numbering: weekdays 1 Monday to 7 Sunday; weeks start on Monday and week 1 holds the year's first
// Thursday.
int ISODayOfWeek(int32_t date);
// 1 for January 1st.
int ISODayOfYear(int32_t date);
// The Monday that starts week 1 of the year (may lie in the year before). Works for years 1 to 10000, so that
// dates of 9999 can be numbered; year 1 starts on Monday 0001-01-01 (day 1).
int32_t ISOBeginOfYear(uint16_t year);
// ISO 8601 week number, 1 to 53.
int ISOWeekNumber(int32_t date);

// A millisecond count split into 365-day years, days, hours, minutes, seconds and milliseconds; each routine
// gives its part of the split (integer division, cut toward zero).
int64_t GetYearsFromMilliseconds(int64_t msecs);
int64_t GetDaysFromMilliseconds(int64_t msecs);
int64_t GetHoursFromMilliseconds(int64_t msecs);
int64_t GetMinutesFromMilliseconds(int64_t msecs);
int64_t GetSecondsFromMilliseconds(int64_t msecs);
int64_t GetMilliSecondsFromMilliseconds(int64_t msecs);

}  // namespace norvex
