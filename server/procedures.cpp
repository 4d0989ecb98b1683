/*
 * Keeps the table of server procedures, brings a configuration up to that table and passes a call
 * by its name to a handler. A handler gets its input and gives its answer through the same object,
 * the session's RemoteParams, so the handlers defined here read what they need first, then clear
 * the collection and add "Result". The table registers the names and the handler list routes the
 * calls, so a new procedure needs an entry in both.
 */
#include "server/procedures.h"

#include <mutex>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/session.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "server/app_registry.h"
#include "server/backups.h"
#include "server/server_log.h"
#include "server/settings.h"

namespace norvex {

// The array length is kSkelderProcedureCount from the header. With a count above the number of
// rows, the last entries would have null names, which RegisterDefaultServerObjects would turn into
// std::string.
const TSkelderProcedure kSkelderProcedures[kSkelderProcedureCount] = {
    {"RegApp", "Application Data Setup", "SUser"},
    {"UnRegApp", "Un-register Application", "SUser"},
    {"Backup", "On demand database backup", "SUser"},
    {"GetAppRegList", "Get a list of registered applications", "SUser"},
    {"GetArchiveList", "Get a list of backup archive files for the selected data name", "SUser"},
    {"ArchiveInfo", "Get content information for an archive file", "SUser"},
    {"Restore", "Restore from an archive file", "SUser"},
    {"CDBurn", "Copy archive file to CD Burn Area", "SUser"},
    {"ClearLog", "Clear the server log", "SUser"},
    {"CopyBackup", "Copy archive file to folder", "SUser"},
    {"SetupDB", "Prepare for new database", "*"},
    {"DeleteDB", "Remove a database alias", "*"},
    {"GetDateTime", "Get the date and time from the server", "*"},
};

namespace {

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameText(n, name)) return true;
  return false;
}

}  // namespace

void RegisterDefaultServerObjects(TNORVEXEngine& engine, const TSkelderSettings& settings) {
  std::vector<std::string> names;
  engine.GetServerUserNames(names);
  if (!Holds(names, "Admino")) engine.AddServerUser("Admino", settings.AdministratorPassword, "Administrator", true, 2);

  engine.GetServerUserNames(names);
  if (!Holds(names, "SUser"))
    engine.AddServerUser("SUser", settings.ServerUserPassword, "Application Server User", false, 2);
  // The loop walks a local copy of the names, so deleting does not disturb it. Admino is added
  // before Admin goes, so a fresh configuration is not left without an administrator in between.
  for (const std::string& name : names)
    if (SameText(name, "Admin")) engine.DeleteServerUser(name);

  engine.GetServerProcedureNames(names);
  for (const TSkelderProcedure& procedure : kSkelderProcedures) {
    // Skipping an existing procedure skips its rights too, so rights changed in the configuration
    // survive another registration.
    if (Holds(names, procedure.Name)) continue;
    engine.AddServerProcedure(procedure.Name, procedure.Description);
    engine.AddServerProcedureUser(procedure.Name, procedure.ExecuteUser, TProcedureRights{prExecute});
  }
  SetupInstallablesDatabase(engine);
}

const TSkelderSettings& SettingsOf(const TProcedureHost& host) {
  // The caller gets a reference, so the defaults must outlive the call. A function-local static is
  // also initialized just once when several worker threads arrive together.
  static const TSkelderSettings defaults;
  return host.Settings != nullptr ? *host.Settings : defaults;
}

void ServerEngineServerProcedure(TProcedureHost& host, TNORVEXSession* serverSession,
                                 const std::string& procedureName) {
  using THandler = void (*)(TProcedureHost&, TNORVEXSession*);
  struct TEntry {
    const char* Name;
    THandler Handler;
  };
  static const TEntry handlers[] = {
      {"GetDateTime", DoGetDateTime},     {"Backup", DoBackup},           {"RegApp", DoRegApp},
      {"UnRegApp", DoUnRegApp},           {"GetAppRegList", DoGetAppRegList}, {"GetArchiveList", DoGetArchiveList},
      {"ArchiveInfo", DoArchiveInfo},     {"Restore", DoRestore},         {"CDBurn", DoCDBurn},
      {"CopyBackup", DoCopyBackup},       {"ClearLog", DoClearLog},       {"SetupDB", DoSetupDB},
      {"DeleteDB", DoDeleteDB},
  };
  for (const TEntry& entry : handlers) {
    if (!SameText(procedureName, entry.Name)) continue;
    entry.Handler(host, serverSession);
    return;
  }
}

void DoGetDateTime(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  params.Clear();
  params.CreateParam(ftDateTime, "Result")->SetAsDateTime(LocalDateTimeNow());
}

void DoClearLog(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  params.Clear();
  host.Log.Clear();
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(true);
}

void DoDeleteDB(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  // Returning before the Clear below is what leaves the caller's parameters in place.
  if (dataName.empty()) return;
  // The procedure may be executed by every user, so the right to remove a database is the caller's own:
  // only a server administrator, as the configuration says at this moment.
  const bool allowed = host.Engine.CheckForAdministrator(serverSession->GetCurrentServerUser());
  if (allowed) {
    // Listing and deleting share one hold of the lock, so no other holder of RegistryLock can come
    // between the two.
    std::lock_guard<std::recursive_mutex> hold(RegistryLock());
    std::vector<std::string> names;
    host.Engine.GetServerDatabaseNames(names);
    for (const std::string& name : names) {
      if (!SameText(name, dataName)) continue;
      // Deletes by the stored spelling: a DataName of "sTOCK" removes "Stock".
      host.Engine.DeleteServerDatabase(name);
      break;
    }
  }
  params.Clear();
  // The answer tells whether the caller had the right, not whether a database was found: an
  // administrator who names an unknown database gets true.
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(allowed);
}

}  // namespace norvex
