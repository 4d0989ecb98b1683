// Nested-loop reading of joined source tables: every table positions the targets of its joins for each of
// its records, the last join varying fastest; a join's condition is tested on each record of its target.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/join_tokens.h"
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
  AndTokens(FJoinTokens, std::move(condition));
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
  EvaluateExpressionToken(FJoinScanTokens.get(), nullptr, FQueryManager,
                          static_cast<uint32_t>(FQueryManager->FLocaleID), TNORVEXQueryManager::EvaluateExpressionFieldData);
  return ConditionHolds(*FJoinScanTokens);
}

// ---- Combined rows ----

namespace {

// Positions a join's target on its first combined row for the current records above, or, reading backwards,
// on its last.
bool PositionJoin(TNORVEXJoin& join, bool backwards) {
  if (!backwards) return join.InitializeJoin();
  join.BuildJoinFilter();
  join.GenerateJoinScanTokensPlan();
  return join.FTargetTable->LastRecordRead(join.FJoinType) || join.FJoinType == jtLeftOuter;
}

// Positions every join of a table that ran off its end, so that the tables below read as blank too.
void InitializeJoins(const std::vector<std::unique_ptr<TNORVEXJoin>>& joins, bool backwards = false) {
  for (const auto& join : joins) PositionJoin(*join, backwards);
}

}  // namespace

bool TNORVEXSourceTable::JoinDependsOnEarlierJoins(size_t position) const {
  // The tables reached through the joins before it, each once (a cycle cannot make the walk endless).
  std::vector<const TNORVEXSourceTable*> reached;
  for (size_t i = 0; i < position; ++i) reached.push_back(FJoins[i]->FTargetTable);
  for (size_t next = 0; next < reached.size(); ++next) {
    for (const auto& join : reached[next]->FJoins)
      if (std::find(reached.begin(), reached.end(), join->FTargetTable) == reached.end())
        reached.push_back(join->FTargetTable);
  }
  const TNORVEXJoin& join = *FJoins[position];
  return std::any_of(reached.begin(), reached.end(),
                     [&](const TNORVEXSourceTable* table) { return join.DependsUpon(table); });
}

bool TNORVEXSourceTable::PositionJoins(bool stopAtFailure, bool backwards) {
  bool all = true;
  for (size_t i = 0; i < FJoins.size(); ++i) {
    TNORVEXJoin& join = *FJoins[i];
    if (PositionJoin(join, backwards)) continue;
    // A join whose condition reads the rows of the joins before it (a re-rooted tree hangs such joins side by
    // side) may match their later rows: those move on until it matches or they run out.
    if (all && i > 0 && JoinDependsOnEarlierJoins(i)) {
      const auto position = static_cast<int32_t>(i) - 1;
      bool matched = false;
      while (backwards ? PriorJoinReadPrior(position) : PriorJoinReadNext(position)) {
        if (PositionJoin(join, backwards)) {
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    all = false;
    if (stopAtFailure) break;
  }
  return all;
}

bool TNORVEXSourceTable::StartRecordRead(TStart start) {
  const bool backwards = start == TStart::Last;
  switch (start) {
    case TStart::First: FirstRecord(); break;
    case TStart::Last: LastRecord(); break;
    case TStart::Refresh: RefreshRecord(); break;
  }
  auto ranOff = [&] { return backwards ? FBeginOfTable : FEndOfTable; };
  if (ranOff()) {
    // The tables below are run to their ends too, so that their buffers read as blank (the master's only when
    // reading backwards or again from its position).
    if (!FJoins.empty() && (start != TStart::First || FQueryManager->GetMasterSourceTable() != this))
      InitializeJoins(FJoins, backwards);
    return false;
  }
  if (FJoins.empty()) return true;
  while (!ranOff()) {
    if (PositionJoins(start == TStart::Refresh, backwards)) return true;
    if (backwards) {
      PriorRecord();
    } else {
      NextRecord();
    }
  }
  return false;
}

bool TNORVEXSourceTable::FirstRecordRead(TNORVEXJoinType) { return StartRecordRead(TStart::First); }

bool TNORVEXSourceTable::LastRecordRead(TNORVEXJoinType) { return StartRecordRead(TStart::Last); }

bool TNORVEXSourceTable::RefreshRecordRead() { return StartRecordRead(TStart::Refresh); }

bool TNORVEXSourceTable::NextRecordRead() {
  if (FJoins.empty()) {
    NextRecord();
    return !FEndOfTable;
  }
  if (PriorJoinReadNext(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  for (;;) {
    NextRecord();
    if (FEndOfTable) return false;
    if (PositionJoins(true, false)) return true;
  }
}

bool TNORVEXSourceTable::PriorRecordRead() {
  if (FJoins.empty()) {
    PriorRecord();
    return !FBeginOfTable;
  }
  if (PriorJoinReadPrior(static_cast<int32_t>(FJoins.size()) - 1)) return true;
  for (;;) {
    PriorRecord();
    if (FBeginOfTable) return false;
    // Entering a record from behind: every join starts from its target's last combined row.
    if (PositionJoins(true, true)) return true;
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

bool TNORVEXSourceTable::PriorJoinReadPrior(int32_t position) {
  if (position < 0) return false;
  TNORVEXJoin& join = *FJoins[static_cast<size_t>(position)];
  if (join.FTargetTable->PriorRecordRead()) return true;
  for (;;) {
    if (!PriorJoinReadPrior(position - 1)) return false;
    if (PositionJoin(join, true)) return true;
  }
}

// ---- The statement's combined rows ----

bool TNORVEXQueryManager::LastRecordRead() { return GetMasterSourceTable()->LastRecordRead(jtNone); }

bool TNORVEXQueryManager::PriorRecordRead() { return GetMasterSourceTable()->PriorRecordRead(); }

bool TNORVEXQueryManager::RefreshRecordRead() { return GetMasterSourceTable()->RefreshRecordRead(); }

}  // namespace norvex
