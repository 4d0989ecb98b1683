// Built-in and custom functions evaluated end to end: text, parse, verify, evaluate.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_data_source.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_verifier_test_support.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/memory.h"

namespace norvex {
namespace test {
namespace {

// The verifier's row plus NULL columns n (integer), ns (string), nd (date) and a column "boom" whose reading raises.
class ExprFunctionsTest : public ExprVerifierTest {
 protected:
  // Columns are added before any value is set. n, ns and nd get no value, which is what makes them
  // NULL. The values i = 3, s = 'abc' and f = -2.7 are what the expected results below are worked
  // out from. GoogleTest builds a new fixture for each test, so a test may overwrite them without
  // disturbing the next.
  ExprFunctionsTest() {
    Row.Add("n", NORVEX_INTEGER, 0, 4);
    Row.Add("ns", NORVEX_STRING, 0, 11);
    Row.Add("nd", NORVEX_DATE, 0, 4);
    Row.Add("boom", NORVEX_INTEGER, 0, 4);
    // A BOOLEAN column that raises, so that it can stand by itself as a WHEN condition, where the
    // integer boom could not serve as a plain truth value.
    Row.Add("boomb", NORVEX_BOOLEAN, 0, 2);
    Row.Set<int32_t>("i", 3);
    Row.SetText("s", "abc");
    Row.Set<double>("f", -2.7);
  }

  // rfind with start position 0 matches only at the front of the name, so this is a prefix test
  // that catches both boom and boomb. Other columns are read by the ordinary test callback. Do not
  // give a new column a name starting with "boom" unless reading it should raise.
  static bool FieldOrRaise(TNORVEXBaseObject* client, void* record, TNORVEXExprToken* token) {
    if (token->FFieldName.rfind("boom", 0) == 0) throw std::runtime_error("read " + token->FFieldName);
    return TTestColumns::EvaluateField(client, record, token);
  }

  // The value the verified text evaluates to: "NULL", or the result as RenderValue writes it.
  std::string Result(const std::string& text, TNORVEXParseOptions options = kFilter) {
    // The tree owns the value buffer, so the result is rendered to a string before the tree goes
    // out of scope. FIsNull is checked first, because the buffer's content alone does not tell
    // NULL from a zero value. An exception from either verifying or evaluating passes through to
    // the caller.
    TNORVEXExprTree tree = Verified(text, options, false);
    EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, FieldOrRaise);
    return tree->FIsNull ? "NULL" : RenderValue(tree->FDataType, tree->Value(), tree->DataSize());
  }

  struct Case {
    const char* text;
    const char* expected;
  };
  // Runs every case and reports a raised expression error as a failure of that case, so one bad
  // text does not hide the ones after it. Only TRaisedExprError is caught: the std::runtime_error
  // of a boom column would leave this method and end the test.
  void Check(const std::vector<Case>& cases, TNORVEXParseOptions options = kFilter) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.text);
      try {
        EXPECT_EQ(Result(c.text, options), c.expected);
      } catch (const TRaisedExprError& e) {
        ADD_FAILURE() << e.Message;
      }
    }
  }
};

TEST_F(ExprFunctionsTest, StringFunctionsAgreeWithPython) {
  struct Fixture {
    const char* text;
    const char* result;
  };
  // The included file is pasted into the initializer, so it may hold only brace-enclosed rows of
  // text and result, in the field order of Fixture.
  const Fixture fixture[] = {
#include "engine/foundation/expr/expr_string_functions_test_fixture.inc"
  };
  for (const Fixture& c : fixture) {
    SCOPED_TRACE(c.text);
    // A null result pointer in a row stands for an expected NULL. It must be replaced before the
    // comparison, since building or comparing a std::string with a null char pointer is undefined.
    EXPECT_EQ(Result(c.text), c.result != nullptr ? c.result : "NULL");
  }
}

