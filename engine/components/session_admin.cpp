// The session's remote server administration: each member checks that the session is active, converts its
// texts, rights sets and event values, and hands the call to the session manager.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/admin_conversions.h"
#include "engine/components/session.h"
#include "engine/storage/session_manager.h"

namespace norvex {

using admin_text::A;
using admin_text::U;

namespace {

// The qualified name matters: inside this function a plain ToText would find the function itself
// and recurse without end. The list is converted in place, so each list must pass through here
// once only, after the manager has filled it.
void ToText(std::vector<std::string>& list) { admin_text::ToText(list); }

}  // namespace

// ---- Users ----

void TNORVEXSession::GetRemoteUserNames(std::vector<std::string>& list) {
  // Active means that FHandle is set, so the check has to come before any use of FHandle. It also
  // comes before the outputs are touched, so an inactive session leaves the caller's list as it
  // was. The members below keep the same order.
  CheckActive();
  // A local session asks nothing and adds nothing, so this clear is what makes its list come back
  // empty. It also keeps names from an earlier call out of the conversion below, which runs over
  // the whole list and would convert them a second time.
  list.clear();
  FHandle->GetRemoteUserNames(list);
  ToText(list);
}

// Fetches into locals and copies them out only after the request has succeeded, so a server
// refusal leaves all four outputs of the caller unchanged.
void TNORVEXSession::GetRemoteUser(const std::string& userName, std::string& userPassword,
                                   std::string& userDescription, bool& isAdministrator,
                                   uint16_t& maxConnections) {
  CheckActive();
  std::string password;
  std::string description;
  // These starting values are the answer for a local session: no request fills them in, so the
  // caller gets false here and 0 for the connections.
  bool admin = false;
  uint16_t connections = 0;
  FHandle->GetRemoteUser(A(userName), password, description, admin, connections);
  userPassword = U(password);
  userDescription = U(description);
  isAdministrator = admin;
  maxConnections = connections;
}

// The inputs are converted into temporaries for the call, so the caller's strings stay as they
// are. The three texts have the same type and sit side by side; swapping two of them still
// compiles.
void TNORVEXSession::AddRemoteUser(const std::string& userName, const std::string& userPassword,
                                   const std::string& userDescription, bool isAdministrator,
                                   uint16_t maxConnections) {
  CheckActive();
  FHandle->AddRemoteUser(A(userName), A(userPassword), A(userDescription), isAdministrator, maxConnections);
}

// The one name given selects the user, and there is no parameter for a new one, so a user cannot
// be renamed through this call. Description, administrator flag and connection limit go along with
// the password each time; a caller changing one of them should first read the others with
// GetRemoteUser.
void TNORVEXSession::ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                                      const std::string& userDescription, bool isAdministrator,
                                      uint16_t maxConnections) {
  CheckActive();
  FHandle->ModifyRemoteUser(A(userName), A(userPassword), A(userDescription), isAdministrator,
                            maxConnections);
}

// Needs only the name and the new password, so a caller can change a password without knowing the
// description, administrator flag or connection limit that ModifyRemoteUser sends as well.
void TNORVEXSession::ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword) {
  CheckActive();
  FHandle->ModifyRemoteUserPassword(A(userName), A(userPassword));
}

void TNORVEXSession::DeleteRemoteUser(const std::string& userName) {
  CheckActive();
  FHandle->DeleteRemoteUser(A(userName));
}

// ---- Databases ----

void TNORVEXSession::GetRemoteDatabaseNames(std::vector<std::string>& list) {
  CheckActive();
  // Cleared before the request, so if the server refuses, the caller's earlier names are already
  // gone. The getters for single entries differ: they leave their outputs alone on failure.
  list.clear();
  FHandle->GetRemoteDatabaseNames(list);
  ToText(list);
}

// Both texts arrive in locals first, so the caller never sees a new description next to an old
// path when the request fails.
void TNORVEXSession::GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                                       std::string& serverPath) {
  CheckActive();
  std::string description;
  std::string path;
  FHandle->GetRemoteDatabase(A(databaseName), description, path);
  databaseDescription = U(description);
  serverPath = U(path);
}

