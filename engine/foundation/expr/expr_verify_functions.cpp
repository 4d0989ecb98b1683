// The verifier's rules for function calls, CAST and SQL data types.
#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_query.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_type_classes.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/expr/expr_verifier.h"

namespace norvex {

namespace {

// Works out the result type, subtype, size and decimals of function calls and CASTs, and checks
// the types of their arguments. VerifyFunction switches on the call's operator; in the usual path
// it verifies the arguments through VerifyNextToken, applies the type rules to them, then writes
// the result onto the call token itself. That order matters, because the rules and the result type
// read what verification leaves in the arguments. Aggregates, EXTRACT, CAST, table names and
// custom functions have their own methods. The limit below bounds the declared length of string
// and byte types, without the extra byte that strings add.
constexpr int64_t kMaxTypeLength = 512;

// The result "like argument k": a BLOB argument gives a memo BLOB, any other its own type and subtype; the
// argument's size; no decimals.
void SetLikeArgument(TNORVEXExprToken* call, const TNORVEXExprToken* argument) {
  // With no argument to copy from, the call's type is left as it was.
  if (argument == nullptr) return;
  if (argument->FDataType == NORVEX_BLOB) {
    SetTokenType(call, NORVEX_BLOB, NORVEX_SUBTYPE_MEMO, argument->DataSize(), 0);
  } else {
    // Decimals are written as 0 rather than copied, which is the difference from SetAsArgument. A
    // VARCHAR(20) argument of size 21 gives a result of size 21.
    SetTokenType(call, argument->FDataType, argument->FSubType, argument->DataSize(), 0);
  }
}

// The argument's own type, subtype, size and decimals.
void SetAsArgument(TNORVEXExprToken* call, const TNORVEXExprToken* argument) {
  if (argument != nullptr) {
    SetTokenType(call, argument->FDataType, argument->FSubType, argument->DataSize(), argument->FDataDecimals);
  }
}

// SUM, RUNSUM and AVG widen small integers.
void SetSumResult(TNORVEXExprToken* call, const TNORVEXExprToken* argument) {
  // The argument is read without a null check, so callers must have ruled out null;
  // VerifyAggregate returns early in that case.
  switch (argument->FDataType) {
    case NORVEX_SMALLINT:
    case NORVEX_WORD: SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0); break;
    // The subtype is reset along with the type, so an AUTOINC integer sums to a plain LARGEINT of
    // 8 bytes.
    case NORVEX_INTEGER: SetTokenType(call, NORVEX_LARGEINT, NORVEX_SUBTYPE_NONE, 8, 0); break;
    // Type 0 is an argument whose type is still unknown; the result falls back to FLOAT so that
    // the call itself has a definite type.
    case 0: SetTokenType(call, NORVEX_FLOAT, NORVEX_SUBTYPE_NONE, 8, 0); break;
    // FLOAT, LARGEINT and DECIMAL arguments keep their own type, and with it a DECIMAL's scale:
    // summing a DECIMAL(20,2) leaves 2 decimals. Date and time types, which AVG admits, also pass
    // through here unchanged.
    default: SetAsArgument(call, argument); break;
  }
}

// Storage size in bytes of an integer result type. Anything that is not SMALLINT, WORD or LARGEINT
// gets 4, so the caller must pass an integer type for the answer to be meaningful.
int32_t IntegerSize(uint8_t type) {
  switch (type) {
    case NORVEX_SMALLINT:
    case NORVEX_WORD: return 2;
    case NORVEX_LARGEINT: return 8;
    default: return 4;
  }
}

}  // namespace

// Verifies the arguments in the half-open range from..to, cut off at the call's real argument
// count, so a caller may pass a fixed upper bound such as 2 for a call with fewer arguments.
void TNORVEXExprVerifier::VerifyArguments(TNORVEXExprToken* call, int32_t from, int32_t to, bool transform,
                                          bool allowUnknown) {
  for (int32_t i = from; i < to && i < call->ArgumentCount(); ++i) {
    VerifyNextToken(call->GetArgumentExpToken(i), call, transform, allowUnknown);
  }
}

