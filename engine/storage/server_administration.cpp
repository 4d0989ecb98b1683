// The server administration: the rules the engine manager owns (what a client engine does, which names are
// refused, the connect time-out floor) and the mapping of each failure of the server's configuration to its
// engine error. The engine manager's forwarders act only in a server engine.

#include "engine/storage/server_administration.h"

#include <algorithm>
#include <cstdint>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/name_rules.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// A comparison result of 0 means equal texts; the reserved name test below rests on this to catch
// the names in other letter cases.
bool SameTextIgnoringCase(const std::string& a, const char* b) {
  return OSCompareStrings(0, a.c_str(), b, 0, true) == 0;
}

// Names a server database may not have: the engine's own in-memory and remote-query databases.
bool IsReservedDatabaseName(const std::string& name) {
  // An empty name counts as reserved, so CheckDatabaseName needs one test and one error for both.
  return name.empty() || SameTextIgnoringCase(name, "Memory") || SameTextIgnoringCase(name, "Remote_Query");
}

}  // namespace

// ---- The administration of one server ----

void TNORVEXServerAdministration::Raise(uint16_t code, std::string_view userName,
                                        std::string_view databaseName, std::string_view procedureName,
                                        std::string_view eventName) {
  // Each failure found here goes through this point, which adds the server's name; names the
  // caller leaves out stay empty. Callers are written on the rule that it does not return: the
  // checks would otherwise run on into the configuration, and AddDatabase into a second error.
  FEngine.RaiseError(code, {.RemoteName = FServer.Name(),
                            .UserName = userName,
                            .DatabaseName = databaseName,
                            .ProcedureName = procedureName,
                            .EventName = eventName});
}

// The service has no plain existence query, so this reads the database and throws the values away.
// The user operations call it first to tell a missing database from a missing user.
bool TNORVEXServerAdministration::DatabaseExists(const std::string& database) {
  std::string description;
  std::string serverPath;
  return Config().GetDatabase(database, description, serverPath);
}

// The counterpart of DatabaseExists for the procedure user operations; only the answer counts, not
// the description.
bool TNORVEXServerAdministration::ProcedureExists(const std::string& procedure) {
  std::string description;
  return Config().GetProcedure(procedure, description);
}

// Called when a user is added. The modify and delete operations do without it, since they report a
// name the configuration does not hold as not found.
void TNORVEXServerAdministration::CheckUserName(const std::string& user) {
  if (user.empty()) Raise(NORVEX_REMOTEINVUSER);
  CheckNameWithoutControlCharacters(user, "User");
}

void TNORVEXServerAdministration::CheckDatabaseName(const std::string& database) {
  // Raised without the database name. The control character test comes second and so sees only
  // names that are neither empty nor reserved.
  if (IsReservedDatabaseName(database)) Raise(NORVEX_REMOTEINVDB);
  CheckNameWithoutControlCharacters(database, "Database");
}

void TNORVEXServerAdministration::CheckDatabaseUserName(const std::string& database,
                                                        const std::string& user) {
  // The user name is empty here, so the database is the only thing the error can point to.
  if (user.empty()) Raise(NORVEX_REMOTEINVDBUSER, {}, database);
  CheckNameWithoutControlCharacters(user, "User");
}

void TNORVEXServerAdministration::CheckProcedureName(const std::string& procedure) {
  // The name passed on is empty by the test just made; the error code alone tells what was wrong.
  if (procedure.empty()) Raise(NORVEX_ADMIN_INVALID_PROCEDURE, {}, {}, procedure);
  CheckNameWithoutControlCharacters(procedure, "Procedure");
}

void TNORVEXServerAdministration::CheckProcedureUserName(const std::string& procedure,
                                                         const std::string& user) {
  // Names the procedure, as the empty user name would say nothing about where the call failed.
  if (user.empty()) Raise(NORVEX_ADMIN_INVALID_PROCEDURE_USER, {}, {}, procedure);
  CheckNameWithoutControlCharacters(user, "User");
}

// Tests for an empty name only; the event name goes through no control character check here.
void TNORVEXServerAdministration::CheckEventName(const std::string& event) {
  if (event.empty()) Raise(NORVEX_ADMIN_INVALID_EVENT, {}, {}, {}, event);
}