// Pins the results at the limits of positions, counts and empty texts. A function left with no
// characters gives NULL, not an empty string: replacing every 'b' of 'bbb' with '' yields NULL.
// The searching and measuring functions differ, giving 0 for a NULL text.
TEST_F(ExprFunctionsTest, StringEdgeCases) {
  // A start of 0 reads like 1, so two characters from 0 are 'ab'. LEFT with a count beyond the
  // text returns the whole text, while RIGHT returns NULL. The count 2147483647 is the largest
  // 32-bit integer, so adding it to the start position 2 in 32 bits would overflow; the expected
  // 'bc' shows that the count is cut to the text.
  Check({
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "ab"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING(s FROM 2 FOR 2147483647)", "bc"},
      {"LEFT('abc' FOR 5)", "abc"},
      {"RIGHT('abc' FOR 5)", "NULL"},
      {"LEFT('abc' FOR -2)", "NULL"},
      {"LEFT(s FOR 2147483647)", "abc"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPEAT('ab' FOR -3)", "NULL"},
      {"REPEAT(s FOR 2)", "abcabc"},
      {"TRIM(BOTH '*' FROM '**x**')", "x"},
      {"TRIM(BOTH '*' FROM '****')", "NULL"},
      {"ALLTRIM('  x  ')", "x"},
      {"LTRIM('  x  ')", "x  "},
      {"POSITION('c' IN 'abcabc')", "3"},
      {"OCCURS('ab' IN 'ababab')", "3"},
      {"POSITION('a' IN ns)", "0"},
      {"OCCURS('a' IN ns)", "0"},
      {"OCCURS('' IN 'abc')", "0"},
      {"REPLACE('' WITH 'x' IN 'abc')", "abc"},
      {"REPLACE('b' WITH '' IN 'bbb')", "NULL"},
      {"LENGTH(ns)", "0"},
      {"LENGTH(s)", "3"},
      {"UPPER(s)", "ABC"},
      {"LOWER('AbC')", "abc"},
      {"CONCAT(s WITH 'de')", "abcde"},
      {"UPPER(ns)", "NULL"},
  });
}

TEST_F(ExprFunctionsTest, RepeatBeyondSixteenMebibytesIsRefused) {
  // Two characters repeated 10 * 1024 * 1024 times make 20 MiB, above the 16 MiB limit. The count
  // comes from a column, so its value is known only when the tree is evaluated, and the error is
  // expected there and not from Verified.
  Row.Set<int32_t>("i", 10 * 1024 * 1024);
  TNORVEXExprTree tree = Verified("REPEAT('ab' FOR i)", kFilter, false);
  try {
    EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, FieldOrRaise);
    FAIL() << "no error";
  } catch (const TRaisedExprError& e) {
    EXPECT_EQ(e.Code, NORVEX_OSENOMEM);
  }
  // A long text well under the cap comes out whole.
  Row.Set<int32_t>("i", 3000);
  // The length stands in for the long text itself: 'abc' has 3 characters, and 3 * 3000 = 9000.
  tree = Verified("LENGTH(REPEAT(s FOR i))", kFilter, false);
  EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, FieldOrRaise);
  EXPECT_EQ(GetNative<int32_t>(tree->Value()), 9000);
}

TEST_F(ExprFunctionsTest, NumericFunctions) {
  // The smallest integers have no positive counterpart in their own type, so ABS is expected to
  // hand them back unchanged, still negative.
  Row.Set<int64_t>("li", INT64_MIN);
  Row.Set<int32_t>("ai", INT32_MIN);
  // The first argument counts ten-thousandths: -123400 is -12.34 and 12345 is 1.2345. The second
  // is the number of decimal places.
  Row.Set<TBcd>("bcd", CurrToTBCD(-123400, 2));
  Row.Set<TBcd>("bcd4", CurrToTBCD(12345, 4));
  // ROUND takes 1.2345 to 1.235 at three places, so a half goes up here and not to the even digit,
  // and asking for more places than the value has changes nothing. Arguments outside a function's
  // domain, such as LOG(0), ACOS(2) or COT(0), give NULL, as does the overflowing EXP(1000).
  // CEILING and FLOOR are tried beyond 3000000000 because such results do not fit in 32 bits. RAND
  // with a range of zero or less gives 0.
  Check({
      {"ABS(bcd)", "bcd 12.34"},
      {"TRUNCATE(bcd4, 2)", "bcd 1.23"},
      {"ROUND(bcd4, 3)", "bcd 1.235"},
      {"ROUND(bcd4, 5)", "bcd 1.2345"},
      {"ABS(-5)", "5"},
      {"ABS(f)", "2.7000000000000002"},
      {"ABS(n)", "NULL"},
      {"ABS(li)", "-9223372036854775808"},
      {"ABS(ai)", "-2147483648"},
      {"ROUND(i, 3)", "3"},
      {"ROUND(2.567, 2)", "2.5699999999999998"},
      {"TRUNCATE(2.567, 1)", "2.5"},
      {"ROUND(n)", "NULL"},
      {"MOD(7, 3)", "1"},
      {"MOD(7, 0)", "NULL"},
      {"SIGN(f)", "-1"},
      {"SIGN(0)", "0"},
      {"SIGN(n)", "NULL"},
      {"CEILING(2.1)", "3"},
      {"FLOOR(-2.1)", "-3"},
      {"CEILING(3000000000.5)", "3000000001"},
      {"FLOOR(-3000000000.5)", "-3000000001"},
      {"CEILING(n)", "NULL"},
      {"PI()", "3.1415926535897931"},
      {"SQRT(16)", "4"},
      {"LOG(0)", "NULL"},
      {"LOG(-1)", "NULL"},
      {"LOG10(1000)", "3"},
      {"ACOS(2)", "NULL"},
      {"ASIN(1)", "1.5707963267948966"},
      {"EXP(1000)", "NULL"},
      {"EXP(0)", "1"},
      {"COT(0)", "NULL"},
      {"ATAN2(1, n)", "NULL"},
      {"POWER(2 TO 10)", "1024"},
      {"POWER(n TO 2)", "NULL"},
      {"DEGREES(PI())", "180"},
      {"RAND(0)", "0"},
      {"RAND(-4)", "0"},
  });
  // These raise where their neighbours above give NULL, so the two groups must be kept apart.
  // 1e400 is beyond a double, and 1e19 is beyond a signed 64-bit integer, whose largest value is
  // about 9.22e18, so CEILING and FLOOR have no result to return.
  std::vector<std::string> raising = {"SQRT(-1)", "POWER(10 TO 400)", "CEILING(1e19)", "FLOOR(-1e19)"};
  for (const std::string& text : raising) {
    SCOPED_TRACE(text);
    EXPECT_THROW(Result(text), EInvalidOp);
  }
}

