#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// What an expression may contain where it is parsed. The byte is a set: bit n stands for modifier n.
enum TNORVEXParseModifiers : uint8_t {
  pmAllowAggregates = 0,
  pmAllowAllFields = 1,
  pmAllowExtPredicates = 2,
  pmAllowParameters = 3,
  pmAllowSubSelects = 4,
  pmAllowTableQualifier = 5,
};

class TNORVEXParseOptions {
 public:
  constexpr TNORVEXParseOptions() = default;
  constexpr TNORVEXParseOptions(std::initializer_list<TNORVEXParseModifiers> modifiers) {
    for (TNORVEXParseModifiers m : modifiers) FBits = static_cast<uint8_t>(FBits | (1u << m));
  }
  static constexpr TNORVEXParseOptions FromByte(uint8_t bits) {
    TNORVEXParseOptions options;
    options.FBits = bits;
    return options;
  }
  constexpr uint8_t Byte() const { return FBits; }
  constexpr bool Contains(TNORVEXParseModifiers m) const { return (FBits >> m) & 1u; }
  constexpr TNORVEXParseOptions With(TNORVEXParseModifiers m) const {
    return FromByte(static_cast<uint8_t>(FBits | (1u << m)));
  }
  constexpr TNORVEXParseOptions Without(TNORVEXParseModifiers m) const {
    return FromByte(static_cast<uint8_t>(FBits & ~(1u << m)));
  }
  constexpr bool operator==(const TNORVEXParseOptions&) const = default;

 private:
  uint8_t FBits = 0;
};

// Token kinds the tokenizer answers; any other kind is the code of a one-character token ("(", "=", ...).
constexpr uint8_t NORVEX_TOKEN_END = 0;
constexpr uint8_t NORVEX_TOKEN_IDENTIFIER = 1;
constexpr uint8_t NORVEX_TOKEN_BRACKETED = 2;  // [name]
constexpr uint8_t NORVEX_TOKEN_STRING = 3;     // 'text'
constexpr uint8_t NORVEX_TOKEN_QUOTED = 4;     // "name"
constexpr uint8_t NORVEX_TOKEN_CHARCODE = 5;   // #65
constexpr uint8_t NORVEX_TOKEN_INTEGER = 6;
constexpr uint8_t NORVEX_TOKEN_NUMBER = 7;     // with a decimal point or an exponent

// Deepest nesting of parentheses and calls the parser follows; deeper text is an invalid expression.
constexpr int32_t NORVEX_EXPR_MAX_NESTING = 256;

// What a statement that owns a parser does for it. A cursor's parser has none: its options refuse "?" and
// sub-selects.
class TNORVEXExprStatementHooks {
 public:
  virtual ~TNORVEXExprStatementHooks() = default;

  // Appends a "?" placeholder to the statement's parameters, in the order met. The statement does not own the
  // token; when a parse fails the tree is freed and the statement drops its parameters with it.
  virtual void AddConstantParameter(TNORVEXExprToken* parameter) = 0;

  // Creates a query of the statement, registers it under the context query (AddSubQuery), marks it as
  // wanting a live result and as a sub-select. The statement's queries own it, never the token tree.
  virtual TNORVEXBaseObject* CreateSubQuery(TNORVEXBaseObject* context) = 0;

  // Parses the sub-select with the statement's shared parser from its current token (SELECT), with
  // callingQuery as its parent, leaving the parser on the first token after the statement; answers the
  // statement text.
  virtual std::string ParseSubQuery(TNORVEXBaseObject* subQuery, TNORVEXBaseObject* callingQuery) = 0;
};

// The tokenizer and expression grammar of the engine: filters parse a whole text with it, and the SQL grammar
// reads keywords and names through it and calls the levels wherever an expression stands.
//
// Use: set the error code, names and context, SetExpression, NextToken, then a grammar level. Every error is
// raised through the expression services with FErrorCode, the names, a message ending in " in " + context,
// and the line and column of the offending text; a failed level frees what it built and the parser stays
// usable. One thread at a time.
class TNORVEXExprParser : public TNORVEXBaseObject {
 public:
  explicit TNORVEXExprParser(TNORVEXBaseObject* owner, TNORVEXExprStatementHooks* statement = nullptr);
  ~TNORVEXExprParser() override = default;

  // Copies the zero-terminated text and resets every position; the first line is numbered lineOffset and
  // starts at column columnOffset, later lines at column 1. NextToken reads the first token.
  void SetExpression(const char* text, int32_t lineOffset, int32_t columnOffset);
  void FreeExpression();

  // Reads the next token and answers its kind.
  uint8_t NextToken();
  uint8_t Token() const { return FToken; }

  // The current token as written; the text from the saved token's start to the current token's end.
  std::string TokenLiteralString() const;
  std::string SaveTokenLiteralString() const;
  // The current token's value: the text between the delimiters of names and strings, doubled quotes made one.
  std::string TokenAsString() const;

  bool TokenIsSymbol() const;
  bool TokenIsString() const { return FToken == NORVEX_TOKEN_STRING; }
  bool CheckToken(uint8_t kind) const { return FToken == kind; }
  // An identifier equal to the word ignoring case (names in brackets or quotes never match a keyword).
  bool CheckTokenSymbol(std::string_view word) const;
  bool CheckTokenString(std::string_view text) const;
  bool SkipToken(uint8_t kind);
  void ErrorIfNotToken(uint8_t kind);
  void ErrorIfNotSkipToken(uint8_t kind);
  void ErrorIfNotSymbol(std::string_view word);

