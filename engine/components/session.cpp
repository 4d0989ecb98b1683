/*
 * Implements the session component, which stands between the host program and the engine's session
 * manager. Settings live in the component and are copied to the manager at each start; some
 * setters also pass a change on to a running manager, others refuse while the session is active.
 * StartSession brings up the engine and the "Default" session before its own manager, and
 * StopSession undoes a start, a failed one included. The manager calls back through plain
 * functions that receive the session as client data and lead to the host's events.
 * FDatabaseSection guards the list of databases, which are opened by name and counted.
 */
#include "engine/components/session.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "engine/components/database.h"
#include "engine/components/native_params.h"
#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/storage/database_manager.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/parameter_block.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The static inside the function is built on the first call, so the hook can be set even while
// other source files are still initialising. All sessions of the process share it.
TNORVEXPasswordDialogHook& PasswordDialogHook() {
  static TNORVEXPasswordDialogHook hook;
  return hook;
}

// The client data was registered as a TNORVEXSession pointer, and the cast back from void* has to
// name exactly that type.
bool SessionPasswordCallback(void* clientData) { return static_cast<TNORVEXSession*>(clientData)->GetPassword(); }

TNORVEXRemoteLoginDialogHook& RemoteLoginDialogHook() {
  static TNORVEXRemoteLoginDialogHook hook;
  return hook;
}

TNORVEXSession* SessionOf(void* clientData) { return static_cast<TNORVEXSession*>(clientData); }

// The application sees and answers 16-bit texts; the login block carries them in the engine's code page.
bool RemoteLoginCallback(void* clientData, std::string& userName, std::string& password) {
  std::string user = AnsiToUTF8(userName);
  std::string secret = AnsiToUTF8(password);
  const bool continueIt = SessionOf(clientData)->GetRemoteLogin(user, secret);
  // Both texts are written back whether or not the login goes on; the result alone tells the
  // manager to continue.
  userName = UTF8ToAnsi(user);
  password = UTF8ToAnsi(secret);
  std::fill(secret.begin(), secret.end(), '\0');
  return continueIt;
}
bool RemoteTimeoutCallback(void* clientData, bool& stayConnected) {
  return SessionOf(clientData)->RemoteTimeoutCallback(stayConnected);
}
// The host's event has no say in the result, which is true whatever it does. The receive and trace
// callbacks work alike.
bool RemoteSendCallback(void* clientData, int32_t numBytes, uint16_t percentDone) {
  SessionOf(clientData)->RemoteSendProgress(numBytes, percentDone);
  return true;
}
bool RemoteReceiveCallback(void* clientData, int32_t numBytes, uint16_t percentDone) {
  SessionOf(clientData)->RemoteReceiveProgress(numBytes, percentDone);
  return true;
}
bool RemoteTraceCallback(void* clientData, const TNORVEXTraceRecord& traceRecord) {
  SessionOf(clientData)->RemoteTraceRecord(traceRecord);
  return true;
}
// The host's answers travel back through the two reference parameters, not through the result.
bool RemoteReconnectCallback(void* clientData, bool& continueIt, bool& stopAsking) {
  SessionOf(clientData)->RemoteReconnect(continueIt, stopAsking);
  return true;
}
bool RemoteProcedureProgressCallback(void* clientData, const std::string& status, uint16_t percentDone,
                                     bool& abort) {
  SessionOf(clientData)->RemoteProcedureProgress(status, percentDone, abort);
  return true;
}

constexpr char kAutoSessionActive[] = "Cannot perform this operation on the active auto-session";

}  // namespace

// An empty hook takes the dialog away again: GetPassword tests it before the call and then answers
// false. The login hook works the same way.
void SetPasswordDialogHook(TNORVEXPasswordDialogHook hook) { PasswordDialogHook() = std::move(hook); }

void SetRemoteLoginDialogHook(TNORVEXRemoteLoginDialogHook hook) { RemoteLoginDialogHook() = std::move(hook); }

