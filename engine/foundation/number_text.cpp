#include "engine/foundation/number_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "engine/foundation/exceptions.h"

namespace norvex {

const char* const SInvalidInteger = "'%s' is not a valid integer value";
const char* const SInvalidFloat = "'%s' is not a valid floating point value";

void ConvertErrorFmt(const char* format, const std::string& argument) {
  std::string message(format);
  size_t at = message.find("%s");
  if (at != std::string::npos) message.replace(at, 2, argument);
  throw EConvertError(message);
}

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads integer text into at most `bits` bits (32 or 64).
bool TryTextToInteger(const std::string& text, int bits, int64_t& value) {
  size_t i = 0, n = text.size();
  while (i < n && text[i] == ' ') ++i;
  bool negative = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  bool hex = false;
  if (i < n && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    hex = true;
    ++i;
  } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= n) return false;
  uint64_t magnitude = 0;
  if (hex) {
    const uint64_t limit = bits == 32 ? 0xFFFFFFFFull : ~0ull;
    for (; i < n; ++i) {
      int digit = HexValue(text[i]);
      if (digit < 0 || magnitude > (limit >> 4)) return false;
      magnitude = (magnitude << 4) | static_cast<uint64_t>(digit);
    }
    // Hexadecimal text fills the type's bits, the top one being the sign.
    uint64_t result = negative ? (0 - magnitude) : magnitude;
    value = bits == 32 ? static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(result)))
                       : static_cast<int64_t>(result);
    return true;
  }
  const uint64_t limit = (bits == 32 ? (1ull << 31) : (1ull << 63)) - (negative ? 0 : 1);
  for (; i < n; ++i) {
    if (!IsDigit(text[i])) return false;
    uint64_t digit = static_cast<uint64_t>(text[i] - '0');
    if (magnitude > (limit - digit) / 10) return false;
    magnitude = magnitude * 10 + digit;
  }
  value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
  return true;
}

// Float text taken apart: the mantissa's digits (integer and fraction digits in a row), how many of them stand
// after the separator, and the exponent.
struct TDecimalText {
  bool Negative = false;
  std::string Digits;
  int64_t FractionDigits = 0;
  int64_t Exponent = 0;
};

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
  if (!anyDigit) return false;
  if (i < n && (text[i] == 'E' || text[i] == 'e')) {
    ++i;
    bool negativeExponent = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) negativeExponent = text[i++] == '-';
    if (i >= n || !IsDigit(text[i])) return false;
    for (; i < n && IsDigit(text[i]); ++i) {
      if (out.Exponent < 100000000) out.Exponent = out.Exponent * 10 + (text[i] - '0');  // saturates
    }
    if (negativeExponent) out.Exponent = -out.Exponent;
  }
  while (i < n && text[i] == ' ') ++i;
  if (i != n) return false;
  // Drop leading zeros: they carry no value.
  size_t zeros = 0;
  while (zeros + 1 < out.Digits.size() && out.Digits[zeros] == '0' && zeros + 1 < out.Digits.size()) ++zeros;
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

bool TryTextToInt32(const std::string& text, int32_t& value) {
  int64_t v;
  if (!TryTextToInteger(text, 32, v)) return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool TryTextToInt64(const std::string& text, int64_t& value) { return TryTextToInteger(text, 64, value); }

int64_t StrToLargeInt(const std::string& text) {
  int64_t value;
  if (!TryTextToInt64(text, value)) ConvertErrorFmt(SInvalidInteger, text);
  return value;
}

std::string FloatToString(double value) { return FloatToString(value, *GetFormatSettings()); }

std::string FloatToString(double value, const TNORVEXFormatSettings& settings) {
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
  std::string digits = scientific.substr(at, 1) + scientific.substr(at + 2, e - at - 2);
  int exponent = std::stoi(scientific.substr(e + 1));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string result = negative ? "-" : "";
  if (exponent >= 15 || exponent < -5) {
    result += digits[0];
    if (digits.size() > 1) {
      result += settings.DecimalSeparator;
      result.append(digits, 1);
    }
    result += 'E';
    if (exponent < 0) result += '-';
    result += std::to_string(std::abs(exponent));
  } else if (exponent >= 0) {
    size_t integerDigits = static_cast<size_t>(exponent) + 1;
    if (digits.size() <= integerDigits) {
      result += digits;
      result.append(integerDigits - digits.size(), '0');
    } else {
      result.append(digits, 0, integerDigits);
      result += settings.DecimalSeparator;
      result.append(digits, integerDigits);
    }
  } else {
    result += '0';
    result += settings.DecimalSeparator;
    result.append(static_cast<size_t>(-exponent - 1), '0');
    result += digits;
  }
  return result;
}

double TextToFloat(const std::string& text, char decimalSeparator) {
  TDecimalText decimal;
  if (!ScanDecimalText(text, decimalSeparator, decimal)) ConvertErrorFmt(SInvalidFloat, text);
  if (decimal.Digits == "0") return decimal.Negative ? -0.0 : 0.0;
  // A plain "digits e exponent" text for the locale-independent reader.
  int64_t exponent = decimal.Exponent - decimal.FractionDigits;
  std::string canonical = decimal.Digits + "e" + std::to_string(exponent);
  double value = 0;
  auto [end, ec] = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too small underflows to zero; too large is an error.
    if (exponent + static_cast<int64_t>(decimal.Digits.size()) > 0) ConvertErrorFmt(SInvalidFloat, text);
    value = 0;
  } else if (ec != std::errc() || end != canonical.data() + canonical.size()) {
    ConvertErrorFmt(SInvalidFloat, text);
  }
  return decimal.Negative ? -value : value;
}