// The path is passed on as the caller wrote it, apart from the text conversion; nothing here
// checks that it exists or expands it on this computer.
void TNORVEXSession::AddRemoteDatabase(const std::string& databaseName,
                                       const std::string& databaseDescription,
                                       const std::string& serverPath) {
  CheckActive();
  FHandle->AddRemoteDatabase(A(databaseName), A(databaseDescription), A(serverPath));
}

void TNORVEXSession::ModifyRemoteDatabase(const std::string& databaseName,
                                          const std::string& databaseDescription,
                                          const std::string& serverPath) {
  CheckActive();
  FHandle->ModifyRemoteDatabase(A(databaseName), A(databaseDescription), A(serverPath));
}

void TNORVEXSession::DeleteRemoteDatabase(const std::string& databaseName) {
  CheckActive();
  FHandle->DeleteRemoteDatabase(A(databaseName));
}

// Yields only the names of the users. The rights of each one take a further request through
// GetRemoteDatabaseUser.
void TNORVEXSession::GetRemoteDatabaseUserNames(const std::string& databaseName,
                                                std::vector<std::string>& list) {
  CheckActive();
  list.clear();
  FHandle->GetRemoteDatabaseUserNames(A(databaseName), list);
  ToText(list);
}

void TNORVEXSession::GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                           TDatabaseRights& userRights) {
  CheckActive();
  // The manager deals in rights as one 32-bit word, the callers in a TDatabaseRights set. Starting
  // at 0 gives a defined word to convert when a local session asks nothing.
  uint32_t word = 0;
  FHandle->GetRemoteDatabaseUser(A(databaseName), A(authorizedUser), word);
  userRights = InternalToDatabaseRightsType(word);
}

// The reverse of the conversion in GetRemoteDatabaseUser: the set becomes one word before it is
// sent. A right added to the set type has to be handled in both conversion functions, or it is
// lost in one direction.
void TNORVEXSession::AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                           const TDatabaseRights& rightsToAssign) {
  CheckActive();
  FHandle->AddRemoteDatabaseUser(A(databaseName), A(authorizedUser),
                                 DatabaseRightsTypeToInternal(rightsToAssign));
}

// Sends the complete set and not a difference. To change a single right, read the present set with
// GetRemoteDatabaseUser, alter it and pass all of it back.
void TNORVEXSession::ModifyRemoteDatabaseUser(const std::string& databaseName,
                                              const std::string& authorizedUser,
                                              const TDatabaseRights& rightsToAssign) {
  CheckActive();
  FHandle->ModifyRemoteDatabaseUser(A(databaseName), A(authorizedUser),
                                    DatabaseRightsTypeToInternal(rightsToAssign));
}

// Names both the database and the user, so it concerns that pairing; the user's own entry is the
// business of DeleteRemoteUser.
void TNORVEXSession::DeleteRemoteDatabaseUser(const std::string& databaseName,
                                              const std::string& authorizedUser) {
  CheckActive();
  FHandle->DeleteRemoteDatabaseUser(A(databaseName), A(authorizedUser));
}

// ---- Procedures ----

void TNORVEXSession::GetRemoteProcedureNames(std::vector<std::string>& list) {
  CheckActive();
  list.clear();
  FHandle->GetRemoteProcedureNames(list);
  ToText(list);
}

// The description goes through a local, so procedureDescription keeps its old text if the request
// is refused.
void TNORVEXSession::GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription) {
  CheckActive();
  std::string description;
  FHandle->GetRemoteProcedure(A(procedureName), description);
  procedureDescription = U(description);
}

// Registers a name and a description only. Who may use the procedure is set separately, through
// AddRemoteProcedureUser.
void TNORVEXSession::AddRemoteProcedure(const std::string& procedureName,
                                        const std::string& procedureDescription) {
  CheckActive();
  FHandle->AddRemoteProcedure(A(procedureName), A(procedureDescription));
}

void TNORVEXSession::ModifyRemoteProcedure(const std::string& procedureName,
                                           const std::string& procedureDescription) {
  CheckActive();
  FHandle->ModifyRemoteProcedure(A(procedureName), A(procedureDescription));
}