TNORVEXSession::TNORVEXSession(TComponent* owner)
    : TComponent(owner),
      FPrivateDir(OSGetTempDirectory()),
      FLockProtocol(TLockProtocol::lpPessimistic),
      FRemoteParams(std::make_unique<TNORVEXParams>(this)) {
  // An owner that already has an auto-session accepts no further session. This one may already be
  // among the owner's components, hence the comparison with this.
  if (owner != nullptr) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TNORVEXSession*>(owner->Components(i));
      if (other != nullptr && other != this && other->FAutoSessionName) {
        // The destructor of this class does not run when its constructor throws, so the owner's
        // entry is taken out here. The engine instance learns of the session only after the check
        // has passed.
        owner->RemoveComponent(this);
        throw EDatabaseError("This auto-session already exists");
      }
    }
  }
  EngineInstance().AddSession(this);
}

TNORVEXSession::~TNORVEXSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor must not throw; the session manager is given back by StopSession on every path.
  }
  // Databases this session owns go with it. A database of another owner outlives it: it disconnects and forgets
  // the session, and the name of any session but "Default".
  {
    TNORVEXSectionGuard guard(FDatabaseSection);
    // Goes backwards and tests the index again, because freeing a database can shorten the list by
    // more than one. If the list falls from 3 entries to 1 at i = 3, then i = 2 is passed over and
    // i = 1 handles the one left.
    for (size_t i = FDatabases.size(); i > 0; --i) {
      if (i > FDatabases.size()) continue;
      TNORVEXDatabase* database = FDatabases[i - 1];
      if (database->Owner() == this) {
        delete database;
      } else {
        try {
          database->Close();
        } catch (...) {
          // A destructor must not throw; DoDisconnect gives the database manager up before it can fail.
        }
        // The database lives on, so its pointer to this session has to go before the session does.
        database->FSession = nullptr;
        if (!FDefault) database->FSessionName.clear();
        FDatabases.erase(FDatabases.begin() + static_cast<std::ptrdiff_t>(i - 1));
      }
    }
  }
  // Needs a live runtime, because EngineInstance raises an error without one. The number goes back
  // first, so a later auto-session can be given it.
  TNORVEXEngineInstance& instance = EngineInstance();
  if (FAutoSessionName) instance.PutSessionNumber(FSessionNumber);
  instance.RemoveSession(this);
}

void TNORVEXSession::CheckActive() const {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on an inactive session");
}

void TNORVEXSession::CheckInactive() const {
  if (Active()) throw EDatabaseError("Cannot perform this operation on an active session");
}

// While the component is being loaded, the value is only remembered, since other properties may
// still be missing; Loaded applies it. Asking for the present state does nothing.
void TNORVEXSession::SetActive(bool value) {
  if (Loading()) {
    FStreamedActive = value;
    return;
  }
  if (value != Active()) StartSession(value);
}

void TNORVEXSession::Loaded() {
  // The base class goes first: as long as Loading() holds, SetActive would only store the value
  // once more.
  TComponent::Loaded();
  if (FStreamedActive) SetActive(true);
}

// Answers only for a manager marked as inside the engine, and otherwise with an empty text. It
// reads FHandle directly, so asking does not start the session as Handle() would.
std::string TNORVEXSession::GetCurrentServerUser() const {
  return FHandle != nullptr && FHandle->GetInsideEngine() ? FHandle->RemoteUserName() : std::string();
}

std::string TNORVEXSession::GetCurrentServerUserAddress() const {
  return FHandle != nullptr && FHandle->GetInsideEngine() ? FHandle->RemoteUserAddress() : std::string();
}

// Starts an inactive session on demand, so this getter can raise whatever a start can raise and
// can run the host's startup event.
TNORVEXSessionManager* TNORVEXSession::Handle() {
  if (!Active()) SetActive(true);
  return FHandle;
}

// Adopts a manager that was started elsewhere. A running session is stopped first, and null leaves
// it at that. Settings flow the other way from a normal start: they are read from the manager into
// the fields. The caller keeps ownership, and the acquired flag makes StopSession leave the
// manager open.
void TNORVEXSession::SetHandle(TNORVEXSessionManager* value) {
  if (Active()) StartSession(false);
  if (value == nullptr) return;
  FHandle = value;
  FAcquiredHandle = true;
  // The manager's name as it stands: a wrapper is not one of the program's named sessions, so the uniqueness
  // rule of SetSessionName does not apply.
  EngineInstance().NameSession(this, value->Name(), false);
  // The fields are written directly, because the setters would send each changed value back to the
  // manager it came from.
  FPrivateDir = value->GetPrivateDirectory();
  FStrictChangeDetection = value->GetStrictChangeDetection();
  FForceBufferFlush = value->GetForceBufferFlush();
  FLockRetryCount = value->GetLockRetries();
  FLockWaitTime = value->GetLockWait();
  FLockProtocol = value->GetLockProtocol();
  FProgressSteps = value->GetProgress();
  value->SetPasswordCallback(this, SessionPasswordCallback);
}

