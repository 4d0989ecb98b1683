// The session manager's server administration: one request per call, through the server's administration
// port.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/format_settings.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// Servers from this version (x 10000) carry the maximum connections of a user.
constexpr int64_t kUserMaxConnectionsVersion = 40900;
// What an older server's users may have.
constexpr uint16_t kDefaultMaxConnections = 100;

}  // namespace

// Turns a version times 10000 into text with at least four characters before the build number.
// With a point as separator, 44500 gives "4.45", 40900 gives "4.09" and 40000 gives "4.00".
std::string FormatEngineVersion(int64_t version, uint32_t buildNumber) {
  const int64_t magnitude = version < 0 ? -version : version;
  std::string text = std::to_string(magnitude / 10000);
  // Adding 10000 and dropping the first digit keeps leading zeros: 900 becomes 10900, then "0900".
  // Without it 4.09 would read as 4.9.
  std::string decimals = std::to_string(magnitude % 10000 + 10000).substr(1);
  while (!decimals.empty() && decimals.back() == '0') decimals.pop_back();
  // A whole version keeps its separator, so that the padding reads as decimals ("4.00", not "4000").
  text += GetFormatSettings()->DecimalSeparator + decimals;
  // The sign goes in before the padding and counts towards the four characters, so -40000 gives
  // "-4.0".
  if (version < 0) text.insert(text.begin(), '-');
  while (text.size() < 4) text += '0';
  return text + " Build " + std::to_string(buildNumber);
}

// A session that is not remote gives an empty string, not a formatted version.
std::string TNORVEXSessionManager::GetRemoteEngineVersionText() const {
  if (!FIsRemote) return {};
  return FormatEngineVersion(FRemoteEngineVersion, FRemoteEngineBuildNumber);
}

// ---- Users ----

void TNORVEXSessionManager::GetRemoteUserNames(std::vector<std::string>& list) {
  // Clearing comes before the remote check, so a local session returns an empty list and not the
  // caller's old names.
  list.clear();
  if (!FIsRemote) return;
  // The empty second argument stands for a request without parameters; the last one reads the
  // reply.
  InformationRequest(REQUEST_GETUSERNAMES, {}, [&] { ReceiveNames(list); });
}

// When the session is not remote, the four outputs keep whatever the caller had in them, so set
// them before the call.
void TNORVEXSessionManager::GetRemoteUser(const std::string& userName, std::string& userPassword,
                                          std::string& userDescription, bool& isAdministrator,
                                          uint16_t& maxConnections) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETUSER, [&] { FChannel->PackString(userName); },
      [&] {
        // The reply has no field tags, so the order and width of these reads are the format. The
        // user name is not repeated in it.
        userPassword = FChannel->UnpackString();
        userDescription = FChannel->UnpackString();
        isAdministrator = FChannel->UnpackValue<uint8_t>() != 0;
        // A server below 40900 does not send this field, and reading it anyway would run past what
        // the reply holds. Version 40800, for example, yields 100 with nothing read.
        maxConnections = FRemoteEngineVersion >= kUserMaxConnectionsVersion
                             ? FChannel->UnpackValue<uint16_t>()
                             : kDefaultMaxConnections;
      });
}

namespace {

// Adding and modifying a user share this packing, so both requests keep the same layout. The
// channel and the server version are passed in because a free function cannot reach the manager's
// members.
void PackUser(TNORVEXRemoteChannel& channel, int64_t serverVersion, const std::string& userName,
              const std::string& userPassword, const std::string& userDescription, bool isAdministrator,
              uint16_t maxConnections) {
  channel.PackString(userName);
  channel.PackString(userPassword);
  channel.PackString(userDescription);
  // Packed as an explicit 0 or 1 in one byte, so the format does not depend on how the compiler
  // stores a bool.
  channel.PackValue<uint8_t>(isAdministrator ? 1 : 0);
  // For a server below 40900 the request ends with the administrator byte, and the caller's
  // maxConnections is dropped without notice. The test must match the one in GetRemoteUser, or
  // reading and writing would disagree about the layout.
  if (serverVersion >= kUserMaxConnectionsVersion) channel.PackValue<uint16_t>(maxConnections);
}

}  // namespace

