/*
 * Checks what expressions evaluate to, both from texts and from hand-built tokens. In the table
 * tests, Result verifies a text into a tree, evaluates it against the fixture's row and renders
 * the root's value for comparison. FieldOrRaise sits between evaluator and row, so an exception
 * shows that an operand was read. Other tests fill tokens themselves and call the evaluator's
 * functions directly. Row values have to be set before the evaluation that reads them.
 */
#include "engine/foundation/expr/expr_evaluator.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_query.h"
#include "engine/foundation/expr/expr_verifier_test_support.h"
#include "engine/foundation/memory.h"

namespace norvex {
namespace test {
namespace {

// The fixture's row with NULL columns n, n2, n3 (integers), ns, ns2 (strings), and a column "boom" whose
// reading raises, plus i = 3, s = 'abc', b = TRUE, c = FALSE, f = -2.7.
class ExprEvaluatorTest : public ExprVerifierTest {
 protected:
  // A column that is added but not set reads as NULL. String sizes count the terminator, so 11
  // leaves room for ten characters.
  ExprEvaluatorTest() {
    Row.Add("n", NORVEX_INTEGER, 0, 4);
    Row.Add("n2", NORVEX_INTEGER, 0, 4);
    Row.Add("n3", NORVEX_INTEGER, 0, 4);
    Row.Add("ns", NORVEX_STRING, 0, 11);
    Row.Add("ns2", NORVEX_STRING, 0, 11);
    Row.Add("boom", NORVEX_BOOLEAN, 0, 2);
    Row.Add("boomi", NORVEX_INTEGER, 0, 4);
    Row.Set<int32_t>("i", 3);
    Row.SetText("s", "abc");
    Row.Set<uint16_t>("b", 1);
    Row.Set<uint16_t>("c", 0);
    Row.Set<double>("f", -2.7);
  }

  // The test is on the prefix, so boomi raises too and serves where an integer operand is needed.
  static bool FieldOrRaise(TNORVEXBaseObject* client, void* record, TNORVEXExprToken* token) {
    if (token->FFieldName.rfind("boom", 0) == 0) throw std::runtime_error("read " + token->FFieldName);
    return TTestColumns::EvaluateField(client, record, token);
  }

  // The value the verified text evaluates to: "NULL", or the result as RenderValue writes it.
  std::string Result(const std::string& text) {
    TNORVEXExprTree tree = Verified(text, kFilter, false);
    EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, FieldOrRaise);
    // The null flag is asked first, because a zeroed value under a NULL would render like a real
    // result.
    return tree->FIsNull ? "NULL" : RenderValue(tree->FDataType, tree->Value(), tree->DataSize());
  }
};

// NULL sorts below other values and equals another NULL, so comparisons yield TRUE or FALSE: n >=
// 1 is FALSE, s > ns is TRUE. BETWEEN and IN agree with that: i BETWEEN 1 AND n fails because 3 is
// above NULL. LIKE differs, as ns LIKE ns2 is FALSE. Arithmetic gives NULL for a NULL operand or a
// zero divisor.
TEST_F(ExprEvaluatorTest, NullTable) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"n = 1", "bool 0"},           {"n = n2", "bool 1"},           {"1 = n", "bool 0"},
      {"n <> 1", "bool 1"},          {"n <> n2", "bool 0"},          {"NULL = NULL", "bool 1"},
      {"n >= 1", "bool 0"},          {"n >= n2", "bool 1"},          {"n <= n2", "bool 1"},
      {"n > 1", "bool 0"},           {"n > n2", "bool 0"},           {"n < n2", "bool 0"},
      {"s > ns", "bool 1"},          {"ns < 'a'", "bool 1"},         {"ns >= ns2", "bool 1"},
      {"s = ns", "bool 0"},          {"ns = ns2", "bool 1"},
      {"n + 1", "NULL"},             {"n - 1", "NULL"},              {"2 * n", "NULL"},
      {"n / 1", "NULL"},             {"n MOD 2", "NULL"},            {"1 / 0", "NULL"},
      {"5 MOD 0", "NULL"},           {"ns + 'x'", "x"},              {"ns + ns2", ""},
      {"-n", "NULL"},                {"+n", "NULL"},
      {"NOT (n = 1)", "bool 1"},     {"(n = 1) OR b", "bool 1"},     {"(n = 1) AND b", "bool 0"},
      {"ns LIKE 'a%'", "bool 0"},    {"ns NOT LIKE 'a%'", "bool 1"}, {"ns LIKE ns2", "bool 0"},
      {"s LIKE 'a%'", "bool 1"},     {"s LIKE 'a\\%' ESCAPE '\\'", "bool 0"},
      {"n IN (1, NULL)", "bool 1"},  {"n IN (1, 2)", "bool 0"},      {"i IN (1, 2, NULL)", "bool 0"},
      {"n NOT IN (1, 2)", "bool 1"}, {"i IN (1, 3)", "bool 1"},
      {"n BETWEEN 1 AND 10", "bool 0"}, {"n NOT BETWEEN 1 AND 10", "bool 1"},
      {"n BETWEEN n2 AND n3", "bool 1"}, {"i BETWEEN 1 AND n", "bool 0"}, {"i BETWEEN 3 AND 3", "bool 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Result(c.text), c.expected);
  }
  // Concatenated NULL texts give the empty text, not a NULL.
  TNORVEXExprTree tree = Verified("ns + ns2", kFilter, false);
  Evaluate(tree.get());
  EXPECT_FALSE(tree->FIsNull);
}

