/*
 * Turns numbers into text and back, with a decimal separator given by the caller or taken from the
 * format settings. Reading has two stages: ScanDecimalText splits the text into sign, digits and
 * exponent, then ReadFloat builds a double or ReadCurr a Currency counted in ten-thousandths; text
 * that does not read ends in ConvertErrorFmt. Writing starts in FloatToText and CurrToString. The
 * Format functions swap the separator before a read or after a write, and ConvertFormatToNumber
 * and ConvertNumberToFormat do the same in place in a caller's buffer, answering false instead of
 * raising a conversion error.
 */
#include "engine/foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/foundation/bcd.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/numeric_utils.h"

namespace norvex {

// ConvertErrorFmt puts the rejected text in place of the %s.
const char* const SInvalidInteger = "'%s' is not a valid integer value";
const char* const SInvalidFloat = "'%s' is not a valid floating point value";

namespace {

// The same codes as NORVEX_FLOAT and NORVEX_BCD in native_types.h; they have to stay equal.
constexpr uint8_t TypeFloat = 7;
constexpr uint8_t TypeBCD = 8;

}  // namespace

// Always throws, and the readers depend on that: they go on after the call as if the text were
// good. The argument is inserted rather than formatted, so a percent sign in it stays as it is.
void ConvertErrorFmt(const char* format, const std::string& argument) {
  std::string message(format);
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, argument);
  throw EConvertError(message);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Float text taken apart: the mantissa's digits (integer and fraction digits in a row), how many of them stand
// after the separator, and the exponent.
struct TDecimalText {
  bool Negative = false;
  // After a successful scan this holds at least one digit and no leading zeros, so a zero value is
  // exactly "0".
  std::string Digits;
  // The value is Digits x 10^(Exponent - FractionDigits): "12.50" gives Digits 1250 and
  // FractionDigits 2.
  int64_t FractionDigits = 0;
  int64_t Exponent = 0;
};

// Takes the text from left to right: spaces, sign, digits, separator, digits, exponent, spaces.
// The fields of `out` are added to, not reset, so it must be freshly constructed; after a false
// result its content is only partly filled.
bool ScanDecimalText(const std::string& text, char separator, TDecimalText& out) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) out.Negative = text[i++] == '-';
  bool anyDigit = false;
  for (; i < n && IsDigit(text[i]); ++i) {
    out.Digits += text[i];
    anyDigit = true;
  }
  if (i < n && text[i] == separator) {
    for (++i; i < n && IsDigit(text[i]); ++i) {
      out.Digits += text[i];
      ++out.FractionDigits;
      anyDigit = true;
    }
  }
  // One digit on either side of the separator is enough: "5." and ".5" read, a lone sign or
  // separator does not.
  if (!anyDigit) return false;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= n || !IsDigit(text[i])) return false;
    for (; i < n && IsDigit(text[i]); ++i) {
      // Stops growing at nine digits, at most 999999999, so the 64-bit sums the readers form with
      // it cannot overflow.
      if (out.Exponent < 100000000) out.Exponent = out.Exponent * 10 + (text[i] - '0');  // saturates
    }
    if (negativeExponent) out.Exponent = -out.Exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  // Whatever is left over, such as a second separator or a letter, rejects the whole text.
  if (i != n) return false;
  // Drop leading zeros: they carry no value.
  size_t zeros = 0;
  while (zeros + 1 < out.Digits.size() && out.Digits[zeros] == '0') ++zeros;
  out.Digits.erase(0, zeros);
  return true;
}

std::string ReplaceChar(std::string text, char from, char to) {
  if (from == to) return text;
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

}  // namespace

// `value` is written only when the text reads.
bool TryTextToInt32(const std::string& text, int32_t& value) {
  int64_t read;
  if (!TryTextToIntegerBits(text, 32, read)) return false;
  value = static_cast<int32_t>(read);
  return true;
}

bool TryTextToInt64(const std::string& text, int64_t& value) { return TryTextToIntegerBits(text, 64, value); }

int64_t StrToLargeInt(const std::string& text) {
  int64_t value;
  if (!TryTextToInt64(text, value)) ConvertErrorFmt(SInvalidInteger, text);
  return value;
}

std::string FloatToString(double value) { return FloatToString(value, *GetFormatSettings()); }

std::string FloatToString(double value, const TNORVEXFormatSettings& settings) {
  return FloatToText(value, settings.DecimalSeparator);
}

