/*
 * Runs the tree routines on parsed expressions and checks the results as flags, as rendered
 * structure, as display text and, where meaning must survive, as evaluated values. Trees from
 * Parse serve where only the shape matters; those to be evaluated come from Verified and read
 * their columns from Row. Render shows operators and nesting, which BuildExpressionLiteral does
 * not, so the structural checks use Render.
 */
#include "engine/foundation/expr/expr_tree_routines.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/foundation/expr/expr_verifier_test_support.h"

namespace norvex {
namespace test {
namespace {

// Adds the two columns that the evaluated expressions use, one text and one integer, so both kinds
// of comparison can be run.
class TreeRoutinesTest : public ExprVerifierTest {
 protected:
  TreeRoutinesTest() {
    Row.Add("Name", NORVEX_STRING, 0, 21);
    Row.Add("Amount", NORVEX_INTEGER, 0, 4);
  }
};

TEST_F(TreeRoutinesTest, TreeTests) {
  struct Case {
    const char* text;
    bool nots, fields, outside, constants, textSearch, aggregates;
  };
  // Each row gives the expected answers in the order of the flags above. The * of COUNT(*) counts
  // as a field, but one inside an aggregate, so `fields` is true and `outside` false. SUM(Amount)
  // + Amount > 2 has both a sheltered and a free column. In the last row the NOT is found among
  // the arguments of a function.
  const Case cases[] = {
      {"NOT (Amount = 1)", true, true, true, true, false, false},
      {"Amount = 1 AND NOT b", true, true, true, true, false, false},
      {"-Amount", false, true, true, false, false, false},
      {"Amount", false, true, true, false, false, false},
      {"1 + 2", false, false, false, true, false, false},
      {"Name LIKE 'a%'", false, true, true, true, false, false},
      {"UPPER(Name) IN ('A', 'B')", false, true, true, true, false, false},
      {"TEXTSEARCH('x' IN Name)", false, true, true, true, true, false},
      {"CURRENT_DATE", false, false, false, false, false, false},
      {"SUM(Amount)", false, true, false, false, false, true},
      {"SUM(Amount) + Amount > 2", false, true, true, true, false, true},
      {"COUNT(*) > 1", false, true, false, true, false, true},
      {"IF(NOT b THEN 1 ELSE 2)", true, true, true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Parse(c.text, kSql);
    EXPECT_EQ(ContainsNots(tree.get()), c.nots);
    EXPECT_EQ(ContainsFields(tree.get()), c.fields);
    EXPECT_EQ(ContainsFieldsOutsideAggregates(tree.get()), c.outside);
    EXPECT_EQ(ContainsConstants(tree.get()), c.constants);
    EXPECT_EQ(ContainsTextSearch(tree.get()), c.textSearch);
    EXPECT_EQ(ContainsAggregates(tree.get()), c.aggregates);
  }
  // The operand of a NOT is not searched for further NOTs; compare nodes hide their aggregates.
  TNORVEXExprTree compare = Parse("SUM(Amount) = 1", kSql);
  // The kind is set by hand because Parse builds this comparison as another kind, whose sides are
  // searched for aggregates. With etCOMPARE the SUM is hidden from ContainsAggregates, yet
  // ContainsFields still goes in and finds Amount.
  compare->FTokenType = etCOMPARE;
  EXPECT_FALSE(ContainsAggregates(compare.get()));
  EXPECT_TRUE(ContainsFields(compare.get()));
  EXPECT_FALSE(ContainsFields(nullptr));
}

TEST_F(TreeRoutinesTest, AggregateCallIsTheNodeItself) {
  struct Case {
    const char* text;
    bool call;
  };
  // The last cases include three that hold an aggregate below the root, as in ABS(SUM(Amount)).
  // They answer false here, although ContainsAggregates would find the call.
  const Case cases[] = {
      {"SUM(Amount)", true},      {"RUNSUM(Amount)", true},   {"COUNT(*)", true},        {"MIN(Name)", true},
      {"MAX(Name)", true},        {"AVG(Amount)", true},      {"STDDEV(Amount)", true},  {"LIST(Name, ';')", true},
      {"SUM(Amount) + 1", false}, {"-SUM(Amount)", false},    {"UPPER(Name)", false},    {"Amount", false},
      {"ABS(SUM(Amount))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Parse(c.text, kSql);
    EXPECT_EQ(IsAggregateCall(tree.get()), c.call);
  }
  EXPECT_FALSE(IsAggregateCall(nullptr));
}

TEST_F(TreeRoutinesTest, ReversalsKeepTheMeaning) {
  const char* const comparisons[] = {"2 < Amount", "2 <= Amount", "2 > Amount", "2 >= Amount", "2 = Amount",
                                     "2 <> Amount"};
  for (const char* text : comparisons) {
    SCOPED_TRACE(text);
    TNORVEXExprTree tree = Verified(text);
    // The reversal works in place, so it is done on a deep copy and the original stays available
    // for the comparison of results.
    TNORVEXExprTree reversed = CopyExpressionTokens(tree.get());
    ReverseBinaryTokenOperator(reversed.get());
    EXPECT_EQ(reversed->FLeftExpToken->FFieldName, "Amount");
    // The text reads as the comparison now does.
    const std::string mirrored = BuildExpressionLiteral(reversed.get());
    EXPECT_EQ(mirrored.substr(0, 7), "Amount ");
    EXPECT_EQ(mirrored.substr(mirrored.size() - 2), " 2");
    const std::string written(text);
    // Cuts the operator out of the text: 2 characters for "2 " in front and 7 for " Amount" behind
    // make the 9. For "2 <= Amount", 11 characters long, this leaves the 2 characters "<=".
    const std::string op = written.substr(2, written.size() - 9);
    const std::string expected = op == "<" ? ">" : op == ">" ? "<" : op == "<=" ? ">=" : op == ">=" ? "<=" : op;
    EXPECT_EQ(mirrored, "Amount " + expected + " 2");
    // One amount below 2, one equal and one above are enough to tell the six operators apart. For
    // 2 <= Amount the answers are false, true, true, and Amount >= 2 must give the same.
    for (int32_t amount : {1, 2, 3}) {
      Row.Set<int32_t>("Amount", amount);
      Evaluate(tree.get());
      Evaluate(reversed.get());
      EXPECT_EQ(GetNative<uint16_t>(tree->Value()), GetNative<uint16_t>(reversed->Value())) << amount;
    }
  }
  TNORVEXExprTree tree = Verified("Amount + 1");
  // An addition has no mirrored operator, so the first call leaves it alone and only the exchange
  // of operands shows in the rendering.
  ReverseBinaryOperator(tree.get());
  EXPECT_EQ(tree->FTokenOperator, eoADD);
  ReverseBinaryTokens(tree.get());
  EXPECT_EQ(Render(tree.get()), "ADD(1,Amount)");
}

TEST_F(TreeRoutinesTest, SwitchTokensMovesSubtreesAndTheirParentLinks) {
  TNORVEXExprTree tree = Parse("(Amount = 1 OR Amount = 2) AND (Name = 'a' AND Amount = 3)");
  TNORVEXExprToken* left = tree->FLeftExpToken;
  TNORVEXExprToken* right = tree->FRightExpToken;
  // The parent links that the exchange depends on are set here by hand, for both tokens and for
  // the nodes above them. With either token's link null, SwitchTokens would return without a
  // change.
  left->FUpperExpToken = tree.get();
  right->FUpperExpToken = tree.get();
  TNORVEXExprToken* a = left->FRightExpToken;    // Amount = 2
  TNORVEXExprToken* b = right->FLeftExpToken;    // Name = 'a'
  a->FUpperExpToken = left;
  b->FUpperExpToken = right;
  SwitchTokens(a, b);
  // Name = 'a' now stands under the OR and Amount = 2 under the AND, each in the very place the
  // other left.
  EXPECT_EQ(Render(tree.get()), "AND(OR(EQ(Amount,1),EQ(Name,'a')),AND(EQ(Amount,2),EQ(Amount,3)))");
  EXPECT_EQ(a->FUpperExpToken, right);
  EXPECT_EQ(b->FUpperExpToken, left);
  // Under one parent the two places exchange.
  SwitchTokens(left, right);
  // The sides move whole, each with the subtree it received in the first exchange.
  EXPECT_EQ(Render(tree.get()), "AND(AND(EQ(Amount,2),EQ(Amount,3)),OR(EQ(Amount,1),EQ(Name,'a')))");
}

TEST_F(TreeRoutinesTest, AddTokensJoinsWithAnd) {
  TNORVEXExprToken* tree = nullptr;
  // Released, because AddTokens works with raw pointers and the joined tree takes the token over.
  TNORVEXExprToken* first = Verified("Amount = 1").release();
  AddTokens(tree, first);
  // With an empty tree the token itself becomes the root; no AND node is made for a single
  // condition.
  EXPECT_EQ(tree, first);
  AddTokens(tree, Verified("Name = 'x'").release());
  EXPECT_EQ(Render(tree), "AND(EQ(Amount,1),EQ(Name,'x'))");
  EXPECT_EQ(tree->FTokenLiteral, "AND");
  EXPECT_EQ(tree->FDataType, NORVEX_BOOLEAN);
  EXPECT_EQ(first->FUpperExpToken, tree);
  // The joined tree evaluates as the conjunction.
  Row.Set<int32_t>("Amount", 1);
  Row.SetText("Name", "x");
  Evaluate(tree);
  // A boolean result is read as two bytes, which matches the data size AddTokens gives the new
  // node.
  EXPECT_EQ(GetNative<uint16_t>(tree->Value()), 1);
  // Frees the AND node and both conditions together, as nothing else owns them any more.
  FreeExpressionTokens(tree);
}

TEST_F(TreeRoutinesTest, ExpressionText) {
  struct Case {
    const char* text;
    const char* literal;
  };
  // The texts are for display and differ from the source in places. ALLTRIM(x) shows two blanks
  // after BOTH: one is the separator, the other the blank character that is trimmed by default.
  // The parentheses after NOT are lost, so that line would parse to a different tree.
  const Case cases[] = {
      {"x IN (1, 2)", "x IN (1 , 2)"},
      {"EXTRACT(YEAR FROM d)", "EXTRACT(YEAR,d)"},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT(DAYOFWEEK,d)"},
      {"ALLTRIM(x)", "ALLTRIM(BOTH  ,x)"},
      {"TRIM(LEADING 'a' FROM x)", "TRIM(LEADING 'a',x)"},
      {"NOT (a = 1 AND b > 2)", "NOT a = 1 AND b > 2"},
      {"x BETWEEN 1 AND 5", "x BETWEEN 1 AND 5"},
      {"x NOT LIKE 'a%'", "x NOT LIKE 'a%'"},
      {"SUBSTRING(x FROM 2 FOR 3)", "SUBSTRING(x,2,3)"},
      {"a + b * 2", "a + b * 2"},
      {"-a", "-a"},
      {"CAST(x AS VARCHAR(20))", "CAST(x,VARCHAR(20))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TNORVEXExprTree tree = Parse(c.text);
    if (tree->FTokenOperator == eoCAST) {
      // The CAST's type comes from verification.
      tree->FDataType = NORVEX_STRING;
      // A string's size includes its terminator, so 21 bytes are shown as VARCHAR(20).
      tree->SetDataSize(21);
    }
    EXPECT_EQ(BuildExpressionLiteral(tree.get()), c.literal);
  }
  EXPECT_EQ(BuildExpressionLiteral(nullptr), "");
}

}  // namespace
}  // namespace test
}  // namespace norvex