// Does nothing, and reports nothing, when the session is not remote. The empty last callback means
// that no values are read from the reply; the other changing requests here work the same way.
void TNORVEXSessionManager::AddRemoteUser(const std::string& userName, const std::string& userPassword,
                                          const std::string& userDescription, bool isAdministrator,
                                          uint16_t maxConnections) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_ADDUSER,
      [&] {
        PackUser(*FChannel, FRemoteEngineVersion, userName, userPassword, userDescription, isAdministrator,
                 maxConnections);
      },
      [] {});
}

// Sends every field, with no way to mark one as unchanged. To alter a single field, read the
// others with GetRemoteUser first and pass them back.
void TNORVEXSessionManager::ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                                             const std::string& userDescription, bool isAdministrator,
                                             uint16_t maxConnections) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYUSER,
      [&] {
        PackUser(*FChannel, FRemoteEngineVersion, userName, userPassword, userDescription, isAdministrator,
                 maxConnections);
      },
      [] {});
}

void TNORVEXSessionManager::DeleteRemoteUser(const std::string& userName) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEUSER, [&] { FChannel->PackString(userName); }, [] {});
}

// Carries just the name and the new password, so the description, administrator flag and
// connection limit need not be known, as they must be for ModifyRemoteUser.
void TNORVEXSessionManager::ModifyRemoteUserPassword(const std::string& userName,
                                                     const std::string& userPassword) {
  constexpr uint16_t kModifyUserPassword = 840;  // the request has no constant name
  if (!FIsRemote) return;
  InformationRequest(
      kModifyUserPassword,
      [&] {
        // Both values are strings, so swapping these two lines would still compile and pack; only
        // the order tells them apart.
        FChannel->PackString(userName);
        FChannel->PackString(userPassword);
      },
      [] {});
}

// ---- Databases ----

void TNORVEXSessionManager::AddRemoteDatabase(const std::string& databaseName,
                                              const std::string& databaseDescription,
                                              const std::string& serverPath) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_ADDDB,
      [&] {
        // Name, description, path: three strings told apart by position alone.
        // ModifyRemoteDatabase packs the same order, and GetRemoteDatabase reads the last two in
        // it.
        FChannel->PackString(databaseName);
        FChannel->PackString(databaseDescription);
        FChannel->PackString(serverPath);
      },
      [] {});
}

// The request holds a single name, which selects the database, so it cannot express a rename.
// Description and path are both sent even if just one has changed.
void TNORVEXSessionManager::ModifyRemoteDatabase(const std::string& databaseName,
                                                 const std::string& databaseDescription,
                                                 const std::string& serverPath) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYDB,
      [&] {
        FChannel->PackString(databaseName);
        FChannel->PackString(databaseDescription);
        FChannel->PackString(serverPath);
      },
      [] {});
}

void TNORVEXSessionManager::DeleteRemoteDatabase(const std::string& databaseName) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEDB, [&] { FChannel->PackString(databaseName); }, [] {});
}

// Both outputs stay as they were when the session is not remote, so a caller cannot take unchanged
// strings as an answer from the server.
void TNORVEXSessionManager::GetRemoteDatabase(const std::string& databaseName,
                                              std::string& databaseDescription, std::string& serverPath) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETDB, [&] { FChannel->PackString(databaseName); },
      [&] {
        databaseDescription = FChannel->UnpackString();
        serverPath = FChannel->UnpackString();
      });
}

void TNORVEXSessionManager::GetRemoteDatabaseUserNames(const std::string& databaseName,
                                                       std::vector<std::string>& list) {
  // Cleared first for the same reason as in GetRemoteUserNames: a local session must not leave old
  // names behind.
  list.clear();
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETDBUSERNAMES, [&] { FChannel->PackString(databaseName); }, [&] { ReceiveNames(list); });
}

namespace {

// Packs the pair that identifies one user's rights on a database or a procedure, followed by the
// rights if there are any to send. Deleting and querying pass null and send the pair alone.
void PackRightsEntry(TNORVEXRemoteChannel& channel, const std::string& name, const std::string& user,
                     const uint32_t* rights) {
  channel.PackString(name);
  channel.PackString(user);
  // Null means that the field is absent, while a value of 0 is still packed as four bytes. Testing
  // the value instead of the pointer would shorten a request that sets the rights to 0.
  if (rights != nullptr) channel.PackValue<uint32_t>(*rights);
}

}  // namespace

