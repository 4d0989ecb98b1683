/*
 * Implements the functions built into the report language. FindReportBuiltin answers from a table
 * whether a name exists and how many arguments it takes, and CallReportBuiltin then runs it by
 * comparing the name with each function in turn. The caller has to match the argument count
 * against the table first, because the call indexes its arguments unchecked. Bad input raises
 * EReportError. Text is handled byte by byte, with positions counted from 1.
 */
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/os_system.h"
#include "platform/report/language_eval.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {

namespace {

struct TBuiltin {
  const char* Name;
  int ParamCount;
};

// A new function needs a row here and a branch in CallReportBuiltin. The count must cover the
// highest a[i] that branch reads.
constexpr TBuiltin kBuiltins[] = {{"Trim", 1},      {"UpperCase", 1},  {"Copy", 3},        {"Pos", 2},
                                  {"Length", 1},    {"IntToStr", 1},   {"FormatFloat", 2}, {"FormatDateTime", 2},
                                  {"LowerCase", 1}, {"TrimLeft", 1},   {"TrimRight", 1},   {"StrToInt", 1},
                                  {"StrToFloat", 1}, {"FloatToStr", 1}, {"Round", 1},      {"Trunc", 1},
                                  {"Abs", 1},       {"Now", 0},        {"Date", 0}};

// A double that fits an integer after rounding or cutting.
int64_t WholeNumber(double value, const char* function) {
  // The limits sit just inside the int64_t range of about 9.22e18, because casting a double
  // outside it is undefined. The negated test also catches NaN, for which both comparisons are
  // false.
  if (!(value > -9.2e18 && value < 9.2e18)) throw EReportError(std::string(function) + ": value out of range");
  return static_cast<int64_t>(value);
}

// Strips spaces and control bytes. The unsigned cast keeps bytes above 127 from counting as
// negative and being cut off. Text of blanks alone gives "".
std::string TrimText(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Copy's rules: a start below 1 is 1, a negative count is 0, the end of the text ends the piece.
std::string CopyText(const std::string& s, int64_t index, int64_t count) {
  if (index < 1) index = 1;
  // A start past the end returns here, as substr would throw for an offset beyond the size.
  // Copy("report", 3, 2) goes on to offset 2 and gives "po".
  if (count <= 0 || index > static_cast<int64_t>(s.size())) return {};
  return s.substr(static_cast<size_t>(index - 1), static_cast<size_t>(count));
}

}  // namespace

bool FindReportBuiltin(const std::string& name, int& paramCount) {
  for (const TBuiltin& b : kBuiltins) {
    if (ReportSameName(b.Name, name)) {
      paramCount = b.ParamCount;
      return true;
    }
  }
  return false;
}

// Splits the format into prefix, digit pattern and suffix, writes the absolute value with the most
// decimals allowed, then trims, pads and groups the digits. With "#,##0.00", 1234.5 is written as
// "1234.50", needs at least one whole digit and two decimals, and comes out as "1,234.50".
std::string ReportFormatFloat(const std::string& format, double value) {
  if (!std::isfinite(value)) throw EReportError("FormatFloat: value is not a finite number");
  // The digit placeholders form one run; text before and after stands as written.
  const size_t first = format.find_first_of("0#");
  // Without a placeholder the format is the whole result and the value does not appear.
  if (first == std::string::npos) return format;
  size_t last = format.find_last_of("0#");
  std::string prefix = format.substr(0, first);
  std::string suffix = format.substr(last + 1);
  const std::string body = format.substr(first, last - first + 1);
  const size_t dot = body.find('.');
  // Without a dot, substr(0, npos) takes the whole body.
  const std::string intPart = body.substr(0, dot);
  const std::string fracPart = dot == std::string::npos ? "" : body.substr(dot + 1);
  // One comma anywhere before the dot turns on grouping by threes; its position does not matter.
  const bool thousands = intPart.find(',') != std::string::npos;
  int minInt = 0, minFrac = 0, maxFrac = 0;
  for (char c : intPart) minInt += c == '0';
  for (char c : fracPart) {
    if (c == '0') ++minFrac, ++maxFrac;
    if (c == '#') ++maxFrac;
  }
  // Keeps the text within the buffer: 309 digits, a point and 30 decimals make 340 characters.
  if (maxFrac > 30) throw EReportError("FormatFloat: more than 30 decimals");
  // The largest double has 309 digits before the point.
  char buffer[400];
  // The sign is left off here and decided after rounding.
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, maxFrac);
  if (r.ec != std::errc()) throw EReportError("FormatFloat: value cannot be written");
  std::string digits(buffer, r.ptr);
  std::string whole = digits.substr(0, digits.find('.'));
  std::string frac = digits.find('.') == std::string::npos ? "" : digits.substr(digits.find('.') + 1);
  while (static_cast<int>(frac.size()) > minFrac && !frac.empty() && frac.back() == '0') frac.pop_back();
  // A lone zero before the point goes when the pattern has no "0" there: 0.5 in "#.##" gives ".5".
  if (whole == "0" && minInt == 0) whole.clear();
  // Pads on the left, so 7 in "000" gives "007".
  if (static_cast<int>(whole.size()) < minInt) whole = std::string(minInt - whole.size(), '0') + whole;
  std::string out;
  for (size_t i = 0; i < whole.size(); ++i) {
    // A comma goes in where a multiple of three digits remains: 1234567 gets one before the digits
    // at index 1 and 4.
    if (thousands && i > 0 && (whole.size() - i) % 3 == 0) out += ',';
    out += whole[i];
  }
  if (!frac.empty()) out += "." + frac;
  // The minus needs a digit other than zero in the output, so -0.001 in "0.00" gives "0.00" and
  // not "-0.00".
  const bool negative = value < 0 && out.find_first_of("123456789") != std::string::npos;
  return prefix + (negative ? "-" : "") + out + suffix;
}

