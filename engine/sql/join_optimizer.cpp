// The join tree of a statement over several tables: the FROM list chained by cartesian joins, the JOIN
// clauses attached to the joins they describe, right outer joins turned into left outer joins, and the
// conditions placed where the row reading tests them.
#include <memory>

#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"

namespace norvex {

namespace {

bool IsComparison(const TNORVEXExprToken* token) {
  return token->FTokenType == etBINARY && token->FTokenOperator >= eoEQ && token->FTokenOperator <= eoLE;
}

bool HasArguments(const TNORVEXExprToken* token) {
  return token->FTokenType == etEXTBINARY || token->FTokenType == etFUNC;
}

// The source table of the first field met (left before right, arguments in order); null when none.
TNORVEXSourceTable* FirstFieldTable(const TNORVEXExprToken* tree) {
  if (tree == nullptr) return nullptr;
  if (tree->FTokenType == etFIELD) return dynamic_cast<TNORVEXSourceTable*>(tree->FDataSource);
  if (TNORVEXSourceTable* table = FirstFieldTable(tree->FLeftExpToken)) return table;
  if (TNORVEXSourceTable* table = FirstFieldTable(tree->FRightExpToken)) return table;
  if (HasArguments(tree)) {
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i)
      if (TNORVEXSourceTable* table = FirstFieldTable(tree->GetArgumentExpToken(i))) return table;
  }
  return nullptr;
}

TNORVEXSourceTable* Later(TNORVEXSourceTable* left, TNORVEXSourceTable* right) {
  if (left == nullptr) return right;
  if (right == nullptr) return left;
  return left->FJoinOrder > right->FJoinOrder ? left : right;
}

// The table that a JOIN condition joins the target to; a comparison whose left side is the target's is
// mirrored so that the target's field stands on the right.
TNORVEXSourceTable* GetJoinExpressionSourceTable(TNORVEXExprToken* tree, const TNORVEXSourceTable* target) {
  if (tree == nullptr) return nullptr;
  if (tree->FTokenType == etBINARY && (tree->FTokenOperator == eoAND || tree->FTokenOperator == eoOR)) {
    return Later(GetJoinExpressionSourceTable(tree->FLeftExpToken, target),
                 GetJoinExpressionSourceTable(tree->FRightExpToken, target));
  }
  if (IsComparison(tree)) {
    const bool leftFields = ContainsFields(tree->FLeftExpToken);
    const bool rightFields = ContainsFields(tree->FRightExpToken);
    if (leftFields && rightFields) {
      TNORVEXSourceTable* left = FirstFieldTable(tree->FLeftExpToken);
      if (left != nullptr && left != target) return left;
      TNORVEXSourceTable* right = FirstFieldTable(tree->FRightExpToken);
      if (right == nullptr || right == target) return nullptr;
      if (left == target) ReverseBinaryTokenOperator(tree);
      return right;
    }
    if (leftFields) return GetJoinExpressionSourceTable(tree->FLeftExpToken, target);
    if (rightFields) return GetJoinExpressionSourceTable(tree->FRightExpToken, target);
    return nullptr;
  }
  if (tree->FTokenType == etUNARY) return GetJoinExpressionSourceTable(tree->FLeftExpToken, target);
  if (HasArguments(tree) && tree->ArgumentCount() >= 2 && ContainsFields(tree->GetArgumentExpToken(0))) {
    TNORVEXSourceTable* first = FirstFieldTable(tree->GetArgumentExpToken(0));
    for (int32_t i = 1; i < tree->ArgumentCount(); ++i) {
      const TNORVEXExprToken* argument = tree->GetArgumentExpToken(i);
      if (!ContainsFields(argument)) continue;
      if (first != nullptr && first != target) return first;
      TNORVEXSourceTable* other = FirstFieldTable(argument);
      if (other != nullptr && other != target) return other;
    }
  }
  return nullptr;
}

// Every field belongs to a table at or before the join order.
bool CheckFieldsJoinOrder(const TNORVEXExprToken* tree, uint16_t order) {
  if (tree == nullptr) return true;
  if (tree->FTokenType == etFIELD) {
    const auto* table = dynamic_cast<const TNORVEXSourceTable*>(tree->FDataSource);
    return table != nullptr && table->FJoinOrder <= order;
  }
  if (!CheckFieldsJoinOrder(tree->FLeftExpToken, order) || !CheckFieldsJoinOrder(tree->FRightExpToken, order))
    return false;
  if (HasArguments(tree)) {
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i)
      if (!CheckFieldsJoinOrder(tree->GetArgumentExpToken(i), order)) return false;
  }
  return true;
}

}  // namespace

void TNORVEXQueryManager::SetupDefaultJoins() {
  for (size_t i = 0; i + 1 < FSourceTables.size(); ++i)
    FSourceTables[i]->AddJoin(jtNone, nullptr, FSourceTables[i + 1].get());
}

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
    if (source == nullptr)
      verifier.GeneralError(condition, "JOIN clause expression for table " + target->FAliasName + " is invalid");
    if (source->FJoinOrder >= target->FJoinOrder || !CheckFieldsJoinOrder(condition, target->FJoinOrder)) {
      verifier.GeneralError(condition,
                            "Table correlation name " + source->FAliasName + " in JOIN clause expression is invalid");
    }
    source->AddJoin(clause->FJoinType, std::move(clause->FJoinTokens), target);
  }
}

void TNORVEXQueryManager::ReduceDefaultJoins() {
  for (const auto& table : FSourceTables) {
    auto& joins = table->FJoins;
    for (size_t i = 0; i < joins.size();) {
      TNORVEXJoin* join = joins[i].get();
      if (join->FJoinType == jtNone && IsTargetOfJoin(join, join->FTargetTable)) {
        joins.erase(joins.begin() + static_cast<ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

bool TNORVEXQueryManager::IsTargetOfJoin(const TNORVEXJoin* join, const TNORVEXSourceTable* table) const {
  for (const auto& source : FSourceTables) {
    for (const auto& other : source->FJoins) {
      if (other.get() != join && other->FJoinType != jtNone && other->FTargetTable == table) return true;
    }
  }
  return false;
}

void TNORVEXQueryManager::PlaceJoinConditions() {
  for (const auto& source : FSourceTables) {
    for (const auto& join : source->FJoins) {
      TNORVEXSourceTable& target = *join->FTargetTable;
      if (join->FJoinType != jtNone && target.FJoinScanTokens != nullptr) {
        Verifier().GeneralError(join->FJoinTokens.get(), "Table correlation name " + target.FAliasName +
                                                             " is the target of multiple join conditions in the "
                                                             "WHERE or JOIN clause");
      }
      target.FJoinScanTokens = join->FJoinTokens.get();
    }
  }
}

void TNORVEXQueryManager::PrepareJoins() {
  SetupDefaultJoins();
  SetupJoinExpressions(true);
  FlipRightOuterJoins();
  if (FHasWhereExpression) {
    // Over joined tables the WHERE condition is tested on every combined row.
    VerifyWhereExpression(true);
    TNORVEXExprToken* scan = FScanExpressionTokens.release();
    AddTokens(scan, FWhereExpressionTokens.release());
    FScanExpressionTokens.reset(scan);
    FHasScanExpressions = true;
    FHasWhereExpression = false;
  }
  ReduceDefaultJoins();
  PlaceJoinConditions();
}

}  // namespace norvex
