/*
 * Converts dates, times and date-times between text and native values, and booleans between text
 * and bool. Text is read in three ways: a fixed year-month-day form, a user format string, or the
 * separators and field order of locale settings. Each way has Try functions that answer with a
 * bool. The StrTo functions turn a failure into ConvertErrorFmt, the IsA functions discard the
 * value, and the buffer converters replace text with a native value in place. Output driven by a
 * format goes through AppendFormatted. Overloads without settings or a year fetch them from
 * GetFormatSettings and GetCurrentYear.
 */
#include "engine/foundation/date_time_text.h"

#include <cstring>
#include <ctime>

#include "engine/foundation/number_text.h"

namespace norvex {

// Each message goes to ConvertErrorFmt with the rejected text as its one argument, so each keeps a
// single %s.
const char* const SInvalidDate = "'%s' is not a valid date";
const char* const SInvalidTime = "'%s' is not a valid time";
const char* const SInvalidDateTime = "'%s' is not a valid date and time";
const char* const SInvalidBoolean = "'%s' is not a valid boolean";

namespace {

// Type codes the buffer converters accept in dataType. With any other code they leave the buffer
// alone and return true.
constexpr uint8_t TypeDate = 2;
constexpr uint8_t TypeTime = 10;
constexpr uint8_t TypeTimestamp = 11;

// Changes ASCII letters only and ignores the C locale. Other bytes pass through, so an upper-cased
// text keeps its length and its positions match the original.
char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string text) {
  for (char& c : text) c = UpperChar(c);
  return text;
}

bool IsBlank(char c) { return c == ' '; }

// Also strips control characters such as tabs. The unsigned cast keeps bytes above 127 from
// comparing as negative, and so as blanks, where char is signed.
std::string Trim(const std::string& text) {
  size_t first = 0, last = text.size();
  while (first < last && static_cast<unsigned char>(text[first]) <= ' ') ++first;
  while (last > first && static_cast<unsigned char>(text[last - 1]) <= ' ') --last;
  return text.substr(first, last - first);
}

// The width is a minimum for the digits and does not count the sign: 7 in width 2 gives "07", 123
// gives "123" and -5 gives "-05".
std::string Pad(int64_t value, size_t width) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// On failure value stays unassigned, so callers must return before using it.
bool ReadInt(const std::string& text, int& value) {
  int32_t v;
  if (!TryTextToInt32(text, v)) return false;
  value = v;
  return true;
}

// A two-digit year taken within the window before the current year.
int WindowYear(int twoDigits, int currentYear, int window) {
  // The result lies in the 100 years that start at base. With current year 2024 and window 50,
  // base is 1974: 80 gives 1980, while 30 gives 1930, which is below base and moves to 2030. With
  // window 0 nothing moves, and the year stays in the current century.
  int base = currentYear - window;
  int year = (base / 100) * 100 + twoDigits;
  if (window > 0 && year < base) year += 100;
  return year;
}

// Splits at the first two dashes, and the day is all that follows the second. The && chain runs
// left to right, so TryEncodeDate sees the three numbers only once all have been read.
bool TryAnsiDate(const std::string& text, int32_t& date) {
  size_t dash1 = text.find('-');
  if (dash1 == std::string::npos) return false;
  size_t dash2 = text.find('-', dash1 + 1);
  if (dash2 == std::string::npos) return false;
  int year, month, day;
  return ReadInt(text.substr(0, dash1), year) && ReadInt(text.substr(dash1 + 1, dash2 - dash1 - 1), month) &&
         ReadInt(text.substr(dash2 + 1), day) && TryEncodeDate(year, month, day, date);
}

// Takes hour:minute, optionally with :second and .millisecond, and an AM or PM marker. The marker
// is cut out first so that only digits and separators are left to split.
bool TryAnsiTime(const std::string& text, int32_t& time) {
  std::string upper = UpperText(text);
  std::string rest = text;
  int half = -1;  // -1 24-hour form, 0 before noon, 12 after noon
  size_t marker = upper.find("AM");
  if (marker != std::string::npos) {
    half = 0;
  } else if ((marker = upper.find("PM")) != std::string::npos) {
    half = 12;
  }
  // The marker was found in the upper-cased copy, but its position fits rest because both texts
  // have the same length.
  if (half >= 0) rest.erase(marker, 2);
  // Removes the blank left by the marker: "1:05 PM" is "1:05 " after the erase, and that blank
  // would otherwise go to ReadInt with the minutes.
  rest = Trim(rest);
  size_t colon1 = rest.find(':');
  if (colon1 == std::string::npos) return false;
  int hour, minute, second = 0, msec = 0;
  if (!ReadInt(rest.substr(0, colon1), hour)) return false;
  std::string after = rest.substr(colon1 + 1);
  size_t colon2 = after.find(':');
  if (colon2 != std::string::npos) {
    if (!ReadInt(after.substr(0, colon2), minute)) return false;
    std::string seconds = after.substr(colon2 + 1);
    size_t point = seconds.find('.');
    if (point != std::string::npos) {
      if (!ReadInt(seconds.substr(0, point), second) || !ReadInt(seconds.substr(point + 1), msec)) return false;
    } else if (!ReadInt(seconds, second)) {
      return false;
    }
  } else if (!ReadInt(after, minute)) {
    return false;
  }
  // Twelve is the exception on both sides: 12:30 AM is hour 0 and 12:30 PM stays 12, while 1:05 PM
  // becomes 13.
  if (half == 0 && hour == 12) hour = 0;
  if (half == 12 && hour != 12) hour += 12;
  return TryEncodeTime(hour, minute, second, msec, time);
}

// The first blank separates date from time, so a later blank, as before "PM", stays with the time.
// Text without a blank is a time on the zero day if it has a colon, else a date at time 0.
bool TryAnsiDateTime(const std::string& text, TNORVEXDateTime& value) {
  size_t blank = text.find(' ');
  if (blank != std::string::npos) {
    return TryAnsiDate(text.substr(0, blank), value.Date) && TryAnsiTime(text.substr(blank + 1), value.Time);
  }
  if (text.find(':') != std::string::npos) {
    value.Date = DateTimeZeroDay;
    return TryAnsiTime(text, value.Time);
  }
  value.Time = 0;
  return TryAnsiDate(text, value.Date);
}

// The order of the fields as their letters appear in a user format, and its separator.
struct TFormatFields {
  // Filled from the left; 0 marks an unused slot. Dates use at most three slots, times all four.
  char Letters[4] = {0, 0, 0, 0};
  char Separator = 0;  // 0: none, never found in a text
  bool TwelveHour = false;
};

// Reduces a format to its field order: "dd/mm/yyyy" gives D, M, Y with separator '/'. The first
// character that is neither a field letter nor a blank becomes the separator.
TFormatFields ScanDateFormat(const std::string& format) {
  TFormatFields fields;
  int position = -1;
  for (char c : format) {
    char upper = UpperChar(c);
    if (upper == 'D' || upper == 'M' || upper == 'Y') {
      // A run such as "yyyy" counts as one field.
      if (position >= 0 && fields.Letters[position] == upper) continue;
      if (position < 2) fields.Letters[++position] = upper;
    } else if (!IsBlank(c) && fields.Separator == 0) {
      fields.Separator = c;
    }
  }
  return fields;
}

TFormatFields ScanTimeFormat(const std::string& format) {
  TFormatFields fields;
  int position = -1;
  // The preceding character, upper-cased. It is what tells the M of "am" or "pm" from the M of
  // minutes.
  char previous = 0;
  for (char c : format) {
    char upper = UpperChar(c);
    if (upper == 'A' || upper == 'P') {
      previous = upper;
      continue;
    }
    if (upper == 'M' && (previous == 'A' || previous == 'P')) {
      fields.TwelveHour = true;  // "am" or "pm": a marker, not the minutes
      previous = upper;
      continue;
    }
    previous = upper;
    if (upper == 'H' || upper == 'M' || upper == 'S' || upper == 'Z') {
      if (position >= 0 && fields.Letters[position] == upper) continue;
      if (position < 3) fields.Letters[++position] = upper;
    } else if (!IsBlank(c) && fields.Separator == 0) {
      fields.Separator = c;
    }
  }
  return fields;
}

// Cuts the next part from the front of rest: up to the separator (or, with orPoint, up to the first "." when
// the separator does not occur), else the whole rest.
std::string CutPart(std::string& rest, char separator, bool orPoint) {
  // Separator 0 means the format named none, so the search is skipped and the part runs to the
  // point or the end. Once rest is used up, further calls return empty parts.
  size_t at = separator != 0 ? rest.find(separator) : std::string::npos;
  // Splits seconds from milliseconds. "10:20:30.5" yields "10" and "20" at the colons; "30.5" has
  // no colon left, so it is cut at the point into "30" and "5".
  if (at == std::string::npos && orPoint) at = rest.find('.');
  std::string part;
  if (at == std::string::npos) {
    part = rest;
    rest.clear();
  } else {
    part = rest.substr(0, at);
    rest.erase(0, at + 1);
  }
  return part;
}

// Cuts the text into parts and assigns each to the field at the same position in the format. A
// field the format lacks stays 0 and reaches TryEncodeDate that way.
bool TryFormatDate(const std::string& text, const std::string& dateFormat, int currentYear, int32_t& date) {
  TFormatFields fields = ScanDateFormat(dateFormat);
  std::string rest = text;
  int day = 0, month = 0, year = 0;
  size_t yearLength = 0;
  for (int position = 0; position < 3; ++position) {
    std::string part = CutPart(rest, fields.Separator, false);
    char letter = fields.Letters[position];
    if (letter == 0) continue;
    int value;
    if (!ReadInt(part, value)) return false;
    if (letter == 'D') day = value;
    if (letter == 'M') month = value;
    if (letter == 'Y') {
      year = value;
      yearLength = part.size();
    }
  }
  // The written length decides, not the value: "24" is placed in the window, while "0024" remains
  // year 24. The window is fixed at 50 here, unlike in ScanLocaleDate, which takes it from the
  // settings.
  if (yearLength >= 1 && yearLength <= 2) year = WindowYear(year, currentYear, 50);
  return TryEncodeDate(year, month, day, date);
}

// Works like TryFormatDate with up to four fields. AM and PM are looked for only when the format
// itself has such a marker.
bool TryFormatTime(const std::string& text, const std::string& timeFormat, int32_t& time) {
  TFormatFields fields = ScanTimeFormat(timeFormat);
  std::string rest = text;
  int values[4] = {0, 0, 0, 0};  // hour, minute, second, millisecond
  bool afterNoon = false;
  for (int position = 0; position < 4; ++position) {
    std::string part = CutPart(rest, fields.Separator, true);
    if (fields.TwelveHour) {
      // The marker sits in the same part as a number, as in "20 PM" from "10:20 PM", so it is
      // removed and the part trimmed before ReadInt.
      std::string upper = UpperText(part);
      size_t at;
      if ((at = upper.find("AM")) != std::string::npos) {
        part.erase(at, 2);
        afterNoon = false;
      } else if ((at = upper.find("PM")) != std::string::npos) {
        part.erase(at, 2);
        afterNoon = true;
      }
      part = Trim(part);
    }
    char letter = fields.Letters[position];
    if (letter == 0) continue;
    int value;
    if (!ReadInt(part, value)) return false;
    int index = letter == 'H' ? 0 : letter == 'M' ? 1 : letter == 'S' ? 2 : 3;
    values[index] = value;
  }
  // The hour is adjusted only after all parts are read, because the marker usually comes in a
  // later part than the hour.
  if (fields.TwelveHour) {
    if (!afterNoon && values[0] == 12) values[0] = 0;
    if (afterNoon && values[0] != 12) values[0] += 12;
  }
  return TryEncodeTime(values[0], values[1], values[2], values[3], time);
}

bool TryFormatDateTime(const std::string& text, const std::string& dateFormat, const std::string& timeFormat,
                       int currentYear, TNORVEXDateTime& value) {
  // The text splits at its first blank, so the date part itself cannot contain one. Both formats
  // are required; there is no fallback to a date or time alone.
  size_t blank = text.find(' ');
  if (blank == std::string::npos || dateFormat.empty() || timeFormat.empty()) return false;
  return TryFormatDate(text.substr(0, blank), dateFormat, currentYear, value.Date) &&
         TryFormatTime(text.substr(blank + 1), timeFormat, value.Time);
}

// A cursor over text for the locale readers.
struct TScanner {
  // A reference, so the text must outlive the scanner.
  const std::string& Text;
  size_t Pos = 0;