std::string CurrToString(int64_t value, char decimalSeparator) {
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  std::string result = value < 0 ? "-" : "";
  result += std::to_string(magnitude / 10000);
  uint64_t fraction = magnitude % 10000;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, 4 - digits.size(), '0');
    while (digits.back() == '0') digits.pop_back();
    result += decimalSeparator;
    result += digits;
  }
  return result;
}

int64_t TextToCurr(const std::string& text, char decimalSeparator) {
  TDecimalText decimal;
  if (!ScanDecimalText(text, decimalSeparator, decimal)) ConvertErrorFmt(SInvalidFloat, text);
  // The value in ten-thousandths is Digits x 10^shift.
  int64_t shift = decimal.Exponent - decimal.FractionDigits + 4;
  const std::string& digits = decimal.Digits;
  int64_t kept = static_cast<int64_t>(digits.size()) + (shift < 0 ? shift : 0);
  const unsigned __int128 limit = static_cast<unsigned __int128>(1) << 63;  // magnitude of the most negative
  unsigned __int128 magnitude = 0;
  bool overflow = false;
  for (int64_t i = 0; i < kept && !overflow; ++i) {
    magnitude = magnitude * 10 + static_cast<unsigned>(digits[static_cast<size_t>(i)] - '0');
    overflow = magnitude > limit;
  }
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
  if (overflow || (!decimal.Negative && magnitude == limit)) ConvertErrorFmt(SInvalidFloat, text);
  uint64_t m = static_cast<uint64_t>(magnitude);
  return decimal.Negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m);
}

std::string AnsiFloatToStr(double value) {
  TNORVEXFormatSettings ansi;
  ansi.DecimalSeparator = '.';
  return FloatToString(value, ansi);
}

double StrToAnsiFloat(const std::string& text) { return StrToAnsiFloat(text, *GetFormatSettings()); }

double StrToAnsiFloat(const std::string& text, const TNORVEXFormatSettings& settings) {
  return TextToFloat(ReplaceChar(text, '.', settings.DecimalSeparator), settings.DecimalSeparator);
}

std::string AnsiCurrToStr(int64_t value) { return CurrToString(value, '.'); }

int64_t StrToAnsiCurr(const std::string& text) { return StrToAnsiCurr(text, *GetFormatSettings()); }

int64_t StrToAnsiCurr(const std::string& text, const TNORVEXFormatSettings& settings) {
  return TextToCurr(ReplaceChar(text, '.', settings.DecimalSeparator), settings.DecimalSeparator);
}

double FormatStrToFloat(const std::string& text, char separator) {
  return FormatStrToFloat(text, separator, *GetFormatSettings());
}

double FormatStrToFloat(const std::string& text, char separator, const TNORVEXFormatSettings& settings) {
  return TextToFloat(ReplaceChar(text, separator, settings.DecimalSeparator), settings.DecimalSeparator);
}

int64_t FormatStrToCurr(const std::string& text, char separator) {
  return FormatStrToCurr(text, separator, *GetFormatSettings());
}

int64_t FormatStrToCurr(const std::string& text, char separator, const TNORVEXFormatSettings& settings) {
  return TextToCurr(ReplaceChar(text, separator, settings.DecimalSeparator), settings.DecimalSeparator);
}

std::string FloatToFormatStr(double value, char separator) {
  return FloatToFormatStr(value, separator, *GetFormatSettings());
}

std::string FloatToFormatStr(double value, char separator, const TNORVEXFormatSettings& settings) {
  return ReplaceChar(FloatToString(value, settings), settings.DecimalSeparator, separator);
}

std::string CurrToFormatStr(int64_t value, char separator) {
  return CurrToFormatStr(value, separator, *GetFormatSettings());
}

std::string CurrToFormatStr(int64_t value, char separator, const TNORVEXFormatSettings& settings) {
  return ReplaceChar(CurrToString(value, settings.DecimalSeparator), settings.DecimalSeparator, separator);
}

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

bool IsAFloat(const std::string& text) {
  try {
    StrToAnsiFloat(text);
    return true;
  } catch (const EConvertError&) {
    return false;  // the test only asks whether the text reads
  }
}

bool IsABCD(const std::string& text) {
  try {
    StrToAnsiCurr(text);
    return true;
  } catch (const EConvertError&) {
    return false;  // the test only asks whether the text reads
  }
}

}  // namespace norvex
