// The evaluators of function nodes, one per operator. Each function group declares its evaluators in
// expr_function_evaluators.h and registers them here.
#include <array>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_function_evaluators.h"

namespace norvex {

namespace {

struct TFunctionTable {
  std::array<TNORVEXFunctionEvaluator, NORVEX_EXPR_OPERATOR_COUNT> Entries{};

  TFunctionTable() {
    // Conversions.
    Entries[eoCAST] = EvaluateCast;
  }
};

const TFunctionTable kFunctionTable;

}  // namespace

TNORVEXFunctionEvaluator GetFunctionEvaluator(TNORVEXExprOperator op) {
  return op < NORVEX_EXPR_OPERATOR_COUNT ? kFunctionTable.Entries[op] : nullptr;
}

}  // namespace norvex
