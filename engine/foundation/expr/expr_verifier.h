#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/foundation/base_object.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/native_types.h"

namespace norvex {

// A set of native data types (codes 0 to 31; larger codes are never members).
class TNORVEXDataTypeSet {
 public:
  constexpr TNORVEXDataTypeSet() = default;
  constexpr TNORVEXDataTypeSet(std::initializer_list<TNORVEXNativeDataType> types) {
    for (TNORVEXNativeDataType t : types) FBits |= Bit(t);
  }
  constexpr bool Contains(TNORVEXNativeDataType type) const { return (FBits & Bit(type)) != 0; }

 private:
  static constexpr uint32_t Bit(TNORVEXNativeDataType type) { return type < 32 ? (uint32_t{1} << type) : 0; }
  uint32_t FBits = 0;
};

// A set of native subtypes (codes 0 to 63).
class TNORVEXSubTypeSet {
 public:
  constexpr TNORVEXSubTypeSet() = default;
  constexpr TNORVEXSubTypeSet(std::initializer_list<TNORVEXNativeSubType> subTypes) {
    for (TNORVEXNativeSubType s : subTypes) FBits |= Bit(s);
  }
  constexpr bool Contains(TNORVEXNativeSubType subType) const { return (FBits & Bit(subType)) != 0; }

 private:
  static constexpr uint64_t Bit(TNORVEXNativeSubType subType) { return subType < 64 ? (uint64_t{1} << subType) : 0; }
  uint64_t FBits = 0;
};

// A set of token kinds, for the token-kinds error.
class TNORVEXTokenTypeSet {
 public:
  constexpr TNORVEXTokenTypeSet(std::initializer_list<TNORVEXExprTokenType> kinds) {
    for (TNORVEXExprTokenType k : kinds) FBits = static_cast<uint16_t>(FBits | (1u << k));
  }
  constexpr bool Contains(TNORVEXExprTokenType kind) const { return kind < 16 && ((FBits >> kind) & 1u) != 0; }

 private:
  uint16_t FBits = 0;
};

// Binds a column reference: fills the field token's number, type, subtype, data size and decimals and answers
// true, or answers false for a column that does not exist.
using pNORVEXVerifyFieldCallback = bool (*)(TNORVEXBaseObject* clientData, TNORVEXExprToken* fieldToken);

// The type checker of expression trees. It walks a parsed tree once, settles every node's data type, subtype,
// data size and decimals, checks operands and arguments, and rewrites in place: string constants compared with
// dates, times or timestamps become values of that type, and (on request) a bare boolean or integer operand of
// a condition becomes a comparison with TRUE. Columns are bound by the owner's field callback; without one a
// column stays untyped.
//
// Every error is raised through the expression services with FErrorCode, the names and a message ending in
// " in " + FErrorContext; the first error stops the walk, and what was settled or converted before stays.
// The checks and error routines are public: the SQL engine uses them for its own clauses. One thread at a time.
class TNORVEXExprVerifier : public TNORVEXBaseObject {
 public:
  explicit TNORVEXExprVerifier(TNORVEXBaseObject* owner) : FOwner(owner) {}

  void SetFieldCallback(TNORVEXBaseObject* clientData, pNORVEXVerifyFieldCallback fieldCallback);

  // Verifies the whole tree (its root's parent link becomes null).
  void VerifyExpression(TNORVEXExprToken* expression, bool transformBooleans, bool allowUnknownTypes);

  // ---- Type checks: raise the types error unless the token's type and subtype are in the sets (or, when
  // unknown types are allowed, its type is still 0). ----
  void CheckTypes(TNORVEXExprToken* expToken, TNORVEXDataTypeSet validDataTypes, TNORVEXSubTypeSet validSubTypes,
                  bool allowUnknownTypes);
  void CheckStringTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckBlobTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckStringNumericDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckBooleanTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckNumericTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckNumericDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckIntegerTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);
  void CheckDateTimeTypes(TNORVEXExprToken* expToken, bool allowUnknownTypes);

  void CheckUnaryTypes(TNORVEXExprOperator op, TNORVEXExprToken* leftExpToken, bool allowUnknownTypes);
  void CheckBinaryTypes(TNORVEXExprOperator op, TNORVEXExprToken* leftExpToken, TNORVEXExprToken* rightExpToken,
                        bool allowUnknownTypes);
  // Neighbouring alternatives, custom-function parameters and assignments: the right value must fit the left.
  void CheckArgumentTypes(TNORVEXExprToken* leftExpToken, TNORVEXExprToken* rightExpToken, bool allowUnknownTypes);

