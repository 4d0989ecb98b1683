// INSERT ... VALUES appends one record; INSERT ... SELECT appends one record per row of the sub-select's result,
// in a transaction of its own unless the caller's is running.
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/change_transaction.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

// Fills the master table's current record buffer from the statement's update values and appends it
// through the master's cursor, once for a value list or once per undeleted row of the sub-select.
// Both methods keep the same order: initialise the buffer, evaluate each expression, store its
// result in the field at the same index, append. When a step throws, BLOBs opened for the pending
// record are freed and the exception goes on to the caller.
bool TNORVEXQueryManager::ExecuteInsertQuery() {
  FRowsAffected = 0;
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  TNORVEXCursor& cursor = *master.FCursor;
  uint8_t* record = master.FCurRecordBuffer.data();
  cursor.InitRecord(record);
  try {
    for (size_t i = 0; i < FUpdateFields.size(); ++i) {
      TNORVEXUpdateValue& value = *FUpdateValues[i];
      EvaluateInsertValueExpression(value.FExpressionTokens.get());
      StoreUpdateValue(*FUpdateFields[i], value, record, false);
    }
    cursor.AppendRecord(record, true, true, false, false, false);
  } catch (...) {
    // The BLOBs opened on the record that was not appended.
    if (FHasBlobFields) cursor.FreeAllBlobs(true);
    throw;
  }
  // Set after the append, so an exception leaves the count at 0.
  FRowsAffected = 1;
  return true;
}

// The sub-select has to be executed beforehand, since its result cursor is dereferenced at once.
// The result is false when progress stopped the loop; errors leave as exceptions.
bool TNORVEXQueryManager::ExecuteSubSelectInsertQuery() {
  TNORVEXQueryManager& subSelect = *FSubQueries.front();
  TNORVEXCursor& source = *subSelect.FResultCursor;
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  TNORVEXCursor& cursor = *master.FCursor;
  uint8_t* target = master.FCurRecordBuffer.data();
  std::vector<uint8_t> row(source.RecordSize());
  FRowsAffected = 0;
  TNORVEXChangeProgress progress(*this, source.GetRecordCount(), cursor.DatabaseManager().GetProgressPercent());
  TNORVEXChangeTransaction transaction(*this, cursor);
  bool aborted = false;
  try {
    source.SetToBegin();
    while (source.GetNextRecord(row.data()) == 0) {
      if (progress.Step()) {
        aborted = true;
        break;
      }
      // Tested after the progress step, so deleted rows still advance the progress.
      if (row[NORVEX_RECORD_STATUS_POS] == NORVEX_RECORD_DELETED) continue;
      cursor.InitRecord(target);
      for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        TNORVEXUpdateValue& value = *FUpdateValues[i];
        EvaluateSubSelectInsertValueExpression(subSelect, row.data(), value.FExpressionTokens.get());
        StoreUpdateValue(*FUpdateFields[i], value, target, false);
      }
      cursor.AppendRecord(target, true, true, false, false, false);
      transaction.RowWritten();
    }
    // The loop breaks before a record is begun, so an abort has no half-filled record to clean up.
    if (aborted) {
      transaction.Abort();
    } else {
      transaction.Complete();
    }
  } catch (...) {
    if (FHasBlobFields) cursor.FreeAllBlobs(true);
    transaction.Fail();
    throw;
  }
  if (!aborted) progress.Finish();
  return !aborted;
}

}  // namespace norvex
