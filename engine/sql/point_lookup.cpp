// A SELECT of one table whose WHERE condition names the whole key of a unique index (id = ?, or equalities on
// every field of a compound key) reads its one possible record by a key look-up at each execution, in place of
// building a filter and its bitmap: the same record, found through the same index pages.
#include <algorithm>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/join_tokens.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/source_table.h"
#include "engine/sql/statement_kinds.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

bool TNORVEXQueryManager::SeekWhereByKey(TNORVEXExprToken* tree, TNORVEXSourceTable& table) {
  // Only a plain canned SELECT of one table: joins, merges, sub-selects, plans, live results and reading in
  // an index's order keep their filters.
  if (FQueryType != NORVEX_SQL_SELECT || FLiveResult || FSimpleFunctionResult || FJoinedResult ||
      FSourceTables.size() != 1 || GetGeneratePlan() || !FSubQueries.empty() || !FMergeQueries.empty() ||
      FSubSelectType != stNone || IsMergePartner() || (FOrderedResult && FOrderByExistingIndex))
    return false;
  if (&table != GetMasterSourceTable() || !table.FJoins.empty() || table.FJoinScanTokens != nullptr) return false;
  TNORVEXCursor& cursor = *table.FCursor;
  if (cursor.IsRemote() || !cursor.Filters().empty() || cursor.RangeInEffect()) return false;
  std::vector<TNORVEXExprToken*> equalities;
  if (!CollectEqualities(tree, equalities)) return false;
  std::vector<uint16_t> fields;
  std::vector<const TNORVEXExprToken*> values;
  for (TNORVEXExprToken* equality : equalities) {
    const TNORVEXExprToken* field = equality->FLeftExpToken;
    const TNORVEXExprToken* value = equality->FRightExpToken;
    if (field == nullptr || value == nullptr) return false;
    if (value->FTokenType == etFIELD) std::swap(field, value);
    if (field->FTokenType != etFIELD || value->FTokenType != etCONST) return false;
    if (field->FFieldNumber == 0 || field->FFieldNumber > cursor.GetPhysicalFieldCount()) return false;
    const TNORVEXFieldDefinition& definition = cursor.GetPhysicalFieldDefinitionByPos(field->FFieldNumber);
    // A blank value, or one outside the field's type, is left to the filter, as is any value not of the
    // field's own type.
    if (definition.ExpressionField || !KeyableType(definition.DataType) || value->FIsNull || value->FInvalidValue ||
        value->FDataType != definition.DataType || value->DataSize() != static_cast<int32_t>(definition.DataSize))
      return false;
    if (std::find(fields.begin(), fields.end(), field->FFieldNumber) != fields.end()) return false;
    fields.push_back(field->FFieldNumber);
    values.push_back(value);
  }
  const int32_t pos = FindUniqueKeyIndex(cursor, fields);
  if (pos < 0) return false;
  table.FSeekKeyRecord.assign(cursor.RecordSize(), 0);
  for (size_t i = 0; i < fields.size(); ++i)
    cursor.PutPhysicalField(fields[i], table.FSeekKeyRecord.data(), values[i]->Value(), false);
  table.FSeekIndexPos = static_cast<uint8_t>(pos);
  table.FSeekByKey = true;
  return true;
}

void TNORVEXSourceTable::SeekKeyRecord() {
  TNORVEXCursor& cursor = *FCursor;
  // The statement meets at most one record in any order: the table stays on the key's index.
  if (cursor.IndexPos() != FSeekIndexPos) cursor.SetIndexPos(FSeekIndexPos);
  FReadByKey = true;
  uint8_t* buffer = FCurRecordBuffer.data();
  const bool found = cursor.ExactFind(FSeekKeyRecord.data(), buffer) && buffer[NORVEX_RECORD_STATUS_POS] == 0;
  FEndOfTable = !found;
  FBeginOfTable = !found;
  if (!found) std::fill(FCurRecordBuffer.begin(), FCurRecordBuffer.end(), uint8_t{0});
}

}  // namespace norvex
