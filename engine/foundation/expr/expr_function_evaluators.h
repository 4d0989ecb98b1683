#pragma once

#include "engine/foundation/expr/expr_evaluator.h"

namespace norvex {

// Evaluators of function nodes, registered by operator in the function table. Each evaluates the arguments it
// needs and writes the call's value; the call's null flag was cleared before.

// Makes the call's value null, its value bytes zero.
void SetNullResult(TNORVEXExprToken* call);

// CAST: argument 0 evaluated, then stored into the call converted to the call's type, size and decimals.
void EvaluateCast(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Strings (locale-dependent case mapping takes the walk's locale) ----
void EvaluateUpper(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateLower(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateSubstring(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateReplace(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// POS and OCCURS.
void EvaluatePos(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// The three trims; the trim character (argument 0) is a constant that is read, not evaluated.
void EvaluateTrim(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateLength(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// LEFT and RIGHT.
void EvaluateLeftRight(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// A result beyond 16 MiB raises the out-of-memory engine error instead of allocating.
void EvaluateRepeat(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateConcat(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Numbers ----
void EvaluateAbs(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// ROUND and TRUNCATE.
void EvaluateRoundTruncate(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateMod(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateSign(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// CEILING and FLOOR into 64 bits; beyond them EInvalidOp.
void EvaluateCeilingFloor(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluatePi(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// One generator per thread, seeded once; RAND(n) with n <= 0 gives 0.
void EvaluateRand(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// The one-argument float functions.
void EvaluateFloatFunction(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// ATAN2 and POWER.
void EvaluateAtan2Power(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Dates and times ----
// CURRENT_DATE, CURRENT_TIME, CURRENT_TIMESTAMP (the expression clock, local time) and CURRENT_GUID.
void EvaluateCurrentDateTime(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// Fills the EXTRACT node from its already evaluated date, time or timestamp argument (ISO weeks and weekdays,
// Monday 1; timestamps rounded to whole milliseconds).
void EvaluateExtract(TNORVEXExprToken* argument, TNORVEXExprToken* call);
void EvaluateExtractCall(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// YEARSFROMMSECS ... MSECSFROMMSECS.
void EvaluateMillisecondSplit(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Control: the chosen value is stored converted to the call's type ----
void EvaluateIf(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateIfNull(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateCoalesce(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateNullIf(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
void EvaluateCase(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// CASE's option and result lists: every argument evaluated, no value of their own.
void EvaluateAllArguments(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Aggregates: only the per-row input; the SQL engine accumulates ----
void EvaluateAggregateInput(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Text search and identity, through the column's or the call's data source ----
// TEXTSEARCH and TEXTOCCURS.
void EvaluateTextSearch(TNORVEXExprToken* call, const TNORVEXEvalContext& context);
// LASTAUTOINC and IDENT_CURRENT: only a statement's source table answers; anything else gives 0.
void EvaluateLastAutoInc(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

// ---- Custom functions ----
// Evaluates the arguments and calls the application's handler through the engine services. No definition,
// too few arguments, a parameter buffer beyond the 16-bit offsets, no result or any error gives NULL.
void EvaluateCustomFunction(TNORVEXExprToken* call, const TNORVEXEvalContext& context);

}  // namespace norvex
