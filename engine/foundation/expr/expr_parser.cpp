/*
 * Reads the text of an expression and builds its token tree by recursive descent with one token of
 * lookahead. ParseExpression1 to ParseExpression8 go from the loosest operators, OR and AND, down
 * to primaries, and each returns with the current token just behind what it consumed.
 * SetExpression loads the text and leaves the end token current, so NextToken must run once before
 * a parse starts. MarkSaveToken records where a construct begins, and both new tokens and error
 * positions read that record. FLastDepth is a second result of the parse methods, the depth of the
 * tree just returned, and must be read before another one runs.
 */
#include "engine/foundation/expr/expr_parser.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/number_text.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/foundation/string_utils.h"

namespace norvex {

// Counts the parser's recursion through primaries (parentheses, calls, sub-selects) for one scope.
class TNORVEXParserNesting {
 public:
  // The count is taken back by hand before the error, because a destructor does not run for an
  // object whose constructor threw. Without that the counter would stay one too high.
  explicit TNORVEXParserNesting(TNORVEXExprParser& parser) : FParser(parser) {
    if (++FParser.FNesting > NORVEX_EXPR_MAX_NESTING) {
      --FParser.FNesting;
      FParser.InvalidExpressionError(false);
    }
  }
  ~TNORVEXParserNesting() { --FParser.FNesting; }
  TNORVEXParserNesting(const TNORVEXParserNesting&) = delete;
  TNORVEXParserNesting& operator=(const TNORVEXParserNesting&) = delete;