  static uint8_t GetUnaryResultDataType(TNORVEXExprOperator op, uint8_t dataType);
  static uint8_t GetUnaryResultSubType(TNORVEXExprOperator op, uint8_t dataType, uint8_t subType);
  static uint8_t GetBinaryResultDataType(TNORVEXExprOperator op, uint8_t leftType, uint8_t rightType);
  static uint8_t GetBinaryResultSubType(TNORVEXExprOperator op, uint8_t leftType, uint8_t leftSubType,
                                        uint8_t rightType, uint8_t rightSubType);

  // A string constant on the right of a date, time or timestamp on the left becomes a value of that type, in
  // place; a text that is no such literal raises the types error with the date-time class.
  void VerifyDateTimeLiteral(TNORVEXExprToken* leftToken, TNORVEXExprToken* rightToken);
  // With transform set, a boolean or integer token whose parent is null, NOT, AND or OR becomes token = TRUE:
  // the token keeps its place and becomes the comparison; a copy, which takes over its children and arguments,
  // becomes the left operand.
  void TransformBooleanExpression(TNORVEXExprToken* expToken, bool transform);
  // The type of IF, IFNULL, NULLIF, COALESCE and CASE: the widest of the arguments from `first` on.
  void VerifyMultipleExpressions(const std::string& name, int32_t first, bool allowUnknownTypes, bool transform,
                                 TNORVEXExprToken* expToken);

  void CheckFieldTokenType(TNORVEXExprToken* expToken);
  void CheckConstantTokenType(TNORVEXExprToken* expToken);
  void CheckFieldConstantTokenType(TNORVEXExprToken* expToken);

  // SQL data types (CAST targets and column definitions): the data size and decimals from the type's length,
  // precision and scale arguments, within their limits.
  void VerifyDataTypeToken(TNORVEXExprToken* expToken);
  void CheckCastTypes(TNORVEXExprToken* sourceToken, TNORVEXExprToken* destToken, bool allowUnknownTypes);

  // ---- Errors ----
  [[noreturn]] void ExpectedTypesError(TNORVEXExprToken* expToken, TNORVEXDataTypeSet expectedDataTypes,
                                       TNORVEXSubTypeSet expectedSubTypes);
  [[noreturn]] void ExpectedExpressionError(TNORVEXExprToken* expToken, const std::string& expectedExpression);
  [[noreturn]] void ExpectedTokenTypesError(TNORVEXExprToken* expToken, TNORVEXTokenTypeSet expectedTokenTypes);
  [[noreturn]] void GeneralError(int32_t line, int32_t column, const std::string& errorMessage);
  // At the position of the tree's GetLeftMostToken.
  [[noreturn]] void GeneralError(TNORVEXExprToken* expToken, const std::string& errorMessage);

  // "NULL, Date, Time, or Timestamp expression".
  static std::string GetTypeLiterals(TNORVEXDataTypeSet dataTypes, TNORVEXSubTypeSet subTypes);
  // "column name, or constant value".
  static std::string GetTokenTypeLiterals(TNORVEXTokenTypeSet tokenTypes);

  TNORVEXBaseObject* FOwner;
  uint16_t FErrorCode = 0;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  TNORVEXBaseObject* FFieldClientData = nullptr;
  pNORVEXVerifyFieldCallback FFieldCallback = nullptr;

 private:
  void VerifyNextToken(TNORVEXExprToken* expToken, TNORVEXExprToken* parent, bool transform, bool allowUnknown);
  void VerifyBinary(TNORVEXExprToken* expToken, bool allowUnknown);
  void VerifyExtendedBinary(TNORVEXExprToken* expToken, bool transform, bool allowUnknown);
  void VerifyFunction(TNORVEXExprToken* expToken, bool transform, bool allowUnknown);
  void VerifyArguments(TNORVEXExprToken* call, int32_t from, int32_t to, bool transform, bool allowUnknown);
  void VerifyAggregate(TNORVEXExprToken* call, bool allowUnknown);
  void VerifyCast(TNORVEXExprToken* call, bool transform, bool allowUnknown);
  void VerifyExtract(TNORVEXExprToken* call, bool allowUnknown);
  void VerifyTableName(TNORVEXExprToken* call, bool allowUnknown);
  void VerifyCustomFunction(TNORVEXExprToken* call, bool transform, bool allowUnknown);
};

// The type, subtype, size and decimals a token takes over from another.
void SetTokenType(TNORVEXExprToken* token, uint8_t dataType, uint8_t subType, int32_t dataSize, uint8_t decimals);

// Largest result size REPEAT is verified to, terminator included.
constexpr int64_t NORVEX_EXPR_MAX_REPEAT_SIZE = 16 * 1024 * 1024;

}  // namespace norvex