  void SkipBlanks() {
    while (Pos < Text.size() && Text[Pos] == ' ') ++Pos;
  }
  bool AtEnd() const { return Pos >= Text.size(); }
  // Skips blanks before comparing, and they stay skipped when the character does not match. A
  // caller that needs the old position must save Pos first.
  bool Char(char c) {
    SkipBlanks();
    if (Pos < Text.size() && Text[Pos] == c) {
      ++Pos;
      return true;
    }
    return false;
  }
  // An unsigned number of at most 9 digits.
  bool Number(int& value, size_t& length) {
    SkipBlanks();
    size_t start = Pos;
    value = 0;
    // Nine digits at most keep the value at or below 999999999, which fits a 32-bit int. If a
    // tenth digit follows, the return below reports failure, though Pos has already moved.
    while (Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9' && Pos - start < 9) {
      value = value * 10 + (Text[Pos++] - '0');
    }
    length = Pos - start;
    return length > 0 && !(Pos < Text.size() && Text[Pos] >= '0' && Text[Pos] <= '9');
  }
  // The word, ignoring case.
  bool Word(const std::string& word) {
    SkipBlanks();
    // An empty word must not match: an empty AM string in the settings would otherwise be found in
    // every text and turn every time into a morning one.
    if (word.empty() || Text.size() - Pos < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      if (UpperChar(Text[Pos + i]) != UpperChar(word[i])) return false;
    }
    Pos += word.size();
    return true;
  }
};

// Reads two or three numbers joined by the date separator and assigns them in the field order of
// ShortDateFormat. It stops after the date, so the caller decides whether more text may follow.
bool ScanLocaleDate(TScanner& scanner, const TNORVEXFormatSettings& settings, int currentYear, int32_t& date) {
  TFormatFields order = ScanDateFormat(settings.ShortDateFormat);
  int numbers[3];
  size_t lengths[3];
  int count = 0;
  if (!scanner.Number(numbers[0], lengths[0]) || !scanner.Char(settings.DateSeparator) ||
      !scanner.Number(numbers[1], lengths[1])) {
    return false;
  }
  count = 2;
  // Char skips blanks even when it fails, so the position is put back if there is no third number.
  size_t save = scanner.Pos;
  if (scanner.Char(settings.DateSeparator)) {
    if (!scanner.Number(numbers[2], lengths[2])) return false;
    count = 3;
  } else {
    scanner.Pos = save;
  }
  // With two numbers the year stays currentYear and yearLength stays 0, which keeps the window
  // from being applied to it.
  int day = 0, month = 0, year = currentYear;
  size_t yearLength = 0;
  int next = 0;
  // next counts the numbers used and position the format's fields, and the two drift apart when
  // the year is skipped. With order Y, M, D the text "3/5" skips Y, then gives month 3 and day 5.
  for (int position = 0; position < 3 && next < count; ++position) {
    char letter = order.Letters[position];
    if (letter == 'Y' && count == 2) continue;  // two numbers: day and month of the current year
    if (letter == 'D') day = numbers[next];
    if (letter == 'M') month = numbers[next];
    if (letter == 'Y') {
      year = numbers[next];
      yearLength = lengths[next];
    }
    if (letter != 0) ++next;
  }
  if (yearLength >= 1 && yearLength <= 2) year = WindowYear(year, currentYear, settings.TwoDigitYearCenturyWindow);
  return TryEncodeDate(year, month, day, date);
}

// Returns the hours to add: 0 before noon, 12 after noon, -1 if no marker stands here. The
// locale's own strings are tried before the plain AM and PM.
int ScanHalf(TScanner& scanner, const TNORVEXFormatSettings& settings) {
  if (scanner.Word(settings.TimeAMString) || scanner.Word("AM")) return 0;
  if (scanner.Word(settings.TimePMString) || scanner.Word("PM")) return 12;
  return -1;
}

// The marker may stand before or after the time. A trailing one is looked for only if none led, so
// a second marker stays unread and fails the caller's end check.
bool ScanLocaleTime(TScanner& scanner, const TNORVEXFormatSettings& settings, int32_t& time) {
  int half = ScanHalf(scanner, settings);
  int hour, minute, second = 0, msec = 0;
  size_t length;
  if (!scanner.Number(hour, length) || !scanner.Char(settings.TimeSeparator) || !scanner.Number(minute, length)) {
    return false;
  }
  if (scanner.Char(settings.TimeSeparator)) {
    if (!scanner.Number(second, length)) return false;
    if (scanner.Char(settings.DecimalSeparator) && !scanner.Number(msec, length)) return false;
  }
  if (half < 0) half = ScanHalf(scanner, settings);
  if (half >= 0) {
    // With a marker the hour must be 1 to 12. The remainder turns 12 into 0 before half is added:
    // 12 AM gives 0, 12 PM gives 12 and 1 PM gives 13.
    if (hour < 1 || hour > 12) return false;
    hour = hour % 12 + half;
  }
  return TryEncodeTime(hour, minute, second, msec, time);
}

// The whole text must be used up; anything but blanks after the date makes it fail.
bool TryLocaleDate(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear, int32_t& date) {
  TScanner scanner{text};
  if (!ScanLocaleDate(scanner, settings, currentYear, date)) return false;
  scanner.SkipBlanks();
  return scanner.AtEnd();
}

bool TryLocaleTime(const std::string& text, const TNORVEXFormatSettings& settings, int32_t& time) {
  TScanner scanner{text};
  if (!ScanLocaleTime(scanner, settings, time)) return false;
  scanner.SkipBlanks();
  return scanner.AtEnd();
}

// Tries a date, optionally followed by a time, and then the whole text as a time alone. As the
// date comes first, text that fits both readings is taken as a date.
bool TryLocaleDateTime(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear,
                       TNORVEXDateTime& value) {
  TScanner scanner{text};
  value.Time = 0;
  if (ScanLocaleDate(scanner, settings, currentYear, value.Date)) {
    scanner.SkipBlanks();
    if (scanner.AtEnd()) return true;
    if (ScanLocaleTime(scanner, settings, value.Time)) {
      scanner.SkipBlanks();
      if (scanner.AtEnd()) return true;
    }
  }
  // Overwrites any date stored by the failed first attempt. TryLocaleTime starts again from the
  // beginning with its own scanner.
  value.Date = DateTimeZeroDay;
  return TryLocaleTime(text, settings, value.Time);
}

// Runs before any output because the hour usually precedes the marker in a format. It must
// recognise the same three markers as case 'A' in AppendFormatted, and it skips quoted text as
// that function does.
bool HasTwelveHourMarker(const std::string& format) {
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
      continue;
    }
    if (UpperChar(c) != 'A') continue;
    // Five characters cover the longest marker, AM/PM. Calling rfind with position 0 tests for a
    // prefix only.
    std::string ahead = UpperText(format.substr(i, 5));
    if (ahead.rfind("AM/PM", 0) == 0 || ahead.rfind("A/P", 0) == 0 || ahead.rfind("AMPM", 0) == 0) return true;
  }
  return false;
}

