/*
 * Checks how the expression parser turns function calls, CASE expressions and SQL type names into
 * token trees, and which error it raises for malformed ones. Nothing is verified or evaluated
 * here, so types and sizes are those known from the text alone. Most tests walk a table of texts
 * and compare a rendered tree, a token's fields or an error message with the expected one. Custom
 * functions have to be registered with Services before a text that calls them is parsed. The type
 * name tests drive Parser directly: SetExpression, then NextToken to load the first token, then
 * ParseDataTypeExpression.
 */
#include <gtest/gtest.h>

#include "engine/foundation/expr/expr_parser.h"
#include "engine/foundation/expr/expr_parser_test_support.h"
#include "engine/foundation/native_types.h"

namespace norvex {
namespace test {
namespace {

// Different spellings of a call must lead to one tree: keyword and comma separators, synonyms such
// as LCASE and LOWER, and lower case names all render alike. Code working on the tree therefore
// need not know which form was written.
TEST_F(ExprParserTest, FunctionForms) {
  struct Case { const char* text; const char* tree; };
  // LTRIM, RTRIM and ALLTRIM become TRIM operators with a blank supplied as first argument. CAST
  // renders its value, length and scale but not the type, which is kept on the token itself. CASE
  // always has two arguments here, a list of conditions and a list of results, where the ELSE
  // value comes last. Two WHENs thus give two conditions and three results, and a missing ELSE is
  // filled with NULL.
  const Case cases[] = {
      {"LOWER(a)", "LOWER(a)"},
      {"lcase(a)", "LOWER(a)"},
      {"UCASE(a || 'x')", "UPPER(ADD(a,'x'))"},
      {"LEFT(a FOR 2)", "LEFT(a,2)"},
      {"left(a, 2)", "LEFT(a,2)"},
      {"RIGHT(a FOR 2)", "RIGHT(a,2)"},
      {"REPEAT('ab', 3)", "REPEAT('ab',3)"},
      {"CONCAT(a WITH b)", "CONCAT(a,b)"},
      {"CONCAT(a, b)", "CONCAT(a,b)"},
      {"LENGTH(a)", "LENGTH(a)"},
      {"SUBSTRING(name FROM 2 FOR 3)", "SUBSTRING(name,2,3)"},
      {"SUBSTRING(name, 2, 3)", "SUBSTRING(name,2,3)"},
      {"SUBSTRING(name FROM 2)", "SUBSTRING(name,2)"},
      {"REPLACE('a' WITH 'b' IN c)", "REPLACE('a','b',c)"},
      {"REPLACE('a', 'b', c)", "REPLACE('a','b',c)"},
      {"POSITION('a' IN name)", "POS('a',name)"},
      {"POS('a', name)", "POS('a',name)"},
      {"OCCURS('a' IN name)", "OCCURS('a',name)"},
      {"TRIM(BOTH ' ' FROM name)", "TRIMBOTH(' ',name)"},
      {"TRIM(LEADING 'x', name)", "TRIMLEADING('x',name)"},
      {"TRIM(TRAILING 'x' FROM name)", "TRIMTRAILING('x',name)"},
      {"ALLTRIM(name)", "TRIMBOTH(' ',name)"},
      {"LTRIM(name)", "TRIMLEADING(' ',name)"},
      {"RTRIM(name)", "TRIMTRAILING(' ',name)"},
      {"TEXTSEARCH('cat' IN body)", "TEXTSEARCH('cat',body)"},
      {"TEXTOCCURS('cat', body)", "TEXTOCCURS('cat',body)"},
      {"EXTRACT(YEAR FROM d)", "EXTRACTYEAR(d)"},
      {"EXTRACT(DayOfWeek, d)", "EXTRACTDAYOFWEEK(d)"},
      {"EXTRACT(MSECOND FROM d)", "EXTRACTMSECOND(d)"},
      {"DAYSFROMMSECS(m)", "MSECSDAYS(m)"},
      {"CURRENT_DATE", "CURDATE()"},
      {"CURRENT_DATE()", "CURDATE()"},
      {"CURRENT_GUID", "CURGUID()"},
      {"ABS(-a)", "ABS(MINUS(a))"},
      {"ROUND(a TO 2)", "ROUND(a,2)"},
      {"ROUND(a, 2)", "ROUND(a,2)"},
      {"ROUND(a)", "ROUND(a)"},
      {"TRUNC(a)", "TRUNCATE(a)"},
      {"MOD(a, 3)", "MOD(a,3)"},
      {"ATAN2(a, b)", "ATAN2(a,b)"},
      {"POWER(a TO 2)", "POWER(a,2)"},
      {"SQRT(a)", "SQRT(a)"},
      {"CEIL(a)", "CEILING(a)"},
      {"SIGN(a)", "SIGN(a)"},
      {"PI", "PI()"},
      {"PI()", "PI()"},
      {"RAND", "RAND()"},
      {"RAND()", "RAND()"},
      {"RAND(10)", "RAND(10)"},
      {"RAND(RANGE 10)", "RAND(10)"},
      {"IF(a IS NULL THEN 1 ELSE 2)", "IF(EQ(a,NULL),1,2)"},
      {"IF(a > 1, 'x', 'y')", "IF(GT(a,1),'x','y')"},
      {"IFNULL(a THEN 0 ELSE a)", "IFNULL(a,0,a)"},
      {"NULLIF(a, 0)", "NULLIF(a,0)"},
      {"COALESCE(a)", "COALESCE(a)"},
      {"COALESCE(a, b, 0)", "COALESCE(a,b,0)"},
      {"CAST(a AS VARCHAR(20))", "CAST(a,20)"},
      {"CAST(a, DECIMAL(10, 2))", "CAST(a,10,2)"},
      {"LASTAUTOINC('orders')", "LASTAUTOINC('orders')"},
      {"IDENT_CURRENT('orders')", "IDENTCURRENT('orders')"},
      {"CASE x WHEN 1 THEN 'a' END", "CASE(WHEN(EQ(x,1)),THEN('a',NULL))"},
      {"CASE WHEN a > 1 THEN 'big' ELSE 'small' END", "CASE(WHEN(GT(a,1)),THEN('big','small'))"},
      {"CASE x WHEN 1 THEN 'a' WHEN 2 THEN 'b' ELSE 'c' END", "CASE(WHEN(EQ(x,1),EQ(x,2)),THEN('a','b','c'))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The call is placed on the right of a comparison, so each one is also parsed as an operand
    // inside a larger expression and not only as the whole text.
    EXPECT_EQ(Rendered(std::string("v = ") + c.text), std::string("EQ(v,") + c.tree + ")");
  }
}

TEST_F(ExprParserTest, CallTokensTakeTheirNameAsLiteral) {
  TNORVEXExprTree tree = Parse("Substring (name, 2)");
  // The literal keeps the spelling of the text, unlike the operator, which is the same for any
  // case. The column is that of the name's first character, counted from 1.
  EXPECT_EQ(tree->FTokenLiteral, "Substring");
  EXPECT_EQ(tree->FColumn, 1);

  // ALLTRIM's blank is made, not written.
  tree = Parse("ALLTRIM(name)");
  // This pointer belongs to the tree and is valid only until tree is assigned the next parse
  // result.
  const TNORVEXExprToken* blank = tree->GetArgumentExpToken(0);
  EXPECT_EQ(blank->FTokenType, etCONST);
  EXPECT_EQ(blank->FTokenLiteral, " ");
  EXPECT_EQ(blank->FDataType, NORVEX_STRING);
  // One blank and the terminating zero.
  EXPECT_EQ(blank->DataSize(), 2);
  EXPECT_STREQ(blank->ValueText(), " ");

  // CASE copies its operand into every condition and frees the operand itself.
  tree = Parse("CASE x + 1 WHEN 1 THEN 'a' WHEN 2 THEN 'b' END");
  // Argument 0 holds the conditions and argument 1 the results. Each condition is a complete
  // comparison, whose "=" is made by the parser as the text does not contain one.
  const TNORVEXExprToken* conditions = tree->GetArgumentExpToken(0);
  ASSERT_EQ(conditions->ArgumentCount(), 2);
  const TNORVEXExprToken* first = conditions->GetArgumentExpToken(0);
  const TNORVEXExprToken* second = conditions->GetArgumentExpToken(1);
  EXPECT_EQ(first->FTokenLiteral, "=");
  // The two left operands must be different tokens with the same content. If both conditions
  // pointed to one token, freeing the tree would free it twice.
  EXPECT_NE(first->FLeftExpToken, second->FLeftExpToken);
  EXPECT_TRUE(CompareExpressionTokens(first->FLeftExpToken, second->FLeftExpToken));
  const TNORVEXExprToken* results = tree->GetArgumentExpToken(1);
  // Two THEN values and the NULL added for the missing ELSE.
  ASSERT_EQ(results->ArgumentCount(), 3);
  EXPECT_EQ(results->GetArgumentExpToken(2)->FTokenLiteral, "NULL");
  EXPECT_TRUE(results->GetArgumentExpToken(2)->FIsNull);
}

// A size of 0 means that the text alone does not settle it, as for UPPER, whose length depends on
// its argument. A type of 0 says the same of the type: ABS and COALESCE take theirs from arguments
// that are still unresolved names. Functions with a fixed result have both already.
TEST_F(ExprParserTest, ParseTimeTypesOfCalls) {
  struct Case { const char* text; uint8_t type; int32_t size; };
  // CURRENT_GUID needs 39 bytes, the 38 characters of a GUID in braces and the terminating zero.
  // CAST knows its type from the text, yet its size is still 0 after parsing.
  const Case cases[] = {
      {"UPPER(a)", NORVEX_STRING, 0},       {"RTRIM(a)", NORVEX_STRING, 0},
      {"LENGTH(a)", NORVEX_INTEGER, 4},     {"POS('a', b)", NORVEX_INTEGER, 4},
      {"EXTRACT(DAY FROM d)", NORVEX_INTEGER, 4}, {"SECSFROMMSECS(m)", NORVEX_INTEGER, 4},
      {"SIGN(a)", NORVEX_INTEGER, 4},       {"LASTAUTOINC('t')", NORVEX_INTEGER, 4},
      {"COS(a)", NORVEX_FLOAT, 8},          {"ATAN2(a, b)", NORVEX_FLOAT, 8},
      {"POWER(a, 2)", NORVEX_FLOAT, 8},     {"PI", NORVEX_FLOAT, 8},
      {"RAND", NORVEX_FLOAT, 8},            {"FLOOR(a)", NORVEX_LARGEINT, 8},
      {"TEXTSEARCH('a' IN b)", NORVEX_BOOLEAN, 0}, {"TEXTOCCURS('a' IN b)", NORVEX_WORD, 0},
      {"CURRENT_DATE", NORVEX_DATE, 4},     {"CURRENT_TIME", NORVEX_TIME, 4},
      {"CURRENT_TIMESTAMP", NORVEX_TIMESTAMP, 8}, {"CURRENT_GUID", NORVEX_STRING, 39},
      {"ABS(a)", 0, 0},                     {"COALESCE(a)", 0, 0},
      {"CAST(a AS DATE)", NORVEX_DATE, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Parse(c.text);
    EXPECT_EQ(tree->FDataType, c.type);
    EXPECT_EQ(tree->DataSize(), c.size);
  }
}

// Where a keyword can separate two arguments, the message names both the keyword and the comma;
// functions such as MOD and NULLIF accept the comma alone.
TEST_F(ExprParserTest, SeparatorAndSyntaxErrorsOfCalls) {
  struct Case { const char* text; const char* message; };
  // The wording depends on what follows. A wrong token gives "Expected ... but instead found ...",
  // while a text that ends too early gives "Missing ...", as UPPER(a and UPPER a show. CAST(a AS
  // CHAR) belongs to the first kind, because the closing parenthesis of CAST stands where the
  // length should open.
  const Case cases[] = {
      {"LEFT(a 2)", "Expected FOR or , but instead found 2"},
      {"RIGHT(a 2)", "Expected FOR or , but instead found 2"},
      {"REPEAT(a 2)", "Expected FOR or , but instead found 2"},
      {"CONCAT(a b)", "Expected WITH or , but instead found b"},
      {"SUBSTRING(a 2)", "Expected FROM or , but instead found 2"},
      {"REPLACE(a b)", "Expected WITH or , but instead found b"},
      {"REPLACE(a, b c)", "Expected IN or , but instead found c"},
      {"POS(a b)", "Expected IN or , but instead found b"},
      {"OCCURS(a b)", "Expected IN or , but instead found b"},
      {"TRIM(a FROM b)", "Expected LEADING, TRAILING, or BOTH but instead found a"},
      {"TRIM(BOTH a b)", "Expected FROM or , but instead found b"},
      {"TEXTSEARCH(a b)", "Expected IN or , but instead found b"},
      {"EXTRACT(CENTURY FROM d)",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND but instead "
       "found CENTURY"},
      {"EXTRACT(YEAR d)", "Expected FROM or , but instead found d"},
      {"MOD(a 2)", "Expected , but instead found 2"},
      {"ATAN2(a b)", "Expected , but instead found b"},
      {"POWER(a b)", "Expected TO or , but instead found b"},
      {"IF(a b)", "Expected THEN or , but instead found b"},
      {"IF(a, b c)", "Expected ELSE or , but instead found c"},
      {"IFNULL(a b)", "Expected THEN or , but instead found b"},
      {"IFNULL(a, b c)", "Expected ELSE or , but instead found c"},
      {"NULLIF(a b)", "Expected , but instead found b"},
      {"CAST(a b)", "Expected AS or , but instead found b"},
      {"CAST(a AS TEXT)", "Expected SQL data type but instead found TEXT"},
      {"CAST(a AS CHAR)", "Expected ( but instead found )"},
      {"CASE x 1", "Expected WHEN but instead found 1"},
      {"CASE WHEN a 1", "Expected THEN but instead found 1"},
      {"CASE WHEN a THEN 1", "Missing END"},
      {"CURRENT_DATE( 1 )", "Expected ) but instead found 1"},
      {"UPPER a", "Expected ( but instead found a"},
      {"UPPER(a", "Missing )"},
      {"ROUND(a TO 2 3)", "Expected ) but instead found 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The shared ending is added here so that the table lists only the part that differs.
    EXPECT_EQ(Failure(c.text).Message, std::string(c.message) + " in filter expression");
  }
}

TEST_F(ExprParserTest, CustomFunctionsTakeExactlyTheirParameters) {
  Services.AddFunction("Double", 2, NORVEX_FLOAT);
  Services.AddFunction("Now", 0, NORVEX_STRING);
  // The lookup ignores case, as the function is registered as Double, but the token's literal
  // keeps the spelling of the call.
  TNORVEXExprTree tree = Parse("DOUBLE(a + 1, b)");
  EXPECT_EQ(Render(tree.get()), "CUSTOM(ADD(a,1),b)");
  EXPECT_EQ(tree->FTokenLiteral, "DOUBLE");
  EXPECT_EQ(tree->FDataType, NORVEX_FLOAT);
  EXPECT_EQ(tree->DataSize(), 8);
  // The temporary tree lives until the end of the full expression, so the raw pointer passed to
  // Render stays valid during the call.
  EXPECT_EQ(Render(Parse("now()").get()), "CUSTOM()");
  // Registration names a result type but no length, so a STRING result is given this fixed buffer
  // size at parse time.
  EXPECT_EQ(Parse("now()")->DataSize(), 513);

  // The number of commas expected comes from the definition. With two parameters declared, the
  // parenthesis after the first argument is already an error, reported at its own position: it is
  // the ninth character of the text.
  TRaisedExprError e = Failure("Double(a)");
  EXPECT_EQ(e.Message, "Expected , but instead found ) in filter expression");
  EXPECT_EQ(e.Column, 9);
  EXPECT_EQ(Failure("Double(a, b, c)").Message, "Expected ) but instead found , in filter expression");
  // A custom function without parameters still needs its parentheses, unlike the built-in PI or
  // RAND.
  EXPECT_EQ(Failure("Now").Message, "Missing ( in filter expression");

  // A count byte above the 64 parameter entries a definition holds reads no further than 64 arguments.
  Services.AddFunction("Wide", 200, NORVEX_INTEGER);
  // The text starts with argument 0 and the loop adds 1 to 63, making 64 in all. If the parser
  // went by the declared count of 200, it would demand a comma where the closing parenthesis
  // stands and the parse would fail.
  std::string call = "Wide(0";
  for (int i = 1; i < NORVEX_MAX_FUNCTION_PARAMS; ++i) call += ", " + std::to_string(i);
  EXPECT_EQ(Parse(call + ")")->ArgumentCount(), NORVEX_MAX_FUNCTION_PARAMS);

  // Built-in names come first.
  Services.AddFunction("Upper", 2, NORVEX_STRING);
  // The registered Upper takes two parameters, so a single argument parses only when the built-in
  // is chosen. The rendered name confirms it, since a custom call would show as CUSTOM.
  EXPECT_EQ(Rendered("UPPER(a)"), "UPPER(a)");
}

TEST_F(ExprParserTest, TypeNames) {
  // A null length or scale means that the type leaves that argument slot empty.
  struct Case { const char* text; uint8_t type; uint8_t subType; const char* length; const char* scale; };
  // Several names share one type and differ only in subtype, such as CHAR and VARCHAR or BLOB and
  // MEMO. INT IDENTITY is a name of two words and gives the same result as AUTOINC. DECIMAL and
  // FLOAT may stand with or without precision and scale.
  const Case cases[] = {
      {"SMALLINT", NORVEX_SMALLINT, 0, nullptr, nullptr},
      {"WORD", NORVEX_WORD, 0, nullptr, nullptr},
      {"INTEGER", NORVEX_INTEGER, 0, nullptr, nullptr},
      {"int", NORVEX_INTEGER, 0, nullptr, nullptr},
      {"INT IDENTITY", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, nullptr, nullptr},
      {"INTEGER IDENTITY", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, nullptr, nullptr},
      {"LARGEINT", NORVEX_LARGEINT, 0, nullptr, nullptr},
      {"AUTOINC", NORVEX_INTEGER, NORVEX_SUBTYPE_AUTOINC, nullptr, nullptr},
      {"DECIMAL", NORVEX_BCD, 0, nullptr, nullptr},
      {"DECIMAL(10,4)", NORVEX_BCD, 0, "10", "4"},
      {"NUMERIC(8, 2)", NORVEX_BCD, 0, "8", "2"},
      {"FLOAT", NORVEX_FLOAT, 0, nullptr, nullptr},
      {"FLOAT(10,2)", NORVEX_FLOAT, 0, "10", "2"},
      {"MONEY", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, nullptr, nullptr},
      {"CHARACTER(5)", NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, "5", nullptr},
      {"CHAR(5)", NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, "5", nullptr},
      {"VARCHAR(20)", NORVEX_STRING, 0, "20", nullptr},
      {"WIDECHAR(10)", NORVEX_STRING, NORVEX_SUBTYPE_WIDECHAR, "10", nullptr},
      {"GUID", NORVEX_STRING, NORVEX_SUBTYPE_GUID, nullptr, nullptr},
      {"BYTES(16)", NORVEX_BYTES, 0, "16", nullptr},
      {"BINARY(16)", NORVEX_BYTES, 0, "16", nullptr},
      {"VARBYTES(8)", NORVEX_VARBYTES, 0, "8", nullptr},
      {"VARBINARY(8)", NORVEX_VARBYTES, 0, "8", nullptr},
      {"DATE", NORVEX_DATE, 0, nullptr, nullptr},
      {"TIME", NORVEX_TIME, 0, nullptr, nullptr},
      {"TIMESTAMP", NORVEX_TIMESTAMP, 0, nullptr, nullptr},
      {"BOOLEAN", NORVEX_BOOLEAN, 0, nullptr, nullptr},
      {"BOOL", NORVEX_BOOLEAN, 0, nullptr, nullptr},
      {"BIT", NORVEX_BOOLEAN, 0, nullptr, nullptr},
      {"BLOB", NORVEX_BLOB, 0, nullptr, nullptr},
      {"LONGVARBINARY", NORVEX_BLOB, 0, nullptr, nullptr},
      {"LONGVARCHAR", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, nullptr, nullptr},
      {"MEMO", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, nullptr, nullptr},
      {"GRAPHIC", NORVEX_BLOB, NORVEX_SUBTYPE_GRAPHIC, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new token for each row keeps the subtype or arguments of one type from showing up in the
    // next.
    TNORVEXExprTree column(new TNORVEXExprToken);
    Parser.SetExpression(c.text, 1, 1);
    Parser.NextToken();
    EXPECT_TRUE(Parser.ParseDataTypeExpression(*column, kFilter, false));
    // Reaching the end shows that the whole type was consumed, including a second word or the
    // closing parenthesis.
    EXPECT_EQ(Parser.Token(), NORVEX_TOKEN_END);
    EXPECT_EQ(column->FDataType, c.type);
    EXPECT_EQ(column->FSubType, c.subType);
    // Slot 0 is left for the value that a CAST converts; length and scale go to slots 1 and 2 even
    // when no value is present.
    EXPECT_EQ(column->GetArgumentExpToken(0), nullptr);
    const TNORVEXExprToken* length = column->GetArgumentExpToken(1);
    const TNORVEXExprToken* scale = column->GetArgumentExpToken(2);
    // Null on either side is turned into an empty text, so a missing argument compares equal to a
    // missing expectation and no null pointer is read.
    EXPECT_EQ(length == nullptr ? "" : length->FTokenLiteral, c.length == nullptr ? "" : c.length);
    EXPECT_EQ(scale == nullptr ? "" : scale->FTokenLiteral, c.scale == nullptr ? "" : c.scale);
  }

  // "Unchanged" keeps what the token had; a type named by a bracketed name is no type.
  TNORVEXExprTree column(new TNORVEXExprToken);
  // FLOAT does not write a subtype at all. The 0 expected for it in the table above is just what a
  // new token starts with, so here a subtype set beforehand must survive.
  column->FSubType = NORVEX_SUBTYPE_MONEY;
  Parser.SetExpression("FLOAT", 1, 1);
  Parser.NextToken();
  Parser.ParseDataTypeExpression(*column, kFilter, false);
  EXPECT_EQ(column->FSubType, NORVEX_SUBTYPE_MONEY);

  // With the last argument true, a name that is no type returns false where it would otherwise
  // raise. The token is not consumed, as TEXT is still the current one afterwards, so a caller can
  // go on to read it as something else.
  Parser.SetExpression("TEXT [INTEGER]", 1, 1);
  Parser.NextToken();
  EXPECT_FALSE(Parser.ParseDataTypeExpression(*column, kFilter, true));
  EXPECT_TRUE(Parser.CheckTokenSymbol("TEXT"));
  Parser.NextToken();
  EXPECT_FALSE(Parser.ParseDataTypeExpression(*column, kFilter, true));

  struct Bad { const char* text; const char* message; };
  // DECIMAL may omit its parentheses, but once they are opened both numbers are required. CHAR and
  // VARCHAR cannot do without a length.
  const Bad bad[] = {
      {"TEXT", "Expected SQL data type but instead found TEXT in filter expression"},
      {"CHAR", "Missing ( in filter expression"},
      {"VARCHAR(20", "Missing ) in filter expression"},
      {"DECIMAL(10)", "Expected , but instead found ) in filter expression"},
      {"BYTES(*)", "Invalid expression * found  in filter expression"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.text);
    TNORVEXExprTree target(new TNORVEXExprToken);
    Parser.SetExpression(b.text, 1, 1);
    Parser.NextToken();
    try {
      // The options permit the all-fields asterisk here, and even so BYTES(*) has to be refused,
      // since an asterisk is no length.
      Parser.ParseDataTypeExpression(*target, TNORVEXParseOptions{pmAllowAllFields}, false);
      // Reached only if no error was raised. The failure is recorded without ending the test, so
      // the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const TRaisedExprError& e) {
      EXPECT_EQ(e.Message, b.message);
    }
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