// Sets the aggregate's result from its first argument, which must already be verified because its
// data type is read here. Without a first argument nothing is checked and the call's type stays as
// it was.
void TNORVEXExprVerifier::VerifyAggregate(TNORVEXExprToken* call, bool allowUnknown) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument == nullptr) return;
  switch (call->FTokenOperator) {
    case eoSUM:
    case eoRUNSUM:
      CheckNumericTypes(argument, allowUnknown);
      SetSumResult(call, argument);
      return;
    case eoAVG:
      CheckNumericDateTimeTypes(argument, allowUnknown);
      SetSumResult(call, argument);
      return;
    case eoSTDDEV:
      CheckNumericTypes(argument, allowUnknown);
      SetTokenType(call, NORVEX_FLOAT, NORVEX_SUBTYPE_NONE, 8, 0);
      return;
    case eoMIN:
    case eoMAX:
      CheckStringNumericDateTimeTypes(argument, allowUnknown);
      // As with sums, an argument of unknown type makes the result a FLOAT.
      if (argument->FDataType == 0) {
        SetTokenType(call, NORVEX_FLOAT, NORVEX_SUBTYPE_NONE, 8, 0);
      } else {
        SetAsArgument(call, argument);
        // The smallest or largest value of an AUTOINC column is an ordinary integer, so the copied
        // subtype is dropped while type and size stay.
        if (call->FSubType == NORVEX_SUBTYPE_AUTOINC) call->FSubType = NORVEX_SUBTYPE_NONE;
      }
      return;
    case eoCOUNT: SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0); return;
    case eoLIST:
      CheckStringTypes(argument, allowUnknown);
      // The separator is optional, so it is checked only when the call has a second argument.
      if (TNORVEXExprToken* separator = call->GetArgumentExpToken(1)) CheckStringTypes(separator, allowUnknown);
      // The fields are set one by one instead of through SetTokenType, so the call's data size is
      // not changed here.
      call->FDataType = NORVEX_BLOB;
      call->FSubType = NORVEX_SUBTYPE_MEMO;
      call->FDataDecimals = 0;
      return;
    default: return;
  }
}

