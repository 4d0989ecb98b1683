/*
 * Runs one session of the engine: it shares open databases between callers, keeps passwords and
 * callbacks, and in remote mode turns calls into requests to a server. A typical request takes the
 * session lock, makes sure of the connection, packs its values into the channel, sends them,
 * checks the reply for an error and unpacks it before the lock is released. Connecting comes
 * before logging in; the login starts a timer and a thread that ping the server over the same
 * channel and under the same lock. The identity received on connecting is presented again when a
 * lost connection is reopened.
 */
#include "engine/storage/session_manager.h"

#include <chrono>
#include <thread>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/parameter_block.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/remote_handshake.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/tls_connection.h"

namespace norvex {

namespace {

// Counts separate managers, not opens: opening a database that is already held takes no further
// number.
constexpr int32_t kMaxDatabaseManagers = 512;
// Servers from this version on take the keep-tables-open flag with an open of a database.
constexpr int64_t kKeepTablesOpenVersion = 41700;
// How long a ping waits between two attempts at the request lock.
constexpr auto kPingLockAttempt = std::chrono::milliseconds(5);

// The steady clock keeps the result independent of changes to the system time. The cast to 32 bits
// wraps after about 49 days.
uint32_t ElapsedSince(std::chrono::steady_clock::time_point start) {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// Holds the session's request lock for a scope.
class TRemoteRequestScope {
 public:
  explicit TRemoteRequestScope(TNORVEXSessionManager& session) : FSession(session) {
    FSession.StartRemoteRequest();
  }
  // Runs on an exception as well, so a request that raises does not keep the lock. Replies are
  // unpacked inside the scope, as another thread may use the channel once it has ended.
  ~TRemoteRequestScope() { FSession.EndRemoteRequest(); }
  // A copy would leave the lock a second time for a single entry.
  TRemoteRequestScope(const TRemoteRequestScope&) = delete;
  TRemoteRequestScope& operator=(const TRemoteRequestScope&) = delete;

 private:
  TNORVEXSessionManager& FSession;
};

}  // namespace

// ---- The ping thread ----

TNORVEXPingThread::TNORVEXPingThread(TNORVEXSessionManager* sessionManager)
    : TNORVEXThread(tpLower), FSessionManager(sessionManager) {}

// The flag is set before the wake-up: a thread woken first could find it unset, go back to an
// endless wait and never see it.
TNORVEXPingThread::~TNORVEXPingThread() {
  Terminate();
  Ping();
  TerminateAndWait();
}

// Waits without a time limit, as the session's timer sets the pace. A wait that ends other than by
// the signal ends the thread.
void TNORVEXPingThread::Execute() {
  while (!Terminated()) {
    if (FEvent.WaitFor(NORVEX_INFINITE) != NORVEX_WAIT_SIGNALLED) {
      Terminate();
      break;
    }
    // The same signal is used for a ping and for the end, so the flag is looked at again before
    // anything is sent.
    if (Terminated()) break;
    FSessionManager->SendPing(*this);
  }
}

// ---- The session ----

TNORVEXSessionManager::TNORVEXSessionManager(TNORVEXEngineManager* engineManager)
    : FEngineManager(engineManager),
      FDatabaseManagers(std::make_unique<TNORVEXHandleObjects>(kMaxDatabaseManagers, false)),
      FPrivateDirectory(OSGetTempDirectory()),
      FPingTimer(std::make_unique<TNORVEXThreadTimer>()),
      FChannel(std::make_unique<TNORVEXRemoteChannel>(*engineManager)) {
  // The channel gets the session's starting values here; later changes pass through the setters,
  // which keep the two in step.
  FChannel->SetTimeOut(FTimeOut);
  FChannel->SetProgressStep(GetProgressPercent());
  // The hooks look up the callbacks when they run, so callbacks assigned after construction are
  // found too. They capture this session, which owns the channel.
  FChannel->SetProgressHooks([this](int32_t n, uint16_t p) { DoSendProgress(n, p); },
                             [this](int32_t n, uint16_t p) { DoReceiveProgress(n, p); });
  FChannel->SetTraceHook([this](TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs) {
    TraceEvent(type, code, size, elapsedMs);
  });
}

TNORVEXSessionManager::~TNORVEXSessionManager() {
  // Pinging ends before anything else is taken apart, because the ping thread works with the
  // channel and the session lock.
  StopPinging();
  FPingTimer.reset();
  try {
    // Both passes share one try block: when the first raises, the second is not run.
    ResetDatabaseManagers(false);
    ResetDatabaseManagers(true);
  } catch (const std::exception&) {
    // A destructor may not raise: a rollback that failed leaves its tables to be dropped with their managers
    // below, which release every lock as their files close.
  }
  FCallbackSessionObject.reset();
  try {
    Disconnect();
  } catch (...) {
    // Closing a socket on the way out has nobody to report to.
  }
  // The order matters: the list is first moved to the stack, and the stack is what the next call
  // frees.
  ClearPasswordList();
  FreeAllPasswords();
  FDatabaseManagers.reset();
  FChannel.reset();
  // Comes after the channel is gone and therefore tests for a null channel before it clears the
  // channel's cipher state.
  FreeEncryptData();
}

// ---- Databases ----

TNORVEXDatabaseManager* TNORVEXSessionManager::OpenDatabase(const std::string& databaseName,
                                                            const std::string& databasePath,
                                                            const TNORVEXOpenDatabaseOptions& options) {
  // On a remote session the path is not used; the server finds the database by its name.
  if (FIsRemote) return OpenRemoteDatabase(databaseName, options);
  const std::string name = TrimText(databaseName);
  const std::string path = TrimText(databasePath);
  std::string directory;
  // "Main" without a path gets the current directory, "Memory" without a path gets an empty
  // directory, and "Memory" with "Temp" gets "Temp/".
  if (!SameText(name, "Memory")) {
    directory = AddBS(path.empty() ? TrimText(OSGetCurrentDirectory()) : path);
  } else if (!path.empty()) {
    directory = AddBS(path);
  }
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  // The directory decides whether a database is shared, and the name counts as well just when the
  // options ask for it. A match returns with one more use, and its keep-tables-open setting is not
  // touched.
  while (FDatabaseManagers->NextObject(number, object)) {
    auto* database = static_cast<TNORVEXDatabaseManager*>(object);
    if (OSCompareFileNames(database->Directory(), directory) != 0) continue;
    if (options.CompareNames && !SameText(TrimText(database->Name()), name)) continue;
    database->IncUseCount();
    return database;
  }
  // Owned here until the end, so that a full container, which raises in AddObject, does not leak
  // the manager. From then on it lives until its last use is closed.
  auto database = std::make_unique<TNORVEXDatabaseManager>(*this, databaseName, directory);
  FDatabaseManagers->AddObject(database.get());
  database->IncUseCount();
  database->SetKeepTablesOpen(options.KeepSharedTablesOpen);
  return database.release();
}

TNORVEXDatabaseManager* TNORVEXSessionManager::OpenRemoteDatabase(const std::string& databaseName,
                                                                  const TNORVEXOpenDatabaseOptions& options) {
  // The server's databases are known by name alone.
  const auto findByName = [&]() -> TNORVEXDatabaseManager* {
    int32_t number = 0;
    TNORVEXHandleObject* object = nullptr;
    while (FDatabaseManagers->NextObject(number, object)) {
      auto* database = static_cast<TNORVEXDatabaseManager*>(object);
      if (SameText(TrimText(database->Name()), TrimText(databaseName))) return database;
    }
    return nullptr;
  };
  // Declared outside the request's scope: the manager is registered after the lock has been
  // released.
  std::unique_ptr<TNORVEXDatabaseManager> created;
  {
    TRemoteRequestScope request(*this);
    // Without a remote call nothing is sent and no reply is read, so the unpacking below depends
    // on the same option.
    if (!options.NoRemoteCall) {
      CheckForConnection(true);
      FChannel->BeginPack(REQUEST_OPENDATADIR);
      FChannel->PackString(databaseName);
      // A server of version 41699 gets the name alone, one of 41700 gets the name and one more
      // byte.
      if (FRemoteEngineVersion >= kKeepTablesOpenVersion)
        FChannel->PackValue<uint8_t>(options.KeepSharedTablesOpen ? 1 : 0);
      FChannel->EndPack();
      SendReceive();
      CheckForException();
    }
    // Looked up after the server's answer, so an open that the server refuses raises even when
    // this session holds a database of that name.
    if (TNORVEXDatabaseManager* existing = findByName(); existing != nullptr) {
      // The server counted one more use of the database; this session keeps using the one it holds and
      // closes only that at its last use, so the server's extra use is given back at once.
      if (!options.NoRemoteCall) {
        // Has to be read before the close is sent, whose reply takes the place of this one.
        const int32_t serverHandle = FChannel->UnpackValue<int32_t>();
        FChannel->BeginPack(REQUEST_CLOSEDATADIR);
        FChannel->PackValue<int32_t>(serverHandle);
        FChannel->EndPack();
        SendReceive();
        CheckForException();
      }
      existing->IncUseCount();
      return existing;
    }
    created = std::make_unique<TNORVEXDatabaseManager>(*this, databaseName, "");
    if (!options.NoRemoteCall) {
      // The reply is read in sequence: the server's handle first, then the read-only byte. The
      // handle is what the close sends back.
      created->SetRemoteID(FChannel->UnpackValue<int32_t>());
      created->SetRemoteReadOnly(FChannel->UnpackValue<uint8_t>() != 0);
    }
  }
  FDatabaseManagers->AddObject(created.get());
  created->IncUseCount();
  created->SetKeepTablesOpen(options.KeepSharedTablesOpen);
  return created.release();
}

// Each open is matched by one close, and after the last one the pointer must not be used. A null
// manager, one without a number and one whose count is already zero are ignored, so the count
// cannot drop below zero.
void TNORVEXSessionManager::CloseDatabase(TNORVEXDatabaseManager* existingDatabaseManager, bool noRemoteCall) {
  if (existingDatabaseManager == nullptr || existingDatabaseManager->Handle() == 0 ||
      existingDatabaseManager->UseCount() == 0)
    return;
  existingDatabaseManager->DecUseCount();
  // During its own reset a manager stays registered and alive even at a count of zero, so it is
  // not freed under the running code.
  if (existingDatabaseManager->UseCount() > 0 || existingDatabaseManager->Resetting()) return;
  // Leaves the container first, so an open during the steps below can no longer find a manager
  // that is about to go.
  FDatabaseManagers->RemoveObject(existingDatabaseManager);
  // Freed also when its reset raises: the error passes on.
  const std::unique_ptr<TNORVEXDatabaseManager> database(existingDatabaseManager);
  if (FIsRemote && !noRemoteCall) {
    try {
      TRemoteRequestScope request(*this);
      CheckForConnection(true);
      FChannel->BeginPack(REQUEST_CLOSEDATADIR);
      FChannel->PackValue<int32_t>(database->RemoteID());
      FChannel->EndPack();
      SendReceive();
      CheckForException();
    } catch (const std::exception&) {
      // The server frees what a lost session held; a close that fails has nothing left to do here.
    }
  }
  // Stands outside the try block above, so its error reaches the caller while the errors of the
  // remote close do not.
  database->Reset(false);
}

void TNORVEXSessionManager::ResetDatabaseManagers(bool resetCursors) {
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FDatabaseManagers->NextObject(number, object))
    static_cast<TNORVEXDatabaseManager*>(object)->Reset(resetCursors);
}

// A search from 0 succeeds as soon as one manager is registered; in-memory databases count too.
bool TNORVEXSessionManager::GetHasOpenDirectories() const {
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  return FDatabaseManagers->NextObject(number, object);
}

std::string TNORVEXSessionManager::GetPrivateDirectory() const {
  if (!FPrivateDirectory.empty()) return FPrivateDirectory;
  // Worked out at each call while no directory is set, so it follows a change of the current
  // directory.
  return AddBS(TrimText(OSGetCurrentDirectory()));
}

void TNORVEXSessionManager::SetPrivateDirectory(const std::string& value) {
  if (value.empty()) {
    FPrivateDirectory.clear();
    return;
  }
  // "  /var/tmp/work  " is stored as "/var/tmp/work/".
  const std::string directory = AddBS(TrimText(value));
  if (directory != FPrivateDirectory) FPrivateDirectory = directory;
}

// Engine code running inside a server's session sees false here, although the engine itself is a
// server.
bool TNORVEXSessionManager::GetIsServer() const { return FEngineManager->FIsServer && !GetInsideEngine(); }

// ---- Callbacks ----

void TNORVEXSessionManager::DoGetPath(const std::string& databaseName, std::string& path) {
  // Without a callback the path keeps what the caller put in it; the callback's own result is not
  // used. The rights and progress invokers below treat their arguments likewise.
  if (FGetPathCallback.Assigned()) FGetPathCallback.Call(databaseName, path);
}

void TNORVEXSessionManager::DoGetRights(const std::string& databaseName, uint32_t& rights) {
  if (FGetRightsCallback.Assigned()) FGetRightsCallback.Call(databaseName, rights);
}

void TNORVEXSessionManager::DoCheckRights(TNORVEXDatabaseManager* databaseManager, uint8_t rightToCheck) {
  if (FCheckRightsCallback.Assigned()) FCheckRightsCallback.Call(databaseManager, rightToCheck);
}

void TNORVEXSessionManager::DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (FProcedureProgressCallback.Assigned()) FProcedureProgressCallback.Call(status, percentDone, abort);
}