void TNORVEXSession::StartSession(bool value) {
  if (!value) {
    StopSession();
    return;
  }
  TNORVEXEngineInstance& instance = EngineInstance();
  // The engine has to be active before it can hand out a session manager, so starting any session
  // also starts the engine.
  instance.SetActive(true);
  // The startup event runs before the name is checked and before the settings are copied, so a
  // handler can still supply both.
  if (FOnStartup) FOnStartup(this);
  if (FSessionName.empty()) throw EDatabaseError("Session name is missing");
  if (!FDefault) {
    // Work sessions start on several server threads at once: "Default" must start once.
    instance.LockDefaultSessionStart();
    try {
      TNORVEXSession& defaultSession = DefaultNORVEXSession();
      // Tested under the lock: a thread that had to wait finds "Default" already active. "Default"
      // itself skips this whole block, or it would wait for its own start.
      if (!defaultSession.Active()) defaultSession.SetActive(true);
    } catch (...) {
      // The lock is a pair of calls and not a guard object, so a failed start has to release it
      // here, or other threads starting sessions would be held up.
      instance.UnlockDefaultSessionStart();
      throw;
    }
    instance.UnlockDefaultSessionStart();
  }
  TNORVEXEngineManager& manager = instance.Handle();
  // Fills FHandle by reference. A failure here lies outside the try block, as there is nothing yet
  // to stop.
  manager.StartSession(FHandle);
  try {
    // The number is added to the session name. An auto-session with component name "Orders" and
    // number 0 is called "Orders_1", and its manager "Orders_1_0".
    FHandle->SetName(FSessionName + "_" + std::to_string(FSessionNumber));
    FHandle->SetPrivateDirectory(FPrivateDir);
    FHandle->SetStrictChangeDetection(FStrictChangeDetection);
    FHandle->SetForceBufferFlush(FForceBufferFlush);
    FHandle->SetLockRetries(FLockRetryCount);
    FHandle->SetLockWait(FLockWaitTime);
    FHandle->SetLockProtocol(FLockProtocol);
    FHandle->SetProgress(FProgressSteps);
    FHandle->SetPasswordCallback(this, SessionPasswordCallback);
    FHandle->SetInsideEngine(true);
    if (FSessionType == stRemote) {
      StartRemote();
    } else {
      FHandle->SetIsRemote(false);
    }
  } catch (...) {
    // FHandle is already set, so StopSession gives the manager back and the host gets its shutdown
    // event even though the start failed. The first error is then passed on.
    StopSession();
    throw;
  }
}

void TNORVEXSession::StopSession() {
  // Without a manager there is nothing to stop, so a second call does not raise the shutdown event
  // again.
  if (FHandle == nullptr) return;
  {
    TNORVEXSectionGuard guard(FDatabaseSection);
    // The databases go first, while the session still has its manager. Temporary ones are freed,
    // the others are closed but stay in the list, and a database working on an adopted handle is
    // left alone. The index is tested again as in the destructor.
    for (size_t i = FDatabases.size(); i > 0; --i) {
      if (i > FDatabases.size()) continue;
      TNORVEXDatabase* database = FDatabases[i - 1];
      if (database->FAcquiredHandle) continue;
      if (database->Temporary()) {
        delete database;
      } else {
        database->Close();
      }
    }
  }
  TNORVEXSessionManager* handle = FHandle;
  // Emptied before logging out and closing, so a call that comes back into the session meanwhile
  // finds no manager.
  FHandle = nullptr;
  if (FAcquiredHandle) {
    // A borrowed manager is neither logged out nor closed; that is left to whoever started it.
    // Clearing the flag lets the next start create a manager of its own.
    FAcquiredHandle = false;
  } else {
    if (handle->GetIsRemote()) {
      handle->Logout();
      // Cleared only after Logout, so trace and progress still reach the host during that
      // exchange. The callbacks carry this session's address and must not outlast its hold on the
      // manager.
      handle->SetLoginCallback(nullptr, nullptr);
      handle->SetTimeoutCallback(nullptr, nullptr);
      handle->SetSendCallback(nullptr, nullptr);
      handle->SetReceiveCallback(nullptr, nullptr);
      handle->SetTraceCallback(nullptr, nullptr);
      handle->SetReconnectCallback(nullptr, nullptr);
      handle->SetProcedureProgressCallback(nullptr, nullptr);
    }
    EngineInstance().Handle().CloseSession(handle);
  }
  // Comes last, when the session is fully stopped, and also after an adopted manager has been let
  // go.
  if (FOnShutdown) FOnShutdown(this);
}

