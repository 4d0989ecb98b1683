#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/foundation/base_object.h"

namespace norvex {

// Token kinds of delimited import text besides the one-character tokens (the delimiter, line feed 10,
// carriage return 13), whose kind is their code.
constexpr uint8_t NORVEX_IMPORT_END = 0;
constexpr uint8_t NORVEX_IMPORT_VALUE = 1;         // an unquoted run of characters, never empty
constexpr uint8_t NORVEX_IMPORT_SINGLE_QUOTED = 3;  // 'text', '' standing for one quote
constexpr uint8_t NORVEX_IMPORT_DOUBLE_QUOTED = 4;  // "text", "" standing for one quote

// The tokenizer of delimited text a table imports: one record a line, fields separated by the caller's
// delimiter, values bare or in single or double quotes. It reads a zero-terminated buffer the caller owns and
// keeps unchanged while it works; the caller recognises line ends and calls IncLine after each line feed.
// Errors are raised through the expression services with FErrorCode, the names, the line and the current
// token's column; after an error the parser is of no further use. One thread.
class TNORVEXImportParser : public TNORVEXBaseObject {
 public:
  explicit TNORVEXImportParser(TNORVEXBaseObject* owner) : FOwner(owner) {}

  // Starts on the text: every position at its first character, no token, line 1.
  void SetExpression(const char* buffer);
  // Skips code-32 blanks only.
  void SkipBlanks();
  uint8_t NextToken();
  bool CheckToken(uint8_t kind) const { return FToken == kind; }
  // The raw characters of the current token.
  std::string TokenLiteralString() const;
  // Quoted tokens without their quotes, doubled quotes of that kind made one; other tokens raw with doubled
  // single and double quotes made one.
  std::string TokenAsString() const;
  bool CheckTokenSymbol(std::string_view text) const;
  bool CheckTokenString(std::string_view text) const;
  void IncLine();
  int32_t GetCurColumn() const;

  [[noreturn]] void ExpectedTokenError(char expected);
  [[noreturn]] void ExpectedExpressionError(const std::string& expected);
  [[noreturn]] void InvalidExpressionError();
  [[noreturn]] void InvalidError(const std::string& message);

  TNORVEXBaseObject* FOwner;
  char FFieldDelimiter = ',';
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  const char* FExpression = nullptr;
  const char* FPtr = nullptr;
  const char* FTokenPtr = nullptr;
  uint8_t FToken = NORVEX_IMPORT_END;
  const char* FStringPtr = nullptr;
  int32_t FCurLine = 0;
  const char* FLinePtr = nullptr;

 private:
  bool IsTerminator(char c) const { return c == 0 || c == '\n' || c == '\r' || c == FFieldDelimiter; }
  [[noreturn]] void Raise(const std::string& message);
};

}  // namespace norvex
