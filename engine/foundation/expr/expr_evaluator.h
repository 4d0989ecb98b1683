#pragma once

#include <cstdint>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// The expression evaluator: walks a verified tree depth first and leaves every node's result (value, null flag)
// in the node itself. Repeated evaluation reuses the tokens' buffers, so a second evaluation of the same tree
// allocates nothing unless a text result outgrows its buffer. One thread at a time per tree.

// Fills a field token's value, data size (strings and BLOBs) and null flag from the record; the result is not
// used.
using pNORVEXEvaluateFieldCallback = bool (*)(TNORVEXBaseObject* client, void* recordBuffer,
                                              TNORVEXExprToken* fieldToken);

// What a walk carries from node to node.
struct TNORVEXEvalContext {
  void* RecordBuffer = nullptr;
  TNORVEXBaseObject* Client = nullptr;
  uint32_t LocaleId = 0;
  pNORVEXEvaluateFieldCallback FieldCallback = nullptr;
};

// Evaluates the whole tree under the token. The record buffer and client are handed to the field callback; the
// locale governs text comparisons and LIKE. A field reached without a callback raises error 11949.
void EvaluateExpressionToken(TNORVEXExprToken* tree, void* recordBuffer, TNORVEXBaseObject* client,
                             uint32_t localeId, pNORVEXEvaluateFieldCallback fieldCallback);

// One node and everything under it (the walk's step; function evaluators call it for their arguments).
void EvaluateExpressionNode(TNORVEXExprToken* token, const TNORVEXEvalContext& context);

// Stores the source's value into the target converted to the target's type, size and decimals (CAST, IF,
// IFNULL, COALESCE, CASE). A failed conversion makes the target NULL with a zeroed value; nothing is raised.
void EvaluateExpression(TNORVEXExprToken* target, TNORVEXExprToken* source);

// -1, 0 or 1 by the sign.
int32_t VerifyCompareResult(int32_t value);

// Function nodes: one evaluator per operator, called after the node's null flag is cleared. The evaluator
// evaluates the arguments it needs (EvaluateExpressionNode) and writes the call's value. Operators without an
// evaluator leave the node as it is.
using TNORVEXFunctionEvaluator = void (*)(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
TNORVEXFunctionEvaluator GetFunctionEvaluator(TNORVEXExprOperator op);

}  // namespace norvex