// ---- Settings ----

void TNORVEXSession::CheckNotAutoSession() const {
  // The flag lets AssignAutoSessionName through, which uses the same setter as the host.
  if (FAutoSessionName && !FUpdatingAutoSessionName) throw EDatabaseError(kAutoSessionActive);
}

// The present name is accepted even on an active session, since that test comes first. An empty
// name need not be unique, so several sessions can be nameless, but StartSession refuses to start
// them.
void TNORVEXSession::SetSessionName(const std::string& value) {
  if (value == FSessionName) return;
  CheckNotAutoSession();
  CheckInactive();
  // The check and the naming are one step of the registry: two threads cannot both take one name.
  if (!EngineInstance().NameSession(this, value, !value.empty()))
    throw EDatabaseError("Session name '" + value + "' already exists");
}

void TNORVEXSession::AssignAutoSessionName() {
  // Opens SetSessionName for an auto-session for the length of this one call; both ways out close
  // it again.
  FUpdatingAutoSessionName = true;
  try {
    // The suffix is the session number plus one: component "Orders" with number 0 becomes
    // "Orders_1".
    SetSessionName(Name() + "_" + std::to_string(FSessionNumber + 1));
  } catch (...) {
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
}

// Switching on needs an inactive session that is the only one of its owner, then takes a number
// from the engine instance and builds the name from it. Switching off gives the number back and
// sets it to -1; the session name stays as it is.
void TNORVEXSession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    if (Owner() != nullptr) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TNORVEXSession*>(Owner()->Components(i));
        if (other != nullptr && other != this)
          throw EDatabaseError("The active auto-session can be the only active session");
      }
    }
    FSessionNumber = EngineInstance().GetSessionNumber();
    FAutoSessionName = true;
    AssignAutoSessionName();
  } else {
    EngineInstance().PutSessionNumber(FSessionNumber);
    FSessionNumber = -1;
    FAutoSessionName = false;
  }
}

void TNORVEXSession::SetName(const std::string& name) {
  // The component name must be in place first, because the automatic session name is built from
  // it.
  TComponent::SetName(name);
  if (FAutoSessionName) AssignAutoSessionName();
}

// Stores the value for the next start and passes a real change to a running manager at once. The
// comparison has to come before the assignment, or the two would always be equal. The setters
// below that test FHandle follow the same pattern.
void TNORVEXSession::SetPrivateDir(const std::string& value) {
  bool changed = value != FPrivateDir;
  FPrivateDir = value;
  if (changed && FHandle != nullptr) FHandle->SetPrivateDirectory(value);
}

void TNORVEXSession::SetProgressSteps(uint16_t value) {
  // A value above 100 is ignored without an error: 100 is stored, while 101 leaves the old
  // setting.
  if (value > 100) return;
  bool changed = value != FProgressSteps;
  FProgressSteps = value;
  if (changed && FHandle != nullptr) FHandle->SetProgress(value);
}

void TNORVEXSession::SetForceBufferFlush(bool value) {
  bool changed = value != FForceBufferFlush;
  FForceBufferFlush = value;
  if (changed && FHandle != nullptr) FHandle->SetForceBufferFlush(value);
}

void TNORVEXSession::SetStrictChangeDetection(bool value) {
  bool changed = value != FStrictChangeDetection;
  FStrictChangeDetection = value;
  if (changed && FHandle != nullptr) FHandle->SetStrictChangeDetection(value);
}

void TNORVEXSession::SetLockRetryCount(uint8_t value) {
  bool changed = value != FLockRetryCount;
  FLockRetryCount = value;
  if (changed && FHandle != nullptr) FHandle->SetLockRetries(value);
}

