// The engine manager's server administration: the rules the engine manager owns (what a client engine does,
// which names are refused, the connect time-out floor) and the mapping of each failure of the server's
// configuration to its engine error.

#include <algorithm>
#include <cstdint>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// Procedure and event errors of the administration (they have no constant names).
constexpr uint16_t kInvalidProcedure = 11299;
constexpr uint16_t kNoProcedure = 11300;
constexpr uint16_t kDuplicateProcedure = 11301;
constexpr uint16_t kNoProcedureUser = 11303;
constexpr uint16_t kDuplicateProcedureUser = 11304;
constexpr uint16_t kInvalidEvent = 11305;
constexpr uint16_t kNoEvent = 11306;
constexpr uint16_t kDuplicateEvent = 11307;

// The shortest connect time-out a server accepts, in seconds.
constexpr int32_t kMinimumConnectTimeout = 60;

bool SameTextIgnoringCase(const std::string& a, const char* b) {
  return OSCompareStrings(0, a.c_str(), b, 0, true) == 0;
}

// Names a server database may not have: the engine's own in-memory and remote-query databases.
bool IsReservedDatabaseName(const std::string& name) {
  return name.empty() || SameTextIgnoringCase(name, "Memory") || SameTextIgnoringCase(name, "Remote_Query");
}

}  // namespace

TNORVEXServerConfigurationService* TNORVEXEngineManager::AdminConfiguration() const {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? &server->Configuration() : nullptr;
}

void TNORVEXEngineManager::RaiseAdminError(uint16_t code, std::string_view userName,
                                           std::string_view databaseName, std::string_view procedureName,
                                           std::string_view eventName) {
  const std::string serverName = FServer != nullptr ? FServer->Name() : std::string();
  RaiseError(code, {.RemoteName = serverName,
                    .UserName = userName,
                    .DatabaseName = databaseName,
                    .ProcedureName = procedureName,
                    .EventName = eventName});
}

// ---- Users ----

void TNORVEXEngineManager::GetServerUserNames(TNORVEXStringList& list) {
  list.Clear();
  if (TNORVEXServerConfigurationService* config = AdminConfiguration()) config->GetUserList(list);
}

void TNORVEXEngineManager::GetServerUser(const std::string& user, std::string& password,
                                         std::string& description, bool& admin, int32_t& maxConnections) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->GetUser(user, description, admin, maxConnections)) RaiseAdminError(NORVEX_REMOTENOUSER, user);
  // The configuration keeps only a verifier of a password, so none can be handed out.
  password.clear();
}

void TNORVEXEngineManager::AddServerUser(const std::string& user, const std::string& password,
                                         const std::string& description, bool admin, int32_t maxConnections) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (user.empty()) RaiseAdminError(NORVEX_REMOTEINVUSER);
  if (!config->AddUser(user, password, description, admin, maxConnections))
    RaiseAdminError(NORVEX_REMOTEDUPUSER, user);
}

void TNORVEXEngineManager::ModifyServerUser(const std::string& user, const std::string& password,
                                            const std::string& description, bool admin,
                                            int32_t maxConnections) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->ModifyUser(user, password, description, admin, maxConnections))
    RaiseAdminError(NORVEX_REMOTENOUSER, user);
}

void TNORVEXEngineManager::ModifyServerUserPassword(const std::string& user, const std::string& password) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->ModifyUserPassword(user, password)) RaiseAdminError(NORVEX_REMOTENOUSER, user);
}

void TNORVEXEngineManager::DeleteServerUser(const std::string& user) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->DeleteUser(user)) RaiseAdminError(NORVEX_REMOTENOUSER, user);
}

// ---- Databases ----

void TNORVEXEngineManager::GetServerDatabaseNames(TNORVEXStringList& list) {
  list.Clear();
  if (TNORVEXServerConfigurationService* config = AdminConfiguration()) config->GetAllDatabaseList(list);
}

void TNORVEXEngineManager::GetServerDatabase(const std::string& database, std::string& description,
                                             std::string& serverPath) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->GetDatabase(database, description, serverPath))
    RaiseAdminError(NORVEX_REMOTENODB, {}, database);
}

void TNORVEXEngineManager::AddServerDatabase(const std::string& database, const std::string& description,
                                             const std::string& serverPath) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (IsReservedDatabaseName(database)) RaiseAdminError(NORVEX_REMOTEINVDB);
  bool directoryError = false;
  if (!config->AddDatabase(database, description, serverPath, directoryError)) {
    if (directoryError) RaiseAdminError(NORVEX_REMOTEINVDB);
    RaiseAdminError(NORVEX_REMOTEDUPDB, {}, database);
  }
}

