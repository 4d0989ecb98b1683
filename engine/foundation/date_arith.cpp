#include "engine/foundation/date_arith.h"

#include <cmath>

namespace norvex {

namespace {

constexpr int64_t MSecsPerSecond = 1000;
constexpr int64_t MSecsPerMinute = 60 * MSecsPerSecond;
constexpr int64_t MSecsPerHour = 60 * MSecsPerMinute;
constexpr int64_t MSecsPerDay64 = 24 * MSecsPerHour;
constexpr int64_t MSecsPerWeek = 7 * MSecsPerDay64;
constexpr int64_t MSecsPerYear = 365 * MSecsPerDay64;

constexpr int DaysBeforeMonth[2][13] = {
    {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days from 0001-01-01 up to January 1st of the year, for any year (year 0 and below counted backwards), so that
// the start of year 10000 can be computed for the ISO weeks of 9999.
int64_t DaysBeforeYear(int64_t year) {
  int64_t y = year - 1;
  return y * 365 + FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400);
}

// The Monday that starts ISO week 1 of any year. The year's first Monday falls on January 1st to 7th; week 1
// starts there when it is the 1st to 4th, else on the Monday before.
int64_t BeginOfISOYear(int64_t year) {
  int64_t january1 = DaysBeforeYear(year) + 1;
  int64_t dayOfWeek = january1 - FloorDiv(january1 - 1, 7) * 7;  // 1 Monday to 7 Sunday
  int64_t firstMonday = january1 + (8 - dayOfWeek) % 7;
  return firstMonday - january1 <= 3 ? firstMonday : firstMonday - 7;
}

int64_t TotalMSecs(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return (static_cast<int64_t>(dateTime2.Date) - dateTime1.Date) * MSecsPerDay64 +
         (static_cast<int64_t>(dateTime2.Time) - dateTime1.Time);
}

}  // namespace

bool IsLeapYear(int year) { return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0)); }

int DaysInMonth(int year, int month) {
  static constexpr int Days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return (month == 2 && IsLeapYear(year)) ? 29 : Days[month];
}

bool TryEncodeDate(int year, int month, int day, int32_t& date) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month)) return false;
  date = static_cast<int32_t>(DaysBeforeYear(year) + DaysBeforeMonth[IsLeapYear(year) ? 1 : 0][month] + day);
  return true;
}

void DecodeDate(int32_t date, int& year, int& month, int& day) {
  // Split the days since 0001-01-01 into 400-, 100-, 4- and 1-year cycles.
  int64_t n = static_cast<int64_t>(date) - 1;
  int64_t cycles400 = FloorDiv(n, 146097);
  n -= cycles400 * 146097;
  int64_t cycles100 = n / 36524;
  if (cycles100 == 4) cycles100 = 3;  // last day of a 400-year cycle
  n -= cycles100 * 36524;
  int64_t cycles4 = n / 1461;
  n -= cycles4 * 1461;
  int64_t years = n / 365;
  if (years == 4) years = 3;  // last day of a leap cycle
  n -= years * 365;
  int64_t y = cycles400 * 400 + cycles100 * 100 + cycles4 * 4 + years + 1;
  year = static_cast<int>(y);
  const int* before = DaysBeforeMonth[IsLeapYear(year) ? 1 : 0];
  int m = 12;
  while (before[m] > n) --m;
  month = m;
  day = static_cast<int>(n - before[m]) + 1;
}

bool IsValidDateDay(int32_t date) { return date >= MinDateDay && date <= MaxDateDay; }

bool TryEncodeTime(int hour, int minute, int second, int msec, int32_t& time) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
    return false;
  time = ((hour * 60 + minute) * 60 + second) * 1000 + msec;
  return true;
}

void DecodeTime(int32_t time, int& hour, int& minute, int& second, int& msec) {
  msec = time % 1000;
  time /= 1000;
  second = time % 60;
  time /= 60;
  minute = time % 60;
  hour = time / 60;
}

TNORVEXDateTime FloatToDateTime(double value) {
  TNORVEXDateTime result{0, 0};
  if (!std::isfinite(value) || std::fabs(value) > 2.0e9) return result;  // no day number: day 0 is invalid
  double whole = std::trunc(value);
  int64_t msecs = std::llround(std::fabs(value - whole) * MSecsPerDay);
  int64_t date = static_cast<int64_t>(whole) + DateTimeZeroDay;
  if (msecs >= MSecsPerDay) {
    msecs -= MSecsPerDay;
    ++date;
  }
  result.Date = static_cast<int32_t>(date);
  result.Time = static_cast<int32_t>(msecs);
  return result;
}