void TNORVEXSession::SetLockWaitTime(uint16_t value) {
  bool changed = value != FLockWaitTime;
  FLockWaitTime = value;
  if (changed && FHandle != nullptr) FHandle->SetLockWait(value);
}

void TNORVEXSession::SetLockProtocol(TLockProtocol value) {
  bool changed = value != FLockProtocol;
  FLockProtocol = value;
  if (changed && FHandle != nullptr) FHandle->SetLockProtocol(value);
}

// The type decides at the start whether StartRemote runs, so it cannot change while a manager
// exists. Setting the same value again is allowed at any time.
void TNORVEXSession::SetSessionType(TSessionType value) {
  if (value == FSessionType) return;
  CheckInactive();
  FSessionType = value;
}

void TNORVEXSession::SetRemotePort(int32_t value) {
  if (value == FRemotePort) return;
  CheckInactive();
  FRemotePort = value;
}

void TNORVEXSession::SetRemoteAddress(const std::string& value) {
  if (value == FRemoteAddress) return;
  CheckInactive();
  FRemoteAddress = value;
}

void TNORVEXSession::SetRemoteTimeout(uint16_t value) {
  // Values below 60 are raised to 60. The comparison uses the raised value, so with 60 already
  // stored a call with 10 sends nothing to the manager.
  const uint16_t stored = value < 60 ? 60 : value;
  const bool changed = stored != FRemoteTimeout;
  FRemoteTimeout = stored;
  if (changed && FHandle != nullptr) FHandle->SetTimeOut(stored);
}

void TNORVEXSession::SetRemotePingInterval(uint16_t value) {
  // The same with a floor of 30: a call with 5 stores 30.
  const uint16_t stored = value < 30 ? 30 : value;
  const bool changed = stored != FRemotePingInterval;
  FRemotePingInterval = stored;
  if (changed && FHandle != nullptr) FHandle->SetPingInterval(stored);
}

void TNORVEXSession::SetRemotePing(bool value) {
  const bool changed = value != FRemotePing;
  FRemotePing = value;
  if (changed && FHandle != nullptr) FHandle->SetPing(value);
}

// Unlike the encryption settings, compression may change during an active session and is passed on
// at once.
void TNORVEXSession::SetRemoteCompression(uint8_t value) {
  const bool changed = value != FRemoteCompression;
  FRemoteCompression = value;
  if (changed && FHandle != nullptr) FHandle->SetCompression(value);
}

void TNORVEXSession::SetRemoteTrace(bool value) {
  const bool changed = value != FRemoteTrace;
  FRemoteTrace = value;
  if (changed && FHandle != nullptr) FHandle->SetTracing(value);
}

namespace {

// An inactive-only setting: unchanged values are ignored; others need an inactive session.
template <typename T>
void SetInactive(const TNORVEXSession& session, T& field, const T& value) {
  if (value == field) return;
  session.CheckInactive();
  field = value;
}

}  // namespace

// StartRemote copies these values to the manager once per start, so a change during an active
// session would not reach it; SetInactive refuses it instead.
void TNORVEXSession::SetRemoteEncryption(bool value) { SetInactive(*this, FRemoteEncryption, value); }
void TNORVEXSession::SetRemoteEncryptionPassword(const std::string& value) {
  SetInactive(*this, FRemoteEncryptionPassword, value);
}
void TNORVEXSession::SetRemoteHost(const std::string& value) { SetInactive(*this, FRemoteHost, value); }
void TNORVEXSession::SetRemoteService(const std::string& value) { SetInactive(*this, FRemoteService, value); }
void TNORVEXSession::SetRemoteUser(const std::string& value) { SetInactive(*this, FRemoteUser, value); }
void TNORVEXSession::SetRemotePassword(const std::string& value) { SetInactive(*this, FRemotePassword, value); }

// ---- Remote sessions ----