// Operands run left to right: c is FALSE, so AND settles without boom, and i = 3 matches the
// second IN element before boomi. The throwing cases put the column where the outcome is still
// open, which proves that reading it does raise.
TEST_F(ExprEvaluatorTest, AndOrInStopEarly) {
  EXPECT_EQ(Result("c AND boom"), "bool 0");
  EXPECT_EQ(Result("b OR boom"), "bool 1");
  EXPECT_EQ(Result("i IN (1, 3, boomi)"), "bool 1");
  EXPECT_THROW(Result("b AND boom"), std::runtime_error);
  EXPECT_THROW(Result("c OR boom"), std::runtime_error);
  EXPECT_THROW(Result("i IN (1, boomi, 3)"), std::runtime_error);
  // BETWEEN evaluates all three operands and skips only its second comparison.
  EXPECT_THROW(Result("i BETWEEN 5 AND boomi"), std::runtime_error);
}

TEST_F(ExprEvaluatorTest, BooleansLeaveAsZeroOrOneWhenAnExceptionPasses) {
  for (const char* text : {"b AND boom", "NOT boom", "i IN (1, boomi)", "boomi = 1", "i BETWEEN boomi AND 5"}) {
    SCOPED_TRACE(text);
    TNORVEXExprTree tree = Verified(text, kFilter, false);
    ASSERT_EQ(tree->FDataType, NORVEX_BOOLEAN);
    // 0xFFFF is neither 0 nor 1, so the check after the exception passes only if the evaluator has
    // replaced it.
    PutNative<uint16_t>(tree->Value(), 0xFFFF);
    EXPECT_THROW(EvaluateExpressionToken(tree.get(), nullptr, &Row, 0, FieldOrRaise), std::runtime_error);
    EXPECT_LE(GetNative<uint16_t>(tree->Value()), 1);
  }
}

TEST_F(ExprEvaluatorTest, ColumnWithoutFieldCallbackRaisesSqlParseError) {
  // Without a callback the verifier leaves the column untyped, and the evaluator has none either.
  Verifier.SetFieldCallback(nullptr, nullptr);
  // AND evaluates its left side first, so the error names Name at column 1 and not i.
  TNORVEXExprTree tree = Verified("Name = 'x' AND i = 1", kFilter, false);
  try {
    EvaluateExpressionToken(tree.get(), nullptr, nullptr, 0, nullptr);
    FAIL() << "no error";
  } catch (const TRaisedExprError& e) {
    EXPECT_EQ(e.Code, NORVEX_SQLPARSE);
    EXPECT_EQ(e.Message, "Internal error: Column \"Name\" specified illegally");
    EXPECT_EQ(e.Column, 1);
  }
}

