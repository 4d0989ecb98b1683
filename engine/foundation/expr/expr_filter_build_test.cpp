/*
 * Checks how verified filter trees become the trees a filter runs with. The fixture turns
 * expression text into a verified tree and hands it to the builder with the test row; the result
 * is rendered as a short text and compared with the expected one. Other tests call the constant
 * evaluator and the wildcard check directly. The last test evaluates built and unbuilt trees over
 * the same names, because a tree of the expected shape could still select other rows.
 */
#include "engine/foundation/expr/expr_filter_build.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/expr/expr_verifier_test_support.h"
#include "engine/foundation/like.h"

namespace norvex {
namespace test {
namespace {

// A built tree as text: compare nodes as CMP_EQ[partial length, "ci" when case-insensitive], comparisons with
// "ci" when marked, clamped constants followed by "!".
std::string Shown(const TNORVEXExprToken* token) {
  // The builder can return no tree, as it does for a compare node, so an empty result shows up as
  // a text mismatch instead of a crash.
  if (token == nullptr) return "<none>";
  switch (token->FTokenType) {
    case etFIELD: return token->FFieldName;
    case etCONST: {
      std::string text = token->FIsNull ? "NULL" : RenderValue(token->FDataType, token->Value(), token->DataSize());
      if (token->FDataType == NORVEX_STRING) text = "'" + text + "'";
      if (token->FDataType == NORVEX_BOOLEAN) text = token->Value()[0] != 0 ? "TRUE" : "FALSE";
      return text + (token->FInvalidValue ? "!" : "");
    }
    default: {
      std::string text = Render(token);
      // Keeps the operator name in front of the operands. Without a parenthesis find gives npos,
      // and substr then keeps the whole text.
      text = text.substr(0, text.find('('));
      if (token->FTokenType == etCOMPARE) {
        // The prefix separates a compare node from a plain binary node with the same operator:
        // CMP_EQ[3](Name,'Smi') against EQ(Name,'a*b').
        text = "CMP_" + text + "[" + std::to_string(token->FPartialLength) + (token->FCaseInsensitive ? ",ci" : "") + "]";
      } else if (token->FCaseInsensitive) {
        text += "[ci]";
      }
      text += "(";
      std::string separator;
      // Operands may hang on the left and right pointers or in the argument list. Both loops share
      // one separator, empty until the first operand is written, so they print as a single list
      // such as IN(Amount,1,3).
      for (const TNORVEXExprToken* child : {token->FLeftExpToken, token->FRightExpToken}) {
        if (child != nullptr) {
          text += separator + Shown(child);
          separator = ",";
        }
      }
      for (int32_t i = 0; i < token->ArgumentCount(); ++i) {
        text += separator + Shown(token->GetArgumentExpToken(i));
        separator = ",";
      }
      return text + ")";
    }
  }
}

// A filter over the verifier's row plus Name VARCHAR(20) and Amount INTEGER.
class FilterBuildTest : public ExprVerifierTest {
 protected:
  FilterBuildTest() {
    // The size is one byte more than the 20 characters the column holds.
    Row.Add("Name", NORVEX_STRING, 0, 21);
    Row.Add("Amount", NORVEX_INTEGER, 0, 4);
  }