 private:
  TNORVEXExprParser& FParser;
};

namespace {

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
// Covers the control characters as well as the space. Zero is left out because it marks the end of
// the text, and the cast keeps bytes above 127 from counting as negative.
bool IsBlank(char c) { return static_cast<uint8_t>(c) >= 1 && static_cast<uint8_t>(c) <= 32; }

// Removes spaces at both ends and nothing else; a name of spaces alone becomes empty.
std::string TrimBlanks(const std::string& text) {
  size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

// The statement hooks may be null. Sub-selects are then refused, while a parameter is still
// accepted without being registered.
TNORVEXExprParser::TNORVEXExprParser(TNORVEXBaseObject* owner, TNORVEXExprStatementHooks* statement)
    : FOwner(owner), FStatement(statement) {}

// ---- Text and positions ----

void TNORVEXExprParser::SetExpression(const char* text, int32_t lineOffset, int32_t columnOffset) {
  // A null text is taken as an empty one. The offsets place the text within a larger source, so
  // that errors are reported in that source's lines and columns.
  FExpression.assign(text != nullptr ? text : "");
  // Counts the terminating zero, so even an empty expression has size 1 and a size of 0 means that
  // nothing is loaded. FreeExpression relies on this.
  FSize = static_cast<int32_t>(FExpression.size()) + 1;
  FPtr = 0;
  FTokenPtr = 0;
  FLinePtr = 0;
  FStringPtr = 0;
  // -1 marks a position that has not been set, and Text answers an empty string for it.
  FSaveTokenPtr = -1;
  FStatementPtr = -1;
  FExpressionPtr = -1;
  FLastPtr = -1;
  FSaveLinePtr = 0;
  FSaveColumn = 0;
  FToken = NORVEX_TOKEN_END;
  FCurLine = lineOffset;
  FCurSaveTokenLine = lineOffset;
  FColumnOffset = columnOffset;
  FNesting = 0;
}

void TNORVEXExprParser::FreeExpression() {
  // A second call does nothing. After the first, the positions are back at their unset values and
  // point into no text.
  if (FSize == 0) return;
  FExpression.clear();
  FExpression.shrink_to_fit();
  FSize = 0;
  FPtr = FTokenPtr = FLinePtr = FStringPtr = FSaveLinePtr = FSaveColumn = 0;
  FSaveTokenPtr = FStatementPtr = FExpressionPtr = FLastPtr = -1;
  FToken = NORVEX_TOKEN_END;
  FCurLine = FCurSaveTokenLine = 0;
  FColumnOffset = 0;
}

// Takes the half-open range from, to. Unset or reversed positions give an empty string.
std::string TNORVEXExprParser::Text(int32_t from, int32_t to) const {
  if (from < 0 || to <= from) return std::string();
  return FExpression.substr(static_cast<size_t>(from), static_cast<size_t>(to - from));
}

std::string TNORVEXExprParser::TokenLiteralString() const { return Text(FTokenPtr, FPtr); }

// Runs from the saved token to the end of the current one, so the text grows as tokens are read.
// With "<" saved and "=" current, the result is "<=".
std::string TNORVEXExprParser::SaveTokenLiteralString() const { return Text(FSaveTokenPtr, FPtr); }

std::string TNORVEXExprParser::TokenAsString() const {
  if (FToken == NORVEX_TOKEN_BRACKETED || FToken == NORVEX_TOKEN_STRING || FToken == NORVEX_TOKEN_QUOTED) {
    // FStringPtr lies one past the closing delimiter, so both delimiters are left out. For 'ab' at
    // position 0 it is 4, and the range 1 to 3 gives ab.
    std::string inner = Text(FTokenPtr + 1, FStringPtr - 1);
    return ConvertQuotes(FToken == NORVEX_TOKEN_STRING ? '\'' : ' ', inner);
  }
  return ConvertQuotes(' ', TokenLiteralString());
}

// Ends at FLastPtr, the end of the token before the current one. The lookahead token and the
// blanks before it are therefore not part of the text.
std::string TNORVEXExprParser::StatementAsString() const { return Text(FStatementPtr, FLastPtr); }

std::string TNORVEXExprParser::ExpressionAsString() const { return StripCRLFs(Text(FExpressionPtr, FLastPtr)); }

int32_t TNORVEXExprParser::GetCurColumn() const {
  // A comment that crossed a line end leaves the token before it on an earlier line: report the start of the
  // line the scan stands on.
  if (FTokenPtr < FLinePtr) return FColumnOffset;
  // With the line starting at 6, a token at 10 and an offset of 1, the column is 5.
  return (FTokenPtr - FLinePtr) + FColumnOffset;
}

// Must run while the construct's first token is current. The column is worked out now because
// FLinePtr and FColumnOffset change as soon as the scan passes a line end.
void TNORVEXExprParser::MarkSaveToken() {
  FSaveTokenPtr = FTokenPtr;
  FCurSaveTokenLine = FCurLine;
  FSaveLinePtr = FLinePtr;
  FSaveColumn = GetCurColumn();
}

// ---- Tokenizer ----

void TNORVEXExprParser::NewLine(int32_t lineStart) {
  ++FCurLine;
  // The caller's column offset holds for the first line only; later lines start at column 1.
  FColumnOffset = 1;
  FLinePtr = lineStart;
}

void TNORVEXExprParser::SkipBlanksAndComments() {
  int32_t p = FPtr;
  for (;;) {
    char c = At(p);
    if (IsBlank(c)) {
      ++p;
      // A carriage return and line feed pair is consumed together, so it counts as one line.
      if (c == '\r' && At(p) == '\n') ++p;
      if (IsLineEnd(c)) NewLine(p);
      continue;
    }
    if (c == '-' && At(p + 1) == '-') {
      // Stops in front of the line end, which the next pass takes as a blank and counts.
      p += 2;
      while (At(p) != 0 && !IsLineEnd(At(p))) ++p;
      continue;
    }
    if (c == '/' && At(p + 1) == '*') {
      p += 2;
      for (;;) {
        char d = At(p);
        if (d == 0) {
          // The current token stays the one before the comment; its text runs to the end.
          FPtr = p;
          ExpectedTokenError('/');
        }
        if (d == '*' && At(p + 1) == '/') {
          p += 2;
          break;
        }
        ++p;
        if (d == '\r' && At(p) == '\n') ++p;
        if (IsLineEnd(d)) NewLine(p);
      }
      continue;
    }
    break;
  }
  // FPtr is written back at the end, so the scan works on a local position; NewLine has already
  // updated the line data along the way.
  FPtr = p;
}

// Expects FTokenPtr on the opening delimiter. On success FPtr and FStringPtr both stand behind the
// closing one. A line end inside the quotes is an error, just like the end of the text.
void TNORVEXExprParser::ScanQuoted(char closing, uint8_t kind) {
  int32_t p = FTokenPtr + 1;
  for (;;) {
    char c = At(p);
    if (c == 0 || IsLineEnd(c)) {
      FPtr = std::max(p - 1, FTokenPtr);
      FStringPtr = FPtr;
      FToken = kind;
      ExpectedTokenError(closing);
    }
    if (c == closing) {
      // A bracketed name has no escape; in strings and quoted names a doubled delimiter stands for one.
      if (kind != NORVEX_TOKEN_BRACKETED && At(p + 1) == closing) {
        // Both characters are skipped as a pair and remain in the text. In 'it''s' the quotes at 3
        // and 4 are passed over, and the one at 6 closes the string.
        p += 2;
        continue;
      }
      FPtr = p + 1;
      FStringPtr = FPtr;
      FToken = kind;
      return;
    }
    ++p;
  }
}

// Collects what may belong to a number and leaves the judgement to ParseConstant. "1.2.3" becomes
// one token and is left to the conversion there, while a number that began with a point stops at
// the next point.
void TNORVEXExprParser::ScanNumber(bool startsWithPoint) {
  int32_t p = FTokenPtr;
  uint8_t kind = NORVEX_TOKEN_INTEGER;
  if (startsWithPoint) {
    ++p;
    kind = NORVEX_TOKEN_NUMBER;
  }
  while (IsNumeric(At(p))) ++p;
  for (;;) {
    char c = At(p);
    if (c == '+' || c == '-') {
      // A sign belongs to the number right after an E and nowhere else: "1e+5" is one token, and
      // "1e5+2" ends before the plus.
      if (At(p - 1) != 'E' && At(p - 1) != 'e') break;
    } else if (c == '.') {
      if (startsWithPoint) break;
    } else if (!IsNumeric(c) && c != 'E' && c != 'e') {
      break;
    }
    // A point, an exponent or a sign makes it a non-integer, so ParseConstant will not try the
    // integer conversions.
    if (!IsNumeric(c)) kind = NORVEX_TOKEN_NUMBER;
    ++p;
  }
  FPtr = p;
  FToken = kind;
}

uint8_t TNORVEXExprParser::NextToken() {
  // Taken before blanks and comments are skipped, so it marks the true end of the token being
  // left. The statement and expression texts end there.
  FLastPtr = FPtr;
  SkipBlanksAndComments();
  FTokenPtr = FPtr;
  char c = At(FPtr);
  if (IsAlpha(c)) {
    int32_t p = FPtr + 1;
    while (IsAlphaNumeric(At(p)) || IsNonLeading(At(p))) ++p;
    FPtr = p;
    FToken = NORVEX_TOKEN_IDENTIFIER;
  } else if (c == '#') {
    int32_t p = FPtr + 1;
    while (IsNumeric(At(p))) ++p;
    FPtr = p;
    FToken = NORVEX_TOKEN_CHARCODE;
  } else if (c == '\'') {
    ScanQuoted('\'', NORVEX_TOKEN_STRING);
  } else if (c == '"') {
    ScanQuoted('"', NORVEX_TOKEN_QUOTED);
  } else if (c == '[') {
    ScanQuoted(']', NORVEX_TOKEN_BRACKETED);
  } else if (IsNumeric(c)) {
    ScanNumber(false);
  } else if (c == '.' && IsNumeric(At(FPtr + 1))) {
    ScanNumber(true);
  } else if (c == 0) {
    // FPtr stays where it is, so further calls keep answering the end token.
    FToken = NORVEX_TOKEN_END;
  } else {
    // Another character is a token by itself, with its code as the kind. That is what lets the
    // grammar write CheckToken('='), and it means the named kinds must not share a value with such
    // a character.
    ++FPtr;
    FToken = static_cast<uint8_t>(c);
  }
  return FToken;
}

bool TNORVEXExprParser::TokenIsSymbol() const {
  return FToken == NORVEX_TOKEN_IDENTIFIER || FToken == NORVEX_TOKEN_BRACKETED || FToken == NORVEX_TOKEN_QUOTED;
}

// Keywords match unquoted identifiers only, regardless of case. [AND] and "AND" remain names.
bool TNORVEXExprParser::CheckTokenSymbol(std::string_view word) const {
  return FToken == NORVEX_TOKEN_IDENTIFIER && SameText(TokenLiteralString(), word);
}

bool TNORVEXExprParser::CheckTokenString(std::string_view text) const {
  return FToken == NORVEX_TOKEN_STRING && SameText(TokenAsString(), text);
}

bool TNORVEXExprParser::SkipToken(uint8_t kind) {
  if (FToken != kind) return false;
  NextToken();
  return true;
}

void TNORVEXExprParser::ErrorIfNotToken(uint8_t kind) {
  // The kind is printed as a character in the message, so this suits one-character tokens and not
  // the named kinds.
  if (FToken != kind) ExpectedTokenError(static_cast<char>(kind));
}

void TNORVEXExprParser::ErrorIfNotSkipToken(uint8_t kind) {
  ErrorIfNotToken(kind);
  NextToken();
}

void TNORVEXExprParser::ErrorIfNotSymbol(std::string_view word) {
  // Checks without consuming: the caller must still call NextToken.
  if (!CheckTokenSymbol(word)) ExpectedExpressionError(std::string(word), false);
}

// ---- Errors ----

void TNORVEXExprParser::Raise(const std::string& message, int32_t line, int32_t column) {
  // Does not return. The error methods below depend on this: after a raise at the saved position,
  // the second raise is not reached.
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName, message + " in " + FErrorContext, line, column);
}

std::string TNORVEXExprParser::FoundText(bool atSavedToken) const {
  return atSavedToken ? SaveTokenLiteralString() : TokenLiteralString();
}

void TNORVEXExprParser::ExpectedTokenError(char expected) {
  // Looks at the text and not at FToken, because the tokenizer also calls this before the new
  // token's kind has been set.
  char first = At(FTokenPtr);
  std::string message = first == 0 || IsLineEnd(first)
                            ? "Missing " + std::string(1, expected)
                            : "Expected " + std::string(1, expected) + " but instead found " + TokenLiteralString();
  Raise(message, FCurLine, GetCurColumn());
}

void TNORVEXExprParser::ExpectedExpressionError(const std::string& expected, bool atSavedToken) {
  std::string message = FToken == NORVEX_TOKEN_END
                            ? "Missing " + expected
                            : "Expected " + expected + " but instead found " + FoundText(atSavedToken);
  if (atSavedToken) Raise(message, FCurSaveTokenLine, FSaveColumn);
  Raise(message, FCurLine, GetCurColumn());
}

void TNORVEXExprParser::InvalidExpressionError(bool atSavedToken) {
  // Two blanks between "found" and "in": the message has always been written so.
  std::string message = "Invalid expression " + FoundText(atSavedToken) + " found ";
  if (atSavedToken) Raise(message, FCurSaveTokenLine, FSaveColumn);
  Raise(message, FCurLine, GetCurColumn());
}

// ---- Tokens of the tree ----

TNORVEXExprTree TNORVEXExprParser::GetNewExpToken() const {
  TNORVEXExprTree token(new TNORVEXExprToken);
  // The literal covers the saved token up to the end of the current one. A node made before
  // NextToken gets the operator alone, and one made later gets the words in between too.
  token->FTokenLiteral = SaveTokenLiteralString();
  token->FLine = FCurSaveTokenLine;
  token->FColumn = FSaveColumn;
  token->FSourceObject = FObjectContext;
  return token;
}

void TNORVEXExprParser::CheckForAllFields(const TNORVEXExprToken* token) {
  // A lone * may stand as a whole expression but not as an operand. The left side is parsed before
  // its operator is seen, so this is asked as soon as one turns up.
  if (token != nullptr && token->FTokenType == etFIELD && token->FFieldName == "*") InvalidExpressionError(true);
}

int32_t TNORVEXExprParser::JoinDepth(int32_t left, int32_t right) {
  // Two leaves give 2, and a chain of n ANDs gives n + 1. The limit is the one the unpacker
  // applies, so a tree accepted here is not too deep to be read back.
  int32_t depth = std::max(left, right) + 1;
  if (depth > NORVEX_EXPR_MAX_TREE_DEPTH) InvalidExpressionError(false);
  return depth;
}

TNORVEXExprTree TNORVEXExprParser::NewOperatorToken(TNORVEXExprTokenType kind, TNORVEXExprOperator op,
                                                    uint8_t dataType) {
  TNORVEXExprTree token = GetNewExpToken();
  token->FTokenType = kind;
  token->FTokenOperator = op;
  token->FDataType = dataType;
  return token;
}

// ---- Grammar ----

TNORVEXExprTree TNORVEXExprParser::ParseExpression1(TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  TNORVEXExprTree tree = ParseExpression2(options);
  int32_t depth = FLastDepth;
  // A loop, so equal operators group to the left: a OR b OR c becomes (a OR b) OR c with depth 3.
  // A long chain costs no parser recursion, which is why its depth has to be limited separately.
  while (CheckTokenSymbol("OR")) {
    CheckForAllFields(tree.get());
    MarkSaveToken();
    // Checks for the node about to be added before the right side is parsed, so an overlong chain
    // stops without reading another operand.
    JoinDepth(depth, 0);
    TNORVEXExprTree node = NewOperatorToken(etBINARY, eoOR, NORVEX_BOOLEAN);
    node->FLeftExpToken = tree.release();
    NextToken();
    node->FRightExpToken = ParseExpression2(operand).release();
    // The left depth is kept in a local because parsing the right side has overwritten FLastDepth.
    depth = JoinDepth(depth, FLastDepth);
    tree = std::move(node);
  }
  FLastDepth = depth;
  return tree;
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression2(TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  // Operands come from the next level down, so AND binds tighter than OR: a OR b AND c gives a OR
  // (b AND c).
  TNORVEXExprTree tree = ParseExpression3(options);
  int32_t depth = FLastDepth;
  while (CheckTokenSymbol("AND")) {
    CheckForAllFields(tree.get());
    MarkSaveToken();
    JoinDepth(depth, 0);
    TNORVEXExprTree node = NewOperatorToken(etBINARY, eoAND, NORVEX_BOOLEAN);
    node->FLeftExpToken = tree.release();
    NextToken();
    node->FRightExpToken = ParseExpression3(operand).release();
    depth = JoinDepth(depth, FLastDepth);
    tree = std::move(node);
  }
  FLastDepth = depth;
  return tree;
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression3(TNORVEXParseOptions options) {
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(options);
  MarkSaveToken();
  TNORVEXExprTree node = NewOperatorToken(etUNARY, eoNOT, NORVEX_BOOLEAN);
  NextToken();
  // The operand is a whole comparison, so NOT a = b means NOT (a = b), while a following AND is
  // left to the caller.
  node->FLeftExpToken = ParseExpression4(options.Without(pmAllowAllFields)).release();
  FLastDepth = JoinDepth(FLastDepth, 0);
  return node;
}

// Takes at most one comparison or predicate and does not loop: in a = b = c the second sign stays
// unread for the caller. Without an operator the left side is returned as it is, and FLastDepth
// still describes it.
TNORVEXExprTree TNORVEXExprParser::ParseExpression4(TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  TNORVEXExprTree left = ParseExpression5(options);
  int32_t leftDepth = FLastDepth;
  TNORVEXExprTree node;
  if (CheckToken('=')) {
    CheckForAllFields(left.get());
    MarkSaveToken();
    node = NewOperatorToken(etBINARY, eoEQ, NORVEX_BOOLEAN);
    NextToken();
  } else if (CheckToken('<') || CheckToken('>')) {
    CheckForAllFields(left.get());
    bool less = CheckToken('<');
    MarkSaveToken();
    node = NewOperatorToken(etBINARY, less ? eoLT : eoGT, NORVEX_BOOLEAN);
    NextToken();
    // The second character decides the operator. Both "<>" and "><" give eoNE, and "<=" and ">="
    // give eoLE and eoGE.
    if (CheckToken(less ? '>' : '<') || CheckToken('=')) {
      node->FTokenOperator = CheckToken('=') ? (less ? eoLE : eoGE) : eoNE;
      // Read again while the second character is current, so the literal holds both.
      node->FTokenLiteral = SaveTokenLiteralString();
      NextToken();
    }
  } else if (CheckTokenSymbol("LIKE") || CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("IN")) {
    CheckForAllFields(left.get());
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(false);
    MarkSaveToken();
    return ParseExtendedPredicate(std::move(left), operand, leftDepth, false);
  } else if (CheckTokenSymbol("NOT")) {
    CheckForAllFields(left.get());
    MarkSaveToken();
    // NOT has to be consumed to see which predicate follows. It stays the saved token, so the
    // error below and the new node point at it.
    NextToken();
    if (!CheckTokenSymbol("LIKE") && !CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("IN")) {
      ExpectedExpressionError("expression", false);
    }
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
    return ParseExtendedPredicate(std::move(left), operand, leftDepth, true);
  } else if (CheckTokenSymbol("IS")) {
    CheckForAllFields(left.get());
    MarkSaveToken();
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
    NextToken();
    TNORVEXExprOperator op = eoEQ;
    if (CheckTokenSymbol("NOT")) {
      op = eoNE;
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
    } else if (!CheckTokenSymbol("NULL")) {
      ExpectedExpressionError("NULL or NOT", false);
    }
    // Made while NULL is the current token, so the literal reads "IS NULL" or "IS NOT NULL". The
    // test becomes an eoEQ or eoNE node with a NULL constant on the right, which has no text of
    // its own and takes the node's line and column.
    node = NewOperatorToken(etBINARY, op, NORVEX_BOOLEAN);
    TNORVEXExprTree null(new TNORVEXExprToken);
    null->FTokenType = etCONST;
    null->FIsNull = true;
    null->FLine = node->FLine;
    null->FColumn = node->FColumn;
    null->FSourceObject = FObjectContext;
    NextToken();
    node->FLeftExpToken = left.release();
    node->FRightExpToken = null.release();
    // The constant counts as depth 1, so over a plain column the node has depth 2.
    FLastDepth = JoinDepth(leftDepth, 1);
    return node;
  } else {
    return left;
  }
  JoinDepth(leftDepth, 0);
  node->FLeftExpToken = left.release();
  node->FRightExpToken = ParseExpression5(operand).release();
  FLastDepth = JoinDepth(leftDepth, FLastDepth);
  return node;
}

TNORVEXExprTree TNORVEXExprParser::ParseExtendedPredicate(TNORVEXExprTree left, TNORVEXParseOptions operand,
                                                          int32_t leftDepth, bool negated) {
  bool like = CheckTokenSymbol("LIKE");
  bool between = CheckTokenSymbol("BETWEEN");
  TNORVEXExprOperator op = like ? (negated ? eoNOTLIKE : eoLIKE)
                                : between ? (negated ? eoNOTBETWEEN : eoBETWEEN) : (negated ? eoNOTIN : eoIN);
  // Created before the keyword is consumed. For a negated form the saved token is NOT, and the
  // literal becomes "NOT LIKE", for example.
  TNORVEXExprTree node = NewOperatorToken(etEXTBINARY, op, NORVEX_BOOLEAN);
  // Holds the depth of the deepest argument so far; the node's own level is added at the end.
  int32_t depth = leftDepth;
  JoinDepth(depth, 0);
  node->SetArgumentExpToken(0, left.release());
  NextToken();
  if (like) {
    AppendArgument(*node, ParseExpression5(operand), depth);
    if (CheckTokenSymbol("ESCAPE")) {
      NextToken();
      // The escape is a primary, so an operator in it needs parentheses.
      AppendArgument(*node, ParseExpression8(operand), depth);
    }
  } else if (between) {
    // The bounds are parsed below the level of AND. In x BETWEEN 1 AND 2 AND y the first AND
    // therefore separates the bounds, and the second is left for ParseExpression2.
    AppendArgument(*node, ParseExpression5(operand), depth);
    ErrorIfNotSymbol("AND");
    NextToken();
    AppendArgument(*node, ParseExpression5(operand), depth);
  } else {
    ErrorIfNotSkipToken('(');
    if (CheckTokenSymbol("SELECT")) {
      if (!operand.Contains(pmAllowSubSelects) || FStatement == nullptr) InvalidExpressionError(false);
      // Corrects the operator chosen above, since the sub-select form shows itself only after the
      // parenthesis. The unpacker refuses these operators, so such a tree cannot be sent to a
      // peer.
      node->FTokenOperator = negated ? eoNOTSUBIN : eoSUBIN;
      ParseSubSelect(*node, depth);
    } else {
      do {
        // The tested value is argument 0 and the list follows: a IN (1, 2) gives three arguments.
        // The loop body runs first, so an empty list is an error.
        AppendArgument(*node, ParseExpression5(operand), depth);
      } while (SkipToken(','));
    }
    ErrorIfNotSkipToken(')');
  }
  FLastDepth = JoinDepth(depth, 0);
  return node;
}

// Expects SELECT as the current token. The sub-query becomes a leaf of kind etFIELD that carries
// the query object and the statement text, appended as the predicate's next argument.
void TNORVEXExprParser::ParseSubSelect(TNORVEXExprToken& predicate, int32_t& depth) {
  TNORVEXParserNesting nesting(*this);
  MarkSaveToken();
  TNORVEXExprTree placeholder = NewOperatorToken(etFIELD, eoNOTDEFINED, 0);
  TNORVEXBaseObject* callingQuery = FObjectContext;
  TNORVEXBaseObject* query = FStatement->CreateSubQuery(callingQuery);
  placeholder->FSourceObject = query;
  std::string statementText;
  // Tokens made during the sub-query take their source object from here, so the context is
  // switched for just that time.
  FObjectContext = query;
  try {
    statementText = FStatement->ParseSubQuery(query, callingQuery);
  } catch (...) {
    // An error must not leave the parser pointing at the inner query, or later tokens would be
    // tied to it.
    FObjectContext = callingQuery;
    throw;
  }
  FObjectContext = callingQuery;
  placeholder->FTokenLiteral = statementText;
  // The placeholder is a leaf, whatever depth was recorded while the sub-query was parsed.
  FLastDepth = 1;
  AppendArgument(predicate, std::move(placeholder), depth);
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression5(TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  TNORVEXExprTree tree = ParseExpression6(options);
  int32_t depth = FLastDepth;
  while (CheckToken('+') || CheckToken('-') || CheckToken('|')) {
    CheckForAllFields(tree.get());
    MarkSaveToken();
    JoinDepth(depth, 0);
    // The node takes its data type from the left operand, read before the tree is released. "||"
    // is stored as eoADD, the same operator as "+".
    TNORVEXExprTree node = NewOperatorToken(etBINARY, CheckToken('-') ? eoSUB : eoADD, tree->FDataType);
    if (CheckToken('|')) {
      NextToken();
      // A single bar is not an operator; the first was consumed just to look at the second.
      if (!CheckToken('|')) ExpectedTokenError('|');
    }
    node->FLeftExpToken = tree.release();
    NextToken();
    node->FRightExpToken = ParseExpression6(operand).release();
    depth = JoinDepth(depth, FLastDepth);
    tree = std::move(node);
  }
  FLastDepth = depth;
  return tree;
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression6(TNORVEXParseOptions options) {
  TNORVEXParseOptions operand = options.Without(pmAllowAllFields);
  TNORVEXExprTree tree = ParseExpression7(options);
  int32_t depth = FLastDepth;
  // Binds tighter than the additive level, so a + b * 2 gives a + (b * 2). MOD is matched as a
  // word between operands.
  while (CheckToken('*') || CheckToken('/') || CheckTokenSymbol("MOD")) {
    CheckForAllFields(tree.get());
    MarkSaveToken();
    JoinDepth(depth, 0);
    TNORVEXExprOperator op = CheckToken('*') ? eoMUL : CheckToken('/') ? eoDIV : eoMOD;
    TNORVEXExprTree node = NewOperatorToken(etBINARY, op, tree->FDataType);
    node->FLeftExpToken = tree.release();
    NextToken();
    node->FRightExpToken = ParseExpression7(operand).release();
    depth = JoinDepth(depth, FLastDepth);
    tree = std::move(node);
  }
  FLastDepth = depth;
  return tree;
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression7(TNORVEXParseOptions options) {
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(options);
  MarkSaveToken();
  TNORVEXExprTree node = NewOperatorToken(etUNARY, CheckToken('-') ? eoMINUS : eoPLUS, 0);
  NextToken();
  // The operand is a primary, so -a * b means (-a) * b, and a second sign directly behind the
  // first is refused unless it stands in parentheses.
  TNORVEXExprTree operand = ParseExpression8(options.Without(pmAllowAllFields));
  node->FDataType = operand->FDataType;
  // Joins the sign and the operand's literal without the blanks between them: "- 5" becomes "-5".
  // The type and literal must be read before the operand is released.
  node->FTokenLiteral += operand->FTokenLiteral;
  node->FLeftExpToken = operand.release();
  FLastDepth = JoinDepth(FLastDepth, 0);
  return node;
}

TNORVEXExprTree TNORVEXExprParser::ParseExpression8(TNORVEXParseOptions options) {
  // Parentheses use parser stack without adding tree nodes, so the tree depth alone would not
  // bound them. While x in ((x)) is parsed the nesting is 3, although the tree has depth 1.
  TNORVEXParserNesting nesting(*this);
  MarkSaveToken();
  // Right for a leaf. Branches that parse something larger set it again, and the parentheses keep
  // the depth of what they enclose.
  FLastDepth = 1;
  switch (FToken) {
    case NORVEX_TOKEN_IDENTIFIER:
      return ParseIdentifier(options);
    case NORVEX_TOKEN_BRACKETED:
    case NORVEX_TOKEN_QUOTED:
      return ParseColumnReference(options);
    case NORVEX_TOKEN_STRING:
    case NORVEX_TOKEN_CHARCODE:
    case NORVEX_TOKEN_INTEGER:
    case NORVEX_TOKEN_NUMBER:
      return ParseConstant();
    case '(': {
      NextToken();
      TNORVEXExprTree tree = ParseExpression1(options.Without(pmAllowAllFields));
      ErrorIfNotSkipToken(')');
      return tree;
    }
    case '*': {
      if (!options.Contains(pmAllowAllFields)) InvalidExpressionError(false);
      TNORVEXExprTree field = NewOperatorToken(etFIELD, eoNOTDEFINED, 0);
      NORVEX_STRING_ASSIGN_WARNING_OFF
      field->FFieldName = "*";
      NORVEX_STRING_ASSIGN_WARNING_ON
      NextToken();
      return field;
    }
    case '?': {
      if (!options.Contains(pmAllowParameters)) InvalidExpressionError(false);
      TNORVEXExprTree parameter = NewOperatorToken(etCONST, eoNOTDEFINED, 0);
      parameter->FIsNull = true;
      // The statement is given the plain pointer while the tree keeps ownership.
      if (FStatement != nullptr) FStatement->AddConstantParameter(parameter.get());
      NextToken();
      return parameter;
    }
    default:
      ExpectedExpressionError("expression", false);
  }
}

TNORVEXExprTree TNORVEXExprParser::ParseIdentifier(TNORVEXParseOptions options) {
  // The order of the tests settles what a bare name means: aggregate, built-in function, TRUE or
  // FALSE, NULL, custom function and last a column. A column with one of the earlier names can be
  // written in brackets or double quotes, which go straight to ParseColumnReference.
  std::string name = TokenLiteralString();
  TNORVEXExprOperator aggregate = GetOperatorForAggregate(name);
  if (aggregate != eoNOTDEFINED) {
    if (!options.Contains(pmAllowAggregates)) InvalidExpressionError(false);
    return ParseAggregate(aggregate, options);
  }
  TNORVEXExprTree call;
  if (ParseBuiltInFunction(options, call)) return call;
  if (SameText(name, "TRUE") || SameText(name, "FALSE")) {
    TNORVEXExprTree constant = NewOperatorToken(etCONST, eoNOTDEFINED, NORVEX_BOOLEAN);
    // A boolean value takes two bytes, 1 for TRUE and 0 for FALSE.
    constant->SetDataSize(2);
    uint16_t value = SameText(name, "TRUE") ? 1 : 0;
    std::memcpy(constant->Value(), &value, 2);
    NextToken();
    return constant;
  }
  if (SameText(name, "NULL")) {
    TNORVEXExprTree constant = NewOperatorToken(etCONST, eoNOTDEFINED, 0);
    constant->FIsNull = true;
    NextToken();
    return constant;
  }
  TNORVEXExprServices* services = GetExprServices();
  const TNORVEXFunctionDefinition* definition =
      services != nullptr ? services->GetFunctionDefinitionByName(name) : nullptr;
  if (definition != nullptr) return ParseCustomFunction(*definition, options);
  return ParseColumnReference(options);
}

TNORVEXExprTree TNORVEXExprParser::ParseColumnReference(TNORVEXParseOptions options) {
  TNORVEXExprTree field = NewOperatorToken(etFIELD, eoNOTDEFINED, 0);
  // The first name is taken for the column until a point shows that it was the qualifier. A second
  // point is not consumed here.
  field->FFieldName = TrimBlanks(TokenAsString());
  NextToken();
  if (!CheckToken('.')) return field;
  if (!options.Contains(pmAllowTableQualifier)) InvalidExpressionError(false);
  NextToken();
  std::string qualifier = field->FFieldName;
  if (TokenIsSymbol()) {
    field->FFieldName = TrimBlanks(TokenAsString());
  } else if (CheckToken('*')) {
    if (!options.Contains(pmAllowAllFields)) InvalidExpressionError(false);
    NORVEX_STRING_ASSIGN_WARNING_OFF
    field->FFieldName = "*";
    NORVEX_STRING_ASSIGN_WARNING_ON
  } else {
    ExpectedExpressionError("identifier", false);
  }
  // Renewed while the last part is still current, so the literal covers the whole reference, such
  // as t.a.
  field->FTokenLiteral = SaveTokenLiteralString();
  TNORVEXExprServices* services = GetExprServices();
  // The qualifier may be written as a table's file name, so path and extension are removed before
  // it serves as alias.
  field->FSourceAlias =
      StripFilePathAndExtension(qualifier, services != nullptr ? services->GetDataExtension() : std::string());
  NextToken();
  return field;
}

TNORVEXExprTree TNORVEXExprParser::ParseConstant() {
  TNORVEXExprTree constant = NewOperatorToken(etCONST, eoNOTDEFINED, 0);
  std::string literal = TokenLiteralString();
  switch (FToken) {
    case NORVEX_TOKEN_STRING: {
      constant->FDataType = NORVEX_STRING;
      constant->SetValueText(TokenAsString());
      // The data size includes the terminating zero, so a size of 1 means no characters, and ''
      // becomes NULL.
      constant->FIsNull = constant->DataSize() == 1;
      break;
    }
    case NORVEX_TOKEN_CHARCODE: {
      int32_t code = 0;
      // No digits or more than 32 bits is the same fault as #256: not a character constant.
      if (!TryTextToInt32(literal.substr(1), code) || literal.size() < 2 || code < 0 || code > 255) {
        ExpectedExpressionError("character constant", false);
      }
      constant->FDataType = NORVEX_STRING;
      constant->SetValueText(std::string(1, static_cast<char>(code)));
      // The character and its terminating zero: #65 gives "A" with a data size of 2. The size is
      // set outright so that it does not depend on the character, which may itself be zero.
      constant->SetDataSize(2);
      break;
    }
    default: {
      int32_t value32 = 0;
      int64_t value64 = 0;
      // Tries the narrowest type first. 2147483647 is an INTEGER, 2147483648 a LARGEINT, and
      // 9223372036854775808 no longer fits 64 bits and becomes a FLOAT. A minus sign is not part
      // of the literal, so -2147483648 has a LARGEINT operand.
      if (FToken == NORVEX_TOKEN_INTEGER && TryTextToInt32(literal, value32)) {
        constant->FDataType = NORVEX_INTEGER;
        constant->SetDataSize(4);
        std::memcpy(constant->Value(), &value32, 4);
      } else if (FToken == NORVEX_TOKEN_INTEGER && TryTextToInt64(literal, value64)) {
        constant->FDataType = NORVEX_LARGEINT;
        constant->SetDataSize(8);
        std::memcpy(constant->Value(), &value64, 8);
      } else {
        double value = 0;
        try {
          value = StrToAnsiFloat(literal);
        } catch (const EConvertError&) {
          // Turns the conversion error into a parser error with position and context, for texts
          // the scanner let through.
          ExpectedExpressionError("numeric expression", false);
        }
        constant->FDataType = NORVEX_FLOAT;
        constant->SetDataSize(8);
        std::memcpy(constant->Value(), &value, 8);
      }
      break;
    }
  }
  // Must come last: the literal, the error positions and the token kind used above all belong to
  // the constant.
  NextToken();
  return constant;
}

void TNORVEXExprParser::AppendArgument(TNORVEXExprToken& call, TNORVEXExprTree argument, int32_t& depth) {
  // FLastDepth must still describe this argument, so nothing may be parsed between the argument
  // and this call. Depths of 1, 3 and 2 leave 3.
  depth = std::max(depth, FLastDepth);
  // Called for its limit check, and the result is not used. It precedes the release, so the
  // argument still has an owner if it raises.
  JoinDepth(depth, 0);
  call.SetArgumentCount(call.ArgumentCount() + 1);
  call.SetArgumentExpToken(call.ArgumentCount() - 1, argument.release());
}

}  // namespace norvex
