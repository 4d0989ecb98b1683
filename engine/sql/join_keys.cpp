// A join whose condition names the whole unique key of its target reads the target by one key look-up for
// each combination of the tables above, in place of resetting its filter and building the filter's bitmap
// again: the same record, as at most one record of the target can hold the key.
#include <algorithm>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

bool KeyableType(TNORVEXNativeDataType type) {
  switch (type) {
    case NORVEX_SMALLINT:
    case NORVEX_INTEGER:
    case NORVEX_WORD:
    case NORVEX_LARGEINT:
    case NORVEX_DATE:
    case NORVEX_TIME: return true;
    default: return false;
  }
}

bool CollectEqualities(TNORVEXExprToken* node, std::vector<TNORVEXExprToken*>& equalities) {
  if (node == nullptr) return false;
  if (node->FTokenType == etBINARY && node->FTokenOperator == eoAND)
    return CollectEqualities(node->FLeftExpToken, equalities) && CollectEqualities(node->FRightExpToken, equalities);
  if (!IsComparisonToken(node) || node->FTokenOperator != eoEQ || node->FCaseInsensitive || node->FPartialLength != 0)
    return false;
  equalities.push_back(node);
  return true;
}

int32_t FindUniqueKeyIndex(TNORVEXCursor& cursor, const std::vector<uint16_t>& physicalFields) {
  for (int32_t pos = 0; pos <= cursor.GetIndexCount(); ++pos) {
    const TNORVEXIndexDefinition& index = cursor.GetIndexDefinition(pos);
    if (!index.KeyUnique || index.RemoveIndex || index.KeySize == 0 || index.KeyFieldCount != physicalFields.size())
      continue;
    const bool covered = std::all_of(physicalFields.begin(), physicalFields.end(), [&](uint16_t field) {
      const uint16_t number = cursor.GetPhysicalFieldDefinitionByPos(field).FieldNum;
      const auto end = index.KeyFields.begin() + index.KeyFieldCount;
      return std::find(index.KeyFields.begin(), end, static_cast<int16_t>(number)) != end;
    });
    if (covered) return pos;
  }
  return -1;
}

bool TNORVEXJoin::DecideKeyLookup() {
  TNORVEXSourceTable& target = *FTargetTable;
  TNORVEXCursor& cursor = *target.FCursor;
  // Anything the target's filter or reading does beyond the key stays with the filter.
  if (target.FJoinScanTokens != nullptr || !target.FJoins.empty() || cursor.IsRemote()) return false;
  std::vector<TNORVEXExprToken*> equalities;
  if (!CollectEqualities(FJoinTokens.get(), equalities)) return false;
  std::vector<TKeyPart> parts;
  for (TNORVEXExprToken* equality : equalities) {
    TNORVEXExprToken* left = equality->FLeftExpToken;
    TNORVEXExprToken* right = equality->FRightExpToken;
    if (left == nullptr || right == nullptr || left->FTokenType != etFIELD || right->FTokenType != etFIELD) return false;
    if (right->FDataSource == &target) std::swap(left, right);
    auto* other = dynamic_cast<TNORVEXSourceTable*>(right->FDataSource);
    if (left->FDataSource != &target || other == nullptr || other == &target) return false;
    if (left->FFieldNumber == 0 || left->FFieldNumber > cursor.GetPhysicalFieldCount()) return false;
    const TNORVEXFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(left->FFieldNumber);
    if (field.ExpressionField || !KeyableType(field.DataType) || right->FDataType != field.DataType ||
        right->DataSize() != static_cast<int32_t>(field.DataSize))
      return false;
    for (const TKeyPart& part : parts)
      if (part.TargetField == left->FFieldNumber) return false;
    parts.push_back({right, left->FFieldNumber});
  }
  // A unique index whose key fields are exactly the compared fields.
  std::vector<uint16_t> fields;
  for (const TKeyPart& part : parts) fields.push_back(part.TargetField);
  const int32_t pos = FindUniqueKeyIndex(cursor, fields);
  if (pos < 0) return false;
  FKeyIndexPos = static_cast<uint8_t>(pos);
  FKeyParts = std::move(parts);
  FKeyRecord.assign(cursor.RecordSize(), 0);
  return true;
}

bool TNORVEXJoin::KeyLookupApplies() {
  // The first combination of an execution builds the filter, which writes the plan.
  if (FJoinFilterHandle == 0) return false;
  if (FKeyLookup == TKeyLookup::Undecided) FKeyLookup = DecideKeyLookup() ? TKeyLookup::Ready : TKeyLookup::Refused;
  if (FKeyLookup != TKeyLookup::Ready) return false;
  // Another filter or a range on the target (a WHERE condition of its own) must be passed too.
  const TNORVEXCursor& cursor = *FTargetTable->FCursor;
  return cursor.Filters().size() == 1 && !cursor.RangeInEffect();
}

bool TNORVEXJoin::ReadTargetByKey() {
  TNORVEXSourceTable& target = *FTargetTable;
  TNORVEXCursor& cursor = *target.FCursor;
  TNORVEXQueryManager& query = *FSourceTable->FQueryManager;
  const auto locale = static_cast<uint32_t>(query.FLocaleID);
  // Keys are built and sought in the active index: the target's reading order is free, as each combination
  // above meets at most one of its records.
  if (cursor.IndexPos() != FKeyIndexPos) cursor.SetIndexPos(FKeyIndexPos);
  std::fill(FKeyRecord.begin(), FKeyRecord.end(), uint8_t{0});
  for (const TKeyPart& part : FKeyParts) {
    EvaluateExpressionToken(part.Outer, nullptr, &query, locale, TNORVEXQueryManager::EvaluateExpressionFieldData);
    cursor.PutPhysicalField(part.TargetField, FKeyRecord.data(), part.Outer->FIsNull ? nullptr : part.Outer->Value(),
                            false);
  }
  target.FReadByKey = true;
  target.FEndOfTable = false;
  target.FBeginOfTable = false;
  uint8_t* buffer = target.FCurRecordBuffer.data();
  if (cursor.ExactFind(FKeyRecord.data(), buffer) && buffer[NORVEX_RECORD_STATUS_POS] == 0) return true;
  target.FEndOfTable = true;
  std::fill(target.FCurRecordBuffer.begin(), target.FCurRecordBuffer.end(), uint8_t{0});
  return false;
}

}  // namespace norvex
