#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/field_definition.h"
#include "engine/foundation/handle_objects.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread.h"
#include "engine/foundation/thread_timer.h"
#include "engine/storage/callback.h"
#include "engine/storage/engine_callbacks.h"
#include "engine/storage/password.h"
#include "engine/storage/remote_trace.h"
#include "engine/storage/server_admin.h"

namespace norvex {

class TNORVEXDatabaseManager;
class TNORVEXEngineManager;
class TNORVEXRemoteChannel;

// An engine version (x 10000) and build as text: at most four decimals without trailing zeros, padded with
// "0" to at least four characters, then " Build " and the build number ("4.45 Build 5", "4.40 Build 5").
std::string FormatEngineVersion(int64_t version, uint32_t buildNumber);
struct TNORVEXParameterBlock;
class TNORVEXSessionManager;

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

// Sends a remote session's keep-alive pings: each Ping wakes it to send one request 1 under the request lock.
// It waits for that lock in short attempts and gives up once terminated, so that stopping it never waits for
// a request that the stopping thread itself is running.
class TNORVEXPingThread : public TNORVEXThread {
 public:
  explicit TNORVEXPingThread(TNORVEXSessionManager* sessionManager);
  ~TNORVEXPingThread() override;

  TNORVEXSessionManager* SessionManager() const { return FSessionManager; }
  // Wakes the thread: one ping, or the end once terminated.
  void Ping() { FEvent.Signal(); }

 protected:
  void Execute() override;

 private:
  TNORVEXSessionManager* FSessionManager;
  TNORVEXEvent FEvent;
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
  // A remote session opens a database on the server (request 60) unless it is open there for the session
  // already (NoRemoteCall), then shares a manager of the same name or registers one with the server's handle;
  // the server's refusal raises and registers nothing. Its last close closes it on the server too (70) unless
  // noRemoteCall; a failure of that is dropped.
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
  void SetProgress(uint16_t value);
  uint16_t GetProgressPercent() const { return FProgress > 0 ? static_cast<uint16_t>(100 / FProgress) : 100; }

  TLockProtocol GetLockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  // A server engine's session: the logged-in user and the client's address while connected (empty otherwise).
  // Set by the server under the server session's lock.
  const std::string& RemoteUserName() const { return FRemoteUserName; }
  void SetRemoteUserName(const std::string& value) { FRemoteUserName = value; }
  const std::string& RemoteUserAddress() const { return FRemoteUserAddress; }
  void SetRemoteUserAddress(const std::string& value) { FRemoteUserAddress = value; }
  // A remote session forwards its operations to a server. Ignored while connected.
  bool GetIsRemote() const { return FIsRemote; }
  void SetIsRemote(bool value) {
    if (!GetConnected()) FIsRemote = value;
  }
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
  const TNORVEXCallback<pNORVEXSendReceiveCallback>& SendCallback() const { return FSendCallback; }
  const TNORVEXCallback<pNORVEXTraceCallback>& TraceCallback() const { return FTraceCallback; }
  const TNORVEXCallback<pNORVEXReconnectCallback>& ReconnectCallback() const { return FReconnectCallback; }
  const TNORVEXCallback<pNORVEXProcedureProgressCallback>& ProcedureProgressCallback() const {
    return FProcedureProgressCallback;
  }

  // ---- The request lock ----
  // Every remote call of the session runs between the two. Re-entrant for the thread that holds it. The end
  // sets both buffers back to 64 KB.
  void StartRemoteRequest() { FSessionLock.Enter(); }
  void EndRemoteRequest();

  // ---- Remote session: the connection ----
  //
  // Connection settings are stored only while not connected (IsEncrypted, EncryptPassword); the others take
  // effect with the next connection (host, address, port, service) or the next request (time-out,
  // compression, tracing).

