/*
 * Tests the type checker of expression trees: which operands it accepts, which type, subtype, size
 * and decimals it settles, and which tokens it rewrites in place. Most tests run tables of
 * expression texts through fixture helpers: Verified hands back the checked tree for inspection,
 * while VerifyFailure hands back the raised error, with code 0 when nothing was raised. The
 * verifier is a member of the fixture, so a field callback set in the middle of a test applies to
 * every later verification in that test. The column names in the texts are bound by that callback,
 * so the expected types and sizes depend on the fixture's column definitions.
 */
#include "engine/foundation/expr/expr_verifier.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/expr/expr_query.h"
#include "engine/foundation/expr/expr_type_classes.h"
#include "engine/foundation/expr/expr_verifier_test_support.h"

namespace norvex {
namespace test {
namespace {

// The tests for aggregates, "?" parameters and LASTAUTOINC pass this set; those that leave the
// options out get the helper's default.
constexpr TNORVEXParseOptions kSqlOptions{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                                          pmAllowTableQualifier, pmAllowAllFields};

// These texts end up in user-visible messages, and the other tests compare against their
// beginnings, so a changed name, order or separator here breaks expectations throughout the file.
TEST(ExprVerifierLists, TypeAndTokenKindLiterals) {
  // NULL leads the list whatever the sets hold. With three or more entries the last one is joined
  // by ", or".
  EXPECT_EQ(TNORVEXExprVerifier::GetTypeLiterals(kDateTimeTypes, {NORVEX_SUBTYPE_NONE}),
            "NULL, Date, Time, or Timestamp expression");
  // The subtype set matters as well as the type set: an integer type contributes AutoInc next to
  // Integer when the subtypes allow it.
  EXPECT_EQ(TNORVEXExprVerifier::GetTypeLiterals(kBooleanClassTypes, kIntegerSubTypes),
            "NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression");
  // Two entries are joined by a plain comma without "or", unlike the token-kind list below, where
  // two entries read "column name, or constant value".
  EXPECT_EQ(TNORVEXExprVerifier::GetTypeLiterals({NORVEX_BOOLEAN}, {NORVEX_SUBTYPE_NONE}), "NULL, Boolean expression");
  // Empty sets still give a valid text. Operand checks rely on it when no type fits: blob = blob
  // is refused with "Expected NULL expression".
  EXPECT_EQ(TNORVEXExprVerifier::GetTypeLiterals({}, {}), "NULL expression");
  // One type can yield several names through its subtypes: FixedChar, GUID and String come from
  // the string type, and Memo, Graphic and BLOB from the blob type.
  EXPECT_EQ(TNORVEXExprVerifier::GetTypeLiterals(kEqualityLeftTypes, kStorableSubTypes),
            "NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, "
            "Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB expression");
  EXPECT_EQ(TNORVEXExprVerifier::GetTokenTypeLiterals({etFIELD, etCONST}), "column name, or constant value");
  EXPECT_EQ(TNORVEXExprVerifier::GetTokenTypeLiterals({etFIELD}), "column name");
  EXPECT_EQ(TNORVEXExprVerifier::GetTokenTypeLiterals({etUNARY, etBINARY, etFUNC}),
            "unary operator, binary operator, or function name");
}

// The left operand is checked against what the operator takes, then the right one against what
// fits the left. The order of operands therefore changes the message: d = t refuses t and offers
// Date or Timestamp, while t = d refuses d and offers only Time. The name after "found" tells
// which side was refused.
TEST_F(ExprVerifierTest, BinaryOperandChecks) {
  struct Case {
    const char* text;
    const char* failure;  // empty: verifies; else the start of the message
  };
  // AND, OR and NOT accept an integer here only because the boolean transform first turns it into
  // a comparison with TRUE; a float is not transformed and is refused. In an IN list the values
  // are checked against the tested operand, so the 'a' in i IN (1, 'a') fails although 1 passes.
  const Case cases[] = {
      {"s = s2", ""}, {"s = memo", ""}, {"memo = s", ""}, {"fc = g", ""}, {"s = 'x'", ""},
      {"s = w", "Expected NULL, FixedChar, GUID, or String expression but instead found w"},
      {"memo = i", "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found i"},
      {"memo = blob", ""},
      {"w = s", "Expected NULL, FixedChar, GUID, String, Bytes"},
      {"blob = blob", "Expected NULL expression but instead found blob"},
      {"gr = gr", "Expected NULL expression but instead found gr"},
      {"d = ts", ""}, {"ts <> d", ""},
      {"d = t", "Expected NULL, Date, or Timestamp expression but instead found t"},
      {"t = t", ""}, {"t = d", "Expected NULL, Time expression but instead found d"},
      {"b = i", ""}, {"b = ai", ""}, {"i = b", ""}, {"i = f", ""}, {"bcd = li", ""}, {"ai = 1", ""},
      {"b = f", "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found f"},
      {"f = b", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression"},
      {"by = vb", ""}, {"by = s", "Expected NULL, Bytes, or VarBytes expression but instead found s"},
      {"b > c", "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt"},
      {"by > by", ""}, {"m > 1", ""}, {"fc > s", ""}, {"i < b", "Expected NULL, SmallInt"},
      {"f AND b", "Expected NULL, Boolean expression but instead found f"},
      {"b AND f", "Expected NULL, Boolean expression but instead found f"},
      {"b AND i", ""},  // i becomes i = TRUE
      {"b OR c", ""},
      {"d + i < d", ""}, {"i + d < d", ""}, {"g + s = s", ""},
      {"d + f < d", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found f"},
      {"blob + s = s", "Expected NULL expression but instead found s"},
      {"b + 1 = 1", "Expected NULL, FixedChar, GUID, String, SmallInt"},
      {"d - d = 1", ""}, {"t - t = 1", ""}, {"ts - d = 1", ""}, {"ts - t = 1", ""},
      {"d - t = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression but instead found t"},
      {"t - d = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Time expression but instead found d"},
      {"ts - f = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Date, Time, or Timestamp"},
      {"i - d = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression"},
      {"f * bcd = 1", ""}, {"m / 2 = 1", ""},
      {"d * 2 = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression"},
      {"i MOD li = 1", ""}, {"ai MOD 2 = 1", ""},
      {"f MOD 2 = 1", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead found f"},
      {"NOT i", ""},  // i becomes i = TRUE first
      {"-s = 1", "Expected NULL, SmallInt"},
      {"s LIKE 'a%'", ""}, {"memo LIKE 'a%'", ""}, {"i LIKE 'a%'", "Expected NULL, Memo expression but instead found i"},
      {"i IN (1, 2.5, li)", ""}, {"i IN (1, 'a')", "Expected NULL, Boolean, SmallInt"},
      {"d BETWEEN '2024-01-01' AND ts", ""},
  };
  for (const Case& c : cases) {
    // Adds the expression text to any failure below, since all cases share the same assertion
    // lines.
    SCOPED_TRACE(c.text);
    // One call serves both outcomes: code 0 means that verification succeeded.
    TRaisedExprError error = VerifyFailure(c.text);
    if (c.failure[0] == 0) {
      EXPECT_EQ(error.Code, 0) << error.Message;
    } else {
      EXPECT_EQ(error.Code, NORVEX_INVALIDFILTER);
      // Only the beginning is compared, so a case may cut its expected text short. substr clamps
      // the length, so a message shorter than the expected text compares as unequal.
      EXPECT_EQ(error.Message.substr(0, std::string(c.failure).size()), c.failure) << error.Message;
      // The suffix " in filter expression" has 21 characters and comes from the verifier's error
      // context; the number has to change together with that text. The message must be at least
      // that long for the subtraction to stay in range.
      EXPECT_EQ(error.Message.substr(error.Message.size() - 21), " in filter expression");
    }
  }
}

// String sizes include a terminator: 'ab' + 'cde' is 2 + 3 + 1 = 6, and s + s2, with sizes 21 and
// 11, is 20 + 10 + 1 = 31. A BCD result takes the larger number of decimals of its operands, so 2
// and 4 give 4. IF, IFNULL, COALESCE and CASE take the widest alternative.
TEST_F(ExprVerifierTest, ResultTypesSubtypesAndSizes) {
  struct Case {
    const char* text;
    uint8_t type;
    uint8_t subType;
    int32_t size;
    uint8_t decimals;
  };
  // REPEAT multiplies by a constant count: 'ab' three times is 2 * 3 + 1 = 7. With a count known
  // only at run time it keeps the size of its argument, 21 for s. A count of 100000000 would need
  // 200000001 bytes and is held at NORVEX_EXPR_MAX_REPEAT_SIZE, 16777216.
  const Case cases[] = {
      {"d - d", NORVEX_INTEGER, 0, 4, 0},
      {"ts - d", NORVEX_FLOAT, 0, 8, 0},
      {"ts - ts", NORVEX_FLOAT, 0, 8, 0},
      {"'ab' + 'cde'", NORVEX_STRING, 0, 6, 0},
      {"s + s2", NORVEX_STRING, 0, 31, 0},
      {"si / si", NORVEX_FLOAT, 0, 8, 0},
      {"m * 2", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8, 0},
      {"f - m", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8, 0},
      {"i + li", NORVEX_LARGEINT, 0, 8, 0},
      {"si + wd", NORVEX_INTEGER, 0, 4, 0},
      {"ai * si", NORVEX_INTEGER, 0, 4, 0},
      {"bcd + bcd4", NORVEX_BCD, 0, 34, 4},
      {"bcd * i", NORVEX_BCD, 0, 34, 2},
      {"i / bcd", NORVEX_BCD, 0, 34, 2},
      {"bcd * f", NORVEX_FLOAT, 0, 8, 0},
      {"f + i", NORVEX_FLOAT, 0, 8, 0},
      {"d + 1", NORVEX_DATE, 0, 4, 0},
      {"1 + d", NORVEX_DATE, 0, 4, 0},
      {"t - 5", NORVEX_TIME, 0, 4, 0},
      {"ts + li", NORVEX_TIMESTAMP, 0, 8, 0},
      {"s + memo", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 28, 0},
      {"memo + s", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 28, 0},
      {"li MOD si", NORVEX_LARGEINT, 0, 8, 0},
      {"wd MOD si", NORVEX_INTEGER, 0, 4, 0},
      {"-m", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8, 0},
      {"-bcd4", NORVEX_BCD, 0, 34, 4},
      {"s > s2", NORVEX_BOOLEAN, 0, 2, 0},
      {"s LIKE 'x'", NORVEX_BOOLEAN, 0, 2, 0},
      {"COALESCE(NULL, i, f)", NORVEX_FLOAT, 0, 8, 0},
      {"IF(b, si, li)", NORVEX_LARGEINT, 0, 8, 0},
      {"IFNULL(s, s2, s)", NORVEX_STRING, 0, 21, 0},
      {"NULLIF(bcd, bcd4)", NORVEX_BCD, 0, 34, 4},
      {"CASE WHEN b THEN s2 ELSE s END", NORVEX_STRING, 0, 21, 0},
      {"CASE i WHEN 1 THEN 'a' END", NORVEX_STRING, 0, 2, 0},
      {"UPPER(memo)", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 8, 0},
      {"SUBSTRING(fc FROM 2)", NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, 11, 0},
      {"REPLACE('a' WITH 'b' IN s2)", NORVEX_STRING, 0, 11, 0},
      {"TRIM(BOTH ' ' FROM s)", NORVEX_STRING, 0, 21, 0},
      {"CONCAT(s WITH memo)", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 28, 0},
      {"REPEAT('ab', 3)", NORVEX_STRING, 0, 7, 0},
      {"REPEAT(s, i)", NORVEX_STRING, 0, 21, 0},
      {"REPEAT('ab', 100000000)", NORVEX_STRING, 0, 16 * 1024 * 1024, 0},
      {"LENGTH(s)", NORVEX_INTEGER, 0, 4, 0},
      {"EXTRACT(YEAR FROM d)", NORVEX_INTEGER, 0, 4, 0},
      {"ABS(m)", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8, 0},
      {"ROUND(bcd4, 2)", NORVEX_BCD, 0, 34, 4},
      {"MOD(wd, si)", NORVEX_INTEGER, 0, 4, 0},
      {"MOD(i, li)", NORVEX_LARGEINT, 0, 8, 0},
      {"FLOOR(f)", NORVEX_LARGEINT, 0, 8, 0},
      {"SQRT(i)", NORVEX_FLOAT, 0, 8, 0},
      {"CURRENT_GUID", NORVEX_STRING, 0, 39, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The transform is off so that the root stays the expression under test. With it on, a root of
    // integer type such as d - d would become a comparison with TRUE and report Boolean.
    TNORVEXExprTree tree = Verified(c.text, kSqlOptions, false);
    EXPECT_EQ(tree->FDataType, c.type);
    EXPECT_EQ(tree->FSubType, c.subType);
    EXPECT_EQ(tree->DataSize(), c.size);
    EXPECT_EQ(tree->FDataDecimals, c.decimals);
  }
}

// SUM widens its result to leave room for the total: SmallInt and Word go to Integer, Integer to
// LargeInt. Money keeps its subtype, and an untyped parameter is summed as a float. MIN and MAX
// keep the type and size of their argument, and AVG of a date is still a date.
TEST_F(ExprVerifierTest, AggregateResults) {
  struct Case {
    const char* text;
    uint8_t type;
    uint8_t subType;
    int32_t size;
  };
  const Case cases[] = {
      {"SUM(si)", NORVEX_INTEGER, 0, 4},       {"SUM(wd)", NORVEX_INTEGER, 0, 4},
      {"SUM(i)", NORVEX_LARGEINT, 0, 8},       {"SUM(ai)", NORVEX_LARGEINT, 0, 8},
      {"SUM(m)", NORVEX_FLOAT, NORVEX_SUBTYPE_MONEY, 8},
      {"AVG(i)", NORVEX_LARGEINT, 0, 8},       {"AVG(d)", NORVEX_DATE, 0, 4},
      {"SUM(?)", NORVEX_FLOAT, 0, 8},          {"STDDEV(bcd)", NORVEX_FLOAT, 0, 8},
      {"MIN(ai)", NORVEX_INTEGER, 0, 4},       {"MAX(s)", NORVEX_STRING, 0, 21},
      {"COUNT(*)", NORVEX_INTEGER, 0, 4},      {"LIST(s, ',')", NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Verified(c.text, kSqlOptions, false);
    EXPECT_EQ(tree->FDataType, c.type);
    EXPECT_EQ(tree->FSubType, c.subType);
    EXPECT_EQ(tree->DataSize(), c.size);
  }
  // Only the fact of a refusal is checked for these two, not the wording: SUM takes no string and
  // MIN no Boolean.
  EXPECT_NE(VerifyFailure("SUM(s)", kSqlOptions).Code, 0);
  EXPECT_NE(VerifyFailure("MIN(b)", kSqlOptions).Code, 0);
}

// Conversion replaces the constant's type, size and value in the same token, so later evaluation
// compares native values and does not parse the text for every row.
TEST_F(ExprVerifierTest, DateTimeLiteralsConvertInPlace) {
  TNORVEXExprTree tree = Verified("d = '2024-01-31'");
  TNORVEXExprToken* constant = tree->FRightExpToken;
  EXPECT_EQ(constant->FDataType, NORVEX_DATE);
  // The size has to shrink with the type: a date takes 4 bytes, whereas the text took ten
  // characters and a terminator.
  EXPECT_EQ(constant->DataSize(), 4);
  EXPECT_EQ(RenderValue(NORVEX_DATE, constant->Value()), "2024-01-31");
  // The literal is the left operand here. VerifyDateTimeLiteral converts only its second argument,
  // so the comparison must also try the operands the other way round.
  tree = Verified("'10:30' < t");
  EXPECT_EQ(RenderValue(NORVEX_TIME, tree->FLeftExpToken->Value()), "10:30");
  tree = Verified("ts >= '2024-01-31 10:30'");
  EXPECT_EQ(RenderValue(NORVEX_TIMESTAMP, tree->FRightExpToken->Value()), "2024-01-31 10:30");

  // A text that cannot be converted names the whole date-time class, including Time, although a
  // column of type Time would be refused against d with a shorter list.
  TRaisedExprError error = VerifyFailure("d = 'tomorrow'");
  EXPECT_EQ(error.Message,
            "Expected NULL, Date, Time, or Timestamp expression but instead found 'tomorrow' in filter expression");
  EXPECT_EQ(error.Line, 1);
  // Columns count from 1, and the position is that of the literal, not of the comparison: "d = "
  // fills columns 1 to 4.
  EXPECT_EQ(error.Column, 5);

  // A literal converted before the error stays converted.
  tree = Parse("(d = '2024-01-31') AND (d = 'x')");
  // The tree is parsed separately and kept in the test, because it has to outlive the exception to
  // be inspected.
  EXPECT_ANY_THROW(Verifier.VerifyExpression(tree.get(), true, true));
  EXPECT_EQ(tree->FLeftExpToken->FRightExpToken->FDataType, NORVEX_DATE);
  // The left comparison was fully settled before the right one failed. A caller that catches the
  // error therefore holds a partly verified tree, not the one it passed in.
  EXPECT_EQ(tree->FLeftExpToken->FDataType, NORVEX_BOOLEAN);
}

// Only a bare operand whose parent is null, NOT, AND or OR is rewritten. That is why b inside
// IF(b, 1, 2) stays as it is, while an IF that is itself an operand of AND is wrapped whole, and b
// = c, already a comparison, gains nothing.
TEST_F(ExprVerifierTest, BooleanTransform) {
  struct Case {
    const char* text;
    const char* rendered;
  };
  const Case cases[] = {
      {"b", "EQ(b,TRUE)"},
      {"NOT b", "NOT(EQ(b,TRUE))"},
      {"b AND c", "AND(EQ(b,TRUE),EQ(c,TRUE))"},
      {"b OR i", "OR(EQ(b,TRUE),EQ(i,TRUE))"},
      {"i", "EQ(i,TRUE)"},
      {"IF(b, 1, 2) = 1", "EQ(IF(b,1,2),1)"},
      {"b = c", "EQ(b,c)"},
      {"TRUE", "EQ(TRUE,TRUE)"},
      {"CAST(i AS BOOLEAN)", "EQ(CAST(i),TRUE)"},
      {"IF(b, c, b) AND b", "AND(EQ(IF(b,c,b),TRUE),EQ(b,TRUE))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Verified(c.text);
    EXPECT_EQ(Render(tree.get()), c.rendered);
    // Holds even for a bare integer such as i, because the root token itself has become the
    // comparison.
    EXPECT_EQ(tree->FDataType, NORVEX_BOOLEAN);
  }
  // Without the transform nothing is rewritten.
  EXPECT_EQ(Render(Verified("b AND c", kFilter, false).get()), "AND(b,c)");
  // The copy takes over the arguments: the rewritten token holds none, and its parent links agree.
  TNORVEXExprTree tree = Verified("CAST(i AS BOOLEAN)");
  // The root token was the CAST before the rewrite and is the comparison now, at the same address;
  // the CAST lives on in a copy.
  EXPECT_EQ(tree->ArgumentCount(), 0);
  TNORVEXExprToken* cast = tree->FLeftExpToken;
  // A fatal check, as the next line dereferences the first argument.
  ASSERT_EQ(cast->ArgumentCount(), 1);
  // Moving the argument is not enough: its parent link must be redirected to the copy, or it would
  // still point at the token that is now the comparison.
  EXPECT_EQ(cast->GetArgumentExpToken(0)->FUpperExpToken, cast);
  EXPECT_EQ(cast->FUpperExpToken, tree.get());
  EXPECT_EQ(tree->FRightExpToken->FUpperExpToken, tree.get());
}

TEST_F(ExprVerifierTest, MultipleExpressions) {
  // With nothing but NULLs there is no argument to take a type from, so verification fails instead
  // of leaving the result untyped.
  TRaisedExprError error = VerifyFailure("COALESCE(NULL, NULL) = 1");
  EXPECT_EQ(error.Message,
            "At least one of the COALESCE expression arguments must be a non-NULL value in filter expression");
  // The error stands at the first argument, just after the nine characters of "COALESCE(".
  EXPECT_EQ(error.Column, 10);
  EXPECT_EQ(VerifyFailure("IF(b, NULL, NULL) = 1").Message.substr(0, 25), "At least one of the IF ex");
  // An integer condition is accepted directly. It is not rewritten, since its parent is IF and not
  // a logical operator.
  EXPECT_EQ(VerifyFailure("IF(i, 1, 2) = 1").Code, 0);
  EXPECT_EQ(VerifyFailure("IF(f, 1, 2) = 1").Message.substr(0, 30), "Expected NULL, Boolean, SmallI");
  // A string literal among the alternatives is converted to the date type of its neighbour, just
  // as in a comparison; the next line shows that a text which is no date is refused.
  EXPECT_EQ(VerifyFailure("COALESCE(d, '2024-01-01') = d").Code, 0);
  EXPECT_NE(VerifyFailure("COALESCE(d, 'x') = d").Code, 0);
  EXPECT_EQ(VerifyFailure("COALESCE(i, s) = 1").Message.substr(0, 30), "Expected NULL, Boolean, SmallI");
  // NULLIF gets a boolean work argument once, also when verified twice.
  TNORVEXExprTree tree = Verified("NULLIF(i, 5) = 1");
  // Verifies the same tree again to show that a second pass does not append another work argument.
  Verifier.VerifyExpression(tree.get(), true, true);
  // Two arguments are written in the text and the third is the verifier's own. The check is fatal
  // because the next line reads index 2.
  ASSERT_EQ(tree->FLeftExpToken->ArgumentCount(), 3);
  EXPECT_EQ(tree->FLeftExpToken->GetArgumentExpToken(2)->FDataType, NORVEX_BOOLEAN);
}

// A string constant has no column beside it to say which type is meant, so the types are tried in
// turn and the first that reads the whole text wins: a date alone, a time alone, then both
// together.
TEST_F(ExprVerifierTest, ExtractTriesDateThenTimeThenTimestamp) {
  struct Case {
    const char* text;
    uint8_t argumentType;
    int32_t size;
  };
  const Case cases[] = {
      {"EXTRACT(YEAR FROM '2024-05-06') = 1", NORVEX_DATE, 4},
      {"EXTRACT(HOUR FROM '10:30:00') = 1", NORVEX_TIME, 4},
      {"EXTRACT(DAY FROM '2024-05-06 10:30') = 1", NORVEX_TIMESTAMP, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Verified(c.text);
    // Argument 0 is the value after FROM, although the field name stands first in the text.
    TNORVEXExprToken* argument = tree->FLeftExpToken->GetArgumentExpToken(0);
    EXPECT_EQ(argument->FDataType, c.argumentType);
    EXPECT_EQ(argument->DataSize(), c.size);
  }
  // The loop checks type and size only; this makes sure that the value itself survives the two
  // failed attempts before the timestamp.
  TNORVEXExprTree tree = Verified("EXTRACT(DAY FROM '2024-05-06 10:30') = 1");
  EXPECT_EQ(RenderValue(NORVEX_TIMESTAMP, tree->FLeftExpToken->GetArgumentExpToken(0)->Value()), "2024-05-06 10:30");
  // Raised once none of the three types can read the text.
  EXPECT_EQ(VerifyFailure("EXTRACT(DAY FROM 'x') = 1").Message,
            "Expected NULL, Date, Time, or Timestamp expression but instead found 'x' in filter expression");
  EXPECT_NE(VerifyFailure("EXTRACT(DAY FROM i) = 1").Code, 0);
}

// Character targets get one byte more than their length, so VARCHAR(20) has size 21, while
// BYTES(16) has exactly 16. DECIMAL has size 34 whatever its precision, and its scale becomes the
// decimals, 0 when left out.
TEST_F(ExprVerifierTest, CastSourcesTargetsAndLimits) {
  struct Case {
    const char* text;
    const char* failure;  // empty: verifies
    int32_t size;
    uint8_t decimals;
  };
  // Two cases guard against narrowing before the range check. 4294967297 is 2^32 + 1 and would
  // pass as 1 in 32 bits; a scale of 260 would pass as 4 in the 8-bit decimals field.
  const Case cases[] = {
      {"CAST(s AS VARCHAR(20))", "", 21, 0},
      {"CAST(s AS VARCHAR(512))", "", 513, 0},
      {"CAST(s AS VARCHAR(0))", "Length argument must be greater than 0 and less than or equal to 512", 0, 0},
      {"CAST(s AS VARCHAR(513))", "Length argument must be greater than 0 and less than or equal to 512", 0, 0},
      {"CAST(s AS VARCHAR(4294967297))", "Length argument must be greater than 0", 0, 0},
      {"CAST(s AS CHAR(5))", "", 6, 0},
      {"CAST(s AS GUID)", "", 39, 0},
      {"CAST(s AS WIDECHAR(10))", "Expected NULL, FixedChar, GUID, String, Bytes", 0, 0},
      {"CAST(NULL AS DATE)", "", 4, 0},
      {"CAST(memo AS INTEGER)", "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, "
                                "AutoInc, Integer, LargeInt, Currency, Float, or BCD expression but instead found memo",
       0, 0},
      {"CAST(d AS TIME)", "Expected NULL, FixedChar, String, Bytes, VarBytes, Time, or Timestamp expression", 0, 0},
      {"CAST(ts AS DATE)", "", 4, 0},
      {"CAST(t AS TIMESTAMP)", "", 8, 0},
      {"CAST(i AS DATE)", "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp", 0, 0},
      {"CAST(m AS INTEGER)", "", 4, 0},
      {"CAST(d AS VARCHAR(10))", "", 11, 0},
      {"CAST(blob AS BYTES(16))", "", 16, 0},
      {"CAST(i AS BYTES(600))", "Length argument must be greater than 0 and less than or equal to 512", 0, 0},
      {"CAST(i AS DECIMAL(10,4))", "", 34, 4},
      {"CAST(i AS DECIMAL)", "", 34, 0},
      {"CAST(i AS DECIMAL(10,5))", "Scale argument must be an integer less than or equal to 4 but greater than or "
                                   "equal to 0",
       0, 0},
      {"CAST(i AS DECIMAL(10,260))", "Scale argument must be", 0, 0},
      {"CAST(i AS DECIMAL(10,'2'))", "Expected NULL, SmallInt, Word, AutoInc, Integer, or LargeInt", 0, 0},
      {"CAST(s AS MEMO)", "", 21, 0},
      {"CAST(f AS LARGEINT)", "", 8, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // IS NOT NULL accepts a result of any target type in the table, whereas a comparison with 1
    // would itself refuse the casts to dates and times.
    TRaisedExprError error = VerifyFailure(std::string(c.text) + " IS NOT NULL");
    if (c.failure[0] == 0) {
      ASSERT_EQ(error.Code, 0) << error.Message;
      // VerifyFailure returns only the error, so the text is verified a second time to get a tree
      // to look at.
      TNORVEXExprTree tree = Verified(std::string(c.text) + " IS NOT NULL");
      // Finds the CAST without depending on how the predicate is stored: start at the first
      // argument or else the left operand, then go down in the loop. The loop ends only at a CAST,
      // so each passing text must have one on that path.
      TNORVEXExprToken* cast = tree->GetArgumentExpToken(0);
      if (cast == nullptr) cast = tree->FLeftExpToken;
      while (cast->FTokenOperator != eoCAST) cast = cast->FLeftExpToken != nullptr ? cast->FLeftExpToken : cast->GetArgumentExpToken(0);
      EXPECT_EQ(cast->DataSize(), c.size);
      EXPECT_EQ(cast->FDataDecimals, c.decimals);
    } else {
      EXPECT_EQ(error.Message.substr(0, std::string(c.failure).size()), c.failure) << error.Message;
    }
  }
  // The scale error stands at the scale; the length error at the type's call.
  EXPECT_EQ(VerifyFailure("CAST(i AS DECIMAL(10,5)) = 1").Column, 22);
}

TEST_F(ExprVerifierTest, WideCharColumnLengths) {
  // The token is built by hand, as for a column definition, so this reaches the wide-character
  // limit, which is 256 and not the 512 of VARCHAR.
  TNORVEXExprToken column;
  column.FDataType = NORVEX_STRING;
  column.FSubType = NORVEX_SUBTYPE_WIDECHAR;
  TNORVEXExprTree length = ConstToken(NORVEX_INTEGER, NativeValue<int32_t>(256), 4);
  // The length is read from argument 1; argument 0 is left unset.
  column.SetArgumentExpToken(1, length.get());
  Verifier.VerifyDataTypeToken(&column);
  EXPECT_EQ(column.DataSize(), 257);
  // Overwrites the constant in place, so the same column token is checked again one step beyond
  // the limit.
  PutNative<int32_t>(length->Value(), 257);
  EXPECT_THROW(Verifier.VerifyDataTypeToken(&column), TRaisedExprError);
  // length is declared after column and destroyed before it, so the token must be detached first;
  // otherwise column would be destroyed while still referring to a deleted token.
  column.SetArgumentCount(0);
}

TEST_F(ExprVerifierTest, ColumnsAndParameters) {
  TRaisedExprError error = VerifyFailure("i = 1 AND nope = 2");
  EXPECT_EQ(error.Message, "Expected column name but instead found nope in filter expression");
  // An unknown column is reported at its own position: "i = 1 AND " takes ten characters.
  EXPECT_EQ(error.Column, 11);
  EXPECT_EQ(VerifyFailure("TEXTSEARCH('cat' IN 'text')").Message,
            "Expected column name but instead found 'text' in filter expression");
  EXPECT_EQ(VerifyFailure("TEXTSEARCH('cat' IN s)").Code, 0);
  // A "?" parameter is untyped and passes every check when unknown types are allowed.
  EXPECT_EQ(VerifyFailure("? = d AND ? + 1 = i AND ? LIKE s AND i MOD ? = 0", kSqlOptions).Code, 0);
  // The last argument turns unknown types off. The same kind of parameter that passed above is
  // then refused, because its type is still 0.
  EXPECT_NE(VerifyFailure("? = d", kSqlOptions, true, false).Code, 0);
  // Without a field callback a column stays untyped.
  Verifier.SetFieldCallback(nullptr, nullptr);
  // Without a callback the name x is never looked up, so it need not exist. It passes the check
  // against 1 because unknown types are allowed by default here.
  TNORVEXExprTree tree = Verified("x = 1");
  EXPECT_EQ(tree->FLeftExpToken->FDataType, 0);
}

// A query as the SQL engine's verify callbacks receive it.
class TTestQuery : public TNORVEXBaseObject, public TNORVEXExprQuery {
 public:
  // Records the name and returns a new object for every call, even for a repeated name, so the
  // vectors show exactly how often the verifier asked. Holding the objects through unique_ptr
  // keeps the returned addresses valid when the vector grows.
  TNORVEXBaseObject* CreateExtraSourceTable(const std::string& tableName) override {
    TableNames.push_back(tableName);
    ExtraTables.push_back(std::make_unique<TNORVEXBaseObject>());
    return ExtraTables.back().get();
  }
  // This override and the next only satisfy the interface; the test below reads just the two
  // vectors.
  void BuildSubSelectFilter(TNORVEXExprToken*) override {}
  uint32_t GetResultRecordCount() override { return 0; }
  std::vector<std::string> TableNames;
  std::vector<std::unique_ptr<TNORVEXBaseObject>> ExtraTables;
};

TEST_F(ExprVerifierTest, LastAutoIncRegistersItsTableWithTheQuery) {
  TTestQuery query;
  // The query is passed as client data with no field callback: table registration has to work
  // through the client data alone.
  Verifier.SetFieldCallback(&query, nullptr);
  TNORVEXExprTree tree = Verified("LASTAUTOINC('Orders') + IDENT_CURRENT('Lines') = 1", kSqlOptions);
  // The names arrive in the order of the walk, left operand first. The check is fatal because the
  // lines below index ExtraTables.
  ASSERT_EQ(query.TableNames, (std::vector<std::string>{"Orders", "Lines"}));
  TNORVEXExprToken* sum = tree->FLeftExpToken;
  EXPECT_EQ(sum->FLeftExpToken->FDataSource, query.ExtraTables[0].get());
  EXPECT_EQ(sum->FRightExpToken->FDataSource, query.ExtraTables[1].get());
  EXPECT_EQ(sum->FLeftExpToken->FDataType, NORVEX_INTEGER);
  // A second verification keeps the table it has.
  Verifier.VerifyExpression(tree.get(), false, true);
  // A call that already has its data source does not ask again, so verifying a tree repeatedly
  // does not pile up tables in the query.
  EXPECT_EQ(query.TableNames.size(), 2u);

  // Puts the fixture's columns back so that s resolves. The failure then comes from s being a
  // column instead of a constant, not from an unknown name.
  Verifier.SetFieldCallback(&Row, TTestColumns::VerifyField);
  EXPECT_EQ(VerifyFailure("LASTAUTOINC(s) = 1", kSqlOptions).Message,
            "Expected constant value but instead found s in filter expression");
  // Being a constant is not enough: the table name must also be a string.
  EXPECT_NE(VerifyFailure("LASTAUTOINC(1) = 1", kSqlOptions).Code, 0);
}

TEST_F(ExprVerifierTest, CustomFunctionArguments) {
  Services.AddFunction("Twice", 2, NORVEX_INTEGER);
  // Each definition is a type and a subtype. The parameter plays the left side of
  // CheckArgumentTypes and the argument the right, so a SmallInt argument fits an Integer
  // parameter.
  Services.Functions["Twice"]->ParamDefinitions[0] = {NORVEX_INTEGER, 0};
  Services.Functions["Twice"]->ParamDefinitions[1] = {NORVEX_STRING, 0};
  TNORVEXExprTree tree = Verified("Twice(si, s) = 1");
  EXPECT_EQ(tree->FLeftExpToken->FDataType, NORVEX_INTEGER);
  EXPECT_EQ(tree->FLeftExpToken->DataSize(), 8);  // the test services' default size
  TRaisedExprError error = VerifyFailure("Twice(d, s) = 1");
  EXPECT_EQ(error.Message.substr(0, 40), "Expected NULL, Boolean, SmallInt, Word, ");
  // The error points at the refused argument, not at the function name: "Twice(" takes six
  // characters.
  EXPECT_EQ(error.Column, 7);
}

}  // namespace
}  // namespace test
}  // namespace norvex