void TNORVEXSession::DeleteRemoteProcedure(const std::string& procedureName) {
  CheckActive();
  FHandle->DeleteRemoteProcedure(A(procedureName));
}

void TNORVEXSession::GetRemoteProcedureUserNames(const std::string& procedureName,
                                                 std::vector<std::string>& list) {
  CheckActive();
  list.clear();
  FHandle->GetRemoteProcedureUserNames(A(procedureName), list);
  ToText(list);
}

void TNORVEXSession::GetRemoteProcedureUser(const std::string& procedureName,
                                            const std::string& authorizedUser, TProcedureRights& userRights) {
  CheckActive();
  // Procedure rights travel in a word of the same type as database rights but have their own pair
  // of conversions. The compiler cannot tell the two kinds of word apart, so the procedure
  // functions must be used throughout this group.
  uint32_t word = 0;
  FHandle->GetRemoteProcedureUser(A(procedureName), A(authorizedUser), word);
  userRights = InternalToProcedureRightsType(word);
}

void TNORVEXSession::AddRemoteProcedureUser(const std::string& procedureName,
                                            const std::string& authorizedUser,
                                            const TProcedureRights& rightsToAssign) {
  CheckActive();
  FHandle->AddRemoteProcedureUser(A(procedureName), A(authorizedUser),
                                  ProcedureRightsTypeToInternal(rightsToAssign));
}

// As with database users, the whole set is sent, so rights to be kept must be in rightsToAssign
// too.
void TNORVEXSession::ModifyRemoteProcedureUser(const std::string& procedureName,
                                               const std::string& authorizedUser,
                                               const TProcedureRights& rightsToAssign) {
  CheckActive();
  FHandle->ModifyRemoteProcedureUser(A(procedureName), A(authorizedUser),
                                     ProcedureRightsTypeToInternal(rightsToAssign));
}

void TNORVEXSession::DeleteRemoteProcedureUser(const std::string& procedureName,
                                               const std::string& authorizedUser) {
  CheckActive();
  FHandle->DeleteRemoteProcedureUser(A(procedureName), A(authorizedUser));
}

// ---- Events ----

void TNORVEXSession::GetRemoteEventNames(std::vector<std::string>& list) {
  CheckActive();
  list.clear();
  FHandle->GetRemoteEventNames(list);
  ToText(list);
}

// The reply is collected in one record and unpacked at the end, so a refused request changes none
// of the caller's outputs. Of the values returned, eventLastRun can only be read: neither
// AddRemoteEvent nor ModifyRemoteEvent has a parameter for it.
void TNORVEXSession::GetRemoteEvent(const std::string& eventName, std::string& eventDescription,
                                    TEventRunType& eventRunType, double& eventStartDate, double& eventEndDate,
                                    double& eventStartTime, double& eventEndTime, uint16_t& eventInterval,
                                    TEventDays& eventDays, TEventDayOfMonth& eventDayOfMonth,
                                    TEventDayOfWeek& eventDayOfWeek, TEventMonths& eventMonths,
                                    double& eventLastRun) {
  CheckActive();
  // A local session asks nothing: the first value of each enumeration, zero numbers and no flags.
  TNORVEXServerEvent info;
  // These two fields count from 1, so 1 stands for the first enumeration value. They are set
  // before the call so that a server's answer replaces them and a local session still has a valid
  // day to convert.
  info.DayOfMonth = 1;
  info.DayOfWeek = 1;
  FHandle->GetRemoteEvent(A(eventName), info);
  admin_text::FromEventInfo(info, eventDescription, eventRunType, eventStartDate, eventEndDate,
                            eventStartTime, eventEndTime, eventInterval, eventDays, eventDayOfMonth,
                            eventDayOfWeek, eventMonths, eventLastRun);
}

// Packs the schedule into one record, with the name passed beside it. The four doubles follow each
// other as start date, end date, start time, end time; the compiler accepts them in any order, so
// keep that sequence here, in ModifyRemoteEvent and in EventInfo.
void TNORVEXSession::AddRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                    TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                                    double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                    const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                                    TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths) {
  CheckActive();
  FHandle->AddRemoteEvent(A(eventName),
                          admin_text::EventInfo(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                                eventStartTime, eventEndTime, eventInterval, eventDays,
                                                eventDayOfMonth, eventDayOfWeek, eventMonths));
}