// An impossible conversion gives NULL instead of an error: February 30 does not exist, and 12345 *
// 10 = 123450 is beyond a SMALLINT's 32767. Text that is too long is cut, so VARCHAR(3) keeps 123.
// A fraction is dropped towards zero, -2.7 to -2, and a nonzero number is TRUE even when negative.
TEST_F(ExprEvaluatorTest, CastEndToEnd) {
  Row.Set<int32_t>("i", 12345);
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"CAST('abc' AS INTEGER)", "NULL"},
      {"CAST('2024-02-29' AS DATE)", "2024-02-29"},
      {"CAST('2024-02-30' AS DATE)", "NULL"},
      {"CAST(i AS VARCHAR(3))", "123"},
      {"CAST(i AS SMALLINT)", "12345"},
      {"CAST(i * 10 AS SMALLINT)", "NULL"},
      {"CAST(f AS INTEGER)", "-2"},
      {"CAST(f AS DECIMAL(10,2))", "bcd -2.7"},
      {"CAST(-i AS BOOLEAN)", "bool 1"},
      {"CAST(n AS INTEGER)", "NULL"},
      {"CAST(NULL AS DATE)", "NULL"},
      {"CAST(s AS CHAR(10))", "abc"},
      {"CAST('10:30' AS TIME)", "10:30"},
      {"CAST('2024-02-29 10:30' AS TIMESTAMP)", "2024-02-29 10:30"},
      {"CAST(CAST('7' AS INTEGER) + 1 AS VARCHAR(5))", "8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Result(c.text), c.expected);
  }
  // A memo from a string keeps the text and its terminator.
  TNORVEXExprTree tree = Verified("CAST(s AS MEMO)", kFilter, false);
  Evaluate(tree.get());
  // The text and its terminator need 4 bytes, so the size of 21 does not follow the text's length.
  EXPECT_EQ(tree->DataSize(), 21);
  EXPECT_STREQ(tree->ValueText(), "abc");
}

TEST(EvaluateExpression, LongStringsPassWhole) {
  // 1024 characters and a terminator make 1025 bytes. The distinct first and last characters
  // reveal a lost end or a shifted start.
  std::string text(1024, 'x');
  text[0] = 'a';
  text[1023] = 'z';
  TNORVEXExprTree source = ConstToken(NORVEX_STRING, TextValue(text), 1025);
  TNORVEXExprToken target;
  target.FDataType = NORVEX_STRING;
  target.SetDataSize(1025);
  EvaluateExpression(&target, source.get());
  EXPECT_FALSE(target.FIsNull);
  EXPECT_EQ(std::string(target.ValueText()), text);
  // A shorter target is cut with a terminator.
  target.SetDataSize(11);
  EvaluateExpression(&target, source.get());
  EXPECT_EQ(std::string(target.ValueText()), text.substr(0, 10));
  // NULL zero-fills and flags; a BLOB target takes size 1.
  TNORVEXExprTree null = NullToken(NORVEX_STRING, 5);
  // The target still holds ten characters from the step before, so an empty text afterwards shows
  // that NULL clears old content.
  EvaluateExpression(&target, null.get());
  EXPECT_TRUE(target.FIsNull);
  EXPECT_STREQ(target.ValueText(), "");
  TNORVEXExprToken blob;
  blob.FDataType = NORVEX_BLOB;
  blob.SetDataSize(40);
  EvaluateExpression(&blob, null.get());
  EXPECT_EQ(blob.DataSize(), 1);
}

TEST(EvaluateExpression, BlobsAndTexts) {
  TNORVEXExprTree memo = ConstToken(NORVEX_BLOB, TextValue("memo text"), 10);
  memo->FSubType = NORVEX_SUBTYPE_MEMO;
  TNORVEXExprToken text;
  text.FDataType = NORVEX_STRING;
  text.SetDataSize(5);
  // The source has nine characters; five bytes hold four of them and the terminator.
  EvaluateExpression(&text, memo.get());
  EXPECT_STREQ(text.ValueText(), "memo");
  // Bytes into a memo gain a terminator.
  TNORVEXExprTree bytes = ConstToken(NORVEX_BLOB, TextValue("abcd"), 4);
  TNORVEXExprToken target;
  target.FDataType = NORVEX_BLOB;
  target.FSubType = NORVEX_SUBTYPE_MEMO;
  // The target was given no size, so the expected 5 must come from the 4 source bytes plus the
  // terminator.
  EvaluateExpression(&target, bytes.get());
  EXPECT_EQ(target.DataSize(), 5);
  EXPECT_STREQ(target.ValueText(), "abcd");
}

// Both column sizes include a terminator and the result needs just one: 11 + 21 - 1 = 31.
TEST_F(ExprEvaluatorTest, ConcatenationSizesTheNode) {
  Row.Add("s11", NORVEX_STRING, 0, 11);
  Row.Add("s21", NORVEX_STRING, 0, 21);
  Row.SetText("s11", "0123456789");
  Row.SetText("s21", "abcdefghijklmnopqrst");
  TNORVEXExprTree tree = Verified("s11 + s21", kFilter, false);
  Evaluate(tree.get());
  EXPECT_EQ(tree->DataSize(), 31);
  EXPECT_STREQ(tree->ValueText(), "0123456789abcdefghijklmnopqrst");
}

