/*
 * Keeps a client's session alive independently of the connection that serves it: Connect attaches
 * a server thread, DropConnection detaches it, and a later thread can take over with cursors and
 * statements intact. The base class keeps the link to the thread and the details shown to
 * administrators. The derived class adds an engine session, answers its callbacks for paths and
 * rights, and finds cursors and statement managers by handle. Those objects belong to databases of
 * the engine session, so they are released through their database before that session is closed.
 */
#include "engine/server/server_session.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/base_server_thread.h"
#include "engine/server/server_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The engine session's callbacks, with the server session as client data.
bool GetPathThunk(void* clientData, const std::string& databaseName, std::string& path) {
  path = static_cast<TNORVEXServerSession*>(clientData)->GetPath(databaseName);
  return true;
}

bool GetRightsThunk(void* clientData, const std::string& databaseName, uint32_t& rights) {
  rights = static_cast<TNORVEXServerSession*>(clientData)->GetRights(databaseName);
  return true;
}

// A missing right leaves CheckRight as an exception, so reaching the return means that the right
// is held.
bool CheckRightsThunk(void* clientData, TNORVEXDatabaseManager* database, uint8_t right) {
  static_cast<TNORVEXServerSession*>(clientData)->CheckRight(database, right);
  return true;
}

// The configured temporary directory as a full path; the current directory when none is configured.
std::string TemporaryDirectory(TNORVEXServerConfiguration& configuration) {
  TNORVEXServerConfig config;
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  configuration.GetServer(config, authorized, blocked);
  if (config.TempDirectory.empty()) return {};
  std::error_code error;
  const std::filesystem::path full = std::filesystem::absolute(config.TempDirectory, error);
  // The error_code overload reports failure instead of throwing; the configured text is then used
  // as it stands.
  return error ? config.TempDirectory : full.string();
}

}  // namespace

// ---- TNORVEXBaseSession ----

TNORVEXBaseSession::TNORVEXBaseSession(TNORVEXServerManager* serverManager)
    : FServerManager(serverManager) {
  // Both times start equal, so a session that has never been connected still has a time to measure
  // its age from.
  FCreated = serverManager->GetUTCDateTime();
  FLastConnected = FCreated;
  FUserUniqueID = OSCreateGUIDString();
}

TNORVEXBaseSession::~TNORVEXBaseSession() = default;

void TNORVEXBaseSession::Lock(uint32_t waitMs) { FServerManager->LockSession(this, waitMs); }

bool TNORVEXBaseSession::TryLock(uint32_t waitMs) { return FServerManager->TryLockSession(this, waitMs); }

void TNORVEXBaseSession::Unlock() { FServerManager->UnlockSession(this); }

void TNORVEXBaseSession::Connect(TNORVEXBaseServerThread* thread) {
  TNORVEXBaseServerThread* previous = FThread.load();
  // A thread that connects again to the session it already serves must not be closed, hence the
  // second test.
  if (previous != nullptr && previous != thread) {
    // The session moves to a new connection: the old one no longer serves it and is closed, so that its end
    // cannot disconnect the session from the new one.
    previous->FSessionHandle = 0;
    previous->CloseConnection();
  }
  // The link runs both ways: the thread knows the session by its handle number, the session knows
  // the thread by pointer.
  thread->FSessionHandle = Handle();
  {
    // These are fields that Show reads, possibly from another thread, so they change together
    // under FShownLock.
    std::lock_guard<std::mutex> shown(FShownLock);
    FUserAddress = thread->FClientAddress;
    FLastAddress = thread->FClientAddress;
    FIsEncrypted = thread->FClientEncrypted;
    FLastConnected = FServerManager->GetUTCDateTime();
  }
  // Set on the first connection only. MemoryPath is built from it, so a client that returns from
  // another address still finds its in-memory databases, provided the process name is the same.
  if (FCreatedAddress.empty()) FCreatedAddress = thread->FClientAddress;
  FUserProcess = thread->FClientProcess;
  FUserThread = thread->FClientThread;
  FClientVersion = thread->FClientVersion;
  FParked = false;
  // Stored last, when the details of the new connection are already in place.
  FThread = thread;
}

void TNORVEXBaseSession::SetUserName(const std::string& userName) {
  std::lock_guard<std::mutex> shown(FShownLock);
  FUserName = userName;
}

