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
  // Member (report code): Args[0].Name, with the call's arguments after Args[0] when Parenthesised.
  // Index (report code): Args[0][Args[1]].
  enum TKind : uint8_t { Literal, Field, Unary, Binary, Call, Member, Index };
  TKind Kind = Literal;
  TReportVariant Value;             // Literal
  std::string Name;                 // Field, Call
  TReportTokenKind Op = TReportTokenKind::End;  // Unary, Binary
  bool Parenthesised = false;       // Call: written with an argument list, empty or not
  std::vector<std::unique_ptr<TReportExprNode>> Args;  // operands or arguments
  size_t Position = 0;
  int Depth = 1;  // levels of this subtree
  int Bind = -1;  // report code: what the name stands for, set when the code is compiled
};

// Parses an expression in Pascal's syntax and precedence: not and unary signs, then * / div mod and, then
// + - or, then one comparison (= <> < > <= >=). A bare name is a call without arguments; True and False are
// the Boolean constants. Raises EReportError with the position of the fault.
std::unique_ptr<TReportExprNode> ParseReportExpression(std::string_view text);

// Parses one expression of report code from tokens[pos], leaving pos on the first token after it. Code adds
// object.Member, object.Method(arguments) and value[index] to the grammar above; [Field] is not code's.
std::unique_ptr<TReportExprNode> ParseReportCodeExpression(const std::vector<TReportToken>& tokens, size_t& pos);

// The words report code reserves; none of them names a value.
bool IsReportCodeKeyword(const std::string& name);

}  // namespace norvex
