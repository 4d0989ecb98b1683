// Join re-ordering at execution: after the first WHERE pass, the smallest table that can drive an inner join
// becomes the driver, unless that lowers how far the join filters are served by indexes or breaks the order
// the join conditions need. Also the joins description of the plan.
#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kinds.h"

namespace norvex {

namespace {

// The table that could drive the joins instead of the master: the one with the fewest records (the first in
// list order on a tie) among the inner-join targets whose parent is no left-outer target, not yet tried in
// this execution; for UPDATE and DELETE never the master nor a table that the master drives.
TNORVEXSourceTable* FindJoinCandidate(TNORVEXQueryManager& query, int32_t& count) {
  // The loop keeps a running minimum. With a of 40 records joined to b (12) and c (6), b is taken
  // first with count 12, then c replaces it because 6 < 12. When nothing qualifies the result is
  // null and count stays 0, so callers must test the pointer before they use the count.
  TNORVEXSourceTable* master = query.GetMasterSourceTable();
  TNORVEXSourceTable* candidate = nullptr;
  count = 0;
  for (const auto& owned : query.FSourceTables) {
    TNORVEXSourceTable* table = owned.get();
    TNORVEXSourceTable* parent = query.GetParentTable(jtInner, table);
    if (parent == nullptr || query.IsTargetOfOuterJoin(jtLeftOuter, parent)) continue;
    // UPDATE and DELETE write to the master, so it must remain the root. Re-rooting a tree that
    // the master drives would put another table above it; a tree that hangs on the master only by
    // a default join can still be re-rooted.
    if (query.FQueryType != NORVEX_SQL_SELECT && (table == master || query.GetDriverTable(table) == master)) continue;
    const auto& tried = query.FLastSmallestTable;
    // Without this test, an ordering that was tried and undone would be chosen again on the next
    // attempt, and larger candidates would never get their turn.
    if (std::find(tried.begin(), tried.end(), table) != tried.end()) continue;
    const int32_t records = table->FCursor->GetRecordCount();
    if (candidate == nullptr || records < count) {
      candidate = table;
      count = records;
    }
  }
  return candidate;
}

}  // namespace

// Underlines the title with as many dashes as it has characters, 14 for "Join Execution". It does
// not ask whether a plan is wanted; the callers here do that first.
void TNORVEXQueryManager::PlanSectionHead(const std::string& title) const {
  Plan(title);
  Plan(std::string(title.size(), '-'));
  PlanBlank();
}

void TNORVEXQueryManager::GenerateScanExpressionPlan() const {
  if (!GetGeneratePlan() || !FHasScanExpressions) return;
  PlanSectionHead("Scan Expression Execution");
  Plan("The expression:");
  PlanBlank();
  Plan(BuildExpressionLiteral(FScanExpressionTokens.get()));
  PlanBlank();
  Plan("is UN-OPTIMIZED and will be applied to each candidate row in the result set as the result set is "
       "generated");
  PlanBlank();
}

void TNORVEXQueryManager::GenerateJoinExecutionPlan() const {
  if (!GetGeneratePlan()) return;
  // Written before FJoinedResult is tested, so a scan condition is reported even when the result
  // is not joined.
  GenerateScanExpressionPlan();
  if (!FJoinedResult) return;
  PlanSectionHead("Join Execution");
  if (FJoinOptimizeCosts) {
    Plan("Costs ARE being taken into account when executing this join");
    Plan("Remove the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to stop "
         "considering costs when optimizing this join");
  } else {
    Plan("Costs ARE NOT being taken into account when executing this join");
    Plan("Use the JOINOPTIMIZECOSTS clause at the end of the SQL statement to force the optimizer to consider costs "
         "when optimizing this join");
  }
  PlanBlank();
}

void TNORVEXQueryManager::ResetJoinFilters() {
  for (const auto& table : FSourceTables) {
    for (const auto& join : table->FJoins) {
      // The caller drops every filter of the cursors: the handle is only forgotten here.
      join->FJoinFilterHandle = 0;
      join->FScanTokensGenerated = false;
      // The choice of key lookup belongs to the filter just forgotten, so it has to be made afresh
      // with the next one.
      join->FKeyLookup = TNORVEXJoin::TKeyLookup::Undecided;
    }
  }
}

// Besides returning the combined level, this stores each join's own level in FJoinOptimizeLevel.
// Joins without a condition are passed over, so a statement with only such joins reports olFull.
TNORVEXOptimizeLevel TNORVEXQueryManager::CalculateJoinOptimizeLevels() {
  TNORVEXOptimizeLevel level = olFull;
  const auto locale = static_cast<uint32_t>(FLocaleID);
  for (const auto& table : FSourceTables) {
    for (const auto& join : table->FJoins) {
      if (join->FJoinTokens == nullptr) continue;
      // The filter is built only to be measured here; no cursor receives it. A null filter counts
      // as olNone.
      TNORVEXExprTree filter = join->BuildNextJoinFilter(join->FJoinTokens.get(), this, locale, EvaluateExpressionFieldData);
      join->FJoinOptimizeLevel =
          filter != nullptr ? join->FTargetTable->FCursor->GetExpressionOptimizeLevel(filter.get(), false) : olNone;
      level = TNORVEXCursor::EvaluateAndOptimizeLevels(level, join->FJoinOptimizeLevel);
    }
  }
  return level;
}

// The answer depends on FLastSmallestTable, so it can change from one attempt to the next within
// an execution. The candidate must have strictly fewer records than the master: an equal count
// leaves the order alone.
bool TNORVEXQueryManager::CanOptimizeJoins() {
  if (FNoJoinOptimizations) return false;
  for (const auto& table : FSourceTables)
    if (table->FJoinScanTokens != nullptr) return false;
  int32_t count = 0;
  TNORVEXSourceTable* candidate = FindJoinCandidate(*this, count);
  TNORVEXSourceTable* master = GetMasterSourceTable();
  return candidate != nullptr && candidate != master && count < master->FCursor->GetRecordCount();
}

TNORVEXSourceTable* TNORVEXQueryManager::OptimizeJoins() {
  TNORVEXSourceTable* master = GetMasterSourceTable();
  int32_t count = 0;
  TNORVEXSourceTable* candidate = FindJoinCandidate(*this, count);
  if (candidate == nullptr || candidate == master || count >= master->FCursor->GetRecordCount()) return master;
  // Must be read before the flip, since afterwards the candidate's root is the candidate itself.
  // UnOptimizeJoins needs this table to restore the tree.
  TNORVEXSourceTable* oldRoot = FQueryType == NORVEX_SQL_SELECT ? master : GetDriverTable(candidate);
  FlipJoins(jtInner, candidate);
  SetJoinOrders();
  return oldRoot;
}

// Expects the table OptimizeJoins returned: flipping at the old root turns the same joins back.
// The join orders are then renumbered, as after any flip.
void TNORVEXQueryManager::UnOptimizeJoins(TNORVEXSourceTable* oldMaster) {
  FlipJoins(jtInner, oldMaster);
  SetJoinOrders();
}

// Reads FJoinOrder, so SetJoinOrders must have run since the last flip.
bool TNORVEXQueryManager::CheckJoinOrders() const {
  for (const auto& table : FSourceTables) {
    for (const auto& join : table->FJoins)
      if (!CheckFieldsJoinOrder(join->FJoinTokens.get(), join->FTargetTable->FJoinOrder)) return false;
  }
  return true;
}

void TNORVEXQueryManager::ProcessJoins() {
  // Measured before any flip as the yardstick for each attempt, and also under NOJOINOPTIMIZE,
  // because it records the levels of the joins.
  const TNORVEXOptimizeLevel before = CalculateJoinOptimizeLevels();
  const bool plan = GetGeneratePlan();
  if (plan) {
    PlanSectionHead("Join Ordering");
    std::string description;
    GetJoinsPlan(description);
    Plan(description);
    PlanBlank();
    if (!FNoJoinOptimizations) {
      Plan("Optimizer will attempt to re-order the joins to a more optimal order");
      Plan("Use the NOJOINOPTIMIZE clause at the end of the SQL statement to force the optimizer to leave the joins "
           "in their declared order");
      PlanBlank();
    }
  }
  FLastSmallestTable.clear();
  bool changed = false;
  // At most one new order is kept: the loop ends at the first accepted flip, and a rejected one is
  // undone before the next candidate is tried.
  for (size_t attempt = 0; attempt < FSourceTables.size() && !changed; ++attempt) {
    if (!CanOptimizeJoins()) continue;
    TNORVEXSourceTable* oldMaster = OptimizeJoins();
    // The new driver is never tried again: for UPDATE and DELETE the new root of the re-rooted tree.
    FLastSmallestTable.push_back(FQueryType == NORVEX_SQL_SELECT ? GetMasterSourceTable() : GetDriverTable(oldMaster));
    const TNORVEXOptimizeLevel after = CalculateJoinOptimizeLevels();
    // Starting from olNone, nothing counts as worse. In DELETE FROM a, d, b WHERE d.x = b.y, with
    // an index on b.y and none on d.x, driving from b loses the index, so d is made the root
    // again.
    const bool worse = (before == olFull && after != olFull) || (before == olPartial && after == olNone);
    if (worse || !CheckJoinOrders()) {
      UnOptimizeJoins(oldMaster);
    } else {
      changed = true;
    }
  }
  if (!plan) return;
  if (changed) {
    PlanSectionHead("Optimized Join Ordering");
    std::string description;
    GetJoinsPlan(description);
    Plan(description);
    PlanBlank();
  } else if (FNoJoinOptimizations) {
    Plan("The joins have not been attempted to be optimized due to the inclusion of the NOJOINOPTIMIZE clause");
    PlanBlank();
  } else {
    Plan("The joins are already in optimal order and cannot be optimized any further");
    PlanBlank();
  }
}

void TNORVEXQueryManager::GetJoinsPlan(std::string& text) const {
  const TNORVEXSourceTable* master = GetMasterSourceTable();
  text = "The driver table is the " + master->FTableName + " table (" + master->FAliasName + ")";
  for (const auto& table : FSourceTables) {
    for (const auto& join : table->FJoins) {
      const TNORVEXSourceTable& target = *join->FTargetTable;
      const std::string head = "\r\n\r\nThe " + table->FTableName + " table (" + table->FAliasName +
                               ") is joined to the " + target.FTableName + " table (" + target.FAliasName + ") with ";
      // A default join has neither type nor condition, so its sentence ends without an expression.
      if (join->FJoinType == jtNone && join->FJoinTokens == nullptr) {
        text += head + "a " + GetJoinTypeText(jtNone);
        continue;
      }
      text += head + "the " + GetJoinTypeText(join->FJoinType) + " expression:";
      // Join scan conditions are kept on the target table, not on the join. For a JOIN b ON a.x =
      // b.y AND a.z + b.z = 1 the second part is stored on b, and is put back after the join
      // condition with AND.
      const TNORVEXExprToken* scan = target.FJoinScanTokens.get();
      if (join->FJoinTokens != nullptr) {
        text += "\r\n\r\n" + BuildExpressionLiteral(join->FJoinTokens.get());
        if (scan != nullptr) text += " AND " + BuildExpressionLiteral(scan);
      } else if (scan != nullptr) {
        text += "\r\n\r\n" + BuildExpressionLiteral(scan);
      }
    }
  }
}

}  // namespace norvex