// Each case pairs the argument rules of a function with its result type. When adding one, verify
// the arguments before calling check or reading their types, and set the call's type before any
// step that depends on it.
void TNORVEXExprVerifier::VerifyFunction(TNORVEXExprToken* call, bool transform, bool allowUnknown) {
  TNORVEXExprOperator op = call->FTokenOperator;
  int32_t count = call->ArgumentCount();
  auto argument = [&](int32_t i) { return call->GetArgumentExpToken(i); };
  // The checks of a row, applied to the arguments that are present.
  auto check = [&](int32_t i, void (TNORVEXExprVerifier::*rule)(TNORVEXExprToken*, bool)) {
    // A missing argument passes silently, so one row serves functions with optional arguments,
    // such as a SUBSTRING without its third one. Missing arguments are not reported here.
    if (TNORVEXExprToken* a = argument(i)) (this->*rule)(a, allowUnknown);
  };
  switch (op) {
    case eoSUM: case eoRUNSUM: case eoAVG: case eoSTDDEV: case eoMIN: case eoMAX: case eoCOUNT: case eoLIST:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      VerifyAggregate(call, allowUnknown);
      return;
    case eoLOWER:
    case eoUPPER:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckStringTypes);
      SetLikeArgument(call, argument(0));
      return;
    case eoLEFT:
    case eoRIGHT:
    case eoSUBSTRING:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckStringTypes);
      check(1, &TNORVEXExprVerifier::CheckIntegerTypes);
      check(2, &TNORVEXExprVerifier::CheckIntegerTypes);
      SetLikeArgument(call, argument(0));
      return;
    case eoREPEAT: {
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckStringTypes);
      check(1, &TNORVEXExprVerifier::CheckIntegerTypes);
      TNORVEXExprToken* text = argument(0);
      TNORVEXExprToken* times = argument(1);
      if (text == nullptr) return;
      SetLikeArgument(call, text);
      // Only a constant count is known at verification time. With any other count the call keeps
      // the size of the text argument copied just above.
      if (times != nullptr && times->FTokenType == etCONST) {
        // Sizes include one terminator byte, which must be counted once and not per repetition: a
        // size of 21 repeated 3 times gives (21 - 1) * 3 + 1 = 61. The arithmetic is done in 64
        // bits so that the clamp sees the full product before it is narrowed.
        int64_t size = (static_cast<int64_t>(text->DataSize()) - 1) *
                           ConvertToInteger(times->FDataType, times->Value()) + 1;
        // A zero or negative count clamps to 1, the size of an empty string; a large one is held
        // to the repeat limit.
        call->SetDataSize(static_cast<int32_t>(std::clamp<int64_t>(size, 1, NORVEX_EXPR_MAX_REPEAT_SIZE)));
      }
      return;
    }
    case eoCONCAT: {
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckStringTypes);
      check(1, &TNORVEXExprVerifier::CheckStringTypes);
      TNORVEXExprToken* a = argument(0);
      TNORVEXExprToken* b = argument(1);
      if (a == nullptr || b == nullptr) return;
      // Both sizes include a terminator and the result needs only one, hence the minus 1: sizes 21
      // and 11 give 31, room for 30 characters. Type and subtype follow the rules of the +
      // operator.
      SetTokenType(call, GetBinaryResultDataType(eoADD, a->FDataType, b->FDataType),
                   GetBinaryResultSubType(eoADD, a->FDataType, a->FSubType, b->FDataType, b->FSubType),
                   a->DataSize() + b->DataSize() - 1, 0);
      return;
    }
    case eoLENGTH:
    case eoPOS:
    case eoOCCURS:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      for (int32_t i = 0; i < count; ++i) check(i, &TNORVEXExprVerifier::CheckStringTypes);
      SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0);
      return;
    case eoREPLACE:
    case eoTRIMLEADING:
    case eoTRIMTRAILING:
    case eoTRIMBOTH:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      for (int32_t i = 0; i < count; ++i) check(i, &TNORVEXExprVerifier::CheckStringTypes);
      // The argument that gives the result its type and size differs by function: the third for
      // REPLACE, the second for the trims.
      SetLikeArgument(call, argument(op == eoREPLACE ? 2 : 1));
      return;
    case eoTEXTSEARCH:
    case eoTEXTOCCURS:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckStringTypes);
      check(1, &TNORVEXExprVerifier::CheckStringTypes);
      // Beyond being a string, the second argument must pass the field token check.
      if (argument(1) != nullptr) CheckFieldTokenType(argument(1));
      if (op == eoTEXTSEARCH) {
        SetTokenType(call, NORVEX_BOOLEAN, NORVEX_SUBTYPE_NONE, 2, 0);
        // Runs after the BOOLEAN type is set, and only for the search; the occurrence count is an
        // INTEGER and has no boolean form to transform.
        TransformBooleanExpression(call, transform);
      } else {
        SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0);
      }
      return;
    case eoEXTRACTYEAR: case eoEXTRACTMONTH: case eoEXTRACTWEEK: case eoEXTRACTDAY: case eoEXTRACTDAYOFWEEK:
    case eoEXTRACTDAYOFYEAR: case eoEXTRACTHOUR: case eoEXTRACTMINUTE: case eoEXTRACTSECOND: case eoEXTRACTMSECOND:
      VerifyExtract(call, allowUnknown);
      return;
    case eoMSECSYEARS: case eoMSECSDAYS: case eoMSECSHOURS: case eoMSECSMINS: case eoMSECSSECS: case eoMSECSMSECS:
    case eoSIGN:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckNumericTypes);
      SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0);
      return;
    case eoCURDATE: SetTokenType(call, NORVEX_DATE, NORVEX_SUBTYPE_NONE, 4, 0); return;
    case eoCURTIME: SetTokenType(call, NORVEX_TIME, NORVEX_SUBTYPE_NONE, 4, 0); return;
    case eoCURTIMESTAMP: SetTokenType(call, NORVEX_TIMESTAMP, NORVEX_SUBTYPE_NONE, 8, 0); return;
    // Has the size of a GUID string column, 38 characters and a terminator, but carries no GUID
    // subtype.
    case eoCURGUID: SetTokenType(call, NORVEX_STRING, NORVEX_SUBTYPE_NONE, 39, 0); return;
    case eoABS:
    case eoROUND:
    case eoTRUNCATE:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckNumericTypes);
      check(1, &TNORVEXExprVerifier::CheckIntegerTypes);
      // Unlike the string functions, these keep the argument's decimals, so ROUND of a
      // DECIMAL(20,2) is still typed with 2 decimals whatever its second argument says.
      SetAsArgument(call, argument(0));
      return;
    case eoMOD: {
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckIntegerTypes);
      check(1, &TNORVEXExprVerifier::CheckIntegerTypes);
      TNORVEXExprToken* a = argument(0);
      TNORVEXExprToken* b = argument(1);
      if (a == nullptr || b == nullptr) return;
      uint8_t type = GetBinaryResultDataType(eoMOD, a->FDataType, b->FDataType);
      // The size must match the type chosen by the operator rules, so it is derived from that type
      // and not from either operand.
      SetTokenType(call, type, GetBinaryResultSubType(eoMOD, a->FDataType, a->FSubType, b->FDataType, b->FSubType),
                   IntegerSize(type), 0);
      return;
    }
    case eoACOS: case eoASIN: case eoATAN: case eoCOS: case eoCOT: case eoDEGREES: case eoEXP: case eoLOG:
    case eoLOG10: case eoRADIANS: case eoSIN: case eoSQRT: case eoTAN: case eoATAN2: case eoPOWER:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      for (int32_t i = 0; i < count; ++i) check(i, &TNORVEXExprVerifier::CheckNumericTypes);
      SetTokenType(call, NORVEX_FLOAT, NORVEX_SUBTYPE_NONE, 8, 0);
      return;
    case eoCEILING:
    case eoFLOOR:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckNumericTypes);
      SetTokenType(call, NORVEX_LARGEINT, NORVEX_SUBTYPE_NONE, 8, 0);
      return;
    case eoPI:
    case eoRAND:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckIntegerTypes);
      SetTokenType(call, NORVEX_FLOAT, NORVEX_SUBTYPE_NONE, 8, 0);
      return;
    case eoIF:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      check(0, &TNORVEXExprVerifier::CheckBooleanTypes);
      VerifyMultipleExpressions("IF", 1, allowUnknown, transform, call);
      return;
    case eoIFNULL:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      VerifyMultipleExpressions("IFNULL", 1, allowUnknown, transform, call);
      return;
    case eoNULLIF: {
      // Stops at the two operands. The third slot holds the work token made below, which must not
      // be verified as if it were an operand.
      VerifyArguments(call, 0, 2, transform, allowUnknown);
      VerifyMultipleExpressions("NULLIF", 0, allowUnknown, transform, call);
      // The work token of the comparison the evaluator makes; a second verification replaces it.
      TNORVEXExprToken* previous = argument(2);
      FreeExpressionTokens(previous);
      // The smart pointer owns the new token until it is attached, so an exception while it is
      // being set up does not leak it; release() then hands it over to the call.
      TNORVEXExprTree work(new TNORVEXExprToken());
      SetTokenType(work.get(), NORVEX_BOOLEAN, NORVEX_SUBTYPE_NONE, 2, 0);
      work->FUpperExpToken = call;
      call->SetArgumentExpToken(2, work.release());
      return;
    }
    case eoCOALESCE:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      VerifyMultipleExpressions("COALESCE", 0, allowUnknown, transform, call);
      return;
    case eoCASE: {
      VerifyArguments(call, 0, 2, transform, allowUnknown);
      // The result type comes from the second argument, so this must follow its verification.
      SetAsArgument(call, argument(1));
      return;
    }
    case eoCASEOPTION:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      // Each option has to be boolean; no result type is set on the option token itself.
      for (int32_t i = 0; i < count; ++i) check(i, &TNORVEXExprVerifier::CheckBooleanTypes);
      return;
    case eoCASERESULT:
      VerifyArguments(call, 0, count, transform, allowUnknown);
      VerifyMultipleExpressions("CASE..THEN", 0, allowUnknown, transform, call);
      return;
    case eoCAST: VerifyCast(call, transform, allowUnknown); return;
    case eoLASTAUTOINC:
    case eoIDENTCURRENT: VerifyTableName(call, allowUnknown); return;
    case eoCUSTOMFUNC: VerifyCustomFunction(call, transform, allowUnknown); return;
    default: VerifyArguments(call, 0, count, transform, allowUnknown); return;
  }
}