// ---- Users ----

void TNORVEXServerAdministration::GetUserNames(TNORVEXStringList& list) {
  // Emptied first, so names from an earlier call cannot mix with the new ones when the
  // configuration appends to the list.
  list.Clear();
  Config().GetUserList(list);
}

void TNORVEXServerAdministration::GetUser(const std::string& user, std::string& password,
                                          std::string& description, bool& admin, int32_t& maxConnections) {
  // The lookup fills the caller's variables directly. On a missing user the error leaves before
  // the password below is cleared.
  if (!Config().GetUser(user, description, admin, maxConnections)) Raise(NORVEX_REMOTENOUSER, user);
  // The configuration has no password to give, so the caller gets an empty one in place of
  // whatever the variable held. A caller that passes the result straight to ModifyUser hands over
  // that empty password.
  password.clear();
}

void TNORVEXServerAdministration::AddUser(const std::string& user, const std::string& password,
                                          const std::string& description, bool admin,
                                          int32_t maxConnections) {
  CheckUserName(user);
  // The name was checked before, so a false is read as one thing: the user exists already. The
  // existing user is not updated; changes go through ModifyUser.
  if (!Config().AddUser(user, password, description, admin, maxConnections))
    Raise(NORVEX_REMOTEDUPUSER, user);
}

void TNORVEXServerAdministration::ModifyUser(const std::string& user, const std::string& password,
                                             const std::string& description, bool admin,
                                             int32_t maxConnections) {
  // The user is looked up by the configuration itself, and false becomes the error for a missing
  // user. There is no parameter for a new name, so a user cannot be renamed this way.
  if (!Config().ModifyUser(user, password, description, admin, maxConnections))
    Raise(NORVEX_REMOTENOUSER, user);
}

void TNORVEXServerAdministration::ModifyUserPassword(const std::string& user, const std::string& password) {
  // Leaves description, administrator flag and connection limit out of the call, for callers who
  // want to change nothing else.
  if (!Config().ModifyUserPassword(user, password)) Raise(NORVEX_REMOTENOUSER, user);
}

void TNORVEXServerAdministration::DeleteUser(const std::string& user) {
  // Deleting a user twice is an error the second time, not a silent success.
  if (!Config().DeleteUser(user)) Raise(NORVEX_REMOTENOUSER, user);
}

// ---- Databases ----

void TNORVEXServerAdministration::GetDatabaseNames(TNORVEXStringList& list) {
  // Cleared before the configuration is asked, as for the user names.
  list.Clear();
  Config().GetAllDatabaseList(list);
}

void TNORVEXServerAdministration::GetDatabase(const std::string& database, std::string& description,
                                              std::string& serverPath) {
  // The only failure is a missing database; the path comes back as stored and is not tested for
  // existence here.
  if (!Config().GetDatabase(database, description, serverPath)) Raise(NORVEX_REMOTENODB, {}, database);
}

void TNORVEXServerAdministration::AddDatabase(const std::string& database, const std::string& description,
                                              const std::string& serverPath) {
  // Must come before the configuration is called, since that call already stores the database and
  // writes the file.
  CheckDatabaseName(database);
  // Starts as false so that an implementation that sets it only on a bad path still leads to the
  // right error below.
  bool directoryError = false;
  if (!Config().AddDatabase(database, description, serverPath, directoryError)) {
    // False has two causes and the flag separates them. A path that cannot be created raises
    // NORVEX_REMOTEINVDB; a good path with a taken name leaves the flag false and reaches
    // NORVEX_REMOTEDUPDB. The flag has to be tested first, because the second Raise has no
    // condition of its own.
    if (directoryError) Raise(NORVEX_REMOTEINVDB);
    Raise(NORVEX_REMOTEDUPDB, {}, database);
  }
}

void TNORVEXServerAdministration::ModifyDatabase(const std::string& database, const std::string& description,
                                                 const std::string& serverPath) {
  bool directoryError = false;
  // The same two-way answer as in AddDatabase, but here a false without the flag means that the
  // database is missing, not that it exists.
  if (!Config().ModifyDatabase(database, description, serverPath, directoryError))
    Raise(directoryError ? NORVEX_REMOTEINVDB : NORVEX_REMOTENODB, {}, database);
}

