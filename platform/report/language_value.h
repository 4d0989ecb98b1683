#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// A value of the report language: nothing (an empty field), an integer, a double (also a date-time: days since
// 1899-12-30), 8-bit text, or a Boolean.
class TReportVariant {
 public:
  enum TKind : uint8_t { Null, Integer, Double, String, Boolean };

  TReportVariant() = default;
  TReportVariant(int64_t value) : FKind(Integer), FInt(value) {}
  TReportVariant(int value) : FKind(Integer), FInt(value) {}
  TReportVariant(double value) : FKind(Double), FDouble(value) {}
  TReportVariant(std::string value) : FKind(String), FText(std::move(value)) {}
  TReportVariant(const char* value) : FKind(String), FText(value) {}
  TReportVariant(bool value) : FKind(Boolean), FInt(value ? 1 : 0) {}

  TKind Kind() const { return FKind; }
  bool IsNull() const { return FKind == Null; }
  bool IsNumber() const { return FKind == Integer || FKind == Double; }

  // Conversions raise EReportError when the value is of another kind; nothing reads as 0, "" or False.
  int64_t AsInteger() const;
  double AsDouble() const;  // integers widen
  const std::string& AsString() const;
  bool AsBoolean() const;
  // The value as text for display: numbers in the shortest form that reads back.
  std::string ToText() const;

  friend bool operator==(const TReportVariant& a, const TReportVariant& b) {
    return a.FKind == b.FKind && a.FInt == b.FInt && a.FDouble == b.FDouble && a.FText == b.FText;
  }

 private:
  TKind FKind = Null;
  int64_t FInt = 0;
  double FDouble = 0;
  std::string FText;
};

const char* ReportKindName(TReportVariant::TKind kind);

}  // namespace norvex
