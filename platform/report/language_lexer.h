#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace norvex {

// The tokens of report expressions, in Pascal's spelling. Keywords and names ignore case; strings are in
// single quotes with '' for a quote and may be joined with #nnn bytes ('a'#13#10'b'); [Field Name] names a
// field of the report's data pipeline.
enum class TReportTokenKind : uint8_t {
  End,
  Integer,
  Double,
  String,
  Name,
  Field,  // [..]
  Plus, Minus, Star, Slash, Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual,
  LeftParen, RightParen, Comma,
  Div, Mod, And, Or, Not,
  // Report code only.
  Assign, Semicolon, Colon, Dot, DotDot, LeftBracket, RightBracket,
};

struct TReportToken {
  TReportTokenKind Kind = TReportTokenKind::End;
  std::string Text;  // the name, field name or string's bytes
  int64_t Integer = 0;
  double Double = 0;
  size_t Position = 0;  // 1-based column in the expression
};

// Splits an expression into tokens; raises EReportError naming the position of a bad character, string or
// number.
std::vector<TReportToken> TokenizeReportExpression(std::string_view text);

// The same for report code: [ and ] are brackets rather than field names, := ; : . and .. are tokens, and
// comments in { }, (* *) and after // are skipped. Position is the 1-based offset in the text.
std::vector<TReportToken> TokenizeReportCode(std::string_view text);

}  // namespace norvex
