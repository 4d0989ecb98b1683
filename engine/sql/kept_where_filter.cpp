// A prepared SELECT of one table keeps the filter its WHERE condition became from one execution to the next
// when the condition is AND, OR and NOT over comparisons of a field with a parameter or a literal: the
// filter's constants point at their parameters, and each execution binds the new values into them and
// evaluates the filter again, instead of building, grading and adding a new one.
#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

bool IsPlainComparison(TNORVEXExprOperator op) {
  return op == eoEQ || op == eoNE || op == eoLT || op == eoLE || op == eoGT || op == eoGE;
}

// A value bound again as it was bound at the build: neither text (which a rebinding copies without the
// conversion a build makes) nor a type whose comparison the build shapes by its value.
bool RebindableType(TNORVEXNativeDataType type) { return type != NORVEX_STRING && KeyableType(type); }

// The constants of the tree bound from parameters.
size_t CountBoundConstants(const TNORVEXExprToken* token) {
  if (token == nullptr) return 0;
  size_t count = token->FTokenType == etCONST && token->FParamExpToken != nullptr ? 1 : 0;
  count += CountBoundConstants(token->FLeftExpToken) + CountBoundConstants(token->FRightExpToken);
  for (int32_t i = 0; i < token->ArgumentCount(); ++i) count += CountBoundConstants(token->GetArgumentExpToken(i));
  return count;
}

}  // namespace

bool TNORVEXQueryManager::TKeptWhereFilter::Matches(const TNORVEXExprToken* condition,
                                                    const TNORVEXSourceTable& table) const {
  if (Handle == 0 || Condition != condition || Table != &table) return false;
  // A parameter of another type now would be converted otherwise than at the build.
  for (size_t i = 0; i < Parameters.size(); ++i)
    if (Parameters[i]->FDataType != Types[i]) return false;
  return true;
}

bool TNORVEXQueryManager::WhereFilterKeepable() const {
  return FQueryType == NORVEX_SQL_SELECT && !FLiveResult && !FSimpleFunctionResult && !FCountFromIndexes &&
         !FJoinedResult && FSourceTables.size() == 1 && FSubQueries.empty() && FMergeQueries.empty() &&
         FSubSelectType == stNone && !IsMergePartner() && !GetGeneratePlan() &&
         !Statement().FConstantParameters.empty();
}

bool TNORVEXQueryManager::TieParameterConstants(TNORVEXExprToken* built, TNORVEXExprToken* source,
                                               TKeptWhereFilter& kept) const {
  if (built == nullptr || source == nullptr || built->FTokenType != source->FTokenType ||
      built->FTokenOperator != source->FTokenOperator) {
    return false;
  }
  if (source->FTokenType == etUNARY)
    return source->FTokenOperator == eoNOT && TieParameterConstants(built->FLeftExpToken, source->FLeftExpToken, kept);
  if (source->FTokenType != etBINARY) return false;
  if (source->FTokenOperator == eoAND || source->FTokenOperator == eoOR) {
    return TieParameterConstants(built->FLeftExpToken, source->FLeftExpToken, kept) &&
           TieParameterConstants(built->FRightExpToken, source->FRightExpToken, kept);
  }
  // A comparison the build left as it is: a field on the left, a constant on the right, no text matching.
  if (!IsPlainComparison(source->FTokenOperator) || built->FCaseInsensitive || built->FPartialLength != 0)
    return false;
  const TNORVEXExprToken* field = built->FLeftExpToken;
  TNORVEXExprToken* value = built->FRightExpToken;
  TNORVEXExprToken* origin = source->FRightExpToken;
  if (field == nullptr || field->FTokenType != etFIELD || source->FLeftExpToken == nullptr ||
      source->FLeftExpToken->FTokenType != etFIELD || value == nullptr || value->FTokenType != etCONST ||
      origin == nullptr || origin->FTokenType != etCONST || !RebindableType(value->FDataType)) {
    return false;
  }
  const std::vector<TNORVEXExprToken*>& parameters = Statement().FConstantParameters;
  if (std::find(parameters.begin(), parameters.end(), origin) == parameters.end()) return true;  // a literal
  if (origin->FDataType == NORVEX_STRING) return false;
  value->FParamExpToken = origin;
  kept.Parameters.push_back(origin);
  kept.Types.push_back(origin->FDataType);
  return true;
}

void TNORVEXQueryManager::RebindKeptWhereFilter(TNORVEXSourceTable& table) {
  TNORVEXCursor& cursor = *table.FCursor;
  // The statement places the cursor itself before it reads: the reset leaves it on no record.
  cursor.ResetFilter(FKeptWhereFilter.Handle, nullptr, this, EvaluateResetFieldData,
                     static_cast<uint32_t>(FLocaleID), TNORVEXCursor::TResetPosition::rpNone);
  FWhereCostSet = true;
  FTotalWhereCost += cursor.FindFilter(FKeptWhereFilter.Handle)->FFilterTokens->FOptimizeCost;
}

void TNORVEXQueryManager::KeepWhereFilterForNext(TNORVEXCursor& cursor, int32_t handle, TKeptWhereFilter kept) {
  // The cursor's grading reorders AND chains by their costs for these values (an order kept for the next
  // ones: it changes what is read first, not what passes): kept only when every bound constant is still in
  // the tree.
  if (CountBoundConstants(cursor.FindFilter(handle)->FFilterTokens) != kept.Parameters.size()) return;
  kept.Handle = handle;
  FKeptWhereFilter = std::move(kept);
}

bool TNORVEXQueryManager::KeepsWhereFilter(const TNORVEXSourceTable& table) const {
  if (FKeptWhereFilter.Handle == 0 || FKeptWhereFilter.Table != &table || !WhereFilterKeepable()) return false;
  const TNORVEXCursor* cursor = table.FCursor;
  // Kept only while it is the cursor's one filter, active, and the parameters keep their types.
  if (cursor == nullptr || !cursor->IsOpen() || cursor->FilterCount() != 1) return false;
  const TNORVEXFilter* filter = cursor->Filters().front();
  if (filter->Handle() != FKeptWhereFilter.Handle || !filter->FIsActive) return false;
  return FKeptWhereFilter.Matches(FKeptWhereFilter.Condition, table);
}

}  // namespace norvex
