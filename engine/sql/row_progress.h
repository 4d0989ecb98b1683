#pragma once

#include <algorithm>
#include <cstdint>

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
    // A table without records reports nothing: there is no share of 0 to take.
    if (FTotal <= 0) return false;
    const auto percent = static_cast<int32_t>(static_cast<int64_t>(FSteps) * 100 / FTotal);
    if (percent < FLastReported + FStep) return false;
    FLastReported = std::min(percent, 100);
    FAborted = FQuery.AbortProgress(static_cast<uint16_t>(FLastReported));
    return FAborted;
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
};

}  // namespace norvex
