/*
 * Tests expression trees for what they contain, mirrors comparisons, exchanges and joins subtrees,
 * and writes a tree as text. The tests share Walk, which picks the children by token kind and
 * hands each one back to the calling test, so that test's own rules apply again at every level.
 * The editing routines relink nodes in place and free nothing; AddTokens alone creates a node.
 * SwitchTokens finds its way by the parent links, so these must be set before it is called.
 */
#include "engine/foundation/expr/expr_tree_routines.h"

#include "engine/foundation/native_types.h"
#include "engine/foundation/plan_texts.h"

namespace norvex {

namespace {

// Relies on the enum order: whatever stands between eoSUM and eoSTDDEV counts as an aggregate.
// LIST lies outside that range and is named separately.
bool IsAggregate(TNORVEXExprOperator op) {
  return (op >= eoSUM && op <= eoSTDDEV) || op == eoLIST;
}

// Stops at the first hit. Null entries need no check, since each test answers false for a null
// tree.
bool AnyArgument(const TNORVEXExprToken* tree, bool (*test)(const TNORVEXExprToken*)) {
  for (int32_t i = 0; i < tree->ArgumentCount(); ++i) {
    if (test(tree->GetArgumentExpToken(i))) return true;
  }
  return false;
}

bool EitherSide(const TNORVEXExprToken* tree, bool (*test)(const TNORVEXExprToken*)) {
  return test(tree->FLeftExpToken) || test(tree->FRightExpToken);
}

// The common walk: operands of unary, two-operand and compare nodes, arguments of list and function nodes.
// `leaf` answers columns and constants, `function` may answer a function node itself (else its arguments
// count), and `compare` says whether compare nodes are searched.
template <class LeafTest, class FunctionTest>
bool Walk(const TNORVEXExprToken* tree, bool (*self)(const TNORVEXExprToken*), LeafTest leaf, FunctionTest function,
          bool searchCompare = true) {
  if (tree == nullptr) return false;
  switch (tree->FTokenType) {
    // A unary node keeps its one operand in the left link.
    case etUNARY: return self(tree->FLeftExpToken);
    case etBINARY: return EitherSide(tree, self);
    case etCOMPARE: return searchCompare && EitherSide(tree, self);
    case etEXTBINARY: return AnyArgument(tree, self);
    case etFUNC: {
      int answer = function(tree);  // -1: search the arguments
      return answer < 0 ? AnyArgument(tree, self) : answer != 0;
    }
    case etFIELD:
    case etCONST: return leaf(tree);
    // Other kinds, etTUPLE among them, answer false without a look at what they hold.
    default: return false;
  }
}

// For tests that give function nodes no special treatment: SUM(Amount) is then searched like any
// other call, and ContainsFields finds Amount in it.
constexpr auto kArguments = [](const TNORVEXExprToken*) { return -1; };

// Matches by address and changes one link at most, trying left, right, then the arguments. The
// replaced token is not freed and no parent link is updated; both are the caller's business.
void Replace(TNORVEXExprToken* parent, TNORVEXExprToken* old, TNORVEXExprToken* replacement) {
  if (parent == nullptr) return;
  if (parent->FLeftExpToken == old) {
    parent->FLeftExpToken = replacement;
  } else if (parent->FRightExpToken == old) {
    parent->FRightExpToken = replacement;
  } else {
    for (int32_t i = 0; i < parent->ArgumentCount(); ++i) {
      if (parent->GetArgumentExpToken(i) == old) {
        parent->SetArgumentExpToken(i, replacement);
        break;
      }
    }
  }
}

const char* ExtractPartName(TNORVEXExprOperator op) {
  // Indexed by the distance from eoEXTRACTYEAR, so the names must keep the order of the enum.
  // There is no range check here: the caller passes only operators from eoEXTRACTYEAR to
  // eoEXTRACTMSECOND.
  static const char* const kNames[] = {"YEAR", "MONTH", "WEEK", "DAY", "DAYOFWEEK", "DAYOFYEAR",
                                       "HOUR", "MINUTE", "SECOND", "MSECOND"};
  return kNames[op - eoEXTRACTYEAR];
}

}  // namespace

bool ContainsNots(const TNORVEXExprToken* tree) {
  // Unary nodes are settled before Walk, which would go on into their operand. A sign thus answers
  // false even with a NOT beneath it.
  if (tree != nullptr && tree->FTokenType == etUNARY) return tree->FTokenOperator == eoNOT;
  return Walk(tree, ContainsNots, [](const TNORVEXExprToken*) { return false; }, kArguments);
}

bool ContainsFields(const TNORVEXExprToken* tree) {
  // Walk hands constants to the leaf test as well, so the kind must be checked.
  return Walk(tree, ContainsFields, [](const TNORVEXExprToken* t) { return t->FTokenType == etFIELD; }, kArguments);
}

// An aggregate answers 0 at once, so its arguments are never visited. SUM(Amount) gives false,
// while SUM(Amount) + Amount gives true through its right side.
bool ContainsFieldsOutsideAggregates(const TNORVEXExprToken* tree) {
  return Walk(
      tree, ContainsFieldsOutsideAggregates, [](const TNORVEXExprToken* t) { return t->FTokenType == etFIELD; },
      [](const TNORVEXExprToken* t) { return IsAggregate(t->FTokenOperator) ? 0 : -1; });
}

bool ContainsConstants(const TNORVEXExprToken* tree) {
  return Walk(tree, ContainsConstants, [](const TNORVEXExprToken* t) { return t->FTokenType == etCONST; },
              kArguments);
}

bool ContainsTextSearch(const TNORVEXExprToken* tree) {
  return Walk(
      tree, ContainsTextSearch, [](const TNORVEXExprToken*) { return false; },
      [](const TNORVEXExprToken* t) { return t->FTokenOperator == eoTEXTSEARCH ? 1 : -1; });
}

// The final false closes etCOMPARE nodes to this search. A comparison held as an etBINARY node is
// still searched on both sides.
bool ContainsAggregates(const TNORVEXExprToken* tree) {
  return Walk(
      tree, ContainsAggregates, [](const TNORVEXExprToken*) { return false; },
      [](const TNORVEXExprToken* t) { return IsAggregate(t->FTokenOperator) ? 1 : -1; }, false);
}

bool IsAggregateCall(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etFUNC && IsAggregate(token->FTokenOperator);
}

void ReverseBinaryOperator(TNORVEXExprToken* token) {
  switch (token->FTokenOperator) {
    case eoGT: token->FTokenOperator = eoLT; break;
    case eoLT: token->FTokenOperator = eoGT; break;
    case eoGE: token->FTokenOperator = eoLE; break;
    case eoLE: token->FTokenOperator = eoGE; break;
    // Returns before the text is touched: = and <> read the same from either side, and an operator
    // such as + has no mirror image.
    default: return;
  }
  // The operator's text follows, so that plans and messages show the comparison as it now reads.
  std::string& literal = token->FTokenLiteral;
  if (literal == "<" || literal == ">") {
    literal = literal == "<" ? ">" : "<";
  } else if (literal == "<=" || literal == ">=") {
    literal = literal == "<=" ? ">=" : "<=";
  }
}

// Both operands stay under the same node, so their parent links remain right.
void ReverseBinaryTokens(TNORVEXExprToken* token) { std::swap(token->FLeftExpToken, token->FRightExpToken); }

// 2 < Amount becomes Amount > 2. Either step alone would change what the comparison means.
void ReverseBinaryTokenOperator(TNORVEXExprToken* token) {
  ReverseBinaryTokens(token);
  ReverseBinaryOperator(token);
}

void SwitchTokens(TNORVEXExprToken* token1, TNORVEXExprToken* token2) {
  TNORVEXExprToken* parent1 = token1->FUpperExpToken;
  TNORVEXExprToken* parent2 = token2->FUpperExpToken;
  if (parent1 == nullptr || parent2 == nullptr) return;
  if (parent1 == parent2) {
    // Two places under one parent: a placeholder keeps the first place apart while the second is taken.
    Replace(parent1, token1, nullptr);
    Replace(parent1, token2, token1);
    Replace(parent1, nullptr, token2);
    return;
  }
  // Only the two places change, and each subtree moves whole. Neither token may stand inside the
  // other, or the tree would be linked into a ring.
  Replace(parent1, token1, token2);
  Replace(parent2, token2, token1);
  token1->FUpperExpToken = parent2;
  token2->FUpperExpToken = parent1;
}

// The tree is taken by reference because its root changes with every join. Adding A, B and C in
// turn gives (A AND B) AND C. The new node belongs to the tree and is freed with it.
void AddTokens(TNORVEXExprToken*& tree, TNORVEXExprToken* token) {
  if (tree == nullptr) {
    tree = token;
    return;
  }
  auto* node = new TNORVEXExprToken();
  node->FTokenLiteral = "AND";
  node->FTokenType = etBINARY;
  node->FTokenOperator = eoAND;
  node->FDataType = NORVEX_BOOLEAN;
  node->SetDataSize(2);
  node->FLeftExpToken = tree;
  node->FRightExpToken = token;
  tree->FUpperExpToken = node;
  if (token != nullptr) token->FUpperExpToken = node;
  tree = node;
}

std::string BuildExpressionLiteral(const TNORVEXExprToken* tree) {
  if (tree == nullptr) return "";
  // A missing argument arrives as null and yields empty text, so the branches below need not check
  // the count.
  auto argument = [tree](int32_t i) { return BuildExpressionLiteral(tree->GetArgumentExpToken(i)); };
  switch (tree->FTokenType) {
    case etUNARY:
      if (tree->FTokenOperator == eoNOT) return tree->FTokenLiteral + " " + BuildExpressionLiteral(tree->FLeftExpToken);
      return tree->FTokenLiteral;  // a sign already holds its operand's literal
    case etBINARY:
    case etCOMPARE:
      return BuildExpressionLiteral(tree->FLeftExpToken) + " " + tree->FTokenLiteral + " " +
             BuildExpressionLiteral(tree->FRightExpToken);
    case etEXTBINARY: {
      // Argument 0 is the value tested; the list items or bounds follow from 1, which is why the
      // loops below start there.
      std::string text = argument(0) + " " + tree->FTokenLiteral;
      int32_t count = tree->ArgumentCount();
      switch (tree->FTokenOperator) {
        case eoIN:
        case eoNOTIN:
          text += " (";
          for (int32_t i = 1; i < count; ++i) text += (i > 1 ? " , " : "") + argument(i);
          return text + ")";
        case eoBETWEEN:
        case eoNOTBETWEEN:
          // For x BETWEEN 1 AND 5 the first bound is preceded by a blank and the second by " AND
          // ".
          for (int32_t i = 1; i < count; ++i) text += (i > 1 ? " AND " : " ") + argument(i);
          return text;
        default:
          for (int32_t i = 1; i < count; ++i) text += " " + argument(i);
          return text;
      }
    }
    case etFUNC: {
      std::string text = tree->FTokenLiteral + "(";
      TNORVEXExprOperator op = tree->FTokenOperator;
      // The side to trim is held in the operator, not in an argument. Argument 0 is the character
      // to remove and argument 1 the text, as in TRIM(LEADING 'a',x).
      if (op == eoTRIMLEADING || op == eoTRIMTRAILING || op == eoTRIMBOTH) {
        text += op == eoTRIMLEADING ? "LEADING" : (op == eoTRIMTRAILING ? "TRAILING" : "BOTH");
        text += " " + argument(0) + "," + argument(1);
      } else if (op == eoCAST) {
        // The target type is read from the node's own data type and size, so it is right only once
        // these have been set.
        text += argument(0) + "," +
                NativeDataTypeToSQLString(tree->FDataType, tree->FSubType, static_cast<uint16_t>(tree->DataSize()),
                                          tree->FDataDecimals);
      } else if (op >= eoEXTRACTYEAR && op <= eoEXTRACTMSECOND) {
        // The part is likewise held in the operator: EXTRACT(YEAR,d) has the single argument d.
        text += std::string(ExtractPartName(op)) + "," + argument(0);
      } else {
        for (int32_t i = 0; i < tree->ArgumentCount(); ++i) text += (i > 0 ? "," : "") + argument(i);
      }
      return text + ")";
    }
    default: return tree->FTokenLiteral;
  }
}

}  // namespace norvex