void TNORVEXSessionManager::AddRemoteDatabaseUser(const std::string& databaseName,
                                                  const std::string& authorizedUser, uint32_t rights) {
  if (!FIsRemote) return;
  // The pointer refers to this function's own parameter, so the packing callback has to run before
  // the function returns.
  InformationRequest(
      REQUEST_ADDDBUSER, [&] { PackRightsEntry(*FChannel, databaseName, authorizedUser, &rights); }, [] {});
}

// The rights travel as one whole 32-bit value. To change a single bit, the caller must supply the
// other bits too.
void TNORVEXSessionManager::ModifyRemoteDatabaseUser(const std::string& databaseName,
                                                     const std::string& authorizedUser, uint32_t rights) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYDBUSER, [&] { PackRightsEntry(*FChannel, databaseName, authorizedUser, &rights); },
      [] {});
}

void TNORVEXSessionManager::DeleteRemoteDatabaseUser(const std::string& databaseName,
                                                     const std::string& authorizedUser) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEDBUSER, [&] { PackRightsEntry(*FChannel, databaseName, authorizedUser, nullptr); },
      [] {});
}

// ---- Procedures ----

void TNORVEXSessionManager::AddRemoteProcedure(const std::string& procedureName,
                                               const std::string& procedureDescription) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_ADDPROC,
      [&] {
        // Name before description, the same in ModifyRemoteProcedure; both are strings, so a swap
        // would go unnoticed by the compiler.
        FChannel->PackString(procedureName);
        FChannel->PackString(procedureDescription);
      },
      [] {});
}

void TNORVEXSessionManager::ModifyRemoteProcedure(const std::string& procedureName,
                                                  const std::string& procedureDescription) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYPROC,
      [&] {
        FChannel->PackString(procedureName);
        FChannel->PackString(procedureDescription);
      },
      [] {});
}

void TNORVEXSessionManager::DeleteRemoteProcedure(const std::string& procedureName) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEPROC, [&] { FChannel->PackString(procedureName); }, [] {});
}

// The reply holds the description alone. Without a remote session the caller's string is left as
// it was.
void TNORVEXSessionManager::GetRemoteProcedure(const std::string& procedureName,
                                               std::string& procedureDescription) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETPROC, [&] { FChannel->PackString(procedureName); },
      [&] { procedureDescription = FChannel->UnpackString(); });
}

void TNORVEXSessionManager::GetRemoteProcedureUserNames(const std::string& procedureName,
                                                        std::vector<std::string>& list) {
  list.clear();
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETPROCUSERNAMES, [&] { FChannel->PackString(procedureName); }, [&] { ReceiveNames(list); });
}

// userRights keeps the caller's value when the session is not remote, so initialise it; otherwise
// a leftover value looks like granted rights.
void TNORVEXSessionManager::GetRemoteProcedureUser(const std::string& procedureName,
                                                   const std::string& authorizedUser, uint32_t& userRights) {
  if (!FIsRemote) return;
  // The procedure and user are packed without rights, and the reply consists of the 32-bit rights
  // value.
  InformationRequest(
      REQUEST_GETPROCUSER, [&] { PackRightsEntry(*FChannel, procedureName, authorizedUser, nullptr); },
      [&] { userRights = FChannel->UnpackValue<uint32_t>(); });
}

void TNORVEXSessionManager::AddRemoteProcedureUser(const std::string& procedureName,
                                                   const std::string& authorizedUser, uint32_t rights) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_ADDPROCUSER, [&] { PackRightsEntry(*FChannel, procedureName, authorizedUser, &rights); },
      [] {});
}

// Differs from AddRemoteProcedureUser in the request code alone, so a change to the packed fields
// in PackRightsEntry reaches both.
void TNORVEXSessionManager::ModifyRemoteProcedureUser(const std::string& procedureName,
                                                      const std::string& authorizedUser, uint32_t rights) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYPROCUSER, [&] { PackRightsEntry(*FChannel, procedureName, authorizedUser, &rights); },
      [] {});
}

void TNORVEXSessionManager::DeleteRemoteProcedureUser(const std::string& procedureName,
                                                      const std::string& authorizedUser) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEPROCUSER, [&] { PackRightsEntry(*FChannel, procedureName, authorizedUser, nullptr); },
      [] {});
}

