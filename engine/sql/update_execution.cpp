// UPDATE: every candidate row of the master table (joined or not) is locked, given its new values and written
// back, in a transaction of its own unless the caller's is running. Also the pieces UPDATE and DELETE share:
// the WHERE passes and scan plan before the rows, and the change detection of same-table cursors.
#include "engine/cursor/cursor.h"
#include "engine/foundation/os_locale.h"
#include "engine/sql/change_rows.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

void TNORVEXQueryManager::ApplyChangeConditions() {
  if (FHasWhereExpression) {
    GenerateWherePlan();
    EvaluateWhereExpression(true);
  }
  if (FJoinedResult) ProcessJoins();
  if (FHasWhereExpression) EvaluateWhereExpression(false);
  GenerateScanExpressionPlan();
}

void TNORVEXQueryManager::SetCursorChangeDetection(bool value) {
  const TNORVEXSourceTable& master = *GetMasterSourceTable();
  for (const auto& table : FSourceTables) {
    if (table->FCursor == nullptr || table->FDatabaseManager != master.FDatabaseManager) continue;
    if (OSCompareFileNames(table->FTableName, master.FTableName) != 0) continue;
    table->FCursor->SetNoCursorChangeDetection(value);
  }
}

bool TNORVEXQueryManager::ExecuteUpdateQuery() {
  int32_t lastUpdated = 0;
  auto updateRow = [&](TNORVEXChangeTransaction& transaction) {
    TNORVEXSourceTable& master = *GetMasterSourceTable();
    TNORVEXCursor& cursor = *master.FCursor;
    const int32_t physical = cursor.GetPhysicalRecordNumber();
    // A record the update moved ahead in the reading order is not updated again.
    if (!FJoinedResult && physical == lastUpdated) return TRowStep::Next;
    uint8_t* record = master.FCurRecordBuffer.data();
    try {
      cursor.GetCurrentRecord(record, true);
      for (size_t i = 0; i < FUpdateFields.size(); ++i) {
        TNORVEXUpdateValue& value = *FUpdateValues[i];
        EvaluateUpdateValueExpression(value.FExpressionTokens.get());
        StoreUpdateValue(*FUpdateFields[i], value, record, true);
      }
      cursor.ModifyRecord(record, true, false, false);
      cursor.GetCurrentRecord(record, false);
      lastUpdated = physical;
    } catch (...) {
      // The edit ends and its record lock goes.
      try {
        cursor.CancelRecord();
      } catch (...) {
        // The row's own failure is the one the caller hears of.
      }
      throw;
    }
    transaction.RowWritten();
    return TRowStep::Next;
  };
  // The BLOBs a row opened on the source records (only a BLOB column opens one that stays open).
  auto freeRowBlobs = [&] {
    if (!FHasBlobFields) return;
    for (const auto& table : FSourceTables) table->FCursor->FreeAllBlobs(true);
  };
  return ExecuteChangeRows(*this, updateRow, freeRowBlobs);
}

}  // namespace norvex
