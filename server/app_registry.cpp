#include "server/app_registry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/engine_component.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/components/type_maps.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/name_rules.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_error.h"
#include "platform/base/program_paths.h"
#include "server/procedures.h"
#include "server/server_log.h"
#include "server/server_paths.h"
#include "server/settings.h"

namespace norvex {

namespace {

constexpr char kRegistryTable[] = "AppRegistry";
constexpr char kInstallablesTable[] = "Installables";
const TDatabaseRights kAllDatabaseRights = InternalToDatabaseRightsType(2047);

constexpr TIndexOptions kPrimaryIndex = (1u << ixPrimary) | (1u << ixUnique);
constexpr TIndexOptions kUniqueNoCase = (1u << ixUnique) | (1u << ixCaseInsensitive);
constexpr TIndexOptions kNoCase = 1u << ixCaseInsensitive;

bool Holds(const std::vector<std::string>& names, const std::string& name) {
  for (const std::string& n : names)
    if (SameText(n, name)) return true;
  return false;
}

// Creates the table from its definitions through the default session; a table found existing, before or by
// the creation's own failure, is left as it is.
void CreateWhenMissing(TNORVEXTable& table, bool encrypted, const std::string& password,
                       const std::string& description) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  if (table.Exists()) return;
  table.SetExclusive(true);
  try {
    table.CreateTable(0, 1, 0, encrypted, password, description, 4096, 512, 0, "", std::nullopt, "", "");
  } catch (const ENORVEXEngineError& e) {
    if (e.FErrorCode != NORVEX_TABLEEXISTS) throw;
  }
}

// The registry on a session: the database component "RegApp" + the thread's identifier over the fixed folder,
// and the table, used under RegistryLock for as long as this lives: a code looked up and then added or deleted
// is not added or deleted by another thread meanwhile, and no thread opens the table while another creates it. The registry password is in the session's list while the table is open and taken out again
// when this ends, so that the caller's session cannot open the registry afterwards.
class TRegistryAccess {
 public:
  TRegistryAccess(const TProcedureHost& host, TNORVEXSession& session)
      : FHold(RegistryLock()), FSession(session), FPassword(SettingsOf(host).RegistryPassword) {
    FDatabase = std::make_unique<TNORVEXDatabase>(&session);
    FDatabase->SetDatabaseName("RegApp" + ThreadTag());
    FDatabase->SetDirectory(SkelderSupportingFolder());
    FTable = std::make_unique<TNORVEXTable>(nullptr);
    FTable->SetSessionName(session.SessionName());
    FTable->SetDatabaseName(FDatabase->DatabaseName());
    FTable->SetTableName(kRegistryTable);
  }
  ~TRegistryAccess() {
    FTable.reset();
    FDatabase.reset();
    if (FPasswordAdded) {
      try {
        FSession.RemovePassword(FPassword);
      } catch (...) {
      }
    }
  }
  TRegistryAccess(const TRegistryAccess&) = delete;
  TRegistryAccess& operator=(const TRegistryAccess&) = delete;

  bool Exists() { return FTable->Exists(); }

  // Opens the table on the index ("" record-number order).
  TNORVEXTable& Open(const std::string& indexName) {
    if (!FPasswordAdded) {
      FSession.AddPassword(FPassword);
      FPasswordAdded = true;
    }
    FTable->SetIndexName(indexName);
    FTable->Open();
    return *FTable;
  }

  // Opens the table on "By Code" and positions it on the code's record; false when it is not there.
  bool FindCode(const std::string& code) {
    Open("By Code");
    return FTable->FindKey({Variant(code)});
  }

  TNORVEXTable& Table() { return *FTable; }