void TNORVEXSession::StartRemote() {
  // Runs inside StartSession's try block with FHandle already set, so an error here ends in
  // StopSession. All connection settings have to be in the manager before Connect.
  TNORVEXSessionManager& m = *FHandle;
  m.SetIsEncrypted(FRemoteEncryption);
  m.SetEncryptPassword(FRemoteEncryptionPassword);
  m.SetCompression(FRemoteCompression);
  m.SetHost(FRemoteHost);
  m.SetAddress(FRemoteAddress);
  m.SetPort(FRemotePort);
  m.SetService(FRemoteService);
  m.SetTracing(FRemoteTrace);
  // Text on the wire is in the engine's code page, as the administration calls store the names.
  m.SetUserName(UTF8ToAnsi(FRemoteUser));
  m.SetPassword(UTF8ToAnsi(FRemotePassword));
  m.SetTimeOut(FRemoteTimeout);
  m.SetPing(FRemotePing);
  m.SetPingInterval(FRemotePingInterval);
  // Set before Connect, because StopSession logs out and clears the callbacks only for a manager
  // marked as remote.
  m.SetIsRemote(true);
  m.Connect();
  m.SetSendCallback(this, RemoteSendCallback);
  m.SetReceiveCallback(this, RemoteReceiveCallback);
  m.SetTraceCallback(this, RemoteTraceCallback);
  // The namespace is needed: inside the class, the plain name would find the member function
  // RemoteTimeoutCallback instead of the free one.
  m.SetTimeoutCallback(this, norvex::RemoteTimeoutCallback);
  m.SetReconnectCallback(this, RemoteReconnectCallback);
  // Registered just for the Login call below, and taken away again whether it succeeds or fails,
  // so the host is not asked for a name at another time.
  m.SetLoginCallback(this, RemoteLoginCallback);
  m.SetProcedureProgressCallback(this, RemoteProcedureProgressCallback);
  try {
    m.Login();
  } catch (...) {
    m.SetLoginCallback(nullptr, nullptr);
    throw;
  }
  m.SetLoginCallback(nullptr, nullptr);
  m.SetSessionParams();
}

// The session's own event comes first, then the dialog hook of the process. With neither, the
// login is not continued.
bool TNORVEXSession::GetRemoteLogin(std::string& userName, std::string& password) {
  if (FOnRemoteLogin) {
    // Starts as true, so a handler that only fills in name and password goes on with the login; it
    // has to set false to give up.
    bool continueIt = true;
    FOnRemoteLogin(this, userName, password, continueIt);
    return continueIt;
  }
  if (RemoteLoginDialogHook()) return RemoteLoginDialogHook()(userName, password);
  return false;
}

bool TNORVEXSession::RemoteTimeoutCallback(bool& stayConnected) {
  // Without a handler the caller's value of stayConnected stands. The same goes for the flags in
  // RemoteReconnect and RemoteProcedureProgress.
  if (FOnRemoteTimeout) FOnRemoteTimeout(this, stayConnected);
  return true;
}

void TNORVEXSession::RemoteSendProgress(int32_t numBytes, uint16_t percentDone) {
  if (FOnRemoteSendProgress) FOnRemoteSendProgress(this, numBytes, percentDone);
}

void TNORVEXSession::RemoteReceiveProgress(int32_t numBytes, uint16_t percentDone) {
  if (FOnRemoteReceiveProgress) FOnRemoteReceiveProgress(this, numBytes, percentDone);
}

void TNORVEXSession::RemoteTraceRecord(const TNORVEXTraceRecord& traceRecord) {
  if (FOnRemoteTrace) FOnRemoteTrace(this, traceRecord);
}

void TNORVEXSession::RemoteReconnect(bool& continueIt, bool& stopAsking) {
  if (FOnRemoteReconnect) FOnRemoteReconnect(this, continueIt, stopAsking);
}

void TNORVEXSession::RemoteProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  if (FOnRemoteProcedureProgress) FOnRemoteProcedureProgress(this, status, percentDone, abort);
}

// Sends the session's remote parameters with the call and, for a remote session, replaces them
// with the ones that come back. The session must be active, as FHandle is used directly.
void TNORVEXSession::CallRemoteProcedure(const std::string& procedureName) {
  CheckActive();
  TNORVEXNativeParams buffer;
  FRemoteParams->GetNativeBuffer(buffer);
  std::vector<std::string_view> blobs;
  blobs.reserve(buffer.Blobs.size());
  // The views point into the strings that buffer owns, so buffer has to stay alive and unchanged
  // until the call returns.
  for (const std::unique_ptr<std::string>& bytes : buffer.Blobs) blobs.emplace_back(*bytes);
  TNORVEXParameterBlock result;
  FHandle->CallRemoteProcedure(procedureName, buffer.Definitions, buffer.Values, blobs, result);
  // For a local session the result block is not used, and the parameters keep the values they had.
  if (!FHandle->GetIsRemote()) return;
  // Not used by name again; it is held for its lifetime, which covers the PutNativeBuffer call.
  const TNORVEXRegisteredBlobs registered(result);
  FRemoteParams->PutNativeBuffer(result.Count(), result.Definitions.data(), result.Buffer.data(),
                                 result.Buffer.size());
}