// Verifies the source of an EXTRACT and turns a string argument into a date, time or timestamp in
// place. The argument's type changes with its value, so a later verification finds a date or time
// type and skips the conversion.
void TNORVEXExprVerifier::VerifyExtract(TNORVEXExprToken* call, bool allowUnknown) {
  TNORVEXExprToken* argument = call->GetArgumentExpToken(0);
  if (argument != nullptr) {
    VerifyNextToken(argument, call, false, allowUnknown);
    if (argument->FDataType == NORVEX_STRING) {
      // The text is copied out first because the converted value is written over the same buffer.
      std::string text = BoundedText(argument);
      // Each reading starts from the unchanged text; the first that succeeds replaces the value.
      bool converted = false;
      try {
        // The conversion runs before PutNative is entered, so when it throws, the buffer and the
        // type are both untouched and the next reading can be tried. Value and type must change
        // together: a date is a 4-byte integer here, a timestamp an 8-byte double.
        PutNative<int32_t>(argument->Value(), StrToAnsiDate(text));
        SetTokenType(argument, NORVEX_DATE, argument->FSubType, 4, 0);
        converted = true;
      } catch (const EConvertError&) {
      }
      if (!converted) {
        try {
          PutNative<int32_t>(argument->Value(), StrToAnsiTime(text));
          SetTokenType(argument, NORVEX_TIME, argument->FSubType, 4, 0);
          converted = true;
        } catch (const EConvertError&) {
        }
      }
      if (!converted) {
        try {
          PutNative<double>(argument->Value(), DateTimeToTimestamp(StrToAnsiDateTime(text)));
          SetTokenType(argument, NORVEX_TIMESTAMP, argument->FSubType, 8, 0);
          converted = true;
        } catch (const EConvertError&) {
        }
      }
      if (!converted) ExpectedTypesError(argument, kDateTimeTypes, {NORVEX_SUBTYPE_NONE});
    }
    CheckDateTimeTypes(argument, allowUnknown);
  }
  SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0);
}