void TNORVEXSessionManager::CheckCallbacks(void* newClientData) {
  // Takes its argument as auto because the callback pairs have different types. The function of a
  // pair stays; just its data pointer changes.
  const auto repoint = [newClientData](auto& pair) { pair.SetData(newClientData); };
  repoint(FLoginCallback);
  repoint(FSendCallback);
  repoint(FReceiveCallback);
  repoint(FTraceCallback);
  repoint(FReconnectCallback);
  repoint(FProcedureProgressCallback);
  // Inside the engine the application's password pair is the saved one. Re-pointing the active
  // pair instead would be undone by the restore.
  if (GetInsideEngine())
    repoint(FSavePasswordCallback);
  else
    repoint(FPasswordCallback);
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FDatabaseManagers->NextObject(number, object))
    static_cast<TNORVEXDatabaseManager*>(object)->CheckCallbacks(newClientData);
}

void TNORVEXSessionManager::SetInsideEngine(bool value) {
  // Keeps the saved pair intact: a second entry would save the active pair over the application's.
  // The relaxed order makes the flag atomic but orders no other data with it.
  if (FInsideEngine.load(std::memory_order_relaxed) == value) return;
  FInsideEngine.store(value, std::memory_order_relaxed);
  if (value) {
    SavePasswordCallbackData();
  } else {
    RestorePasswordCallbackData();
  }
}