void AppendFormatted(std::string& out, const std::string& format, const TNORVEXDateTime& value,
                     const TNORVEXFormatSettings& settings, int depth) {
  // The outer call has depth 0 and two nested levels may follow. Without the limit, a
  // ShortDateFormat containing "ddddd" or "c" would recurse without end.
  if (depth > 2) return;  // a locale format that names itself
  int year, month, day, hour, minute, second, msec;
  DecodeDate(value.Date, year, month, day);
  DecodeTime(value.Time, hour, minute, second, msec);
  // Decided for each format separately, so a nested LongTimeFormat with a marker shows 12-hour
  // time even if the outer format has none.
  bool twelveHour = HasTwelveHourMarker(format);
  char lastToken = 0;
  size_t i = 0, n = format.size();
  while (i < n) {
    char c = format[i];
    char token = UpperChar(c);
    if (c == '\'' || c == '"') {
      // Quoted text is copied without its quotes, and the other kind of quote inside it is plain
      // text. An unclosed quote runs to the end of the format.
      size_t close = format.find(c, i + 1);
      if (close == std::string::npos) close = n;
      out.append(format, i + 1, close - i - 1);
      i = close + 1;
      continue;
    }
    size_t count = 1;
    if (token >= 'A' && token <= 'Z') {
      while (i + count < n && UpperChar(format[i + count]) == token) ++count;
      // An M run whose preceding letter run was H means minutes. Separators do not change
      // lastToken, so in "hh:mm dd/mm" the first mm is minutes and the second, after D, is the
      // month.
      if (token == 'M' && lastToken == 'H') token = 'N';
      lastToken = token;
    }
    switch (token) {
      case 'Y':
        out += count <= 2 ? Pad(year % 100, 2) : Pad(year, 4);
        break;
      case 'M':
        if (count <= 2) {
          out += Pad(month, count);
        } else {
          out += count == 3 ? settings.ShortMonthNames[month - 1] : settings.LongMonthNames[month - 1];
        }
        break;
      case 'N':
        out += Pad(minute, count >= 2 ? 2 : 1);
        break;
      case 'D':
        if (count <= 2) {
          out += Pad(day, count);
        } else if (count == 3) {
          out += settings.ShortDayNames[DayOfWeek(value.Date) - 1];
        } else if (count == 4) {
          out += settings.LongDayNames[DayOfWeek(value.Date) - 1];
        } else {
          // Five letters insert the short date format, six or more the long one.
          AppendFormatted(out, count == 5 ? settings.ShortDateFormat : settings.LongDateFormat, value, settings,
                          depth + 1);
        }
        break;
      case 'H': {
        int shown = hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        if (twelveHour) shown = hour % 12 == 0 ? 12 : hour % 12;
        out += Pad(shown, count >= 2 ? 2 : 1);
        break;
      }
      case 'S':
        out += Pad(second, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        out += Pad(msec, count >= 2 ? 3 : 1);
        break;
      case 'T':
        AppendFormatted(out, count == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, value, settings,
                        depth + 1);
        break;
      case 'C':
        AppendFormatted(out, settings.ShortDateFormat, value, settings, depth + 1);
        // A time of exactly 0 is left out, so midnight prints as the date alone.
        if (value.Time != 0) {
          out += ' ';
          AppendFormatted(out, settings.LongTimeFormat, value, settings, depth + 1);
        }
        // Only one letter is consumed, so each C in a run is expanded by itself.
        count = 1;
        break;
      case 'A': {
        std::string ahead = UpperText(format.substr(i, 5));
        if (ahead.rfind("AM/PM", 0) == 0) {
          // Copies two characters out of the format, which keeps its letter case: "am/pm" prints
          // "pm" in the afternoon. count then replaces the run length so that the whole marker is
          // skipped.
          out.append(format, hour < 12 ? i : i + 3, 2);
          count = 5;
        } else if (ahead.rfind("A/P", 0) == 0) {
          out += format[hour < 12 ? i : i + 2];
          count = 3;
        } else if (ahead.rfind("AMPM", 0) == 0) {
          out += hour < 12 ? settings.TimeAMString : settings.TimePMString;
          count = 4;
        } else {
          out.append(format, i, count);
        }
        break;
      }
      // Slash and colon stand for the locale's separators; a literal one has to be quoted in the
      // format.
      case '/':
        out += settings.DateSeparator;
        break;
      case ':':
        out += settings.TimeSeparator;
        break;
      default:
        out.append(format, i, count);
        break;
    }
    i += count;
  }
}

// The zero-terminated text at the start of the buffer, when its zero lies inside.
bool BufferText(const void* buffer, size_t bufferSize, std::string& text) {
  const char* chars = static_cast<const char*>(buffer);
  const void* zero = std::memchr(chars, 0, bufferSize);
  if (zero == nullptr) return false;
  text.assign(chars, static_cast<const char*>(zero) - chars);
  return true;
}

// Any code but TypeTimestamp gets the integer size, so callers check IsDateTimeType first.
size_t NativeSize(uint8_t dataType) { return dataType == TypeTimestamp ? sizeof(double) : sizeof(int32_t); }

// The caller must have checked the buffer against NativeSize. Copying with memcpy puts no
// alignment demand on the buffer.
void WriteNative(void* buffer, uint8_t dataType, const TNORVEXDateTime& value) {
  if (dataType == TypeDate) {
    std::memcpy(buffer, &value.Date, sizeof(int32_t));
  } else if (dataType == TypeTime) {
    std::memcpy(buffer, &value.Time, sizeof(int32_t));
  } else {
    double timestamp = DateTimeToTimestamp(value);
    std::memcpy(buffer, &timestamp, sizeof(double));
  }
}

bool IsDateTimeType(uint8_t dataType) {
  return dataType == TypeDate || dataType == TypeTime || dataType == TypeTimestamp;
}

// Reads the text in the buffer with `parse` (text, value) and writes the native value in its place: the zero
// date-time when the text does not read. False when it does not read or the buffer cannot hold the value.
template <typename TParse>
bool ConvertTextToDateTime(void* buffer, size_t bufferSize, uint8_t dataType, TParse&& parse) {
  if (!IsDateTimeType(dataType)) return true;
  std::string text;
  TNORVEXDateTime value;
  // The text is copied out of the buffer first, because the native value is later written over the
  // same bytes.
  bool ok = BufferText(buffer, bufferSize, text);
  if (ok) ok = parse(text, value);
  // A buffer too small for the value keeps its text, even if the text was readable: "1:05" in five
  // bytes cannot become an eight-byte timestamp.
  if (bufferSize < NativeSize(dataType)) return false;
  // A failed parse may have filled one half of value, such as a good date before a bad time, so
  // both halves are reset.
  if (!ok) value = TNORVEXDateTime{DateTimeZeroDay, 0};
  WriteNative(buffer, dataType, value);
  return ok;
}

}  // namespace

