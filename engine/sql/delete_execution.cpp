// DELETE: every candidate row's master record is deleted, and the rows go on from where the master's cursor
// stands, in a transaction of its own unless the caller's is running.
#include "engine/cursor/cursor.h"
#include "engine/sql/change_rows.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

bool TNORVEXQueryManager::ExecuteDeleteQuery() {
  auto deleteRow = [&](TNORVEXChangeTransaction& transaction) {
    TNORVEXSourceTable& master = *GetMasterSourceTable();
    master.FCursor->DeleteRecord(master.FCurRecordBuffer.data(), false);
    transaction.RowWritten();
    return TRowStep::FromCursor;
  };
  // A deletion opens no BLOB that stays open.
  return ExecuteChangeRows(*this, deleteRow, [] {});
}

}  // namespace norvex
