// The WHERE condition at every execution: each single-table part becomes a filter on its table's cursor, or a
// condition tested per candidate row, in two passes (conditions that indexes serve first, so that join
// re-ordering counts records under them).
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

// How far the cursor's indexes answer a filter tree before it is added (graded without costs).
TNORVEXOptimizeLevel GetWhereOptimizeLevel(TNORVEXCursor& cursor, TNORVEXExprToken* tree) {
  return cursor.GetExpressionOptimizeLevel(tree, false);
}

// Whether grading costs can change how a filter tree is read: they order an AND's sides and pick the side read
// record by record. A lone comparison's costs only describe it (the plan's figures, the joins' comparison).
bool CostsSteerFilter(const TNORVEXExprToken* tree) {
  while (tree != nullptr && tree->FTokenType == etUNARY && tree->FTokenOperator == eoNOT) tree = tree->FLeftExpToken;
  return IsAndOrToken(tree);
}

}  // namespace

std::string TNORVEXQueryManager::TWherePlanTexts::Literal() const { return BuildExpressionLiteral(Condition); }

std::string TNORVEXQueryManager::TWherePlanTexts::Table() const {
  return Source.FTableName + " table (" + Source.FAliasName + ")";
}

void TNORVEXQueryManager::ResetAllSourceFilters() {
  FWhereIndexCount.reset();
  FWhereCostSet = false;
  FTotalWhereCost = 0;
  // The join filters first: their handles name filters of the cursors dropped below.
  ResetJoinFilters();
  for (const auto& table : FSourceTables) {
    TNORVEXCursor* cursor = table->FCursor;
    // A kept filter stays, to be bound to the new parameter values when the WHERE condition is evaluated.
    if (FKeptWhereFilter.Table == table.get() && !KeepsWhereFilter(*table)) FKeptWhereFilter = {};
    if (FKeptWhereFilter.Table != table.get() && cursor != nullptr && cursor->IsOpen() &&
        cursor->FilterCount() > 0) {
      // A canned SELECT places its tables before it reads them; a live result is read where it stands.
      if (FQueryType == NORVEX_SQL_SELECT && !FLiveResult)
        cursor->DropFiltersBeforePlacing();
      else
        cursor->DropFilter(0);
    }
    table->FEndOfTable = false;
    table->FSeekByKey = false;
  }
  FSubSelectFilterHandle = 0;
  FTempScanExpressionTokens.reset();
  FHasTempScanExpressions = false;
}

void TNORVEXQueryManager::VerifyWhereExpression(bool allowUnknownTypes) {
  TNORVEXExprVerifier& verifier = Verifier();
  verifier.SetFieldCallback(this, VerifyWhereExpressionFieldData);
  // The boolean rewrite makes a lone boolean column or function a comparison with TRUE.
  verifier.VerifyExpression(FWhereExpressionTokens.get(), true, allowUnknownTypes);
  verifier.CheckBooleanTypes(FWhereExpressionTokens.get(), allowUnknownTypes);
}

void TNORVEXQueryManager::ReverifyConditions() {
  if (FHasWhereExpression) VerifyWhereExpression(true);
  if (FHasScanExpressions) VerifyScanExpression(true);
  if (FJoinedResult) VerifyJoins(true);
}

void TNORVEXQueryManager::AddTempScanTokens(TNORVEXExprTree tree) {
  AndTokens(FTempScanExpressionTokens, std::move(tree));
  FHasTempScanExpressions = true;
}

void TNORVEXQueryManager::EvaluateWhereExpression(bool firstPass) {
  EvaluateNextWhereToken(firstPass, FWhereExpressionTokens.get());
}

