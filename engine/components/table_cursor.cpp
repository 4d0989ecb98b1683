#include "engine/components/table_cursor.h"

namespace norvex {

namespace {

// The cursor's callback kinds, as bits of FInstalled.
enum : uint32_t { ckProgress = 1, ckSteppedProgress = 2, ckLog = 4, ckDataLost = 8 };

using R = TNORVEXDataSetRelays;

pNORVEXCursorProgressCallback ProgressRelay(TTableRelay relay) {
  switch (relay) {
    case rlIndexProgress: return R::CursorRelay<&R::IndexProgress, uint16_t>;
    case rlCopyProgress: return R::CursorRelay<&R::CopyProgress, uint16_t>;
    case rlOptimizeProgress: return R::CursorRelay<&R::OptimizeProgress, uint16_t>;
    case rlAlterProgress: return R::CursorRelay<&R::AlterProgress, uint16_t>;
    default: return nullptr;
  }
}

pNORVEXCursorSteppedProgressCallback SteppedRelay(TTableRelay relay) {
  switch (relay) {
    case rlVerifyProgress: return R::CursorRelay<&R::VerifyProgress, const std::string&, uint16_t>;
    case rlRepairProgress: return R::CursorRelay<&R::RepairProgress, const std::string&, uint16_t>;
    case rlUpgradeProgress: return R::CursorRelay<&R::UpgradeProgress, const std::string&, uint16_t>;
    default: return nullptr;
  }
}

pNORVEXCursorLogCallback LogRelay(TTableRelay relay) {
  switch (relay) {
    case rlVerifyLog: return R::CursorRelay<&R::VerifyLog, const std::string&>;
    case rlRepairLog: return R::CursorRelay<&R::RepairLog, const std::string&>;
    case rlUpgradeLog: return R::CursorRelay<&R::UpgradeLog, const std::string&>;
    default: return nullptr;
  }
}

// Whether the table's event of a relay is assigned.
bool EventAssigned(const TNORVEXDataSetRelays& events, TTableRelay relay) {
  switch (relay) {
    case rlIndexProgress: return static_cast<bool>(events.OnIndexProgress);
    case rlCopyProgress: return static_cast<bool>(events.OnCopyProgress);
    case rlOptimizeProgress: return static_cast<bool>(events.OnOptimizeProgress);
    case rlAlterProgress: return static_cast<bool>(events.OnAlterProgress);
    case rlDataLost: return static_cast<bool>(events.OnDataLost);
    case rlVerifyProgress: return static_cast<bool>(events.OnVerifyProgress);
    case rlVerifyLog: return static_cast<bool>(events.OnVerifyLog);
    case rlRepairProgress: return static_cast<bool>(events.OnRepairProgress);
    case rlRepairLog: return static_cast<bool>(events.OnRepairLog);
    case rlUpgradeProgress: return static_cast<bool>(events.OnUpgradeProgress);
    case rlUpgradeLog: return static_cast<bool>(events.OnUpgradeLog);
  }
  return false;
}

}  // namespace

void TNORVEXTable::TTableCursor::InstallRelays(std::initializer_list<TTableRelay> relays) {
  // The relays take the data set as their client data.
  void* const clientData = static_cast<TNORVEXDataSet*>(&FTable);
  for (const TTableRelay relay : relays) {
    if (EventAssigned(FTable, relay)) FAssigned |= 1u << relay;
    if (relay == rlDataLost) {
      FCursor->SetDataLostCallback(
          clientData, R::CursorRelay<&R::DataLost, uint8_t, const std::string&, bool&, bool&>);
      FInstalled |= ckDataLost;
    } else if (pNORVEXCursorProgressCallback progress = ProgressRelay(relay)) {
      FCursor->SetProgressCallback(clientData, progress);
      FInstalled |= ckProgress;
    } else if (pNORVEXCursorSteppedProgressCallback stepped = SteppedRelay(relay)) {
      FCursor->SetSteppedProgressCallback(clientData, stepped);
      FInstalled |= ckSteppedProgress;
    } else if (pNORVEXCursorLogCallback log = LogRelay(relay)) {
      FCursor->SetLogCallback(clientData, log);
      FInstalled |= ckLog;
    }
  }
}

void TNORVEXTable::TTableCursor::RemoveRelays() noexcept {
  if ((FInstalled & ckProgress) != 0) FCursor->SetProgressCallback(nullptr, nullptr);
  if ((FInstalled & ckSteppedProgress) != 0) FCursor->SetSteppedProgressCallback(nullptr, nullptr);
  if ((FInstalled & ckLog) != 0) FCursor->SetLogCallback(nullptr, nullptr);
  if ((FInstalled & ckDataLost) != 0) FCursor->SetDataLostCallback(nullptr, nullptr);
  FInstalled = 0;
}

}  // namespace norvex
