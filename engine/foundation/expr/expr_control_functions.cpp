// Control functions (only the chosen branch is evaluated), the per-row input of aggregates, text search and
// the last auto-increment value.
#include <algorithm>
#include <cstring>

#include "engine/foundation/expr/expr_data_source.h"
#include "engine/foundation/expr/expr_function_evaluators.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_values.h"

namespace norvex {

// Clears the value as well as setting the flag, because conditions are tested by their 16-bit word
// without looking at FIsNull: a NULL must read as 0. The size is held between 0 and the buffer's
// size, as a negative DataSize would turn into a huge size_t.
void SetNullResult(TNORVEXExprToken* call) {
  call->FIsNull = true;
  std::memset(call->Value(), 0, static_cast<size_t>(std::min(std::max(call->DataSize(), 0), call->ValueBufferSize())));
}

namespace {

uint16_t Word(const TNORVEXExprToken* token) { return GetNative<uint16_t>(token->Value()); }

// Evaluates the chosen argument and stores it converted to the call's type.
void Store(TNORVEXExprToken* call, TNORVEXExprToken* chosen, const TNORVEXEvalContext& context) {
  if (chosen == nullptr) return SetNullResult(call);
  EvaluateExpressionNode(chosen, context);
  EvaluateExpression(call, chosen);
}

TNORVEXExprDataSource* DataSourceOf(const TNORVEXExprToken* token) {
  // dynamic_cast answers null for another kind of data source, and a null FDataSource gives null
  // too, so callers need just one test.
  return token != nullptr ? dynamic_cast<TNORVEXExprDataSource*>(token->FDataSource) : nullptr;
}

}  // namespace

void EvaluateIf(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* condition = call->GetArgumentExpToken(0);
  if (condition == nullptr) return;
  EvaluateExpressionNode(condition, context);
  // The condition's NULL flag is not consulted: a NULL condition holds 0.
  Store(call, call->GetArgumentExpToken(Word(condition) != 0 ? 1 : 2), context);
}

// Argument 1 is the result for a NULL, argument 2 for a value; the tested value itself is never
// stored.
void EvaluateIfNull(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* tested = call->GetArgumentExpToken(0);
  if (tested == nullptr) return;
  EvaluateExpressionNode(tested, context);
  Store(call, call->GetArgumentExpToken(tested->FIsNull ? 1 : 2), context);
}

// Goes left to right and stops at the first value that isn't NULL, so later arguments aren't
// evaluated: with NULL, 5 and a third argument, 5 is stored and the third is left alone.
void EvaluateCoalesce(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  for (int32_t i = 0; i < call->ArgumentCount(); ++i) {
    TNORVEXExprToken* argument = call->GetArgumentExpToken(i);
    if (argument == nullptr) continue;
    EvaluateExpressionNode(argument, context);
    if (!argument->FIsNull) {
      // Already evaluated above; Store would evaluate it a second time.
      EvaluateExpression(call, argument);
      return;
    }
  }
  SetNullResult(call);
}

// Argument 2 is a work token that receives the result of the comparison, so neither operand has to
// hold it before the first one is copied to the call.
void EvaluateNullIf(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* value = call->GetArgumentExpToken(0);
  TNORVEXExprToken* compared = call->GetArgumentExpToken(1);
  TNORVEXExprToken* work = call->GetArgumentExpToken(2);
  if (value == nullptr || compared == nullptr || work == nullptr) return;
  EvaluateExpressionNode(value, context);
  EvaluateExpressionNode(compared, context);
  EvaluateBinary(eoEQ, value, compared, context.LocaleId, work);
  if (Word(work) != 0) return SetNullResult(call);
  call->CopyValue(*value);
}

void EvaluateCase(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* conditions = call->GetArgumentExpToken(0);
  TNORVEXExprToken* results = call->GetArgumentExpToken(1);
  if (conditions == nullptr || results == nullptr) return;
  // Conditions and results are two lists paired by index, so a skipped null condition must not
  // shift the numbering. With 2 conditions the results stand at 0 and 1 and the ELSE value at 2.
  int32_t count = conditions->ArgumentCount();
  for (int32_t i = 0; i < count; ++i) {
    TNORVEXExprToken* condition = conditions->GetArgumentExpToken(i);
    if (condition == nullptr) continue;
    EvaluateExpressionNode(condition, context);
    if (Word(condition) != 0) return Store(call, results->GetArgumentExpToken(i), context);
  }
  // The ELSE value stands after the results of the conditions; the parser always adds one.
  Store(call, results->GetArgumentExpToken(count), context);
}

void EvaluateAllArguments(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  for (int32_t i = 0; i < call->ArgumentCount(); ++i) EvaluateExpressionNode(call->GetArgumentExpToken(i), context);
}

// Supplies one row's value, without accumulating. eoLIST also needs its second argument evaluated
// for the row.
void EvaluateAggregateInput(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument == nullptr) return;
  EvaluateExpressionNode(argument, context);
  call->CopyValue(*argument);
  if (call->FTokenOperator == eoLIST) EvaluateExpressionNode(call->GetArgumentExpToken(1), context);
}

void EvaluateTextSearch(TNORVEXExprToken* call, const TNORVEXEvalContext& context) {
  TNORVEXExprToken* search = call->GetArgumentExpToken(0);
  TNORVEXExprToken* column = call->GetArgumentExpToken(1);
  if (search == nullptr || column == nullptr) return;
  EvaluateExpressionNode(search, context);
  EvaluateExpressionNode(column, context);
  TNORVEXExprDataSource* source = DataSourceOf(column);
  const char* searchText = BoundedText(search);
  const char* value = BoundedText(column);
  auto searchLength = static_cast<int32_t>(std::strlen(searchText));
  if (call->FTokenOperator == eoTEXTSEARCH) {
    // TextSearch gets the column's capacity without the terminator, held at 0 or more, whereas
    // TextOccurs below gets the actual length of the text.
    bool found = source != nullptr &&
                 source->TextSearch(column->FFieldNumber, column->FFieldName, searchText, searchLength, value,
                                    std::max(column->DataSize() - 1, 0));
    PutNative<uint16_t>(call->Value(), found ? 1 : 0);
  } else {
    int32_t count = source != nullptr ? source->TextOccurs(column->FFieldNumber, column->FFieldName, searchText,
                                                           searchLength, value,
                                                           static_cast<int32_t>(std::strlen(value)))
                                      : 0;
    PutNative<int32_t>(call->Value(), count);
  }
}

// The source is the one attached to the call itself, not to an argument. The answer is 0 without a
// source or when it isn't a statement source table.
void EvaluateLastAutoInc(TNORVEXExprToken* call, const TNORVEXEvalContext&) {
  TNORVEXExprDataSource* source = DataSourceOf(call);
  int32_t value = source != nullptr && source->IsStatementSourceTable() ? source->GetLastAutoIncID() : 0;
  PutNative<int32_t>(call->Value(), value);
}

}  // namespace norvex