// The same two trees are evaluated 200 times, which also shows that a tree can be reused. Only the
// bounds are checked, as the drawn numbers are not predictable: RAND(5) gives whole numbers from 0
// to 4, still stored as a double, and RAND() gives fractions from 0 up to but not including 1.
TEST_F(ExprFunctionsTest, RandStaysInItsRange) {
  TNORVEXExprTree whole = Verified("RAND(5)", kFilter, false);
  TNORVEXExprTree fraction = Verified("RAND()", kFilter, false);
  for (int k = 0; k < 200; ++k) {
    Evaluate(whole.get());
    Evaluate(fraction.get());
    double w = GetNative<double>(whole->Value());
    double f = GetNative<double>(fraction->Value());
    EXPECT_TRUE(w >= 0 && w <= 4 && w == std::floor(w)) << w;
    EXPECT_TRUE(f >= 0 && f < 1) << f;
  }
}

TEST_F(ExprFunctionsTest, ExtractAgreesWithPythonIsoCalendar) {
  struct Fact {
    // The field order must match the rows of the included fixture, which are filled in by
    // position. A weekday runs from 1 for Monday to 7 for Sunday, as in ISO 8601.
    int year, month, day, ordinal, isoWeekday, isoYear, isoWeek, dayOfYear;
  };
  const Fact facts[] = {
#include "engine/foundation/date_arith_test_fixture.inc"
  };
  // Each tree is verified once and then evaluated for every row of the table. That works because a
  // column is read from Row at each evaluation, so changing Row is enough. DAYOFYEAR is taken from
  // the timestamp to cover that path as well as the plain date.
  TNORVEXExprTree week = Verified("EXTRACT(WEEK FROM d)", kFilter, false);
  TNORVEXExprTree weekday = Verified("EXTRACT(DAYOFWEEK FROM d)", kFilter, false);
  TNORVEXExprTree yearDay = Verified("EXTRACT(DAYOFYEAR FROM ts)", kFilter, false);
  TNORVEXExprTree month = Verified("EXTRACT(MONTH FROM d)", kFilter, false);
  for (const Fact& f : facts) {
    SCOPED_TRACE(f.ordinal);
    Row.Set<int32_t>("d", f.ordinal);
    // 43200000 milliseconds are 12 hours, so the timestamp is noon of the same day, well away from
    // either midnight.
    Row.Set<double>("ts", DateTimeToTimestamp(TNORVEXDateTime{f.ordinal, 43200000}));
    for (TNORVEXExprToken* tree : {week.get(), weekday.get(), yearDay.get(), month.get()}) Evaluate(tree);
    EXPECT_EQ(GetNative<int32_t>(week->Value()), f.isoWeek);
    EXPECT_EQ(GetNative<int32_t>(weekday->Value()), f.isoWeekday);
    EXPECT_EQ(GetNative<int32_t>(yearDay->Value()), f.dayOfYear);
    EXPECT_EQ(GetNative<int32_t>(month->Value()), f.month);
  }
}