  void MarkStatement() { FStatementPtr = FTokenPtr; }
  // The statement mark, for a statement that parses a nested one with this parser and then takes its mark back.
  int32_t StatementMark() const { return FStatementPtr; }
  void RestoreStatementMark(int32_t mark) { FStatementPtr = mark; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  void MarkSaveToken();
  // From the marked start to the end of the previous token; the expression's without CR and LF.
  std::string StatementAsString() const;
  std::string ExpressionAsString() const;
  std::string GetExpression() const { return FExpression; }

  int32_t GetCurColumn() const;
  int32_t GetCurSaveTokenColumn() const { return FSaveColumn; }

  // A token whose literal is SaveTokenLiteralString, at the saved token's position, made for FObjectContext.
  TNORVEXExprTree GetNewExpToken() const;
  // Raises the invalid-expression error at the saved token when the token is the all-columns field "*".
  void CheckForAllFields(const TNORVEXExprToken* token);

  [[noreturn]] void ExpectedTokenError(char expected);
  [[noreturn]] void ExpectedExpressionError(const std::string& expected, bool atSavedToken);
  [[noreturn]] void InvalidExpressionError(bool atSavedToken);

  // The grammar, loosest to tightest: 1 OR, 2 AND, 3 NOT, 4 comparisons and predicates, 5 + - ||, 6 * / MOD,
  // 7 signs, 8 primaries. Each starts at the current token and leaves the token after what it read.
  TNORVEXExprTree ParseExpression1(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression2(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression3(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression4(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression5(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression6(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression7(TNORVEXParseOptions options);
  TNORVEXExprTree ParseExpression8(TNORVEXParseOptions options);

  // Reads an SQL type name with its length, precision and scale (arguments 1 and 2) into the token. A token
  // that names no type answers false when ignoreMissing is set (nothing read), else raises "SQL data type".
  bool ParseDataTypeExpression(TNORVEXExprToken& fieldToken, TNORVEXParseOptions options, bool ignoreMissing);

  TNORVEXBaseObject* FOwner;
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  TNORVEXBaseObject* FObjectContext = nullptr;
  int32_t FCurLine = 0;

 private:
  friend class TNORVEXParserNesting;

  char At(int32_t pos) const { return FExpression.c_str()[pos]; }
  std::string Text(int32_t from, int32_t to) const;
  void NewLine(int32_t lineStart);
  void SkipBlanksAndComments();
  void ScanQuoted(char quote, uint8_t kind);
  void ScanNumber(bool startsWithPoint);
  [[noreturn]] void Raise(const std::string& message, int32_t line, int32_t column);
  std::string FoundText(bool atSavedToken) const;

  // Depth of the tree a level answered last; a level reads it right after each call it makes.
  int32_t JoinDepth(int32_t left, int32_t right);
  TNORVEXExprTree NewOperatorToken(TNORVEXExprTokenType kind, TNORVEXExprOperator op, uint8_t dataType);
  TNORVEXExprTree ParseExtendedPredicate(TNORVEXExprTree left, TNORVEXParseOptions options, int32_t leftDepth,
                                         bool negated);
  void ParseSubSelect(TNORVEXExprToken& predicate, int32_t& depth);
  TNORVEXExprTree ParseIdentifier(TNORVEXParseOptions options);
  TNORVEXExprTree ParseColumnReference(TNORVEXParseOptions options);
  TNORVEXExprTree ParseConstant();

  // Function calls (the catalogue's syntax).
  TNORVEXExprTree ParseAggregate(TNORVEXExprOperator op, TNORVEXParseOptions options);
  // False when the name is no built-in function.
  bool ParseBuiltInFunction(TNORVEXParseOptions options, TNORVEXExprTree& result);
  TNORVEXExprTree ParseCustomFunction(const TNORVEXFunctionDefinition& definition, TNORVEXParseOptions options);
  TNORVEXExprTree ParseCase(TNORVEXExprTree call, TNORVEXParseOptions options);
  void AppendArgument(TNORVEXExprToken& call, TNORVEXExprTree argument, int32_t& depth);
  void SkipSeparator(std::string_view keyword, const std::string& errorText);

  TNORVEXExprStatementHooks* FStatement;
  std::string FExpression;
  int32_t FSize = 0;
  int32_t FPtr = 0;
  int32_t FTokenPtr = 0;
  int32_t FSaveTokenPtr = -1;
  uint8_t FToken = NORVEX_TOKEN_END;
  int32_t FStringPtr = 0;
  int32_t FStatementPtr = -1;
  int32_t FExpressionPtr = -1;
  int32_t FLastPtr = -1;
  int32_t FLinePtr = 0;
  int32_t FCurSaveTokenLine = 0;
  int32_t FSaveLinePtr = 0;
  int32_t FSaveColumn = 0;
  int32_t FColumnOffset = 0;
  int32_t FLastDepth = 0;
  int32_t FNesting = 0;
};

}  // namespace norvex