// Takes FShownLock and not the session lock, so a session can be listed while a request is holding
// it. FCreated needs no guard, as it is set in the constructor and not changed here afterwards.
void TNORVEXBaseSession::Show(TNORVEXServerSessionInfo& info) const {
  std::lock_guard<std::mutex> shown(FShownLock);
  info.SessionID = Handle();
  // Kept in UTC for the sweep's arithmetic; told in local time, as the server's clock request tells it.
  info.CreatedOn = UTCToLocalDateTime(FCreated);
  info.LastConnectedOn = UTCToLocalDateTime(FLastConnected);
  info.UserName = FUserName;
  info.UserAddress = FUserAddress;
  info.Encrypted = FIsEncrypted;
  info.LastUserAddress = FLastAddress;
}

// A session with a user name is told as disconnected and can be taken up again; if it has no
// connection, nothing happens, so the host gets no second notice. Without a user name there is no
// login to come back to, and it is told as a logout even when no connection is left. The notice
// goes out before the drop, while the address is still set.
void TNORVEXBaseSession::Disconnect() {
  if (!FUserName.empty()) {
    if (!GetConnected()) return;
    DisplayDisconnect();
    DropConnection();
    return;
  }
  DisplayLogout();
  if (GetConnected()) DropConnection();
}

void TNORVEXBaseSession::DropConnection() {
  TNORVEXBaseServerThread* thread = FThread.load();
  if (thread != nullptr) {
    thread->CloseConnection();
    // The thread's handle is cleared only if it still names this session; a thread that has since
    // taken another one keeps it. A local copy is needed because a failed exchange writes the
    // value it found into it.
    int32_t mine = Handle();
    thread->FSessionHandle.compare_exchange_strong(mine, 0);
  }
  {
    std::lock_guard<std::mutex> shown(FShownLock);
    // From here on the time tells when the connection ended. FLastAddress is left alone, so Show
    // can still say where the client last came from.
    FLastConnected = FServerManager->GetUTCDateTime();
    FUserAddress.clear();
    FIsEncrypted = false;
  }
  FParked = false;
  FThread = nullptr;
}

// Closes the connection and nothing more: the thread pointer, the address and the handle stay set
// until the session is disconnected or moves to another thread.
void TNORVEXBaseSession::CancelProgress() {
  TNORVEXBaseServerThread* thread = FThread.load();
  if (thread != nullptr) thread->CloseConnection();
}

// ---- TNORVEXServerSession ----

TNORVEXServerSession::TNORVEXServerSession(TNORVEXServerManager* serverManager)
    : TNORVEXBaseSession(serverManager),
      FStatementManagers(std::make_unique<TNORVEXHandleObjects>(StatementCapacity, false)),
      FCursors(std::make_unique<TNORVEXHandleObjects>(CursorCapacity, false)) {
  // Must come first, since it supplies the FSessionManager that the lines below configure. The
  // callbacks are registered with this object's address and depend on it until the destructor
  // closes the engine session.
  serverManager->Engine().StartSession(FSessionManager);
  FSessionManager->SetPrivateDirectory(TemporaryDirectory(serverManager->Config()));
  FSessionManager->SetGetPathCallback(this, GetPathThunk);
  FSessionManager->SetGetRightsCallback(this, GetRightsThunk);
  FSessionManager->SetCheckRightsCallback(this, CheckRightsThunk);
}

// The order is fixed: cursors and statement managers are freed through their databases, which are
// reached through FSessionManager, so the engine session is closed last.
TNORVEXServerSession::~TNORVEXServerSession() {
  ClearCursors();
  ClearStatementManagers();
  // Result-set cursors went with their statements; anything still registered goes with the table.
  FCursors.reset();
  if (FSessionManager != nullptr) FServerManager->Engine().CloseSession(FSessionManager);
}

void TNORVEXServerSession::Connect(TNORVEXBaseServerThread* thread) {
  // The base call fills FUserAddress, which the next line passes on to the engine session.
  TNORVEXBaseSession::Connect(thread);
  FSessionManager->SetRemoteUserAddress(FUserAddress);
}

void TNORVEXServerSession::DropConnection() {
  // Cleared before the connection goes, so that whoever sees the session disconnected sees no address.
  FSessionManager->SetRemoteUserAddress({});
  TNORVEXBaseSession::DropConnection();
}

void TNORVEXServerSession::DisplayConnect() { FServerManager->DisplayConnect(this); }
void TNORVEXServerSession::DisplayReconnect() { FServerManager->DisplayReconnect(this); }
void TNORVEXServerSession::DisplayLogin() { FServerManager->DisplayLogin(this); }
void TNORVEXServerSession::DisplayLogout() { FServerManager->DisplayLogout(this); }
void TNORVEXServerSession::DisplayDisconnect() { FServerManager->DisplayDisconnect(this); }

