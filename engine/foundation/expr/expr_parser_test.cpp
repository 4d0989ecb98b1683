/*
 * Drives the expression parser through short texts and checks what comes out: the tree, written as
 * one string by Render, the literal and position of single tokens, or the fields of the raised
 * error. The fixture's Parse, Rendered and Failure follow the same order: SetExpression loads the
 * text, NextToken reads the first token, and ParseExpression1 builds the tree under a set of
 * options. Parameters and sub-selects need a statement behind the parser, so the last test builds
 * its own parser on a small statement class that records the calls it receives.
 */
#include "engine/foundation/expr/expr_parser.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/foundation/expr/expr_pack.h"
#include "engine/foundation/expr/expr_parser_test_support.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/format_settings.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace test {
namespace {

// Rendered goes through Parse, which also expects the end token, so a tree that matches but leaves
// text unread still fails. No options are passed, so the cases run under kFilter.
TEST_F(ExprParserTest, TreesOfTheGrammar) {
  struct Case { const char* text; const char* tree; };
  // Nesting in the expected string shows precedence: in "NOT a=1 AND b=2" the NOT takes the
  // comparison and the AND joins the result. Integer constants widen with their size: 2147483647
  // stays an INTEGER, 2147483648 becomes a LARGEINT (suffix L), and twenty nines no longer fit 64
  // bits and become a FLOAT (suffix F). IS NULL has no operator of its own here; it becomes EQ
  // against a NULL constant, and IS NOT NULL becomes NE.
  const Case cases[] = {
      {"a=1 AND b=2 OR c=3", "OR(AND(EQ(a,1),EQ(b,2)),EQ(c,3))"},
      {"NOT a=1 AND b=2", "AND(NOT(EQ(a,1)),EQ(b,2))"},
      {"a = 1 or b = 2 or c = 3", "OR(OR(EQ(a,1),EQ(b,2)),EQ(c,3))"},
      {"1+2*3", "ADD(1,MUL(2,3))"},
      {"a - b - c", "SUB(SUB(a,b),c)"},
      {"(1+2)*3", "MUL(ADD(1,2),3)"},
      {"a / b MOD c", "MOD(DIV(a,b),c)"},
      {"a || b", "ADD(a,b)"},
      {"x >< 3", "NE(x,3)"},
      {"x < > 3", "NE(x,3)"},
      {"x <> 3", "NE(x,3)"},
      {"x <= 3", "LE(x,3)"},
      {"x >= 3", "GE(x,3)"},
      {"x < 3", "LT(x,3)"},
      {"x > 3", "GT(x,3)"},
      {"-5 + +a", "ADD(MINUS(5),PLUS(a))"},
      {"a = 1 -- the rest\n AND b = 2", "AND(EQ(a,1),EQ(b,2))"},
      {"a /* a\n comment */ = 1", "EQ(a,1)"},
      {"s = 'It''s'", "EQ(s,'It's')"},
      {"[a''b] = ''", "EQ(a'b,'')"},
      {"\"my \"\"col\"\"\" = #65", "EQ(my \"col\",'A')"},
      {"[ padded ] = 1", "EQ(padded,1)"},
      {"i = 2147483647", "EQ(i,2147483647)"},
      {"i = 2147483648", "EQ(i,2147483648L)"},
      {"i = 99999999999999999999", "EQ(i,1E20F)"},
      {"f = 1.5 + .5 + 1e3 + 2E-3", "EQ(f,ADD(ADD(ADD(1.5F,0.5F),1000F),0.002F))"},
      {"b = TRUE OR b = false OR b = NULL", "OR(OR(EQ(b,TRUE),EQ(b,FALSE)),EQ(b,NULL))"},
      {"a LIKE 'x%' ESCAPE '!'", "LIKE(a,'x%','!')"},
      {"a NOT LIKE 'x%'", "NOTLIKE(a,'x%')"},
      {"a BETWEEN 1 AND 2 AND b = 1", "AND(BETWEEN(a,1,2),EQ(b,1))"},
      {"a NOT BETWEEN 1 AND 2", "NOTBETWEEN(a,1,2)"},
      {"a IN (1, 2, 3)", "IN(a,1,2,3)"},
      {"a NOT IN ('x')", "NOTIN(a,'x')"},
      {"a IS NULL", "EQ(a,NULL)"},
      {"a IS NOT NULL", "NE(a,NULL)"},
      {"a+1 = b*2", "EQ(ADD(a,1),MUL(b,2))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Rendered(c.text), c.tree);
  }
}

TEST_F(ExprParserTest, LiteralsAndPositionsOfTokens) {
  TNORVEXExprTree tree = Parse("a  || b");
  // The node is the same ADD that + gives, but its literal is a single bar, not the two of the
  // source.
  EXPECT_EQ(tree->FTokenLiteral, "|");
  // Columns count from 1: a is at 1, the two blanks at 2 and 3, the operator at 4.
  EXPECT_EQ(tree->FColumn, 4);
  tree = Parse("x < > 3");
  // An operator written in several pieces keeps its source text, inner blanks included, so an
  // error message can quote it as typed.
  EXPECT_EQ(tree->FTokenLiteral, "< >");
  tree = Parse("a IS  NOT NULL");
  EXPECT_EQ(tree->FTokenLiteral, "IS  NOT NULL");
  // The words IS NOT NULL belong to the operator's literal, which leaves the NULL operand with an
  // empty one.
  EXPECT_EQ(tree->FRightExpToken->FTokenLiteral, "");
  tree = Parse("a not  like 'x'");
  EXPECT_EQ(tree->FTokenLiteral, "not  like");
  tree = Parse("x = - 12");
  // Sign and digits are joined without the blank between them, where "< >" above keeps its blank.
  EXPECT_EQ(tree->FRightExpToken->FTokenLiteral, "-12");
  EXPECT_EQ(tree->FRightExpToken->FDataType, NORVEX_INTEGER);
  tree = Parse("x = '' AND y = #9");
  // The tree is AND(EQ(x,''),EQ(y,#9)), so left then right reaches the empty string. It is flagged
  // null yet still typed as a string, and its data size is 1, one byte more than its text; the
  // single character of #9 gives 2 in the same way.
  const TNORVEXExprToken* empty = tree->FLeftExpToken->FRightExpToken;
  EXPECT_TRUE(empty->FIsNull);
  EXPECT_EQ(empty->FDataType, NORVEX_STRING);
  EXPECT_EQ(empty->DataSize(), 1);
  EXPECT_EQ(tree->FRightExpToken->FRightExpToken->DataSize(), 2);

  // Lines and columns: the first line from the caller's offsets, later lines from column 1.
  Parser.SetExpression("a = 1 AND\r\n  b = 2\rOR c", 4, 10);
  // ParseExpression1 starts from the current token, so the first one has to be read beforehand.
  Parser.NextToken();
  tree = Parser.ParseExpression1(kFilter);
  EXPECT_EQ(tree->FLine, 6);
  EXPECT_EQ(tree->FColumn, 1);
  const TNORVEXExprToken* andToken = tree->FLeftExpToken;
  EXPECT_EQ(andToken->FLine, 4);
  // Six characters, "a = 1 ", come before AND, and the first line starts at column 10, giving 16.
  EXPECT_EQ(andToken->FColumn, 16);
  EXPECT_EQ(andToken->FLeftExpToken->FLeftExpToken->FColumn, 10);
  EXPECT_EQ(andToken->FRightExpToken->FLine, 5);
  // The node of a comparison takes the position of its operator: two blanks, b and a blank put =
  // in column 5.
  EXPECT_EQ(andToken->FRightExpToken->FColumn, 5);
}

// Failure returns code 0 for a text that parses, so a case that wrongly succeeds fails at the
// comparison of codes.
TEST_F(ExprParserTest, ErrorsWithTheirMessagesAndPositions) {
  struct Case { const char* text; TNORVEXParseOptions options; const char* message; int32_t line; int32_t column; };
  // With no options set, LIKE, IN, BETWEEN and IS are refused at the operator, though the same
  // predicates parse under kFilter.
  const TNORVEXParseOptions none{};
  // An error at the end of the text points one past its last character: "a = " has four characters
  // and reports column 5. A character constant has to fit one byte, so #256 is refused just like a
  // bare #. The kSql cases mark the limits of the wider options: * may stand alone, after a
  // qualifier or in COUNT, but not in SUM or as an operand.
  const Case cases[] = {
      {"a = 1 /* x", kFilter, "Expected / but instead found 1 /* x in filter expression", 1, 5},
      {"/* x", kFilter, "Expected / but instead found /* x in filter expression", 1, 1},
      {"a | b", kFilter, "Expected | but instead found b in filter expression", 1, 5},
      {"a = #256", kFilter, "Expected character constant but instead found #256 in filter expression", 1, 5},
      {"a = #", kFilter, "Expected character constant but instead found # in filter expression", 1, 5},
      {"a = #99999999999", kFilter,
       "Expected character constant but instead found #99999999999 in filter expression", 1, 5},
      {"a = 1.2.3", kFilter, "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 5},
      {"a = 1e", kFilter, "Expected numeric expression but instead found 1e in filter expression", 1, 5},
      {"COUNT(x) > 1", kFilter, "Invalid expression COUNT found  in filter expression", 1, 1},
      {"a = ?", kFilter, "Invalid expression ? found  in filter expression", 1, 5},
      {"a = *", kFilter, "Invalid expression * found  in filter expression", 1, 5},
      {"t.a = 1", kFilter, "Invalid expression . found  in filter expression", 1, 2},
      {"Left = 1", kFilter, "Expected ( but instead found = in filter expression", 1, 6},
      {"a = b = c", kFilter, "Expected end but instead found = in filter expression", 1, 7},
      {"a = ", kFilter, "Missing expression in filter expression", 1, 5},
      {"a = 1 AND\n#256", kFilter,
       "Expected character constant but instead found #256 in filter expression", 2, 1},
      {"s = 'abc", kFilter, "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"s = 'abc\n'", kFilter, "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"\"abc = 1", kFilter, "Expected \" but instead found \"abc =  in filter expression", 1, 1},
      {"[abc = 1", kFilter, "Expected ] but instead found [abc =  in filter expression", 1, 1},
      {"(a = 1", kFilter, "Missing ) in filter expression", 1, 7},
      {"(a = 1 b", kFilter, "Expected ) but instead found b in filter expression", 1, 8},
      {"a NOT b", kFilter, "Expected expression but instead found b in filter expression", 1, 7},
      {"a IS b", kFilter, "Expected NULL or NOT but instead found b in filter expression", 1, 6},
      {"a IS NOT b", kFilter, "Expected NULL but instead found b in filter expression", 1, 10},
      {"a BETWEEN 1 OR 2", kFilter, "Expected AND but instead found OR in filter expression", 1, 13},
      {"a IN 1", kFilter, "Expected ( but instead found 1 in filter expression", 1, 6},
      {"a LIKE 'x'", none, "Invalid expression LIKE found  in filter expression", 1, 3},
      {"a IN (1)", none, "Invalid expression IN found  in filter expression", 1, 3},
      {"a NOT  BETWEEN 1 AND 2", none, "Invalid expression NOT  BETWEEN found  in filter expression", 1, 3},
      {"a IS NULL", none, "Invalid expression IS found  in filter expression", 1, 3},
      {"a IN (SELECT b FROM t)", kFilter, "Invalid expression SELECT found  in filter expression", 1, 7},
      // NOT takes a comparison as its operand, so a second NOT is read as a column named NOT.
      {"NOT NOT a", kFilter, "Expected end but instead found a in filter expression", 1, 9},
      {"SUM(*)", kSql, "Invalid expression * found  in filter expression", 1, 5},
      {"* + 1", kSql, "Invalid expression * + found  in filter expression", 1, 1},
      {"t.* = 1", kSql, "Invalid expression t.* = found  in filter expression", 1, 1},
      {"t.'x'", kSql, "Expected identifier but instead found 'x' in filter expression", 1, 3},
      {"t.1", kSql, "Expected end but instead found .1 in filter expression", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TRaisedExprError e = Failure(c.text, c.options);
    // The code comes from the parser's FErrorCode, not from the options, so the kSql cases raise
    // the filter error too.
    EXPECT_EQ(e.Code, NORVEX_INVALIDFILTER);
    EXPECT_EQ(e.Message, c.message);
    EXPECT_EQ(e.Line, c.line);
    EXPECT_EQ(e.Column, c.column);
    EXPECT_EQ(e.DatabaseName, "Db");
    EXPECT_EQ(e.TableName, "Tbl");
  }
  // The parser stays usable after an error.
  EXPECT_EQ(Rendered("a = 1"), "EQ(a,1)");
}

TEST_F(ExprParserTest, NumbersReadWithAPointWhateverTheLocale) {
  // A copy, not the pointer, so the original settings are still at hand once the global ones are
  // replaced.
  TNORVEXFormatSettings saved = *GetFormatSettings();
  TNORVEXFormatSettings comma = saved;
  comma.DecimalSeparator = ',';
  SetFormatSettings(comma);
  // Parsing and rendering both run while the comma is in force, so the point in the result depends
  // on the number formatting of Render as well as on the parser.
  std::string tree = Rendered("f = 2.25");
  SetFormatSettings(saved);
  EXPECT_EQ(tree, "EQ(f,2.25F)");
}

TEST_F(ExprParserTest, SqlOptionsAllowQualifiersAllColumnsAndAggregates) {
  // With this extension set, the path in the next text comes out as the plain alias Orders: the
  // directory is dropped, and so is .DAT despite its upper case.
  Services.DataExtension = ".dat";
  TNORVEXExprTree tree = Parse("[c:\\data\\Orders.DAT].Amount > 1", kSql);
  EXPECT_EQ(Render(tree.get()), "GT(Orders.Amount,1)");
  // The literal still holds the qualifier as written, path and brackets included; the shortening
  // touches just the alias.
  EXPECT_EQ(tree->FLeftExpToken->FTokenLiteral, "[c:\\data\\Orders.DAT].Amount");
  tree = Parse("t . \"my col\"", kSql);
  EXPECT_EQ(Render(tree.get()), "t.my col");
  EXPECT_EQ(tree->FTokenLiteral, "t . \"my col\"");
  EXPECT_EQ(Rendered("t.*", kSql), "t.*");
  EXPECT_EQ(Rendered("*", kSql), "*");
  EXPECT_EQ(Rendered("COUNT(*)", kSql), "COUNT(*)");
  EXPECT_EQ(Rendered("sum(a) + LIST(b, ',')", kSql), "ADD(SUM(a),LIST(b,','))");
  // Brackets turn a reserved word into a column name; without them "Left = 1" asks for a
  // parenthesis and COUNT is refused under the same options.
  EXPECT_EQ(Rendered("[Count] = 1"), "EQ(Count,1)");
  EXPECT_EQ(Rendered("[Left] = 1"), "EQ(Left,1)");
}

TEST_F(ExprParserTest, TokenizerKindsAndTexts) {
  // The literal is the source text of the token, while the value has its delimiters removed and
  // doubled quotes reduced to one.
  struct Case { const char* text; uint8_t kind; const char* literal; const char* value; };
  // A number that starts with a digit takes in further points, so "1.2.3" is one token and the
  // parser reports it whole, while ".5.5" stops at ".5". A minus joins a number only after an
  // exponent letter: "2E-3" is one token, "12-3" ends at 12. A character that starts no longer
  // token is its own kind, as ; and \xFF show.
  const Case cases[] = {
      {"abc$1@!", NORVEX_TOKEN_IDENTIFIER, "abc$1@!", "abc$1@!"},
      {"_x", NORVEX_TOKEN_IDENTIFIER, "_x", "_x"},
      {"\xE9t\xE9", NORVEX_TOKEN_IDENTIFIER, "\xE9t\xE9", "\xE9t\xE9"},
      {"[a''b]", NORVEX_TOKEN_BRACKETED, "[a''b]", "a'b"},
      {"'It''s'", NORVEX_TOKEN_STRING, "'It''s'", "It's"},
      {"\"a\"\"b\"", NORVEX_TOKEN_QUOTED, "\"a\"\"b\"", "a\"b"},
      {"#65", NORVEX_TOKEN_CHARCODE, "#65", "#65"},
      {"12", NORVEX_TOKEN_INTEGER, "12", "12"},
      {"12-3", NORVEX_TOKEN_INTEGER, "12", "12"},
      {"1.2.3", NORVEX_TOKEN_NUMBER, "1.2.3", "1.2.3"},
      {"2E-3", NORVEX_TOKEN_NUMBER, "2E-3", "2E-3"},
      {".5.5", NORVEX_TOKEN_NUMBER, ".5", ".5"},
      {";", ';', ";", ";"},
      {"\xFF", 0xFF, "\xFF", "\xFF"},
      {"  ", NORVEX_TOKEN_END, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parser.SetExpression(c.text, 1, 1);
    EXPECT_EQ(Parser.NextToken(), c.kind);
    EXPECT_EQ(Parser.TokenLiteralString(), c.literal);
    EXPECT_EQ(Parser.TokenAsString(), c.value);
  }
  Parser.SetExpression("select [Name] FROM t", 1, 1);
  Parser.NextToken();
  EXPECT_TRUE(Parser.CheckTokenSymbol("SELECT"));
  Parser.MarkStatement();
  Parser.NextToken();
  EXPECT_TRUE(Parser.TokenIsSymbol());
  EXPECT_FALSE(Parser.CheckTokenSymbol("Name"));  // a bracketed name never matches a keyword
  Parser.MarkExpression();
  // These three calls pass FROM and t and reach the end. The marked strings run from the marked
  // token up to the current one, so both now extend to the end of the text.
  Parser.NextToken();
  Parser.NextToken();
  Parser.NextToken();
  EXPECT_EQ(Parser.StatementAsString(), "select [Name] FROM t");
  EXPECT_EQ(Parser.ExpressionAsString(), "[Name] FROM t");
}

TEST_F(ExprParserTest, NestingAndLongChainsFailCleanly) {
  std::string nested = std::string(100000, '(') + "1" + std::string(100000, ')');
  TRaisedExprError e = Failure("a = " + nested);
  EXPECT_EQ(e.Message, "Invalid expression ( found  in filter expression");
  // The first parenthesis is in column 5, so the one refused is number NORVEX_EXPR_MAX_NESTING +
  // 1: exactly the maximum is accepted before it.
  EXPECT_EQ(e.Column, 5 + NORVEX_EXPR_MAX_NESTING);

  // A chain of ORs has no parentheses but leans left, each OR holding the previous one as its left
  // operand, so its tree grows as deep as the chain is long and needs a limit too.
  std::string chain = "a = 1";
  for (int i = 0; i < 100000; ++i) chain += " OR a = 1";
  e = Failure(chain);
  EXPECT_EQ(e.Code, NORVEX_INVALIDFILTER);
  EXPECT_EQ(e.Message.rfind("Invalid expression ", 0), 0u) << e.Message;

  // The same for a chain of additions, which is built at another level of the grammar.
  std::string sum = "1";
  for (int i = 0; i < 100000; ++i) sum += "+1";
  EXPECT_EQ(Failure("a = " + sum).Code, NORVEX_INVALIDFILTER);

  // The deepest chain that parses still packs and unpacks.
  std::string fits = "a = 1";
  for (int i = 0; i < 4000; ++i) fits += " OR a = 1";
  TNORVEXExprTree tree = Parse(fits);
  // PackExpressionTokens hands back the buffer through this pointer, and the caller frees it with
  // DeAllocMem.
  uint8_t* buffer = nullptr;
  int32_t size = PackExpressionTokens(tree.get(), buffer);
  TNORVEXExprTree back;
  UnpackExpressionTokens(buffer, size, back);
  // Freed before the comparison, so the unpacked tree must not refer back into the buffer.
  DeAllocMem(buffer);
  EXPECT_TRUE(CompareExpressionTokens(tree.get(), back.get()));
}

TEST(ExprParseOptions, OneByteWithBitNForModifierN) {
  static_assert(sizeof(TNORVEXParseOptions) == 1);
  // The extra parentheses keep the macro from splitting its argument at commas inside the braces,
  // as the next check has one.
  EXPECT_EQ((TNORVEXParseOptions{pmAllowExtPredicates}.Byte()), 4);
  EXPECT_EQ((TNORVEXParseOptions{pmAllowAggregates, pmAllowTableQualifier}.Byte()), 0x21);
  // 0x3F sets bits 0 to 5, one for each of the six modifiers that kSql lists.
  TNORVEXParseOptions options = TNORVEXParseOptions::FromByte(0x3F);
  EXPECT_TRUE(options.Contains(pmAllowSubSelects));
  EXPECT_FALSE(options.Without(pmAllowAllFields).Contains(pmAllowAllFields));
  EXPECT_EQ(options.Without(pmAllowAllFields).With(pmAllowAllFields), options);
}

// ---- Parameters and sub-selects through a statement ----

struct TTestQuery : TNORVEXBaseObject {
  TNORVEXBaseObject* Parent = nullptr;
  // The parser's FObjectContext at the moment ParseSubQuery is entered; the test expects it to be
  // this query itself.
  TNORVEXBaseObject* ContextWhileParsing = nullptr;
};

// A statement that parses a sub-select as SELECT <expression>: enough to see the parser's side of the seam.
class TTestStatement : public TNORVEXExprStatementHooks {
 public:
  // The pointers are borrowed: the nodes belong to the trees being built, which must outlive this
  // list's use.
  void AddConstantParameter(TNORVEXExprToken* parameter) override { Parameters.push_back(parameter); }
  TNORVEXBaseObject* CreateSubQuery(TNORVEXBaseObject* context) override {
    // Held by pointer, so the address given to the parser stays valid when the vector grows.
    Queries.push_back(std::make_unique<TTestQuery>());
    Queries.back()->Parent = context;
    return Queries.back().get();
  }
  // Entered with SELECT as the current token and left with the closing parenthesis current, which
  // the parser then handles itself.
  std::string ParseSubQuery(TNORVEXBaseObject* subQuery, TNORVEXBaseObject* callingQuery) override {
    auto* query = static_cast<TTestQuery*>(subQuery);
    query->ContextWhileParsing = Parser->FObjectContext;
    EXPECT_EQ(callingQuery, query->Parent);
    // Marked before moving on, so the returned text begins with SELECT.
    Parser->MarkStatement();
    Parser->ErrorIfNotSymbol("SELECT");
    Parser->NextToken();
    // Keeping the tree keeps the parameter inside the sub-select alive; the test reads it through
    // Parameters after the parse.
    Items.push_back(Parser->ParseExpression1(TNORVEXParseOptions{pmAllowParameters, pmAllowExtPredicates,
                                                                  pmAllowSubSelects}));
    return Parser->StatementAsString();
  }

  TNORVEXExprParser* Parser = nullptr;
  std::vector<TNORVEXExprToken*> Parameters;
  std::vector<std::unique_ptr<TTestQuery>> Queries;
  std::vector<TNORVEXExprTree> Items;
};

TEST_F(ExprParserTest, ParametersAndSubSelectsGoThroughTheStatement) {
  TTestStatement statement;
  TNORVEXExprParser parser(nullptr, &statement);
  // Parser and statement refer to each other, so this half of the link can be set only once the
  // parser exists.
  statement.Parser = &parser;
  parser.FErrorCode = NORVEX_SQLPARSE;
  parser.FErrorContext = "SQL statement";
  TTestQuery outer;
  parser.FObjectContext = &outer;

  // The three ? are met in text order: in the outer query, in the sub-select, and in the outer
  // query again.
  parser.SetExpression("? = a AND b NOT IN (SELECT c + ?) AND d = ?", 1, 1);
  parser.NextToken();
  TNORVEXExprTree tree = parser.ParseExpression1(kSql);
  // An assertion that stops the test, because the lines below index the list.
  ASSERT_EQ(statement.Parameters.size(), 3u);
  EXPECT_EQ(statement.Parameters[0], tree->FLeftExpToken->FLeftExpToken->FLeftExpToken);
  EXPECT_EQ(statement.Parameters[0]->FSourceObject, &outer);
  // A parameter belongs to the query whose text contains it, so this one carries the sub-query,
  // not the outer one.
  EXPECT_EQ(statement.Parameters[1]->FSourceObject, statement.Queries[0].get());
  EXPECT_EQ(statement.Parameters[2], tree->FRightExpToken->FRightExpToken);
  for (TNORVEXExprToken* parameter : statement.Parameters) EXPECT_TRUE(parameter->FIsNull);

  const TNORVEXExprToken* in = tree->FLeftExpToken->FRightExpToken;
  // A SELECT after the parenthesis picks a different operator from the eoNOTIN of a value list.
  EXPECT_EQ(in->FTokenOperator, eoNOTSUBIN);
  // The sub-select stands in the tree as one field token that carries its text and its query; the
  // parsed SELECT expression stays with the statement.
  const TNORVEXExprToken* placeholder = in->GetArgumentExpToken(1);
  EXPECT_EQ(placeholder->FTokenType, etFIELD);
  EXPECT_EQ(placeholder->FTokenLiteral, "SELECT c + ?");
  EXPECT_EQ(placeholder->FSourceObject, statement.Queries[0].get());
  EXPECT_EQ(statement.Queries[0]->Parent, &outer);
  EXPECT_EQ(statement.Queries[0]->ContextWhileParsing, statement.Queries[0].get());
  // The context switches to the sub-query for its parse and has to be back before the last ? is
  // read.
  EXPECT_EQ(parser.FObjectContext, &outer);

  // An error inside the sub-select leaves the context as it was.
  statement.Parameters.clear();
  parser.SetExpression("a IN (SELECT b +)", 1, 1);
  parser.NextToken();
  try {
    parser.ParseExpression1(kSql);
    // Without this, a parse that raises nothing would skip the checks in the handler and pass.
    ADD_FAILURE() << "no error";
  } catch (const TRaisedExprError& e) {
    EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
    EXPECT_EQ(e.Message, "Expected expression but instead found ) in SQL statement");
    // The + in column 16 lacks its right operand, so the error points at the parenthesis in 17.
    EXPECT_EQ(e.Column, 17);
  }
  EXPECT_EQ(parser.FObjectContext, &outer);
}

}  // namespace
}  // namespace test
}  // namespace norvex
