// The join tree of a statement over several tables: the FROM list chained by cartesian joins, the JOIN
// clauses attached to the joins they describe, right outer joins turned into left outer joins, and the
// conditions placed where the row reading tests them.
#include <memory>

#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"

namespace norvex {

namespace {

// Of two candidate tables, gives the one with the higher FJoinOrder. A null side yields the other,
// so null comes back only when neither side found a table.
TNORVEXSourceTable* Later(TNORVEXSourceTable* left, TNORVEXSourceTable* right) {
  if (left == nullptr) return right;
  if (right == nullptr) return left;
  return left->FJoinOrder > right->FJoinOrder ? left : right;
}

// The table that a JOIN condition joins the target to; a comparison whose left side is the target's is
// mirrored so that the target's field stands on the right.
TNORVEXSourceTable* GetJoinExpressionSourceTable(TNORVEXExprToken* tree, const TNORVEXSourceTable* target) {
  // A null result means that no table besides the target was found; SetupJoinExpressions reports
  // it as an invalid JOIN clause.
  if (tree == nullptr) return nullptr;
  if (tree->FTokenType == etBINARY && (tree->FTokenOperator == eoAND || tree->FTokenOperator == eoOR)) {
    // Both sides are always walked, so comparisons under either one get mirrored. For target c in
    // `c.x = a.x AND c.y = b.y`, with a before b, the sides give a and b, and b is the source.
    return Later(GetJoinExpressionSourceTable(tree->FLeftExpToken, target),
                 GetJoinExpressionSourceTable(tree->FRightExpToken, target));
  }
  if (IsComparisonToken(tree)) {
    const bool leftFields = ContainsFields(tree->FLeftExpToken);
    const bool rightFields = ContainsFields(tree->FRightExpToken);
    if (leftFields && rightFields) {
      TNORVEXSourceTable* left = FirstFieldTable(tree->FLeftExpToken);
      // No mirroring here: the left side already belongs to another table. The right side is not
      // checked against the target; a table out of order there is caught by CheckFieldsJoinOrder.
      if (left != nullptr && left != target) return left;
      TNORVEXSourceTable* right = FirstFieldTable(tree->FRightExpToken);
      if (right == nullptr || right == target) return nullptr;
      // With target t, `t.x < s.y` becomes `s.y > t.x`. The source was read from the right side
      // beforehand, so the swap does not affect the result.
      if (left == target) ReverseBinaryTokenOperator(tree);
      return right;
    }
    // With fields on one side only, just a nested comparison or a token with arguments can still
    // name a source. `Depts.Dept = 1` ends at a plain field and gives null.
    if (leftFields) return GetJoinExpressionSourceTable(tree->FLeftExpToken, target);
    if (rightFields) return GetJoinExpressionSourceTable(tree->FRightExpToken, target);
    return nullptr;
  }
  if (tree->FTokenType == etUNARY) return GetJoinExpressionSourceTable(tree->FLeftExpToken, target);
  // Counts as a link only if the first argument and a later one both contain fields. For
  // (target.x, 5, a.y) the constant is skipped and a is returned; the arguments keep their order.
  if (HasArgumentTokens(tree) && tree->ArgumentCount() >= 2 && ContainsFields(tree->GetArgumentExpToken(0))) {
    TNORVEXSourceTable* first = FirstFieldTable(tree->GetArgumentExpToken(0));
    for (int32_t i = 1; i < tree->ArgumentCount(); ++i) {
      TNORVEXExprToken* argument = tree->GetArgumentExpToken(i);
      if (!ContainsFields(argument)) continue;
      if (first != nullptr && first != target) return first;
      TNORVEXSourceTable* other = FirstFieldTable(argument);
      if (other != nullptr && other != target) return other;
    }
  }
  return nullptr;
}

}  // namespace

// Every field belongs to a table at or before the join order.
bool CheckFieldsJoinOrder(const TNORVEXExprToken* tree, uint16_t order) {
  if (tree == nullptr) return true;
  if (tree->FTokenType == etFIELD) {
    // A field whose data source is null or is not a source table fails the check as well.
    const auto* table = dynamic_cast<const TNORVEXSourceTable*>(tree->FDataSource);
    return table != nullptr && table->FJoinOrder <= order;
  }
  if (!CheckFieldsJoinOrder(tree->FLeftExpToken, order) || !CheckFieldsJoinOrder(tree->FRightExpToken, order))
    return false;
  if (HasArgumentTokens(tree)) {
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i)
      if (!CheckFieldsJoinOrder(tree->GetArgumentExpToken(i), order)) return false;
  }
  return true;
}

// Tables A, B, C get the joins A to B and B to C, without conditions. Comparing i + 1 with the
// size keeps an empty list from wrapping around. ReduceDefaultJoins later removes the links that
// real joins replace.
void TNORVEXQueryManager::SetupDefaultJoins() {
  for (size_t i = 0; i + 1 < FSourceTables.size(); ++i)
    FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1].get());
}