void TNORVEXEngineManager::ModifyServerDatabase(const std::string& database, const std::string& description,
                                                const std::string& serverPath) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  bool directoryError = false;
  if (!config->ModifyDatabase(database, description, serverPath, directoryError))
    RaiseAdminError(directoryError ? NORVEX_REMOTEINVDB : NORVEX_REMOTENODB, {}, database);
}

void TNORVEXEngineManager::DeleteServerDatabase(const std::string& database) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->DeleteDatabase(database)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
}

void TNORVEXEngineManager::GetServerDatabaseUserNames(const std::string& database, TNORVEXStringList& list) {
  list.Clear();
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->GetDatabaseUserList(database, list)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
}

namespace {

// The database must exist before one of its users is looked at.
bool DatabaseExists(TNORVEXServerConfigurationService& config, const std::string& database) {
  std::string description;
  std::string serverPath;
  return config.GetDatabase(database, description, serverPath);
}

bool ProcedureExists(TNORVEXServerConfigurationService& config, const std::string& procedure) {
  std::string description;
  return config.GetProcedure(procedure, description);
}

}  // namespace

void TNORVEXEngineManager::GetServerDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t& rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!DatabaseExists(*config, database)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
  if (!config->GetDatabaseUser(database, user, rights))
    RaiseAdminError(NORVEX_REMOTENODBUSER, user, database);
}

void TNORVEXEngineManager::AddServerDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!DatabaseExists(*config, database)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
  if (!config->AddDatabaseUser(database, user, rights))
    RaiseAdminError(NORVEX_REMOTEDUPDBUSER, user, database);
}

void TNORVEXEngineManager::ModifyServerDatabaseUser(const std::string& database, const std::string& user,
                                                    uint32_t rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!DatabaseExists(*config, database)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
  if (!config->ModifyDatabaseUser(database, user, rights))
    RaiseAdminError(NORVEX_REMOTENODBUSER, user, database);
}

void TNORVEXEngineManager::DeleteServerDatabaseUser(const std::string& database, const std::string& user) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!DatabaseExists(*config, database)) RaiseAdminError(NORVEX_REMOTENODB, {}, database);
  if (!config->DeleteDatabaseUser(database, user)) RaiseAdminError(NORVEX_REMOTENODBUSER, user, database);
}

// ---- Procedures ----

void TNORVEXEngineManager::GetServerProcedureNames(TNORVEXStringList& list) {
  list.Clear();
  if (TNORVEXServerConfigurationService* config = AdminConfiguration()) config->GetAllProcedureList(list);
}

void TNORVEXEngineManager::GetServerProcedure(const std::string& procedure, std::string& description) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->GetProcedure(procedure, description)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
}

void TNORVEXEngineManager::AddServerProcedure(const std::string& procedure, const std::string& description) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (procedure.empty()) RaiseAdminError(kInvalidProcedure, {}, {}, procedure);
  if (!config->AddProcedure(procedure, description)) RaiseAdminError(kDuplicateProcedure, {}, {}, procedure);
}

void TNORVEXEngineManager::ModifyServerProcedure(const std::string& procedure,
                                                 const std::string& description) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->ModifyProcedure(procedure, description)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
}

void TNORVEXEngineManager::DeleteServerProcedure(const std::string& procedure) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->DeleteProcedure(procedure)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
}

void TNORVEXEngineManager::GetServerProcedureUserNames(const std::string& procedure,
                                                       TNORVEXStringList& list) {
  list.Clear();
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->GetProcedureUserList(procedure, list)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
}

void TNORVEXEngineManager::GetServerProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t& rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!ProcedureExists(*config, procedure)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
  if (!config->GetProcedureUser(procedure, user, rights))
    RaiseAdminError(kNoProcedureUser, user, {}, procedure);
}

void TNORVEXEngineManager::AddServerProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!ProcedureExists(*config, procedure)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
  if (!config->AddProcedureUser(procedure, user, rights))
    RaiseAdminError(kDuplicateProcedureUser, user, {}, procedure);
}

void TNORVEXEngineManager::ModifyServerProcedureUser(const std::string& procedure, const std::string& user,
                                                     uint32_t rights) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!ProcedureExists(*config, procedure)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
  if (!config->ModifyProcedureUser(procedure, user, rights))
    RaiseAdminError(kNoProcedureUser, user, {}, procedure);
}

