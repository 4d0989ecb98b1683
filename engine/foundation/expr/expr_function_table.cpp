// The evaluators of function nodes, one per operator. Each function group declares its evaluators in
// expr_function_evaluators.h and registers them here.
#include <array>

#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_function_evaluators.h"

namespace norvex {

namespace {

// Maps an operator to its evaluator by using the operator's value as the index. Operators that
// share an evaluator are told apart inside it, from the call token it receives.
struct TFunctionTable {
  // The empty braces set the entries to null, so an operator the constructor does not register has
  // no evaluator.
  std::array<TNORVEXFunctionEvaluator, NORVEX_EXPR_OPERATOR_COUNT> Entries{};

  TFunctionTable() {
    // Conversions.
    Entries[eoCAST] = EvaluateCast;
    // Strings.
    Entries[eoUPPER] = EvaluateUpper;
    Entries[eoLOWER] = EvaluateLower;
    Entries[eoSUBSTRING] = EvaluateSubstring;
    Entries[eoREPLACE] = EvaluateReplace;
    Entries[eoPOS] = EvaluatePos;
    Entries[eoOCCURS] = EvaluatePos;
    Entries[eoTRIMLEADING] = EvaluateTrim;
    Entries[eoTRIMTRAILING] = EvaluateTrim;
    Entries[eoTRIMBOTH] = EvaluateTrim;
    Entries[eoLENGTH] = EvaluateLength;
    Entries[eoLEFT] = EvaluateLeftRight;
    Entries[eoRIGHT] = EvaluateLeftRight;
    Entries[eoREPEAT] = EvaluateRepeat;
    Entries[eoCONCAT] = EvaluateConcat;
    // Numbers.
    Entries[eoABS] = EvaluateAbs;
    Entries[eoROUND] = EvaluateRoundTruncate;
    Entries[eoTRUNCATE] = EvaluateRoundTruncate;
    Entries[eoMOD] = EvaluateMod;
    Entries[eoSIGN] = EvaluateSign;
    Entries[eoCEILING] = EvaluateCeilingFloor;
    Entries[eoFLOOR] = EvaluateCeilingFloor;
    Entries[eoPI] = EvaluatePi;
    Entries[eoRAND] = EvaluateRand;
    // These operators are listed one by one, so the registration does not depend on their order in
    // the enum.
    for (TNORVEXExprOperator op : {eoSQRT, eoSIN, eoCOS, eoTAN, eoATAN, eoDEGREES, eoRADIANS, eoACOS, eoASIN, eoCOT,
                                   eoEXP, eoLOG, eoLOG10}) {
      Entries[op] = EvaluateFloatFunction;
    }
    Entries[eoATAN2] = EvaluateAtan2Power;
    Entries[eoPOWER] = EvaluateAtan2Power;
    // Dates and times.
    for (TNORVEXExprOperator op : {eoCURDATE, eoCURTIME, eoCURTIMESTAMP, eoCURGUID}) Entries[op] = EvaluateCurrentDateTime;
    // This loop and the next rely on the enum order: an operator inserted between the two bounds
    // would be given this evaluator too.
    for (int op = eoEXTRACTYEAR; op <= eoEXTRACTMSECOND; ++op) Entries[op] = EvaluateExtractCall;
    for (int op = eoMSECSYEARS; op <= eoMSECSMSECS; ++op) Entries[op] = EvaluateMillisecondSplit;
    // Control.
    Entries[eoIF] = EvaluateIf;
    Entries[eoIFNULL] = EvaluateIfNull;
    Entries[eoCOALESCE] = EvaluateCoalesce;
    Entries[eoNULLIF] = EvaluateNullIf;
    Entries[eoCASE] = EvaluateCase;
    // The two lists inside a CASE are function nodes themselves and therefore need entries, though
    // they produce no value.
    Entries[eoCASEOPTION] = EvaluateAllArguments;
    Entries[eoCASERESULT] = EvaluateAllArguments;
    // Aggregates.
    for (TNORVEXExprOperator op : {eoSUM, eoRUNSUM, eoCOUNT, eoMIN, eoMAX, eoAVG, eoSTDDEV, eoLIST}) {
      Entries[op] = EvaluateAggregateInput;
    }
    // Text search, identity and custom functions.
    Entries[eoTEXTSEARCH] = EvaluateTextSearch;
    Entries[eoTEXTOCCURS] = EvaluateTextSearch;
    Entries[eoLASTAUTOINC] = EvaluateLastAutoInc;
    Entries[eoIDENTCURRENT] = EvaluateLastAutoInc;
    Entries[eoCUSTOMFUNC] = EvaluateCustomFunction;
  }
};

// Filled once by its constructor and const from then on, so lookups do nothing but read.
const TFunctionTable kFunctionTable;

}  // namespace

TNORVEXFunctionEvaluator GetFunctionEvaluator(TNORVEXExprOperator op) {
  // An operator value at or beyond the count gives null, the same answer as for an unregistered
  // operator. Callers have to test the result before calling it.
  return op < NORVEX_EXPR_OPERATOR_COUNT ? kFunctionTable.Entries[op] : nullptr;
}

}  // namespace norvex
