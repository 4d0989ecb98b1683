/*
 * Checks the import tokenizer by comparing whole token lists, then its symbol and string checks,
 * columns and error texts. The fixture sets the error code, context and table name once, and its
 * helpers play the importer's part: they pull tokens to the end and report line feeds. Errors
 * reach the tests as thrown TRaisedExprError objects.
 */
#include "engine/foundation/expr/import_parser.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_test_support.h"

namespace norvex {
namespace {

using test::TRaisedExprError;
using test::TTestExprServices;

struct TToken {
  uint8_t Kind;
  std::string Value;
  bool operator==(const TToken&) const = default;
};

class ImportParserTest : public ::testing::Test {
 protected:
  ImportParserTest() {
    Parser.FErrorCode = NORVEX_IMPORTERROR;
    Parser.FErrorContext = "import data";
    Parser.FErrorTableName = "Staff";
  }

  // Every token up to the end of the text, the line feeds followed by IncLine as the importer does.
  std::vector<TToken> Tokens(const char* text) {
    Parser.SetExpression(text);
    std::vector<TToken> tokens;
    for (;;) {
      uint8_t kind = Parser.NextToken();
      // The end token is stored too, so each expected list closes with {0, ""}.
      tokens.push_back({kind, Parser.TokenAsString()});
      if (kind == '\n') Parser.IncLine();
      if (kind == NORVEX_IMPORT_END) return tokens;
    }
  }

  // Runs the text to its first error and hands that error back, or a default value when the text
  // parses to its end.
  TRaisedExprError Failure(const char* text) {
    try {
      Tokens(text);
    } catch (const TRaisedExprError& e) {
      return e;
    }
    return {};
  }

  TTestExprServices Services;
  TNORVEXImportParser Parser{nullptr};
};

TEST_F(ImportParserTest, Tokens) {
  struct Case { const char* text; std::vector<TToken> tokens; };
  // The cases show that blanks before a token are dropped while those after a bare value stay,
  // that a carriage return and a line feed are two tokens, that ",," gives no value token between
  // the delimiters, and that only quotes of the enclosing kind are halved. A tab is not a blank
  // here.
  const Case cases[] = {
      {"a, b ,'c,d',\"e\"\"f\"\r\n",
       {{1, "a"}, {',', ","}, {1, "b "}, {',', ","}, {3, "c,d"}, {',', ","}, {4, "e\"f"}, {13, "\r"}, {10, "\n"},
        {0, ""}}},
      {"x,,y", {{1, "x"}, {',', ","}, {',', ","}, {1, "y"}, {0, ""}}},
      {"it's,\"a''b\",'x\"\"y'", {{1, "it's"}, {',', ","}, {4, "a''b"}, {',', ","}, {3, "x\"\"y"}, {0, ""}}},
      {"ab\"\"c", {{1, "ab\"c"}, {0, ""}}},
      {"\t1 ", {{1, "\t1 "}, {0, ""}}},
      {"", {{0, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Tokens(c.text), c.tokens);
  }

  // SetExpression leaves the delimiter alone, so it can be set beforehand; the comma is then
  // ordinary text.
  Parser.FFieldDelimiter = ';';
  EXPECT_EQ(Tokens("a,b;c"), (std::vector<TToken>{{1, "a,b"}, {';', ";"}, {1, "c"}, {0, ""}}));
}

TEST_F(ImportParserTest, SymbolsStringsAndColumns) {
  Parser.SetExpression("x,yes,'No'\n  z");
  Parser.NextToken();
  Parser.NextToken();
  Parser.NextToken();
  // The third token, yes, starts at offset 2, hence column 3. Case is ignored.
  EXPECT_TRUE(Parser.CheckTokenSymbol("YES"));
  EXPECT_EQ(Parser.GetCurColumn(), 3);
  Parser.NextToken();
  Parser.NextToken();
  EXPECT_TRUE(Parser.CheckTokenString("no"));
  // A quoted 'No' is a string and never a symbol, even when the text matches.
  EXPECT_FALSE(Parser.CheckTokenSymbol("no"));
  EXPECT_EQ(Parser.NextToken(), '\n');
  Parser.IncLine();
  EXPECT_EQ(Parser.NextToken(), NORVEX_IMPORT_VALUE);
  EXPECT_EQ(Parser.FCurLine, 2);
  EXPECT_EQ(Parser.GetCurColumn(), 3);
  EXPECT_EQ(Parser.TokenLiteralString(), "z");
}

TEST_F(ImportParserTest, Errors) {
  // The line break is at offset 4 and FPtr goes back to 3, so the quoted text is the characters 0
  // to 2. The column is that of the opening quote.
  TRaisedExprError e = Failure("'abc\n");
  EXPECT_EQ(e.Code, NORVEX_IMPORTERROR);
  EXPECT_EQ(e.Message, "Expected ' but instead found 'ab in import data");
  EXPECT_EQ(e.Line, 1);
  EXPECT_EQ(e.Column, 1);
  EXPECT_EQ(e.TableName, "Staff");

  e = Failure("1,2\nx, \"ab");
  EXPECT_EQ(e.Message, "Expected \" but instead found \"a in import data");
  EXPECT_EQ(e.Line, 2);
  EXPECT_EQ(e.Column, 4);

  // With nothing after the quote FPtr equals FTokenPtr, and the literal text is empty.
  e = Failure("'");
  EXPECT_EQ(e.Message, "Expected ' but instead found  in import data");

  Parser.SetExpression("a,b");
  Parser.NextToken();
  Parser.NextToken();  // the delimiter
  try {
    Parser.ExpectedTokenError('\n');
  } catch (const TRaisedExprError& raised) {
    EXPECT_EQ(raised.Message, "Expected \n but instead found , in import data");
    EXPECT_EQ(raised.Column, 2);
  }
  // This call reads b; the next one stops at the closing zero, which selects the "Missing"
  // messages below.
  Parser.NextToken();
  Parser.NextToken();  // the end
  try {
    Parser.ExpectedTokenError(',');
  } catch (const TRaisedExprError& raised) {
    EXPECT_EQ(raised.Message, "Missing , in import data");
  }
  try {
    Parser.ExpectedExpressionError("field value");
  } catch (const TRaisedExprError& raised) {
    EXPECT_EQ(raised.Message, "Missing field value in import data");
  }
  // Starting on a new text also puts the line back to 1, as the last check relies on.
  Parser.SetExpression("zz");
  Parser.NextToken();
  try {
    Parser.InvalidExpressionError();
  } catch (const TRaisedExprError& raised) {
    EXPECT_EQ(raised.Message, "Invalid expression zz found in import data");
  }
  try {
    Parser.InvalidError("Too many fields");
  } catch (const TRaisedExprError& raised) {
    EXPECT_EQ(raised.Message, "Too many fields in import data");
    EXPECT_EQ(raised.Line, 1);
  }
}

}  // namespace
}  // namespace norvex
