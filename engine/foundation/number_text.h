#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/foundation/format_settings.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

// Raises EConvertError with the format's first "%s" replaced by the argument.
[[noreturn]] void ConvertErrorFmt(const char* format, const std::string& argument);

// Messages of the number conversions.
extern const char* const SInvalidInteger;  // "'%s' is not a valid integer value"
extern const char* const SInvalidFloat;    // "'%s' is not a valid floating point value"

// Integer text as StrToInteger reads it: leading blanks, an optional sign, then decimal digits, or hexadecimal
// digits after "$", "x" or "0x"; nothing may follow. Decimal text must lie in the type's range; hexadecimal text
// may use all the type's bits (so "$FFFFFFFF" reads as -1 into 32 bits). The 32-bit form is StrToInteger's
// answer without the exception; the 64-bit form is the same grammar in 64 bits.
bool TryTextToInt32(const std::string& text, int32_t& value);
bool TryTextToInt64(const std::string& text, int64_t& value);
// The same, raising "'%s' is not a valid integer value".
int64_t StrToLargeInt(const std::string& text);

// Float text in the general form: up to 15 significant digits (rounded), no trailing zeros, the decimal
// separator only when a fraction remains. Values whose magnitude is below 0.00001 or that have more than 15
// digits before the point are written as a mantissa in the same form, "E", "-" for a negative exponent and the
// exponent's digits without padding: 1.5E-7, 1E20, -1.23456789012346E17. Zero is "0"; infinities and NaN are
// "INF", "-INF" and "NAN" (which no reader here accepts).
std::string FloatToString(double value);
std::string FloatToString(double value, const TNORVEXFormatSettings& settings);
std::string FloatToText(double value, char decimalSeparator);

// Reads float text: blanks, an optional sign, digits with at most one decimal separator (at least one digit),
// an optional exponent ("E" or "e", optional sign, digits) and blanks. A value too large for a double raises
// "'%s' is not a valid floating point value", as does any other text; a value too small reads as zero.
double TextToFloat(const std::string& text, char decimalSeparator);

// Currency: a signed 64-bit count of ten-thousandths. The general text has no leading zeros, at most four
// decimals and no trailing zeros: 12.5, -0.0001, 0.
std::string CurrToString(Currency value, char decimalSeparator);
// Reads currency text of the float grammar above, rounding half away from zero to four decimals; text out of
// the currency range raises "'%s' is not a valid floating point value".
Currency TextToCurr(const std::string& text, char decimalSeparator);

// ANSI forms: the general texts with "." as the decimal separator, whatever the locale. The readers first
// replace every "." by the locale's decimal separator, so under a comma locale "1.5" and "1,5" both read.
std::string AnsiFloatToStr(double value);
double StrToAnsiFloat(const std::string& text);
double StrToAnsiFloat(const std::string& text, const TNORVEXFormatSettings& settings);
std::string AnsiCurrToStr(Currency value);
Currency StrToAnsiCurr(const std::string& text);
Currency StrToAnsiCurr(const std::string& text, const TNORVEXFormatSettings& settings);

// User formats with a chosen decimal separator (the cursor's text import and export). The readers replace
// every separator by the locale's decimal separator before reading; the writers write the general text and
// replace the locale's decimal separator by the given one.
double FormatStrToFloat(const std::string& text, char separator);
double FormatStrToFloat(const std::string& text, char separator, const TNORVEXFormatSettings& settings);
Currency FormatStrToCurr(const std::string& text, char separator);
Currency FormatStrToCurr(const std::string& text, char separator, const TNORVEXFormatSettings& settings);
std::string FloatToFormatStr(double value, char separator);
std::string FloatToFormatStr(double value, char separator, const TNORVEXFormatSettings& settings);
std::string CurrToFormatStr(Currency value, char separator);
std::string CurrToFormatStr(Currency value, char separator, const TNORVEXFormatSettings& settings);

// In-place conversions of a field value buffer of bufferSize bytes with a user decimal separator, by native
// type: 7 float (8-byte double), 8 BCD (the 34-byte record, built with the given places). Other types answer
// true and leave the buffer alone.
//
// ConvertFormatToNumber reads the buffer's zero-terminated text and writes the value; a failed parse (text
// without its zero inside the buffer included) answers false and writes the value 0. A buffer too small for the
// value answers false and is left alone.
bool ConvertFormatToNumber(void* buffer, size_t bufferSize, uint8_t dataType, int32_t places, char separator);
bool ConvertFormatToNumber(void* buffer, size_t bufferSize, uint8_t dataType, int32_t places, char separator,
                           const TNORVEXFormatSettings& settings);
// ConvertNumberToFormat writes the value as zero-terminated text; a BCD record that holds no valid value, or
// text that does not fit the buffer, answers false with empty text.
bool ConvertNumberToFormat(void* buffer, size_t bufferSize, uint8_t dataType, char separator);
bool ConvertNumberToFormat(void* buffer, size_t bufferSize, uint8_t dataType, char separator,
                           const TNORVEXFormatSettings& settings);

// Type tests of literal texts: true when the conversion succeeds.
bool IsAWord(const std::string& text);      // 32-bit integer text in 0 to 65,535
bool IsASmallInt(const std::string& text);  // 32-bit integer text in -32,768 to 32,767
bool IsAnInteger(const std::string& text);  // 32-bit integer text
bool IsALargeInt(const std::string& text);  // 64-bit integer text
bool IsAFloat(const std::string& text);     // accepted by StrToAnsiFloat
bool IsABCD(const std::string& text);       // accepted by StrToAnsiCurr

}  // namespace norvex