std::string AnsiDateToStr(int32_t date) {
  int year, month, day;
  DecodeDate(date, year, month, day);
  return Pad(year, 4) + "-" + Pad(month, 2) + "-" + Pad(day, 2);
}

// Seconds appear only when needed: 13:05 gives "13:05" in military form and "01:05 PM" otherwise.
std::string AnsiTimeToStr(int32_t time, bool militaryTime) {
  int hour, minute, second, msec;
  DecodeTime(time, hour, minute, second, msec);
  int shown = hour;
  if (!militaryTime) shown = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
  std::string result = Pad(shown, 2) + ":" + Pad(minute, 2);
  // Seconds are written whenever seconds or milliseconds are not zero, so no milliseconds are lost.
  if (second != 0 || msec != 0) {
    result += ':';
    result += Pad(second, 2);
    if (msec != 0) {
      result += '.';
      // Milliseconds are written as a plain count without padding. TryAnsiTime reads them as a
      // count too, so 5 ms goes out as ".5" and comes back as 5.
      result += std::to_string(msec);
    }
  }
  if (!militaryTime) result += hour < 12 ? " AM" : " PM";
  return result;
}

// The time is written even at midnight. The first blank falls between date and time, which is
// where TryAnsiDateTime splits.
std::string AnsiDateTimeToStr(const TNORVEXDateTime& value, bool militaryTime) {
  return AnsiDateToStr(value.Date) + " " + AnsiTimeToStr(value.Time, militaryTime);
}