void TNORVEXServerAdministration::DeleteDatabase(const std::string& database) {
  // This passes on the name alone; whether files in the server path are touched is up to the
  // configuration.
  if (!Config().DeleteDatabase(database)) Raise(NORVEX_REMOTENODB, {}, database);
}

void TNORVEXServerAdministration::GetDatabaseUserNames(const std::string& database, TNORVEXStringList& list) {
  // Cleared before the lookup, so an unknown database does not leave the names of another one in
  // the caller's list.
  list.Clear();
  if (!Config().GetDatabaseUserList(database, list)) Raise(NORVEX_REMOTENODB, {}, database);
}

void TNORVEXServerAdministration::GetDatabaseUser(const std::string& database, const std::string& user,
                                                  uint32_t& rights) {
  // The configuration answers false for a missing database and for a missing user alike, so the
  // database is asked for first. If "Sales" does not exist the error is NORVEX_REMOTENODB; if it
  // exists without the user "clerk", the line below raises NORVEX_REMOTENODBUSER.
  if (!DatabaseExists(database)) Raise(NORVEX_REMOTENODB, {}, database);
  if (!Config().GetDatabaseUser(database, user, rights)) Raise(NORVEX_REMOTENODBUSER, user, database);
}

void TNORVEXServerAdministration::AddDatabaseUser(const std::string& database, const std::string& user,
                                                  uint32_t rights) {
  // The order decides the error: an empty user name on an unknown database is reported as a bad
  // user name.
  CheckDatabaseUserName(database, user);
  if (!DatabaseExists(database)) Raise(NORVEX_REMOTENODB, {}, database);
  // With the database known to exist, false is read as a user already listed. The rights word goes
  // on as given; read (bit 0) and update (bit 2), for instance, make 1 + 4 = 5.
  if (!Config().AddDatabaseUser(database, user, rights)) Raise(NORVEX_REMOTEDUPDBUSER, user, database);
}

void TNORVEXServerAdministration::ModifyDatabaseUser(const std::string& database, const std::string& user,
                                                     uint32_t rights) {
  if (!DatabaseExists(database)) Raise(NORVEX_REMOTENODB, {}, database);
  // The new mask replaces the old one as a whole, so a caller who wants to add one right must read
  // the mask with GetDatabaseUser and set the bit in it.
  if (!Config().ModifyDatabaseUser(database, user, rights)) Raise(NORVEX_REMOTENODBUSER, user, database);
}

void TNORVEXServerAdministration::DeleteDatabaseUser(const std::string& database, const std::string& user) {
  if (!DatabaseExists(database)) Raise(NORVEX_REMOTENODB, {}, database);
  // Takes the user off this database only; the user's own account is the business of DeleteUser.
  if (!Config().DeleteDatabaseUser(database, user)) Raise(NORVEX_REMOTENODBUSER, user, database);
}

// ---- Procedures ----

void TNORVEXServerAdministration::GetProcedureNames(TNORVEXStringList& list) {
  // Cleared first for the same reason as the user and database names.
  list.Clear();
  Config().GetAllProcedureList(list);
}

