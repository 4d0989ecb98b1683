// The values of INSERT and UPDATE: evaluated where each kind sees its columns, then written into the record
// buffer of the target in the column's type.
#include <algorithm>
#include <array>
#include <cstring>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_convert.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

namespace {

// A non-BLOB value goes through a work buffer of this size before it is converted and stored; one zero byte
// more ends a text that fills it.
constexpr size_t kValueWorkBufferSize = 513;
// Room that a value of a fixed-size type (number, date, time, BCD) takes at most, converted or not.
constexpr size_t kFixedValueRoom = 64;

}  // namespace

void TNORVEXQueryManager::EvaluateInsertValueExpression(TNORVEXExprToken* tree) {
  EvaluateExpressionToken(tree, nullptr, this, static_cast<uint32_t>(FLocaleID), nullptr);
}

void TNORVEXQueryManager::EvaluateSubSelectInsertValueExpression(TNORVEXQueryManager& subSelect,
                                                                 uint8_t* recordBuffer, TNORVEXExprToken* tree) {
  EvaluateExpressionToken(tree, recordBuffer, &subSelect, static_cast<uint32_t>(FLocaleID), EvaluateResultFieldData);
}

void TNORVEXQueryManager::EvaluateUpdateValueExpression(TNORVEXExprToken* tree) {
  EvaluateExpressionToken(tree, nullptr, this, static_cast<uint32_t>(FLocaleID), EvaluateExpressionFieldData);
}

void TNORVEXQueryManager::StoreUpdateValue(const TNORVEXUpdateField& field, TNORVEXUpdateValue& value,
                                           uint8_t* recordBuffer, bool isUpdate) {
  TNORVEXCursor& cursor = *field.FSourceTable->FCursor;
  const TNORVEXExprToken& result = *value.FExpressionTokens;
  const int32_t number = field.FFieldNum;
  if (field.FDataType == NORVEX_BLOB) {
    // An UPDATE replaces the BLOB's bytes; NULL leaves it empty rather than blank.
    if (result.FIsNull && !isUpdate) {
      cursor.PutField(number, recordBuffer, nullptr, false, false);
      return;
    }
    int32_t size = 0;
    cursor.OpenBlob(number, recordBuffer, NORVEX_BLOB_READWRITE, true, false, size);
    if (isUpdate) cursor.TruncateBlob(number, recordBuffer, 0, true);
    if (result.FIsNull) return;
    // Texts go in without their terminating zero.
    const bool text = result.FDataType == NORVEX_STRING ||
                      (result.FDataType == NORVEX_BLOB && result.FSubType == NORVEX_SUBTYPE_MEMO);
    const int32_t bytes = std::max(result.DataSize() - (text ? 1 : 0), 0);
    cursor.PutBlob(number, recordBuffer, 0, result.Value(), bytes, true);
    return;
  }
  if (result.FIsNull) {
    cursor.PutField(number, recordBuffer, nullptr, false, false);
    return;
  }
  // Zeros behind the value, as far as a conversion or the column's bytes can reach: the whole buffer is not
  // cleared for every row.
  std::array<uint8_t, kValueWorkBufferSize + 1> work;
  const size_t taken = std::min<size_t>(static_cast<size_t>(std::max(result.DataSize(), 0)), kValueWorkBufferSize);
  std::memcpy(work.data(), result.Value(), taken);
  const size_t reach =
      std::min(work.size(), std::max({taken, static_cast<size_t>(field.FDataSize), kFixedValueRoom}) + 1);
  std::memset(work.data() + taken, 0, reach - taken);
  if (result.FDataType != field.FDataType &&
      !ConvertExpression(result.FDataType, static_cast<uint16_t>(taken),
                         result.FDataDecimals, field.FDataType, field.FDataSize, field.FDataDecimals, work.data())) {
    Statement().ExecuteError("Internal error: type mismatch between column " + field.FFieldName +
                             " and constant value " + value.FExpressionLiteral + " in " +
                             (isUpdate ? "UPDATE" : "INSERT") + " statement");
  }
  cursor.PutField(number, recordBuffer, work.data(), false, false);
}

}  // namespace norvex