double DateTimeToFloat(const TNORVEXDateTime& value) {
  double days = static_cast<double>(static_cast<int64_t>(value.Date) - DateTimeZeroDay);
  double fraction = static_cast<double>(value.Time) / MSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

double DateTimeToTimestamp(const TNORVEXDateTime& value) {
  return static_cast<double>(static_cast<int64_t>(value.Date) * MSecsPerDay64 + value.Time);
}

TNORVEXDateTime TimestampToDateTime(double timestamp) {
  TNORVEXDateTime result{0, 0};
  if (!std::isfinite(timestamp) || std::fabs(timestamp) > 1.0e17) return result;  // no day number
  int64_t msecs = std::llround(timestamp);
  result.Date = static_cast<int32_t>(FloorDiv(msecs, MSecsPerDay64));
  result.Time = static_cast<int32_t>(msecs - static_cast<int64_t>(result.Date) * MSecsPerDay64);
  return result;
}

int64_t GetSecondsBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return TotalMSecs(dateTime1, dateTime2) / MSecsPerSecond;
}

int64_t GetMinutesBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return TotalMSecs(dateTime1, dateTime2) / MSecsPerMinute;
}

int64_t GetHoursBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return TotalMSecs(dateTime1, dateTime2) / MSecsPerHour;
}

int64_t GetDaysBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return TotalMSecs(dateTime1, dateTime2) / MSecsPerDay64;
}

int64_t GetWeeksBetween(const TNORVEXDateTime& dateTime1, const TNORVEXDateTime& dateTime2) {
  return TotalMSecs(dateTime1, dateTime2) / MSecsPerWeek;
}

int DayOfWeek(int32_t date) {
  // Day 1 was a Monday (2 in this numbering).
  return static_cast<int>(date - FloorDiv(date, 7) * 7) + 1;
}

bool IsDayofMonth(int32_t date, int occurrence, int weekday) {
  if (occurrence < FirstOccurrence || occurrence > LastOccurrence || weekday < 1 || weekday > 7) return false;
  int year, month, day;
  DecodeDate(date, year, month, day);
  // In 64 bits: the month of a day number near either end of the 32-bit range reaches past it.
  int64_t first = int64_t{date} - (day - 1);
  int64_t last = first + DaysInMonth(year, month) - 1;
  auto dayOfWeek = [](int64_t d) { return static_cast<int>(d - FloorDiv(d, 7) * 7) + 1; };  // 1 Sunday
  int64_t taken;
  if (occurrence == LastOccurrence) {
    // Walk down from the last day of the month to the weekday asked for.
    taken = last - ((dayOfWeek(last) - weekday + 7) % 7);
  } else {
    // The first such weekday on or after the 1st, then whole weeks on; the month holds at least four of each.
    taken = first + ((weekday - dayOfWeek(first) + 7) % 7) + 7 * (occurrence - FirstOccurrence);
  }
  return taken == date;
}

int ISODayOfWeek(int32_t date) { return static_cast<int>(date - FloorDiv(int64_t{date} - 1, 7) * 7); }

int ISODayOfYear(int32_t date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  return static_cast<int>(date - DaysBeforeYear(year));
}

int32_t ISOBeginOfYear(uint16_t year) { return static_cast<int32_t>(BeginOfISOYear(year)); }

int ISOWeekNumber(int32_t date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  // In 64 bits with the year as decoded: any day number, such as one read from a damaged field, gets the week
  // its counterpart in the 400-year cycle has.
  int64_t start = BeginOfISOYear(int64_t{year} + 1);
  if (date < start) {
    start = BeginOfISOYear(year);
    if (date < start) start = BeginOfISOYear(int64_t{year} - 1);
  }
  int64_t g = date - start + 1;
  return static_cast<int>(g / 7 + (g % 7 != 0 ? 1 : 0));
}

int64_t GetYearsFromMilliseconds(int64_t msecs) { return msecs / MSecsPerYear; }

int64_t GetDaysFromMilliseconds(int64_t msecs) { return (msecs % MSecsPerYear) / MSecsPerDay64; }

int64_t GetHoursFromMilliseconds(int64_t msecs) { return (msecs % MSecsPerYear % MSecsPerDay64) / MSecsPerHour; }

int64_t GetMinutesFromMilliseconds(int64_t msecs) { return (msecs % MSecsPerHour) / MSecsPerMinute; }

int64_t GetSecondsFromMilliseconds(int64_t msecs) { return (msecs % MSecsPerMinute) / MSecsPerSecond; }

int64_t GetMilliSecondsFromMilliseconds(int64_t msecs) { return msecs % MSecsPerSecond; }

}  // namespace norvex