TEST_F(ExprFunctionsTest, ExtractPartsAndMillisecondSplits) {
  int32_t sunday = 0;
  // The encoder reports failure through its return value, so the test stops here if the date was
  // not produced. 13 December 2026 is a Sunday, the day whose ISO number is 7.
  ASSERT_TRUE(TryEncodeDate(2026, 12, 13, sunday));
  Row.Set<int32_t>("d", sunday);
  // The time of day is held in milliseconds since midnight, here 13:14:15.016, so each extracted
  // part has a different value and a mix-up would show.
  Row.Set<int32_t>("t", 13 * 3600000 + 14 * 60000 + 15 * 1000 + 16);
  // 23:59:59.9996 rounds to the next midnight.
  Row.Set<double>("ts", static_cast<double>(sunday) * MSecsPerDay + MSecsPerDay - 0.4);
  // Built from the inside out as 400 years, 3 days, 5 hours, 6 minutes, 7 seconds and 8
  // milliseconds, with a year taken as 365 days. The LL suffix keeps the whole product in 64 bits;
  // it would overflow a 32-bit int.
  const int64_t msecs = ((((400LL * 365 + 3) * 24 + 5) * 60 + 6) * 60 + 7) * 1000 + 8;
  Row.Set<int64_t>("li", msecs);
  // A part that the type does not carry is 0, such as the hour of a date or the year of a time,
  // while a NULL argument gives NULL. A fractional count loses its fraction before it is split,
  // and the sign stays: -1500.9 becomes -1500, whose remainder by 1000 is -500.
  Check({
      {"EXTRACT(DAYOFWEEK FROM d)", "7"},
      {"EXTRACT(HOUR FROM d)", "0"},
      {"EXTRACT(YEAR FROM t)", "0"},
      {"EXTRACT(WEEK FROM t)", "0"},
      {"EXTRACT(HOUR FROM t)", "13"},
      {"EXTRACT(MINUTE FROM t)", "14"},
      {"EXTRACT(SECOND FROM t)", "15"},
      {"EXTRACT(MSECOND FROM t)", "16"},
      {"EXTRACT(DAY FROM ts)", "14"},
      {"EXTRACT(HOUR FROM ts)", "0"},
      {"EXTRACT(YEAR FROM nd)", "NULL"},
      {"YEARSFROMMSECS(li)", "400"},
      {"DAYSFROMMSECS(li)", "3"},
      {"HOURSFROMMSECS(li)", "5"},
      {"MINSFROMMSECS(li)", "6"},
      {"SECSFROMMSECS(li)", "7"},
      {"MSECSFROMMSECS(li)", "8"},
      {"MSECSFROMMSECS(-1500.9)", "-500"},
      {"SECSFROMMSECS(n)", "NULL"},
  });
}

// The whole part counts days and the fraction is a share of a day, so 0.25 * 24 gives 6 hours.
double FixedClock() { return 46000.25; }  // 2025-12-09 06:00 local

TEST_F(ExprFunctionsTest, ClockFunctionsReadTheExpressionClock) {
  // SetExprClock returns the clock it replaces. It is kept and put back below, or later tests in
  // the same process would go on reading the fixed time.
  TNORVEXClock previous = SetExprClock(FixedClock);
  Check({
      {"CURRENT_DATE", "2025-12-09"},
      {"CURRENT_TIME", "06:00"},
      {"CURRENT_TIMESTAMP", "2025-12-09 06:00"},
  });
  SetExprClock(previous);
  std::string guid = Result("CURRENT_GUID");
  // A GUID has 36 characters including its hyphens, and the two braces make 38. The assertion also
  // has to come before front() and back(), which are undefined on an empty string.
  ASSERT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), '{');
  EXPECT_EQ(guid.back(), '}');
  EXPECT_NE(guid, Result("CURRENT_GUID"));
}

