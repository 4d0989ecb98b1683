// The WHERE condition of a statement over one table: verified and brought into filter form at preparation,
// and at every execution turned into filters on the source cursor or into a condition tested per row.
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

bool IsComparison(const TNORVEXExprToken* token) {
  return token->FTokenType == etBINARY && token->FTokenOperator >= eoEQ && token->FTokenOperator <= eoLE;
}

// How far the cursor's indexes answer a filter tree before it is added (graded without costs).
TNORVEXOptimizeLevel GetWhereOptimizeLevel(TNORVEXCursor& cursor, TNORVEXExprToken* tree) {
  return cursor.GetExpressionOptimizeLevel(tree, false);
}

// Brings columns to the left of a comparison with a single-table side, as the filters and the index
// optimisation expect them; sets the parent links on the way.
void ReduceNextWhereToken(TNORVEXExprToken* token, TNORVEXExprToken* parent) {
  if (token == nullptr) return;
  token->FUpperExpToken = parent;
  if (token->FTokenType == etUNARY) {
    ReduceNextWhereToken(token->FLeftExpToken, token);
  } else if (token->FTokenType == etBINARY && (token->FTokenOperator == eoAND || token->FTokenOperator == eoOR)) {
    ReduceNextWhereToken(token->FLeftExpToken, token);
    ReduceNextWhereToken(token->FRightExpToken, token);
  } else if (IsComparison(token)) {
    if (!ContainsFields(token->FLeftExpToken) && ContainsFields(token->FRightExpToken))
      ReverseBinaryTokenOperator(token);
  }
}

}  // namespace

void TNORVEXQueryManager::ResetAllSourceFilters() {
  FWhereCostSet = false;
  FTotalWhereCost = 0;
  for (const auto& table : FSourceTables) {
    if (table->FCursor != nullptr && table->FCursor->IsOpen() && table->FCursor->FilterCount() > 0)
      table->FCursor->DropFilter(0);
    table->FEndOfTable = false;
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
}

void TNORVEXQueryManager::ReduceWhereExpression(bool) {
  // Over a single table no condition mixes tables: nothing leaves the WHERE condition.
  ReduceNextWhereToken(FWhereExpressionTokens.get(), nullptr);
}

void TNORVEXQueryManager::AddTempScanTokens(TNORVEXExprTree tree) {
  TNORVEXExprToken* scan = FTempScanExpressionTokens.release();
  AddTokens(scan, tree.release());
  FTempScanExpressionTokens.reset(scan);
  FHasTempScanExpressions = true;
}

void TNORVEXQueryManager::EvaluateWhereExpression(bool firstPass) {
  TNORVEXExprToken* root = FWhereExpressionTokens.get();
  if (root == nullptr) return;
  if (root->FTokenType != etUNARY && root->FTokenType != etBINARY && root->FTokenType != etEXTBINARY) return;
  BuildWhereFilter(firstPass, root, *GetMasterSourceTable());
}

void TNORVEXQueryManager::BuildWhereFilter(bool firstPass, TNORVEXExprToken* condition, TNORVEXSourceTable& table) {
  TNORVEXCursor& cursor = *table.FCursor;
  const auto locale = static_cast<uint32_t>(FLocaleID);
  TNORVEXExprTree tree = BuildNextFilterExpression(condition, this, EvaluateExpressionFieldData, locale, {});
  const std::string literal = BuildExpressionLiteral(condition);
  const std::string tableText = table.FTableName + " table (" + table.FAliasName + ")";
  if (!FLiveResult && !FSimpleFunctionResult) {
    const TNORVEXOptimizeLevel level = GetWhereOptimizeLevel(cursor, tree.get());
    if (level == olNone) {
      // The first pass leaves it to the second; a single table is never filtered by a condition that no
      // index serves: it is tested on each candidate row.
      if (firstPass) return;
      AddTempScanTokens(std::move(tree));
      PlanFilterLines(literal, "is " + GetOptimizeLevelText(level) + " and will be applied to each candidate row in the " +
                                   tableText + " as the result set is generated");
      return;
    }
    if (!firstPass) return;  // the first pass made it a filter
  } else if (FSimpleFunctionResult && !firstPass) {
    // Both passes run for a canned simple-function result: the first one made the filter.
    return;
  }
  int32_t handle = 0;
  cursor.AddFilter(nullptr, nullptr, tree.get(), true, nullptr, {.CalculateCosts = true}, handle);
  TNORVEXExprToken* kept = tree.release();
  TNORVEXFilter* filter = cursor.FindFilter(handle);
  FWhereCostSet = true;
  FTotalWhereCost += kept->FOptimizeCost;
  PlanFilterLines(literal, std::string(filter->FRewritten ? "has been rewritten and is " : "is ") +
                               GetOptimizeLevelText(filter->FOptimizeLevel) + ", covers " +
                               std::to_string(kept->FOptimizeCount) + " rows or index keys, costs " +
                               std::to_string(kept->FOptimizeCost) + " bytes, and will be applied to the " + tableText +
                               " before any joins");
  cursor.ActivateFilter(handle);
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