// The first evaluation may still grow buffers, so the count is taken after it. The result is TRUE
// whatever the first OR arm gives: in the second, -2.7 * 2 is below 0, abc contains b, 3 lies in 1
// to 5 and -2.7 is negative.
TEST_F(ExprEvaluatorTest, SecondEvaluationAllocatesNothing) {
  Row.Set<uint16_t>("wd", 7);
  TNORVEXExprTree tree = Verified(
      "(s + s2 > 'a' OR i IN (1, 2, wd)) AND CAST(i AS VARCHAR(10)) = '3' AND d = '2024-01-01' OR f * 2 < 0 AND "
      "s LIKE '%b%' AND i BETWEEN 1 AND 5 AND CAST(f AS DECIMAL(10,2)) < 0",
      kFilter, false);
  Evaluate(tree.get());
  int64_t before = GetMemoryAllocationCount();
  Evaluate(tree.get());
  Evaluate(tree.get());
  EXPECT_EQ(GetMemoryAllocationCount(), before);
  EXPECT_EQ(RenderValue(tree->FDataType, tree->Value()), "bool 1");
}

// A sub-query as the SQL engine supplies it for IN (SELECT ...).
class TTestSubQuery : public TNORVEXBaseObject, public TNORVEXExprQuery {
 public:
  TNORVEXBaseObject* CreateExtraSourceTable(const std::string&) override { return nullptr; }
  void BuildSubSelectFilter(TNORVEXExprToken* subSelectIn) override { Built = subSelectIn; }
  uint32_t GetResultRecordCount() override { return Count; }
  // Built records the node handed over, and Count is the answer that a test prepares.
  TNORVEXExprToken* Built = nullptr;
  uint32_t Count = 0;
};

// IN is TRUE when the query reports records and NOT IN when it reports none. With eoNOTSUBIN and a
// count of 0 both sides of the expected equality are false, which gives 1.
TEST(EvaluateExpressionToken, SubSelectInAsksTheQuery) {
  TTestSubQuery query;
  for (TNORVEXExprOperator op : {eoSUBIN, eoNOTSUBIN}) {
    for (uint32_t count : {0u, 2u}) {
      TNORVEXExprTree node(new TNORVEXExprToken());
      node->FTokenType = etEXTBINARY;
      node->FTokenOperator = op;
      node->FDataType = NORVEX_BOOLEAN;
      node->SetDataSize(2);
      node->SetArgumentExpToken(0, ConstToken(NORVEX_INTEGER, NativeValue<int32_t>(1), 4).release());
      TNORVEXExprTree subSelect(new TNORVEXExprToken());
      subSelect->FTokenType = etFIELD;
      subSelect->FSourceObject = &query;
      node->SetArgumentExpToken(1, subSelect.release());
      query.Count = count;
      query.Built = nullptr;
      // There is no field callback, so evaluating the etFIELD argument as an ordinary column would
      // raise.
      EvaluateExpressionToken(node.get(), nullptr, nullptr, 0, nullptr);
      EXPECT_EQ(query.Built, node.get());
      EXPECT_EQ(GetNative<uint16_t>(node->Value()), (op == eoSUBIN) == (count > 0) ? 1 : 0);
    }
  }
}

// With a partial length of 3, Smith is compared as Smi. That equals smi only while case is
// ignored, so clearing the flag flips the result on the same tree.
TEST(EvaluateExpressionToken, CompareNodesUseTheirPartialLengthAndCase) {
  TNORVEXExprTree node(new TNORVEXExprToken());
  node->FTokenType = etCOMPARE;
  node->FTokenOperator = eoEQ;
  node->FDataType = NORVEX_BOOLEAN;
  node->SetDataSize(2);
  node->FPartialLength = 3;
  node->FCaseInsensitive = true;
  node->FLeftExpToken = TextToken("Smith").release();
  node->FRightExpToken = TextToken("smi").release();
  EvaluateExpressionToken(node.get(), nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(GetNative<uint16_t>(node->Value()), 1);
  node->FCaseInsensitive = false;
  EvaluateExpressionToken(node.get(), nullptr, nullptr, 0, nullptr);
  EXPECT_EQ(GetNative<uint16_t>(node->Value()), 0);
}

TEST(VerifyCompareResult, Signs) {
  EXPECT_EQ(VerifyCompareResult(-17), -1);
  EXPECT_EQ(VerifyCompareResult(0), 0);
  EXPECT_EQ(VerifyCompareResult(2147483647), 1);
  // The smallest int32_t has no positive counterpart, so a sign test by negation would overflow.
  // It is written as a subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ(VerifyCompareResult(-2147483647 - 1), -1);
}

}  // namespace
}  // namespace test
}  // namespace norvex
