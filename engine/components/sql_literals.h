#pragma once

#include <string>

#include "engine/foundation/numeric_utils.h"

namespace norvex {

// Values as the text of the engine's SQL literals and back. Texts are UTF-8; they cross to the engine's
// conversions as 8-bit text. Date-times are the platform's: days since 1899-12-30 with the time of day as
// fraction (-1.25 is 1899-12-29 06:00). The readers raise EConvertError with the text in their message.

// 'it''s'; control characters outside the quotes: 'a'+#13+#10+'b'.
std::string QuotedSQLStr(const std::string& text);
// 2013-07-04
std::string DateToAnsiStr(double dateTime);
// 13:05:07.250 in military time, 01:05:07.250 PM otherwise; the seconds appear when they or the milliseconds
// are not 0 (09:15:00.500).
std::string TimeToAnsiStr(double dateTime, bool militaryTime);
std::string DateTimeToAnsiStr(double dateTime, bool militaryTime);
double AnsiStrToDate(const std::string& text);
double AnsiStrToTime(const std::string& text);
double AnsiStrToDateTime(const std::string& text);
std::string BooleanToAnsiStr(bool value);
bool AnsiStrToBoolean(const std::string& text);
// General number text with "." as the decimal separator whatever the locale.
std::string FloatToAnsiStr(double value);
double AnsiStrToFloat(const std::string& text);
std::string CurrToAnsiStr(Currency value);
Currency AnsiStrToCurr(const std::string& text);

}  // namespace norvex