// Tries each database even if one fails, so a single error does not leave the other transactions
// open. The first exception is kept and thrown once the walk is over; the count is then not
// returned.
int32_t TNORVEXServerSession::LoseTransactions() {
  int32_t lost = 0;
  std::exception_ptr error;
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FSessionManager->DatabaseManagers().NextObject(handle, object)) {
    auto* database = dynamic_cast<TNORVEXDatabaseManager*>(object);
    if (database == nullptr) continue;
    try {
      if (database->LoseTransaction()) ++lost;
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  }
  if (error) std::rethrow_exception(error);
  return lost;
}

TNORVEXDatabaseManager* TNORVEXServerSession::FindDatabase(int32_t handle) {
  // The cast also turns an object of another type into null, so callers have one case to check.
  return dynamic_cast<TNORVEXDatabaseManager*>(FSessionManager->DatabaseManagers().FindObject(handle));
}

void TNORVEXServerSession::AddCursor(TNORVEXCursor* cursor) { FCursors->AddObject(cursor); }

void TNORVEXServerSession::RemoveCursor(TNORVEXCursor* cursor) { FCursors->RemoveObject(cursor); }

TNORVEXCursor* TNORVEXServerSession::FindCursor(int32_t handle) {
  return dynamic_cast<TNORVEXCursor*>(FCursors->FindObject(handle));
}

void TNORVEXServerSession::AddStatementManager(TNORVEXHandleObject* statement) {
  FStatementManagers->AddObject(statement);
}

void TNORVEXServerSession::RemoveStatementManager(TNORVEXHandleObject* statement) {
  FStatementManagers->RemoveObject(statement);
}

TNORVEXHandleObject* TNORVEXServerSession::FindStatementManager(int32_t handle) {
  return FStatementManagers->FindObject(handle);
}

// Takes the objects of one database out of the handle tables without freeing them, as the database
// owns them. It must run while the database still exists, because the database itself is asked
// which statements it holds.
void TNORVEXServerSession::ForgetDatabaseObjects(TNORVEXDatabaseManager* database) {
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FCursors->NextObject(handle, object)) {
    auto* cursor = dynamic_cast<TNORVEXCursor*>(object);
    if (cursor != nullptr && &cursor->DatabaseManager() == database) FCursors->RemoveObject(object, false);
  }
  // The second walk goes through another table and has to start again from the beginning.
  handle = 0;
  while (FStatementManagers->NextObject(handle, object)) {
    auto* statement = dynamic_cast<TNORVEXDatabaseStatement*>(object);
    if (statement != nullptr && database->HoldsStatementManager(statement)) {
      // The result cursor may sit in a different database, in which case the first loop passed it
      // by.
      ForgetResultCursor(object);
      FStatementManagers->RemoveObject(object, false);
    }
  }
}

void TNORVEXServerSession::CountClientOpen(const TNORVEXDatabaseManager* database) { ++FClientOpens[database]; }

// True means that the database may really be closed. After two opens the first close lowers the
// count to 1 and gives false; the second reaches 0 and gives true. A database that was never
// counted gives true at once. The entry is erased because the key is an address, which a later
// database could receive again.
bool TNORVEXServerSession::CountClientClose(const TNORVEXDatabaseManager* database) {
  const auto found = FClientOpens.find(database);
  if (found == FClientOpens.end()) return true;
  if (--found->second > 0) return false;
  FClientOpens.erase(found);
  return true;
}

void TNORVEXServerSession::ForgetResultCursor(TNORVEXHandleObject* statement) {
  // A statement's result may live in another database (a canned result's folder): it goes with the statement.
  auto* manager = dynamic_cast<TNORVEXStatementManager*>(statement);
  TNORVEXCursor* result = manager != nullptr ? manager->GetResultCursor() : nullptr;
  // The handle alone proves little, as the same number may stand for another cursor in this table;
  // the entry is removed only if it is this very object.
  if (result != nullptr && result->Handle() != 0 && FindCursor(result->Handle()) == result)
    FCursors->RemoveObject(result, false);
}

void TNORVEXServerSession::ClearCursors() {
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FCursors->NextObject(handle, object)) {
    auto* cursor = dynamic_cast<TNORVEXCursor*>(object);
    // A result-set cursor belongs to its statement and goes when ClearStatementManagers deals with
    // that.
    if (cursor != nullptr && cursor->ResultSet()) continue;
    // Taken out of the table before it is freed, so the table never holds a dead pointer.
    FCursors->RemoveObject(object, false);
    // A cursor belongs to its database, which must give it up: freed behind its back it would stay listed
    // there.
    if (cursor != nullptr) {
      cursor->Free();
    } else {
      delete object;
    }
  }
}