  bool GetConnected() const;
  bool GetLoggedIn() const { return FLoggedIn; }
  bool GetIsEncrypted() const { return FIsEncrypted; }
  void SetIsEncrypted(bool value) {
    if (!GetConnected()) FIsEncrypted = value;
  }
  const std::string& GetEncryptPassword() const { return FEncryptPassword; }
  void SetEncryptPassword(const std::string& value) {
    if (!GetConnected()) FEncryptPassword = value;
  }
  uint8_t GetCompression() const { return FCompression; }
  void SetCompression(uint8_t value);
  // Seconds to wait for data from the server.
  uint16_t GetTimeOut() const { return FTimeOut; }
  void SetTimeOut(uint16_t value);
  bool GetTracing() const { return FTracing; }
  void SetTracing(bool value) { FTracing = value; }
  const std::string& GetHost() const { return FHost; }
  void SetHost(const std::string& value) { FHost = value; }
  const std::string& GetAddress() const { return FAddress; }
  void SetAddress(const std::string& value) { FAddress = value; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  const std::string& GetService() const { return FService; }
  void SetService(const std::string& value) { FService = value; }
  const std::string& GetUserName() const { return FUserName; }
  void SetUserName(const std::string& value) { FUserName = value; }
  void SetPassword(const std::string& value) { FPassword = value; }
  // What the server told about itself and this session at the connection.
  uint32_t GetRemoteID() const { return FRemoteID; }
  int64_t GetRemoteEngineVersion() const { return FRemoteEngineVersion; }
  uint32_t GetRemoteEngineBuildNumber() const { return FRemoteEngineBuildNumber; }
  const std::string& GetRemoteUniqueID() const { return FRemoteUniqueID; }
  // Empty for a local session; the host when set, else the address, then ":" and the port (the service when
  // one is set), so that two servers of one machine are told apart. Carried as the remote name of the
  // connection's errors.
  std::string GetRemoteLocation() const;

  // Opens the connection (at most 15 s), keys the session cipher with the digest of the encryption password
  // and exchanges the connection parameters. Nothing when connected. A socket that cannot be opened or a
  // cipher that cannot be keyed raises 11280; a refusal raises the server's code; both leave it disconnected.
  void Connect();
  // Logs in with up to three attempts (the later ones through the Login callback); then pings when wanted.
  // A declined or missing prompt disconnects and ends silently (EAbort); three invalid logins disconnect and
  // raise 11287; any other refusal disconnects and raises its code with the user name.
  void Login();
  // Stops pinging, sends request 30 (no reply; a connection the server closed is reconnected first), then
  // disconnects. Every error is swallowed.
  void Logout();
  // Closes and frees the socket (traced); the login stays as it was, so that a reconnection resumes it.
  void Disconnect();
  // Closes the socket and changes nothing else: the next request finds the connection lost.
  void ChaosDisconnect();
  // Sends the settings of the session's cursors and tables (request 40).
  void SetSessionParams();
  // Deletes the in-memory tables of this computer on the server (request 41, servers from 4.20 on).
  void RemoveAllRemoteMemoryTables();

  // Makes sure the connection stands: interactive through HandleReconnect, otherwise Reconnect at once.
  void CheckForConnection(bool interactive);
  // The Reconnect callback decides; declined (or declined for good earlier) ends silently (EAbort).
  void HandleReconnect();
  // Asks the Reconnect callback: true when one is set.
  bool CheckReconnect(bool& continueConnecting, bool& stopAsking);
  // A new connection for the session the server still holds (request 10); the cipher state and the remote ID
  // stay, and the request in the send buffer is kept for sending again. Nothing when connected. A socket that
  // cannot be opened raises 11280, a refusal the server's code.
  void Reconnect();

  // ---- Remote session: requests ----
  // The channel that carries the session's requests: build them there between StartRemoteRequest and
  // EndRemoteRequest, then send through the session.
  TNORVEXRemoteChannel& Channel() { return *FChannel; }
  // Sends the finished request and waits for its reply, with one reconnection through HandleReconnect when the
  // connection is lost. A request whose reply was lost is sent again only when RequestMayBeRepeated says so
  // (recordCount: the count of 250 and 260). Server callbacks other than 0 and 7 come back with result code
  // 11284 and their type.
  void SendReceive(uint16_t& callbackType, int32_t recordCount = 0);
  void SendReceive() {
    uint16_t callbackType = 0;
    SendReceive(callbackType);
  }
  // Sends the finished request; a failure disconnects and raises 11276.
  void Send();
  // Waits for the next reply, answering the password and procedure callbacks.
  void Receive(uint16_t& callbackType);
  // Raises the server's error of the last reply, if any.
  void CheckForException();

  // ---- Remote session: server procedures ----
  // Calls the server's procedure with the parameters of a native parameter buffer (definitions, value area,
  // BLOB bytes in BLOB-parameter order); result receives the procedure's parameters, emptied first. During the
  // call the server's progress reports reach the procedure-progress callback, whose abort goes back. A local
  // session answers nothing.
  void CallRemoteProcedure(const std::string& procedureName, const std::vector<TNORVEXFieldDefinition>& definitions,
                           const std::vector<uint8_t>& values, const std::vector<std::string_view>& blobs,
                           TNORVEXParameterBlock& result);

  // ---- Remote session: server information ----
  // Each is one request; a local session asks nothing and gets an empty list, text, 0 or 0.0. The server's
  // error goes to the caller.
  void GetRemoteDatabaseNames(std::vector<std::string>& list);
  void GetRemoteProcedureNames(std::vector<std::string>& list);
  // The user's rights on the database (the server tells only one's own).
  void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                             uint32_t& userRights);
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  // The server's date-time, local to the server and in UTC (days since 30 December 1899).
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // The server's engine version from the connection as text with its build: "4.45 Build 5". Empty for a
  // local session.
  std::string GetRemoteEngineVersionText() const;