// The boom columns raise when read, so a case that names one in the branch not taken passes only
// if that branch is left unevaluated.
TEST_F(ExprFunctionsTest, ControlFunctionsTouchOnlyTheChosenBranch) {
  // A comparison with NULL does not hold, so IF(n = 4 ...) takes its ELSE, yet CASE n WHEN NULL
  // does match a NULL operand. COALESCE(n, i, boom) stops at i, and the first WHEN that holds
  // keeps boomb from being read. The CAST around boom gives that branch a string type like the
  // other results.
  Check({
      {"IF(i = 3 THEN 'yes' ELSE CAST(boom AS VARCHAR(5)))", "yes"},
      {"IF(i = 4 THEN boom ELSE 7)", "7"},
      {"IF(n = 4 THEN 1 ELSE 2)", "2"},
      {"IFNULL(n THEN 5 ELSE boom)", "5"},
      {"IFNULL(i THEN boom ELSE i + 1)", "4"},
      {"COALESCE(n, i, boom)", "3"},
      {"COALESCE(n, n)", "NULL"},
      {"NULLIF(i, 3)", "NULL"},
      {"NULLIF(i, 4)", "3"},
      {"NULLIF(n, n)", "NULL"},
      {"NULLIF(ns, NULL)", "NULL"},
      {"CASE WHEN i = 3 THEN 'three' WHEN boomb THEN 'boom' ELSE 'x' END", "three"},
      {"CASE WHEN i = 4 THEN 'four' END", "NULL"},
      {"CASE WHEN i = 4 THEN 'four' ELSE 'other' END", "other"},
      {"CASE i WHEN 2 THEN 'two' WHEN 3 THEN 'three' ELSE CAST(boom AS VARCHAR(5)) END", "three"},
      {"CASE n WHEN NULL THEN 'null' ELSE 'value' END", "null"},
  });
  // NULLIF(NULL, NULL), which the verifier refuses in a text, built by hand: two NULLs are equal.
  TNORVEXExprTree nullIf(new TNORVEXExprToken());
  nullIf->FTokenType = etFUNC;
  nullIf->FTokenOperator = eoNULLIF;
  nullIf->FDataType = NORVEX_INTEGER;
  nullIf->SetDataSize(4);
  // release() gives up the smart pointer's hold, leaving the parent token as the holder of each
  // argument.
  nullIf->SetArgumentExpToken(0, NullToken(NORVEX_INTEGER, 4).release());
  nullIf->SetArgumentExpToken(1, NullToken(NORVEX_INTEGER, 4).release());
  // A parsed NULLIF has just its two operands. The tree given to the evaluator here also carries a
  // BOOLEAN constant of two bytes in slot 2.
  nullIf->SetArgumentExpToken(2, ConstToken(NORVEX_BOOLEAN, TValueBytes{}, 2).release());
  Evaluate(nullIf.get());
  EXPECT_TRUE(nullIf->FIsNull);

  // COALESCE leaves a zeroed value when everything is NULL.
  TNORVEXExprTree tree = Verified("COALESCE(n, n)", kFilter, false);
  // The buffer is filled with a non-zero pattern first. Otherwise the check for 0 could pass on a
  // buffer that was zero from the start, without COALESCE having written to it.
  std::memset(tree->Value(), 0xEE, 4);
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  EXPECT_EQ(GetNative<int32_t>(tree->Value()), 0);
}

// Evaluating an aggregate call for one row gives its argument's value for that row, or NULL if
// that is NULL; no sum or maximum is built up here. LIST accordingly gives 'abc' without its
// separator. These trees call the verifier directly, with its last flag true, and do not go
// through Verified.
TEST_F(ExprFunctionsTest, AggregatesCarryTheRowValue) {
  Row.Set<int32_t>("i", 42);
  TNORVEXExprTree tree = Parse("SUM(i)", kSql);
  Verifier.VerifyExpression(tree.get(), false, true);
  Evaluate(tree.get());
  EXPECT_FALSE(tree->FIsNull);
  EXPECT_EQ(GetNative<int32_t>(tree->Value()), 42);
  tree = Parse("MAX(n)", kSql);
  Verifier.VerifyExpression(tree.get(), false, true);
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  tree = Parse("LIST(s, ';')", kSql);
  Verifier.VerifyExpression(tree.get(), false, true);
  Evaluate(tree.get());
  EXPECT_STREQ(tree->ValueText(), "abc");
}