// Whatever pair was set inside the engine is overwritten, and the saved one is emptied afterwards.
void TNORVEXSessionManager::RestorePasswordCallbackData() {
  FPasswordCallback = FSavePasswordCallback;
  FSavePasswordCallback = {};
}

// A null value stands for a request without a body, as used for deleting all passwords.
void TNORVEXSessionManager::PasswordRequest(uint16_t code, const std::string* value) {
  TRemoteRequestScope request(*this);
  CheckForConnection(true);
  FChannel->BeginPack(code);
  if (value != nullptr) FChannel->PackString(*value);
  FChannel->EndPack();
  SendReceive();
  CheckForException();
}

void TNORVEXSessionManager::AddPassword(const std::string& value) {
  // A remote session's passwords live in its session on the server.
  if (FIsRemote) {
    PasswordRequest(REQUEST_ADDPASSWORD, &value);
    return;
  }
  // Empty values and passwords already in the list are dropped silently, so the list holds a
  // password once.
  if (value.empty() || CheckForPassword(value)) return;
  // A password that was deleted earlier is taken back from the stack as it is; just a new one has
  // to be initialized.
  std::unique_ptr<TNORVEXPassword> password = GetStackPassword(value);
  if (password == nullptr) {
    password = std::make_unique<TNORVEXPassword>(*this);
    password->Initialize(value);
  }
  FPasswordList.push_back(std::move(password));
}

