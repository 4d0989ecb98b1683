#pragma once

#include "engine/foundation/expr/expr_evaluator.h"

namespace norvex {

// Evaluators of function nodes, registered by operator in the function table.

// CAST: argument 0 evaluated, then stored into the call converted to the call's type, size and decimals.
void EvaluateCast(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

}  // namespace norvex
