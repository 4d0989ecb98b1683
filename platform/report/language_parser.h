#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/report/language_lexer.h"
#include "platform/report/language_value.h"

namespace norvex {

// One node of a parsed expression.
struct TReportExprNode {
  enum TKind : uint8_t { Literal, Field, Unary, Binary, Call };
  TKind Kind = Literal;
  TReportVariant Value;             // Literal
  std::string Name;                 // Field, Call
  TReportTokenKind Op = TReportTokenKind::End;  // Unary, Binary
  bool Parenthesised = false;       // Call: written with an argument list, empty or not
  std::vector<std::unique_ptr<TReportExprNode>> Args;  // operands or arguments
  size_t Position = 0;
  int Depth = 1;  // levels of this subtree
};

// Parses an expression in Pascal's syntax and precedence: not and unary signs, then * / div mod and, then
// + - or, then one comparison (= <> < > <= >=). A bare name is a call without arguments; True and False are
// the Boolean constants. Raises EReportError with the position of the fault.
std::unique_ptr<TReportExprNode> ParseReportExpression(std::string_view text);

}  // namespace norvex