void TNORVEXServerAdministration::GetProcedure(const std::string& procedure, std::string& description) {
  // The name goes into the procedure slot of the error, the fourth argument; user and database
  // stay empty.
  if (!Config().GetProcedure(procedure, description)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
}

void TNORVEXServerAdministration::AddProcedure(const std::string& procedure, const std::string& description) {
  // Ahead of the call that stores the procedure, so a refused name leaves the configuration
  // unchanged.
  CheckProcedureName(procedure);
  // Procedures have no path, so unlike AddDatabase a false here has a single meaning: a duplicate.
  if (!Config().AddProcedure(procedure, description))
    Raise(NORVEX_ADMIN_DUPLICATE_PROCEDURE, {}, {}, procedure);
}

void TNORVEXServerAdministration::ModifyProcedure(const std::string& procedure,
                                                  const std::string& description) {
  // Only the description can change; an unknown procedure is an error and is not created.
  if (!Config().ModifyProcedure(procedure, description)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
}

void TNORVEXServerAdministration::DeleteProcedure(const std::string& procedure) {
  // A false is taken to mean that there was nothing to delete.
  if (!Config().DeleteProcedure(procedure)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
}

void TNORVEXServerAdministration::GetProcedureUserNames(const std::string& procedure,
                                                        TNORVEXStringList& list) {
  // An unknown procedure thus raises with an empty list, not with the names of an earlier call.
  list.Clear();
  if (!Config().GetProcedureUserList(procedure, list)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
}

void TNORVEXServerAdministration::GetProcedureUser(const std::string& procedure, const std::string& user,
                                                   uint32_t& rights) {
  // Asked separately for the same reason as in GetDatabaseUser: the next call alone could not tell
  // a missing procedure from a missing user.
  if (!ProcedureExists(procedure)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
  if (!Config().GetProcedureUser(procedure, user, rights))
    Raise(NORVEX_ADMIN_NO_PROCEDURE_USER, user, {}, procedure);
}

void TNORVEXServerAdministration::AddProcedureUser(const std::string& procedure, const std::string& user,
                                                   uint32_t rights) {
  // Runs before the existence test, so an empty user name wins over an unknown procedure when both
  // apply.
  CheckProcedureUserName(procedure, user);
  if (!ProcedureExists(procedure)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
  // The procedure exists at this point, so false stands for a user already on its list, whose
  // rights are to be changed with ModifyProcedureUser instead.
  if (!Config().AddProcedureUser(procedure, user, rights))
    Raise(NORVEX_ADMIN_DUPLICATE_PROCEDURE_USER, user, {}, procedure);
}

void TNORVEXServerAdministration::ModifyProcedureUser(const std::string& procedure, const std::string& user,
                                                      uint32_t rights) {
  // Without this test a wrong procedure name would be reported as a missing user.
  if (!ProcedureExists(procedure)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
  if (!Config().ModifyProcedureUser(procedure, user, rights))
    Raise(NORVEX_ADMIN_NO_PROCEDURE_USER, user, {}, procedure);
}

void TNORVEXServerAdministration::DeleteProcedureUser(const std::string& procedure, const std::string& user) {
  if (!ProcedureExists(procedure)) Raise(NORVEX_ADMIN_NO_PROCEDURE, {}, {}, procedure);
  // Reached only for an existing procedure, so the error can name both the user and the procedure.
  if (!Config().DeleteProcedureUser(procedure, user))
    Raise(NORVEX_ADMIN_NO_PROCEDURE_USER, user, {}, procedure);
}

// ---- Events ----

void TNORVEXServerAdministration::GetEventNames(TNORVEXStringList& list) {
  // Emptied first, as in the other name lists.
  list.Clear();
  Config().GetEventList(list);
}

void TNORVEXServerAdministration::GetEvent(const std::string& event, TNORVEXServerEvent& info) {
  // The configuration may overwrite the whole structure, so the caller's flag is set aside first.
  const bool inProgress = info.InProgress;
  if (!Config().GetEvent(event, info)) Raise(NORVEX_ADMIN_NO_EVENT, {}, {}, {}, event);
  // Puts the caller's flag back: InProgress is not reported by this call. With false passed in and
  // true stored, the caller still sees false, while the other fields are the stored ones. A
  // missing event raises before this line is reached.
  info.InProgress = inProgress;
}

void TNORVEXServerAdministration::AddEvent(const std::string& event, const TNORVEXServerEvent& info) {
  CheckEventName(event);
  // The structure is passed on whole, InProgress and LastRun included; its dates, interval and day
  // fields are not examined here.
  if (!Config().AddEvent(event, info)) Raise(NORVEX_ADMIN_DUPLICATE_EVENT, {}, {}, {}, event);
}

void TNORVEXServerAdministration::ModifyEvent(const std::string& event, const TNORVEXServerEvent& info) {
  // Since GetEvent does not hand out the stored InProgress, a structure read there and written
  // back here carries the caller's own flag.
  if (!Config().ModifyEvent(event, info)) Raise(NORVEX_ADMIN_NO_EVENT, {}, {}, {}, event);
}

void TNORVEXServerAdministration::DeleteEvent(const std::string& event) {
  // Asks nothing about an event in progress; the only failure reported is an unknown name.
  if (!Config().DeleteEvent(event)) Raise(NORVEX_ADMIN_NO_EVENT, {}, {}, {}, event);
}

// ---- Server settings ----

void TNORVEXServerAdministration::GetConfig(TNORVEXServerConfig& config,
                                            TNORVEXStringList& authorizedAddresses,
                                            TNORVEXStringList& blockedAddresses) {
  // Unlike the name lists, the address lists are not cleared here, so whether earlier entries stay
  // depends on the configuration.
  Config().GetServer(config, authorizedAddresses, blockedAddresses);
}

void TNORVEXServerAdministration::ModifyConfig(const TNORVEXServerConfig& config,
                                               const TNORVEXStringList& authorizedAddresses,
                                               const TNORVEXStringList& blockedAddresses) {
  // The caller's structure is const and keeps its value; the copy takes the adjustment. A later
  // GetConfig may therefore show a longer time-out than the one passed in.
  TNORVEXServerConfig stored = config;
  // A shorter time-out is raised to the floor without an error, so callers get no sign that their
  // value was changed.
  if (stored.ConnectTimeout < NORVEX_MIN_CONNECT_TIMEOUT) stored.ConnectTimeout = NORVEX_MIN_CONNECT_TIMEOUT;
  // Stored before the timer is set: if the configuration raises, the timer keeps its old interval
  // and still matches the settings in force.
  Config().ModifyServer(stored, authorizedAddresses, blockedAddresses);
  // A negative interval would wrap to a huge timer period: treat it as 0.
  const int64_t interval = stored.DeadSessionInterval > 0 ? stored.DeadSessionInterval : 0;
  // The product is formed in 64 bits and capped before it is narrowed. 30 seconds give 30000;
  // 5000000 seconds give 5000000000, which is capped at 4294967295, where a plain cast would wrap
  // to 705032704. The stored DeadSessionInterval itself is not adjusted, only the timer period.
  FServer.SetDeadSessionTimerInterval(static_cast<uint32_t>(std::min<int64_t>(interval * 1000, UINT32_MAX)));
}

// ---- The engine manager's forwarders ----

TNORVEXServerConfigurationService* TNORVEXEngineManager::AdminConfiguration() const {
  // The object belongs to the server manager, so the pointer must not be kept longer than the
  // server. Callers have to test for null, which stands for an engine without an administered
  // server.
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? &server->Configuration() : nullptr;
}

void TNORVEXEngineManager::RaiseAdminError(uint16_t code, std::string_view userName,
                                           std::string_view databaseName, std::string_view procedureName,
                                           std::string_view eventName) {
  // Reads FServer directly, not through AdminServer, and falls back to an empty name, so an error
  // can be raised without a server too. The local string stays alive for the whole RaiseError
  // call.
  const std::string serverName = FServer != nullptr ? FServer->Name() : std::string();
  RaiseError(code, {.RemoteName = serverName,
                    .UserName = userName,
                    .DatabaseName = databaseName,
                    .ProcedureName = procedureName,
                    .EventName = eventName});
}

// Each runs on the server's administration; nothing outside a server engine.

void TNORVEXEngineManager::GetServerUserNames(TNORVEXStringList& list) {
  // Cleared ahead of the server test, so a caller in another kind of engine gets an empty list and
  // not old names.
  list.Clear();
  // The administration object is made for this one call and holds no state to carry over; the data
  // live in the server's configuration. The other forwarders work the same way.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetUserNames(list);
}

void TNORVEXEngineManager::GetServerUser(const std::string& user, std::string& password,
                                         std::string& description, bool& admin, int32_t& maxConnections) {
  // With no server the call returns normally and the output variables keep their values, the
  // password included, so callers should set them beforehand.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetUser(user, password, description, admin, maxConnections);
}

void TNORVEXEngineManager::AddServerUser(const std::string& user, const std::string& password,
                                         const std::string& description, bool admin, int32_t maxConnections) {
  // A normal return is no proof that the user was added, since the call also returns without an
  // error when there is no server to add to.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddUser(user, password, description, admin, maxConnections);
}

void TNORVEXEngineManager::ModifyServerUser(const std::string& user, const std::string& password,
                                            const std::string& description, bool admin,
                                            int32_t maxConnections) {
  // The missing user error can come only from the administration; without a server, an unknown
  // name passes silently.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server)
        .ModifyUser(user, password, description, admin, maxConnections);
}

void TNORVEXEngineManager::ModifyServerUserPassword(const std::string& user, const std::string& password) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyUserPassword(user, password);
}

void TNORVEXEngineManager::DeleteServerUser(const std::string& user) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteUser(user);
}

void TNORVEXEngineManager::GetServerDatabaseNames(TNORVEXStringList& list) {
  // Looks doubled, as GetDatabaseNames clears too, but this one covers the case where that method
  // is not reached.
  list.Clear();
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetDatabaseNames(list);
}

void TNORVEXEngineManager::GetServerDatabase(const std::string& database, std::string& description,
                                             std::string& serverPath) {
  // Description and path stay as the caller had them when there is no server.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetDatabase(database, description, serverPath);
}

void TNORVEXEngineManager::AddServerDatabase(const std::string& database, const std::string& description,
                                             const std::string& serverPath) {
  // The name check is inside AddDatabase, so even a reserved name brings no error when the engine
  // has no server.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddDatabase(database, description, serverPath);
}

void TNORVEXEngineManager::ModifyServerDatabase(const std::string& database, const std::string& description,
                                                const std::string& serverPath) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyDatabase(database, description, serverPath);
}

void TNORVEXEngineManager::DeleteServerDatabase(const std::string& database) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteDatabase(database);
}

void TNORVEXEngineManager::GetServerDatabaseUserNames(const std::string& database, TNORVEXStringList& list) {
  // Also guarantees an empty list when the database is unknown and the administration raises.
  list.Clear();
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetDatabaseUserNames(database, list);
}

void TNORVEXEngineManager::GetServerDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t& rights) {
  // Without a server, rights keeps the value passed in; starting it at 0 makes that case read as
  // no rights.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetDatabaseUser(database, user, rights);
}

void TNORVEXEngineManager::AddServerDatabaseUser(const std::string& database, const std::string& user,
                                                 uint32_t rights) {
  // The administration does the checks in its own order: user name, then database, then duplicate.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddDatabaseUser(database, user, rights);
}

void TNORVEXEngineManager::ModifyServerDatabaseUser(const std::string& database, const std::string& user,
                                                    uint32_t rights) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyDatabaseUser(database, user, rights);
}

void TNORVEXEngineManager::DeleteServerDatabaseUser(const std::string& database, const std::string& user) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteDatabaseUser(database, user);
}