// ---- Events ----

namespace {

// Sends each flag as one byte, 0 or 1, so {true, false, true} becomes 1, 0, 1. The number of flags
// comes from the array's type and is not packed as a field, so changing an array's size changes
// the format.
template <size_t N>
void PackFlags(TNORVEXRemoteChannel& channel, const std::array<bool, N>& flags) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  channel.Pack(bytes.data(), static_cast<int32_t>(N));
}

// Reads the bytes into a separate buffer and takes any nonzero byte as true. Unpacking straight
// into the bools could store values other than 0 and 1, which C++ leaves undefined.
template <size_t N>
void UnpackFlags(TNORVEXRemoteChannel& channel, std::array<bool, N>& flags) {
  std::array<uint8_t, N> bytes{};
  channel.Unpack(bytes.data(), static_cast<int32_t>(N));
  for (size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
}

// Adding and modifying an event share this layout, and GetRemoteEvent reads the same fields in the
// same order after the name. A field added here needs a matching read there. LastRun is not sent.
void PackEvent(TNORVEXRemoteChannel& channel, const std::string& eventName, const TNORVEXServerEvent& event) {
  channel.PackString(eventName);
  channel.PackString(event.Description);
  channel.PackValue<uint8_t>(event.RunType);
  channel.PackValue<double>(event.StartDate);
  channel.PackValue<double>(event.EndDate);
  channel.PackValue<double>(event.StartTime);
  channel.PackValue<double>(event.EndTime);
  // Two bytes are sent, so Interval must lie between 0 and 65535; the cast keeps just the low 16
  // bits.
  channel.PackValue<uint16_t>(static_cast<uint16_t>(event.Interval));
  PackFlags(channel, event.Days);
  channel.PackValue<uint8_t>(event.DayOfMonth);
  channel.PackValue<uint8_t>(event.DayOfWeek);
  PackFlags(channel, event.Months);
}

}  // namespace

void TNORVEXSessionManager::GetRemoteEventNames(std::vector<std::string>& list) {
  list.clear();
  if (!FIsRemote) return;
  InformationRequest(REQUEST_GETEVENTNAMES, {}, [&] { ReceiveNames(list); });
}

void TNORVEXSessionManager::AddRemoteEvent(const std::string& eventName, const TNORVEXServerEvent& event) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_ADDEVENT, [&] { PackEvent(*FChannel, eventName, event); }, [] {});
}

// Replaces nothing selectively: the whole event is packed, so start from the one GetRemoteEvent
// returns when a single field is to change.
void TNORVEXSessionManager::ModifyRemoteEvent(const std::string& eventName, const TNORVEXServerEvent& event) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_MODIFYEVENT, [&] { PackEvent(*FChannel, eventName, event); }, [] {});
}

void TNORVEXSessionManager::DeleteRemoteEvent(const std::string& eventName) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_DELETEEVENT, [&] { FChannel->PackString(eventName); }, [] {});
}

// Fills the event from the reply, which does not repeat the name. When the session is not remote,
// the event is left untouched.
void TNORVEXSessionManager::GetRemoteEvent(const std::string& eventName, TNORVEXServerEvent& event) {
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETEVENT, [&] { FChannel->PackString(eventName); },
      [&] {
        event.Description = FChannel->UnpackString();
        event.RunType = FChannel->UnpackValue<uint8_t>();
        event.StartDate = FChannel->UnpackValue<double>();
        event.EndDate = FChannel->UnpackValue<double>();
        event.StartTime = FChannel->UnpackValue<double>();
        event.EndTime = FChannel->UnpackValue<double>();
        event.Interval = FChannel->UnpackValue<uint16_t>();
        // Takes as many bytes as event.Days has elements; a wrong count would shift every field
        // after it.
        UnpackFlags(*FChannel, event.Days);
        event.DayOfMonth = FChannel->UnpackValue<uint8_t>();
        event.DayOfWeek = FChannel->UnpackValue<uint8_t>();
        UnpackFlags(*FChannel, event.Months);
        // Comes last and exists in the reply alone, since PackEvent has no counterpart for it.
        event.LastRun = FChannel->UnpackValue<double>();
      });
}

// ---- Server settings and log ----