  // ---- Remote session: server administration (the server's administration port) ----
  // Each is one request; a local session asks nothing: lists come back empty, texts empty, numbers 0, flags
  // false, a log record all zero. Name lists are emptied first; the address lists of GetRemoteConfig are
  // appended to. The server's error goes to the caller. User calls to servers before 4.09 carry no maximum
  // connections, and such a server's users report 100.
  void GetRemoteUserNames(std::vector<std::string>& list);
  void GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                     bool& isAdministrator, uint16_t& maxConnections);
  void AddRemoteUser(const std::string& userName, const std::string& userPassword,
                     const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                        const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void DeleteRemoteUser(const std::string& userName);
  // The user's own password (main port, request 840).
  void ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword);
  void AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                         const std::string& serverPath);
  void ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                            const std::string& serverPath);
  void DeleteRemoteDatabase(const std::string& databaseName);
  void GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                         std::string& serverPath);
  void GetRemoteDatabaseUserNames(const std::string& databaseName, std::vector<std::string>& list);
  void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser, uint32_t rights);
  void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                uint32_t rights);
  void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
  void AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void DeleteRemoteProcedure(const std::string& procedureName);
  void GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription);
  void GetRemoteProcedureUserNames(const std::string& procedureName, std::vector<std::string>& list);
  void GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              uint32_t& userRights);
  void AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              uint32_t rights);
  void ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                 uint32_t rights);
  void DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
  void GetRemoteEventNames(std::vector<std::string>& list);
  // Day of month and day of week travel as they are given (the components' enumeration value + 1).
  void AddRemoteEvent(const std::string& eventName, const TNORVEXServerEvent& event);
  void ModifyRemoteEvent(const std::string& eventName, const TNORVEXServerEvent& event);
  void DeleteRemoteEvent(const std::string& eventName);
  void GetRemoteEvent(const std::string& eventName, TNORVEXServerEvent& event);
  void ModifyRemoteConfig(const TNORVEXServerConfig& config, const std::vector<std::string>& authorizedAddresses,
                          const std::vector<std::string>& blockedAddresses);
  void GetRemoteConfig(TNORVEXServerConfig& config, std::vector<std::string>& authorizedAddresses,
                       std::vector<std::string>& blockedAddresses);
  int32_t GetRemoteLogCount();
  TNORVEXLogRecord GetRemoteLogRecord(int32_t number);
  void StartRemoteServer();
  void StopRemoteServer();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteAdminPort();
  std::string GetRemoteMainAddress();
  std::string GetRemoteAdminAddress();
  // No server of this system answers these two (11308).
  int32_t GetRemoteMainThreadCacheSize();
  int32_t GetRemoteAdminThreadCacheSize();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // The session at that number (from 1); info is set only when it is found.
  bool GetRemoteSessionInfo(int32_t sessionNumber, TNORVEXServerSessionInfo& info);
  bool DisconnectRemoteSession(int32_t sessionID);
  bool RemoveRemoteSession(int32_t sessionID);

  // ---- Keep-alive pings ----
  bool GetPing() const { return FPing; }
  // Switching on starts pinging (once logged in), switching off stops it.
  void SetPing(bool value);
  uint16_t GetPingInterval() const { return FPingInterval; }
  // Restarts pinging with the new period.
  void SetPingInterval(uint16_t seconds);
  // True while a ping is pending or under way: progress callbacks stay silent meanwhile.
  bool GetPinging() const { return FPinging.load(); }
  // Only when logged in with pings wanted: a new ping thread, and the timer at the interval.
  void StartPinging();
  // Disables the timer and ends the ping thread, waiting for it. Safe from a thread that holds the request
  // lock: a ping waiting for the lock gives up.
  void StopPinging();
  // The timer's handler: wakes the ping thread unless a ping is pending already (ticks never queue).
  void PingTimerTimer(TNORVEXBaseObject* sender);
  TNORVEXThreadTimer& PingTimer() { return *FPingTimer; }
  bool HasPingThread();

  // ---- Remote callbacks ----
  // The Login callback: false without one.
  bool DoLogin(std::string& userName, std::string& password);
  // The Timeout callback: true when one is set.
  bool DoTimeout(bool& stayConnected);
  // Progress callbacks, silent while a ping is pending.
  void DoSendProgress(int32_t numBytes, uint16_t percentDone);
  void DoReceiveProgress(int32_t numBytes, uint16_t percentDone);
  // The Trace callback gets a copy; whatever it raises is swallowed.
  void DoTrace(const TNORVEXTraceRecord& traceRecord);

  // True while the session runs inside the server engine for a client, or inside an engine callback: the
  // server's rights checks then leave it alone. Becoming true saves the Password callback pair; becoming false
  // puts the saved pair back (so a password callback installed meanwhile is dropped) and clears the saved one.
  bool GetInsideEngine() const { return FInsideEngine.load(std::memory_order_relaxed); }
  void SetInsideEngine(bool value);

  // ---- Settings read by the table managers ----

  // Flush to the operating system after every write.
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  // Cursors read-lock a table for whole operations, so a cache miss takes no read lock of its own.
  bool GetStrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  // How often a record, table or semaphore lock is tried again, and the milliseconds between two tries.
  uint8_t GetLockRetries() const { return FLockRetries; }
  void SetLockRetries(uint8_t value);
  uint16_t GetLockWait() const { return FLockWait; }
  void SetLockWait(uint16_t value);

  // ---- Table passwords ----
  //
  // The passwords in use, in the order they were added, and a stack of passwords taken out of use: a password
  // added again comes back from the stack with its cipher state, keyed once.

  // Nothing for an empty text or one in use. Otherwise the password comes back from the stack, or a new one is
  // keyed (when keying raises, nothing changes and the error passes on); it is appended to the list.
  // A remote session keeps its passwords in its session on the server: adding and removing them are requests
  // (80, 90, 100), and their errors go to the caller.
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
  friend class TNORVEXPingThread;
  TNORVEXDatabaseManager* OpenRemoteDatabase(const std::string& databaseName,
                                             const TNORVEXOpenDatabaseOptions& options);
  // A password request of a remote session: the text as its one item when given.
  void PasswordRequest(uint16_t code, const std::string* value);
  // One information request: pack adds its items, read reads the reply after the server's error is raised.
  void InformationRequest(uint16_t code, const std::function<void()>& pack, const std::function<void()>& read);
  void ReceiveNames(std::vector<std::string>& list);
  // Moves every password in use to the stack, the last first, without asking the server.
  void ClearPasswordList();
  // Sends one ping for the thread: the request lock in short attempts (none once the thread is terminated), a
  // connection closed by the server reconnected first, one reconnection and resend when the send fails, every
  // error swallowed; clears FPinging.
  void SendPing(TNORVEXPingThread& thread);
  // The settings of the cursors and tables changed: a logged-in remote session tells the server.
  void SettingsChanged();
  // A trace record of a connection event when tracing.
  void TraceEvent(TTraceEventType type, uint16_t code, int32_t size, uint32_t elapsedMs);
  // Frees the session cipher state.
  void FreeEncryptData();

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
  TNORVEXCriticalSection FSessionLock;
  // The remote client.
  bool FReconnectStopAsking = false;
  bool FPing = false;
  uint16_t FPingInterval = 60;
  std::unique_ptr<TNORVEXThreadTimer> FPingTimer;
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TNORVEXPingThread> FPingThread;
  std::mutex FPingThreadLock;  // guards FPingThread between the timer's thread and StopPinging
  uint32_t FRemoteID = 0;
  int64_t FRemoteEngineVersion = 0;
  uint32_t FRemoteEngineBuildNumber = 0;
  std::string FRemoteUniqueID;
  bool FIsEncrypted = false;
  std::string FEncryptPassword = "quintarbell";
  TMD5Digest FEncryptDigest{};
  void* FEncryptData = nullptr;
  int32_t FEncryptDataSize = 0;
  uint8_t FCompression = 0;
  bool FLoggedIn = false;
  std::string FHost;
  std::string FAddress = "127.0.0.1";
  int32_t FPort = 12005;
  std::string FService;
  std::string FUserName;
  std::string FPassword;
  bool FTracing = false;
  // The socket, the send and receive buffers and the request being built.
  std::unique_ptr<TNORVEXRemoteChannel> FChannel;
  uint16_t FTimeOut = 300;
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
