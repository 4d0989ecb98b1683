#pragma once

#include <cstdint>

#include "engine/foundation/expr/expr_token.h"

namespace norvex {

// The operators of the expression language, computed once the operands' values stand in their tokens. Each
// writes into a result token whose type the verifier fixed: the operator's own node, a list node (IN,
// BETWEEN) or a work token. A boolean result token leaves every routine holding 0 or 1, also when an exception
// passes.
//
// NULL rules: = and <> treat two NULLs as equal and one NULL as unequal; >=, <=, > and < on non-text operands
// are false with one NULL, and with two NULLs true for >= and <=, false for > and <; ordering comparisons of
// texts ignore the flags (a NULL text is empty). Arithmetic with a NULL operand is NULL (zero-filled), division
// and remainder by zero are NULL (value untouched). Integer +, - and * wrap around; BCD operands compute
// through their currency values in extended precision. A float or currency result beyond the 64-bit range
// raises EInvalidOp. Type pairs the verifier never lets through write nothing.

// eoNOT, eoMINUS, eoPLUS.
void EvaluateUnary(TNORVEXExprOperator op, TNORVEXExprToken* operand, TNORVEXExprToken* result);

// Comparisons, eoAND, eoOR and arithmetic; texts compare whole and case-sensitively under the locale.
void EvaluateBinary(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right, uint32_t localeId,
                    TNORVEXExprToken* result);

// eoEQ and eoNE on a text left operand over the first partialLength characters (0 = whole texts), optionally
// ignoring case.
void EvaluateCompare(TNORVEXExprOperator op, uint16_t partialLength, bool caseInsensitive, TNORVEXExprToken* left,
                     TNORVEXExprToken* right, TNORVEXExprToken* result, uint32_t localeId);

// The token's value as zero-terminated text. A value buffer without any terminator (a damaged peer tree) is
// terminated at its last byte, so no reader passes the buffer's end.
const char* BoundedText(TNORVEXExprToken* token);

// Normalises a boolean token's word on every way out of a scope.
class TNORVEXBooleanResultGuard {
 public:
  explicit TNORVEXBooleanResultGuard(TNORVEXExprToken* token) : FToken(token) {}
  ~TNORVEXBooleanResultGuard();
  TNORVEXBooleanResultGuard(const TNORVEXBooleanResultGuard&) = delete;
  TNORVEXBooleanResultGuard& operator=(const TNORVEXBooleanResultGuard&) = delete;

 private:
  TNORVEXExprToken* FToken;
};

}  // namespace norvex
