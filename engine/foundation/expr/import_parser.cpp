/*
 * Cuts delimited import text into tokens by moving pointers through the caller's buffer instead of
 * copying it. SetExpression has to come first. NextToken then leaves FTokenPtr at the token's
 * start, FPtr just past it and its kind in FToken, and the text, check, column and error methods
 * read that state. Lines are counted only through IncLine, which the caller runs after a line feed
 * token.
 */
#include "engine/foundation/expr/import_parser.h"

#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/string_utils.h"

namespace norvex {

void TNORVEXImportParser::SetExpression(const char* buffer) {
  FExpression = buffer;
  FPtr = buffer;
  FTokenPtr = buffer;
  FStringPtr = buffer;
  FLinePtr = buffer;
  FToken = NORVEX_IMPORT_END;
  FCurLine = 1;
}

void TNORVEXImportParser::SkipBlanks() {
  while (*FPtr == ' ') ++FPtr;
}

uint8_t TNORVEXImportParser::NextToken() {
  SkipBlanks();
  FTokenPtr = FPtr;
  char c = *FPtr;
  if (c == '\'' || c == '"') {
    uint8_t kind = c == '\'' ? NORVEX_IMPORT_SINGLE_QUOTED : NORVEX_IMPORT_DOUBLE_QUOTED;
    const char* p = FPtr + 1;
    for (;;) {
      if (*p == c) {
        // Two quotes of the opening kind are text, not the end: 'a''b' stays one token, and
        // TokenAsString later makes the pair one.
        if (p[1] == c) {
          p += 2;
          continue;
        }
        FPtr = p + 1;
        FStringPtr = FPtr;
        FToken = kind;
        return FToken;
      }
      // A quoted value cannot run over a line end. FPtr stops on the last character before the
      // break, so the error for 'abc shows 'ab; ExpectedTokenError does not return.
      if (*p == 0 || *p == '\n' || *p == '\r') {
        FPtr = p - 1;
        FStringPtr = FPtr;
        FToken = kind;
        ExpectedTokenError(c);
      }
      ++p;
    }
  }
  if (IsTerminator(c)) {
    FToken = static_cast<uint8_t>(c);
    // The closing zero is not stepped over, so further calls keep giving NORVEX_IMPORT_END and
    // never read past the buffer.
    if (c != 0) ++FPtr;
    return FToken;
  }
  // Quotes inside a bare value and blanks after it belong to it; only a terminator ends it.
  const char* p = FPtr;
  while (!IsTerminator(*p)) ++p;
  FPtr = p;
  FToken = NORVEX_IMPORT_VALUE;
  return FToken;
}

std::string TNORVEXImportParser::TokenLiteralString() const {
  if (FTokenPtr == nullptr || FPtr <= FTokenPtr) return std::string();
  return std::string(FTokenPtr, FPtr);
}

std::string TNORVEXImportParser::TokenAsString() const {
  if (FToken == NORVEX_IMPORT_SINGLE_QUOTED || FToken == NORVEX_IMPORT_DOUBLE_QUOTED) {
    const char* first = FTokenPtr + 1;
    // For '' both pointers meet, which gives an empty string.
    const char* last = FStringPtr - 1;  // the closing quote
    std::string inner = last > first ? std::string(first, last) : std::string();
    return ConvertQuotes(FToken == NORVEX_IMPORT_SINGLE_QUOTED ? '\'' : '"', inner);
  }
  return ConvertQuotes(' ', TokenLiteralString());
}

bool TNORVEXImportParser::CheckTokenSymbol(std::string_view text) const {
  return FToken == NORVEX_IMPORT_VALUE && SameText(TokenAsString(), text);
}

bool TNORVEXImportParser::CheckTokenString(std::string_view text) const {
  return (FToken == NORVEX_IMPORT_SINGLE_QUOTED || FToken == NORVEX_IMPORT_DOUBLE_QUOTED) &&
         SameText(TokenAsString(), text);
}

void TNORVEXImportParser::IncLine() {
  ++FCurLine;
  // Right after a line feed token FPtr is the next line's first character, which GetCurColumn
  // counts as column 1.
  FLinePtr = FPtr;
}

int32_t TNORVEXImportParser::GetCurColumn() const {
  if (FTokenPtr == nullptr) return 1;
  return static_cast<int32_t>(FTokenPtr - FLinePtr) + 1;
}

void TNORVEXImportParser::Raise(const std::string& message) {
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName, message + " in " + FErrorContext, FCurLine,
                 GetCurColumn());
}

void TNORVEXImportParser::ExpectedTokenError(char expected) {
  char first = FTokenPtr != nullptr ? *FTokenPtr : 0;
  // Raise does not return, so the second message is built only for a token that has text.
  if (first == 0 || first == '\n' || first == '\r') Raise("Missing " + std::string(1, expected));
  Raise("Expected " + std::string(1, expected) + " but instead found " + TokenLiteralString());
}

void TNORVEXImportParser::ExpectedExpressionError(const std::string& expected) {
  char first = FTokenPtr != nullptr ? *FTokenPtr : 0;
  if (first == 0) Raise("Missing " + expected);
  Raise("Expected " + expected + " but instead found " + TokenLiteralString());
}

void TNORVEXImportParser::InvalidExpressionError() {
  Raise("Invalid expression " + TokenLiteralString() + " found");
}

void TNORVEXImportParser::InvalidError(const std::string& message) { Raise(message); }

}  // namespace norvex