void TNORVEXSessionManager::ModifyRemoteConfig(const TNORVEXServerConfig& config,
                                               const std::vector<std::string>& authorizedAddresses,
                                               const std::vector<std::string>& blockedAddresses) {
  if (!FIsRemote) return;
  // Writes a 32-bit count and then the strings, so two addresses become 2 and two strings. An
  // empty list still sends its 0, which lets the reader find where the next list starts.
  auto packList = [&](const std::vector<std::string>& list) {
    FChannel->PackValue<int32_t>(static_cast<int32_t>(list.size()));
    for (const std::string& entry : list) FChannel->PackString(entry);
  };
  InformationRequest(
      REQUEST_MODIFYCONFIG,
      [&] {
        FChannel->PackValue<uint8_t>(config.DenyLogins ? 1 : 0);
        // The five numeric settings are cut to 16 bits each, so their values must stay between 0
        // and 65535. GetRemoteConfig reads them back with the same width and order.
        FChannel->PackValue<uint16_t>(static_cast<uint16_t>(config.MaxConnections));
        FChannel->PackValue<uint16_t>(static_cast<uint16_t>(config.ConnectTimeout));
        FChannel->PackValue<uint16_t>(static_cast<uint16_t>(config.DeadSessionInterval));
        FChannel->PackValue<uint16_t>(static_cast<uint16_t>(config.DeadSessionExpiry));
        FChannel->PackValue<uint16_t>(static_cast<uint16_t>(config.MaxDeadSessions));
        FChannel->PackString(config.TempDirectory);
        // Both lists have the same form, so position alone separates them. Swapping the calls
        // would send the authorized addresses as the blocked ones.
        packList(authorizedAddresses);
        packList(blockedAddresses);
      },
      [] {});
}

// Reads the fields in the order ModifyRemoteConfig packs them. Unlike the name queries, it does
// not clear its lists before the remote check, so a local session leaves the settings and both
// lists as they were.
void TNORVEXSessionManager::GetRemoteConfig(TNORVEXServerConfig& config,
                                            std::vector<std::string>& authorizedAddresses,
                                            std::vector<std::string>& blockedAddresses) {
  if (!FIsRemote) return;
  InformationRequest(REQUEST_GETCONFIG, {}, [&] {
    config.DenyLogins = FChannel->UnpackValue<uint8_t>() != 0;
    config.MaxConnections = FChannel->UnpackValue<uint16_t>();
    config.ConnectTimeout = FChannel->UnpackValue<uint16_t>();
    config.DeadSessionInterval = FChannel->UnpackValue<uint16_t>();
    config.DeadSessionExpiry = FChannel->UnpackValue<uint16_t>();
    config.MaxDeadSessions = FChannel->UnpackValue<uint16_t>();
    config.TempDirectory = FChannel->UnpackString();
    ReceiveNames(authorizedAddresses);
    ReceiveNames(blockedAddresses);
  });
}

// A result of 0 can mean an empty log or a session that is not remote; the caller cannot tell
// which from the number.
int32_t TNORVEXSessionManager::GetRemoteLogCount() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETLOGCOUNT, {}, [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

// Fetches one record as raw bytes, which ReadLogRecord turns into fields. When the session is not
// remote, the record comes back as constructed, with nothing read into it.
TNORVEXLogRecord TNORVEXSessionManager::GetRemoteLogRecord(int32_t number) {
  TNORVEXLogRecord record;
  if (!FIsRemote) return record;
  InformationRequest(
      REQUEST_GETLOGRECORD, [&] { FChannel->PackValue<int32_t>(number); },
      [&] { FChannel->Unpack(record.Bytes.data(), static_cast<int32_t>(record.Bytes.size())); });
  return record;
}

// ---- The server ----

void TNORVEXSessionManager::StartRemoteServer() {
  // No parameters go out and no values are read back, so the call gives the caller no result to
  // check.
  if (FIsRemote) InformationRequest(REQUEST_STARTSERVER, {}, [] {});
}

void TNORVEXSessionManager::StopRemoteServer() {
  if (FIsRemote) InformationRequest(REQUEST_STOPSERVER, {}, [] {});
}

// The template argument decides how many bytes are taken from the reply, here eight. It must
// follow the server's format, not merely suit the return type.
int64_t TNORVEXSessionManager::GetRemoteUpTime() {
  int64_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETUPTIME, {}, [&] { result = FChannel->UnpackValue<int64_t>(); });
  return result;
}