void TNORVEXEngineManager::DeleteServerProcedureUser(const std::string& procedure, const std::string& user) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!ProcedureExists(*config, procedure)) RaiseAdminError(kNoProcedure, {}, {}, procedure);
  if (!config->DeleteProcedureUser(procedure, user)) RaiseAdminError(kNoProcedureUser, user, {}, procedure);
}

// ---- Events ----

void TNORVEXEngineManager::GetServerEventNames(TNORVEXStringList& list) {
  list.Clear();
  if (TNORVEXServerConfigurationService* config = AdminConfiguration()) config->GetEventList(list);
}

void TNORVEXEngineManager::GetServerEvent(const std::string& event, TNORVEXServerEvent& info) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  const bool inProgress = info.InProgress;
  if (!config->GetEvent(event, info)) RaiseAdminError(kNoEvent, {}, {}, {}, event);
  info.InProgress = inProgress;
}

void TNORVEXEngineManager::AddServerEvent(const std::string& event, const TNORVEXServerEvent& info) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (event.empty()) RaiseAdminError(kInvalidEvent, {}, {}, {}, event);
  if (!config->AddEvent(event, info)) RaiseAdminError(kDuplicateEvent, {}, {}, {}, event);
}

void TNORVEXEngineManager::ModifyServerEvent(const std::string& event, const TNORVEXServerEvent& info) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->ModifyEvent(event, info)) RaiseAdminError(kNoEvent, {}, {}, {}, event);
}

void TNORVEXEngineManager::DeleteServerEvent(const std::string& event) {
  TNORVEXServerConfigurationService* config = AdminConfiguration();
  if (config == nullptr) return;
  if (!config->DeleteEvent(event)) RaiseAdminError(kNoEvent, {}, {}, {}, event);
}

// ---- Server settings ----

void TNORVEXEngineManager::GetServerConfig(TNORVEXServerConfig& config,
                                           TNORVEXStringList& authorizedAddresses,
                                           TNORVEXStringList& blockedAddresses) {
  if (TNORVEXServerConfigurationService* configuration = AdminConfiguration())
    configuration->GetServer(config, authorizedAddresses, blockedAddresses);
}

void TNORVEXEngineManager::ModifyServerConfig(const TNORVEXServerConfig& config,
                                              const TNORVEXStringList& authorizedAddresses,
                                              const TNORVEXStringList& blockedAddresses) {
  TNORVEXServerManagerService* server = AdminServer();
  if (server == nullptr) return;
  TNORVEXServerConfig stored = config;
  if (stored.ConnectTimeout < kMinimumConnectTimeout) stored.ConnectTimeout = kMinimumConnectTimeout;
  server->Configuration().ModifyServer(stored, authorizedAddresses, blockedAddresses);
  // A negative interval would wrap to a huge timer period: treat it as 0.
  const int64_t interval = stored.DeadSessionInterval > 0 ? stored.DeadSessionInterval : 0;
  server->SetDeadSessionTimerInterval(static_cast<uint32_t>(std::min<int64_t>(interval * 1000, UINT32_MAX)));
}

// ---- Listeners, clock and sessions ----

void TNORVEXEngineManager::StartAdminServer() {
  if (TNORVEXServerManagerService* server = AdminServer()) server->StartAdminServer();
}

void TNORVEXEngineManager::StopAdminServer() {
  if (TNORVEXServerManagerService* server = AdminServer()) server->StopAdminServer();
}

void TNORVEXEngineManager::StartMainServer() {
  if (TNORVEXServerManagerService* server = AdminServer()) server->StartMainServer();
}

void TNORVEXEngineManager::StopMainServer() {
  if (TNORVEXServerManagerService* server = AdminServer()) server->StopMainServer();
}

double TNORVEXEngineManager::GetServerUTCDateTime() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetUTCDateTime() : 0;
}

int64_t TNORVEXEngineManager::GetServerUpTime() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetUpTime() : 0;
}

double TNORVEXEngineManager::GetServerMemoryUsage() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetMemoryUsage() : 0;
}

int32_t TNORVEXEngineManager::GetServerSessionCount() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetServerSessionCount() : 0;
}

int32_t TNORVEXEngineManager::GetServerConnectedSessionCount() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetConnectedServerSessionCount() : 0;
}

bool TNORVEXEngineManager::GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr && server->GetServerSessionInfo(sessionNumber, info);
}

bool TNORVEXEngineManager::DisconnectServerSession(int32_t sessionID) {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr && server->DisconnectServerSession(sessionID);
}

bool TNORVEXEngineManager::RemoveServerSession(int32_t sessionID) {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr && server->RemoveServerSession(sessionID);
}

}  // namespace norvex
