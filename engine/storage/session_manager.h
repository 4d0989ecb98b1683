#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/handle_objects.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/sync.h"
#include "engine/storage/callback.h"
#include "engine/storage/password.h"

namespace norvex {

class TNORVEXDatabaseManager;
class TNORVEXEngineManager;
struct TNORVEXTraceRecord;

// The session's callbacks. Each gets its client data first; the boolean result counts only where said.
// Asks the application for a table password: true when it may have added one (look again), false to give up.
using pNORVEXPasswordCallback = bool (*)(void* clientData);
// Fills user name and password: true to go on with them, false to give up.
using pNORVEXLoginCallback = bool (*)(void* clientData, std::string& userName, std::string& password);
// stayConnected comes in false.
using pNORVEXTimeoutCallback = bool (*)(void* clientData, bool& stayConnected);
using pNORVEXSendReceiveCallback = bool (*)(void* clientData, int32_t numBytes, uint16_t percentDone);
using pNORVEXTraceCallback = bool (*)(void* clientData, const TNORVEXTraceRecord& traceRecord);
using pNORVEXReconnectCallback = bool (*)(void* clientData, bool& continueConnecting, bool& stopAsking);
using pNORVEXGetPathCallback = bool (*)(void* clientData, const std::string& databaseName, std::string& path);
using pNORVEXGetRightsCallback = bool (*)(void* clientData, const std::string& databaseName, uint32_t& rights);
// Raises when the right is missing.
using pNORVEXCheckRightsCallback = bool (*)(void* clientData, TNORVEXDatabaseManager* databaseManager,
                                            uint8_t rightToCheck);
using pNORVEXProcedureProgressCallback = bool (*)(void* clientData, const std::string& status,
                                                  uint16_t percentDone, bool& abort);

// How OpenDatabase shares an open database.
struct TNORVEXOpenDatabaseOptions {
  bool KeepSharedTablesOpen = false;  // a new database manager keeps the files of unused shared tables open
  bool NoRemoteCall = false;          // the server has the database open for this session already
  bool CompareNames = false;          // a shared database must also carry the same name
};

// The lock protocol of the session's cursors.
enum class TLockProtocol : uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// One session of the engine: a component session of this process, or a client's session inside the server.
// The engine manager owns every session manager and hands it out through StartSession.
//
// The session's settings, passwords and callbacks belong to the thread that drives the session and are not
// locked.
class TNORVEXSessionManager : public TNORVEXBaseObject {
 public:
  explicit TNORVEXSessionManager(TNORVEXEngineManager* engineManager);
  // Resets the open databases (without, then with their cursors), frees the callback session object, moves
  // every password to the stack and frees them all, then frees the database managers still open.
  ~TNORVEXSessionManager() override;

  TNORVEXEngineManager* EngineManager() const { return FEngineManager; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value; }

  // ---- Databases ----
  //
  // The open databases, numbered by the database-manager table (at most 512). Names compare trimmed and
  // ignoring case; directories trimmed, with a trailing separator, as file names.

  // The first open database (in handle order) of the directory worked out from the arguments (and, with
  // CompareNames, of the same name) gains a use; otherwise a new database manager is registered with one use
  // and KeepSharedTablesOpen. A directory path empty for a database other than "Memory" means the current
  // directory; "Memory" with an empty path is the process's in-memory database. A full table raises the
  // handle table's capacity error.
  TNORVEXDatabaseManager* OpenDatabase(const std::string& databaseName, const std::string& databasePath,
                                       const TNORVEXOpenDatabaseOptions& options);
  // Gives one use back; the last one unregisters, resets and frees the manager. Nothing for a manager that is
  // not registered or has no use.
  void CloseDatabase(TNORVEXDatabaseManager* existingDatabaseManager, bool noRemoteCall);
  // Reset of every open database, in handle order.
  void ResetDatabaseManagers(bool resetCursors);
  bool GetHasOpenDirectories() const;
  TNORVEXHandleObjects& DatabaseManagers() { return *FDatabaseManagers; }

  // The private directory with its trailing separator: the current directory when none is set. Setting an
  // empty value clears it; another is stored trimmed with a trailing separator.
  std::string GetPrivateDirectory() const;
  void SetPrivateDirectory(const std::string& value);