void TNORVEXSessionManager::DeletePassword(const std::string& value) {
  if (FIsRemote) {
    PasswordRequest(REQUEST_DELPASSWORD, &value);
    return;
  }
  for (auto it = FPasswordList.begin(); it != FPasswordList.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      // The object moves to the stack and is not freed, so a pointer handed out by GetDataPassword
      // stays valid. The return follows the erase at once because the iterator is no longer valid.
      FPasswordStack.push_back(std::move(*it));
      FPasswordList.erase(it);
      return;
    }
  }
}

void TNORVEXSessionManager::DeleteAllPasswords() {
  if (FIsRemote) {
    PasswordRequest(REQUEST_DELALLPASSWORDS, nullptr);
    return;
  }
  ClearPasswordList();
}

void TNORVEXSessionManager::ClearPasswordList() {
  // Takes passwords from the back, which shifts no others; they end up on the stack in reverse
  // order.
  while (!FPasswordList.empty()) {
    FPasswordStack.push_back(std::move(FPasswordList.back()));
    FPasswordList.pop_back();
  }
}

void TNORVEXSessionManager::FreeAllPasswords() {
  while (!FPasswordStack.empty()) FPasswordStack.pop_back();
}

// The result still belongs to the session, and null means that no listed password matches.
// Passwords on the stack are not searched.
TNORVEXPassword* TNORVEXSessionManager::GetDataPassword(const std::string& value) const {
  for (const auto& password : FPasswordList)
    if (password->ComparePassword(value)) return password.get();
  return nullptr;
}

// Finds a password from its digest alone, for a caller that does not have the text.
TNORVEXPassword* TNORVEXSessionManager::CheckForDigest(const TMD5Digest& value) const {
  for (const auto& password : FPasswordList)
    if (password->CompareDigest(value)) return password.get();
  return nullptr;
}

// Ownership passes to the caller, which puts the password back into the list; null means that the
// stack has no match.
std::unique_ptr<TNORVEXPassword> TNORVEXSessionManager::GetStackPassword(const std::string& value) {
  for (auto it = FPasswordStack.begin(); it != FPasswordStack.end(); ++it) {
    if ((*it)->ComparePassword(value)) {
      std::unique_ptr<TNORVEXPassword> password = std::move(*it);
      FPasswordStack.erase(it);
      return password;
    }
  }
  return nullptr;
}

bool TNORVEXSessionManager::AskForPassword() {
  // Without a callback the answer is false, and nothing is called.
  return FPasswordCallback.Assigned() && FPasswordCallback.Call();
}

}  // namespace norvex