// The figure arrives as a double, not an integer, although it is also eight bytes wide like the up
// time; reading it as int64_t would give a meaningless number.
double TNORVEXSessionManager::GetRemoteMemoryUsage() {
  double result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETMEMORYUSAGE, {}, [&] { result = FChannel->UnpackValue<double>(); });
  return result;
}

// 0 is the answer without a remote session, so treat it as "not known" and not as a port.
int32_t TNORVEXSessionManager::GetRemoteMainPort() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETMAINPORT, {}, [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

int32_t TNORVEXSessionManager::GetRemoteAdminPort() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETADMINPORT, {}, [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

// Returns an empty string when the session is not remote.
std::string TNORVEXSessionManager::GetRemoteMainAddress() {
  std::string result;
  if (FIsRemote) InformationRequest(REQUEST_GETMAINADDRESS, {}, [&] { result = FChannel->UnpackString(); });
  return result;
}

std::string TNORVEXSessionManager::GetRemoteAdminAddress() {
  std::string result;
  if (FIsRemote) InformationRequest(REQUEST_GETADMINADDRESS, {}, [&] { result = FChannel->UnpackString(); });
  return result;
}

int32_t TNORVEXSessionManager::GetRemoteMainThreadCacheSize() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETMAINTHREADCACHESIZE, {},
                       [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

// The callback writes to the local result by reference, so the request has to complete before the
// return statement below.
int32_t TNORVEXSessionManager::GetRemoteAdminThreadCacheSize() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETADMINTHREADCACHESIZE, {},
                       [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

// ---- Main-port sessions ----

int32_t TNORVEXSessionManager::GetRemoteSessionCount() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETSESSIONS, {}, [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

int32_t TNORVEXSessionManager::GetRemoteConnectedSessionCount() {
  int32_t result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETCONNECTEDSESSIONS, {}, [&] { result = FChannel->UnpackValue<int32_t>(); });
  return result;
}

// Looks a session up by its number and returns whether the server found it. The number is not the
// session ID: DisconnectRemoteSession and RemoveRemoteSession take the ID, which comes from
// info.SessionID.
bool TNORVEXSessionManager::GetRemoteSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info) {
  bool found = false;
  if (!FIsRemote) return found;
  InformationRequest(
      REQUEST_GETSESSIONINFO, [&] { FChannel->PackValue<int32_t>(sessionNumber); },
      [&] {
        found = FChannel->UnpackValue<uint8_t>() != 0;
        // Leaves the callback, not the outer function. After a zero flag no session fields are
        // read, and info keeps its earlier contents, so check the result before using it.
        if (!found) return;
        info.SessionID = FChannel->UnpackValue<int32_t>();
        info.CreatedOn = FChannel->UnpackValue<double>();
        info.LastConnectedOn = FChannel->UnpackValue<double>();
        info.UserName = FChannel->UnpackString();
        info.UserAddress = FChannel->UnpackString();
        info.Encrypted = FChannel->UnpackValue<uint8_t>() != 0;
        // Read after the encrypted flag, apart from UserAddress; the order follows the reply and
        // must not be tidied to match the names.
        info.LastUserAddress = FChannel->UnpackString();
      });
  return found;
}

// Takes a session ID, not the number used by GetRemoteSessionInfo. False means that the reply's
// flag was zero or that the session is not remote.
bool TNORVEXSessionManager::DisconnectRemoteSession(int32_t sessionID) {
  bool found = false;
  if (FIsRemote)
    InformationRequest(
        REQUEST_DISCONNECTSESSION, [&] { FChannel->PackValue<int32_t>(sessionID); },
        [&] { found = FChannel->UnpackValue<uint8_t>() != 0; });
  return found;
}

// Packs and reads the same as DisconnectRemoteSession; the request code alone makes it a removal,
// and false has the same two meanings.
bool TNORVEXSessionManager::RemoveRemoteSession(int32_t sessionID) {
  bool found = false;
  if (FIsRemote)
    InformationRequest(
        REQUEST_REMOVESESSION, [&] { FChannel->PackValue<int32_t>(sessionID); },
        [&] { found = FChannel->UnpackValue<uint8_t>() != 0; });
  return found;
}

}  // namespace norvex
