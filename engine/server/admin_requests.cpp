// The request table of the administration port.

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <iterator>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/admin_thread.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/server_administration.h"

namespace norvex {

namespace {

// Flags of exactly N bytes; another width is a malformed request (15002).
template <size_t N>
std::array<bool, N> ReadFlags(TNORVEXMessageBuffer& request) {
  std::array<uint8_t, N> bytes{};
  request.Unpack(bytes.data(), static_cast<int32_t>(N));
  std::array<bool, N> flags{};
  // Bytes are compared with zero rather than copied straight into bool: a byte of 2 becomes true,
  // where a bool object holding 2 would be undefined behaviour.
  for (size_t i = 0; i < N; ++i) flags[i] = bytes[i] != 0;
  return flags;
}

// Packs one item of N bytes, each 0 or 1, the form that ReadFlags takes back. A byte that came in
// as 7 was turned into true there, so it leaves here as 1.
template <size_t N>
void PackFlags(TNORVEXMessageBuffer& reply, const std::array<bool, N>& flags) {
  std::array<uint8_t, N> bytes{};
  for (size_t i = 0; i < N; ++i) bytes[i] = flags[i] ? 1 : 0;
  reply.Pack(bytes.data(), static_cast<int32_t>(N));
}

// Overwrites a secret once it is no longer needed.
void Wipe(std::string& text) {
  // The overwrite has to come before clear(), which resets the length and may leave the old
  // characters in the string's storage.
  std::fill(text.begin(), text.end(), '\0');
  text.clear();
}

}  // namespace

// Every code this port serves, in code order. Main-port codes, 1171 and 1181 have no entry.
const TNORVEXAdminThread::THandlerEntry TNORVEXAdminThread::kHandlers[] = {
    {REQUEST_SESSIONPARAMS, &TNORVEXAdminThread::DoSessionParams},
    {REQUEST_GETUSERNAMES, &TNORVEXAdminThread::DoGetUserNames},
    {REQUEST_ADDUSER, &TNORVEXAdminThread::DoAddUser},
    {REQUEST_MODIFYUSER, &TNORVEXAdminThread::DoModifyUser},
    {REQUEST_DELETEUSER, &TNORVEXAdminThread::DoDeleteUser},
    {REQUEST_GETUSER, &TNORVEXAdminThread::DoGetUser},
    {REQUEST_GETDBNAMES, &TNORVEXAdminThread::DoGetDatabaseNames},
    {REQUEST_GETPROCNAMES, &TNORVEXAdminThread::DoGetProcedureNames},
    {REQUEST_ADDDB, &TNORVEXAdminThread::DoAddDatabase},
    {REQUEST_ADDPROC, &TNORVEXAdminThread::DoAddProcedure},
    {REQUEST_MODIFYDB, &TNORVEXAdminThread::DoModifyDatabase},
    {REQUEST_MODIFYPROC, &TNORVEXAdminThread::DoModifyProcedure},
    {REQUEST_DELETEDB, &TNORVEXAdminThread::DoDeleteDatabase},
    {REQUEST_DELETEPROC, &TNORVEXAdminThread::DoDeleteProcedure},
    {REQUEST_GETDB, &TNORVEXAdminThread::DoGetDatabase},
    {REQUEST_GETPROC, &TNORVEXAdminThread::DoGetProcedure},
    {REQUEST_GETDBUSERNAMES, &TNORVEXAdminThread::DoGetDatabaseUserNames},
    {REQUEST_GETPROCUSERNAMES, &TNORVEXAdminThread::DoGetProcedureUserNames},
    {REQUEST_ADDDBUSER, &TNORVEXAdminThread::DoAddDatabaseUser},
    {REQUEST_ADDPROCUSER, &TNORVEXAdminThread::DoAddProcedureUser},
    {REQUEST_MODIFYDBUSER, &TNORVEXAdminThread::DoModifyDatabaseUser},
    {REQUEST_MODIFYPROCUSER, &TNORVEXAdminThread::DoModifyProcedureUser},
    {REQUEST_DELETEDBUSER, &TNORVEXAdminThread::DoDeleteDatabaseUser},
    {REQUEST_DELETEPROCUSER, &TNORVEXAdminThread::DoDeleteProcedureUser},
    {REQUEST_GETDBUSER, &TNORVEXAdminThread::DoGetDatabaseUser},
    {REQUEST_GETPROCUSER, &TNORVEXAdminThread::DoGetProcedureUser},
    {REQUEST_GETEVENTNAMES, &TNORVEXAdminThread::DoGetEventNames},
    {REQUEST_ADDEVENT, &TNORVEXAdminThread::DoAddEvent},
    {REQUEST_MODIFYEVENT, &TNORVEXAdminThread::DoModifyEvent},
    {REQUEST_DELETEEVENT, &TNORVEXAdminThread::DoDeleteEvent},
    {REQUEST_GETEVENT, &TNORVEXAdminThread::DoGetEvent},
    {REQUEST_MODIFYCONFIG, &TNORVEXAdminThread::DoModifyConfig},
    {REQUEST_GETCONFIG, &TNORVEXAdminThread::DoGetConfig},
    {REQUEST_GETLOGCOUNT, &TNORVEXAdminThread::DoGetLogCount},
    {REQUEST_GETLOGRECORD, &TNORVEXAdminThread::DoGetLogRecord},
    {REQUEST_GETSERVERNAME, &TNORVEXAdminThread::DoGetServerDescription},
    {REQUEST_GETSERVERDESC, &TNORVEXAdminThread::DoGetServerDescription},
    {REQUEST_STARTSERVER, &TNORVEXAdminThread::DoStartServer},
    {REQUEST_STOPSERVER, &TNORVEXAdminThread::DoStopServer},
    {REQUEST_GETUPTIME, &TNORVEXAdminThread::DoGetUpTime},
    {REQUEST_GETMEMORYUSAGE, &TNORVEXAdminThread::DoGetMemoryUsage},
    {REQUEST_GETMAINPORT, &TNORVEXAdminThread::DoGetMainPort},
    {REQUEST_GETADMINPORT, &TNORVEXAdminThread::DoGetAdminPort},
    {REQUEST_GETMAINADDRESS, &TNORVEXAdminThread::DoGetMainAddress},
    {REQUEST_GETADMINADDRESS, &TNORVEXAdminThread::DoGetAdminAddress},
    {REQUEST_GETSESSIONS, &TNORVEXAdminThread::DoGetSessionCount},
    {REQUEST_GETCONNECTEDSESSIONS, &TNORVEXAdminThread::DoGetConnectedSessionCount},
    {REQUEST_GETSESSIONINFO, &TNORVEXAdminThread::DoGetSessionInfo},
    {REQUEST_DISCONNECTSESSION, &TNORVEXAdminThread::DoDisconnectSession},
    {REQUEST_REMOVESESSION, &TNORVEXAdminThread::DoRemoveSession},
    {REQUEST_GETDATETIME, &TNORVEXAdminThread::DoGetDateTime},
    {REQUEST_GETUTCDATETIME, &TNORVEXAdminThread::DoGetUTCDateTime},
};

// Finds the handler for a code and runs it on the calling thread. False means that no handler ran
// and nothing was packed, so HandleReceive answers with DoInvalidRequest. An exception from a
// handler passes through to the catch block there.
bool TNORVEXAdminThread::DispatchRequest(uint16_t requestCode, TNORVEXAdminSession* session) {
  const THandlerEntry* end = kHandlers + std::size(kHandlers);
  // The binary search needs kHandlers in ascending order of Code, so a new entry must go in at its
  // numeric place. One out of order could make its own code, or a neighbour's, look unserved.
  const THandlerEntry* entry = std::lower_bound(
      kHandlers, end, requestCode, [](const THandlerEntry& e, uint16_t code) { return e.Code < code; });
  // lower_bound stops at the first code not less than the one asked for. A code without an entry,
  // such as 1171, therefore lands on a higher entry or on the end, and without the comparison the
  // wrong handler would run.
  if (entry == end || entry->Code != requestCode) return false;
  (this->*entry->Handler)(session);
  return true;
}

// Builds a new object on every call, tied to the manager and its engine. A handler that calls this
// twice, for a check and then for the change, works with two separate objects, so nothing kept
// inside the first one reaches the second.
TNORVEXServerAdministration TNORVEXAdminThread::Administration() {
  return TNORVEXServerAdministration(FManager->Engine(), *FManager);
}

// ---- Items ----

std::string TNORVEXAdminThread::ReadText() { return Request().UnpackString(); }

// Unlike ReadText, this passes UnpackString a length limit. ReadList uses it for the address lists
// of the server settings.
std::string TNORVEXAdminThread::ReadPattern() { return Request().UnpackString(NORVEX_MAX_ADDRESS_PATTERN); }

// Reads a 32-bit count followed by that many strings, the layout PackList writes. With 10 bytes
// left in the message, 10 / 4 allows at most 2 entries, so a count of 3 is refused, as is a
// negative one. The code relies on RaiseError to throw, since nothing after it stops the loop.
void TNORVEXAdminThread::ReadList(TNORVEXStringList& list) {
  TNORVEXMessageBuffer& request = Request();
  const int32_t count = request.UnpackValue<int32_t>();
  // Every entry is an item of at least its 4-byte length: a count the rest of the message cannot hold is
  // refused before anything is read.
  if (count < 0 || count > request.RemainingSize() / 4) FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  // Clearing after the count check means that a refused count leaves the caller's list as it was.
  // A count of 0 is valid and gives an empty list.
  list.Clear();
  for (int32_t i = 0; i < count; ++i) list.Add(ReadPattern());
}

// The count goes first because ReadList needs it to know where the list ends. An empty list is
// therefore a lone count of 0, and two lists can follow each other in one message, as in
// DoGetConfig.
void TNORVEXAdminThread::PackList(const TNORVEXStringList& list) {
  Reply().PackValue<int32_t>(list.Count());
  for (int i = 0; i < list.Count(); ++i) Reply().PackString(list.Get(i));
}

// The statements follow the order of the items in the message, and each read moves on to the next
// item, so they can't be rearranged. DoGetEvent packs the same sequence and adds LastRun at the
// end. A client doesn't send LastRun, so info keeps the value it was constructed with.
void TNORVEXAdminThread::ReadEvent(TNORVEXServerEvent& info) {
  TNORVEXMessageBuffer& request = Request();
  info.Description = ReadText();
  info.RunType = request.UnpackValue<uint8_t>();
  info.StartDate = request.UnpackValue<double>();
  info.EndDate = request.UnpackValue<double>();
  info.StartTime = request.UnpackValue<double>();
  info.EndTime = request.UnpackValue<double>();
  info.Interval = request.UnpackValue<uint16_t>();
  // Seven flag bytes here and twelve for the months below: the array sizes of Days and Months are
  // part of the message format, and a change to either changes what clients must send.
  info.Days = ReadFlags<7>(request);
  info.DayOfMonth = request.UnpackValue<uint8_t>();
  info.DayOfWeek = request.UnpackValue<uint8_t>();
  info.Months = ReadFlags<12>(request);
}

// ---- Users ----

void TNORVEXAdminThread::DoGetUserNames(TNORVEXAdminSession*) {
  // The handlers that fetch data share this order: call the engine first, then BeginPack(0), the
  // items and EndPack. If the call throws, the handler has not begun a success reply, and
  // HandleReceive passes the exception to ProcessException.
  TNORVEXStringList list;
  Administration().GetUserNames(list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddUser(TNORVEXAdminSession*) {
  TNORVEXMessageBuffer& request = Request();
  const std::string user = ReadText();
  // The name is checked as soon as it has been read. If the check throws, the password is not
  // unpacked into a string at all.
  Administration().CheckUserName(user);
  std::string password = ReadText();
  const std::string description = ReadText();
  const bool admin = request.UnpackValue<uint8_t>() != 0;
  // The limit is a trailing item that only newer clients send. FClientVersion was set by the
  // handshake on this connection; for an older client the default stands in, because reading an
  // item that was not sent would fail the request.
  int32_t maxConnections = NORVEX_DEFAULT_USER_MAX_CONNECTIONS;
  if (FClientVersion >= NORVEX_USER_MAX_CONNECTIONS_VERSION) maxConnections = request.UnpackValue<uint16_t>();
  try {
    // The password is wiped whether AddUser returns or throws. The rethrow keeps the original
    // exception, so HandleReceive still reports the real cause.
    Administration().AddUser(user, password, description, admin, maxConnections);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyUser(TNORVEXAdminSession*) {
  TNORVEXMessageBuffer& request = Request();
  // There is no CheckUserName call here, in contrast to DoAddUser: the name is handed to
  // ModifyUser as it came.
  const std::string user = ReadText();
  std::string password = ReadText();
  const std::string description = ReadText();
  const bool admin = request.UnpackValue<uint8_t>() != 0;
  // An older client sends no limit, so ModifyUser then receives the default and not the limit the
  // user has at present.
  int32_t maxConnections = NORVEX_DEFAULT_USER_MAX_CONNECTIONS;
  if (FClientVersion >= NORVEX_USER_MAX_CONNECTIONS_VERSION) maxConnections = request.UnpackValue<uint16_t>();
  try {
    // Same handling as in DoAddUser: both ways out of ModifyUser wipe the local copy of the
    // password.
    Administration().ModifyUser(user, password, description, admin, maxConnections);
  } catch (...) {
    Wipe(password);
    throw;
  }
  Wipe(password);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteUser(TNORVEXAdminSession*) {
  // HandleReceive looks the user up again before each later request, so a deletion also matters to
  // sessions that are already logged in.
  Administration().DeleteUser(ReadText());
  Answer(0);
}

void TNORVEXAdminThread::DoGetUser(TNORVEXAdminSession*) {
  const std::string user = ReadText();
  std::string password;
  std::string description;
  bool admin = false;
  int32_t maxConnections = 0;
  // GetUser demands a password argument, but what it puts there is not used for the reply.
  Administration().GetUser(user, password, description, admin, maxConnections);
  BeginPack(0);
  // No password is kept, only a verifier of it: the reply carries an empty one.
  Reply().PackString(std::string());
  Reply().PackString(description);
  Reply().PackValue<uint8_t>(admin ? 1 : 0);
  // The limit is held in 32 bits but sent in 16. Clamping turns 70000 into 65535 and -1 into 0,
  // where a bare cast would turn 70000 into 4464. Older clients don't expect this item, so it is
  // left out for them and has to stay last.
  if (FClientVersion >= NORVEX_USER_MAX_CONNECTIONS_VERSION)
    Reply().PackValue<uint16_t>(static_cast<uint16_t>(std::clamp<int32_t>(maxConnections, 0, UINT16_MAX)));
  EndPack();
}

// ---- Databases ----

void TNORVEXAdminThread::DoGetDatabaseNames(TNORVEXAdminSession*) {
  TNORVEXStringList list;
  Administration().GetDatabaseNames(list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddDatabase(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  // The check comes before the description and path are read, so a name it rejects by throwing
  // ends the request early. AddDatabase is reached once all three strings have been read.
  Administration().CheckDatabaseName(database);
  const std::string description = ReadText();
  const std::string path = ReadText();
  Administration().AddDatabase(database, description, path);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyDatabase(TNORVEXAdminSession*) {
  // All three strings are read before the engine is called. If one of them can't be unpacked, the
  // exception leaves before ModifyDatabase has changed anything.
  const std::string database = ReadText();
  const std::string description = ReadText();
  const std::string path = ReadText();
  Administration().ModifyDatabase(database, description, path);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteDatabase(TNORVEXAdminSession*) {
  Administration().DeleteDatabase(ReadText());
  Answer(0);
}

void TNORVEXAdminThread::DoGetDatabase(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  std::string description;
  std::string path;
  Administration().GetDatabase(database, description, path);
  BeginPack(0);
  // The client must read the description first and the path second. Both are plain strings, so
  // swapping them would raise no error on either side and would simply exchange their contents.
  Reply().PackString(description);
  Reply().PackString(path);
  EndPack();
}

void TNORVEXAdminThread::DoGetDatabaseUserNames(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  TNORVEXStringList list;
  Administration().GetDatabaseUserNames(database, list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddDatabaseUser(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  const std::string user = ReadText();
  // The pair of names is checked before the rights are read. The order on the wire is database,
  // user, rights, and the three requests that name a database user share this start.
  Administration().CheckDatabaseUserName(database, user);
  const auto rights = Request().UnpackValue<uint32_t>();
  Administration().AddDatabaseUser(database, user, rights);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyDatabaseUser(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  const std::string user = ReadText();
  // The rights travel as one unsigned 32-bit value and are passed on unchanged, with no masking or
  // range test in this handler.
  const auto rights = Request().UnpackValue<uint32_t>();
  Administration().ModifyDatabaseUser(database, user, rights);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteDatabaseUser(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  const std::string user = ReadText();
  Administration().DeleteDatabaseUser(database, user);
  Answer(0);
}

void TNORVEXAdminThread::DoGetDatabaseUser(TNORVEXAdminSession*) {
  const std::string database = ReadText();
  const std::string user = ReadText();
  uint32_t rights = 0;
  Administration().GetDatabaseUser(database, user, rights);
  BeginPack(0);
  Reply().PackValue<uint32_t>(rights);
  EndPack();
}

// ---- Procedures ----

void TNORVEXAdminThread::DoGetProcedureNames(TNORVEXAdminSession* session) {
  // What the user may run; an administrator sees every procedure.
  TNORVEXStringList list;
  // The list comes from the configuration and depends on the session's user, unlike the other name
  // lists, which Administration() supplies. HandleReceive has already confirmed that this user is
  // an administrator when the handler runs.
  FManager->Config().GetProcedureList(session->FUserName, true, list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddProcedure(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  // As with databases, the name is checked before the description is read and before AddProcedure
  // is called.
  Administration().CheckProcedureName(procedure);
  const std::string description = ReadText();
  Administration().AddProcedure(procedure, description);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyProcedure(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  const std::string description = ReadText();
  Administration().ModifyProcedure(procedure, description);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteProcedure(TNORVEXAdminSession*) {
  Administration().DeleteProcedure(ReadText());
  Answer(0);
}

void TNORVEXAdminThread::DoGetProcedure(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  std::string description;
  Administration().GetProcedure(procedure, description);
  BeginPack(0);
  Reply().PackString(description);
  EndPack();
}

void TNORVEXAdminThread::DoGetProcedureUserNames(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  TNORVEXStringList list;
  Administration().GetProcedureUserNames(procedure, list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddProcedureUser(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  const std::string user = ReadText();
  // Procedure users follow the same wire order as database users: the owning object, the user,
  // then the rights. The pair is checked before the rights are read.
  Administration().CheckProcedureUserName(procedure, user);
  const auto rights = Request().UnpackValue<uint32_t>();
  Administration().AddProcedureUser(procedure, user, rights);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyProcedureUser(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  const std::string user = ReadText();
  const auto rights = Request().UnpackValue<uint32_t>();
  Administration().ModifyProcedureUser(procedure, user, rights);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteProcedureUser(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  const std::string user = ReadText();
  Administration().DeleteProcedureUser(procedure, user);
  Answer(0);
}

void TNORVEXAdminThread::DoGetProcedureUser(TNORVEXAdminSession*) {
  const std::string procedure = ReadText();
  const std::string user = ReadText();
  // Starts at 0 so that the variable has a defined value before GetProcedureUser is asked to fill
  // it.
  uint32_t rights = 0;
  Administration().GetProcedureUser(procedure, user, rights);
  BeginPack(0);
  Reply().PackValue<uint32_t>(rights);
  EndPack();
}

// ---- Events ----

void TNORVEXAdminThread::DoGetEventNames(TNORVEXAdminSession*) {
  TNORVEXStringList list;
  Administration().GetEventNames(list);
  BeginPack(0);
  PackList(list);
  EndPack();
}

void TNORVEXAdminThread::DoAddEvent(TNORVEXAdminSession*) {
  const std::string event = ReadText();
  // CheckEventName runs before ReadEvent, so a name it rejects by throwing spares the unpacking of
  // the whole schedule.
  Administration().CheckEventName(event);
  TNORVEXServerEvent info;
  ReadEvent(info);
  Administration().AddEvent(event, info);
  Answer(0);
}

void TNORVEXAdminThread::DoModifyEvent(TNORVEXAdminSession*) {
  const std::string event = ReadText();
  TNORVEXServerEvent info;
  // The complete schedule is read, not just the changed fields: a client has to send every item
  // that ReadEvent expects, even to alter the description alone.
  ReadEvent(info);
  Administration().ModifyEvent(event, info);
  Answer(0);
}

void TNORVEXAdminThread::DoDeleteEvent(TNORVEXAdminSession*) {
  Administration().DeleteEvent(ReadText());
  Answer(0);
}

void TNORVEXAdminThread::DoGetEvent(TNORVEXAdminSession*) {
  const std::string event = ReadText();
  TNORVEXServerEvent info;
  // The event is fetched before the reply begins. From here on the items must keep the order of
  // ReadEvent, because clients read them by position.
  Administration().GetEvent(event, info);
  TNORVEXMessageBuffer& reply = Reply();
  BeginPack(0);
  reply.PackString(info.Description);
  reply.PackValue<uint8_t>(info.RunType);
  reply.PackValue<double>(info.StartDate);
  reply.PackValue<double>(info.EndDate);
  reply.PackValue<double>(info.StartTime);
  reply.PackValue<double>(info.EndTime);
  // The interval is clamped to what 16 bits can carry, so 90000 is sent as 65535 and does not wrap
  // round to 24464.
  reply.PackValue<uint16_t>(static_cast<uint16_t>(std::clamp<int32_t>(info.Interval, 0, UINT16_MAX)));
  PackFlags(reply, info.Days);
  reply.PackValue<uint8_t>(info.DayOfMonth);
  reply.PackValue<uint8_t>(info.DayOfWeek);
  PackFlags(reply, info.Months);
  // Extra to what ReadEvent takes: it is reported to clients but not accepted from them, and it
  // comes last so that the items before it match in both directions.
  reply.PackValue<double>(info.LastRun);
  EndPack();
}

// ---- Server settings and log ----

void TNORVEXAdminThread::DoModifyConfig(TNORVEXAdminSession*) {
  TNORVEXMessageBuffer& request = Request();
  // Every item is unpacked into local objects before ModifyConfig is called once with all of them.
  // A message that breaks off halfway throws during the reads, and no part of the new settings is
  // applied.
  TNORVEXServerConfig config;
  config.DenyLogins = request.UnpackValue<uint8_t>() != 0;
  config.MaxConnections = request.UnpackValue<uint16_t>();
  config.ConnectTimeout = request.UnpackValue<uint16_t>();
  config.DeadSessionInterval = request.UnpackValue<uint16_t>();
  config.DeadSessionExpiry = request.UnpackValue<uint16_t>();
  config.MaxDeadSessions = request.UnpackValue<uint16_t>();
  config.TempDirectory = ReadText();
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  // Authorized addresses come first, blocked ones second. Both lists have the same layout, so
  // swapping these two lines would cause no error but would exchange their meaning.
  ReadList(authorized);
  ReadList(blocked);
  Administration().ModifyConfig(config, authorized, blocked);
  Answer(0);
}

void TNORVEXAdminThread::DoGetConfig(TNORVEXAdminSession*) {
  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  Administration().GetConfig(config, authorized, blocked);
  // Clamps a 32-bit setting to the 16-bit item the client expects: -5 becomes 0 and 70000 becomes
  // 65535. DoModifyConfig reads the same items as unsigned 16-bit values, so a clamped number is
  // what a client would send back unless the user edits it.
  auto word = [](int32_t value) { return static_cast<uint16_t>(std::clamp<int32_t>(value, 0, UINT16_MAX)); };
  TNORVEXMessageBuffer& reply = Reply();
  BeginPack(0);
  reply.PackValue<uint8_t>(config.DenyLogins ? 1 : 0);
  reply.PackValue<uint16_t>(word(config.MaxConnections));
  reply.PackValue<uint16_t>(word(config.ConnectTimeout));
  reply.PackValue<uint16_t>(word(config.DeadSessionInterval));
  reply.PackValue<uint16_t>(word(config.DeadSessionExpiry));
  reply.PackValue<uint16_t>(word(config.MaxDeadSessions));
  reply.PackString(config.TempDirectory);
  PackList(authorized);
  PackList(blocked);
  EndPack();
}

void TNORVEXAdminThread::DoGetLogCount(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<int32_t>(FManager->GetLogCount());
  EndPack();
}

void TNORVEXAdminThread::DoGetLogRecord(TNORVEXAdminSession*) {
  const int32_t number = Request().UnpackValue<int32_t>();
  // The record is fetched before the reply is begun, so a number that makes GetLogRecord throw is
  // reported as an error. Its bytes are then packed as one item, without interpreting them.
  const TNORVEXLogRecord record = FManager->GetLogRecord(number);
  BeginPack(0);
  Reply().Pack(record.Bytes.data(), static_cast<int32_t>(record.Bytes.size()));
  EndPack();
}

// ---- The server ----

void TNORVEXAdminThread::DoGetServerDescription(TNORVEXAdminSession*) {
  // kHandlers sends both REQUEST_GETSERVERNAME and REQUEST_GETSERVERDESC here, so the two codes
  // get the same text.
  BeginPack(0);
  Reply().PackString(FManager->Description());
  EndPack();
}

void TNORVEXAdminThread::DoStartServer(TNORVEXAdminSession*) {
  // Success is answered after StartMainServer has returned. If it throws, the answer is skipped
  // and HandleReceive deals with the exception.
  FManager->StartMainServer();
  Answer(0);
}

void TNORVEXAdminThread::DoStopServer(TNORVEXAdminSession*) {
  // This concerns the main server; the reply still goes out over the administration connection
  // that asked for the stop.
  FManager->StopMainServer();
  Answer(0);
}

void TNORVEXAdminThread::DoGetUpTime(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<int64_t>(FManager->GetUpTime());
  EndPack();
}

void TNORVEXAdminThread::DoGetMemoryUsage(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<double>(FManager->GetMemoryUsage());
  EndPack();
}

void TNORVEXAdminThread::DoGetMainPort(TNORVEXAdminSession*) {
  BeginPack(0);
  // Taken from the manager's settings rather than from a socket, as are the administration port
  // and both addresses below.
  Reply().PackValue<int32_t>(FManager->Settings().MainPort);
  EndPack();
}

void TNORVEXAdminThread::DoGetAdminPort(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<int32_t>(FManager->Settings().AdminPort);
  EndPack();
}

void TNORVEXAdminThread::DoGetMainAddress(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackString(FManager->Settings().MainAddress);
  EndPack();
}

void TNORVEXAdminThread::DoGetAdminAddress(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackString(FManager->Settings().AdminAddress);
  EndPack();
}

// ---- Main-port sessions ----

void TNORVEXAdminThread::DoGetSessionCount(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<int32_t>(FManager->GetServerSessionCount());
  EndPack();
}

void TNORVEXAdminThread::DoGetConnectedSessionCount(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<int32_t>(FManager->GetConnectedServerSessionCount());
  EndPack();
}

void TNORVEXAdminThread::DoGetSessionInfo(TNORVEXAdminSession*) {
  const int32_t number = Request().UnpackValue<int32_t>();
  TNORVEXServerSessionInfo info;
  const bool found = FManager->GetServerSessionInfo(number, info);
  TNORVEXMessageBuffer& reply = Reply();
  BeginPack(0);
  // The flag is what tells the client whether more items follow. An unknown number is not an
  // error: the reply has code 0 and a single byte of 0, so the client must test that byte before
  // it reads a session ID.
  reply.PackValue<uint8_t>(found ? 1 : 0);
  if (found) {
    reply.PackValue<int32_t>(info.SessionID);
    reply.PackValue<double>(info.CreatedOn);
    reply.PackValue<double>(info.LastConnectedOn);
    reply.PackString(info.UserName);
    reply.PackString(info.UserAddress);
    reply.PackValue<uint8_t>(info.Encrypted ? 1 : 0);
    reply.PackString(info.LastUserAddress);
  }
  EndPack();
}

// Passing false asks for the session without locking it, so there is nothing to unlock afterwards.
// The pointer is compared with null and dropped, which makes the answer a snapshot: the session
// may be gone a moment later, and callers still have to use the result of their next call.
bool TNORVEXAdminThread::IsServerSession(int32_t sessionID) {
  return FManager->AcquireServerSession(sessionID, false) != nullptr;
}

void TNORVEXAdminThread::DoDisconnectSession(TNORVEXAdminSession*) {
  // Only main-port sessions: an administration session, this one included, is never found.
  const int32_t sessionID = Request().UnpackValue<int32_t>();
  // Looked at without its lock first: an administration session (this one is locked by this request) would
  // otherwise be waited for.
  const bool found = IsServerSession(sessionID) && FManager->DisconnectServerSession(sessionID, nullptr);
  BeginPack(0);
  Reply().PackValue<uint8_t>(found ? 1 : 0);
  EndPack();
}

void TNORVEXAdminThread::DoRemoveSession(TNORVEXAdminSession*) {
  const int32_t sessionID = Request().UnpackValue<int32_t>();
  // The same two steps as in DoDisconnectSession, and for the same reason: the && keeps
  // RemoveServerSession from being called for an ID that is not a main-port session. The client
  // then gets code 0 with a flag of 0, not an error.
  const bool found = IsServerSession(sessionID) && FManager->RemoveServerSession(sessionID, nullptr);
  BeginPack(0);
  Reply().PackValue<uint8_t>(found ? 1 : 0);
  EndPack();
}

void TNORVEXAdminThread::DoGetDateTime(TNORVEXAdminSession*) {
  BeginPack(0);
  // Starts from the same clock as DoGetUTCDateTime and converts it on the server, so the client
  // receives the server's local time, not its own.
  Reply().PackValue<double>(UTCToLocalDateTime(FManager->GetUTCDateTime()));
  EndPack();
}

void TNORVEXAdminThread::DoGetUTCDateTime(TNORVEXAdminSession*) {
  BeginPack(0);
  Reply().PackValue<double>(FManager->GetUTCDateTime());
  EndPack();
}

}  // namespace norvex