// A cursor or statement source table as the evaluator sees it.
class TFakeSource : public TNORVEXBaseObject, public TNORVEXExprDataSource {
 public:
  TFakeSource(std::string name, bool sourceTable) : Name(std::move(name)), SourceTable(sourceTable) {}
  // Keeps the field name, search text and value length in Seen so that a test can check what the
  // evaluator passed. The search text is cut by its given length for Seen, but strstr relies on
  // both texts ending in a zero byte.
  bool TextSearch(uint16_t, const std::string& fieldName, const char* search, int32_t searchLength,
                  const char* value, int32_t valueLength) override {
    Seen = fieldName + ":" + std::string(search, static_cast<size_t>(searchLength)) + ":" + std::to_string(valueLength);
    return std::strstr(value, search) != nullptr;
  }
  // Returns the value length it was given and counts nothing, so the result of the expression
  // reveals which length was passed.
  int32_t TextOccurs(uint16_t, const std::string&, const char*, int32_t, const char*, int32_t valueLength) override {
    return valueLength;
  }
  std::string GetDataSourceTableName() override { return Name; }
  bool IsStatementSourceTable() const override { return SourceTable; }
  // A fixed number that cannot be confused with the 0 expected when no source supplies an identity
  // value.
  int32_t GetLastAutoIncID() override { return 77; }

  std::string Name;
  bool SourceTable;
  std::string Seen;
};

// Gives every column token the data source.
struct TSourcedColumns {
  TTestColumns* Row;
  TNORVEXBaseObject* Source;
};

