// IN and NOT IN over a sub-select. The sub-select runs once per execution of the statement that holds it; for
// every outer row the IN test puts (the first time) or resets (later) one filter "column = outer value" on the
// sub-select's result cursor, and the answer is whether any result row passes it.
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_tree_routines.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

bool IsSubSelectIn(const TNORVEXExprToken* token) {
  return token != nullptr && token->FTokenType == etEXTBINARY &&
         (token->FTokenOperator == eoSUBIN || token->FTokenOperator == eoNOTSUBIN);
}

// UPPER(...) or LOWER(...) over an expression with a column: the function that makes a comparison ignore case.
TNORVEXExprOperator CaseFunctionOf(const TNORVEXExprToken* token) {
  if (token == nullptr || token->FTokenType != etFUNC) return eoNOTDEFINED;
  if (token->FTokenOperator != eoUPPER && token->FTokenOperator != eoLOWER) return eoNOTDEFINED;
  return ContainsFields(token) ? token->FTokenOperator : eoNOTDEFINED;
}

TNORVEXExprToken* NewBinaryNode(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right) {
  auto* node = new TNORVEXExprToken();
  node->FTokenType = etBINARY;
  node->FTokenOperator = op;
  node->FDataType = NORVEX_BOOLEAN;
  node->SetDataSize(2);
  node->FLeftExpToken = left;
  node->FRightExpToken = right;
  if (left != nullptr) left->FUpperExpToken = node;
  if (right != nullptr) right->FUpperExpToken = node;
  return node;
}

}  // namespace

bool TNORVEXQueryManager::VerifySubSelectFieldData(TNORVEXExprToken* token) {
  TNORVEXResultField& column = *FResultFields.front();
  if (FLiveResult) {
    // The result is the table itself: the column reference reads the source field.
    token->FFieldName = column.FFieldName;
    return VerifyExpressionFieldData(this, token);
  }
  token->FSourceAlias = column.FAliasName;
  token->FFieldNumber = column.FResultNum;
  token->FFieldName = column.FResultName;
  token->FDataType = column.FResultDataType;
  token->FSubType = column.FResultSubType;
  token->SetDataSize(column.FResultDataSize);
  token->FDataDecimals = column.FResultDataDecimals;
  return true;
}

TNORVEXExprTree TNORVEXQueryManager::BuildNextSubSelectFilter(TNORVEXExprToken* tree, TNORVEXBaseObject* client,
                                                              uint32_t localeID,
                                                              pNORVEXEvaluateFieldCallback fieldCallback) {
  if (tree == nullptr) return nullptr;
  if (IsSubSelectIn(tree)) {
    TNORVEXExprToken* outer = tree->GetArgumentExpToken(0);
    TNORVEXExprTree column = CopyExpressionTokens(tree->GetArgumentExpToken(1));
    column->FSourceObject = nullptr;
    TNORVEXClampSide side = TNORVEXClampSide::None;
    TNORVEXExprTree value = EvaluateConstant(column.get(), outer, nullptr, client, fieldCallback, localeID, &side);
    // The constant is worked out again from the outer expression for every outer row (ResetFilter).
    value->FParamExpToken = outer;
    TNORVEXExprTree node(NewBinaryNode(eoEQ, column.release(), value.release()));
    const TNORVEXExprToken* own = FResultFields.empty() ? nullptr : FResultFields.front()->FExpressionTokens.get();
    const TNORVEXExprOperator caseFunction = CaseFunctionOf(outer);
    node->FCaseInsensitive = caseFunction != eoNOTDEFINED && caseFunction == CaseFunctionOf(own);
    return node;
  }
  TNORVEXExprTree copy = CopyExpressionTokens(tree);
  // Only the IN node itself is rewritten; everything below other nodes is copied as it stands.
  return copy;
}

void TNORVEXQueryManager::BuildSubSelectFilter(TNORVEXExprToken* subSelectIn) {
  TNORVEXCursor& result = *FResultCursor;
  const auto locale = static_cast<uint32_t>(FLocaleID);
  if (FSubSelectFilterHandle != 0) {
    result.ResetFilter(static_cast<int32_t>(FSubSelectFilterHandle), nullptr, this, EvaluateExpressionFieldData,
                       locale);
    return;
  }
  TNORVEXExprTree tree = BuildNextSubSelectFilter(subSelectIn, this, locale, EvaluateExpressionFieldData);
  const bool clamped = tree->FRightExpToken != nullptr && tree->FRightExpToken->FInvalidValue;
  int32_t handle = 0;
  result.AddFilter(nullptr, nullptr, tree.get(), true, nullptr, {.UseExisting = true, .CalculateCosts = true},
                   handle);
  tree.release();  // the filter owns it now
  FSubSelectFilterHandle = static_cast<uint32_t>(handle);
  // A value outside the column's type matches no row: the reset keeps that meaning in the filter.
  if (clamped) result.ResetFilter(handle, nullptr, this, EvaluateExpressionFieldData, locale);
  if (GetGeneratePlan()) {
    const TNORVEXFilter* filter = result.FindFilter(handle);
    Plan("Sub-Query Execution");
    Plan(std::string(19, '-'));
    PlanBlank();
    Plan("The expression:");
    PlanBlank();
    Plan(BuildExpressionLiteral(subSelectIn));
    PlanBlank();
    Plan(std::string(filter->FRewritten ? "has been rewritten and is " : "is ") +
         GetOptimizeLevelText(filter->FOptimizeLevel));
    PlanBlank();
  }
  result.ActivateFilter(handle);
}

}  // namespace norvex