void TNORVEXQueryManager::EvaluateNextWhereToken(bool firstPass, TNORVEXExprToken* node) {
  if (node == nullptr) return;
  if (node->FTokenType != etUNARY && node->FTokenType != etBINARY && node->FTokenType != etEXTBINARY) return;
  std::string aliases;
  if (MixesTables(node, &aliases)) {
    // Only AND chains of single-table parts are left mixed after the WHERE reduction.
    if (node->FTokenType == etEXTBINARY) Statement().ExecuteError("Internal error: table filter error");
    EvaluateNextWhereToken(firstPass, node->FLeftExpToken);
    if (node->FTokenType == etBINARY) EvaluateNextWhereToken(firstPass, node->FRightExpToken);
    return;
  }
  TNORVEXSourceTable* table = FindSourceTable(aliases);
  if (table == nullptr) {
    Statement().ExecuteError("Internal error: table correlation name " + aliases +
                             " referenced in WHERE clause is not defined in the FROM clause");
  }
  BuildWhereFilter(firstPass, node, *table);
}

void TNORVEXQueryManager::KeepWhereFilter(TNORVEXCursor& cursor, int32_t handle, const TWherePlanTexts& texts) {
  const TNORVEXFilter& filter = *cursor.FindFilter(handle);
  const TNORVEXExprToken& kept = *filter.FFilterTokens;
  FWhereCostSet = true;
  FTotalWhereCost += kept.FOptimizeCost;
  if (GetGeneratePlan()) {
    const std::string literal = texts.Literal();
    const std::string tableText = texts.Table();
    PlanFilterLines(literal, std::string(filter.FRewritten ? "has been rewritten and is " : "is ") +
                                 GetOptimizeLevelText(filter.FOptimizeLevel) + ", covers " +
                                 std::to_string(kept.FOptimizeCount) + " rows or index keys, costs " +
                                 std::to_string(kept.FOptimizeCost) + " bytes, and will be applied to the " +
                                 tableText + " before any joins");
  }
  cursor.ActivateFilter(handle);
}

bool TNORVEXQueryManager::CountWhereFromIndex(TNORVEXCursor& cursor, int32_t handle,
                                              const TNORVEXExprToken* condition) {
  FWhereIndexCount.reset();
  // Only a count of one table whose whole WHERE is one indexed term, counted without a filter of its own, and
  // whose counted fields are that term's field: their blanks inside the term's keys are the only ones left out.
  if (!FCountFromIndexes || FLiveResult || GetGeneratePlan() || cursor.IsRemote() || cursor.FilterCount() != 1 ||
      condition != FWhereExpressionTokens.get())
    return false;
  TWhereIndexCount count;
  int32_t fieldNum = 0;
  if (!cursor.FindFilter(handle)->CountSingleIndexedTerm(count.Members, count.Blanks, fieldNum)) return false;
  for (const auto& column : FResultFields) {
    if (!column->FCountAll && column->FFieldNum != fieldNum) return false;
  }
  cursor.DropFilter(handle);
  FWhereIndexCount = count;
  return true;
}