namespace norvex {

// ---- Settings that the server holds too ----

void TNORVEXSessionManager::SettingsChanged() {
  // Before the login, and on a local session, a change stays in the fields. Once logged in, each
  // change costs a round trip, which is why the setters return early for an equal value.
  if (FIsRemote && FLoggedIn) SetSessionParams();
}

void TNORVEXSessionManager::SetProgress(uint16_t value) {
  if (value == FProgress) return;
  FProgress = value;
  // The channel works with the percentage, the server with the number of steps: 20 steps are 5
  // here and 20 in the request.
  FChannel->SetProgressStep(GetProgressPercent());
  SettingsChanged();
}

void TNORVEXSessionManager::SetForceBufferFlush(bool value) {
  if (value == FForceBufferFlush) return;
  FForceBufferFlush = value;
  SettingsChanged();
}

void TNORVEXSessionManager::SetStrictChangeDetection(bool value) {
  if (value == FStrictChangeDetection) return;
  FStrictChangeDetection = value;
  SettingsChanged();
}

void TNORVEXSessionManager::SetLockRetries(uint8_t value) {
  if (value == FLockRetries) return;
  FLockRetries = value;
  SettingsChanged();
}

void TNORVEXSessionManager::SetLockWait(uint16_t value) {
  if (value == FLockWait) return;
  FLockWait = value;
  SettingsChanged();
}

void TNORVEXSessionManager::SetLockProtocol(TLockProtocol value) {
  if (value == FLockProtocol) return;
  FLockProtocol = value;
  SettingsChanged();
}

// ---- The connection ----

void TNORVEXSessionManager::EndRemoteRequest() {
  // The channel's request ends while the lock is still held; the other way round, another thread
  // could already have started its own.
  FChannel->EndRequest();
  FSessionLock.Leave();
}

// Tells that a socket exists, not that the server is still there. Callers that need to know ask
// ClosedByServer as well.
bool TNORVEXSessionManager::GetConnected() const { return FChannel != nullptr && FChannel->Socket() != nullptr; }

void TNORVEXSessionManager::SetCompression(uint8_t value) {
  // The highest level is 9, so 12 is stored as 9.
  FCompression = value > 9 ? 9 : value;
  FChannel->SetCompression(FCompression);
}

void TNORVEXSessionManager::SetTimeOut(uint16_t value) {
  FTimeOut = value;
  FChannel->SetTimeOut(value);
}

std::string TNORVEXSessionManager::GetRemoteLocation() const {
  if (!FIsRemote) return {};
  // A host name goes before an address and a service before a port: host "alpha" with port 900 and
  // no service gives "alpha:900".
  return (FHost.empty() ? FAddress : FHost) + ":" + (FService.empty() ? std::to_string(FPort) : FService);
}

void TNORVEXSessionManager::FreeEncryptData() {
  // The size tells whether there is memory to free and is set to 0 afterwards, so a second call
  // frees nothing.
  if (FEncryptDataSize > 0) {
    DeAllocMem(FEncryptData);
    FEncryptDataSize = 0;
  }
  FEncryptData = nullptr;
  if (FChannel != nullptr) FChannel->SetCipherState(nullptr);
}

void TNORVEXSessionManager::Connect() {
  // An open connection is left as it is, including its cipher state and the identity of the
  // session.
  if (GetConnected()) return;
  // A new connection made by the application lifts an earlier wish not to be asked again.
  FReconnectStopAsking = false;
  const auto start = std::chrono::steady_clock::now();
  // The old identity is dropped before dialling, so a failed attempt leaves nothing that belongs
  // to another session.
  FRemoteID = 0;
  FRemoteUniqueID.clear();
  FChannel->SetRemoteName(GetRemoteLocation());
  try {
    FChannel->Open(FHost, FAddress, FPort, FService);
    TraceEvent(teConnect, 0, 0, ElapsedSince(start));
    FreeEncryptData();
    // The digest is 16 bytes long, which is the key length given to CryptoInit.
    FEncryptDigest = MD5Buffer(FEncryptPassword.data(), static_cast<uint32_t>(FEncryptPassword.size()));
    FEngineManager->CryptoInit(FEncryptDigest.v, 16, FEncryptData, FEncryptDataSize);
  } catch (const ENORVEXTlsTrustException& e) {
    // Certificate trouble has its own error code and passes on the message; other failures below
    // are reported with the location alone.
    Disconnect();
    FEngineManager->RaiseError(NORVEX_REMOTECERTIFICATE, {.RemoteName = GetRemoteLocation(), .Message = e.what()});
  } catch (const std::exception&) {
    Disconnect();
    FEngineManager->RaiseError(NORVEX_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
  }
  // The state is made for plain connections too, because the login uses it. The channel gets it
  // just for an encrypted session.
  FChannel->SetCipherState(FIsEncrypted ? FEncryptData : nullptr);
  FChannel->SetPeerVersion(0);
  TRemoteRequestScope request(*this);
  const TNORVEXServerIdentity identity = ExchangeConnectionParams(*FChannel, *FEngineManager, FIsEncrypted);
  FRemoteID = identity.RemoteID;
  FRemoteEngineVersion = identity.EngineVersion;
  FRemoteEngineBuildNumber = identity.BuildNumber;
  FRemoteUniqueID = identity.UniqueID;
}

void TNORVEXSessionManager::Login() {
  TRemoteRequestScope request(*this);
  // The function lets the login fill in or replace the user name and the password through its
  // reference parameters.
  LoginWithRetries(*FChannel, *FEngineManager, FEncryptData, FUserName, FPassword,
                   [this](std::string& userName, std::string& password) { return DoLogin(userName, password); });
  // Set before the pings start, since StartPinging does nothing for a session that is not logged
  // in.
  FLoggedIn = true;
  StartPinging();
}

void TNORVEXSessionManager::Logout() {
  if (!FLoggedIn) return;
  try {
    // Called before the lock is taken, so no ping gets between the logout and the closing of the
    // connection.
    StopPinging();
    TRemoteRequestScope request(*this);
    // Request 30 gets no reply: written into a connection the server has closed it would be lost unnoticed
    // and the server would keep the session for a reconnection.
    if (GetConnected() && FChannel->ClosedByServer()) Disconnect();
    CheckForConnection(true);
    FChannel->BeginPack(REQUEST_LOGOUT);
    FChannel->EndPack();
    // A failed write is followed by one reconnection and one more try; a second failure ends in
    // the outer handler.
    try {
      Send();
    } catch (const std::exception&) {
      HandleReconnect();
      Send();
    }
    FLoggedIn = false;
    Disconnect();
  } catch (...) {
    // A session that cannot say goodbye is closed by the server in its own time.
  }
}

void TNORVEXSessionManager::Disconnect() {
  if (FChannel != nullptr) FChannel->Disconnect();
}

void TNORVEXSessionManager::ChaosDisconnect() {
  // Goes straight to the socket, past the channel's own Disconnect.
  if (FChannel->Socket() != nullptr) FChannel->Socket()->Disconnect();
}

void TNORVEXSessionManager::SetSessionParams() {
  TRemoteRequestScope request(*this);
  // The order and the widths are the layout the server reads: three single bytes, two bytes for
  // the wait, one for the protocol and two for the steps. The settings go together even when just
  // one has changed.
  FChannel->BeginPack(REQUEST_SESSIONPARAMS);
  FChannel->PackValue<uint8_t>(FForceBufferFlush ? 1 : 0);
  FChannel->PackValue<uint8_t>(FStrictChangeDetection ? 1 : 0);
  FChannel->PackValue<uint8_t>(FLockRetries);
  FChannel->PackValue<uint16_t>(FLockWait);
  FChannel->PackValue<uint8_t>(static_cast<uint8_t>(FLockProtocol));
  FChannel->PackValue<uint16_t>(FProgress);
  FChannel->EndPack();
  SendReceive();
  CheckForException();
}

void TNORVEXSessionManager::RemoveAllRemoteMemoryTables() {
  constexpr int64_t kMemoryTablesVersion = 42000;
  // An older server gets no request, and the caller gets no error.
  if (FRemoteEngineVersion < kMemoryTablesVersion) return;
  TRemoteRequestScope request(*this);
  FChannel->BeginPack(REQUEST_DELALLMEMTABLES);
  FChannel->PackString(OSGetComputerName());
  FChannel->EndPack();
  SendReceive();
  CheckForException();
}

// ---- Server information ----

void TNORVEXSessionManager::InformationRequest(uint16_t code, const std::function<void()>& pack,
                                              const std::function<void()>& read) {
  // The scope covers the reading as well, so the reply is still this request's when it is
  // unpacked.
  TRemoteRequestScope request(*this);
  CheckForConnection(true);
  FChannel->BeginPack(code);
  // An empty function is skipped, which is how callers ask for something without arguments. The
  // reading function has to be there.
  if (pack) pack();
  FChannel->EndPack();
  SendReceive();
  CheckForException();
  read();
}

void TNORVEXSessionManager::CallRemoteProcedure(const std::string& procedureName,
                                               const std::vector<TNORVEXFieldDefinition>& definitions,
                                               const std::vector<uint8_t>& values,
                                               const std::vector<std::string_view>& blobs,
                                               TNORVEXParameterBlock& result) {
  // Cleared before the test for a remote session, so a local session and a failed request both
  // leave an empty result.
  result.Clear();
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_PROCEDURE,
      [&] {
        FChannel->PackString(procedureName);
        PackParameters(FChannel->SendBuffer(), definitions, values, blobs);
      },
      [&] { UnpackParameters(FChannel->ReceiveBuffer(), result); });
}

void TNORVEXSessionManager::ReceiveNames(std::vector<std::string>& list) {
  const auto count = FChannel->UnpackValue<int32_t>();
  // Every name is an item of at least its 4-byte length.
  if (count < 0 || count > FChannel->RemainingReplySize() / 4) FEngineManager->RaiseError(NORVEX_UNCOMPRESS);
  // Bounded by the check above: with 40 bytes left, a count of 11 is refused. The names are
  // appended, so callers clear the list first.
  for (int32_t i = 0; i < count; ++i) list.push_back(FChannel->UnpackString());
}

void TNORVEXSessionManager::GetRemoteDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  if (!FIsRemote) return;
  InformationRequest(REQUEST_GETDBNAMES, {}, [&] { ReceiveNames(list); });
}