 private:
  // First: held from before the components are made until after they are gone.
  std::lock_guard<std::recursive_mutex> FHold;
  TNORVEXSession& FSession;
  const std::string FPassword;
  bool FPasswordAdded = false;
  std::unique_ptr<TNORVEXDatabase> FDatabase;
  std::unique_ptr<TNORVEXTable> FTable;
};

// Gives the user all rights on the server database (modified when listed, else added).
void GrantAllRights(TNORVEXEngine& engine, const std::string& database, const std::string& user) {
  std::vector<std::string> users;
  engine.GetServerDatabaseUserNames(database, users);
  if (Holds(users, user)) {
    engine.ModifyServerDatabaseUser(database, user, kAllDatabaseRights);
  } else {
    engine.AddServerDatabaseUser(database, user, kAllDatabaseRights);
  }
}

// Defines the server database (modified when it exists, else added) and gives the users all rights on it.
void DefineDatabase(TNORVEXEngine& engine, const std::string& name, bool exists, const std::string& description,
                    const std::string& folder, const std::vector<std::string>& users) {
  if (exists) {
    engine.ModifyServerDatabase(name, description, folder);
  } else {
    engine.AddServerDatabase(name, description, folder);
  }
  for (const std::string& user : users) GrantAllRights(engine, name, user);
}

// The description the registry gives its users: a user is the registry's own only when it is no administrator
// and carries this description.
constexpr char kApplicationUserDescription[] = "Application User";

// Who holds a user name, and the name as the configuration spells it.
enum class TUserHolder { None, Registry, Other };
TUserHolder HolderOfUserName(TNORVEXEngine& engine, const std::string& user,
                             std::string* configuredName = nullptr) {
  std::vector<std::string> users;
  engine.GetServerUserNames(users);
  const auto existing =
      std::find_if(users.begin(), users.end(), [&](const std::string& n) { return SameText(n, user); });
  if (existing == users.end()) return TUserHolder::None;
  if (configuredName != nullptr) *configuredName = *existing;
  std::string password, description;
  bool administrator = true;
  uint16_t maxConnections = 0;
  engine.GetServerUser(*existing, password, description, administrator, maxConnections);
  return !administrator && description == kApplicationUserDescription ? TUserHolder::Registry
                                                                      : TUserHolder::Other;
}

// One line in the log for the caller of a procedure.
void LogForCaller(TProcedureHost& host, TNORVEXSession& serverSession, const std::string& text) {
  host.Log.WriteServerLogText(text, serverSession.GetCurrentServerUserAddress(),
                              serverSession.GetCurrentServerUser());
}

// A database "SetupDB" would define: its name, whether it exists, and what it would be given.
struct TPlannedDatabase {
  std::string Name;
  bool Exists;
  std::string Description;
  std::string Folder;
};

// True when the database's description marks it as the application's: it begins with the code and ": ", or it
// is the application's sample database as "SetupDB" describes it ("Sample data" carries no code).
bool DatabaseOfApplication(const std::string& code, const std::string& name, const std::string& description) {
  const std::string prefix = code + ": ";
  if (description.size() >= prefix.size() && SameText(description.substr(0, prefix.size()), prefix))
    return true;
  return SameText(name, code + " Sample") && description == "Sample data";
}

// Why "SetupDB" may not define the databases for its caller, or empty when it may. Anyone may add a database
// that is missing (the data creator prepares a new server so); changing one that exists is for "SUser" and
// administrators, and only for a database of the code's own application.
std::string SetupRefusal(TNORVEXEngine& engine, const std::string& caller, const std::string& code,
                         const std::vector<TPlannedDatabase>& planned) {
  const bool privileged = SameText(caller, "SUser") || engine.CheckForAdministrator(caller);
  for (const TPlannedDatabase& database : planned) {
    if (!database.Exists) continue;
    if (!privileged)
      return "SetupDB refused: the database \"" + database.Name +
             "\" exists and only SUser or an administrator may change it";
    std::string description, path;
    engine.GetServerDatabase(database.Name, description, path);
    if (!DatabaseOfApplication(code, database.Name, description))
      return "SetupDB refused: the database \"" + database.Name + "\" is not a database of the application " +
             code;
  }
  return {};
}

}  // namespace

std::recursive_mutex& RegistryLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::string ThreadTag() { return std::to_string(OSGetThreadID()); }

TWorkSession::TWorkSession(const std::string& prefix) : FSession(std::make_unique<TNORVEXSession>(nullptr)) {
  FSession->SetSessionName(prefix + ThreadTag());
  FSession->SetActive(true);
}

TWorkSession::~TWorkSession() = default;

std::string SkelderSupportingFolder() { return MapDrivePath(kSkelderSupportingFiles); }

