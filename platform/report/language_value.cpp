/*
 * Gives typed access to a value without guessing: Null reads as the target type's zero value, an
 * integer widens to a double, and any other difference of kind throws. ToText is the lenient way
 * out and accepts every kind.
 */
#include "platform/report/language_value.h"

#include <charconv>

#include "platform/report/report_errors.h"

namespace norvex {

namespace {
[[noreturn]] void Mismatch(TReportVariant::TKind from, const char* to) {
  throw EReportError(std::string("Incompatible types: ") + ReportKindName(from) + " is not " + to);
}
// AsString returns a reference, so Null needs a string that outlives the call.
const std::string kEmpty;
}  // namespace

const char* ReportKindName(TReportVariant::TKind kind) {
  switch (kind) {
    case TReportVariant::Null: return "Null";
    case TReportVariant::Integer: return "Integer";
    case TReportVariant::Double: return "Double";
    case TReportVariant::String: return "String";
    case TReportVariant::Boolean: return "Boolean";
  }
  return "?";
}

int64_t TReportVariant::AsInteger() const {
  if (FKind == Null) return 0;
  if (FKind != Integer) Mismatch(FKind, "Integer");
  return FInt;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
double TReportVariant::AsDouble() const {
  if (FKind == Null) return 0;
  if (FKind == Integer) return static_cast<double>(FInt);
  if (FKind != Double) Mismatch(FKind, "Double");
  return FDouble;
}

const std::string& TReportVariant::AsString() const {
  if (FKind == Null) return kEmpty;
  if (FKind != String) Mismatch(FKind, "String");
  return FText;
}

bool TReportVariant::AsBoolean() const {
  if (FKind == Null) return false;
  if (FKind != Boolean) Mismatch(FKind, "Boolean");
  return FInt != 0;
}

std::string TReportVariant::ToText() const {
  switch (FKind) {
    case Null: return "";
    case Integer: return std::to_string(FInt);
    // Without a format or precision, to_chars writes the shortest form whatever the locale, so 0.1
    // gives "0.1" and 2.0 gives "2".
    case Double: {
      char buffer[64];
      const auto r = std::to_chars(buffer, buffer + sizeof buffer, FDouble);
      return std::string(buffer, r.ptr);
    }
    case String: return FText;
    case Boolean: return FInt ? "True" : "False";
  }
  return "";
}

}  // namespace norvex