void TNORVEXSessionManager::GetRemoteProcedureNames(std::vector<std::string>& list) {
  list.clear();
  if (!FIsRemote) return;
  InformationRequest(REQUEST_GETPROCNAMES, {}, [&] { ReceiveNames(list); });
}

void TNORVEXSessionManager::GetRemoteDatabaseUser(const std::string& databaseName,
                                                  const std::string& authorizedUser, uint32_t& userRights) {
  // On a local session the rights keep the caller's value.
  if (!FIsRemote) return;
  InformationRequest(
      REQUEST_GETDBUSER,
      [&] {
        FChannel->PackString(databaseName);
        FChannel->PackString(authorizedUser);
      },
      [&] { userRights = FChannel->UnpackValue<uint32_t>(); });
}

std::string TNORVEXSessionManager::GetRemoteServerName() {
  // A local session gets an empty text; the calls for the date below give 0 in that case.
  std::string result;
  if (FIsRemote) InformationRequest(REQUEST_GETSERVERNAME, {}, [&] { result = FChannel->UnpackString(); });
  return result;
}

std::string TNORVEXSessionManager::GetRemoteServerDescription() {
  std::string result;
  if (FIsRemote) InformationRequest(REQUEST_GETSERVERDESC, {}, [&] { result = FChannel->UnpackString(); });
  return result;
}

double TNORVEXSessionManager::GetRemoteDateTime() {
  double result = 0;
  if (FIsRemote) InformationRequest(REQUEST_GETDATETIME, {}, [&] { result = FChannel->UnpackValue<double>(); });
  return result;
}

double TNORVEXSessionManager::GetRemoteUTCDateTime() {
  double result = 0;
  if (FIsRemote)
    InformationRequest(REQUEST_GETUTCDATETIME, {}, [&] { result = FChannel->UnpackValue<double>(); });
  return result;
}

