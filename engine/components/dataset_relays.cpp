/*
 * Carries progress, log and data-loss callbacks from the engine to the event handlers of a data
 * set. Each public relay picks its event and passes a pointer to that member to one of three
 * shared helpers, which recover the data set from the client data, call the handler if one is
 * assigned and return true. Data loss has a different signature and does the same work itself.
 * Nothing is stored between calls, so the data set must outlive the operation that reports to it.
 */
#include "engine/components/dataset_relays.h"

#include "engine/components/dataset.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

// The void pointer must have been made from a TNORVEXDataSet pointer. With several base classes, a
// pointer to another base can hold a different address, and this cast would not adjust it.
TNORVEXDataSet& DataSetOf(void* clientData) { return *static_cast<TNORVEXDataSet*>(clientData); }

// The event is a pointer to a member, so one body serves verify, repair and upgrade. It can be
// applied to the data set because that class derives from the relays.
bool Stepped(void* clientData, TSteppedProgressEvent TNORVEXDataSetRelays::*event, const std::string& step,
             uint16_t percentDone) {
  TNORVEXDataSet& dataSet = DataSetOf(clientData);
  const TSteppedProgressEvent& handler = dataSet.*event;
  // The sender is the data set, not the cursor or engine that reported. The text is converted only
  // when someone listens.
  if (handler) handler(&dataSet, AnsiToUTF8(step), percentDone);
  return true;
}

bool Log(void* clientData, TLogEvent TNORVEXDataSetRelays::*event, const std::string& logMessage) {
  TNORVEXDataSet& dataSet = DataSetOf(clientData);
  const TLogEvent& handler = dataSet.*event;
  if (handler) handler(&dataSet, AnsiToUTF8(logMessage));
  // A log handler has no way to answer, so the result does not depend on it.
  return true;
}

bool Progress(void* clientData, TProgressEvent TNORVEXDataSetRelays::*event, uint16_t percentDone) {
  TNORVEXDataSet& dataSet = DataSetOf(clientData);
  const TProgressEvent& handler = dataSet.*event;
  if (handler) handler(&dataSet, percentDone);
  return true;
}

}  // namespace

bool TNORVEXDataSetRelays::VerifyProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  return Stepped(clientData, &TNORVEXDataSetRelays::OnVerifyProgress, step, percentDone);
}
bool TNORVEXDataSetRelays::RepairProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  return Stepped(clientData, &TNORVEXDataSetRelays::OnRepairProgress, step, percentDone);
}
bool TNORVEXDataSetRelays::UpgradeProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  return Stepped(clientData, &TNORVEXDataSetRelays::OnUpgradeProgress, step, percentDone);
}
bool TNORVEXDataSetRelays::VerifyLog(void* clientData, const std::string& logMessage) {
  return Log(clientData, &TNORVEXDataSetRelays::OnVerifyLog, logMessage);
}
bool TNORVEXDataSetRelays::RepairLog(void* clientData, const std::string& logMessage) {
  return Log(clientData, &TNORVEXDataSetRelays::OnRepairLog, logMessage);
}
bool TNORVEXDataSetRelays::UpgradeLog(void* clientData, const std::string& logMessage) {
  return Log(clientData, &TNORVEXDataSetRelays::OnUpgradeLog, logMessage);
}
bool TNORVEXDataSetRelays::IndexProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnIndexProgress, percentDone);
}
bool TNORVEXDataSetRelays::CopyProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnCopyProgress, percentDone);
}
bool TNORVEXDataSetRelays::OptimizeProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnOptimizeProgress, percentDone);
}
bool TNORVEXDataSetRelays::AlterProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnAlterProgress, percentDone);
}
bool TNORVEXDataSetRelays::ImportProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnImportProgress, percentDone);
}
bool TNORVEXDataSetRelays::ExportProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnExportProgress, percentDone);
}
bool TNORVEXDataSetRelays::LoadFromStreamProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnLoadFromStreamProgress, percentDone);
}
bool TNORVEXDataSetRelays::SaveToStreamProgress(void* clientData, uint16_t percentDone) {
  return Progress(clientData, &TNORVEXDataSetRelays::OnSaveToStreamProgress, percentDone);
}

bool TNORVEXDataSetRelays::DataLost(void* clientData, uint8_t cause, const std::string& contextInfo,
                                    bool& continueWork, bool& stopAsking) {
  TNORVEXDataSet& dataSet = DataSetOf(clientData);
  if (dataSet.OnDataLost) {
    // The two flags go through by reference, so the handler's answers land directly in the
    // caller's variables. Without a handler they keep the values the caller set.
    dataSet.OnDataLost(&dataSet, static_cast<TDataLossCause>(cause), AnsiToUTF8(contextInfo), continueWork,
                       stopAsking);
  }
  return true;
}

}  // namespace norvex
