/*
 * Carries the writing side of a changing statement: its transaction with interval commits, its
 * progress reports, its record locks and the change detection of its cursors. In an UPDATE or
 * DELETE, Reach runs before a row is changed and RowWritten after it, and the lock runs are
 * released before the transaction ends. Whether the transaction is the statement's own is settled
 * at construction, and Complete and Abort do nothing in a caller's.
 */
#include "engine/sql/change_transaction.h"

#include <algorithm>

#include "engine/cursor/cursor.h"
#include "engine/sql/query_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {

TNORVEXChangeTransaction::TNORVEXChangeTransaction(TNORVEXQueryManager& query, TNORVEXCursor& master)
    : FQuery(query), FMaster(master), FDatabase(master.DatabaseManager()) {
  if (FQuery.FCommitIntervalSet) FInterval = std::max(FQuery.FCommitInterval, 0);
  if (FDatabase.InTransaction()) {
    FCommitsInCallersTransaction = FQuery.FCommitIntervalSet;
    return;
  }
  if (!FQuery.FCommitIntervalSet) {
    const TNORVEXEngineManager& engine = FDatabase.GetEngineManager();
    const int64_t recordSize = std::max<int32_t>(FMaster.GetPhysicalRecordSize(), 1);
    // With a buffer size of 1,000,000 and records of 400 bytes this gives 5000 rows, or the buffer
    // count if that is lower. The product is taken in 64 bits so that doubling cannot overflow.
    FInterval = static_cast<int32_t>(std::min<int64_t>(2 * int64_t{engine.FMaxDataBufferSize} / recordSize,
                                                       int64_t{engine.FMaxDataBufferCount}));
  }
  if (FQuery.FTransactionTables == nullptr) {
    FQuery.FTransactionTables = std::make_unique<TNORVEXStringList>();
  } else {
    FQuery.FTransactionTables->Clear();
  }
  FQuery.FTransactionTables->Add(FQuery.GetMasterSourceTable()->FTableName);
  FDatabase.StartTransaction(false, FQuery.FTransactionTables.get());
  FOwnTransaction = true;
}

void TNORVEXChangeTransaction::CommitKeepingLocks() {
  FDatabase.CommitTransaction(FQuery.FCommitFlush, false, false);
  FMaster.SynchLastUpdateStamps();
}

void TNORVEXChangeTransaction::RowWritten() {
  ++FRows;
  const bool atInterval = FInterval > 0 && FRows % FInterval == 0;
  if (FOwnTransaction) {
    if (!atInterval) return;
    CommitKeepingLocks();
    // Moved on only after the commit succeeded: with an interval of 100, a statement aborted after
    // 250 rows reports 200.
    FQuery.FRowsAffected = FRows;
    return;
  }
  FQuery.FRowsAffected = FRows;
  if (FCommitsInCallersTransaction && atInterval) CommitKeepingLocks();
}

void TNORVEXChangeTransaction::Complete() {
  if (!FOwnTransaction) return;
  // A commit that fails leaves the transaction to Fail's rollback.
  FDatabase.CommitTransaction(FQuery.FCommitFlush, true, false);
  FOwnTransaction = false;
  FQuery.FRowsAffected = FRows;
}

void TNORVEXChangeTransaction::Abort() {
  if (!FOwnTransaction) return;
  // Cleared before the rollback, so that Fail does not try a second one when this one throws.
  FOwnTransaction = false;
  FDatabase.RollbackTransaction(false);
}

void TNORVEXChangeTransaction::Fail() noexcept {
  try {
    Abort();
  } catch (...) {
    // The error that ended the execution is the one the caller hears of.
  }
}

bool TNORVEXChangeProgress::Step() {
  const int64_t counter = FCounter++;
  // A total of 0 (the rows came after it was taken) reports nothing.
  if (FTotal <= 0) return false;
  // With a total of 200 and a step of 5, the ninth row gives 4 and stays silent, the tenth gives 5
  // and reports. More rows than the total stay at 100.
  const auto percent = static_cast<int32_t>(std::min<int64_t>(counter * 100 / FTotal, 100));
  if (percent < FLastReported + FStep) return false;
  FLastReported = percent;
  return FQuery.AbortProgress(static_cast<uint16_t>(percent));
}

void TNORVEXChangeProgress::Finish() {
  if (FLastReported == 100) return;
  FLastReported = 100;
  FQuery.AbortProgress(100);
}

TNORVEXRecordLockRuns::TNORVEXRecordLockRuns(TNORVEXQueryManager& query) {
  TNORVEXCursor& master = *query.GetMasterSourceTable()->FCursor;
  if (query.FJoinedResult || query.FHasScanExpressions || query.FHasTempScanExpressions || !master.FiltersInEffect())
    return;
  FCursor = &master;
}

void TNORVEXRecordLockRuns::Reach() {
  if (FCursor == nullptr) return;
  const int32_t slot = FCursor->GetPhysicalRecordNumber();
  if (slot < 1 || (slot >= FCoveredFirst && slot <= FCoveredLast)) return;
  const TNORVEXTableManager& table = *FCursor->TableManager();
  int32_t count = 0;
  // Stops at the first gap or foreign lock: from slot 10 with members 10, 11, 12 and 14 the run is
  // 10 to 12. The second condition keeps slot + count from overflowing.
  while (count < kMaxRun && slot <= INT32_MAX - count) {
    const int32_t next = slot + count;
    if (!FCursor->InFilterSet(next) || table.CheckForRecordLock(next) || table.CheckForTransactionRecordLock(next))
      break;
    ++count;
  }
  // Noted before the lock is tried, so a refused run is not tried again for each of its rows.
  FCoveredFirst = slot;
  FCoveredLast = slot + count - 1;
  // A single row's lock is its own.
  if (count >= 2) FCursor->LockRecordRun(slot, count);
}

void TNORVEXRecordLockRuns::Release() {
  if (FCursor != nullptr) FCursor->ReleaseRecordRuns();
}

TNORVEXChangeDetectionOff::TNORVEXChangeDetectionOff(TNORVEXQueryManager& query) : FQuery(query) {
  FQuery.SetCursorChangeDetection(true);
}

TNORVEXChangeDetectionOff::~TNORVEXChangeDetectionOff() { FQuery.SetCursorChangeDetection(false); }

}  // namespace norvex