  TNORVEXExprTree Built(const std::string& text, TNORVEXFilterOptions options = {}) {
    TNORVEXExprTree tree = Verified(text);
    // The verified tree is destroyed on return while callers go on using the built one, so the
    // built tree must not point into it.
    return BuildNextFilterExpression(tree.get(), &Row, TTestColumns::EvaluateField, 0, options);
  }
};

TEST_F(FilterBuildTest, CopiesFoldConstantsAndMakePrefixCompares) {
  struct Case {
    const char* text;
    TNORVEXFilterOptions options;
    const char* built;
  };
  const TNORVEXFilterOptions none{};
  // The options are filled by position: the first flag asks for case-insensitive comparison, the
  // second turns prefix matching for a trailing * off. With the second set, 'Smi*' stays whole and
  // the partial length is 0.
  const TNORVEXFilterOptions noPartial{false, true};
  const TNORVEXFilterOptions caseless{true, false};
  // The clamped cases change the operator along with the constant. For si < 100000 the constant
  // becomes 32767, and LT would then lose the row holding 32767 itself, so LE is expected; si >
  // -100000 turns into GE with -32768 for the same reason. Equality with an unreachable value
  // folds to a constant comparison, and unreachable members drop out of an IN list. The caseless
  // option marks = comparisons but leaves the prefix of a LIKE case-sensitive.
  const Case cases[] = {
      {"Name = 'Smi*'", none, "CMP_EQ[3](Name,'Smi')"},
      {"Name = 'Smi*'", noPartial, "CMP_EQ[0](Name,'Smi*')"},
      {"Name = 'Smi**'", none, "CMP_EQ[3](Name,'Smi')"},
      {"Name <> 'Smi*'", none, "CMP_NE[3](Name,'Smi')"},
      {"Name = '*'", none, "EQ(TRUE,TRUE)"},
      {"Name <> '*'", none, "NE(TRUE,TRUE)"},
      {"Name = 'a*b'", none, "EQ(Name,'a*b')"},
      {"Name = 'smith'", caseless, "CMP_EQ[0,ci](Name,'smith')"},
      {"Name = 'smi*'", caseless, "CMP_EQ[3,ci](Name,'smi')"},
      {"Name > 'smi*'", none, "GT(Name,'smi*')"},
      {"Name LIKE 'abc%'", none, "CMP_EQ[3](Name,'abc')"},
      {"Name LIKE 'abc%%'", none, "CMP_EQ[3](Name,'abc')"},
      {"Name NOT LIKE 'abc%'", none, "CMP_NE[3](Name,'abc')"},
      {"Name LIKE 'a_c%'", none, "LIKE(Name,'a_c%')"},
      {"Name LIKE '%abc'", none, "LIKE(Name,'%abc')"},
      {"Name LIKE 'a%c%'", none, "LIKE(Name,'a%c%')"},
      {"Name LIKE '%'", none, "EQ(TRUE,TRUE)"},
      {"Name NOT LIKE '%%'", none, "NE(TRUE,TRUE)"},
      {"Name LIKE 'ab\\%%' ESCAPE '\\'", none, "CMP_EQ[3](Name,'ab%')"},
      {"Name LIKE 'ab\\%\\%%' ESCAPE '\\'", none, "CMP_EQ[4](Name,'ab%%')"},
      {"Name LIKE '\\%%' ESCAPE '\\'", none, "CMP_EQ[1](Name,'%')"},
      {"Name LIKE 'a\\%b%' ESCAPE '\\'", none, "LIKE(Name,'a\\%b%','\\')"},
      {"Name LIKE 'abc%'", caseless, "CMP_EQ[3](Name,'abc')"},
      {"UPPER(Name) = UPPER('x')", none, "EQ[ci](UPPER(Name),'X')"},
      {"UPPER(Name) = LOWER('x')", none, "EQ(UPPER(Name),'x')"},
      {"LOWER(Name) LIKE LOWER('AB%')", none, "CMP_EQ[2,ci](LOWER(Name),'ab')"},
      {"UPPER(Name) IN (UPPER('a'), UPPER('b'))", none, "IN[ci](UPPER(Name),'A','B')"},
      {"UPPER(Name) IN (UPPER('a'), LOWER('b'))", none, "IN(UPPER(Name),'A','b')"},
      {"si = 1.9", none, "EQ(si,1)"},
      {"NOT (1 = 2)", none, "TRUE"},
      {"-(2 + 3) < Amount", none, "LT(-5,Amount)"},
      {"Amount + 1 > 2 * 3", none, "GT(ADD(Amount,1),6)"},
      {"Amount = 2 AND 1 = 1", none, "AND(EQ(Amount,2),TRUE)"},
      {"LEFT(Name FOR 1 + 1) = 'ab'", none, "EQ(LEFT(Name,2),'ab')"},
      {"Amount BETWEEN 1 + 1 AND 3", none, "BETWEEN(Amount,2,3)"},
      {"Amount IN (1, 2 + 1)", none, "IN(Amount,1,3)"},
      // Constants clamped into the column's type keep the comparison's meaning.
      {"si = 100000", none, "NE(TRUE,TRUE)"},
      {"si <> 100000", none, "EQ(TRUE,TRUE)"},
      {"si < 100000", none, "LE(si,32767!)"},
      {"si <= 100000", none, "LE(si,32767!)"},
      {"si > 100000", none, "GT(si,32767!)"},
      {"si >= 100000", none, "GT(si,32767!)"},
      {"si > -100000", none, "GE(si,-32768!)"},
      {"si < -100000", none, "LT(si,-32768!)"},
      {"si <= -100000", none, "LT(si,-32768!)"},
      {"si IN (1, 100000, 2)", none, "IN(si,1,2)"},
      {"si IN (100000, -100000)", none, "NE(TRUE,TRUE)"},
      {"si NOT IN (100000)", none, "EQ(TRUE,TRUE)"},
      {"si BETWEEN 40000 AND 50000", none, "NE(TRUE,TRUE)"},
      {"si NOT BETWEEN 40000 AND 50000", none, "EQ(TRUE,TRUE)"},
      {"si BETWEEN -50000 AND -40000", none, "NE(TRUE,TRUE)"},
      {"si BETWEEN -100000 AND 100000", none, "BETWEEN(si,-32768!,32767!)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Catching inside the loop records a case that raises as a failure and lets the remaining
    // cases run.
    try {
      // The temporary tree lives until the end of the full expression, so the pointer is valid
      // while Shown reads it.
      EXPECT_EQ(Shown(Built(c.text, c.options).get()), c.built);
    } catch (const TRaisedExprError& e) {
      ADD_FAILURE() << e.Message;
    }
  }
}

TEST_F(FilterBuildTest, TheGivenTreeKeepsItsShapeAndCompareTreesAreNotBuiltAgain) {
  TNORVEXExprTree tree = Verified("Name = 'Smi*' AND Amount > 1 + 2");
  // The copy has to be taken before building; afterwards there would be nothing unchanged to
  // compare the given tree with.
  TNORVEXExprTree before = CopyExpressionTokens(tree.get());
  TNORVEXExprTree built = BuildNextFilterExpression(tree.get(), &Row, TTestColumns::EvaluateField, 0, {});
  EXPECT_EQ(Render(tree.get()), Render(before.get()));
  // The parent link of a copied child must lead to the new parent, not back into the source tree.
  EXPECT_EQ(built->FLeftExpToken->FUpperExpToken, built.get());
  // The left child is the compare node made from 'Smi*'. Given such a node, the builder answers
  // with no tree.
  EXPECT_EQ(BuildNextFilterExpression(built->FLeftExpToken, &Row, TTestColumns::EvaluateField, 0, {}), nullptr);
}

TEST_F(FilterBuildTest, FieldFreeErrorsReachTheCreator) {
  TNORVEXExprTree tree = Verified("Amount > SQRT(-1)");
  // SQRT(-1) reads no field, so it is computed during the build and its error surfaces here,
  // before a row is evaluated.
  EXPECT_THROW(BuildNextFilterExpression(tree.get(), &Row, TTestColumns::EvaluateField, 0, {}), EInvalidOp);
}

TEST_F(FilterBuildTest, EvaluateConstantReportsTheClampSide) {
  TNORVEXExprTree column = Verified("si", kFilter, false);
  TNORVEXExprTree value = Verified("70000", kFilter, false);
  TNORVEXClampSide side = TNORVEXClampSide::None;
  // The column token supplies the target type, and the value is converted to it. 70000 does not
  // fit a 16-bit column, so the result is 32767, marked invalid, with the side reported
  // separately.
  TNORVEXExprTree constant =
      EvaluateConstant(column.get(), value.get(), nullptr, &Row, TTestColumns::EvaluateField, 0, &side);
  EXPECT_EQ(side, TNORVEXClampSide::AboveMaximum);
  EXPECT_TRUE(constant->FInvalidValue);
  EXPECT_EQ(constant->FDataType, NORVEX_SMALLINT);
  EXPECT_EQ(GetNative<int16_t>(constant->Value()), 32767);
  value = Verified("-70000", kFilter, false);
  constant = EvaluateConstant(column.get(), value.get(), nullptr, &Row, TTestColumns::EvaluateField, 0, &side);
  EXPECT_EQ(side, TNORVEXClampSide::BelowMinimum);
  value = Verified("7", kFilter, false);
  constant = EvaluateConstant(column.get(), value.get(), nullptr, &Row, TTestColumns::EvaluateField, 0, &side);
  // The variable still holds BelowMinimum from the call before, so this also proves that a fitting
  // value resets it.
  EXPECT_EQ(side, TNORVEXClampSide::None);
  EXPECT_FALSE(constant->FInvalidValue);
  EXPECT_EQ(GetNative<int16_t>(constant->Value()), 7);
  // A text stays a text, whatever the type token.
  value = Verified("'abc'", kFilter, false);
  constant = EvaluateConstant(column.get(), value.get(), nullptr, &Row, TTestColumns::EvaluateField, 0, &side);
  EXPECT_EQ(constant->FDataType, NORVEX_STRING);
  EXPECT_STREQ(constant->ValueText(), "abc");
  // A NULL takes the type without a value.
  value = Verified("NULL", kFilter, false);
  constant = EvaluateConstant(column.get(), value.get(), nullptr, &Row, TTestColumns::EvaluateField, 0, &side);
  EXPECT_TRUE(constant->FIsNull);
}

// The result is true when the text ends in a run of wildcards and no unescaped wildcard stands
// before that run: "abc**" passes, "a*b*" does not. An escaped wildcard counts as text, so "a\%b%"
// passes while "ab\%" fails. With escape 0 the backslash is an ordinary character and "a\%"
// passes.
TEST(EndsWithWildCard, Cases) {
  struct Case {
    const char* text;
    char wildcard;
    char escape;
    bool result;
  };
  const Case cases[] = {
      {"", '*', 0, false},        {"abc", '*', 0, false},      {"abc*", '*', 0, true},     {"abc**", '*', 0, true},
      {"*", '*', 0, true},        {"***", '*', 0, true},       {"*abc", '*', 0, false},    {"*a*", '*', 0, false},
      {"a*b", '*', 0, false},     {"a*b*", '*', 0, false},     {"a**b*", '*', 0, false},   {"abc%", '%', '\\', true},
      {"ab\\%", '%', '\\', false}, {"ab\\%%", '%', '\\', true}, {"a\\%b%", '%', '\\', true}, {"a%b%", '%', '\\', false},
      {"\\%%", '%', '\\', true},  {"%%", '%', '\\', true},     {"a\\%", '%', 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(EndsWithWildCard(c.text, c.wildcard, c.escape), c.result);
  }
}

// Every prefix compare the builder makes selects the rows of the LIKE it came from, evaluated unbuilt, and
// "=" with a trailing "*" selects the rows of the matching LIKE.
TEST_F(FilterBuildTest, PrefixComparesSelectTheRowsOfTheirPatterns) {
  // Names with a literal %, a backslash or other letter case make a wrong prefix visible. For
  // ab\%% the rows must be "ab%", "ab%x" and "ab%%", but not "abc".
  const std::vector<std::string> names = {"",     "a",  "ab",   "abc", "abcd", "ab%",  "ab%x", "ab%%", "%",
                                          "%abc", "b",  "Abc",  "ABC", "x",    "xy",   "x*",   "a\\b", "ab_c"};
  const std::vector<std::string> patterns = {"abc%",    "abc%%", "ab%",        "a%",     "%",        "%%",
                                             "x%",      "ab\\%%", "ab\\%\\%%",  "\\%%",   "a\\%b%",   "ABC%",
                                             "a\\\\%"};
  // Writes the names one after another into the shared row, evaluates the tree against it and
  // collects the indexes where the result, a 16-bit boolean left in the root token, is nonzero.
  auto selected = [&](TNORVEXExprToken* tree) {
    std::vector<int> rows;
    for (size_t r = 0; r < names.size(); ++r) {
      Row.SetText("Name", names[r]);
      Evaluate(tree);
      if (GetNative<uint16_t>(tree->Value()) != 0) rows.push_back(static_cast<int>(r));
    }
    return rows;
  };
  int prefixCompares = 0;
  for (const std::string& pattern : patterns) {
    for (const char* form : {"LIKE", "NOT LIKE"}) {
      std::string text = std::string("Name ") + form + " '" + pattern + "' ESCAPE '\\'";
      SCOPED_TRACE(text);
      TNORVEXExprTree tree = Verified(text);
      TNORVEXExprTree built = BuildNextFilterExpression(tree.get(), &Row, TTestColumns::EvaluateField, 0, {});
      if (built->FTokenType == etCOMPARE) ++prefixCompares;
      EXPECT_EQ(selected(built.get()), selected(tree.get()));
    }
  }
  // Without this count the test would also pass if the builder left the LIKE nodes as they were.
  // The 13 patterns in two forms give 26 trees, of which at least 12 must be compare nodes.
  EXPECT_GE(prefixCompares, 12);
  for (const char* prefix : {"x", "ab", "a"}) {
    TNORVEXExprTree equal = Built(std::string("Name = '") + prefix + "*'");
    // This side is left unbuilt on purpose, so the LIKE evaluation serves as the reference.
    TNORVEXExprTree like = Verified(std::string("Name LIKE '") + prefix + "%'");
    EXPECT_EQ(selected(equal.get()), selected(like.get())) << prefix;
  }
}

}  // namespace
}  // namespace test
}  // namespace norvex