// Like the other StrTo functions here, it has no result of its own after a failure and relies on
// ConvertErrorFmt not returning.
int32_t StrToAnsiDate(const std::string& text) {
  int32_t date;
  if (!TryAnsiDate(text, date)) ConvertErrorFmt(SInvalidDate, text);
  return date;
}

int32_t StrToAnsiTime(const std::string& text) {
  int32_t time;
  if (!TryAnsiTime(text, time)) ConvertErrorFmt(SInvalidTime, text);
  return time;
}

TNORVEXDateTime StrToAnsiDateTime(const std::string& text) {
  TNORVEXDateTime value;
  if (!TryAnsiDateTime(text, value)) ConvertErrorFmt(SInvalidDateTime, text);
  return value;
}

std::string AnsiBooleanToStr(bool value) { return value ? "True" : "False"; }

// Accepts just the two words AnsiBooleanToStr writes, in any letter case. Nothing is trimmed, so a
// surrounding blank makes the text invalid.
bool StrToAnsiBoolean(const std::string& text) {
  std::string upper = UpperText(text);
  if (upper == "TRUE") return true;
  if (upper == "FALSE") return false;
  ConvertErrorFmt(SInvalidBoolean, text);
}

bool IsABoolean(const std::string& text) {
  std::string upper = UpperText(text);
  return upper == "TRUE" || upper == "FALSE";
}

