/*
 * Converts values to the text of SQL literals and back by adapting the foundation's conversions to
 * UTF-8 and to date-times held as doubles. Writers split the double into a date and a time part
 * and format what they need. Readers other than the quoting function's counterpart, which does not
 * exist here, share one helper that recodes the input and any conversion error.
 */
#include "engine/components/sql_literals.h"

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/string_utils.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// Runs a reader of 8-bit text; its conversion error comes back with the text as the caller wrote it.
template <typename F>
auto ReadAnsi(const std::string& text, F reader) -> decltype(reader(std::string())) {
  try {
    return reader(UTF8ToAnsi(text));
  } catch (const EConvertError& e) {
    // The message quotes the 8-bit input, so it is recoded into a new exception; other exception
    // types pass unchanged.
    throw EConvertError(AnsiToUTF8(e.what()));
  }
}

}  // namespace

std::string QuotedSQLStr(const std::string& text) { return AnsiToUTF8(ConvertToLiteral(UTF8ToAnsi(text))); }

std::string DateToAnsiStr(double dateTime) { return AnsiDateToStr(FloatToDateTime(dateTime).Date); }

std::string TimeToAnsiStr(double dateTime, bool militaryTime) {
  return AnsiTimeToStr(FloatToDateTime(dateTime).Time, militaryTime);
}

std::string DateTimeToAnsiStr(double dateTime, bool militaryTime) {
  return AnsiDateTimeToStr(FloatToDateTime(dateTime), militaryTime);
}

double AnsiStrToDate(const std::string& text) {
  // A time part of 0 gives a whole number of days: "2013-07-04" becomes 41459.
  return ReadAnsi(text, [](const std::string& t) { return DateTimeToFloat({StrToAnsiDate(t), 0}); });
}

double AnsiStrToTime(const std::string& text) {
  // The zero day adds nothing, so only the fraction remains: "06:00" becomes 0.25.
  return ReadAnsi(text, [](const std::string& t) { return DateTimeToFloat({DateTimeZeroDay, StrToAnsiTime(t)}); });
}

double AnsiStrToDateTime(const std::string& text) {
  return ReadAnsi(text, [](const std::string& t) { return DateTimeToFloat(StrToAnsiDateTime(t)); });
}

std::string BooleanToAnsiStr(bool value) { return AnsiBooleanToStr(value); }

bool AnsiStrToBoolean(const std::string& text) {
  return ReadAnsi(text, [](const std::string& t) { return StrToAnsiBoolean(t); });
}

std::string FloatToAnsiStr(double value) { return AnsiFloatToStr(value); }

double AnsiStrToFloat(const std::string& text) {
  return ReadAnsi(text, [](const std::string& t) { return StrToAnsiFloat(t); });
}

// Currency counts ten-thousandths: -123456 is written as "-12.3456".
std::string CurrToAnsiStr(Currency value) { return AnsiCurrToStr(value); }

Currency AnsiStrToCurr(const std::string& text) {
  return ReadAnsi(text, [](const std::string& t) { return StrToAnsiCurr(t); });
}

}  // namespace norvex