void TNORVEXSession::SendProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort) {
  // Progress can be reported only from a server engine and through an adopted manager. Anywhere
  // else the call returns quietly and leaves abort untouched.
  if (EngineInstance().EngineType() != etServer || !FAcquiredHandle || FHandle == nullptr) return;
  FHandle->DoProcedureProgress(status, percentDone, abort);
}

void TNORVEXSession::RemoveAllRemoteMemoryTables() {
  CheckActive();
  // An inactive session raises an error, while an active local one simply has nothing to do.
  if (FHandle->GetIsRemote()) FHandle->RemoveAllRemoteMemoryTables();
}

// Turns the name back into UTF-8, the reverse of what StartRemote did. Without a remote manager
// the name is empty, and the id below is 0.
std::string TNORVEXSession::GetCurrentRemoteUser() const {
  return FHandle != nullptr && FHandle->GetIsRemote() ? AnsiToUTF8(FHandle->GetUserName()) : std::string();
}

int32_t TNORVEXSession::GetCurrentRemoteID() const {
  return FHandle != nullptr && FHandle->GetIsRemote() ? static_cast<int32_t>(FHandle->GetRemoteID()) : 0;
}

// ---- Databases ----

namespace {


// Only the searched name is normalised; the first argument is compared as it is stored, so the two
// are not interchangeable. A directory is compared by the system's rules for file names, while
// other names and the memory directory are compared as text.
bool NamesMatch(const std::string& databaseName, const std::string& searchedName) {
  std::string searched = NormalizeDatabaseName(searchedName);
  if (ContainsDirectory(searched) && !MemoryDirectory(searched))
    return OSCompareFileNames(databaseName, searched) == 0;
  return AnsiSameText(databaseName, searched);
}

}  // namespace

void TNORVEXSession::AddDatabase(TNORVEXDatabase* database) {
  TNORVEXSectionGuard guard(FDatabaseSection);
  FDatabases.push_back(database);
}

void TNORVEXSession::RemoveDatabase(TNORVEXDatabase* database) {
  TNORVEXSectionGuard guard(FDatabaseSection);
  // A database that is not in the list is ignored, so removing it twice does no harm.
  auto it = std::find(FDatabases.begin(), FDatabases.end(), database);
  if (it != FDatabases.end()) FDatabases.erase(it);
}

TNORVEXDatabase* TNORVEXSession::FindDatabase(const std::string& databaseName) {
  TNORVEXSectionGuard guard(FDatabaseSection);
  for (TNORVEXDatabase* database : FDatabases) {
    // A permanent database without a name yet cannot be meant by any search. Otherwise the first
    // match in the order of adding wins.
    if (database->DatabaseName().empty() && !database->Temporary()) continue;
    if (NamesMatch(database->DatabaseName(), databaseName)) return database;
  }
  return nullptr;
}

TNORVEXDatabase* TNORVEXSession::FindDatabaseByAnyName(const std::string& databaseName) {
  {
    // The inner block ends the guard before FindDatabase takes the same section.
    TNORVEXSectionGuard guard(FDatabaseSection);
    for (TNORVEXDatabase* database : FDatabases)
      if (NamesMatch(database->DatabaseName(), databaseName)) return database;
  }
  return FindDatabase(databaseName);
}

// Starts the session if need be, then uses the database known under this name or makes a temporary
// one. Each successful call adds one to the reference count and has to be matched by a
// CloseDatabase.
TNORVEXDatabase* TNORVEXSession::OpenDatabase(const std::string& databaseName) {
  SetActive(true);
  std::string name = NormalizeDatabaseName(databaseName);
  TNORVEXDatabase* database = FindDatabaseByAnyName(name);
  bool created = false;
  if (database == nullptr) {
    auto made = std::make_unique<TNORVEXDatabase>(this);
    made->SetTemporary(true);
    made->SetDatabaseName(name);
    // A remote session passes the name on to the server. Locally, a name with a path becomes the
    // directory, and any other name is left for the database to resolve when it opens.
    if (FSessionType == stRemote) {
      made->SetRemoteDatabase(name);
    } else if (ContainsDirectory(name) && !MemoryDirectory(name)) {
      made->SetDirectory(name);
    }
    made->SetKeepConnection(FKeepConnections);
    // The session owns the new database from here on. Until this point the smart pointer frees it
    // if one of the setters throws.
    database = made.release();
    created = true;
  }
  try {
    database->Open();
  } catch (...) {
    // Only a database made by this call is freed after a failed open; one that was found belongs
    // to others.
    if (created) delete database;
    throw;
  }
  ++database->FRefCount;
  return database;
}