std::string FloatToText(double value, char decimalSeparator) {
  // Not-a-number and the infinities have no digits to lay out, so they leave before the formatting
  // below; both zeros give "0", without a sign.
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // Fifteen significant digits, correctly rounded: d.dddddddddddddde[+-]x.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific, 14);
  std::string scientific(buffer, end);
  bool negative = scientific[0] == '-';
  size_t at = negative ? 1 : 0;
  size_t e = scientific.find('e');
  // Drops the sign and the point: 123.45 arrives as 1.23450000000000e+02 and leaves digits 12345,
  // once the zeros are trimmed, with exponent 2.
  std::string digits = scientific.substr(at, 1) + scientific.substr(at + 2, e - at - 2);
  int exponent = std::stoi(scientific.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = negative ? "-" : "";
  // Plain notation covers exponents -5 to 14: 0.00001 is written out, 0.000001 becomes 1E-6 and
  // 10^15 becomes 1E15.
  if (exponent >= 15 || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) {
      result += decimalSeparator;
      result.append(digits, 1);
    }
    result += 'E';
    if (exponent < 0) result += '-';
    result += std::to_string(std::abs(exponent));
  } else if (exponent >= 0) {
    // With exponent 3, digits 15 are filled up to 1500; with exponent 2, digits 12345 are split
    // into 123 and 45.
    size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits;
      result.append(integerDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, integerDigits);
      result += decimalSeparator;
      result.append(digits, integerDigits);
    }
  } else {
    result += '0';
    result += decimalSeparator;
    // The first digit stands at place -exponent after the separator: 0.00012 has exponent -4, so
    // three zeros precede 12.
    result.append(static_cast<size_t>(-exponent - 1), '0');
    result += digits;
  }
  return result;
}

namespace {

// Reads float text; errors show `shown`, the text as the caller gave it.
double ReadFloat(const std::string& text, char decimalSeparator, const std::string& shown) {
  TDecimalText decimal;
  if (!ScanDecimalText(text, decimalSeparator, decimal)) ConvertErrorFmt(SInvalidFloat, shown);
  // The sign of a zero is kept, and a zero with a huge exponent never reaches from_chars.
  if (decimal.Digits == "0") return decimal.Negative ? -0.0 : 0.0;
  // A plain "digits e exponent" text for the locale-independent reader.
  int64_t exponent = decimal.Exponent - decimal.FractionDigits;
  // "12.50" becomes "1250e-2", which needs no separator.
  std::string canonical = decimal.Digits + "e" + std::to_string(exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is an error, except the largest double's own 15-digit text
    // (1.79769313486232E308 lies just above it), which reads back as the largest double.
    int64_t scientificExponent = exponent + static_cast<int64_t>(decimal.Digits.size()) - 1;
    // The exponent of the first digit tells the two cases apart, since the error code is the same
    // for both: below 0 the number was too small.
    if (scientificExponent < 0) {
      value = 0;
    } else {
      std::string significant = decimal.Digits;
      while (significant.size() > 1 && significant.back() == '0') significant.pop_back();
      // Both sides are 15 digits long here, so comparing them as strings compares them as numbers.
      // Trailing zeros were dropped first so that they do not count against the 15.
      if (scientificExponent != 308 || significant.size() > 15 ||
          significant + std::string(15 - significant.size(), '0') > "179769313486232") {
        ConvertErrorFmt(SInvalidFloat, shown);
      }
      value = std::numeric_limits<double>::max();
    }
  } else if (ec != std::errc() || end != canonical.data() + canonical.size()) {
    ConvertErrorFmt(SInvalidFloat, shown);
  }
  return decimal.Negative ? -value : value;
}

// Reads currency text; errors show `shown`.
Currency ReadCurr(const std::string& text, char decimalSeparator, const std::string& shown) {
  TDecimalText decimal;
  if (!ScanDecimalText(text, decimalSeparator, decimal)) ConvertErrorFmt(SInvalidFloat, shown);
  // The value in ten-thousandths is Digits x 10^shift.
  int64_t shift = decimal.Exponent - decimal.FractionDigits + 4;
  const std::string& digits = decimal.Digits;
  // Can be 0 or negative for tiny values. With "0.00005" it is 0 and the first digit, 5, still
  // rounds up to one ten-thousandth; when negative, the first dropped place is a zero and the
  // result is 0.
  int64_t kept = static_cast<int64_t>(digits.size()) + (shift < 0 ? shift : 0);
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;  // magnitude of the most negative
  unsigned __int128 magnitude = 0;
  bool overflow = false;
  // Checking after each digit keeps the magnitude at no more than 2^63 before the next
  // multiplication, so 128 bits are ample however long the text is.
  for (int64_t i = 0; i < kept && !overflow; ++i) {
    magnitude = magnitude * 10 + static_cast<unsigned>(digits[static_cast<size_t>(i)] - '0');
    overflow = magnitude > limit;
  }
  // The test for zero matters with a large exponent: a zero would never overflow and the loop
  // would run through the whole shift.
  for (int64_t i = 0; i < shift && !overflow && magnitude != 0; ++i) {
    magnitude *= 10;
    overflow = magnitude > limit;
  }
  // Half away from zero on the first digit dropped.
  if (!overflow && shift < 0 && kept >= 0 && kept < static_cast<int64_t>(digits.size()) &&
      digits[static_cast<size_t>(kept)] >= '5') {
    ++magnitude;
    overflow = magnitude > limit;
  }
  // A magnitude of 2^63 exists only as a negative 64-bit value.
  if (overflow || (!decimal.Negative && magnitude == limit)) ConvertErrorFmt(SInvalidFloat, shown);
  uint64_t m = static_cast<uint64_t>(magnitude);
  // Negating as unsigned also covers 2^63, which has no positive signed counterpart.
  return decimal.Negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

}  // namespace

std::string CurrToString(Currency value, char decimalSeparator) {
  // Negated as unsigned, so the most negative value has a magnitude too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string result = value < 0 ? "-" : "";
  result += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    // Restores the zeros lost in the conversion: 10050 has fraction 50, padded to 0050 and trimmed
    // to 005, giving 1.005.
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    result += decimalSeparator;
    result += digits;
  }
  return result;
}

