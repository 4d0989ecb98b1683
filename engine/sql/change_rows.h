#pragma once

#include "engine/sql/change_transaction.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/row_progress.h"

namespace norvex {

// The rows of an UPDATE or DELETE, after the WHERE passes and the scan plan: every candidate row goes to
// row(transaction), which calls RowWritten for each row it writes, inside the statement's transaction (completed,
// aborted, or failed and the error re-raised), with the statement's cursors over the master's table ignoring the
// statement's own changes. release() is the walk's (WalkCandidateRows). False when the user aborted.
template <typename Row, typename Release>
bool ExecuteChangeRows(TNORVEXQueryManager& query, Row&& row, Release&& release) {
  query.ApplyChangeConditions();
  query.FRowsAffected = 0;
  // The total is taken first: nothing that can fail stands between the transaction's start and the guard.
  TRowProgress progress(query);
  TNORVEXChangeDetectionOff detection(query);
  TNORVEXChangeTransaction transaction(query, *query.GetMasterSourceTable()->FCursor);
  TNORVEXRecordLockRuns runs(query);
  bool completed = false;
  try {
    auto lockedRow = [&] {
      runs.Reach();
      return row(transaction);
    };
    try {
      completed = WalkCandidateRows(query, progress, lockedRow, release);
    } catch (...) {
      try {
        runs.Release();
      } catch (...) {
        // The error that ended the walk is the one the caller hears of.
      }
      throw;
    }
    runs.Release();
    if (completed) {
      transaction.Complete();
    } else {
      transaction.Abort();
    }
  } catch (...) {
    transaction.Fail();
    throw;
  }
  if (completed) progress.Finish();
  return completed;
}

}  // namespace norvex