  // Progress steps of long operations, and the step in per cent: 100 div steps (100 for 0 steps).
  uint16_t GetProgress() const { return FProgress; }
  void SetProgress(uint16_t value) { FProgress = value; }
  uint16_t GetProgressPercent() const { return FProgress > 0 ? static_cast<uint16_t>(100 / FProgress) : 100; }

  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value) { FLockProtocol = value; }
  // A server engine's session: the logged-in user and the client's address while connected (empty otherwise).
  // Set by the server under the server session's lock.
  const std::string& RemoteUserName() const { return FRemoteUserName; }
  void SetRemoteUserName(const std::string& value) { FRemoteUserName = value; }
  const std::string& RemoteUserAddress() const { return FRemoteUserAddress; }
  void SetRemoteUserAddress(const std::string& value) { FRemoteUserAddress = value; }
  // A remote session forwards its operations to a server. Ignored while connected.
  bool GetIsRemote() const { return FIsRemote; }
  void SetIsRemote(bool value) {
    if (!FConnected) FIsRemote = value;
  }
  bool GetConnected() const { return FConnected; }
  // Serves a remote client: a server engine's session that is not inside an engine callback.
  bool GetIsServer() const;
  uint32_t SessionLastAutoInc() const { return FSessionLastAutoInc; }
  void SetSessionLastAutoInc(uint32_t value) { FSessionLastAutoInc = value; }
  // The component-side session object made for engine events; owned.
  TNORVEXBaseObject* CallbackSessionObject() const { return FCallbackSessionObject.get(); }
  void SetCallbackSessionObject(std::unique_ptr<TNORVEXBaseObject> value) {
    FCallbackSessionObject = std::move(value);
  }

