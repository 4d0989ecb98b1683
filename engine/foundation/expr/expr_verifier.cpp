/*
 * Walks an expression tree from the leaves up, checks that operand types suit each operator and
 * gives each operator token its result type, size and decimals. VerifyExpression enters the
 * recursion in VerifyNextToken, which verifies children first because a parent's checks read their
 * types. On the way, string constants opposite dates and times are converted, and lone boolean
 * values become comparisons with TRUE; both rewrites change tokens in place, so pointers held by
 * parents stay valid. The type checks end in CheckTypes, and failures are raised through
 * RaiseExprError with the code, names and context held in the verifier's error fields.
 */
#include "engine/foundation/expr/expr_verifier.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_operators.h"
#include "engine/foundation/expr/expr_services.h"
#include "engine/foundation/expr/expr_type_classes.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/string_assign_warning.h"

namespace norvex {

namespace {

// Relies on the comparison operators standing together in the enumeration, from eoEQ to eoLE.
bool IsComparison(TNORVEXExprOperator op) { return op >= eoEQ && op <= eoLE; }

// Plain and graphic BLOBs. IsTextType counts every BLOB as text, so the checks need this finer
// test of the subtype.
bool IsBlobNotMemo(const TNORVEXExprToken* token) {
  return token->FDataType == NORVEX_BLOB && token->FSubType != NORVEX_SUBTYPE_MEMO;
}
bool IsStringOrMemo(const TNORVEXExprToken* token) {
  return token->FDataType == NORVEX_STRING ||
         (token->FDataType == NORVEX_BLOB && token->FSubType == NORVEX_SUBTYPE_MEMO);
}
bool IsShortInt(uint8_t type) { return IsShortIntegerType(type); }
// Booleans are not numeric here, although an integer may be compared with one.
bool IsNumericType(uint8_t type) { return IsIntegerFamilyType(type) || type == NORVEX_FLOAT || type == NORVEX_BCD; }

// The result type of a (left, right) pair in the order written, or 0 when the table has no such pair.
uint8_t LookupResultType(TNORVEXExprOperator op, uint8_t l, uint8_t r) {
  bool lInt = IsIntegerFamilyType(l);
  bool rInt = IsIntegerFamilyType(r);
  bool integerPair = lInt && rInt;
  // Short integers give a 32-bit integer, even smallint with smallint; a largeint on either side
  // makes the result a largeint.
  uint8_t integerResult = integerPair ? (IsShortInt(l) && IsShortInt(r) ? NORVEX_INTEGER : NORVEX_LARGEINT) : 0;
  // Numeric pairs shared by +, - and *.
  auto numericPair = [&]() -> uint8_t {
    if (integerPair) return integerResult;
    if (lInt && r == NORVEX_FLOAT) return NORVEX_FLOAT;
    if (l == NORVEX_FLOAT && IsNumericType(r)) return NORVEX_FLOAT;
    // BCD absorbs integers, but a float on either side makes the result a float.
    if ((lInt && r == NORVEX_BCD) || (l == NORVEX_BCD && rInt) || (l == NORVEX_BCD && r == NORVEX_BCD)) {
      return NORVEX_BCD;
    }
    if (l == NORVEX_BCD && r == NORVEX_FLOAT) return NORVEX_FLOAT;
    return 0;
  };
  switch (op) {
    case eoADD:
      if (l == NORVEX_STRING && r == NORVEX_STRING) return NORVEX_STRING;
      // A BLOB on either side makes the joined text a BLOB.
      if (l == NORVEX_STRING && r == NORVEX_BLOB) return NORVEX_BLOB;
      if (l == NORVEX_BLOB && (r == NORVEX_STRING || r == NORVEX_BLOB)) return NORVEX_BLOB;
      // Only the order date + integer is listed; GetBinaryResultDataType finds integer + date by
      // asking again with the sides swapped.
      if ((l == NORVEX_DATE || l == NORVEX_TIME || l == NORVEX_TIMESTAMP) && rInt) return l;
      return numericPair();
    case eoSUB:
      if (l == NORVEX_DATE && r == NORVEX_DATE) return NORVEX_INTEGER;
      if (l == NORVEX_DATE && rInt) return NORVEX_DATE;
      if (l == NORVEX_TIME && r == NORVEX_TIME) return NORVEX_INTEGER;
      if (l == NORVEX_TIME && rInt) return NORVEX_TIME;
      // Two dates or two times differ by an integer, but a timestamp less any date or time value
      // is a float.
      if (l == NORVEX_TIMESTAMP && (r == NORVEX_DATE || r == NORVEX_TIME || r == NORVEX_TIMESTAMP)) {
        return NORVEX_FLOAT;
      }
      if (l == NORVEX_TIMESTAMP && rInt) return NORVEX_TIMESTAMP;
      return numericPair();
    case eoMUL: return numericPair();
    case eoDIV:
      // Two integers divide to a float, so the type of 7 / 2 can hold 3.5.
      if ((lInt && (rInt || r == NORVEX_FLOAT)) || (l == NORVEX_FLOAT && IsNumericType(r))) return NORVEX_FLOAT;
      if ((lInt && r == NORVEX_BCD) || (l == NORVEX_BCD && (rInt || r == NORVEX_BCD))) return NORVEX_BCD;
      if (l == NORVEX_BCD && r == NORVEX_FLOAT) return NORVEX_FLOAT;
      return 0;
    case eoMOD: return integerResult;
    default: return 0;
  }
}

// The byte size of a value of the type. Strings, byte strings and the unknown type 0 have no fixed
// size and keep the current one.
int32_t SizeOfResultType(uint8_t type, int32_t current) {
  switch (type) {
    case NORVEX_BOOLEAN:
    case NORVEX_SMALLINT:
    case NORVEX_WORD: return 2;
    case NORVEX_INTEGER:
    case NORVEX_DATE:
    case NORVEX_TIME: return 4;
    case NORVEX_FLOAT:
    case NORVEX_LARGEINT:
    case NORVEX_TIMESTAMP:
    case NORVEX_BLOB: return 8;
    case NORVEX_BCD: return 34;
    default: return current;
  }
}

}  // namespace

void SetTokenType(TNORVEXExprToken* token, uint8_t dataType, uint8_t subType, int32_t dataSize, uint8_t decimals) {
  token->FDataType = dataType;
  token->FSubType = subType;
  token->SetDataSize(dataSize);
  token->FDataDecimals = decimals;
}

// The client data is handed back as the first argument of each callback and must stay valid while
// expressions are verified. With a null callback, field tokens are left as they are.
void TNORVEXExprVerifier::SetFieldCallback(TNORVEXBaseObject* clientData, pNORVEXVerifyFieldCallback fieldCallback) {
  FFieldClientData = clientData;
  FFieldCallback = fieldCallback;
}

// The root gets a null parent, which TransformBooleanExpression treats as a boolean position: a
// lone boolean column becomes column = TRUE when transformBooleans is set.
void TNORVEXExprVerifier::VerifyExpression(TNORVEXExprToken* expression, bool transformBooleans,
                                           bool allowUnknownTypes) {
  VerifyNextToken(expression, nullptr, transformBooleans, allowUnknownTypes);
}

void TNORVEXExprVerifier::VerifyNextToken(TNORVEXExprToken* expToken, TNORVEXExprToken* parent, bool transform,
                                          bool allowUnknown) {
  if (expToken == nullptr) return;
  // Set before the token is examined, since TransformBooleanExpression looks at the parent to
  // decide whether to rewrite.
  expToken->FUpperExpToken = parent;
  switch (expToken->FTokenType) {
    case etUNARY: {
      TNORVEXExprToken* operand = expToken->FLeftExpToken;
      if (operand == nullptr) return;
      VerifyNextToken(operand, expToken, transform, allowUnknown);
      CheckUnaryTypes(expToken->FTokenOperator, operand, allowUnknown);
      // Sign operators keep everything about the operand, so a negated money value stays money
      // with the same size and decimals.
      SetTokenType(expToken, GetUnaryResultDataType(expToken->FTokenOperator, operand->FDataType),
                   GetUnaryResultSubType(expToken->FTokenOperator, operand->FDataType, operand->FSubType),
                   operand->DataSize(), operand->FDataDecimals);
      return;
    }
    case etBINARY:
      // Both sides are verified before VerifyBinary, which reads their types and may find them
      // rewritten.
      VerifyNextToken(expToken->FLeftExpToken, expToken, transform, allowUnknown);
      VerifyNextToken(expToken->FRightExpToken, expToken, transform, allowUnknown);
      VerifyBinary(expToken, allowUnknown);
      return;
    case etEXTBINARY: VerifyExtendedBinary(expToken, transform, allowUnknown); return;
    case etFIELD:
      if (expToken->FFieldName != "*" && FFieldCallback != nullptr) {
        // A false return is reported as an expected column name. The transform comes after the
        // callback, so it sees whatever data type the callback gives the token.
        if (!FFieldCallback(FFieldClientData, expToken)) ExpectedTokenTypesError(expToken, {etFIELD});
        TransformBooleanExpression(expToken, transform);
      }
      return;
    case etCONST: TransformBooleanExpression(expToken, transform); return;
    case etFUNC: VerifyFunction(expToken, transform, allowUnknown); return;
    default: return;
  }
}

void TNORVEXExprVerifier::VerifyBinary(TNORVEXExprToken* expToken, bool allowUnknown) {
  TNORVEXExprToken* left = expToken->FLeftExpToken;
  TNORVEXExprToken* right = expToken->FRightExpToken;
  if (left == nullptr || right == nullptr) return;
  TNORVEXExprOperator op = expToken->FTokenOperator;
  // Each call takes its first argument as the date side, so the constant may stand on either side.
  // This has to precede CheckBinaryTypes, which accepts no string opposite a date. It runs for
  // every operator, so a string constant added to a date is read as a date too, and then fails the
  // integer check.
  VerifyDateTimeLiteral(left, right);
  VerifyDateTimeLiteral(right, left);
  CheckBinaryTypes(op, left, right, allowUnknown);
  // The types are read again here because the literal conversion may have changed them.
  uint8_t type = GetBinaryResultDataType(op, left->FDataType, right->FDataType);
  uint8_t subType = GetBinaryResultSubType(op, left->FDataType, left->FSubType, right->FDataType, right->FSubType);
  expToken->FDataType = type;
  expToken->FSubType = subType;
  expToken->FDataDecimals = 0;
  if (op == eoADD && IsTextType(left->FDataType) && IsTextType(right->FDataType)) {
    // Each size counts a terminator and the joined text needs one, so sizes 3 and 3 give 5.
    expToken->SetDataSize(left->DataSize() + right->DataSize() - 1);
  } else if (type == NORVEX_STRING) {
    expToken->SetDataSize(std::max(static_cast<uint16_t>(left->DataSize()), static_cast<uint16_t>(right->DataSize())));
  } else {
    expToken->SetDataSize(SizeOfResultType(type, expToken->DataSize()));
    // The result keeps the finer scale: operands with 2 and 4 decimals give 4. Other results in
    // this branch have 0 decimals.
    if (type == NORVEX_BCD) expToken->FDataDecimals = std::max(left->FDataDecimals, right->FDataDecimals);
  }
}

// Argument 0 is the value under test. Whatever the operator, the token itself ends up a plain
// boolean of 2 bytes.
void TNORVEXExprVerifier::VerifyExtendedBinary(TNORVEXExprToken* expToken, bool transform, bool allowUnknown) {
  TNORVEXExprToken* value = expToken->GetArgumentExpToken(0);
  switch (expToken->FTokenOperator) {
    case eoLIKE:
    case eoNOTLIKE:
      for (int32_t i = 0; i < 3 && i < expToken->ArgumentCount(); ++i) {
        VerifyNextToken(expToken->GetArgumentExpToken(i), expToken, transform, allowUnknown);
      }
      // A second pass, so that the arguments are all typed before the first one is checked as a
      // string or memo.
      for (int32_t i = 0; i < 3 && i < expToken->ArgumentCount(); ++i) {
        if (expToken->GetArgumentExpToken(i) != nullptr) CheckStringTypes(expToken->GetArgumentExpToken(i), allowUnknown);
      }
      break;
    case eoIN:
    case eoNOTIN:
    case eoBETWEEN:
    case eoNOTBETWEEN:
    case eoSUBIN:
    case eoNOTSUBIN: {
      // The value is verified once, ahead of the loop, because every other argument is checked
      // against its type.
      VerifyNextToken(value, expToken, transform, allowUnknown);
      for (int32_t i = 1; i < expToken->ArgumentCount(); ++i) {
        TNORVEXExprToken* other = expToken->GetArgumentExpToken(i);
        if (other == nullptr || value == nullptr) continue;
        VerifyNextToken(other, expToken, transform, allowUnknown);
        VerifyDateTimeLiteral(value, other);
        // The value itself may be the string constant. Once a date argument has converted it, it
        // is the date side for the arguments that follow.
        VerifyDateTimeLiteral(other, value);
        // The BETWEEN operators are checked by the rules of equality as well, not by those of
        // ordering.
        CheckBinaryTypes(eoEQ, value, other, allowUnknown);
      }
      break;
    }
    default: break;
  }
  SetTokenType(expToken, NORVEX_BOOLEAN, NORVEX_SUBTYPE_NONE, 2, 0);
}

// ---- Checks ----

void TNORVEXExprVerifier::CheckTypes(TNORVEXExprToken* expToken, TNORVEXDataTypeSet validDataTypes,
                                     TNORVEXSubTypeSet validSubTypes, bool allowUnknownTypes) {
  // Data type 0 means unknown. When allowed, it passes any sets, even empty ones, whatever its
  // subtype.
  if (allowUnknownTypes && expToken->FDataType == 0) return;
  if (validDataTypes.Contains(expToken->FDataType) && validSubTypes.Contains(expToken->FSubType)) return;
  ExpectedTypesError(expToken, validDataTypes, validSubTypes);
}

// The branch decides what the error names: a string with an unsuitable subtype is told the string
// kinds, anything else is told that a memo was expected.
void TNORVEXExprVerifier::CheckStringTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  if (expToken->FDataType == NORVEX_STRING) {
    CheckTypes(expToken, kStringTypes, kStringSubTypes, allowUnknownTypes);
  } else {
    CheckTypes(expToken, {NORVEX_BLOB}, {NORVEX_SUBTYPE_MEMO}, allowUnknownTypes);
  }
}
void TNORVEXExprVerifier::CheckBlobTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, {NORVEX_BLOB}, {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MEMO, NORVEX_SUBTYPE_GRAPHIC},
             allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckStringNumericDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kStringNumericDateTimeTypes, kStringNumericDateTimeSubTypes, allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckBooleanTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  // Integers, including autoincrement ones, pass as booleans; floats and BCD do not.
  CheckTypes(expToken, kBooleanClassTypes, kIntegerSubTypes, allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckNumericTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kNumericTypes, kNumericSubTypes, allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckNumericDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kNumericDateTimeTypes, kNumericSubTypes, allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckIntegerTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kIntegerTypes, kIntegerSubTypes, allowUnknownTypes);
}
void TNORVEXExprVerifier::CheckDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes) {
  CheckTypes(expToken, kDateTimeTypes, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
}

void TNORVEXExprVerifier::CheckUnaryTypes(TNORVEXExprOperator op, TNORVEXExprToken* leftExpToken,
                                          bool allowUnknownTypes) {
  // NOT needs a real boolean. An integer column gets here as one only if the transform has already
  // made it column = TRUE.
  if (op == eoNOT) CheckTypes(leftExpToken, {NORVEX_BOOLEAN}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
  if (op == eoPLUS || op == eoMINUS) CheckNumericTypes(leftExpToken, allowUnknownTypes);
}

// Checks the left operand against the operator's own set, then the right one against a set chosen
// by the left type. When the left type is unknown and that is allowed, no branch matches and the
// right operand is not checked at all.
void TNORVEXExprVerifier::CheckBinaryTypes(TNORVEXExprOperator op, TNORVEXExprToken* left, TNORVEXExprToken* right,
                                           bool allowUnknownTypes) {
  uint8_t l = left->FDataType;
  // A text on the left: strings only opposite a string, else strings and memos.
  auto textRight = [&] {
    if (right->FDataType == NORVEX_STRING) {
      CheckTypes(right, kStringTypes, kStringSubTypes, allowUnknownTypes);
    } else {
      CheckTypes(right, {NORVEX_STRING, NORVEX_BLOB}, kTextSubTypes, allowUnknownTypes);
    }
  };
  // Empty sets contain no type, so only an allowed unknown type gets through.
  auto nothingPasses = [&] { CheckTypes(right, {}, {}, allowUnknownTypes); };
  auto dateOrTimestamp = [&] {
    CheckTypes(right, {NORVEX_DATE, NORVEX_TIMESTAMP}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
  };
  switch (op) {
    case eoEQ:
    case eoNE:
    case eoGT:
    case eoLT:
    case eoGE:
    case eoLE: {
      bool equality = op == eoEQ || op == eoNE;
      // Equality admits more on the left than ordering does: booleans and graphics can be tested
      // for equality but have no order.
      CheckTypes(left, equality ? kEqualityLeftTypes : kOrderingLeftTypes,
                 equality ? kStorableSubTypes : kOrderingLeftSubTypes, allowUnknownTypes);
      if (l == NORVEX_DATE || l == NORVEX_TIMESTAMP) {
        // Dates and timestamps can be compared with each other. String constants opposite them
        // were converted before this check when it is reached through VerifyBinary.
        dateOrTimestamp();
      } else if (IsBlobNotMemo(left)) {
        nothingPasses();
      } else if (IsStringOrMemo(left)) {
        textRight();
      } else if (equality && l == NORVEX_BOOLEAN) {
        CheckBooleanTypes(right, allowUnknownTypes);
      } else if (equality && IsIntegerFamilyType(l)) {
        // Only equality lets an integer face a boolean. For the ordering operators an integer
        // falls through to the numeric rule below, so integer = boolean passes and integer <
        // boolean does not.
        CheckTypes(right, kIntegerComparandTypes, kNumericSubTypes, allowUnknownTypes);
      } else if (IsNumericType(l)) {
        CheckNumericTypes(right, allowUnknownTypes);
      } else if (equality && IsBytesType(l)) {
        CheckTypes(right, {NORVEX_BYTES, NORVEX_VARBYTES}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      } else if (l == NORVEX_TIME) {
        CheckTypes(right, {NORVEX_TIME}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      }
      return;
    }
    case eoAND:
    case eoOR:
      // Integers are not accepted as truth values here; with the transform on, integer columns and
      // constants under AND and OR have become comparisons by now.
      CheckTypes(left, {NORVEX_BOOLEAN}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      if (l == NORVEX_BOOLEAN) CheckTypes(right, {NORVEX_BOOLEAN}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      return;
    case eoADD:
      CheckTypes(left, kAddLeftTypes, kOrderingLeftSubTypes, allowUnknownTypes);
      if (l == NORVEX_DATE || l == NORVEX_TIME || l == NORVEX_TIMESTAMP) {
        // Unlike subtraction, addition takes no date or time on both sides.
        CheckIntegerTypes(right, allowUnknownTypes);
      } else if (IsBlobNotMemo(left)) {
        nothingPasses();
      } else if (IsStringOrMemo(left)) {
        textRight();
      } else if (IsIntegerFamilyType(l)) {
        // Dates and times are allowed on the right because integer + date means the same as date +
        // integer.
        CheckTypes(right, kNumericDateTimeTypes, kNumericSubTypes, allowUnknownTypes);
      } else if (l == NORVEX_FLOAT || l == NORVEX_BCD) {
        CheckNumericTypes(right, allowUnknownTypes);
      }
      return;
    case eoSUB:
      CheckTypes(left, kNumericDateTimeTypes, kNumericSubTypes, allowUnknownTypes);
      if (l == NORVEX_DATE) {
        // A date less a date counts days and a date less an integer is a date; a time or timestamp
        // on the right is refused.
        CheckTypes(right, {NORVEX_DATE, NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_WORD, NORVEX_LARGEINT},
                   kIntegerSubTypes, allowUnknownTypes);
      } else if (IsNumericType(l)) {
        // Refuses 5 - date. The swapped lookup in GetBinaryResultDataType would type it like date
        // - 5, so this check is what keeps the pair out.
        CheckNumericTypes(right, allowUnknownTypes);
      } else if (l == NORVEX_TIME) {
        CheckTypes(right, {NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_TIME, NORVEX_WORD, NORVEX_LARGEINT},
                   kIntegerSubTypes, allowUnknownTypes);
      } else if (l == NORVEX_TIMESTAMP) {
        // The one left type from which a date, a time or a timestamp can all be subtracted.
        CheckTypes(right,
                   {NORVEX_DATE, NORVEX_SMALLINT, NORVEX_INTEGER, NORVEX_TIME, NORVEX_TIMESTAMP, NORVEX_WORD,
                    NORVEX_LARGEINT},
                   kIntegerSubTypes, allowUnknownTypes);
      }
      return;
    case eoMUL:
    case eoDIV:
      CheckNumericTypes(left, allowUnknownTypes);
      // Skipped when the left type is unknown, so the error is not blamed on the right operand.
      if (IsNumericType(l)) CheckNumericTypes(right, allowUnknownTypes);
      return;
    case eoMOD:
      CheckIntegerTypes(left, allowUnknownTypes);
      if (IsIntegerFamilyType(l)) CheckIntegerTypes(right, allowUnknownTypes);
      return;
    default: return;
  }
}

// Checks two neighbouring arguments much as equality does, except that a plain or graphic BLOB may
// stand beside another BLOB, where CheckBinaryTypes accepts nothing.
void TNORVEXExprVerifier::CheckArgumentTypes(TNORVEXExprToken* left, TNORVEXExprToken* right,
                                             bool allowUnknownTypes) {
  CheckTypes(left, kEqualityLeftTypes, kStorableSubTypes, allowUnknownTypes);
  bool rightIsString = right->FDataType == NORVEX_STRING;
  switch (left->FDataType) {
    case NORVEX_STRING:
      if (rightIsString) {
        CheckTypes(right, kStringTypes, kStringSubTypes, allowUnknownTypes);
      } else {
        CheckTypes(right, {NORVEX_STRING, NORVEX_BLOB}, kTextSubTypes, allowUnknownTypes);
      }
      return;
    case NORVEX_DATE:
    case NORVEX_TIMESTAMP:
      CheckTypes(right, {NORVEX_DATE, NORVEX_TIMESTAMP}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      return;
    case NORVEX_BLOB:
      if (left->FSubType != NORVEX_SUBTYPE_MEMO) {
        CheckTypes(right, {NORVEX_BLOB}, {NORVEX_SUBTYPE_NONE, NORVEX_SUBTYPE_MEMO, NORVEX_SUBTYPE_GRAPHIC},
                   allowUnknownTypes);
      } else if (rightIsString) {
        // A memo may stand beside a string or another memo, but not beside a plain or graphic
        // BLOB.
        CheckTypes(right, kStringTypes, kStringSubTypes, allowUnknownTypes);
      } else {
        CheckTypes(right, {NORVEX_BLOB}, {NORVEX_SUBTYPE_MEMO}, allowUnknownTypes);
      }
      return;
    case NORVEX_BOOLEAN: CheckBooleanTypes(right, allowUnknownTypes); return;
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_WORD:
    case NORVEX_LARGEINT: CheckTypes(right, kIntegerComparandTypes, kNumericSubTypes, allowUnknownTypes); return;
    case NORVEX_FLOAT:
    case NORVEX_BCD: CheckNumericTypes(right, allowUnknownTypes); return;
    case NORVEX_BYTES:
    case NORVEX_VARBYTES:
      CheckTypes(right, {NORVEX_BYTES, NORVEX_VARBYTES}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes);
      return;
    case NORVEX_TIME: CheckTypes(right, {NORVEX_TIME}, {NORVEX_SUBTYPE_NONE}, allowUnknownTypes); return;
    default: return;
  }
}

// ---- Result types ----

uint8_t TNORVEXExprVerifier::GetUnaryResultDataType(TNORVEXExprOperator op, uint8_t dataType) {
  // Operators other than NOT and the two signs give 0, the unknown type.
  if (op == eoNOT) return NORVEX_BOOLEAN;
  if (op == eoPLUS || op == eoMINUS) return dataType;
  return 0;
}

uint8_t TNORVEXExprVerifier::GetUnaryResultSubType(TNORVEXExprOperator op, uint8_t, uint8_t subType) {
  return op == eoPLUS || op == eoMINUS ? subType : NORVEX_SUBTYPE_NONE;
}

// Gives a type only; it does not judge whether the pair is allowed, so CheckBinaryTypes has to
// come first. For a comparison, AND or OR the operand types are not looked at.
uint8_t TNORVEXExprVerifier::GetBinaryResultDataType(TNORVEXExprOperator op, uint8_t leftType, uint8_t rightType) {
  if (IsComparison(op) || op == eoAND || op == eoOR) return NORVEX_BOOLEAN;
  uint8_t type = LookupResultType(op, leftType, rightType);
  // The table lists mixed pairs in one order. For 5 + date the first lookup gives 0 and the
  // swapped one finds date + integer, a date. If both fail, the result is 0.
  return type != 0 ? type : LookupResultType(op, rightType, leftType);
}

uint8_t TNORVEXExprVerifier::GetBinaryResultSubType(TNORVEXExprOperator op, uint8_t leftType, uint8_t leftSubType,
                                                    uint8_t rightType, uint8_t rightSubType) {
  // A join with a BLOB on either side is a memo, even when the other side is a string.
  if (op == eoADD && ((leftType == NORVEX_STRING && rightType == NORVEX_BLOB) || leftType == NORVEX_BLOB)) {
    return NORVEX_SUBTYPE_MEMO;
  }
  // Money on one side carries over to the result: a money value times an integer is money. MOD is
  // left out, since it works on integers only.
  if ((op == eoADD || op == eoSUB || op == eoMUL || op == eoDIV) && IsNumericType(leftType) &&
      IsNumericType(rightType) && (leftSubType == NORVEX_SUBTYPE_MONEY || rightSubType == NORVEX_SUBTYPE_MONEY)) {
    return NORVEX_SUBTYPE_MONEY;
  }
  return NORVEX_SUBTYPE_NONE;
}

// ---- Rewrites ----

void TNORVEXExprVerifier::VerifyDateTimeLiteral(TNORVEXExprToken* leftToken, TNORVEXExprToken* rightToken) {
  // The left token's type decides how the constant is read. Other left types leave the right token
  // untouched.
  uint8_t type = leftToken->FDataType;
  if (type != NORVEX_DATE && type != NORVEX_TIME && type != NORVEX_TIMESTAMP) return;
  // Only string constants are converted; a string column or function result is left for the type
  // check to judge.
  if (rightToken->FTokenType != etCONST || rightToken->FDataType != NORVEX_STRING) return;
  // The text is copied out first because the native value is written over the same buffer.
  std::string text = BoundedText(rightToken);
  try {
    switch (type) {
      case NORVEX_DATE: PutNative<int32_t>(rightToken->Value(), StrToAnsiDate(text)); break;
      case NORVEX_TIME: PutNative<int32_t>(rightToken->Value(), StrToAnsiTime(text)); break;
      default: PutNative<double>(rightToken->Value(), DateTimeToTimestamp(StrToAnsiDateTime(text))); break;
    }
  } catch (const EConvertError&) {
    // Text that cannot be read as the wanted type is reported as a type error at the constant, not
    // as a conversion error. Other exceptions pass through.
    ExpectedTypesError(rightToken, kDateTimeTypes, {NORVEX_SUBTYPE_NONE});
  }
  // From here on the constant counts as a value of the left type, with its size and decimals.
  // FTokenLiteral is not touched, so later errors quote the text as written.
  rightToken->FDataType = type;
  rightToken->SetDataSize(leftToken->DataSize());
  rightToken->FDataDecimals = leftToken->FDataDecimals;
}

// Turns a lone value x into x = TRUE, so that columns and constants can stand where a condition is
// expected. Integers are rewritten like booleans, since kBooleanClassTypes holds them too.
void TNORVEXExprVerifier::TransformBooleanExpression(TNORVEXExprToken* expToken, bool transform) {
  if (!transform || !kBooleanClassTypes.Contains(expToken->FDataType)) return;
  TNORVEXExprToken* parent = expToken->FUpperExpToken;
  // Only the root and the operands of NOT, AND and OR are conditions. In a > b the operands are
  // plain values and stay as they are.
  if (parent != nullptr && parent->FTokenOperator != eoNOT && parent->FTokenOperator != eoAND &&
      parent->FTokenOperator != eoOR) {
    return;
  }
  // The parent points to this token, so it has to remain in place. Its content moves to a copy,
  // which becomes the left operand of the new comparison.
  TNORVEXExprTree copy(new TNORVEXExprToken());
  copy->Copy(*expToken);
  copy->FLine = expToken->FLine;
  copy->FColumn = expToken->FColumn;
  copy->FUpperExpToken = expToken;
  for (int32_t i = 0; i < copy->ArgumentCount(); ++i) {
    // The copy's arguments have to point up to the copy, since the original token becomes the =
    // above it.
    if (TNORVEXExprToken* argument = copy->GetArgumentExpToken(i)) argument->FUpperExpToken = copy.get();
  }
  TNORVEXExprTree truth(new TNORVEXExprToken());
  truth->FTokenType = etCONST;
  truth->FTokenLiteral = "TRUE";
  truth->FDataType = NORVEX_BOOLEAN;
  truth->SetDataSize(2);
  // Booleans are stored as 16-bit words, with 1 for true.
  PutNative<uint16_t>(truth->Value(), 1);
  truth->FLine = expToken->FLine;
  truth->FColumn = expToken->FColumn;
  truth->FUpperExpToken = expToken;

  expToken->FTokenType = etBINARY;
  // With this operator the token no longer counts as a boolean position for its operands, so
  // verifying the tree again does not wrap them a second time.
  expToken->FTokenOperator = eoEQ;
  NORVEX_STRING_ASSIGN_WARNING_OFF
  expToken->FTokenLiteral = "=";
  NORVEX_STRING_ASSIGN_WARNING_ON
  expToken->FDataType = NORVEX_BOOLEAN;
  expToken->SetDataSize(2);
  // Done only after the copy was made, which keeps the arguments.
  expToken->SetArgumentCount(0);
  // Both new tokens are held by smart pointers until here, so an exception in the steps above
  // frees them. Now they pass to the raw operand pointers.
  expToken->FLeftExpToken = copy.release();
  expToken->FRightExpToken = truth.release();
}

// Checks a list of arguments, from index first to the end, that have to agree in type, and gives
// the token a type that follows from them. The name serves only for the error message.
void TNORVEXExprVerifier::VerifyMultipleExpressions(const std::string& name, int32_t first, bool allowUnknownTypes,
                                                    bool transform, TNORVEXExprToken* expToken) {
  int32_t count = expToken->ArgumentCount();
  TNORVEXExprToken* firstArgument = expToken->GetArgumentExpToken(first);
  // Without a first argument there is no type to take, so the token is left unchanged.
  if (firstArgument == nullptr) return;
  bool anyValue = false;
  for (int32_t i = first; i < count; ++i) {
    TNORVEXExprToken* argument = expToken->GetArgumentExpToken(i);
    if (argument != nullptr && !argument->FIsNull) anyValue = true;
  }
  // A list of nulls alone is refused; absent arguments do not count as values either.
  if (!anyValue) {
    GeneralError(firstArgument, "At least one of the " + name + " expression " + "arguments must be a non-NULL value");
  }
  for (int32_t i = first; i + 1 < count; ++i) {
    TNORVEXExprToken* a = expToken->GetArgumentExpToken(i);
    TNORVEXExprToken* b = expToken->GetArgumentExpToken(i + 1);
    if (a == nullptr || b == nullptr) continue;
    // Only neighbours are compared. A constant converted in one pair is the left side of the next,
    // so a date is handed on to the right through a run of string constants.
    VerifyDateTimeLiteral(a, b);
    VerifyDateTimeLiteral(b, a);
    CheckArgumentTypes(a, b, true);
  }
  (void)allowUnknownTypes;  // neighbours are always compared with unknown types allowed
  SetTokenType(expToken, firstArgument->FDataType, firstArgument->FSubType, firstArgument->DataSize(),
               firstArgument->FDataDecimals);
  for (int32_t i = first; i < count; ++i) {
    TNORVEXExprToken* argument = expToken->GetArgumentExpToken(i);
    if (argument == nullptr) continue;
    // The token takes over the type of an argument that exceeds the result so far in size or in
    // decimals. For smallint, integer and float the sizes 2, 4 and 8 lead to float. With equal
    // size and decimals the earlier type stays.
    if (argument->DataSize() > expToken->DataSize() || argument->FDataDecimals > expToken->FDataDecimals) {
      SetTokenType(expToken, argument->FDataType, argument->FSubType, argument->DataSize(), argument->FDataDecimals);
    }
  }
  // Comes last because it tests the type just settled, and turns a boolean or integer result into
  // a comparison where a condition is expected.
  TransformBooleanExpression(expToken, transform);
}

// ---- Token kinds ----

void TNORVEXExprVerifier::CheckFieldTokenType(TNORVEXExprToken* expToken) {
  // A column that TransformBooleanExpression has rewritten is of kind etBINARY and no longer
  // passes this test.
  if (expToken->FTokenType != etFIELD) ExpectedTokenTypesError(expToken, {etFIELD});
}
void TNORVEXExprVerifier::CheckConstantTokenType(TNORVEXExprToken* expToken) {
  if (expToken->FTokenType != etCONST) ExpectedTokenTypesError(expToken, {etCONST});
}
void TNORVEXExprVerifier::CheckFieldConstantTokenType(TNORVEXExprToken* expToken) {
  if (expToken->FTokenType != etFIELD && expToken->FTokenType != etCONST) {
    ExpectedTokenTypesError(expToken, {etFIELD, etCONST});
  }
}

// ---- Errors ----

std::string TNORVEXExprVerifier::GetTypeLiterals(TNORVEXDataTypeSet dataTypes, TNORVEXSubTypeSet subTypes) {
  // NULL heads every list and is not counted in names.
  std::string list = "NULL";
  int names = 0;
  auto add = [&](const char* name) {
    list += ", ";
    list += name;
    ++names;
  };
  // Where a type has subtypes with names of their own, each allowed subtype adds one name, and the
  // plain name appears only if NORVEX_SUBTYPE_NONE is allowed.
  if (dataTypes.Contains(NORVEX_STRING)) {
    if (subTypes.Contains(NORVEX_SUBTYPE_FIXEDCHAR)) add("FixedChar");
    if (subTypes.Contains(NORVEX_SUBTYPE_GUID)) add("GUID");
    if (subTypes.Contains(NORVEX_SUBTYPE_NONE)) add("String");
  }
  if (dataTypes.Contains(NORVEX_BYTES)) add("Bytes");
  if (dataTypes.Contains(NORVEX_VARBYTES)) add("VarBytes");
  if (dataTypes.Contains(NORVEX_BOOLEAN)) add("Boolean");
  if (dataTypes.Contains(NORVEX_SMALLINT)) add("SmallInt");
  if (dataTypes.Contains(NORVEX_WORD)) add("Word");
  if (dataTypes.Contains(NORVEX_INTEGER)) {
    if (subTypes.Contains(NORVEX_SUBTYPE_AUTOINC)) add("AutoInc");
    if (subTypes.Contains(NORVEX_SUBTYPE_NONE)) add("Integer");
  }
  if (dataTypes.Contains(NORVEX_LARGEINT)) add("LargeInt");
  if (dataTypes.Contains(NORVEX_FLOAT)) {
    if (subTypes.Contains(NORVEX_SUBTYPE_MONEY)) add("Currency");
    if (subTypes.Contains(NORVEX_SUBTYPE_NONE)) add("Float");
  }
  if (dataTypes.Contains(NORVEX_BCD)) add("BCD");
  if (dataTypes.Contains(NORVEX_DATE)) add("Date");
  if (dataTypes.Contains(NORVEX_TIME)) add("Time");
  if (dataTypes.Contains(NORVEX_TIMESTAMP)) add("Timestamp");
  if (dataTypes.Contains(NORVEX_BLOB)) {
    if (subTypes.Contains(NORVEX_SUBTYPE_MEMO)) add("Memo");
    if (subTypes.Contains(NORVEX_SUBTYPE_GRAPHIC)) add("Graphic");
    if (subTypes.Contains(NORVEX_SUBTYPE_NONE)) add("BLOB");
  }
  // The type names contain no spaces, so the last space is the one before the last name. The date
  // and time types give "NULL, Date, Time, or Timestamp"; a single name keeps just the comma.
  if (names >= 2) list.replace(list.rfind(' '), 1, " or ");
  return list + " expression";
}

std::string TNORVEXExprVerifier::GetTokenTypeLiterals(TNORVEXTokenTypeSet tokenTypes) {
  struct TKindName {
    TNORVEXExprTokenType Kind;
    const char* Name;
  };
  static const TKindName kNames[] = {
      {etUNARY, "unary operator"}, {etBINARY, "binary operator"}, {etCOMPARE, "compare operator"},
      {etEXTBINARY, "extended binary operator"}, {etFIELD, "column name"}, {etCONST, "constant value"},
      {etFUNC, "function name"},
  };
  std::string list;
  std::string last;
  int names = 0;
  for (const TKindName& entry : kNames) {
    if (!tokenTypes.Contains(entry.Kind)) continue;
    if (names > 0) list += ", ";
    list += entry.Name;
    last = entry.Name;
    ++names;
  }
  // These names contain spaces, so the place for "or" is found from the length of the last name:
  // "column name, constant value" becomes "column name, or constant value".
  if (names >= 2) list.insert(list.size() - last.size(), "or ");
  return list;
}

// The message quotes the offending token's literal and carries its line and column, as in the two
// methods after it.
void TNORVEXExprVerifier::ExpectedTypesError(TNORVEXExprToken* expToken, TNORVEXDataTypeSet expectedDataTypes,
                                             TNORVEXSubTypeSet expectedSubTypes) {
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName,
                 "Expected " + GetTypeLiterals(expectedDataTypes, expectedSubTypes) + " but instead found " +
                     expToken->FTokenLiteral + " in " + FErrorContext,
                 expToken->FLine, expToken->FColumn);
}

void TNORVEXExprVerifier::ExpectedExpressionError(TNORVEXExprToken* expToken, const std::string& expectedExpression) {
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName,
                 "Expected " + expectedExpression + " but instead found " + expToken->FTokenLiteral + " in " +
                     FErrorContext,
                 expToken->FLine, expToken->FColumn);
}

void TNORVEXExprVerifier::ExpectedTokenTypesError(TNORVEXExprToken* expToken, TNORVEXTokenTypeSet expectedTokenTypes) {
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName,
                 "Expected " + GetTokenTypeLiterals(expectedTokenTypes) + " but instead found " +
                     expToken->FTokenLiteral + " in " + FErrorContext,
                 expToken->FLine, expToken->FColumn);
}

void TNORVEXExprVerifier::GeneralError(int32_t line, int32_t column, const std::string& errorMessage) {
  RaiseExprError(FErrorCode, FErrorDBName, FErrorTableName, errorMessage + " in " + FErrorContext, line, column);
}

void TNORVEXExprVerifier::GeneralError(TNORVEXExprToken* expToken, const std::string& errorMessage) {
  TNORVEXExprToken* at = GetLeftMostToken(expToken);
  // Falls back to the given token for the position when no leftmost token is found.
  if (at == nullptr) at = expToken;
  GeneralError(at->FLine, at->FColumn, errorMessage);
}

}  // namespace norvex
