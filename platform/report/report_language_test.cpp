/*
 * Tests the expression language with a function registry and field values of its own. SetUp
 * registers three small functions and fills the fields; Eval compiles a text and evaluates it
 * against both, and ErrorOf turns a failure into its message. Built-in functions such as Trim
 * resolve as well, though SetUp does not register them. The last two tests work on the registry
 * itself, removing, refusing and listing functions.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/report/function_registry.h"
#include "platform/report/language_eval.h"
#include "platform/report/report_errors.h"
#include "platform/report/template_model.h"

namespace norvex {
namespace {

using V = TReportVariant;

}  // namespace

// Stands outside the unnamed namespace so that googletest finds it through the namespace of its
// argument. The kind is printed first, which tells the integer 3 from the double 3 in a failure.
void PrintTo(const TReportVariant& v, std::ostream* os) { *os << ReportKindName(v.Kind()) << " " << v.ToText(); }

namespace {

class TMapFields : public TReportFieldSource {
 public:
  std::map<std::string, V> Values;
  bool GetFieldValue(const std::string& name, V& value) override {
    // Walks the whole map because its own lookup minds case, while a field name does not: [NAME]
    // has to find "Name". When nothing matches, value stays untouched and the false result leads
    // to the "not found" error.
    for (const auto& [key, v] : Values) {
      if (ReportSameName(key, name)) {
        value = v;
        return true;
      }
    }
    return false;
  }
};

// Joins its two arguments with a dash: shows that arguments arrive by position and the result sits after them.
class TJoin : public TReportStringFunction {
 public:
  std::string Signature() const override { return "function Join(const A, B: string): string;"; }
  int ParamCount() const override { return 2; }
  void ExecuteFunction(TReportParams& params) override {
    params.SetParamValue(2, params.GetParamValue(0).AsString() + "-" + params.GetParamValue(1).AsString());
  }
};

class TAnswer : public TReportSystemFunction {
 public:
  std::string Signature() const override { return "function Answer: integer;"; }
  int ParamCount() const override { return 0; }
  // Without parameters the result sits at index 0.
  void ExecuteFunction(TReportParams& params) override { params.SetParamValue(0, int64_t{42}); }
};

class TFill : public TReportSystemFunction {
 public:
  // Replaces the category that the base class would give, so the registry has a third one to list.
  std::string Category() const override { return "Special"; }
  std::string Signature() const override { return "procedure Fill(n: integer);"; }
  // Marks a procedure. It leaves no result, and an expression that uses it is refused.
  bool IsFunction() const override { return false; }
  int ParamCount() const override { return 1; }
  void ExecuteFunction(TReportParams&) override {}
};

class ReportLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    Registry.RegisterFunction("Join", [] { return std::make_unique<TJoin>(); });
    Registry.RegisterFunction("Answer", [] { return std::make_unique<TAnswer>(); });
    Registry.RegisterFunction("Fill", [] { return std::make_unique<TFill>(); });
    // "Empty" holds a variant without a value, for the cases where it acts as 0 or as ''. The date
    // counts days, so its fraction .75 stands for 18:00.
    Fields.Values = {{"Name", V("  Ann Lee ")}, {"Amount", V(1234.5)}, {"Qty", V(int64_t{7})},
                     {"Paid", V(true)}, {"Empty", V()}, {"Order Date", V(45000.75)}};
  }
  V Eval(const std::string& text) { return TReportExpression(text, "CalcText1", Registry).Evaluate(&Fields); }
  // Catches EReportError only; another exception type would end the test as a failure. "no error"
  // keeps a text that evaluates from matching an expected message.
  std::string ErrorOf(const std::string& text) {
    try {
      Eval(text);
    } catch (const EReportError& e) {
      return e.what();
    }
    return "no error";
  }

  TReportFunctionRegistry Registry;
  TMapFields Fields;
};

TEST_F(ReportLanguage, ExpressionsEvaluate) {
  struct Case {
    const char* Text;
    V Expected;
  };
  // Division with "/" gives a double even for integers, while div and mod stay whole and cut
  // towards zero, so -7 mod 3 is -1 and not 2. "and" works on bits when both sides are integers: 6
  // and 3 gives 2. A negative number that rounds to zero loses its sign, so -0.04 prints as "0.0",
  // and the format '#' prints nothing for 0.
  const Case cases[] = {
      {"'it''s'", V("it's")},
      {"'a'#13#10'b'", V("a\r\nb")},
      {"12", V(int64_t{12})},
      {"1.5", V(1.5)},
      {"1 + 2 * 3", V(int64_t{7})},
      {"(1 + 2) * 3", V(int64_t{9})},
      {"7 div 2", V(int64_t{3})},
      {"-7 mod 3", V(int64_t{-1})},
      {"7 / 2", V(3.5)},
      {"2 * 1.5", V(3.0)},
      {"Trim([Name]) + '!'", V("Ann Lee!")},
      {"UpperCase('abc') + Copy('hello', 2, 3)", V("ABCell")},
      {"Copy('hello', -3, 2)", V("he")},
      {"Copy('hello', 4, 99)", V("lo")},
      {"Copy('hello', 9, 1)", V("")},
      {"Pos('ll', 'hello')", V(int64_t{3})},
      {"Pos('z', 'hello')", V(int64_t{0})},
      {"Length([NAME])", V(int64_t{10})},
      {"IntToStr([Qty] * 3)", V("21")},
      {"FormatFloat('#,##0.00', [Amount] * 1000)", V("1,234,500.00")},
      {"FormatFloat('0.0', -0.04)", V("0.0")},
      {"FormatFloat('$0.##', 3.1)", V("$3.1")},
      {"FormatFloat('0.00', 1.7976931348623157e308)", V("179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368.00")},
      {"FormatFloat('#,##0', 0.4) + FormatFloat('#', 0)", V("0")},
      {"FormatDateTime('yyyy-mm-dd hh:nn', [Order Date])", V("2023-03-15 18:00")},
      {"([Qty] > 5) and [Paid]", V(true)},
      {"not ([Qty] = 7) or ('a' < 'b')", V(true)},
      {"[Qty] <> 7.0", V(false)},
      {"[Empty] + 1", V(int64_t{1})},
      {"[Empty] = ''", V(true)},
      {"Join('a', 'b')", V("a-b")},
      {"Answer + 1", V(int64_t{43})},
      {"TRUE or False", V(true)},
      {"6 and 3", V(int64_t{2})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(Eval(c.Text), c.Expected);
  }
  EXPECT_EQ(Eval("jOiN(IntToStr(Answer), 'x')"), V("42-x"));
  // Strings and numbers do not mix, and Pascal binds "and" before ">".
  EXPECT_EQ(ErrorOf("'a' + [qty]"), "CalcText1: Incompatible types: Integer is not String");
  // Read as [Qty] > (5 and [Paid]), so the integer 5 meets a boolean. The table's case with
  // parentheses shows the form that works.
  EXPECT_EQ(ErrorOf("[Qty] > 5 and [Paid]"), "CalcText1: Incompatible types: Boolean is not Integer");
}

TEST_F(ReportLanguage, ErrorsNameTheFunctionAndTheComponent) {
  struct Case {
    const char* Text;
    const char* Message;
  };
  // Syntax faults carry a position counted from 1, which lies one past the end when the text stops
  // early: "(1 + 2" has 6 characters and fails at 7. Other faults name just the component. A
  // function is spelled as the expression wrote it, hence "fill" in one message and "Fill" in
  // another. The format with 31 decimals is put together by Copy, so it is known only when the
  // expression runs.
  const Case cases[] = {
      {"Nope(1)", "CalcText1: Unknown function Nope"},
      {"Join('a')", "CalcText1: Join takes 2 argument(s), 1 given"},
      {"Trim('a', 'b')", "CalcText1: Trim takes 1 argument(s), 2 given"},
      {"Fill(1)", "CalcText1: Fill is a procedure and gives no value"},
      {"1 + fill(1)", "CalcText1: fill is a procedure and gives no value"},
      {"[Missing]", "CalcText1: Field [Missing] not found"},
      {"1 div 0", "CalcText1: Division by zero"},
      {"1 / 0", "CalcText1: Division by zero"},
      {"9223372036854775807 + 1", "CalcText1: Integer overflow"},
      {"1.5 div 2", "CalcText1: div and mod need integers"},
      {"(1 + 2", "CalcText1: \")\" expected at position 7"},
      {"'abc", "CalcText1: Unterminated string at position 1"},
      {"1 +", "CalcText1: Value expected at position 4"},
      {"1 ? 2", "CalcText1: Unexpected character '?' at position 3"},
      {"99999999999999999999", "CalcText1: Number out of range at position 1"},
      {"FormatFloat('0.' + Copy('0000000000000000000000000000000', 1, 31), 1)",
       "CalcText1: FormatFloat: more than 30 decimals"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(ErrorOf(c.Text), c.Message);
  }
  // Deep nesting and long chains are refused, not run into the stack's end.
  EXPECT_NE(ErrorOf(std::string(5000, '(') + "1" + std::string(5000, ')')).find("nested too deeply"), std::string::npos);
  // A flat chain opens no parentheses, so it meets a limit on length and not the one on nesting.
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  EXPECT_NE(ErrorOf(chain).find("Expression too long"), std::string::npos);
  // A run of minus signs counts as nesting too, though no parenthesis is opened.
  EXPECT_NE(ErrorOf(std::string(5000, '-') + "1").find("nested too deeply"), std::string::npos);
}

TEST_F(ReportLanguage, ARemovedFunctionFailsAtRunTime) {
  // Compiled once and evaluated twice. The second run must notice that the function is gone
  // instead of using what it found earlier.
  TReportExpression expression("Join('x', 'y')", "CalcText2", Registry);
  EXPECT_EQ(expression.Evaluate(nullptr), V("x-y"));
  ASSERT_TRUE(Registry.UnregisterFunction("JOIN"));
  try {
    expression.Evaluate(nullptr);
    ADD_FAILURE();
  } catch (const EReportError& e) {
    EXPECT_STREQ(e.what(), "CalcText2: Unknown function Join");
  }
}

TEST_F(ReportLanguage, RegistryListsByCategoryAndRefusesDuplicates) {
  EXPECT_THROW(Registry.RegisterFunction("join", [] { return std::make_unique<TJoin>(); }), EReportError);
  // A factory that gives nothing is refused on registration, not at the first call, so the
  // registry must run it at once.
  EXPECT_THROW(Registry.RegisterFunction("Nothing", [] { return nullptr; }), EReportError);
  const auto strings = Registry.ListCategory("string");
  ASSERT_EQ(strings.size(), 1u);
  EXPECT_EQ(strings[0].Name, "Join");
  EXPECT_EQ(strings[0].Signature, "function Join(const A, B: string): string;");
  EXPECT_EQ(strings[0].ParamCount, 2);
  EXPECT_TRUE(strings[0].IsFunction);
  TReportFunctionInfo info;
  ASSERT_TRUE(Registry.Find("FILL", info));
  EXPECT_FALSE(info.IsFunction);
  EXPECT_EQ(info.Category, "Special");
  // Categories come in the order in which they were first registered; sorted by name, "Special"
  // would lead.
  EXPECT_EQ(Registry.Categories(), (std::vector<std::string>{"String", "System", "Special"}));
  TReportParams params(2);
  // Two values have the indexes 0 and 1, so 2 is just past the end and -1 just before the start.
  EXPECT_THROW(params.GetParamValue(2), EReportError);
  EXPECT_THROW(params.SetParamValue(-1, V(1)), EReportError);
}

}  // namespace
}  // namespace norvex