void TNORVEXServerSession::ClearStatementManagers() {
  int32_t handle = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FStatementManagers->NextObject(handle, object)) {
    // Has to happen while the statement is alive, since the statement is asked for its result
    // cursor.
    ForgetResultCursor(object);
    FStatementManagers->RemoveObject(object, false);
    // A statement manager belongs to its database as well: the database that holds it frees it.
    auto* statement = dynamic_cast<TNORVEXDatabaseStatement*>(object);
    TNORVEXDatabaseManager* holder = nullptr;
    int32_t number = 0;
    TNORVEXHandleObject* database = nullptr;
    // Searches the session's databases for the one that holds the statement and stops at the first
    // match. The counter is declared inside the outer loop, so the search starts afresh for each
    // statement. An object of another type skips the search.
    while (statement != nullptr && holder == nullptr &&
           FSessionManager->DatabaseManagers().NextObject(number, database)) {
      auto* candidate = static_cast<TNORVEXDatabaseManager*>(database);
      if (candidate->HoldsStatementManager(statement)) holder = candidate;
    }
    if (holder != nullptr) {
      holder->RemoveStatementManager(statement);
    } else {
      // No database claims the object, so nobody else would free it.
      delete object;
    }
  }
}

// Process HQPC1234 gets its first address followed by "/HQPC1234", which keeps the in-memory
// databases of different clients apart.
std::string TNORVEXServerSession::MemoryPath() const { return FCreatedAddress + "/" + FUserProcess; }

std::string TNORVEXServerSession::GetPath(const std::string& databaseName) {
  // The in-memory database has no entry in the configuration, so it is answered before the lookup;
  // GetRights makes the same exception and grants full rights.
  if (SameText(databaseName, "Memory")) return MemoryPath();
  TNORVEXServerConfiguration& config = FServerManager->Config();
  std::string path;
  if (config.CheckForDatabase(FUserName, databaseName, path)) return path;
  // RaiseError does not return, which is why no path is given back after it.
  FServerManager->Engine().RaiseError(NORVEX_REMOTENODB,
                                      {.RemoteName = FServerManager->Name(), .DatabaseName = databaseName});
}

uint32_t TNORVEXServerSession::GetRights(const std::string& databaseName) {
  if (SameText(databaseName, "Memory")) return NORVEX_ADMIN_RIGHTS;
  return FServerManager->Config().GetDatabaseRights(FUserName, databaseName);
}

void TNORVEXServerSession::CheckRight(TNORVEXDatabaseManager* database, uint8_t right) {
  // The right is a bit number: right 3 tests mask 8, so rights of 9 pass and rights of 7 are
  // refused. The remainder keeps the shift below 32, beyond which it would be undefined. A null
  // database is refused as well, with an empty name in the error.
  if (database != nullptr && (database->ServerRights() & (1u << (right % 32))) != 0) return;
  FServerManager->Engine().RaiseError(
      NORVEX_REMOTENOTAUTH, {.RemoteName = FServerManager->Name(),
                             .UserName = FUserName,
                             .DatabaseName = database != nullptr ? database->Name() : std::string()});
}

// Each of these returns quietly when the right is held and throws otherwise, so it must be called
// before the operation it guards.
void TNORVEXServerSession::CheckRead(TNORVEXDatabaseManager* database) { CheckRight(database, drRead); }
void TNORVEXServerSession::CheckInsert(TNORVEXDatabaseManager* database) { CheckRight(database, drInsert); }
void TNORVEXServerSession::CheckUpdate(TNORVEXDatabaseManager* database) { CheckRight(database, drUpdate); }
void TNORVEXServerSession::CheckDelete(TNORVEXDatabaseManager* database) { CheckRight(database, drDelete); }
void TNORVEXServerSession::CheckCreate(TNORVEXDatabaseManager* database) { CheckRight(database, drCreate); }
void TNORVEXServerSession::CheckAlter(TNORVEXDatabaseManager* database) { CheckRight(database, drAlter); }
void TNORVEXServerSession::CheckDrop(TNORVEXDatabaseManager* database) { CheckRight(database, drDrop); }
void TNORVEXServerSession::CheckRename(TNORVEXDatabaseManager* database) { CheckRight(database, drRename); }
void TNORVEXServerSession::CheckMaintain(TNORVEXDatabaseManager* database) { CheckRight(database, drMaintain); }
void TNORVEXServerSession::CheckBackup(TNORVEXDatabaseManager* database) { CheckRight(database, drBackup); }
void TNORVEXServerSession::CheckRestore(TNORVEXDatabaseManager* database) { CheckRight(database, drRestore); }

}  // namespace norvex