  // ---- Callbacks ----
  // Each setter stores its pair; a null callback clears it.
  void SetLoginCallback(void* clientData, pNORVEXLoginCallback callback) { FLoginCallback.Set(clientData, callback); }
  void SetTimeoutCallback(void* clientData, pNORVEXTimeoutCallback callback) {
    FTimeoutCallback.Set(clientData, callback);
  }
  void SetSendCallback(void* clientData, pNORVEXSendReceiveCallback callback) {
    FSendCallback.Set(clientData, callback);
  }
  void SetReceiveCallback(void* clientData, pNORVEXSendReceiveCallback callback) {
    FReceiveCallback.Set(clientData, callback);
  }
  void SetTraceCallback(void* clientData, pNORVEXTraceCallback callback) { FTraceCallback.Set(clientData, callback); }
  void SetReconnectCallback(void* clientData, pNORVEXReconnectCallback callback) {
    FReconnectCallback.Set(clientData, callback);
  }
  void SetGetPathCallback(void* clientData, pNORVEXGetPathCallback callback) {
    FGetPathCallback.Set(clientData, callback);
  }
  void SetGetRightsCallback(void* clientData, pNORVEXGetRightsCallback callback) {
    FGetRightsCallback.Set(clientData, callback);
  }
  void SetCheckRightsCallback(void* clientData, pNORVEXCheckRightsCallback callback) {
    FCheckRightsCallback.Set(clientData, callback);
  }
  void SetProcedureProgressCallback(void* clientData, pNORVEXProcedureProgressCallback callback) {
    FProcedureProgressCallback.Set(clientData, callback);
  }
  // Invokers: without a callback nothing happens and the out values keep what the caller put in;
  // DoCheckRights then allows everything.
  void DoGetPath(const std::string& databaseName, std::string& path);
  void DoGetRights(const std::string& databaseName, uint32_t& rights);
  void DoCheckRights(TNORVEXDatabaseManager* databaseManager, uint8_t rightToCheck);
  void DoProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);
  // The set Login, Send, Receive, Trace, Reconnect and ProcedureProgress pairs, the Password pair (the saved
  // one while inside the engine) and every open database get the new client data.
  void CheckCallbacks(void* newClientData);
  // The pairs as stored, for inspection.
  const TNORVEXCallback<pNORVEXPasswordCallback>& PasswordCallback() const { return FPasswordCallback; }
  const TNORVEXCallback<pNORVEXPasswordCallback>& SavePasswordCallback() const { return FSavePasswordCallback; }
  const TNORVEXCallback<pNORVEXLoginCallback>& LoginCallback() const { return FLoginCallback; }
  const TNORVEXCallback<pNORVEXTimeoutCallback>& TimeoutCallback() const { return FTimeoutCallback; }
  const TNORVEXCallback<pNORVEXGetPathCallback>& GetPathCallback() const { return FGetPathCallback; }

  // ---- The request lock ----
  // Every remote call of the session runs between the two. Re-entrant for the thread that holds it.
  void StartRemoteRequest() { FSessionLock.Enter(); }
  void EndRemoteRequest() { FSessionLock.Leave(); }

  // True while the session runs inside the server engine for a client, or inside an engine callback: the
  // server's rights checks then leave it alone. Becoming true saves the Password callback pair; becoming false
  // puts the saved pair back (so a password callback installed meanwhile is dropped) and clears the saved one.
  bool GetInsideEngine() const { return FInsideEngine.load(std::memory_order_relaxed); }
  void SetInsideEngine(bool value);

  // ---- Settings read by the table managers ----

  // Flush to the operating system after every write.
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value) { FForceBufferFlush = value; }
  // Cursors read-lock a table for whole operations, so a cache miss takes no read lock of its own.
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value) { FStrictChangeDetection = value; }
  // How often a record, table or semaphore lock is tried again, and the milliseconds between two tries.
  uint8_t GetLockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t value) { FLockRetries = value; }
  uint16_t GetLockWait() const { return FLockWait; }
  void SetLockWait(uint16_t value) { FLockWait = value; }

  // ---- Table passwords ----
  //
  // The passwords in use, in the order they were added, and a stack of passwords taken out of use: a password
  // added again comes back from the stack with its cipher state, keyed once.

  // Nothing for an empty text or one in use. Otherwise the password comes back from the stack, or a new one is
  // keyed (when keying raises, nothing changes and the error passes on); it is appended to the list.
  void AddPassword(const std::string& value);
  // Moves the first password in use with that text to the stack; nothing when there is none.
  void DeletePassword(const std::string& value);
  // Moves every password in use to the stack, the last first.
  void DeleteAllPasswords();
  // Frees every password on the stack, the last first.
  void FreeAllPasswords();

  // Whether a password with that text (letter case matters) is in use.
  bool CheckForPassword(const std::string& value) const { return GetDataPassword(value) != nullptr; }
  // The first password in use with that text; null when none.
  TNORVEXPassword* GetDataPassword(const std::string& value) const;
  // The first password in use that a table's stored digest belongs to (TNORVEXPassword::CompareDigest); null
  // when none.
  TNORVEXPassword* CheckForDigest(const TMD5Digest& value) const;
  // Takes the first stacked password with that text off the stack; null when none.
  std::unique_ptr<TNORVEXPassword> GetStackPassword(const std::string& value);

  int32_t PasswordCount() const { return static_cast<int32_t>(FPasswordList.size()); }
  TNORVEXPassword* PasswordAt(int32_t index) const { return FPasswordList[index].get(); }
  int32_t StackCount() const { return static_cast<int32_t>(FPasswordStack.size()); }

  // Asks the application for a missing password through the Password callback: its answer, false without one.
  // Exceptions of the callback pass on.
  bool AskForPassword();
  // Installs the Password callback pair; a null callback removes it.
  void SetPasswordCallback(void* clientData, pNORVEXPasswordCallback callback) {
    FPasswordCallback.Set(clientData, callback);
  }
  // The SavePassword pair := the Password pair; and back, clearing the saved pair.
  void SavePasswordCallbackData() { FSavePasswordCallback = FPasswordCallback; }
  void RestorePasswordCallbackData();

 private:
  TNORVEXEngineManager* FEngineManager;
  std::string FName;
  // Owns the open database managers; freed explicitly, last, by the destructor.
  std::unique_ptr<TNORVEXHandleObjects> FDatabaseManagers;
  std::string FPrivateDirectory;
  std::string FRemoteUserName;
  std::string FRemoteUserAddress;
  uint16_t FProgress = 20;
  std::atomic<bool> FInsideEngine{false};
  std::vector<std::unique_ptr<TNORVEXPassword>> FPasswordList;
  std::vector<std::unique_ptr<TNORVEXPassword>> FPasswordStack;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetries = 15;
  uint16_t FLockWait = 100;
  TLockProtocol FLockProtocol = TLockProtocol::lpPessimistic;
  bool FIsRemote = false;
  bool FConnected = false;
  TNORVEXCriticalSection FSessionLock;
  TNORVEXCallback<pNORVEXLoginCallback> FLoginCallback;
  TNORVEXCallback<pNORVEXTimeoutCallback> FTimeoutCallback;
  TNORVEXCallback<pNORVEXSendReceiveCallback> FSendCallback;
  TNORVEXCallback<pNORVEXSendReceiveCallback> FReceiveCallback;
  TNORVEXCallback<pNORVEXTraceCallback> FTraceCallback;
  TNORVEXCallback<pNORVEXReconnectCallback> FReconnectCallback;
  TNORVEXCallback<pNORVEXGetPathCallback> FGetPathCallback;
  TNORVEXCallback<pNORVEXGetRightsCallback> FGetRightsCallback;
  TNORVEXCallback<pNORVEXCheckRightsCallback> FCheckRightsCallback;
  TNORVEXCallback<pNORVEXPasswordCallback> FPasswordCallback;
  TNORVEXCallback<pNORVEXPasswordCallback> FSavePasswordCallback;  // never called: holds the saved pair
  TNORVEXCallback<pNORVEXProcedureProgressCallback> FProcedureProgressCallback;
  std::unique_ptr<TNORVEXBaseObject> FCallbackSessionObject;
  uint32_t FSessionLastAutoInc = 0;
};

// Marks a session as inside the engine for the life of a scope and puts the previous state back afterwards
// (or, with unmarkAfter, clears the mark), also when the scope is left by an exception. A null session is
// left alone.
class TNORVEXInsideEngineScope {
 public:
  explicit TNORVEXInsideEngineScope(TNORVEXSessionManager* session, bool unmarkAfter = false)
      : FSession(session) {
    if (FSession != nullptr) {
      FPrevious = unmarkAfter ? false : FSession->GetInsideEngine();
      FSession->SetInsideEngine(true);
    }
  }
  ~TNORVEXInsideEngineScope() {
    if (FSession != nullptr) FSession->SetInsideEngine(FPrevious);
  }
  TNORVEXInsideEngineScope(const TNORVEXInsideEngineScope&) = delete;
  TNORVEXInsideEngineScope& operator=(const TNORVEXInsideEngineScope&) = delete;

 private:
  TNORVEXSessionManager* FSession;
  bool FPrevious = false;
};

}  // namespace norvex
