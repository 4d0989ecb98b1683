// Nested-loop reading of joined source tables: every table positions the targets of its joins for each of
// its records, the last join varying fastest; a join's condition is tested on each record of its target.
#include <cstring>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"

namespace norvex {

namespace {

// A condition's result: the 16-bit flag in the value, non-zero for true; NULL is false.
bool ConditionHolds(const TNORVEXExprToken& token) {
  if (token.FIsNull) return false;
  uint16_t flag = 0;
  std::memcpy(&flag, token.Value(), sizeof(flag));
  return flag != 0;
}

}  // namespace

// ---- Join tree ----

void TNORVEXJoin::AddJoinTokens(TNORVEXJoinType joinType, TNORVEXExprTree condition) {
  if (condition == nullptr) return;
  FJoinType = joinType;
  TNORVEXExprToken* tree = FJoinTokens.release();
  AddTokens(tree, condition.release());
  FJoinTokens.reset(tree);
}

bool TNORVEXJoin::InitializeJoin() {
  const bool found = FTargetTable->FirstRecordRead(FJoinType);
  return found || FJoinType == jtLeftOuter;
}

void TNORVEXSourceTable::AddJoin(TNORVEXJoinType joinType, TNORVEXExprTree condition, TNORVEXSourceTable* target) {
  for (const auto& join : FJoins) {
    if (join->FTargetTable == target && (join->FJoinType == joinType || join->FJoinType == jtNone)) {
      join->AddJoinTokens(joinType, std::move(condition));
      return;
    }
  }
  FJoins.push_back(std::make_unique<TNORVEXJoin>(this, target, std::move(condition), joinType));
}

TNORVEXJoin* TNORVEXSourceTable::GetJoin(TNORVEXJoinType joinType, const TNORVEXSourceTable* target) const {
  for (const auto& join : FJoins)
    if (join->FTargetTable == target && join->FJoinType == joinType) return join.get();
  return nullptr;
}

bool TNORVEXSourceTable::EvaluateJoinScanExpression() {
  if (FJoinScanTokens == nullptr) return true;
  EvaluateExpressionToken(FJoinScanTokens, nullptr, FQueryManager, static_cast<uint32_t>(FQueryManager->FLocaleID),
                          TNORVEXQueryManager::EvaluateExpressionFieldData);
  return ConditionHolds(*FJoinScanTokens);
}

// ---- Combined rows ----

bool TNORVEXSourceTable::FirstRecordRead(TNORVEXJoinType) {
  FirstRecord();
  const bool master = FQueryManager->GetMasterSourceTable() == this;
  if (FEndOfTable) {
    // The tables below are run to their ends too, so that their buffers read as blank.
    if (!FJoins.empty() && !master)
      for (const auto& join : FJoins) join->InitializeJoin();
    return false;
  }
  if (FJoins.empty()) return true;
  while (!FEndOfTable) {
    bool all = true;
    for (const auto& join : FJoins) {
      // After a failing join the rest are still positioned, so that no buffer keeps a stale record.
      if (!join->InitializeJoin()) all = false;
    }
    if (all) return true;
    NextRecord();
  }
  return false;
}

bool TNORVEXSourceTable::NextRecordRead() {
  if (FJoins.empty()) {
    NextRecord();
    return !FEndOfTable;
  }
  if (PriorJoinReadNext(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  for (;;) {
    NextRecord();
    if (FEndOfTable) return false;
    bool all = true;
    for (const auto& join : FJoins) {
      if (!join->InitializeJoin()) {
        all = false;
        break;
      }
    }
    if (all) return true;
  }
}

bool TNORVEXSourceTable::PriorJoinReadNext(int32_t position) {
  if (position < 0) return false;
  TNORVEXJoin& join = *FJoins[static_cast<size_t>(position)];
  if (join.FTargetTable->NextRecordRead()) return true;
  // The joins before this one move on; this target restarts for their new records. An inner target without
  // a record for them moves the joins before it on again, so no combination is skipped or repeated.
  for (;;) {
    if (!PriorJoinReadNext(position - 1)) return false;
    if (join.InitializeJoin()) return true;
  }
}

}  // namespace norvex
