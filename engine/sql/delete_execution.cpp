// DELETE: every candidate row's master record is deleted, and the rows go on from where the master's cursor
// stands, in a transaction of its own unless the caller's is running.
#include "engine/cursor/cursor.h"
#include "engine/sql/change_transaction.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/row_progress.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

bool TNORVEXQueryManager::ExecuteDeleteQuery() {
  ApplyChangeConditions();
  TNORVEXSourceTable& master = *GetMasterSourceTable();
  TNORVEXCursor& cursor = *master.FCursor;
  FRowsAffected = 0;
  // The total is taken first: nothing that can fail stands between the transaction's start and the guard.
  TRowProgress progress(*this);
  TNORVEXChangeDetectionOff detection(*this);
  TNORVEXChangeTransaction transaction(*this, cursor);
  bool aborted = false;
  try {
    bool found = FirstRecordRead();
    while (found) {
      if (progress.Aborted()) {
        aborted = true;
        break;
      }
      if ((FHasScanExpressions && !EvaluateScanExpression()) ||
          (FHasTempScanExpressions && !EvaluateTempScanExpression())) {
        found = NextRecordRead();
        continue;
      }
      cursor.DeleteRecord(master.FCurRecordBuffer.data(), false);
      transaction.RowWritten();
      found = RefreshRecordRead();
    }
    if (aborted) {
      transaction.Abort();
    } else {
      transaction.Complete();
    }
  } catch (...) {
    transaction.Fail();
    throw;
  }
  if (!aborted) progress.Finish();
  return !aborted;
}

}  // namespace norvex
