#pragma once

#include <memory>
#include <string>

#include "platform/report/function_registry.h"
#include "platform/report/language_parser.h"
#include "platform/report/language_value.h"

namespace norvex {

// Where an expression reads [Field]: the report's data pipeline.
class TReportFieldSource {
 public:
  virtual ~TReportFieldSource() = default;
  // The value of the field of that name (ignoring case) at the current row; false when there is no such field.
  virtual bool GetFieldValue(const std::string& name, TReportVariant& value) = 0;
};

// An expression of a report component (a calculated text, a group break), compiled once and evaluated per row.
//
// Calls go to the registered functions first, then to the built-ins Trim, UpperCase, Copy, Pos, Length,
// IntToStr, FormatFloat and FormatDateTime. An unknown function, a wrong number of arguments and a procedure
// used for a value are refused when the expression is compiled and again when it runs (the registry may have
// changed); every error of the language is an EReportError whose message begins with the component's name.
// Errors that a registered function raises of its own (an engine error, say) pass unchanged.
class TReportExpression {
 public:
  TReportExpression(const std::string& text, const std::string& componentName,
                    const TReportFunctionRegistry& registry = TReportFunctionRegistry::Instance());

  // fields may be nullptr when the expression reads none.
  TReportVariant Evaluate(TReportFieldSource* fields) const;

  const std::string& Text() const { return FText; }
  const std::string& ComponentName() const { return FComponent; }

 private:
  std::string FText;
  std::string FComponent;
  const TReportFunctionRegistry& FRegistry;
  std::unique_ptr<TReportExprNode> FRoot;
};

// The operators of the language on evaluated operands (and and or on Booleans without their short circuit).
TReportVariant ReportUnaryOp(TReportTokenKind op, const TReportVariant& value);
TReportVariant ReportBinaryOp(TReportTokenKind op, TReportVariant left, TReportVariant right);

// Built-in functions of the language (argument counts fixed). Answers false for a name that is not built in.
bool FindReportBuiltin(const std::string& name, int& paramCount);
TReportVariant CallReportBuiltin(const std::string& name, const std::vector<TReportVariant>& args);

// FormatFloat's format: '0' a digit always shown, '#' a digit shown when significant, one '.' before the
// decimals, ',' anywhere in the integer part for thousands separators; other characters stand as they are.
std::string ReportFormatFloat(const std::string& format, double value);

}  // namespace norvex
