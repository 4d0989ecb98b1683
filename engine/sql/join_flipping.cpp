// Re-rooting the join tree: a table becomes the root of the tree it hangs in by reversing every join on the
// path to the old root. Right outer joins are read this way as left outer joins from their targets.
//
// Every walk up or down the tree is bounded by the number of source tables: a cycle in the tree, which no
// statement should produce, raises "Internal error: join optimization error" instead of looping.
#include <algorithm>
#include <vector>

#include "engine/foundation/object_list.h"

#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kinds.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

// Mirrors every comparison below NOT, AND, OR and the other binary operators.
void FlipTokens(TNORVEXExprToken* token) {
  if (token == nullptr) return;
  if (token->FTokenType == etUNARY) {
    FlipTokens(token->FLeftExpToken);
  } else if (token->FTokenType == etBINARY) {
    if (token->FTokenOperator >= eoEQ && token->FTokenOperator <= eoLE) {
      ReverseBinaryTokenOperator(token);
    } else {
      FlipTokens(token->FLeftExpToken);
      FlipTokens(token->FRightExpToken);
    }
  }
}

// Whether the tree compares a field of the table.
bool RefersTo(const TNORVEXExprToken* tree, const TNORVEXSourceTable* table) {
  if (tree == nullptr) return false;
  if (tree->FTokenType == etFIELD) return tree->FDataSource == table;
  if (RefersTo(tree->FLeftExpToken, table) || RefersTo(tree->FRightExpToken, table)) return true;
  if (tree->FTokenType == etEXTBINARY || tree->FTokenType == etFUNC) {
    for (int32_t i = 0; i < tree->ArgumentCount(); ++i)
      if (RefersTo(tree->GetArgumentExpToken(i), table)) return true;
  }
  return false;
}

}  // namespace

[[noreturn]] void TNORVEXQueryManager::JoinOptimizationError() const {
  Statement().ExecuteError("Internal error: join optimization error");
}

void TNORVEXJoin::FlipJoinTokens() { FlipTokens(FJoinTokens.get()); }

bool TNORVEXJoin::DependsUpon(const TNORVEXSourceTable* table, size_t depth) const {
  const TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  if (depth > query.FSourceTables.size()) query.JoinOptimizationError();
  if (RefersTo(FJoinTokens.get(), table)) return true;
  for (const auto& below : FTargetTable->FJoins)
    if (below->DependsUpon(table, depth + 1)) return true;
  return false;
}

size_t TNORVEXSourceTable::GetJoinPosition(const TNORVEXJoin& join) {
  size_t position = 0;
  for (size_t i = 0; i < FJoins.size(); ++i)
    if (join.DependsUpon(FJoins[i]->FTargetTable)) position = i + 1;
  return position;
}

void TNORVEXSourceTable::BumpJoinOrders(size_t depth) {
  if (depth > FQueryManager->FSourceTables.size()) FQueryManager->JoinOptimizationError();
  for (const auto& join : FJoins) {
    if (join->FJoinType == jtNone) continue;
    join->FTargetTable->FJoinOrder = static_cast<uint16_t>(FJoinOrder + 1);
    join->FTargetTable->BumpJoinOrders(depth + 1);
  }
}

TNORVEXSourceTable* TNORVEXQueryManager::GetParentTable(TNORVEXJoinType joinType,
                                                        const TNORVEXSourceTable* table) const {
  for (const auto& source : FSourceTables) {
    for (const auto& join : source->FJoins)
      if (join->FJoinType == joinType && join->FTargetTable == table) return source.get();
  }
  return nullptr;
}