void TNORVEXEngineManager::GetServerProcedureNames(TNORVEXStringList& list) {
  // The list is empty afterwards unless a server fills it.
  list.Clear();
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetProcedureNames(list);
}

void TNORVEXEngineManager::GetServerProcedure(const std::string& procedure, std::string& description) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetProcedure(procedure, description);
}

void TNORVEXEngineManager::AddServerProcedure(const std::string& procedure, const std::string& description) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddProcedure(procedure, description);
}

void TNORVEXEngineManager::ModifyServerProcedure(const std::string& procedure,
                                                 const std::string& description) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyProcedure(procedure, description);
}

void TNORVEXEngineManager::DeleteServerProcedure(const std::string& procedure) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteProcedure(procedure);
}

void TNORVEXEngineManager::GetServerProcedureUserNames(const std::string& procedure,
                                                       TNORVEXStringList& list) {
  // As with the database users, covers both the missing server and the unknown procedure.
  list.Clear();
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetProcedureUserNames(procedure, list);
}

void TNORVEXEngineManager::GetServerProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t& rights) {
  // The same caution as for database rights: rights is written only when the lookup is made and
  // succeeds.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetProcedureUser(procedure, user, rights);
}

void TNORVEXEngineManager::AddServerProcedureUser(const std::string& procedure, const std::string& user,
                                                  uint32_t rights) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddProcedureUser(procedure, user, rights);
}