// Checks the table name argument and ties the call to its table. The name has to be a string
// constant because it is read here, during verification, before any row exists.
void TNORVEXExprVerifier::VerifyTableName(TNORVEXExprToken* call, bool allowUnknown) {
  TNORVEXExprToken* name = call->GetArgumentExpToken(0);
  if (name != nullptr) {
    VerifyNextToken(name, call, false, allowUnknown);
    CheckStringTypes(name, allowUnknown);
    CheckConstantTokenType(name);
    // A data source that is already set is kept, so verifying the same call again does not create
    // another table for it.
    if (call->FDataSource == nullptr) {
      // The field callback's client object need not be a query. For another kind the cast gives
      // null, no table is created, and the call still gets its INTEGER type.
      if (auto* query = dynamic_cast<TNORVEXExprQuery*>(FFieldClientData)) {
        call->FDataSource = query->CreateExtraSourceTable(BoundedText(name));
      }
    }
  }
  SetTokenType(call, NORVEX_INTEGER, NORVEX_SUBTYPE_NONE, 4, 0);
}

// Checks a custom function's arguments against its registered definition and takes the result type
// from there. When there are no services or no definition of that name, it returns with the
// arguments unverified and the call's type unchanged.
void TNORVEXExprVerifier::VerifyCustomFunction(TNORVEXExprToken* call, bool transform, bool allowUnknown) {
  TNORVEXExprServices* services = GetExprServices();
  const TNORVEXFunctionDefinition* definition =
      services != nullptr ? services->GetFunctionDefinitionByName(call->FTokenLiteral) : nullptr;
  if (definition == nullptr) return;
  // The count is capped so that the loop never goes past the maximum number of parameters,
  // whatever the definition claims.
  int32_t params = std::min<int32_t>(definition->ParamCount, NORVEX_MAX_FUNCTION_PARAMS);
  for (int32_t i = 0; i < params; ++i) {
    TNORVEXExprToken* argument = call->GetArgumentExpToken(i);
    if (argument == nullptr) continue;
    VerifyNextToken(argument, call, transform, allowUnknown);
    // A temporary token stands for the declared parameter, so the argument can be compared with it
    // like any two tokens. It carries the argument's line and column, and is not linked into the
    // tree.
    TNORVEXExprToken work;
    work.FDataType = definition->ParamDefinitions[i].DataType;
    work.FSubType = definition->ParamDefinitions[i].SubType;
    work.FLine = argument->FLine;
    work.FColumn = argument->FColumn;
    CheckArgumentTypes(&work, argument, allowUnknown);
  }
  uint16_t size = services->GetDefaultDataSize(definition->ResultType, definition->ResultSubType);
  SetTokenType(call, definition->ResultType, definition->ResultSubType, size, 0);
  TransformBooleanExpression(call, transform);
}