bool IsADate(const std::string& text) {
  int32_t date;
  return TryAnsiDate(text, date);
}

bool IsATime(const std::string& text) {
  int32_t time;
  return TryAnsiTime(text, time);
}

bool IsADateTime(const std::string& text) {
  TNORVEXDateTime value;
  return TryAnsiDateTime(text, value);
}

int GetCurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r fills the caller's own struct instead of a shared static one. tm_year counts from
  // 1900, so 124 means 2024.
  localtime_r(&now, &local);
  return local.tm_year + 1900;
}

int32_t FormatStrToDate(const std::string& text, const std::string& dateFormat) {
  return FormatStrToDate(text, dateFormat, GetCurrentYear());
}

// currentYear matters only for years written with one or two digits.
int32_t FormatStrToDate(const std::string& text, const std::string& dateFormat, int currentYear) {
  int32_t date;
  if (!TryFormatDate(text, dateFormat, currentYear, date)) ConvertErrorFmt(SInvalidDate, text);
  return date;
}

int32_t FormatStrToTime(const std::string& text, const std::string& timeFormat) {
  int32_t time;
  if (!TryFormatTime(text, timeFormat, time)) ConvertErrorFmt(SInvalidTime, text);
  return time;
}

TNORVEXDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                                    const std::string& timeFormat) {
  return FormatStrToDateTime(text, dateFormat, timeFormat, GetCurrentYear());
}