void TNORVEXSessionManager::CheckForConnection(bool interactive) {
  if (GetConnected()) return;
  // The ping thread passes false, so a background ping reopens the connection without asking the
  // application.
  if (interactive) {
    HandleReconnect();
  } else {
    Reconnect();
  }
}

void TNORVEXSessionManager::HandleReconnect() {
  // After a refusal with the wish not to be asked again, each further attempt aborts here until
  // Connect resets the flag.
  if (FReconnectStopAsking) throw EAbort();
  bool continueConnecting = true;
  const bool asked = CheckReconnect(continueConnecting, FReconnectStopAsking);
  if (asked && !continueConnecting) throw EAbort();
  // An agreement cancels the wish, so the next loss asks again. Without a callback the
  // reconnection goes ahead unasked.
  if (asked) FReconnectStopAsking = false;
  Reconnect();
}

bool TNORVEXSessionManager::CheckReconnect(bool& continueConnecting, bool& stopAsking) {
  // The pair is loaded once, so the test and the call use the same function and data. The result
  // tells that the question was put; the answer is in the two parameters.
  const auto pair = FReconnectCallback.Load();
  if (!pair.Assigned()) return false;
  pair.Call(continueConnecting, stopAsking);
  return true;
}

void TNORVEXSessionManager::Reconnect() {
  // Unlike Connect, this keeps the cipher state and the remote ID, because it continues a session
  // and does not begin one.
  if (GetConnected()) return;
  const auto start = std::chrono::steady_clock::now();
  FChannel->SetRemoteName(GetRemoteLocation());
  try {
    FChannel->Open(FHost, FAddress, FPort, FService);
  } catch (const ENORVEXTlsTrustException& e) {
    Disconnect();
    FEngineManager->RaiseError(NORVEX_REMOTECERTIFICATE, {.RemoteName = GetRemoteLocation(), .Message = e.what()});
  } catch (const std::exception&) {
    Disconnect();
    FEngineManager->RaiseError(NORVEX_REMOTECONNECT, {.RemoteName = GetRemoteLocation()});
  }
  TraceEvent(teReconnect, 0, 0, ElapsedSince(start));
  TNORVEXServerIdentity identity;
  // The values kept from the last connection are presented to the server in place of a fresh
  // start.
  identity.RemoteID = FRemoteID;
  identity.EngineVersion = FRemoteEngineVersion;
  identity.BuildNumber = FRemoteEngineBuildNumber;
  identity.UniqueID = FRemoteUniqueID;
  ExchangeReconnectionParams(*FChannel, *FEngineManager, identity, FIsEncrypted);
}

// ---- Requests ----

void TNORVEXSessionManager::SendReceive(uint16_t& callbackType, int32_t recordCount) {
  TNORVEXReceiveHooks hooks;
  hooks.Timeout = [this](bool& stayConnected) { return DoTimeout(stayConnected); };
  hooks.Password = [this] { return AskForPassword(); };
  hooks.ProcedureProgress = [this](const std::string& status, uint16_t percentDone, bool& abort) {
    DoProcedureProgress(status, percentDone, abort);
  };
  // Lets the channel reopen the connection in the middle of an exchange. Whether the request may
  // then be repeated is decided from its code and the number of records.
  hooks.Reconnect = [this] { HandleReconnect(); };
  FChannel->SendReceive(callbackType, hooks, RequestMayBeRepeated(FChannel->RequestCode(), recordCount));
}

void TNORVEXSessionManager::Send() { FChannel->Send(); }

void TNORVEXSessionManager::Receive(uint16_t& callbackType) {
  // The same hooks as above without the one for reconnecting: this waits for a reply to something
  // that was sent before.
  TNORVEXReceiveHooks hooks;
  hooks.Timeout = [this](bool& stayConnected) { return DoTimeout(stayConnected); };
  hooks.Password = [this] { return AskForPassword(); };
  hooks.ProcedureProgress = [this](const std::string& status, uint16_t percentDone, bool& abort) {
    DoProcedureProgress(status, percentDone, abort);
  };
  FChannel->Receive(callbackType, hooks);
}

void TNORVEXSessionManager::CheckForException() { FChannel->CheckForException(); }

// ---- Keep-alive pings ----

void TNORVEXSessionManager::SetPing(bool value) {
  if (value == FPing) return;
  FPing = value;
  if (value) {
    // Has no effect before the login, which calls it again.
    StartPinging();
  } else {
    StopPinging();
  }
}

void TNORVEXSessionManager::SetPingInterval(uint16_t seconds) {
  if (seconds == FPingInterval) return;
  FPingInterval = seconds;
  // Restarts the thread and the timer, so a running session takes the new interval at once.
  StartPinging();
}

bool TNORVEXSessionManager::HasPingThread() {
  std::lock_guard<std::mutex> lock(FPingThreadLock);
  return FPingThread != nullptr;
}