void TNORVEXEngineManager::ModifyServerProcedureUser(const std::string& procedure, const std::string& user,
                                                     uint32_t rights) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyProcedureUser(procedure, user, rights);
}

void TNORVEXEngineManager::DeleteServerProcedureUser(const std::string& procedure, const std::string& user) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteProcedureUser(procedure, user);
}

void TNORVEXEngineManager::GetServerEventNames(TNORVEXStringList& list) {
  // An empty result can mean no events or no server; the list does not tell which.
  list.Clear();
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetEventNames(list);
}

void TNORVEXEngineManager::GetServerEvent(const std::string& event, TNORVEXServerEvent& info) {
  // Without a server info stays as it was, so default values there are not proof of an event with
  // default settings.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetEvent(event, info);
}

void TNORVEXEngineManager::AddServerEvent(const std::string& event, const TNORVEXServerEvent& info) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).AddEvent(event, info);
}

void TNORVEXEngineManager::ModifyServerEvent(const std::string& event, const TNORVEXServerEvent& info) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyEvent(event, info);
}

void TNORVEXEngineManager::DeleteServerEvent(const std::string& event) {
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).DeleteEvent(event);
}

void TNORVEXEngineManager::GetServerConfig(TNORVEXServerConfig& config,
                                           TNORVEXStringList& authorizedAddresses,
                                           TNORVEXStringList& blockedAddresses) {
  // Neither the settings nor the two address lists are touched when there is no server.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).GetConfig(config, authorizedAddresses, blockedAddresses);
}

