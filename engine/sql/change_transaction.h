#pragma once

#include <cstdint>

namespace norvex {

class TNORVEXCursor;
class TNORVEXDatabaseManager;
class TNORVEXQueryManager;

// The transaction of one execution of INSERT ... SELECT, UPDATE or DELETE, and its commit interval.
//
// Outside a transaction the execution runs in one of its own, restricted to the master table, and commits
// every `interval` rows without giving up its locks (the interval as written, else twice the engine's data
// buffer size in physical records, at most the data buffer count); the statement's rows affected counts the
// rows committed. Inside the caller's transaction rows affected follows every row, and only an interval
// written in the statement commits. An interval of 0 commits nothing before the end.
//
// The owner calls RowWritten after every row, then exactly one of Complete, Abort (the user stopped through
// the progress callback) or Fail (an exception; the caller re-raises it).
class TNORVEXChangeTransaction {
 public:
  TNORVEXChangeTransaction(TNORVEXQueryManager& query, TNORVEXCursor& master);
  TNORVEXChangeTransaction(const TNORVEXChangeTransaction&) = delete;
  TNORVEXChangeTransaction& operator=(const TNORVEXChangeTransaction&) = delete;

  void RowWritten();
  // The own transaction committed with its locks released.
  void Complete();
  // The own transaction's uncommitted rows rolled back; the caller's transaction is left alone.
  void Abort();
  // As Abort; a failing rollback is not reported over the error that ended the execution.
  void Fail() noexcept;

  int32_t Interval() const { return FInterval; }

 private:
  void CommitKeepingLocks();

  TNORVEXQueryManager& FQuery;
  TNORVEXCursor& FMaster;
  TNORVEXDatabaseManager& FDatabase;
  bool FOwnTransaction = false;
  bool FCommitsInCallersTransaction = false;
  int32_t FInterval = 0;
  int32_t FRows = 0;
};

// The progress of INSERT ... SELECT: a counter from 1 for every row read against a total taken before the loop, reported
// through the statement's abort-progress callback whenever Trunc(counter / total x 100) has grown by the
// progress step since the last report.
class TNORVEXChangeProgress {
 public:
  TNORVEXChangeProgress(TNORVEXQueryManager& query, int32_t total, uint16_t step)
      : FQuery(query), FTotal(total), FStep(step) {}

  // Counts one step; true when the user asked to abort.
  bool Step();
  // 100 unless it was the last report.
  void Finish();

 private:
  TNORVEXQueryManager& FQuery;
  int32_t FTotal;
  uint16_t FStep;
  int64_t FCounter = 1;
  int32_t FLastReported = 0;
};

// The record locks of an UPDATE's or DELETE's rows a run at a time. When the master's filter set holds exactly
// the rows to change (one table, every condition in its filters), reaching a row whose lock is not held yet
// locks it and the members of the set that follow it in slot order, up to kMaxRun, with one call; each row's
// own lock then takes its record over. A run refused as a whole leaves its rows to their own locks, which
// wait and fail as always. Release gives back what no row took over; the owner calls it when the walk ends,
// on every path.
class TNORVEXRecordLockRuns {
 public:
  static constexpr int32_t kMaxRun = 64;

  explicit TNORVEXRecordLockRuns(TNORVEXQueryManager& query);
  TNORVEXRecordLockRuns(const TNORVEXRecordLockRuns&) = delete;
  TNORVEXRecordLockRuns& operator=(const TNORVEXRecordLockRuns&) = delete;

  // Before the current row of the master is changed.
  void Reach();
  void Release();

 private:
  TNORVEXCursor* FCursor = nullptr;  // null when the rows are not known ahead
  int32_t FCoveredFirst = 0;         // the last run tried, taken or refused
  int32_t FCoveredLast = -1;
};

// Same-table cursors of the statement ignore its own changes while the object lives (on every path).
class TNORVEXChangeDetectionOff {
 public:
  explicit TNORVEXChangeDetectionOff(TNORVEXQueryManager& query);
  ~TNORVEXChangeDetectionOff();
  TNORVEXChangeDetectionOff(const TNORVEXChangeDetectionOff&) = delete;
  TNORVEXChangeDetectionOff& operator=(const TNORVEXChangeDetectionOff&) = delete;

 private:
  TNORVEXQueryManager& FQuery;
};

}  // namespace norvex