TReportVariant CallReportBuiltin(const std::string& name, const std::vector<TReportVariant>& a) {
  if (ReportSameName(name, "Trim")) return TrimText(a[0].AsString());
  if (ReportSameName(name, "UpperCase")) {
    std::string s = a[0].AsString();
    for (char& c : s) {
      // Shifts ASCII letters only; other bytes pass unchanged.
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return s;
  }
  if (ReportSameName(name, "Copy")) return CopyText(a[0].AsString(), a[1].AsInteger(), a[2].AsInteger());
  if (ReportSameName(name, "Pos")) {
    const std::string& sub = a[0].AsString();
    // find would report an empty text at offset 0, which would come out as position 1.
    if (sub.empty()) return int64_t{0};
    const size_t p = a[1].AsString().find(sub);
    return static_cast<int64_t>(p == std::string::npos ? 0 : p + 1);
  }
  if (ReportSameName(name, "Length")) return static_cast<int64_t>(a[0].AsString().size());
  if (ReportSameName(name, "IntToStr")) return std::to_string(a[0].AsInteger());
  if (ReportSameName(name, "FormatFloat")) return ReportFormatFloat(a[0].AsString(), a[1].AsDouble());
  if (ReportSameName(name, "FormatDateTime")) {
    const TNORVEXDateTime moment = FloatToDateTime(a[1].AsDouble());
    if (moment.Date == 0) throw EReportError("FormatDateTime: value is not a date-time");
    return FormatDateTime(a[0].AsString(), moment);
  }
  if (ReportSameName(name, "LowerCase")) {
    std::string s = a[0].AsString();
    for (char& c : s) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return s;
  }
  if (ReportSameName(name, "TrimLeft") || ReportSameName(name, "TrimRight")) {
    const std::string& s = a[0].AsString();
    const std::string t = TrimText(s);
    if (t.empty()) return t;
    // The text before the trimmed part is all blanks and the trimmed part starts with a non-blank,
    // so the first match is the right one.
    const size_t at = s.find(t);
    return ReportSameName(name, "TrimLeft") ? s.substr(at) : s.substr(0, at + t.size());
  }
  if (ReportSameName(name, "StrToInt")) {
    const std::string s = TrimText(a[0].AsString());
    int64_t value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // The number must fill the whole trimmed text: "12a" stops early and is refused. Overflow
    // shows in r.ec.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) {
      throw EReportError("'" + s + "' is not a valid integer value");
    }
    return value;
  }
  if (ReportSameName(name, "StrToFloat")) {
    const std::string s = TrimText(a[0].AsString());
    double value = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also reads "inf" and "nan", so the result is checked for being finite.
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(value)) {
      throw EReportError("'" + s + "' is not a valid floating point value");
    }
    return value;
  }
  if (ReportSameName(name, "FloatToStr")) return TReportVariant(a[0].AsDouble()).ToText();
  // 2.5 gives 2 and 3.5 gives 4, as long as the default floating point rounding mode is in force.
  if (ReportSameName(name, "Round")) {
    // Halves go to the even neighbour, as Pascal's Round does.
    return WholeNumber(std::nearbyint(a[0].AsDouble()), "Round");
  }
  if (ReportSameName(name, "Trunc")) return WholeNumber(std::trunc(a[0].AsDouble()), "Trunc");
  if (ReportSameName(name, "Abs")) {
    if (a[0].Kind() == TReportVariant::Integer) {
      // The lowest integer has no positive counterpart in 64 bits. An integer argument otherwise
      // stays an integer.
      if (a[0].AsInteger() == INT64_MIN) throw EReportError("Integer overflow");
      return a[0].AsInteger() < 0 ? -a[0].AsInteger() : a[0].AsInteger();
    }
    return std::fabs(a[0].AsDouble());
  }
  if (ReportSameName(name, "Now")) return LocalDateTimeNow();
  // The whole part of the date-time is the day, so floor drops the time.
  if (ReportSameName(name, "Date")) return std::floor(LocalDateTimeNow());
  throw EReportError("Unknown function " + name);
}

}  // namespace norvex