TNORVEXDateTime FormatStrToDateTime(const std::string& text, const std::string& dateFormat,
                                    const std::string& timeFormat, int currentYear) {
  TNORVEXDateTime value;
  if (!TryFormatDateTime(text, dateFormat, timeFormat, currentYear, value)) ConvertErrorFmt(SInvalidDateTime, text);
  return value;
}

std::string FormatDateTime(const std::string& format, const TNORVEXDateTime& value) {
  return FormatDateTime(format, value, *GetFormatSettings());
}

std::string FormatDateTime(const std::string& format, const TNORVEXDateTime& value,
                           const TNORVEXFormatSettings& settings) {
  std::string out;
  AppendFormatted(out, format, value, settings, 0);
  return out;
}

// currentYear does two jobs here: it places a short year in the window and supplies the year when
// the text has only a day and a month.
int32_t LocaleStrToDate(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear) {
  int32_t date;
  if (!TryLocaleDate(text, settings, currentYear, date)) ConvertErrorFmt(SInvalidDate, text);
  return date;
}

int32_t LocaleStrToTime(const std::string& text, const TNORVEXFormatSettings& settings) {
  int32_t time;
  if (!TryLocaleTime(text, settings, time)) ConvertErrorFmt(SInvalidTime, text);
  return time;
}