void TNORVEXSession::CloseDatabase(TNORVEXDatabase* database) {
  // The count does not fall below zero. After two opens, the first close takes it from 2 to 1 and
  // changes nothing more; the second reaches 0 and lets the database go, unless it keeps its
  // connection.
  if (database->FRefCount > 0) --database->FRefCount;
  if (database->FRefCount == 0 && !database->KeepConnection()) {
    if (!database->Temporary()) {
      database->Close();
    } else if (!database->Destroying()) {
      // Destroying() keeps delete from running a second time on a database whose destructor is
      // already under way.
      delete database;
    }
  }
}

// Frees the temporary databases nobody holds any more, which CloseDatabase left open because they
// keep their connection.
void TNORVEXSession::DropConnections() {
  TNORVEXSectionGuard guard(FDatabaseSection);
  for (size_t i = FDatabases.size(); i > 0; --i) {
    if (i > FDatabases.size()) continue;
    TNORVEXDatabase* database = FDatabases[i - 1];
    if (database->Temporary() && database->RefCount() == 0) delete database;
  }
}

int32_t TNORVEXSession::DatabaseCount() {
  TNORVEXSectionGuard guard(FDatabaseSection);
  return static_cast<int32_t>(FDatabases.size());
}

TNORVEXDatabase* TNORVEXSession::GetDatabase(int32_t index) {
  TNORVEXSectionGuard guard(FDatabaseSection);
  // at() raises std::out_of_range for a bad index. A negative one becomes a huge unsigned value
  // through the cast and is caught as well.
  return FDatabases.at(static_cast<size_t>(index));
}

// Lists permanent databases only, as temporary ones come and go with OpenDatabase. The sorting
// works on the copied names and so needs no lock.
void TNORVEXSession::GetDatabaseNames(std::vector<std::string>& list) {
  list.clear();
  {
    TNORVEXSectionGuard guard(FDatabaseSection);
    for (TNORVEXDatabase* database : FDatabases)
      if (!database->Temporary()) list.push_back(database->DatabaseName());
  }
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return AnsiCompareText(a, b) < 0; });
}

void TNORVEXSession::GetTableNames(const std::string& databaseName, std::vector<std::string>& list) {
  // Cleared before the open, so the caller does not keep old names if that fails.
  list.clear();
  TNORVEXDatabase* database = OpenDatabase(databaseName);
  try {
    database->Handle()->ListTableNames(list, false);
  } catch (...) {
    // The reference taken by OpenDatabase has to be given back on the error path too, or a
    // temporary database would stay open.
    CloseDatabase(database);
    throw;
  }
  CloseDatabase(database);
}

// ---- Passwords ----

void TNORVEXSession::AddPassword(const std::string& password) {
  // Passwords are held by the manager and not by the component, so an active session is needed,
  // and StartSession does not bring them back after a restart.
  CheckActive();
  FHandle->AddPassword(password);
}

void TNORVEXSession::RemovePassword(const std::string& password) {
  CheckActive();
  FHandle->DeletePassword(password);
}

void TNORVEXSession::RemoveAllPasswords() {
  CheckActive();
  FHandle->DeleteAllPasswords();
}

bool TNORVEXSession::GetPassword() {
  if (FOnPassword) {
    // Starts as false, unlike in GetRemoteLogin: a handler has to set it to true to have the
    // password tried again.
    bool continueIt = false;
    FOnPassword(this, continueIt);
    return continueIt;
  }
  // A server engine does not show the dialog, even with a hook set; only the session's own event
  // can answer there.
  if (EngineInstance().EngineType() == etServer) return false;
  if (PasswordDialogHook()) return PasswordDialogHook()(*this);
  return false;
}

}  // namespace norvex