double TextToFloat(const std::string& text, char decimalSeparator) { return ReadFloat(text, decimalSeparator, text); }

Currency TextToCurr(const std::string& text, char decimalSeparator) { return ReadCurr(text, decimalSeparator, text); }

std::string AnsiFloatToStr(double value) { return FloatToText(value, '.'); }

double StrToAnsiFloat(const std::string& text) { return StrToAnsiFloat(text, *GetFormatSettings()); }

double StrToAnsiFloat(const std::string& text, const TNORVEXFormatSettings& settings) {
  // Both the point and the separator of the settings are accepted: with a comma set, "1.5" and
  // "1,5" read alike. An error still shows the text as it was given.
  return ReadFloat(ReplaceChar(text, '.', settings.DecimalSeparator), settings.DecimalSeparator, text);
}

std::string AnsiCurrToStr(Currency value) { return CurrToString(value, '.'); }

Currency StrToAnsiCurr(const std::string& text) { return StrToAnsiCurr(text, *GetFormatSettings()); }

Currency StrToAnsiCurr(const std::string& text, const TNORVEXFormatSettings& settings) {
  return ReadCurr(ReplaceChar(text, '.', settings.DecimalSeparator), settings.DecimalSeparator, text);
}

double FormatStrToFloat(const std::string& text, char separator) {
  return FormatStrToFloat(text, separator, *GetFormatSettings());
}

double FormatStrToFloat(const std::string& text, char separator, const TNORVEXFormatSettings& settings) {
  return ReadFloat(ReplaceChar(text, separator, settings.DecimalSeparator), settings.DecimalSeparator, text);
}

Currency FormatStrToCurr(const std::string& text, char separator) {
  return FormatStrToCurr(text, separator, *GetFormatSettings());
}

Currency FormatStrToCurr(const std::string& text, char separator, const TNORVEXFormatSettings& settings) {
  return ReadCurr(ReplaceChar(text, separator, settings.DecimalSeparator), settings.DecimalSeparator, text);
}

std::string FloatToFormatStr(double value, char separator) {
  return FloatToFormatStr(value, separator, *GetFormatSettings());
}

std::string FloatToFormatStr(double value, char separator, const TNORVEXFormatSettings& settings) {
  // Formats with the separator of the settings first, then exchanges that character for the
  // requested one.
  return ReplaceChar(FloatToString(value, settings), settings.DecimalSeparator, separator);
}

std::string CurrToFormatStr(Currency value, char separator) {
  return CurrToFormatStr(value, separator, *GetFormatSettings());
}

std::string CurrToFormatStr(Currency value, char separator, const TNORVEXFormatSettings& settings) {
  return ReplaceChar(CurrToString(value, settings.DecimalSeparator), settings.DecimalSeparator, separator);
}

bool ConvertFormatToNumber(void* buffer, size_t bufferSize, uint8_t dataType, int32_t places, char separator) {
  return ConvertFormatToNumber(buffer, bufferSize, dataType, places, separator, *GetFormatSettings());
}