TNORVEXDateTime LocaleStrToDateTime(const std::string& text, const TNORVEXFormatSettings& settings,
                                    int currentYear) {
  TNORVEXDateTime value;
  if (!TryLocaleDateTime(text, settings, currentYear, value)) ConvertErrorFmt(SInvalidDateTime, text);
  return value;
}

bool IsADateNonAnsi(const std::string& text) {
  return IsADateNonAnsi(text, *GetFormatSettings(), GetCurrentYear());
}

bool IsATimeNonAnsi(const std::string& text) { return IsATimeNonAnsi(text, *GetFormatSettings()); }

bool IsADateTimeNonAnsi(const std::string& text) {
  return IsADateTimeNonAnsi(text, *GetFormatSettings(), GetCurrentYear());
}

bool IsADateNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear) {
  int32_t date;
  return TryLocaleDate(text, settings, currentYear, date);
}

bool IsATimeNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings) {
  int32_t time;
  return TryLocaleTime(text, settings, time);
}

bool IsADateTimeNonAnsi(const std::string& text, const TNORVEXFormatSettings& settings, int currentYear) {
  TNORVEXDateTime value;
  return TryLocaleDateTime(text, settings, currentYear, value);
}

// A date or time type accepts only its own form, while a timestamp also takes either alone:
// "12:30" becomes that time on the zero day.
bool ConvertStringToDateTime(void* buffer, size_t bufferSize, uint8_t dataType) {
  auto parse = [dataType](const std::string& text, TNORVEXDateTime& value) {
    if (dataType == TypeDate) return TryAnsiDate(text, value.Date);
    if (dataType == TypeTime) return TryAnsiTime(text, value.Time);
    return TryAnsiDateTime(text, value);
  };
  return ConvertTextToDateTime(buffer, bufferSize, dataType, parse);
}

bool ConvertFormatToDateTime(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  return ConvertFormatToDateTime(buffer, bufferSize, dataType, dateFormat, timeFormat, GetCurrentYear());
}

bool ConvertFormatToDateTime(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat, int currentYear) {
  // Capturing by reference is enough, because ConvertTextToDateTime calls parse before it returns
  // and does not keep it.
  auto parse = [&](const std::string& text, TNORVEXDateTime& value) {
    if (dataType == TypeDate) return TryFormatDate(text, dateFormat, currentYear, value.Date);
    if (dataType == TypeTime) return TryFormatTime(text, timeFormat, value.Time);
    return TryFormatDateTime(text, dateFormat, timeFormat, currentYear, value);
  };
  return ConvertTextToDateTime(buffer, bufferSize, dataType, parse);
}

bool ConvertDateTimeToFormat(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat) {
  return ConvertDateTimeToFormat(buffer, bufferSize, dataType, dateFormat, timeFormat, *GetFormatSettings());
}

// The reverse of ConvertFormatToDateTime: reads the native value from the buffer and writes
// zero-terminated text over it. On failure the buffer holds empty text, unless its size is 0.
bool ConvertDateTimeToFormat(void* buffer, size_t bufferSize, uint8_t dataType, const std::string& dateFormat,
                             const std::string& timeFormat, const TNORVEXFormatSettings& settings) {
  if (!IsDateTimeType(dataType)) return true;
  // This checks only that the native value can be read. The text may need more room and is checked
  // again below: a date takes 4 bytes, but "2024-03-05" needs 11.
  if (bufferSize < NativeSize(dataType)) {
    if (bufferSize > 0) static_cast<char*>(buffer)[0] = 0;
    return false;
  }
  TNORVEXDateTime value;
  bool valid;
  std::string text;
  if (dataType == TypeDate) {
    std::memcpy(&value.Date, buffer, sizeof(int32_t));
    // The value is checked before formatting, because AppendFormatted uses the decoded month and
    // the weekday as indexes into the name arrays.
    valid = IsValidDateDay(value.Date);
    if (valid) text = FormatDateTime(dateFormat, value, settings);
  } else if (dataType == TypeTime) {
    std::memcpy(&value.Time, buffer, sizeof(int32_t));
    valid = value.Time >= 0 && value.Time < MSecsPerDay;
    if (valid) text = FormatDateTime(timeFormat, value, settings);
  } else {
    double timestamp;
    std::memcpy(&timestamp, buffer, sizeof(double));
    value = TimestampToDateTime(timestamp);
    valid = IsValidDateDay(value.Date);
    // The joining blank is where TryFormatDateTime splits the text when reading it back.
    if (valid) text = FormatDateTime(dateFormat + " " + timeFormat, value, settings);
  }
  // The extra byte is for the terminating zero. Text that does not fit is dropped whole rather
  // than cut short.
  if (!valid || text.size() + 1 > bufferSize) {
    static_cast<char*>(buffer)[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace norvex