// Verifies the source, checks that it can be converted, then completes the target type.
// VerifyDataTypeToken comes after the source because a CAST without a length may take its size
// from the source.
void TNORVEXExprVerifier::VerifyCast(TNORVEXExprToken* call, bool transform, bool allowUnknown) {
  TNORVEXExprToken* source = call->GetArgumentExpToken(0);
  if (source != nullptr) {
    VerifyNextToken(source, call, transform, allowUnknown);
    // A constant NULL has no value to convert, so it skips the check and can be cast to any target
    // type.
    if (!(source->FTokenType == etCONST && source->FIsNull)) CheckCastTypes(source, call, allowUnknown);
  }
  VerifyDataTypeToken(call);
  TransformBooleanExpression(call, transform);
}

// Completes the size and decimals of a type whose FDataType and FSubType are already set. Argument
// 0 is the value being cast and may be absent, argument 1 the length, argument 2 the scale.
void TNORVEXExprVerifier::VerifyDataTypeToken(TNORVEXExprToken* expToken) {
  static const std::string kLengthError =
      "Length argument must be greater than 0 and less than or equal to " + std::to_string(kMaxTypeLength);
  TNORVEXExprToken* source = expToken->GetArgumentExpToken(0);
  TNORVEXExprToken* length = expToken->GetArgumentExpToken(1);
  TNORVEXExprToken* scale = expToken->GetArgumentExpToken(2);
  // Type arguments are read in full: no length or scale passes on its low bits.
  auto integerValue = [&](TNORVEXExprToken* argument) {
    // Passing false refuses a length or scale of unknown type, even where the surrounding
    // expression allows unknown types.
    CheckIntegerTypes(argument, false);
    return ReadIntegerValue(argument->FDataType, argument->Value());
  };
  switch (expToken->FDataType) {
    case NORVEX_STRING: {
      if (expToken->FSubType == NORVEX_SUBTYPE_GUID) {
        expToken->SetDataSize(39);
      } else if (length != nullptr) {
        int64_t n = integerValue(length);
        // Each wide character counts double against the limit: a WIDECHAR length of 256 counts as
        // 512 and passes, 257 counts as 514 and is refused.
        int64_t characters = expToken->FSubType == NORVEX_SUBTYPE_WIDECHAR ? 2 * n : n;
        if (n < 1 || characters > kMaxTypeLength) GeneralError(expToken, kLengthError);
        // The size is in characters plus a terminator, for wide strings too, so a length of 20
        // gives 21.
        expToken->SetDataSize(static_cast<int32_t>(n + 1));
      } else {
        expToken->SetDataSize(source != nullptr ? source->DataSize() : 10);
      }
      return;
    }
    case NORVEX_BYTES:
    case NORVEX_VARBYTES: {
      // Byte types have no terminator, so the length is the size: BYTES(8) is 8. A size inherited
      // from the source goes through the same range check as a written one.
      int64_t size = length != nullptr ? integerValue(length) : (source != nullptr ? source->DataSize() : 10);
      if (size < 1 || size > kMaxTypeLength) GeneralError(expToken, kLengthError);
      expToken->SetDataSize(static_cast<int32_t>(size));
      return;
    }
    case NORVEX_BCD:
      expToken->SetDataSize(34);
      // The storage size is fixed, so the length only has to be present and its value is not read.
      // When either argument is missing, the decimals stay as they were.
      if (length != nullptr && scale != nullptr) {
        int64_t places = integerValue(scale);
        if (places < 0 || places > 4) {
          GeneralError(scale, "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0");
        }
        expToken->FDataDecimals = static_cast<uint8_t>(places);
      }
      return;
    case NORVEX_BLOB:
      if (source != nullptr) expToken->SetDataSize(source->DataSize());
      return;
    case NORVEX_DATE:
    case NORVEX_TIME:
    case NORVEX_INTEGER: expToken->SetDataSize(4); return;
    case NORVEX_BOOLEAN:
    case NORVEX_SMALLINT:
    case NORVEX_WORD: expToken->SetDataSize(2); return;
    case NORVEX_FLOAT:
    case NORVEX_TIMESTAMP:
    case NORVEX_LARGEINT: expToken->SetDataSize(8); return;
    default: return;
  }
}