bool CreateAppRegistryTable(const TProcedureHost& host, const std::string& folder) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(kRegistryTable);
  TNORVEXFieldDefs& fields = table.FieldDefs();
  fields.Add("Code", ftString, 10, true, {}, {}, {}, {}, fcUpperCase);
  fields.Add("Description", ftString, 50);
  fields.Add("Root Directory", ftString, 60, true);
  fields.Add("Backup Directory", ftString, 60, true);
  fields.Add("System Data Directory", ftString, 60, true);
  fields.Add("Sample Data Directory", ftString, 60);
  table.IndexDefs().Add("", "RecordID", kPrimaryIndex);
  table.IndexDefs().Add("By Code", "Code", kUniqueNoCase);
  CreateWhenMissing(table, true, SettingsOf(host).RegistryPassword, "Application Registry");
  return table.Exists();
}

bool ApplicationUserNameTaken(const TProcedureHost& host, const std::string& code) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  return HolderOfUserName(host.Engine, code + " User") == TUserHolder::Other;
}

bool EnsureApplicationUser(const TProcedureHost& host, const std::string& code) {
  const std::string user = code + " User";
  const TSkelderSettings& settings = SettingsOf(host);
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  try {
    std::string configured;
    switch (HolderOfUserName(host.Engine, user, &configured)) {
      case TUserHolder::None:
        host.Engine.AddServerUser(user, settings.ApplicationUserPassword, kApplicationUserDescription, false,
                                  100);
        return true;
      case TUserHolder::Registry:
        host.Engine.ModifyServerUser(configured, settings.ApplicationUserPassword,
                                     kApplicationUserDescription, false, 100);
        return true;
      case TUserHolder::Other:
        return false;
    }
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

bool DeleteApplicationUser(const TProcedureHost& host, const std::string& code) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  try {
    // The user as the configuration names it: codes compare ignoring case.
    std::string configured;
    if (HolderOfUserName(host.Engine, code + " User", &configured) != TUserHolder::Registry) return false;
    host.Engine.DeleteServerUser(configured);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsApplicationRegistered(const TProcedureHost& host, const std::string& code) {
  if (code.empty()) return false;
  TWorkSession session("AppRegSession");
  TRegistryAccess registry(host, *session);
  if (!registry.Exists()) return false;
  const bool found = registry.FindCode(code);
  registry.Table().Close();
  return found;
}

std::string GetAppRegistryField(const TProcedureHost& host, const std::string& code, const std::string& fieldName,
                                TNORVEXSession& session) {
  if (code.empty()) return {};
  TRegistryAccess registry(host, session);
  if (!registry.Exists() || !registry.FindCode(code)) return {};
  const std::string value = registry.Table().FieldByName(fieldName)->AsString();
  registry.Table().Close();
  return value;
}

std::string ApplicationCodeOfDescription(const std::string& description) {
  const size_t separator = description.find(": ");
  if (separator != std::string::npos) return description.substr(0, separator);
  if (description.size() >= 3 && description[2] == ':') return description.substr(0, 2);
  return description.substr(0, 3);
}

std::string FindBackupDirectory(const TProcedureHost& host, const std::string& databaseName,
                                const std::string& databaseDescription, TNORVEXSession& session) {
  if (databaseName.empty()) return {};
  const std::string code = ApplicationCodeOfDescription(databaseDescription);
  if (code.empty()) return {};
  TRegistryAccess registry(host, session);
  if (!registry.Exists() || !registry.FindCode(code)) return {};
  const std::string root = MappedRoot(registry.Table().FieldByName("Root Directory")->AsString());
  const std::string backup = registry.Table().FieldByName("Backup Directory")->AsString();
  registry.Table().Close();
  // A record that names folders outside the server's root (written before the checks) has no backup folder.
  if (root.empty() || !RelativeInside(backup) || !SafeFileName(databaseName)) return {};
  return JoinFolder(JoinFolder(root, backup), databaseName);
}

void SetupInstallablesDatabase(TNORVEXEngine& engine) {
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  const std::string folder = SkelderSupportingFolder();
  ForceDirectories(folder);
  std::vector<std::string> names;
  engine.GetServerDatabaseNames(names);
  DefineDatabase(engine, "Install", Holds(names, "Install"), "Installables", folder, {"SUser"});

  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(kInstallablesTable);
  TNORVEXFieldDefs& fields = table.FieldDefs();
  fields.Add("Version Number", ftString, 20);
  fields.Add("Build Number", ftInteger);
  fields.Add("Title", ftString, 50);
  fields.Add("Program Name", ftString, 50);
  fields.Add("Description", ftMemo);
  fields.Add("Image", ftGraphic);
  fields.Add("EXE", ftBlob);
  fields.Add("Date Queued", ftDateTime);
  table.IndexDefs().Add("", "RecordID", kPrimaryIndex);
  table.IndexDefs().Add("By Title", "Title", kUniqueNoCase);
  table.IndexDefs().Add("By Program Name", "Program Name", kNoCase);
  CreateWhenMissing(table, false, "", "Installables");
}

void DoRegApp(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string code = params.ParamByName("Code")->AsString();
  const std::string description = params.ParamByName("Description")->AsString();
  const std::string rootText = params.ParamByName("Root Directory")->AsString();
  const std::string systemText = params.ParamByName("System Data Directory")->AsString();
  const std::string backupText = params.ParamByName("Backup Directory")->AsString();
  const std::string sampleText = params.ParamByName("Sample Data Directory")->AsString();
  CheckNameWithoutControlCharacters(code, "Application");
  // Any peer that knows the application server user may register: its folders stay below the server's root.
  if (MappedRoot(rootText).empty() || !RelativeInside(systemText) || !RelativeInside(backupText) ||
      !RelativeInside(sampleText))
    throw ENORVEXEngineError(NORVEX_REMOTEINVDB);

  // The user name looked at and the registration made as one step.
  std::lock_guard<std::recursive_mutex> hold(RegistryLock());
  // The registration's user would take over an administrator or a user the registry did not make.
  if (ApplicationUserNameTaken(host, code)) {
    LogForCaller(
        host, *serverSession,
        "RegApp refused: the user \"" + code + " User\" exists and was not made by the application registry");
    params.Clear();
    params.CreateParam(ftInteger, "Result")->SetAsInteger(kRegAppUserNameTaken);
    return;
  }

  int32_t answer = 0;
  std::string storedCode = code;
  {
    TRegistryAccess registry(host, *serverSession);
    if (!registry.Exists()) CreateAppRegistryTable(host, SkelderSupportingFolder());
    TNORVEXTable& table = registry.Table();
    if (registry.FindCode(code)) {
      answer = 3;
    } else {
      table.Append();
      table.FieldByName("Code")->SetAsString(code);
      table.FieldByName("Description")->SetAsString(description);
      table.FieldByName("Root Directory")->SetAsString(rootText);
      table.FieldByName("System Data Directory")->SetAsString(systemText);
      table.FieldByName("Backup Directory")->SetAsString(backupText);
      table.FieldByName("Sample Data Directory")->SetAsString(sampleText);
      table.Post();
      table.FlushBuffers();
      answer = 1;
    }
    // The code and folders of the record as it stands (a found record keeps what it had).
    storedCode = table.FieldByName("Code")->AsString();
    const std::string root = MappedRoot(table.FieldByName("Root Directory")->AsString());
    const std::string backup = table.FieldByName("Backup Directory")->AsString();
    const std::string sample = table.FieldByName("Sample Data Directory")->AsString();
    const std::string system = table.FieldByName("System Data Directory")->AsString();
    table.Close();
    if (!root.empty()) {
      if (!ForceDirectories(root)) throw ENORVEXEngineError(NORVEX_OSEACCES);
      for (const std::string& sub : {backup, sample, system}) {
        if (sub.empty() || !RelativeInside(sub)) continue;
        if (!ForceDirectories(JoinFolder(root, sub))) throw ENORVEXEngineError(NORVEX_OSEACCES);
      }
    }
  }
  EnsureApplicationUser(host, storedCode);
  params.Clear();
  params.CreateParam(ftInteger, "Result")->SetAsInteger(answer);
}

void DoUnRegApp(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  int32_t answer = 0;
  if (!SettingsOf(host).ShieldAppUnregistration) {
    const std::string code = params.ParamByName("Code")->AsString();
    {
      TRegistryAccess registry(host, *serverSession);
      if (!registry.Exists()) {
        answer = 2;
      } else if (registry.FindCode(code)) {
        registry.Table().Delete();
        registry.Table().FlushBuffers();
        registry.Table().Close();
        answer = 1;
      } else {
        registry.Table().Close();
        answer = 3;
      }
    }
    // The user goes with a registration that was found, or with any when there is no registry (the desktop
    // programs clear other servers so); an administrator or a user the registry did not make stays.
    if (answer != 3) {
      if (ApplicationUserNameTaken(host, code)) {
        LogForCaller(host, *serverSession,
                     "UnRegApp left the user \"" + code +
                         " User\" in place: it was not made by the application registry");
      } else {
        DeleteApplicationUser(host, code);
      }
    }
  }
  params.Clear();
  params.CreateParam(ftInteger, "Result")->SetAsInteger(answer);
}

void DoGetAppRegList(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  std::string lines;
  {
    TRegistryAccess registry(host, *serverSession);
    if (registry.Exists()) {
      TNORVEXTable& table = registry.Open("");
      for (table.First(); !table.Eof(); table.Next())
        lines += table.FieldByName("Description")->AsString() + "\t" + table.FieldByName("Code")->AsString() + "\r\n";
      table.Close();
    } else {
      lines = "Application Registry does not exist\r\n";
    }
  }
  params.Clear();
  params.CreateParam(ftMemo, "Result")->SetAsString(lines);
}

void DoSetupDB(TProcedureHost& host, TNORVEXSession* serverSession) {
  TNORVEXParams& params = serverSession->RemoteParams();
  const std::string code = params.ParamByName("Code")->AsString();
  const std::string dataName = params.ParamByName("DataName")->AsString();
  const std::string description = params.ParamByName("Description")->AsString();
  const std::string directory = params.ParamByName("Directory")->AsString();
  CheckNameWithoutControlCharacters(code, "Application");
  CheckNameWithoutControlCharacters(dataName, "Database");
  bool answer = false;
  if (!code.empty() && !dataName.empty() && !directory.empty() && RelativeInside(directory)) {
    // The code's record read once and the databases defined from it, as one step.
    std::lock_guard<std::recursive_mutex> hold(RegistryLock());
    // An unregistered code has no root: its data folder would be the file system's root.
    const std::string root = MappedRoot(GetAppRegistryField(host, code, "Root Directory", *serverSession));
    if (!root.empty()) {
      const std::string sampleText = GetAppRegistryField(host, code, "Sample Data Directory", *serverSession);
      const std::string systemText = GetAppRegistryField(host, code, "System Data Directory", *serverSession);
      const std::string dataFolder = JoinFolder(root, directory);
      const std::string sampleFolder =
          !sampleText.empty() && RelativeInside(sampleText) ? JoinFolder(root, sampleText) : "";
      const std::string systemFolder =
          !systemText.empty() && RelativeInside(systemText) ? JoinFolder(root, systemText) : "";
      const std::string systemName = code + " System Data";
      const std::string sampleName = code + " Sample";
      std::vector<std::string> names;
      host.Engine.GetServerDatabaseNames(names);
      const std::vector<std::string> users = {code + " User", "SUser"};

      std::vector<TPlannedDatabase> planned = {
          {dataName, Holds(names, dataName), code + ": " + description, dataFolder}};
      if (!systemFolder.empty())
        planned.push_back(
            {systemName, Holds(names, systemName), code + ": System data for " + description, systemFolder});
      if (!sampleFolder.empty())
        planned.push_back({sampleName, Holds(names, sampleName), "Sample data", sampleFolder});
      // Every database is checked before the first is changed: a refused call changes nothing.
      const std::string refusal =
          SetupRefusal(host.Engine, serverSession->GetCurrentServerUser(), code, planned);
      if (!refusal.empty()) {
        LogForCaller(host, *serverSession, refusal);
      } else {
        for (size_t i = 0; i < planned.size(); ++i) {
          const TPlannedDatabase& database = planned[i];
          DefineDatabase(host.Engine, database.Name, database.Exists, database.Description, database.Folder,
                         users);
          if (i == 0) ForceDirectories(dataFolder);  // errors ignored: the databases are defined all the same
        }
        answer = true;
      }
    }
  }
  params.Clear();
  params.CreateParam(ftBoolean, "Result")->SetAsBoolean(answer);
}

}  // namespace norvex