void TNORVEXQueryManager::BuildWhereFilter(bool firstPass, TNORVEXExprToken* condition, TNORVEXSourceTable& table) {
  TNORVEXCursor& cursor = *table.FCursor;
  if (FKeptWhereFilter.Table == &table) {
    if (FKeptWhereFilter.Matches(condition, table)) {
      if (firstPass) RebindKeptWhereFilter(table);
      return;
    }
    cursor.DropFilter(FKeptWhereFilter.Handle);
    FKeptWhereFilter = {};
  }
  const auto locale = static_cast<uint32_t>(FLocaleID);
  TNORVEXExprTree tree = BuildNextFilterExpression(condition, this, EvaluateExpressionFieldData, locale, {});
  if (firstPass && SeekWhereByKey(tree.get(), table)) return;
  // The plan's texts are made only for a plan: a prepared statement runs this at every execution.
  const TWherePlanTexts texts{condition, table};
  auto addFilter = [&] {
    int32_t handle = 0;
    // Counting the keys under a comparison costs index descents at every execution: done only where the
    // figures are used.
    const bool costs = FJoinedResult || GetGeneratePlan() || CostsSteerFilter(tree.get());
    cursor.AddFilter(nullptr, nullptr, tree.get(), true, nullptr, {.CalculateCosts = costs}, handle);
    (void)tree.release();  // the filter owns it now
    return handle;
  };
  auto toTempScan = [&](auto tail) {
    AddTempScanTokens(std::move(tree));
    if (GetGeneratePlan()) PlanFilterLines(texts.Literal(), tail());
  };
  const auto outerTarget = [&] {
    return "will be applied to each candidate row in the result set as the result set is generated due to the " +
           texts.Table() + " being the target of an OUTER join";
  };
  const auto perRow = [&] {
    return "is " + GetOptimizeLevelText(olNone) + " and will be applied to each candidate row in the " +
           texts.Table() + " as the result set is generated";
  };
  if (FLiveResult || FSimpleFunctionResult || FCountFromIndexes) {
    // Both passes run for a canned simple-function or count result: the first one made the filter.
    if (!FLiveResult && !firstPass) return;
    const int32_t handle = addFilter();
    if (CountWhereFromIndex(cursor, handle, condition)) return;
    KeepWhereFilter(cursor, handle, texts);
    return;
  }
  const bool outer = FJoinedResult && IsTargetOfOuterJoin(jtLeftOuter, &table);
  const TNORVEXOptimizeLevel level = GetWhereOptimizeLevel(cursor, tree.get());
  if (level != olNone) {
    if (!firstPass) return;  // the first pass handled it
    if (outer) {
      toTempScan(outerTarget);
      return;
    }
    TKeptWhereFilter kept{condition, &table, 0, {}, {}};
    const bool keepable = WhereFilterKeepable() && cursor.FilterCount() == 0 &&
                          TieParameterConstants(tree.get(), condition, kept) && !kept.Parameters.empty();
    const int32_t handle = addFilter();
    KeepWhereFilter(cursor, handle, texts);
    if (keepable) KeepWhereFilterForNext(cursor, handle, std::move(kept));
    return;
  }
  if (firstPass) return;  // left to the second pass
  // A single table is never filtered by a condition that no index serves: it is tested on each candidate row.
  if (!FJoinedResult) return toTempScan(perRow);
  if (outer) return toTempScan(outerTarget);
  const int32_t handle = addFilter();
  const int64_t cost = cursor.FindFilter(handle)->FFilterTokens->FOptimizeCost;
  if (FWhereCostSet && cost > FTotalWhereCost) {
    // Dearer than the optimised filters together: tested only on the rows that survive them.
    cursor.DropFilter(handle);
    tree = BuildNextFilterExpression(condition, this, EvaluateExpressionFieldData, locale, {});
    return toTempScan(perRow);
  }
  KeepWhereFilter(cursor, handle, texts);
}

void TNORVEXQueryManager::PlanFilterLines(const std::string& condition, const std::string& tail) const {
  if (!GetGeneratePlan()) return;
  Plan("The expression:");
  PlanBlank();
  Plan(condition);
  PlanBlank();
  Plan(tail);
  PlanBlank();
}

void TNORVEXQueryManager::GenerateWherePlan() {
  if (!GetGeneratePlan()) return;
  Plan("WHERE Clause Execution");
  Plan(std::string(22, '-'));
  PlanBlank();
  if (!FNoWhereJoins) {
    Plan("Optimizer will attempt to move any joins in the WHERE clause into the JOIN clause");
    Plan("Use the NOWHEREJOINS clause at the end of the SQL statement to force the optimizer to leave the joins in "
         "the WHERE clause so that they are evaluated after the JOIN clause expressions");
    PlanBlank();
  }
  if (ContainsTextSearch(FWhereExpressionTokens.get())) {
    Plan("NOTE: Optimized TEXTSEARCH() conditions do not use statistics and will show zero (0) for any I/O costs");
    PlanBlank();
  }
  if (ContainsNots(FWhereExpressionTokens.get())) {
    Plan("NOTE: Using a NOT operator will force an optimized condition to be partially-optimized due to the need "
         "for an additional record scan to remove deleted records");
    PlanBlank();
  }
}

}  // namespace norvex
