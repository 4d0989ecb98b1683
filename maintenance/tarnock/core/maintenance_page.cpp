/*
 * Runs an optimize, verify or repair statement over the tables of a data set, one after another
 * within the call, and reports progress through the page's fields. Pending events run between
 * tables and inside the query's callbacks, so other code can call back into the page meanwhile;
 * FRunning keeps a second run out and makes CloseWhenIdle hold a close request until the cleanup
 * is done.
 */
#include "maintenance/tarnock/core/maintenance_page.h"

#include <QCoreApplication>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "hq/findserver/table_in_use.h"
#include "maintenance/tarnock/core/administrator.h"
#include "platform/qt/dialogs.h"

namespace norvex {

namespace {

void RunPendingEvents() {
  // Without an application object there is no event queue to process.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
}

// Doubles quotes inside the name, so a"b becomes "a""b" and stays one SQL identifier.
std::string Quoted(const std::string& name) {
  std::string text = "\"";
  for (char c : name) {
    if (c == '"') text += '"';
    text += c;
  }
  return text + "\"";
}

}  // namespace

std::string MaintenanceStatement(TMaintenanceKind kind, const std::string& table) {
  switch (kind) {
    case TMaintenanceKind::Optimize:
      return "OPTIMIZE TABLE IF EXISTS " + Quoted(table) + "\nNOBACKUP";
    case TMaintenanceKind::Verify:
      return "VERIFY TABLE IF EXISTS " + Quoted(table);
    case TMaintenanceKind::Repair:
      return "REPAIR TABLE IF EXISTS " + Quoted(table) + "\nFORCEINDEXREBUILD";
  }
  return {};
}

std::string MaintenanceDoneMessage(TMaintenanceKind kind) {
  switch (kind) {
    case TMaintenanceKind::Optimize:
      return "Data was Optimzed";
    case TMaintenanceKind::Verify:
      return "Data was verified";
    case TMaintenanceKind::Repair:
      return "Data was repaired if needed";
  }
  return {};
}

TMaintenancePage::TMaintenancePage(TAdministrator& admin) : FAdmin(admin) {}

void TMaintenancePage::Run(TMaintenanceKind kind, const std::string& dataSet) {
  // A call that arrives through RunPendingEvents stops here, before it could clear the log of the
  // active run.
  if (FRunning) return;
  Log.clear();
  LogIndex = -1;
  if (dataSet.empty()) return;
  // Must be set before the first RunPendingEvents, which could otherwise start a second run.
  FRunning = true;
  FAdmin.MessageLine = "Files:";
  ProgressVisible = true;
  FileMax = FileProgress = Percent = 0;
  RunPendingEvents();

  TNORVEXSession& suser = FAdmin.SessionSuser();
  auto database = std::make_unique<TNORVEXDatabase>(nullptr);
  auto query = std::make_unique<TNORVEXQuery>(nullptr);
  auto percent = [this](TNORVEXBaseObject*, uint16_t done) {
    Percent = done;
    RunPendingEvents();
  };
  auto stepped = [this](TNORVEXBaseObject*, const std::string&, uint16_t done) {
    Percent = done;
    RunPendingEvents();
  };
  // Moves the selection to the newest line, so LogIndex follows the log as it grows.
  auto log = [this](TNORVEXBaseObject*, const std::string& message) {
    Log.push_back(message);
    LogIndex = static_cast<int>(Log.size()) - 1;
    RunPendingEvents();
  };
  query->OnOptimizeProgress = percent;
  query->OnVerifyProgress = stepped;
  query->OnRepairProgress = stepped;
  query->OnVerifyLog = log;
  query->OnRepairLog = log;
  try {
    // The query and the database component are tied together by equal session and database names,
    // set before connecting.
    database->SetSessionName(suser.SessionName());
    database->SetDatabaseName(dataSet);
    database->SetRemoteDatabase(dataSet);
    query->SetSessionName(suser.SessionName());
    query->SetDatabaseName(dataSet);
    database->SetConnected(true);
    std::vector<std::string> tables;
    suser.GetTableNames(dataSet, tables);
    if (tables.empty()) {
      FAdmin.MessageLine = "No data tables were found";
    } else {
      FileMax = static_cast<int>(tables.size());
      for (const std::string& table : tables) {
        query->SetSQLText(MaintenanceStatement(kind, table));
        // A throw here skips the remaining tables and the done message.
        query->ExecSQL();
        ++FileProgress;
        RunPendingEvents();
      }
      FAdmin.MessageLine = MaintenanceDoneMessage(kind);
    }
  } catch (const ENORVEXEngineError& error) {
    FAdmin.MessageLine =
        IsTableInUse(error)
            ? "Error: " + TableInUseMessage(error.FErrorTableName,
                                            ConnectedServerUsers(FAdmin.RemoteSession(), suser.RemoteUser()))
            : std::string(error.what());
  } catch (const std::exception& error) {
    Dialogs::ShowError(error.what());
  }
  // Every path: the query and the database component go, the page is enabled again and the bars hidden.
  query.reset();
  try {
    database->SetConnected(false);
  } catch (const std::exception&) {
    // The run's own outcome is what the message line tells; a failing disconnect of a lost session adds
    // nothing.
  }
  database.reset();
  ProgressVisible = false;
  FRunning = false;
  if (FPendingClose) {
    // Moved out and cleared before the call, with FRunning already false, so close may call
    // CloseWhenIdle again. No member is touched afterwards.
    std::function<void()> close = std::move(FPendingClose);
    FPendingClose = nullptr;
    close();
  }
}

// Returns true when close has already run and false when it is kept for the end of Run. A later
// request replaces one still waiting.
bool TMaintenancePage::CloseWhenIdle(std::function<void()> close) {
  if (FRunning) {
    FPendingClose = std::move(close);
    return false;
  }
  close();
  return true;
}

}  // namespace norvex
