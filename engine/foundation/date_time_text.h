#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/format_settings.h"

namespace norvex {

// Messages of the date, time and boolean readers; %s is the whole text read.
extern const char* const SInvalidDate;      // "'%s' is not a valid date"
extern const char* const SInvalidTime;      // "'%s' is not a valid time"
extern const char* const SInvalidDateTime;  // "'%s' is not a valid date and time"
extern const char* const SInvalidBoolean;   // "'%s' is not a valid boolean"

// ANSI literal forms: the engine's own locale-independent texts of values.
//
// Dates are "yyyy-mm-dd" (year at least four digits). Times are "hh:mm", followed by ":ss" whenever the seconds
// or the milliseconds are not zero, and by "." and the milliseconds as a plain unpadded count when those are not
// zero ("09:05:07.8" is 8 ms, "09:05:00.250" is 250 ms). Without the 24-hour form the hour runs 12, 1 .. 11 and
// " AM" or " PM" follows. A date-time is the date, a blank and the time.
std::string AnsiDateToStr(int32_t date);
std::string AnsiTimeToStr(int32_t time, bool militaryTime);
std::string AnsiDateTimeToStr(const TNORVEXDateTime& value, bool militaryTime);

// Readers of the ANSI forms; every failure raises EConvertError with the message above.
// Date: year "-" month "-" day, each an integer text.
int32_t StrToAnsiDate(const std::string& text);
// Time: "h:m", "h:m:s" or "h:m:s.z", z a whole count of milliseconds (".5" is 5 ms). An "AM" or "PM" anywhere in
// the text (any case, the first occurrence cut out) makes it a 12-hour time: 12 AM is hour 0, another hour with PM
// gains 12.
int32_t StrToAnsiTime(const std::string& text);
// Date-time: date, blank, time; a text with ":" but no blank is a time on 1899-12-30; else a date at midnight.
TNORVEXDateTime StrToAnsiDateTime(const std::string& text);

std::string AnsiBooleanToStr(bool value);
// "TRUE" or "FALSE" in any letter case, nothing else (no blanks trimmed).
bool StrToAnsiBoolean(const std::string& text);

bool IsABoolean(const std::string& text);
bool IsADate(const std::string& text);
bool IsATime(const std::string& text);
bool IsADateTime(const std::string& text);

// The year of today's local date.
int GetCurrentYear();

// User formats chosen by the caller (the cursor's text import). The date format's letters D, M and Y fix the
// order of the fields and its first other character is the separator; a year of one or two characters is taken
// within 50 years before the current year and 49 after (currentYear 2026: "75" is 2075, "76" 1976). The time
// format's letters H, M, S and Z fix the order of hour, minute, second and millisecond; "am"/"pm" in it make
// the reader take 12-hour text. Failures raise the messages above with the whole text.
int32_t FormatStrToDate(const std::string& text, const std::string& dateFormat);
int32_t FormatStrToDate(const std::string& text, const std::string& dateFormat, int currentYear);
int32_t FormatStrToTime(const std::string& text, const std::string& timeFormat);
// The text before the first blank is the date, the rest the time.
TNORVEXDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                                    const std::string& timeFormat);
TNORVEXDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                                    const std::string& timeFormat, int currentYear);

// Writes a moment by a date-time format string:
//   d dd          day of the month, unpadded / two digits
//   ddd dddd      short / long day name;  ddddd dddddd  the short / long date format
//   m mm          month, unpadded / two digits (minutes when the last letter before was an hour)
//   mmm mmmm      short / long month name
//   yy yyyy       year, two / four digits
//   h hh          hour (12-hour when the format holds am/pm, a/p or ampm)
//   n nn s ss     minute, second
//   z zzz         milliseconds, unpadded / three digits
//   am/pm a/p     "am" or "pm", "a" or "p", written in the letter case of the format
//   ampm          the locale's AM or PM text
//   t tt          the short / long time format;  c  the short date format and, unless midnight, the long time
//   / :           the locale's date and time separators
//   '...' "..."   literal text; every other character stands as it is
// Letters are matched in either case.
std::string FormatDateTime(const std::string& format, const TNORVEXDateTime& value);
std::string FormatDateTime(const std::string& format, const TNORVEXDateTime& value,
                           const TNORVEXFormatSettings& settings);

// Readers of the locale's own forms (the cursor converts old filter texts with them). Dates: two or three
// numbers separated by the locale's date separator in the order of its short date format (two numbers are day
// and month of the current year); two-digit years by the locale's century window. Times: hour and minute, then
// optionally seconds and, after the decimal separator, milliseconds, separated by the time separator; the AM or
// PM text (the locale's or "AM"/"PM", any case) before or after makes it a 12-hour time (hours 1 to 12).
// Date-times: a date, optionally followed by blanks and a time, or a time alone. Blanks around are allowed.
// Failures raise the messages above.
int32_t LocaleStrToDate(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear);
int32_t LocaleStrToTime(const std::string& text, const TNORVEXFormatSettings& settings);
TNORVEXDateTime LocaleStrToDateTime(const std::string& text, const TNORVEXFormatSettings& settings,
                                    int currentYear);

// Whether the text reads in the process-wide locale settings (the second forms: given settings and year).
bool IsADateNonAnsi(const std::string& text);
bool IsATimeNonAnsi(const std::string& text);
bool IsADateTimeNonAnsi(const std::string& text);
bool IsADateNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear);
bool IsATimeNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings);
bool IsADateTimeNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear);

// In-place conversions of a field value buffer of bufferSize bytes, by native type: 2 date (32-bit day number),
// 10 time (32-bit milliseconds), 11 timestamp (double: day x 86,400,000 + ms). Other types answer true and leave
// the buffer alone.
//
// ConvertStringToDateTime reads zero-terminated ANSI text and writes the native value; a failed parse answers
// false and writes date-time zero (1899-12-30 00:00). A buffer too small for the native value, or text without
// its zero inside the buffer, fails as well.
bool ConvertStringToDateTime(void* buffer, size_t bufferSize, uint8_t dataType);
// The same for text in the user formats.
bool ConvertFormatToDateTime(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat);
bool ConvertFormatToDateTime(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat, int currentYear);
// Writes the native value as zero-terminated text by FormatDateTime: dates with the date format, times with the
// time format, timestamps with date format + " " + time format (the milliseconds rounded to a whole count
// first). An invalid value, or text that does not fit the buffer, answers false with empty text.
bool ConvertDateTimeToFormat(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat);
bool ConvertDateTimeToFormat(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat, const TNORVEXFormatSettings& settings);

}  // namespace norvex
