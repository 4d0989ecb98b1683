#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>

#include "engine/cursor/cursor.h"
#include "engine/sql/query_manager.h"
#include "engine/sql/statement_manager.h"

namespace norvex {

// The progress of a result generation: a step each time the master table's physical record changes, reported
// as a share of the master's records when it has grown by the statement manager's step; the abort answer
// stops the generation.
class TRowProgress {
 public:
  explicit TRowProgress(TNORVEXQueryManager& query)
      : FQuery(query),
        FMaster(*query.GetMasterSourceTable()->FCursor),
        FTotal(FMaster.GetRecordCount()),
        FStep(query.Statement().GetProgressPercent()) {}

  // Counts the master's current record; true when the user asked to stop.
  bool Aborted() {
    const int32_t physical = FMaster.GetPhysicalRecordNumber();
    if (FSteps != 0 && physical == FLastPhysical) return false;
    ++FSteps;
    FLastPhysical = physical;
    if (FSteps == FLongWalkSteps) FLongWalk();
    // A table without records reports nothing: there is no share of 0 to take.
    if (FTotal <= 0) return false;
    const auto percent = static_cast<int32_t>(static_cast<int64_t>(FSteps) * 100 / FTotal);
    if (percent < FLastReported + FStep) return false;
    FLastReported = std::min(percent, 100);
    FAborted = FQuery.AbortProgress(static_cast<uint16_t>(FLastReported));
    return FAborted;
  }

  // Calls action once, when the walk reaches its steps-th record: what pays off only in a long walk.
  void WhenLong(int32_t steps, std::function<void()> action) {
    FLongWalkSteps = steps;
    FLongWalk = std::move(action);
  }

  // 100 at the end of a generation that ran through, unless it was the last report.
  void Finish() {
    if (!FAborted && FLastReported != 100) FQuery.AbortProgress(100);
  }

  bool WasAborted() const { return FAborted; }

 private:
  TNORVEXQueryManager& FQuery;
  TNORVEXCursor& FMaster;
  int32_t FTotal;
  int32_t FStep;
  int32_t FSteps = 0;
  int32_t FLastPhysical = 0;
  int32_t FLastReported = 0;
  bool FAborted = false;
  int32_t FLongWalkSteps = -1;
  std::function<void()> FLongWalk;
};

// What a row walk does after a row: reads the next candidate row, goes on from the record now under the
// master's cursor (the row's record was deleted), or stops.
enum class TRowStep : uint8_t { Next, FromCursor, Stop };

// The row walk of a result generation, an UPDATE or a DELETE. Every candidate row (FirstRecordRead, then
// NextRecordRead or RefreshRecordRead) is counted for progress; each that passes the scan and temporary scan
// conditions is handed to row(), whose answer says how the walk goes on. release() frees what a row opened
// (its BLOBs): after each row handed over that does not stop the walk, after the walk, and when the walk fails.
// False when the user aborted through the progress callback.
template <typename Row, typename Release>
bool WalkCandidateRows(TNORVEXQueryManager& query, TRowProgress& progress, Row&& row, Release&& release) {
  try {
    bool found = query.FirstRecordRead();
    while (found) {
      if (progress.Aborted()) break;
      if ((query.FHasScanExpressions && !query.EvaluateScanExpression()) ||
          (query.FHasTempScanExpressions && !query.EvaluateTempScanExpression())) {
        found = query.NextRecordRead();
        continue;
      }
      const TRowStep step = row();
      if (step == TRowStep::Stop) break;
      release();
      found = step == TRowStep::FromCursor ? query.RefreshRecordRead() : query.NextRecordRead();
    }
  } catch (...) {
    release();
    throw;
  }
  release();
  return !progress.WasAborted();
}

}  // namespace norvex