// Builds the record afresh from the arguments and does not read the stored event first. A caller
// who wants to move only the start time must supply the other values as well, usually from
// GetRemoteEvent.
void TNORVEXSession::ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                                       TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                                       double eventStartTime, double eventEndTime, uint16_t eventInterval,
                                       const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                                       TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths) {
  CheckActive();
  FHandle->ModifyRemoteEvent(
      A(eventName), admin_text::EventInfo(eventDescription, eventRunType, eventStartDate, eventEndDate,
                                          eventStartTime, eventEndTime, eventInterval, eventDays,
                                          eventDayOfMonth, eventDayOfWeek, eventMonths));
}

void TNORVEXSession::DeleteRemoteEvent(const std::string& eventName) {
  CheckActive();
  FHandle->DeleteRemoteEvent(A(eventName));
}

// ---- Server settings and log ----

void TNORVEXSession::GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                                     uint16_t& deadSessionInterval, uint16_t& deadSessionExpires,
                                     uint16_t& maxDeadSessions, std::string& tempDirectory,
                                     std::vector<std::string>& authorizedAddresses,
                                     std::vector<std::string>& blockedAddresses) {
  CheckActive();
  authorizedAddresses.clear();
  blockedAddresses.clear();
  TNORVEXServerConfig config;
  FHandle->GetRemoteConfig(config, authorizedAddresses, blockedAddresses);
  denyLogins = config.DenyLogins;
  // The casts fit the settings into the 16-bit outputs. A number above 65535 would keep only its
  // low 16 bits, so 70000 would come out as 4464.
  maxConnections = static_cast<uint16_t>(config.MaxConnections);
  connectTimeout = static_cast<uint16_t>(config.ConnectTimeout);
  deadSessionInterval = static_cast<uint16_t>(config.DeadSessionInterval);
  deadSessionExpires = static_cast<uint16_t>(config.DeadSessionExpiry);
  maxDeadSessions = static_cast<uint16_t>(config.MaxDeadSessions);
  tempDirectory = U(config.TempDirectory);
  ToText(authorizedAddresses);
  ToText(blockedAddresses);
}

// Mirrors GetRemoteConfig field by field, so a new setting has to be added to both. Every setting
// and both lists are sent each time; start from the values GetRemoteConfig returned to keep the
// ones not being changed.
void TNORVEXSession::ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                                        uint16_t deadSessionInterval, uint16_t deadSessionExpires,
                                        uint16_t maxDeadSessions, const std::string& tempDirectory,
                                        const std::vector<std::string>& authorizedAddresses,
                                        const std::vector<std::string>& blockedAddresses) {
  CheckActive();
  TNORVEXServerConfig config;
  config.DenyLogins = denyLogins;
  config.MaxConnections = maxConnections;
  config.ConnectTimeout = connectTimeout;
  config.DeadSessionInterval = deadSessionInterval;
  config.DeadSessionExpiry = deadSessionExpires;
  config.MaxDeadSessions = maxDeadSessions;
  config.TempDirectory = A(tempDirectory);
  // The lists are const here, so ToAnsi supplies converted copies, where the getters convert the
  // caller's list in place.
  FHandle->ModifyRemoteConfig(config, admin_text::ToAnsi(authorizedAddresses),
                              admin_text::ToAnsi(blockedAddresses));
}

int32_t TNORVEXSession::GetRemoteLogCount() {
  CheckActive();
  return FHandle->GetRemoteLogCount();
}

// The number is handed on without a range check and the record comes back without any conversion
// here. The count from GetRemoteLogCount is a separate request, so the log may have changed in
// between.
TLogRecord TNORVEXSession::GetRemoteLogRecord(int32_t number) {
  CheckActive();
  return FHandle->GetRemoteLogRecord(number);
}

// ---- The server ----

void TNORVEXSession::StartRemoteServer() {
  CheckActive();
  FHandle->StartRemoteServer();
}

void TNORVEXSession::StopRemoteServer() {
  CheckActive();
  FHandle->StopRemoteServer();
}

