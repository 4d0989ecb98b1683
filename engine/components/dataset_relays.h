#pragma once

#include <cstdint>
#include <string>

#include "engine/components/progress_events.h"

namespace norvex {

// The events through which a data set's long table operations report, and the relays that carry the
// engine's callbacks to them.
//
// Each relay takes the data set (a TNORVEXDataSet) as its client data, calls its event with the data set as
// sender when the event is assigned, converts the engine's 8-bit texts to UTF-8 and answers True. The relays
// have the statement manager's callback signatures; the Cursor* forms have the cursor's (no answer), for
// operations that a component runs on a cursor directly.
class TNORVEXDataSetRelays {
 public:
  TSteppedProgressEvent OnVerifyProgress, OnRepairProgress, OnUpgradeProgress;
  TLogEvent OnVerifyLog, OnRepairLog, OnUpgradeLog;
  TProgressEvent OnIndexProgress, OnCopyProgress, OnOptimizeProgress, OnAlterProgress, OnImportProgress,
      OnExportProgress, OnLoadFromStreamProgress, OnSaveToStreamProgress;
  TDataLostEvent OnDataLost;

  static bool VerifyProgress(void* clientData, const std::string& step, uint16_t percentDone);
  static bool RepairProgress(void* clientData, const std::string& step, uint16_t percentDone);
  static bool UpgradeProgress(void* clientData, const std::string& step, uint16_t percentDone);
  static bool VerifyLog(void* clientData, const std::string& logMessage);
  static bool RepairLog(void* clientData, const std::string& logMessage);
  static bool UpgradeLog(void* clientData, const std::string& logMessage);
  static bool IndexProgress(void* clientData, uint16_t percentDone);
  static bool CopyProgress(void* clientData, uint16_t percentDone);
  static bool OptimizeProgress(void* clientData, uint16_t percentDone);
  static bool AlterProgress(void* clientData, uint16_t percentDone);
  static bool ImportProgress(void* clientData, uint16_t percentDone);
  static bool ExportProgress(void* clientData, uint16_t percentDone);
  static bool LoadFromStreamProgress(void* clientData, uint16_t percentDone);
  static bool SaveToStreamProgress(void* clientData, uint16_t percentDone);
  static bool DataLost(void* clientData, uint8_t cause, const std::string& contextInfo, bool& continueWork,
                       bool& stopAsking);

  // The cursor's callback forms: CursorRelay<&VerifyProgress> and so on.
  template <auto Relay, typename... Args>
  static void CursorRelay(void* clientData, Args... args) {
    Relay(clientData, args...);
  }

 protected:
  TNORVEXDataSetRelays() = default;
  ~TNORVEXDataSetRelays() = default;
};

}  // namespace norvex
