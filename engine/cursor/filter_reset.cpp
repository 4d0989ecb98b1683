// Resetting a filter: its parameter constants take the current values of the expressions they were made from,
// and the filter is evaluated again. Joins and sub-selects rebind their filters this way for every outer row.
#include <map>
#include <utility>
#include <vector>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_filter_build.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/native_types.h"

namespace norvex {

namespace {

bool IsCompareOp(TNORVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

// The operator that compares the same way with the two sides exchanged.
TNORVEXExprOperator Mirrored(TNORVEXExprOperator op) {
  switch (op) {
    case eoLT: return eoGT;
    case eoGT: return eoLT;
    case eoLE: return eoGE;
    case eoGE: return eoLE;
    default: return op;
  }
}

TNORVEXExprToken* NewTrueConstant(TNORVEXExprToken* parent) {
  auto* constant = new TNORVEXExprToken();
  constant->FTokenType = etCONST;
  constant->FTokenLiteral = "TRUE";
  constant->FDataType = NORVEX_BOOLEAN;
  constant->SetDataSize(2);
  PutNative<uint16_t>(constant->Value(), 1);
  constant->FUpperExpToken = parent;
  return constant;
}

// The constant takes the current value of the expression it was made from, in the constant's type. A value of
// that type already, or a text, is copied straight in (a join resets its inner filter for every outer row);
// any other is converted as when the filter was built. The side the value was clamped to, if any.
TNORVEXClampSide TakeResetValue(TNORVEXExprToken& constant, TNORVEXBaseObject* clientData,
                                pNORVEXEvaluateFieldCallback fieldCallback, uint32_t localeID) {
  TNORVEXExprToken* source = constant.FParamExpToken;
  EvaluateExpressionToken(source, nullptr, clientData, localeID, fieldCallback);
  if (source->FDataType == NORVEX_STRING || source->FDataType == constant.FDataType) {
    constant.CopyValue(*source);
    return TNORVEXClampSide::None;
  }
  TNORVEXExprToken value;
  value.FTokenType = etCONST;
  value.CopyValue(*source);
  TNORVEXClampSide side = TNORVEXClampSide::None;
  const TNORVEXExprTree converted =
      EvaluateConstant(&constant, &value, nullptr, clientData, fieldCallback, localeID, &side);
  constant.CopyValue(*converted);
  return side;
}

}  // namespace

void TNORVEXFilter::SaveResetChange(TNORVEXExprToken* node, bool replaced) {
  TResetChange change{node,
                      node->FTokenType,
                      node->FTokenOperator,
                      node->FPartialLength,
                      node->FCaseInsensitive,
                      node->FLeftExpToken,
                      node->FRightExpToken,
                      {},
                      replaced};
  for (int32_t i = 0; i < node->ArgumentCount(); ++i) change.Arguments.push_back(node->GetArgumentExpToken(i));
  FResetChanges.push_back(std::move(change));
}

void TNORVEXFilter::MakeResetCondition(TNORVEXExprToken* node, bool result) {
  TNORVEXExprTree left(NewTrueConstant(node));
  TNORVEXExprTree right(NewTrueConstant(node));
  SaveResetChange(node, true);
  node->SetArgumentCount(0);
  node->FTokenType = etBINARY;
  node->FTokenOperator = result ? eoEQ : eoNE;
  node->FPartialLength = 0;
  node->FCaseInsensitive = false;
  node->FLeftExpToken = left.release();
  node->FRightExpToken = right.release();
}

void TNORVEXFilter::UndoResetChanges() {
  for (auto change = FResetChanges.rbegin(); change != FResetChanges.rend(); ++change) {
    TNORVEXExprToken* node = change->Node;
    if (change->Replaced) {
      FreeExpressionTokens(node->FLeftExpToken);
      FreeExpressionTokens(node->FRightExpToken);
    }
    node->FTokenType = change->TokenType;
    node->FTokenOperator = change->TokenOperator;
    node->FPartialLength = change->PartialLength;
    node->FCaseInsensitive = change->CaseInsensitive;
    node->FLeftExpToken = change->Left;
    node->FRightExpToken = change->Right;
    // A shortened list only lost entries that the saved list still holds: nothing is freed here.
    node->SetArgumentCount(0);
    for (size_t i = 0; i < change->Arguments.size(); ++i)
      node->SetArgumentExpToken(static_cast<int32_t>(i), change->Arguments[i]);
  }
  FResetChanges.clear();
}

void TNORVEXFilter::KeepClampedMeaning(TNORVEXExprToken* parent,
                                       const std::vector<std::pair<TNORVEXExprToken*, bool>>& clamped) {
  if ((parent->FTokenType == etBINARY || parent->FTokenType == etCOMPARE) && IsCompareOp(parent->FTokenOperator)) {
    TNORVEXExprToken* constant = clamped.front().first;
    const bool above = clamped.front().second;
    const bool onRight = parent->FRightExpToken == constant;
    // The operator read with the constant on the right.
    const TNORVEXExprOperator op = onRight ? parent->FTokenOperator : Mirrored(parent->FTokenOperator);
    if (op == eoEQ || op == eoNE) {
      MakeResetCondition(parent, op == eoNE);
      return;
    }
    TNORVEXExprOperator meaning = op;
    if (op == eoLT || op == eoLE) meaning = above ? eoLE : eoLT;
    if (op == eoGT || op == eoGE) meaning = above ? eoGT : eoGE;
    if (meaning == op) return;
    SaveResetChange(parent, false);
    parent->FTokenOperator = onRight ? meaning : Mirrored(meaning);
    return;
  }
  if (parent->FTokenType != etEXTBINARY) return;
  const TNORVEXExprOperator op = parent->FTokenOperator;
  auto isClamped = [&](const TNORVEXExprToken* argument, bool* above) {
    for (const auto& [token, side] : clamped) {
      if (token != argument) continue;
      if (above != nullptr) *above = side;
      return true;
    }
    return false;
  };
  if (op == eoIN || op == eoNOTIN) {
    // No row holds a value beyond the column's type: the element is left out.
    std::vector<TNORVEXExprToken*> kept{parent->GetArgumentExpToken(0)};
    for (int32_t i = 1; i < parent->ArgumentCount(); ++i)
      if (!isClamped(parent->GetArgumentExpToken(i), nullptr)) kept.push_back(parent->GetArgumentExpToken(i));
    if (kept.size() == 1) {
      MakeResetCondition(parent, op == eoNOTIN);
      return;
    }
    SaveResetChange(parent, false);
    parent->SetArgumentCount(0);
    for (size_t i = 0; i < kept.size(); ++i) parent->SetArgumentExpToken(static_cast<int32_t>(i), kept[i]);
    return;
  }
  if (op == eoBETWEEN || op == eoNOTBETWEEN) {
    bool above = false;
    const bool never = (isClamped(parent->GetArgumentExpToken(1), &above) && above) ||
                       (isClamped(parent->GetArgumentExpToken(2), &above) && !above);
    if (never) MakeResetCondition(parent, op == eoNOTBETWEEN);
  }
}

void TNORVEXFilter::ResetFilterExpression(void* /*recordBuffer*/, TNORVEXBaseObject* clientData,
                                          pNORVEXEvaluateFieldCallback fieldCallback, uint32_t localeID) {
  UndoResetChanges();
  // Every constant made from an expression, with the node above it; the values come from the field callback
  // alone, never from a record.
  std::map<TNORVEXExprToken*, std::vector<std::pair<TNORVEXExprToken*, bool>>> clamped;
  std::vector<std::pair<TNORVEXExprToken*, TNORVEXExprToken*>> pending{{FFilterTokens, nullptr}};
  while (!pending.empty()) {
    const auto [token, parent] = pending.back();
    pending.pop_back();
    if (token == nullptr) continue;
    if (token->FTokenType == etCONST && token->FParamExpToken != nullptr) {
      const TNORVEXClampSide side = TakeResetValue(*token, clientData, fieldCallback, localeID);
      if (side != TNORVEXClampSide::None && parent != nullptr)
        clamped[parent].emplace_back(token, side == TNORVEXClampSide::AboveMaximum);
      continue;
    }
    pending.emplace_back(token->FLeftExpToken, token);
    pending.emplace_back(token->FRightExpToken, token);
    for (int32_t i = 0; i < token->ArgumentCount(); ++i) pending.emplace_back(token->GetArgumentExpToken(i), token);
  }
  for (const auto& [parent, constants] : clamped) KeepClampedMeaning(parent, constants);
}

void TNORVEXCursor::ResetFilter(int32_t filterHandle, void* recordBuffer, TNORVEXBaseObject* clientData,
                                bool (*fieldCallback)(TNORVEXBaseObject*, void*, TNORVEXExprToken*),
                                uint32_t localeID, TResetPosition position) {
  TNORVEXFilter* filter = FindFilter(filterHandle);
  RunUnderChangeDetection(*this, [&] {
    filter->ResetFilterExpression(recordBuffer, clientData, fieldCallback, localeID);
    UpdateFilter(*filter);
    if (filter->FIsActive) UpdateFiltersBehind(FilterPosition(filter) + 1);
    RebuildFilterBitmap();
    RebuildFilterKeys();
    if (position == TResetPosition::rpCurrentRecord)
      RepositionCurrentRecord();
    else
      ResetIndexPosition();
  });
}

}  // namespace norvex