// Decides which source types may be cast to the target. The target itself is checked first,
// against the types and subtypes that can be stored.
void TNORVEXExprVerifier::CheckCastTypes(TNORVEXExprToken* sourceToken, TNORVEXExprToken* destToken,
                                         bool allowUnknownTypes) {
  CheckTypes(destToken, kEqualityLeftTypes, kStorableSubTypes, allowUnknownTypes);
  switch (destToken->FDataType) {
    case NORVEX_DATE:
      // A DATE can come from a TIMESTAMP but not from a TIME, which has no date part; the TIME
      // case below leaves out DATE in the same way.
      CheckTypes(sourceToken, {NORVEX_STRING, NORVEX_DATE, NORVEX_BYTES, NORVEX_TIMESTAMP, NORVEX_VARBYTES},
                 {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_FIXEDCHAR}, allowUnknownTypes);
      return;
    case NORVEX_BOOLEAN:
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_FLOAT:
    case NORVEX_BCD:
    case NORVEX_WORD:
    case NORVEX_LARGEINT:
      // The numeric and boolean targets share one list: they convert among themselves and from
      // strings and bytes, but not from date or time types.
      CheckTypes(sourceToken,
                 {NORVEX_STRING, NORVEX_BOOLEAN, NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_FLOAT, NORVEX_BCD,
                  NORVEX_BYTES, NORVEX_WORD, NORVEX_VARBYTES, NORVEX_LARGEINT},
                 {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MONEY, NORVEX_SUBTYPE_AUTOINC, NORVEX_SUBTYPE_FIXEDCHAR},
                 allowUnknownTypes);
      return;
    case NORVEX_TIME:
      CheckTypes(sourceToken, {NORVEX_STRING, NORVEX_BYTES, NORVEX_TIME, NORVEX_TIMESTAMP, NORVEX_VARBYTES},
                 {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_FIXEDCHAR}, allowUnknownTypes);
      return;
    case NORVEX_TIMESTAMP:
      CheckTypes(sourceToken,
                 {NORVEX_STRING, NORVEX_DATE, NORVEX_BYTES, NORVEX_TIME, NORVEX_TIMESTAMP, NORVEX_VARBYTES},
                 {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_FIXEDCHAR}, allowUnknownTypes);
      return;
    // Targets without a case, such as strings and bytes, put no limit of their own on the source
    // type.
    default: return;
  }
}

}  // namespace norvex