TNORVEXSourceTable* TNORVEXQueryManager::GetFlipParent(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const {
  TNORVEXSourceTable* parent = GetParentTable(joinType, table);
  if (parent == nullptr && joinType == jtRightOuter) parent = GetParentTable(jtInner, table);
  // UPDATE and DELETE write to their master, which must stay the driver: their re-rooting stays inside the
  // tree of typed joins that the table is in and never turns a default join round.
  if (parent == nullptr && FQueryType == NORVEX_SQL_SELECT) parent = GetParentTable(jtNone, table);
  return parent;
}

void TNORVEXQueryManager::FlipJoins(TNORVEXJoinType joinType, TNORVEXSourceTable* table, size_t depth) {
  if (depth > FSourceTables.size()) JoinOptimizationError();
  // UPDATE and DELETE: the default join that hangs the typed tree on the tables before it is moved to the new
  // root, so that the tree's tables are still read for every row of the tables before it.
  TNORVEXJoin* hanger = nullptr;
  if (depth == 0 && FQueryType != NORVEX_SQL_SELECT) {
    const TNORVEXSourceTable* root = table;
    for (size_t steps = 0;; ++steps) {
      const TNORVEXSourceTable* up = GetFlipParent(joinType, root);
      if (up == nullptr) break;
      if (steps >= FSourceTables.size()) JoinOptimizationError();
      root = up;
    }
    if (TNORVEXSourceTable* source = GetParentTable(jtNone, root)) hanger = source->GetJoin(jtNone, root);
  }
  TNORVEXSourceTable* parent = GetFlipParent(joinType, table);
  if (parent == nullptr) return;
  FlipJoins(joinType, parent, depth + 1);
  auto& parentJoins = parent->FJoins;
  const bool manyJoins = parentJoins.size() > 1;
  auto at = std::find_if(parentJoins.begin(), parentJoins.end(),
                         [&](const std::unique_ptr<TNORVEXJoin>& join) { return join->FTargetTable == table; });
  if (at == parentJoins.end()) JoinOptimizationError();
  std::unique_ptr<TNORVEXJoin> join = std::move(*at);
  parentJoins.erase(at);
  join->FSourceTable = table;
  join->FTargetTable = parent;
  join->FlipJoinTokens();
  const size_t position = table->GetJoinPosition(*join);
  if (join->FJoinType == jtRightOuter) join->FJoinType = jtLeftOuter;
  table->FJoins.insert(table->FJoins.begin() + static_cast<ptrdiff_t>(position), std::move(join));
  FlipJoin(parent, table, manyJoins);
  if (hanger != nullptr) hanger->FTargetTable = table;
}

void TNORVEXQueryManager::FlipJoin(TNORVEXSourceTable* parent, TNORVEXSourceTable* table, bool move) {
  auto find = [&](const TNORVEXSourceTable* wanted) {
    auto at = std::find_if(FSourceTables.begin(), FSourceTables.end(),
                           [&](const std::unique_ptr<TNORVEXSourceTable>& t) { return t.get() == wanted; });
    if (at == FSourceTables.end()) JoinOptimizationError();
    return static_cast<size_t>(at - FSourceTables.begin());
  };
  const size_t parentAt = find(parent);
  const size_t tableAt = find(table);
  if (!move) {
    std::swap(FSourceTables[parentAt], FSourceTables[tableAt]);
    return;
  }
  auto moveToParent = [&](const TNORVEXSourceTable* moved) {
    const size_t from = find(moved);
    const size_t to = find(parent);
    std::unique_ptr<TNORVEXSourceTable> owned = std::move(FSourceTables[from]);
    FSourceTables.erase(FSourceTables.begin() + static_cast<ptrdiff_t>(from));
    FSourceTables.insert(FSourceTables.begin() + static_cast<ptrdiff_t>(to), std::move(owned));
  };
  moveToParent(table);
  for (const auto& join : table->FJoins)
    if (join->FTargetTable != parent) moveToParent(join->FTargetTable);
}

void TNORVEXQueryManager::SetJoinOrders() {
  for (size_t i = 0; i < FSourceTables.size(); ++i) FSourceTables[i]->FJoinOrder = static_cast<uint16_t>(i + 1);
}

void TNORVEXQueryManager::SortJoinOrders() {
  TNORVEXObjectList order(false);
  for (const auto& table : FSourceTables) order.Add(table.get());
  order.Sort([](TNORVEXBaseObject* a, TNORVEXBaseObject* b) -> int32_t {
    const uint16_t left = static_cast<TNORVEXSourceTable*>(a)->FJoinOrder;
    const uint16_t right = static_cast<TNORVEXSourceTable*>(b)->FJoinOrder;
    return left < right ? -1 : (left > right ? 1 : 0);
  });
  std::vector<std::unique_ptr<TNORVEXSourceTable>> sorted;
  sorted.reserve(FSourceTables.size());
  for (int32_t i = 0; i < order.Count(); ++i) {
    auto* wanted = static_cast<TNORVEXSourceTable*>(order.GetObject(i));
    for (auto& owned : FSourceTables) {
      if (owned.get() == wanted) {
        sorted.push_back(std::move(owned));
        break;
      }
    }
  }
  FSourceTables = std::move(sorted);
}

bool TNORVEXQueryManager::IsTargetOfInnerJoin(const TNORVEXSourceTable* table) const {
  return GetParentTable(jtInner, table) != nullptr;
}

TNORVEXSourceTable* TNORVEXQueryManager::GetDriverTable(TNORVEXSourceTable* table) const {
  for (size_t steps = 0; steps <= FSourceTables.size(); ++steps) {
    TNORVEXSourceTable* parent = GetParentTable(jtInner, table);
    if (parent == nullptr) parent = GetParentTable(jtLeftOuter, table);
    if (parent == nullptr) parent = GetParentTable(jtRightOuter, table);
    if (parent == nullptr) return table;
    table = parent;
  }
  JoinOptimizationError();
}

bool TNORVEXQueryManager::ValidPathExists(const TNORVEXSourceTable* from, const TNORVEXSourceTable* to) const {
  // Breadth first over typed joins; a table is visited once, so a cycle ends the walk.
  std::vector<const TNORVEXSourceTable*> reached{from};
  for (size_t next = 0; next < reached.size(); ++next) {
    for (const auto& join : reached[next]->FJoins) {
      if (join->FJoinType == jtNone) continue;
      if (join->FTargetTable == to) return true;
      if (std::find(reached.begin(), reached.end(), join->FTargetTable) == reached.end())
        reached.push_back(join->FTargetTable);
    }
  }
  return false;
}

bool TNORVEXQueryManager::IsTargetOfOuterJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* table) const {
  for (size_t steps = 0; table != nullptr && steps <= FSourceTables.size(); ++steps) {
    if (GetParentTable(joinType, table) != nullptr) return true;
    table = GetParentTable(jtInner, table);
  }
  return false;
}

void TNORVEXQueryManager::FlipRightOuterJoins() {
  for (size_t pass = 0; pass <= FSourceTables.size(); ++pass) {
    TNORVEXSourceTable* flipped = nullptr;
    for (const auto& table : FSourceTables) {
      if (IsTargetOfOuterJoin(jtRightOuter, table.get())) {
        flipped = table.get();
        break;
      }
    }
    if (flipped == nullptr) return;
    // UPDATE and DELETE change the rows of their master: it cannot stop being the driver.
    if (FQueryType != NORVEX_SQL_SELECT && GetDriverTable(flipped) == GetMasterSourceTable()) {
      Verifier().GeneralError(flipped->FLine, flipped->FColumn,
                              flipped->FTableName + " table cannot be the target of a RIGHT OUTER JOIN");
    }
    FlipJoins(jtRightOuter, flipped);
    SetJoinOrders();
  }
  JoinOptimizationError();
}

}  // namespace norvex
