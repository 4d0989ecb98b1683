// The engine instance's forwarders to the engine manager: text indexes, locales and server administration.
// Texts cross as 8-bit text in the engine's code page, rights sets as rights words, and an event's day of
// month and day of week as the enumeration value + 1.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/components/admin_conversions.h"
#include "engine/components/engine_instance.h"
#include "engine/foundation/locale_string_list.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/server_admin.h"
#include "platform/base/code_page.h"

namespace norvex {

using admin_text::A;
using admin_text::EventInfo;
using admin_text::FromVector;
using admin_text::ToVector;
using admin_text::U;

// ---- Text indexes ----

void TNORVEXEngineInstance::BuildWordList(const std::string& tableName, const std::string& fieldName,
                                          const std::string& text, TNORVEXLocaleStringList& wordList,
                                          const std::string& spaceChars, const std::string& includeChars,
                                          bool occurrences, bool partialWords) const {
  // Kept in a named local because the call takes its address and its length separately, and the
  // text must live until the call returns. The length is in bytes of the 8-bit text, which can
  // differ from that of the argument.
  const std::string ansi = A(text);
  FHandle->BuildWordList(A(tableName), A(fieldName), ansi.data(), static_cast<int32_t>(ansi.size()), wordList,
                         StringToCharSet(A(spaceChars)), StringToCharSet(A(includeChars)), occurrences,
                         partialWords);
}

// Asks the manager class itself through a static call, so this needs no handle and does not check
// that the engine is active.
void TNORVEXEngineInstance::GetDefaultTextIndexParams(std::vector<std::string>& stopWords, std::string& spaceChars,
                                                      std::string& includeChars) const {
  TNORVEXStringList words;
  TNORVEXCharSet spaces;
  TNORVEXCharSet includes;
  TNORVEXEngineManager::GetDefaultTextIndexParams(words, spaces, includes);
  // The engine's list and character sets are turned into plain vectors and strings here. In the
  // other direction, BuildWordList takes the same two character strings and makes sets of them.
  ToVector(words, stopWords);
  spaceChars = U(CharSetToString(spaces));
  includeChars = U(CharSetToString(includes));
}

// ---- Locales ----

bool TNORVEXEngineInstance::IsValidLocale(uint32_t id) const {
  // The check applies although the call below is static and does not use FHandle. The other
  // methods from here on also run it first, before they touch the handle.
  CheckActive();
  return TNORVEXEngineManager::IsValidLocale(id);
}

bool TNORVEXEngineInstance::IsValidLocaleConstant(const std::string& name) const {
  // Locale constants are names known to the engine; this tests one, and ConvertLocaleConstantToID
  // and ConvertIDToLocaleConstant translate between the name and the numeric id.
  CheckActive();
  return FHandle->IsValidLocaleConstant(A(name));
}

uint32_t TNORVEXEngineInstance::ConvertLocaleConstantToID(const std::string& name) const {
  CheckActive();
  return FHandle->ConvertLocaleConstantToID(A(name));
}

std::string TNORVEXEngineInstance::ConvertIDToLocaleConstant(uint32_t id) const {
  // The id goes in as it is; the name is the part that needs converting on return.
  CheckActive();
  return U(FHandle->ConvertIDToLocaleConstant(id));
}

void TNORVEXEngineInstance::GetLocaleNames(std::vector<std::string>& list) const {
  CheckActive();
  // The engine fills its own list type, and the caller's vector is touched after that call has
  // returned. If the engine call throws, the vector keeps its content. The other name lists in
  // these methods work the same way.
  TNORVEXStringList names;
  FHandle->GetLocaleNames(names);
  ToVector(names, list);
}

// ---- Users ----

void TNORVEXEngineInstance::GetServerUserNames(std::vector<std::string>& list) const {
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerUserNames(names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerUser(const std::string& userName, std::string& password,
                                          std::string& description, bool& isAdministrator,
                                          uint16_t& maxConnections) const {
  CheckActive();
  // The results go into locals first, so the caller's variables change only after the engine has
  // answered without an exception. The engine counts connections in 32 bits and this interface in
  // 16, hence the separate variable.
  std::string ansiPassword;
  std::string ansiDescription;
  bool admin = false;
  int32_t connections = 0;
  FHandle->GetServerUser(A(userName), ansiPassword, ansiDescription, admin, connections);
  password = U(ansiPassword);
  description = U(ansiDescription);
  isAdministrator = admin;
  maxConnections = static_cast<uint16_t>(connections);
}

bool TNORVEXEngineInstance::CheckForAdministrator(const std::string& userName) const {
  CheckActive();
  // Looks the name up in the list of users before asking for details, so a name that is not on the
  // list gives false without a request for that user.
  TNORVEXStringList names;
  FHandle->GetServerUserNames(names);
  // Converted once before the loop, so that the comparison is between two texts in the engine's
  // form.
  const std::string ansiName = A(userName);
  for (int i = 0; i < names.Count(); ++i) {
    if (!SameText(names.Get(i), ansiName)) continue;
    std::string password;
    std::string description;
    bool admin = false;
    int32_t connections = 0;
    // Uses the name as the engine listed it, not the caller's spelling. It is already in the
    // engine's form and must not be converted again. The call fills all the details, of which only
    // the administrator flag is used.
    FHandle->GetServerUser(names.Get(i), password, description, admin, connections);
    // The first matching name decides, also when the answer is false.
    return admin;
  }
  return false;
}

void TNORVEXEngineInstance::AddServerUser(const std::string& userName, const std::string& password,
                                          const std::string& description, bool isAdministrator,
                                          uint16_t maxConnections) const {
  CheckActive();
  // The user name, password and description are converted; the flag and the connection limit pass
  // through as numbers.
  FHandle->AddServerUser(A(userName), A(password), A(description), isAdministrator, maxConnections);
}

void TNORVEXEngineInstance::ModifyServerUser(const std::string& userName, const std::string& password,
                                             const std::string& description, bool isAdministrator,
                                             uint16_t maxConnections) const {
  // All the values are sent, with no way to leave one out. To change a single one, read the others
  // with GetServerUser first and pass them back.
  CheckActive();
  FHandle->ModifyServerUser(A(userName), A(password), A(description), isAdministrator, maxConnections);
}

void TNORVEXEngineInstance::ModifyServerUserPassword(const std::string& userName,
                                                     const std::string& password) const {
  // Changes the password without the caller having to supply the description, administrator flag
  // and connection limit that ModifyServerUser takes.
  CheckActive();
  FHandle->ModifyServerUserPassword(A(userName), A(password));
}

void TNORVEXEngineInstance::DeleteServerUser(const std::string& userName) const {
  // Takes the user's name alone; the rights on databases and procedures have delete calls of their
  // own further down.
  CheckActive();
  FHandle->DeleteServerUser(A(userName));
}

// ---- Databases ----

void TNORVEXEngineInstance::GetServerDatabaseNames(std::vector<std::string>& list) const {
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerDatabaseNames(names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerDatabase(const std::string& databaseName, std::string& description,
                                              std::string& serverPath) const {
  CheckActive();
  // Both texts come back in the engine's form and are converted after the call, so an exception
  // leaves description and serverPath unchanged.
  std::string ansiDescription;
  std::string ansiPath;
  FHandle->GetServerDatabase(A(databaseName), ansiDescription, ansiPath);
  description = U(ansiDescription);
  serverPath = U(ansiPath);
}

void TNORVEXEngineInstance::AddServerDatabase(const std::string& databaseName, const std::string& description,
                                              const std::string& serverPath) const {
  // The path goes to the engine as text, with no test here that it exists. It is meant for the
  // server, so this side does not look at it.
  CheckActive();
  FHandle->AddServerDatabase(A(databaseName), A(description), A(serverPath));
}

void TNORVEXEngineInstance::ModifyServerDatabase(const std::string& databaseName, const std::string& description,
                                                 const std::string& serverPath) const {
  // The name selects the database and is not itself changed, as there is no parameter for a new
  // name. Description and path are both sent, even when just one differs.
  CheckActive();
  FHandle->ModifyServerDatabase(A(databaseName), A(description), A(serverPath));
}

void TNORVEXEngineInstance::DeleteServerDatabase(const std::string& databaseName) const {
  CheckActive();
  FHandle->DeleteServerDatabase(A(databaseName));
}

void TNORVEXEngineInstance::GetServerDatabaseUserNames(const std::string& databaseName,
                                                       std::vector<std::string>& list) const {
  // The database name is converted on the way in and the user names on the way out.
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerDatabaseUserNames(A(databaseName), names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                                                  TDatabaseRights& rights) const {
  CheckActive();
  // The engine reports the rights as one word. It starts at 0 and is turned into the set type
  // after the call, so rights is not changed if the call throws.
  uint32_t word = 0;
  FHandle->GetServerDatabaseUser(A(databaseName), A(userName), word);
  rights = InternalToDatabaseRightsType(word);
}

void TNORVEXEngineInstance::AddServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                                                  const TDatabaseRights& rights) const {
  // The reverse of GetServerDatabaseUser: the set is packed into a word. An empty set is passed on
  // like any other, with no special case here.
  CheckActive();
  FHandle->AddServerDatabaseUser(A(databaseName), A(userName), DatabaseRightsTypeToInternal(rights));
}

void TNORVEXEngineInstance::ModifyServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                                                     const TDatabaseRights& rights) const {
  // Sends the complete set rather than a difference. To add one right, read the current set with
  // GetServerDatabaseUser, extend it and send it back.
  CheckActive();
  FHandle->ModifyServerDatabaseUser(A(databaseName), A(userName), DatabaseRightsTypeToInternal(rights));
}

void TNORVEXEngineInstance::DeleteServerDatabaseUser(const std::string& databaseName,
                                                     const std::string& userName) const {
  // Addresses the pair of database and user. Both parameters are plain strings, so exchanged
  // arguments would still compile; the database comes first in each of these calls.
  CheckActive();
  FHandle->DeleteServerDatabaseUser(A(databaseName), A(userName));
}

// ---- Procedures ----

void TNORVEXEngineInstance::GetServerProcedureNames(std::vector<std::string>& list) const {
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerProcedureNames(names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerProcedure(const std::string& procedureName, std::string& description) const {
  CheckActive();
  // Follows the pattern of GetServerDatabase, but a procedure has just a description to report.
  std::string ansiDescription;
  FHandle->GetServerProcedure(A(procedureName), ansiDescription);
  description = U(ansiDescription);
}

void TNORVEXEngineInstance::AddServerProcedure(const std::string& procedureName,
                                               const std::string& description) const {
  CheckActive();
  FHandle->AddServerProcedure(A(procedureName), A(description));
}

void TNORVEXEngineInstance::ModifyServerProcedure(const std::string& procedureName,
                                                  const std::string& description) const {
  // The description is the one value that can be changed here; rights on the procedure go through
  // the procedure user methods below.
  CheckActive();
  FHandle->ModifyServerProcedure(A(procedureName), A(description));
}

void TNORVEXEngineInstance::DeleteServerProcedure(const std::string& procedureName) const {
  CheckActive();
  FHandle->DeleteServerProcedure(A(procedureName));
}

void TNORVEXEngineInstance::GetServerProcedureUserNames(const std::string& procedureName,
                                                        std::vector<std::string>& list) const {
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerProcedureUserNames(A(procedureName), names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerProcedureUser(const std::string& procedureName, const std::string& userName,
                                                   TProcedureRights& rights) const {
  CheckActive();
  // Procedure rights are a set type of their own with their own pair of conversions. The word is
  // not interchangeable with the one for databases, although both are plain uint32_t values and
  // the compiler would not object.
  uint32_t word = 0;
  FHandle->GetServerProcedureUser(A(procedureName), A(userName), word);
  rights = InternalToProcedureRightsType(word);
}

void TNORVEXEngineInstance::AddServerProcedureUser(const std::string& procedureName, const std::string& userName,
                                                   const TProcedureRights& rights) const {
  // Procedure name first, then user name, matching the engine's call; the compiler cannot tell the
  // two apart.
  CheckActive();
  FHandle->AddServerProcedureUser(A(procedureName), A(userName), ProcedureRightsTypeToInternal(rights));
}

void TNORVEXEngineInstance::ModifyServerProcedureUser(const std::string& procedureName,
                                                      const std::string& userName,
                                                      const TProcedureRights& rights) const {
  // As with database users, the set given here is sent whole.
  CheckActive();
  FHandle->ModifyServerProcedureUser(A(procedureName), A(userName), ProcedureRightsTypeToInternal(rights));
}

void TNORVEXEngineInstance::DeleteServerProcedureUser(const std::string& procedureName,
                                                      const std::string& userName) const {
  // Concerns the user's entry for this procedure; the user and the procedure have separate delete
  // methods.
  CheckActive();
  FHandle->DeleteServerProcedureUser(A(procedureName), A(userName));
}

// ---- Scheduled events ----

void TNORVEXEngineInstance::GetServerEventNames(std::vector<std::string>& list) const {
  CheckActive();
  TNORVEXStringList names;
  FHandle->GetServerEventNames(names);
  ToVector(names, list);
}

void TNORVEXEngineInstance::GetServerEvent(const std::string& eventName, std::string& description,
                                           TEventRunType& runType, double& startDate, double& endDate,
                                           double& startTime, double& endTime, uint16_t& interval,
                                           TEventDays& days, TEventDayOfMonth& dayOfMonth,
                                           TEventDayOfWeek& dayOfWeek, TEventMonths& months,
                                           double& lastRun) const {
  CheckActive();
  // The engine fills one structure, which FromEventInfo then spreads over the output parameters,
  // including the conversion of texts and enumeration values. A new event property has to be added
  // there, in EventInfo and in the signatures here.
  TNORVEXServerEvent info;
  FHandle->GetServerEvent(A(eventName), info);
  // lastRun is reported here but has no parameter in AddServerEvent or ModifyServerEvent, so
  // callers can read it and not set it.
  admin_text::FromEventInfo(info, description, runType, startDate, endDate, startTime, endTime, interval, days,
                            dayOfMonth, dayOfWeek, months, lastRun);
}

void TNORVEXEngineInstance::AddServerEvent(const std::string& eventName, const std::string& description,
                                           TEventRunType runType, double startDate, double endDate,
                                           double startTime, double endTime, uint16_t interval,
                                           const TEventDays& days, TEventDayOfMonth dayOfMonth,
                                           TEventDayOfWeek dayOfWeek, const TEventMonths& months) const {
  CheckActive();
  // EventInfo takes its arguments by position, with four doubles in a row: start date, end date,
  // start time, end time. A swapped pair would compile, so the order must follow the signature.
  FHandle->AddServerEvent(A(eventName), EventInfo(description, runType, startDate, endDate, startTime, endTime,
                                                  interval, days, dayOfMonth, dayOfWeek, months));
}

void TNORVEXEngineInstance::ModifyServerEvent(const std::string& eventName, const std::string& description,
                                              TEventRunType runType, double startDate, double endDate,
                                              double startTime, double endTime, uint16_t interval,
                                              const TEventDays& days, TEventDayOfMonth dayOfMonth,
                                              TEventDayOfWeek dayOfWeek, const TEventMonths& months) const {
  // Builds a complete new structure from the arguments and does not read the stored event first.
  // Whoever changes one value must pass the others too, for example as read with GetServerEvent.
  CheckActive();
  FHandle->ModifyServerEvent(A(eventName), EventInfo(description, runType, startDate, endDate, startTime,
                                                     endTime, interval, days, dayOfMonth, dayOfWeek, months));
}

void TNORVEXEngineInstance::DeleteServerEvent(const std::string& eventName) const {
  // The event's name is the whole key; its schedule needs no mention.
  CheckActive();
  FHandle->DeleteServerEvent(A(eventName));
}

// ---- Configuration and log ----

void TNORVEXEngineInstance::GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                                            uint16_t& deadSessionInterval, uint16_t& deadSessionExpires,
                                            uint16_t& maxDeadSessions, std::string& tempDirectory,
                                            std::vector<std::string>& authorizedAddresses,
                                            std::vector<std::string>& blockedAddresses) const {
  CheckActive();
  // One call delivers the settings and both address lists, so the values belong to the same
  // answer. The outputs are filled only after it returns.
  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  FHandle->GetServerConfig(config, authorized, blocked);
  denyLogins = config.DenyLogins;
  // The engine's structure holds wider numbers than this interface, so each is narrowed to 16 bits
  // explicitly.
  maxConnections = static_cast<uint16_t>(config.MaxConnections);
  connectTimeout = static_cast<uint16_t>(config.ConnectTimeout);
  deadSessionInterval = static_cast<uint16_t>(config.DeadSessionInterval);
  // The names differ slightly on the two sides: deadSessionExpires here is DeadSessionExpiry in
  // the structure.
  deadSessionExpires = static_cast<uint16_t>(config.DeadSessionExpiry);
  maxDeadSessions = static_cast<uint16_t>(config.MaxDeadSessions);
  tempDirectory = U(config.TempDirectory);
  ToVector(authorized, authorizedAddresses);
  ToVector(blocked, blockedAddresses);
}

void TNORVEXEngineInstance::ModifyServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                                               uint16_t deadSessionInterval, uint16_t deadSessionExpires,
                                               uint16_t maxDeadSessions, const std::string& tempDirectory,
                                               const std::vector<std::string>& authorizedAddresses,
                                               const std::vector<std::string>& blockedAddresses) const {
  CheckActive();
  // Starts from a fresh structure rather than the server's present settings, so a new field in
  // TNORVEXServerConfig that is not assigned below would be sent with its initial value.
  TNORVEXServerConfig config;
  config.DenyLogins = denyLogins;
  config.MaxConnections = maxConnections;
  config.ConnectTimeout = connectTimeout;
  config.DeadSessionInterval = deadSessionInterval;
  config.DeadSessionExpiry = deadSessionExpires;
  config.MaxDeadSessions = maxDeadSessions;
  config.TempDirectory = A(tempDirectory);
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  // Both lists are sent in full. An empty vector is passed as an empty list, not as a request to
  // keep the present addresses.
  FromVector(authorizedAddresses, authorized);
  FromVector(blockedAddresses, blocked);
  // The two lists have the same type, so only their order tells them apart: authorized first,
  // blocked second, as in GetServerConfig.
  FHandle->ModifyServerConfig(config, authorized, blocked);
}

int32_t TNORVEXEngineInstance::GetServerLogCount() const {
  CheckActive();
  return FHandle->GetServerLogCount();
}

TLogRecord TNORVEXEngineInstance::GetServerLogRecord(int32_t number) const {
  // The record is returned just as the engine gives it. Unlike the other results, its content is
  // not converted here.
  CheckActive();
  return FHandle->GetServerLogRecord(number);
}

// ---- Servers and sessions ----

void TNORVEXEngineInstance::StartAdminServer() const {
  // The administration server and the main server are started and stopped separately; none of
  // these four methods calls another.
  CheckActive();
  FHandle->StartAdminServer();
}

void TNORVEXEngineInstance::StopAdminServer() const {
  CheckActive();
  FHandle->StopAdminServer();
}

void TNORVEXEngineInstance::StartMainServer() const {
  // Reports nothing back: the method has no result, so a failure could reach the caller only as an
  // exception.
  CheckActive();
  FHandle->StartMainServer();
}

void TNORVEXEngineInstance::StopMainServer() const {
  CheckActive();
  FHandle->StopMainServer();
}

double TNORVEXEngineInstance::GetServerUTCDateTime() const {
  // The value is passed on as the engine's double, in UTC as the name of both calls says, with no
  // conversion to local time here.
  CheckActive();
  return FHandle->GetServerUTCDateTime();
}

double TNORVEXEngineInstance::GetServerMemoryUsage() const {
  CheckActive();
  return FHandle->GetServerMemoryUsage();
}

int32_t TNORVEXEngineInstance::GetServerSessionCount() const {
  CheckActive();
  return FHandle->GetServerSessionCount();
}

int32_t TNORVEXEngineInstance::GetServerConnectedSessionCount() const {
  // Counts separately from GetServerSessionCount, since a session can exist without being
  // connected; DisconnectServerSession and RemoveServerSession reflect the same distinction.
  CheckActive();
  return FHandle->GetServerConnectedSessionCount();
}

bool TNORVEXEngineInstance::GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn,
                                                 double& lastConnectedOn, std::string& userName,
                                                 std::string& userAddress, bool& encrypted,
                                                 std::string& lastUserAddress) const {
  CheckActive();
  TNORVEXServerSessionInfo info;
  // When the engine reports no such session the output parameters are left untouched, so callers
  // must test the result before using them.
  if (!FHandle->GetServerSessionInfo(sessionNum, info)) return false;
  // The session is looked up by number, but the calls that disconnect or remove one take this ID.
  // A caller walks the numbers, reads the ID here and passes that on.
  sessionID = info.SessionID;
  createdOn = info.CreatedOn;
  lastConnectedOn = info.LastConnectedOn;
  userName = U(info.UserName);
  userAddress = U(info.UserAddress);
  encrypted = info.Encrypted;
  lastUserAddress = U(info.LastUserAddress);
  return true;
}

bool TNORVEXEngineInstance::DisconnectServerSession(int32_t sessionID) const {
  // Expects the session ID and not the number used for the lookup; both are int32_t, so a mix-up
  // would compile. The engine's answer is returned unchanged.
  CheckActive();
  return FHandle->DisconnectServerSession(sessionID);
}

bool TNORVEXEngineInstance::RemoveServerSession(int32_t sessionID) const {
  // Takes the same ID as DisconnectServerSession. This method does not disconnect the session
  // itself first, but leaves the whole request to the engine.
  CheckActive();
  return FHandle->RemoveServerSession(sessionID);
}

}  // namespace norvex