TEST_F(ExprFunctionsTest, TextSearchAndLastAutoIncAskTheDataSource) {
  TFakeSource cursor("Customer", false);
  TFakeSource table("Orders", true);
  TNORVEXExprTree search = Verified("TEXTSEARCH('bc' IN s)", kFilter, false);
  TNORVEXExprTree occurs = Verified("TEXTOCCURS('bc' IN s)", kFilter, false);
  // Without a data source: false and 0.
  Evaluate(search.get());
  Evaluate(occurs.get());
  EXPECT_EQ(GetNative<uint16_t>(search->Value()), 0);
  EXPECT_EQ(GetNative<int32_t>(occurs->Value()), 0);
  // The source is attached to argument 1, the searched column, and not to the call. The trees need
  // no second verification, since the evaluator looks at the pointer each time.
  search->GetArgumentExpToken(1)->FDataSource = &cursor;
  occurs->GetArgumentExpToken(1)->FDataSource = &cursor;
  Evaluate(search.get());
  Evaluate(occurs.get());
  EXPECT_EQ(GetNative<uint16_t>(search->Value()), 1);
  // The search receives 20 as the value length although 'abc' has 3 characters, while the counting
  // call below receives 3. The two calls thus pass different lengths, and both are pinned here.
  EXPECT_EQ(cursor.Seen, "s:bc:20");
  EXPECT_EQ(GetNative<int32_t>(occurs->Value()), 3);

  // The call is built by hand and evaluated without client, record or field callback. Here the
  // data source belongs on the call itself, and only one whose IsStatementSourceTable is true is
  // asked for its number.
  TNORVEXExprToken call;
  call.FTokenType = etFUNC;
  call.FTokenOperator = eoLASTAUTOINC;
  call.FDataType = NORVEX_INTEGER;
  call.SetDataSize(4);
  EvaluateExpressionToken(&call, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(GetNative<int32_t>(call.Value()), 0);
  call.FDataSource = &cursor;  // a cursor gives 0
  EvaluateExpressionToken(&call, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(GetNative<int32_t>(call.Value()), 0);
  call.FDataSource = &table;
  EvaluateExpressionToken(&call, nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(GetNative<int32_t>(call.Value()), 77);
}

// Services whose custom-function handler records what it was given and answers by script.
class TCustomFunctionServices : public TTestExprServices {
 public:
  // One parameter copied out of the definitions and the buffer, so that tests can examine it after
  // the call has returned. NullByte is 1 for a value and 0 for NULL.
  struct TParam {
    std::string Name;
    uint8_t DataType, SubType, NullByte;
    uint16_t DataSize, Offset;
    std::string Data;  // the text, or for a BLOB the bytes its handle names
    uint32_t BlobLength = 0;
  };

  // Records the call first and only then acts on Raise and Answer, so Calls and Params are filled
  // in even when the handler throws or gives no answer. Params holds the latest call only, while
  // Calls keeps counting.
  void CustomFunction(const std::string& name, uint16_t paramCount, const TNORVEXFieldDefinition* definitions,
                      const uint8_t* buffer, uint8_t resultType, uint8_t, int32_t& resultSize,
                      void*& resultBuffer) override {
    ++Calls;
    Name = name;
    Params.clear();
    for (uint16_t i = 0; i < paramCount; ++i) {
      const TNORVEXFieldDefinition& d = definitions[i];
      // Each parameter occupies a null byte at Offset followed by DataSize bytes of data, so the
      // value starts at Offset + 1.
      TParam p{d.FieldName, d.DataType, d.SubType, buffer[d.Offset], d.DataSize, d.Offset, {}, 0};
      const uint8_t* data = buffer + d.Offset + 1;
      if (d.DataType == NORVEX_BLOB) {
        // A BLOB's 8 data bytes are a 4-byte length and a 4-byte handle, which ResolveParamBlock
        // turns into the address of the content. memcpy is used because the data follows a single
        // null byte and need not be aligned for a 32-bit read.
        std::memcpy(&p.BlobLength, data, 4);
        uint32_t handle = 0;
        std::memcpy(&handle, data + 4, 4);
        const void* block = ResolveParamBlock(handle);
        if (block != nullptr) p.Data.assign(static_cast<const char*>(block), p.BlobLength);
      } else if (d.DataType == NORVEX_STRING) {
        p.Data = reinterpret_cast<const char*>(data);
      }
      Params.push_back(p);
    }
    if (Raise) throw std::runtime_error("handler failed");
    // Returning here leaves both result parameters as they came in, which the caller is expected
    // to turn into NULL.
    if (!Answer) return;
    // Six bytes hold "hello" and its terminating zero. The integer answer is the parameter count,
    // so a call of Count3 yields 3. The buffer is left to the caller; nothing here frees it.
    resultSize = resultType == NORVEX_STRING ? 6 : 4;
    resultBuffer = AllocMem(resultSize);
    if (resultType == NORVEX_STRING) {
      std::memcpy(resultBuffer, "hello", 6);
    } else {
      int32_t value = paramCount;
      std::memcpy(resultBuffer, &value, 4);
    }
  }

  int Calls = 0;
  bool Raise = false;
  bool Answer = true;
  std::string Name;
  std::vector<TParam> Params;
};

class ExprCustomFunctionTest : public ExprFunctionsTest {
 protected:
  ExprCustomFunctionTest() {
    // The arguments are the name, the number of parameters and the result type.
    Custom.AddFunction("Greet", 2, NORVEX_STRING);
    Custom.AddFunction("Count3", 3, NORVEX_INTEGER);
    Row.Add("Name", NORVEX_STRING, 0, 31);
    Row.Add("Fixed", NORVEX_STRING, NORVEX_SUBTYPE_FIXEDCHAR, 11);
    Row.Add("Long", NORVEX_STRING, 0, 600);
    Row.SetText("Name", "Smith   ");
    Row.SetText("Fixed", "   ");
  }

  TCustomFunctionServices Custom;
};

TEST_F(ExprCustomFunctionTest, ParametersArriveNamedWithTheirNullBytes) {
  TFakeSource customer("Customer", true);
  TNORVEXExprTree tree = Verified("Greet(Name, 'x')", kFilter, false);
  tree->FDataSource = &customer;
  tree->GetArgumentExpToken(0)->FDataSource = &customer;
  Evaluate(tree.get());
  ASSERT_EQ(Custom.Calls, 1);
  // The handler gets the name in upper case, although it was registered and written as Greet.
  EXPECT_EQ(Custom.Name, "GREET");
  ASSERT_EQ(Custom.Params.size(), 2u);
  // A column's parameter name joins source table, field and position counted from 1; a constant
  // has neither table nor field and becomes Param_ with its position.
  EXPECT_EQ(Custom.Params[0].Name, "Customer_Name_1");
  EXPECT_EQ(Custom.Params[0].Offset, 0);
  EXPECT_EQ(Custom.Params[0].DataSize, 31);
  EXPECT_EQ(Custom.Params[0].NullByte, 1);
  EXPECT_EQ(Custom.Params[0].Data, "Smith");  // trailing blanks removed from the copy
  EXPECT_EQ(Custom.Params[1].Name, "Param_2");
  // The first parameter takes 1 null byte and 31 data bytes, so the second starts at 32.
  EXPECT_EQ(Custom.Params[1].Offset, 32);
  EXPECT_FALSE(tree->FIsNull);
  EXPECT_STREQ(tree->ValueText(), "hello");
  EXPECT_STREQ(tree->GetArgumentExpToken(0)->ValueText(), "Smith   ");  // the argument keeps its blanks

  // Without a data source the column's alias names it; blanks-only texts and NULLs carry a 0 null byte, a
  // fixed-length text keeps its blanks and counts as a value.
  Row.SetText("Name", "   ");
  tree = Verified("Count3(Name, n, Fixed)", kFilter, false);
  tree->GetArgumentExpToken(0)->FSourceAlias = "c";
  Evaluate(tree.get());
  ASSERT_EQ(Custom.Params.size(), 3u);
  EXPECT_EQ(Custom.Params[0].Name, "c_Name_1");
  EXPECT_EQ(Custom.Params[0].NullByte, 0);
  // With neither data source nor alias the prefix is empty, but its underscore remains.
  EXPECT_EQ(Custom.Params[1].Name, "_n_2");
  EXPECT_EQ(Custom.Params[1].NullByte, 0);
  EXPECT_EQ(Custom.Params[2].NullByte, 1);
  EXPECT_EQ(Custom.Params[2].Data, "   ");
  EXPECT_EQ(GetNative<int32_t>(tree->Value()), 3);
}

TEST_F(ExprCustomFunctionTest, LongStringsArriveAsMemos) {
  // 599 characters and the terminating zero fill the column's 600 bytes exactly. The zero is
  // passed on as well, which is why the expected memo length is 600 and the expected text has '\0'
  // appended.
  Row.SetText("Long", std::string(599, 'q'));  // a 600-byte string
  TNORVEXExprTree tree = Verified("Greet(Long, Long)", kFilter, false);
  Evaluate(tree.get());
  ASSERT_EQ(Custom.Params.size(), 2u);
  EXPECT_EQ(Custom.Params[0].DataType, NORVEX_BLOB);
  EXPECT_EQ(Custom.Params[0].SubType, NORVEX_SUBTYPE_MEMO);
  EXPECT_EQ(Custom.Params[0].DataSize, 8);
  EXPECT_EQ(Custom.Params[0].BlobLength, 600u);
  EXPECT_EQ(Custom.Params[0].Data, std::string(599, 'q') + '\0');
  // A memo parameter takes 1 null byte plus the 8 bytes of length and handle, however long its
  // text, so the second starts at 9.
  EXPECT_EQ(Custom.Params[1].Offset, 9);
}

TEST_F(ExprCustomFunctionTest, ParametersBeyondSixteenBitOffsetsAreNotPassed) {
  Row.Add("Big", NORVEX_VARBYTES, 0, 40000);
  Row.Set<int32_t>("Big", 1);
  Custom.AddFunction("Pair", 2, NORVEX_INTEGER);
  // Each Big takes 1 + 40000 bytes. The second would start at 40001 and end at 80002, past the
  // 65535 that a 16-bit offset can reach, so the handler is not called. With the integer 1 as
  // second argument the total is 40001 + 5 = 40006, which fits.
  TNORVEXExprTree tree = Verified("Pair(Big, Big)", kFilter, false);
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  EXPECT_EQ(Custom.Calls, 0);
  tree = Verified("Pair(Big, 1)", kFilter, false);
  Evaluate(tree.get());
  EXPECT_EQ(Custom.Calls, 1);
  EXPECT_FALSE(tree->FIsNull);
}

TEST_F(ExprCustomFunctionTest, FailuresGiveNull) {
  TNORVEXExprTree tree = Verified("Greet(Name, 'x')", kFilter, false);
  // The handler's exception does not leave the evaluation; the result is simply NULL. The same
  // tree is then evaluated with no answer and with a normal one, showing that an earlier failure
  // does not stick to it.
  Custom.Raise = true;
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  Custom.Raise = false;
  Custom.Answer = false;
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  Custom.Answer = true;
  Evaluate(tree.get());
  EXPECT_FALSE(tree->FIsNull);
  // A peer's tree with fewer arguments than the definition: NULL without a call.
  int calls = Custom.Calls;
  // The argument is freed by hand and the count then cut to 1, so that neither the evaluation nor
  // the tree's own release reaches the freed token.
  TNORVEXExprToken* second = tree->GetArgumentExpToken(1);
  FreeExpressionTokens(second);
  tree->SetArgumentCount(1);
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  EXPECT_EQ(Custom.Calls, calls);
  // A name without a definition.
  tree->FFunctionDefinition = nullptr;
  // With the definition pointer cleared, only the literal is left to identify the function, and no
  // function of this name is registered.
  tree->FTokenLiteral = "Nobody";
  Evaluate(tree.get());
  EXPECT_TRUE(tree->FIsNull);
  EXPECT_EQ(Custom.Calls, calls);
}

}  // namespace
}  // namespace test
}  // namespace norvex