void TNORVEXEngineManager::ModifyServerConfig(const TNORVEXServerConfig& config,
                                              const TNORVEXStringList& authorizedAddresses,
                                              const TNORVEXStringList& blockedAddresses) {
  // The time-out floor and the timer update are part of ModifyConfig, so calling the configuration
  // directly would skip both.
  if (TNORVEXServerManagerService* server = AdminServer())
    TNORVEXServerAdministration(*this, *server).ModifyConfig(config, authorizedAddresses, blockedAddresses);
}

// ---- Listeners, clock and sessions ----

void TNORVEXEngineManager::StartAdminServer() {
  // The listener, clock and session calls go straight to the server manager: they involve no name
  // to check and no false to turn into an engine error.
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
  // As a date-time, the 0 for a missing server is a valid value, the start of 1899-12-30, so
  // callers should not take it for a clock reading.
  return server != nullptr ? server->GetUTCDateTime() : 0;
}

int64_t TNORVEXEngineManager::GetServerUpTime() {
  TNORVEXServerManagerService* server = AdminServer();
  // 0 without a server differs from the -1 of a stopped one, but it is also what a server in its
  // first second reports.
  return server != nullptr ? server->GetUpTime() : 0;
}

double TNORVEXEngineManager::GetServerMemoryUsage() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetMemoryUsage() : 0;
}

int32_t TNORVEXEngineManager::GetServerSessionCount() {
  TNORVEXServerManagerService* server = AdminServer();
  // No server counts as no sessions, so a loop over the positions simply does not run.
  return server != nullptr ? server->GetServerSessionCount() : 0;
}

int32_t TNORVEXEngineManager::GetServerConnectedSessionCount() {
  TNORVEXServerManagerService* server = AdminServer();
  return server != nullptr ? server->GetConnectedServerSessionCount() : 0;
}

bool TNORVEXEngineManager::GetServerSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) {
  TNORVEXServerManagerService* server = AdminServer();
  // False stands for no server as well as for no session at that position. The && keeps the null
  // pointer from being used, and info is then left alone.
  return server != nullptr && server->GetServerSessionInfo(sessionNumber, info);
}

bool TNORVEXEngineManager::DisconnectServerSession(int32_t sessionID) {
  TNORVEXServerManagerService* server = AdminServer();
  // Takes the session's ID, not the position that GetServerSessionInfo takes; the ID comes from
  // that call's result.
  return server != nullptr && server->DisconnectServerSession(sessionID);
}

bool TNORVEXEngineManager::RemoveServerSession(int32_t sessionID) {
  TNORVEXServerManagerService* server = AdminServer();
  // Also by ID. Positions read before a removal should be fetched again, as the service makes no
  // promise that they stay the same.
  return server != nullptr && server->RemoveServerSession(sessionID);
}

}  // namespace norvex