// The verifier is shared, so the field callback is set on each call, before the expression is
// verified.
void TNORVEXQueryManager::VerifyJoinExpression(TNORVEXExprToken* tree, bool allowUnknownTypes) {
  TNORVEXExprVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, VerifyWhereExpressionFieldData);
  verifier.VerifyExpression(tree, true, allowUnknownTypes);
  verifier.CheckBooleanTypes(tree, allowUnknownTypes);
}

void TNORVEXQueryManager::SetupJoinExpressions(bool allowUnknownTypes) {
  TNORVEXExprVerifier& verifier = Verifier();
  for (const auto& clause : FJoinExpressions) {
    TNORVEXSourceTable* target = clause->FTargetTable;
    TNORVEXExprToken* condition = clause->FJoinTokens.get();
    VerifyJoinExpression(condition, allowUnknownTypes);
    TNORVEXSourceTable* source = GetJoinExpressionSourceTable(condition, target);
    // GeneralError must not return here, as the next check dereferences source.
    if (source == nullptr)
      verifier.GeneralError(condition, "JOIN clause expression for table " + target->FAliasName + " is invalid");
    // The source must come strictly before the target, while other fields may belong to the target
    // itself. For tables a, b, c and target b, `a.Dept = c.Dept` finds source a but fails because
    // c comes after b; the message still names a.
    if (source->FJoinOrder >= target->FJoinOrder || !CheckFieldsJoinOrder(condition, target->FJoinOrder)) {
      verifier.GeneralError(condition,
                            "Table correlation name " + source->FAliasName + " in JOIN clause expression is invalid");
    }
    // The condition tree moves into the new join, leaving the clause without tokens, so this setup
    // can run only once per clause.
    source->AddJoin(clause->FJoinType, std::move(clause->FJoinTokens), target);
  }
}

void TNORVEXQueryManager::ReduceDefaultJoins() {
  for (const auto& table : FSourceTables) {
    auto& joins = table->FJoins;
    // Walks backwards because erasing shifts the later entries down; the decrement inside the test
    // ends the loop at zero without wrapping.
    for (size_t i = joins.size(); i-- > 0;) {
      TNORVEXJoin* join = joins[i].get();
      // In `a JOIN b ON ...`, b is reached by both the default join and the conditional one, and
      // the default one goes. If this join has a type of its own, two real joins compete for one
      // target, which is an error.
      if (IsTargetOfJoin(join, join->FTargetTable)) {
        if (join->FJoinType != jtNone) {
          Verifier().GeneralError(join->FJoinTokens.get(), "Table correlation name " + join->FTargetTable->FAliasName +
                                                               " is the target of multiple join conditions in the "
                                                               "WHERE or JOIN clause");
        }
        joins.erase(joins.begin() + static_cast<ptrdiff_t>(i));
      } else if (join->FJoinType == jtNone && join->FTargetTable->FJoinOrder == 1) {
        // A default join into the table of join order 1 is dropped even when no other join targets
        // that table.
        joins.erase(joins.begin() + static_cast<ptrdiff_t>(i));
      }
    }
  }
}

void TNORVEXQueryManager::VerifyScanExpression(bool allowUnknownTypes) {
  VerifyJoinExpression(FScanExpressionTokens.get(), allowUnknownTypes);
}

void TNORVEXQueryManager::VerifyJoins(bool allowUnknownTypes) {
  for (const auto& table : FSourceTables) table->VerifyJoins(allowUnknownTypes);
}

// Default joins carry no condition and are skipped, here and in ReduceJoins.
void TNORVEXSourceTable::VerifyJoins(bool allowUnknownTypes) {
  for (const auto& join : FJoins)
    if (join->FJoinTokens != nullptr) FQueryManager->VerifyJoinExpression(join->FJoinTokens.get(), allowUnknownTypes);
}

void TNORVEXQueryManager::ReduceJoins() {
  for (const auto& table : FSourceTables) table->ReduceJoins();
}

void TNORVEXSourceTable::ReduceJoins() {
  for (const auto& join : FJoins)
    if (join->FJoinTokens != nullptr) join->ReduceJoinExpression();
}

// Searches the joins of every source table, since a target may hang from any of them. The given
// join is excluded by address, and default joins do not count.
bool TNORVEXQueryManager::IsTargetOfJoin(const TNORVEXJoin* join, const TNORVEXSourceTable* table) const {
  for (const auto& source : FSourceTables) {
    for (const auto& other : source->FJoins) {
      if (other.get() != join && other->FJoinType != jtNone && other->FTargetTable == table) return true;
    }
  }
  return false;
}

}  // namespace norvex