std::string TNORVEXSession::GetRemoteServerName() {
  CheckActive();
  return U(FHandle->GetRemoteServerName());
}

std::string TNORVEXSession::GetRemoteServerDescription() {
  CheckActive();
  return U(FHandle->GetRemoteServerDescription());
}

// The server's clock value is returned as received, with no adjustment to this computer's time
// zone.
double TNORVEXSession::GetRemoteDateTime() {
  CheckActive();
  return FHandle->GetRemoteDateTime();
}

double TNORVEXSession::GetRemoteUTCDateTime() {
  CheckActive();
  return FHandle->GetRemoteUTCDateTime();
}

int64_t TNORVEXSession::GetRemoteUpTime() {
  CheckActive();
  return FHandle->GetRemoteUpTime();
}

double TNORVEXSession::GetRemoteMemoryUsage() {
  CheckActive();
  return FHandle->GetRemoteMemoryUsage();
}

std::string TNORVEXSession::GetRemoteMainAddress() {
  CheckActive();
  return U(FHandle->GetRemoteMainAddress());
}

// Asks the server for its port, unlike RemotePort, which returns the setting stored in this
// session. The two may differ.
int32_t TNORVEXSession::GetRemoteMainPort() {
  CheckActive();
  return FHandle->GetRemoteMainPort();
}

int32_t TNORVEXSession::GetRemoteMainThreadCacheSize() {
  CheckActive();
  return FHandle->GetRemoteMainThreadCacheSize();
}

std::string TNORVEXSession::GetRemoteAdminAddress() {
  CheckActive();
  return U(FHandle->GetRemoteAdminAddress());
}

int32_t TNORVEXSession::GetRemoteAdminPort() {
  CheckActive();
  return FHandle->GetRemoteAdminPort();
}

int32_t TNORVEXSession::GetRemoteAdminThreadCacheSize() {
  CheckActive();
  return FHandle->GetRemoteAdminThreadCacheSize();
}

std::string TNORVEXSession::GetRemoteEngineVersion() {
  CheckActive();
  // Passed on without the text conversion that the server's name and addresses get.
  return FHandle->GetRemoteEngineVersionText();
}

// ---- Main-port sessions ----

int32_t TNORVEXSession::GetRemoteSessionCount() {
  CheckActive();
  return FHandle->GetRemoteSessionCount();
}

int32_t TNORVEXSession::GetRemoteConnectedSessionCount() {
  CheckActive();
  return FHandle->GetRemoteConnectedSessionCount();
}

// Takes a position counting from 1, not a session ID: with a count of 3, ask for 1, 2 and 3. Each
// is its own request, so a session may vanish after the count was taken, and False then has to be
// expected even for a number within it.
bool TNORVEXSession::GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                          double& lastConnectedOn, std::string& userName,
                                          std::string& userAddress, bool& encrypted,
                                          std::string& lastUserAddress) {
  CheckActive();
  // Emptied before the request so that the texts are blank when there is no such session. The ID,
  // both times and the encrypted flag are not reset, so after False they still hold whatever the
  // caller had in them.
  userName.clear();
  userAddress.clear();
  lastUserAddress.clear();
  TNORVEXServerSessionInfo info;
  if (!FHandle->GetRemoteSessionInfo(sessionNum, info)) return false;
  sessionID = info.SessionID;
  createdOn = info.CreatedOn;
  lastConnectedOn = info.LastConnectedOn;
  userName = U(info.UserName);
  userAddress = U(info.UserAddress);
  encrypted = info.Encrypted;
  lastUserAddress = U(info.LastUserAddress);
  return true;
}

// Expects the sessionID returned by GetRemoteSessionInfo, not the position given to it; both are
// int32_t, so a mix-up compiles. The result is the manager's answer, and false for a local
// session.
bool TNORVEXSession::DisconnectRemoteSession(int32_t sessionID) {
  CheckActive();
  return FHandle->DisconnectRemoteSession(sessionID);
}

bool TNORVEXSession::RemoveRemoteSession(int32_t sessionID) {
  CheckActive();
  return FHandle->RemoveRemoteSession(sessionID);
}

}  // namespace norvex