void TNORVEXSessionManager::StartPinging() {
  if (!FLoggedIn || !FPing) return;
  // Ends an earlier thread first, so a restart does not leave two of them.
  StopPinging();
  {
    // The lock guards the pointer against the timer's callback, which reads it.
    std::lock_guard<std::mutex> lock(FPingThreadLock);
    FPingThread.reset(TNORVEXThread::Create<TNORVEXPingThread>(this));
  }
  FPingTimer->SetOnTimer([this](TNORVEXBaseObject* sender) { PingTimerTimer(sender); });
  FPingTimer->SetInterval(static_cast<uint32_t>(FPingInterval) * 1000);
  // Switched on last, when the thread exists and the handler and the interval are set.
  FPingTimer->SetEnabled(true);
}

void TNORVEXSessionManager::StopPinging() {
  if (FPingTimer != nullptr) FPingTimer->SetEnabled(false);
  std::unique_ptr<TNORVEXPingThread> thread;
  {
    std::lock_guard<std::mutex> lock(FPingThreadLock);
    // Taken out under the lock and waited for outside it: the timer's callback then finds null and
    // does not have to wait for the thread to end.
    thread = std::move(FPingThread);
  }
  if (thread == nullptr) return;
  try {
    thread->Terminate();
    thread->Ping();
    thread->WaitFor();
  } catch (...) {
    // The thread is freed below whatever happened; its destructor waits for it again.
  }
  thread.reset();
  // A ping that was pending when the thread ended is not coming.
  FPinging = false;
}

void TNORVEXSessionManager::PingTimerTimer(TNORVEXBaseObject* /*sender*/) {
  std::lock_guard<std::mutex> lock(FPingThreadLock);
  // The exchange marks a ping as pending and tells whether one already was. Ticks that arrive in
  // the meantime are dropped and do not pile up behind a long request.
  if (FPingThread == nullptr || FPinging.exchange(true)) return;
  FPingThread->Ping();
}

void TNORVEXSessionManager::SendPing(TNORVEXPingThread& thread) {
  bool locked = false;
  // Tries for the lock and does not block on it: Login restarts pinging while it holds the lock
  // and waits for this thread, so a blocking wait would leave both stuck. Between tries the thread
  // sees that it has to end.
  while (!(locked = FSessionLock.TryEnter())) {
    if (thread.Terminated()) break;
    std::this_thread::sleep_for(kPingLockAttempt);
  }
  if (locked) {
    try {
      // A connection the server closed while the application was idle is found here, not by the
      // application's next request.
      if (GetConnected() && FChannel->ClosedByServer()) Disconnect();
      CheckForConnection(false);
      FChannel->BeginPack(REQUEST_PING);
      FChannel->EndPack();
      // One repeat over a new connection; if that fails too, the ping is given up.
      try {
        Send();
      } catch (const std::exception&) {
        Reconnect();
        Send();
      }
    } catch (...) {
      // A lost connection is found again by the application's next request.
    }
    // Gives back the lock taken by TryEnter, also after a failed ping.
    EndRemoteRequest();
  }
  // Cleared on the way without the lock as well; otherwise the timer would take a ping as pending
  // for good.
  FPinging = false;
}

// ---- Remote callbacks ----

bool TNORVEXSessionManager::DoLogin(std::string& userName, std::string& password) {
  // The callback is asked when either value is missing. Without a callback the result is then
  // false.
  if (!userName.empty() && !password.empty()) return true;
  const auto pair = FLoginCallback.Load();
  return pair.Assigned() && pair.Call(userName, password);
}

bool TNORVEXSessionManager::DoTimeout(bool& stayConnected) {
  const auto pair = FTimeoutCallback.Load();
  // False means that nobody was asked and stayConnected is unchanged.
  if (!pair.Assigned()) return false;
  pair.Call(stayConnected);
  return true;
}

void TNORVEXSessionManager::DoSendProgress(int32_t numBytes, uint16_t percentDone) {
  // Pings use the same channel hooks, and their few bytes are not reported as progress to the
  // application.
  if (FPinging.load()) return;
  const auto pair = FSendCallback.Load();
  if (pair.Assigned()) pair.Call(numBytes, percentDone);
}

void TNORVEXSessionManager::DoReceiveProgress(int32_t numBytes, uint16_t percentDone) {
  if (FPinging.load()) return;
  const auto pair = FReceiveCallback.Load();
  if (pair.Assigned()) pair.Call(numBytes, percentDone);
}

void TNORVEXSessionManager::DoTrace(const TNORVEXTraceRecord& traceRecord) {
  const auto pair = FTraceCallback.Load();
  if (!pair.Assigned()) return;
  try {
    // The callback works on a copy, so the caller's record stays as it was.
    const TNORVEXTraceRecord copy = traceRecord;
    pair.Call(copy);
  } catch (...) {
    // Tracing never changes the outcome of a request.
  }
}

void TNORVEXSessionManager::TraceEvent(TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs) {
  // Tested first, so a session without tracing does not spend time on building records.
  if (!FTracing) return;
  TNORVEXTraceConnection connection;
  connection.Host = FHost;
  connection.Address = FAddress;
  connection.Port = FPort;
  connection.Service = FService;
  connection.UserName = FUserName;
  connection.Encrypted = FIsEncrypted;
  connection.Compression = FCompression;
  DoTrace(MakeTraceRecord(connection, type, code, size, elapsedMs, LocalDateTimeNow()));
}

}  // namespace norvex