// Replaces zero-terminated text in the buffer by its binary number. Other data types are left
// alone and count as success; a buffer too small for the number is left alone and answers false.
// Text that does not read, or has no terminator within bufferSize, stores the number 0 and answers
// false.
bool ConvertFormatToNumber(void* buffer, size_t bufferSize, uint8_t dataType, int32_t places, char separator,
                           const TNORVEXFormatSettings& settings) {
  if (dataType != TypeFloat && dataType != TypeBCD) return true;
  if (bufferSize < (dataType == TypeFloat ? sizeof(double) : sizeof(TBcd))) return false;
  const char* chars = static_cast<const char*>(buffer);
  const void* zero = std::memchr(chars, 0, bufferSize);
  bool ok = zero != nullptr;
  // A copy, because the number is written over the same bytes.
  std::string text = ok ? std::string(chars, static_cast<const char*>(zero)) : std::string();
  if (dataType == TypeFloat) {
    double value = 0;
    try {
      if (ok) value = FormatStrToFloat(text, separator, settings);
    } catch (const EConvertError&) {
      ok = false;  // reported as false with the value 0
      value = 0;
    }
    std::memcpy(buffer, &value, sizeof(value));
  } else {
    // Decimals pass through Currency, so they are limited to its range and rounded to four places
    // before `places` is applied.
    Currency value = 0;
    try {
      if (ok) value = FormatStrToCurr(text, separator, settings);
    } catch (const EConvertError&) {
      ok = false;  // reported as false with the value 0
      value = 0;
    }
    TBcd bcd = CurrToTBCD(value, places);
    std::memcpy(buffer, &bcd, sizeof(bcd));
  }
  return ok;
}

bool ConvertNumberToFormat(void* buffer, size_t bufferSize, uint8_t dataType, char separator) {
  return ConvertNumberToFormat(buffer, bufferSize, dataType, separator, *GetFormatSettings());
}

// The reverse, number to zero-terminated text in the same buffer. The text is built completely
// before the buffer is touched, because the number is read from there.
bool ConvertNumberToFormat(void* buffer, size_t bufferSize, uint8_t dataType, char separator,
                           const TNORVEXFormatSettings& settings) {
  if (dataType != TypeFloat && dataType != TypeBCD) return true;
  std::string text;
  bool ok = bufferSize >= (dataType == TypeFloat ? sizeof(double) : sizeof(TBcd));
  if (ok && dataType == TypeFloat) {
    double value;
    std::memcpy(&value, buffer, sizeof(value));
    text = FloatToFormatStr(value, separator, settings);
  } else if (ok) {
    TBcd bcd;
    std::memcpy(&bcd, buffer, sizeof(bcd));
    try {
      text = CurrToFormatStr(TBCDToCurr(bcd), separator, settings);
    } catch (const Exception&) {
      ok = false;  // a record that holds no decimal: reported as false
    }
  }
  // The terminator needs room as well: 1234.5678 takes 10 bytes and does not fit a buffer of 8. On
  // failure the buffer holds an empty text if it has at least one byte.
  if (!ok || text.size() + 1 > bufferSize) {
    if (bufferSize > 0) static_cast<char*>(buffer)[0] = 0;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

// Read as 32 bits first, so that -1 and 65536 are seen as numbers out of range instead of
// wrapping.
bool IsAWord(const std::string& text) {
  int32_t v;
  return TryTextToInt32(text, v) && v >= 0 && v <= 65535;
}

bool IsASmallInt(const std::string& text) {
  int32_t v;
  return TryTextToInt32(text, v) && v >= -32768 && v <= 32767;
}

bool IsAnInteger(const std::string& text) {
  int32_t v;
  return TryTextToInt32(text, v);
}

bool IsALargeInt(const std::string& text) {
  int64_t v;
  return TryTextToInt64(text, v);
}

// Goes by the current format settings, as StrToAnsiFloat does, so the same text may pass under one
// separator and fail under another.
bool IsAFloat(const std::string& text) {
  try {
    StrToAnsiFloat(text);
    return true;
  } catch (const EConvertError&) {
    return false;  // the test only asks whether the text reads
  }
}

// Tests for the range of Currency: 922337203685477.5807 passes, 922337203685477.5808 passes only
// with a minus sign.
bool IsABCD(const std::string& text) {
  try {
    StrToAnsiCurr(text);
    return true;
  } catch (const EConvertError&) {
    return false;  // the test only asks whether the text reads
  }
}

}  // namespace norvex
