#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/params.h"
#include "engine/components/type_maps.h"
#include "engine/storage/remote_trace.h"
#include "platform/base/component.h"

namespace norvex {

class TNORVEXDatabase;
class TNORVEXSessionManager;
enum class TLockProtocol : uint8_t;

enum TSessionType : uint8_t { stLocal = 0, stRemote = 1 };

// var Continue comes in False.
using TPasswordEvent = std::function<void(TNORVEXBaseObject* sender, bool& continueIt)>;

// The platform's table-password prompt, shown with the session so that the user adds passwords to it. True
// when a password was supplied. Unset, a missing password is not asked for.
using TNORVEXPasswordDialogHook = std::function<bool(TNORVEXSession& session)>;
void SetPasswordDialogHook(TNORVEXPasswordDialogHook hook);

// The platform's remote-login prompt: fills the user name and password, true to log in with them, false to
// cancel. Unset, a missing login is not asked for.
using TNORVEXRemoteLoginDialogHook = std::function<bool(std::string& userName, std::string& password)>;
void SetRemoteLoginDialogHook(TNORVEXRemoteLoginDialogHook hook);

// The remote events; each gets the session as sender.
// var Continue comes in True.
using TLoginEvent =
    std::function<void(TNORVEXBaseObject* sender, std::string& userName, std::string& password, bool& continueIt)>;
// var StayConnected comes in False.
using TTimeoutEvent = std::function<void(TNORVEXBaseObject* sender, bool& stayConnected)>;
using TSendReceiveProgressEvent =
    std::function<void(TNORVEXBaseObject* sender, int32_t numBytes, uint16_t percentDone)>;
using TTraceEvent = std::function<void(TNORVEXBaseObject* sender, const TNORVEXTraceRecord& traceRecord)>;
// var Continue comes in True.
using TReconnectEvent = std::function<void(TNORVEXBaseObject* sender, bool& continueIt, bool& stopAsking)>;
using TProcedureProgressEvent =
    std::function<void(TNORVEXBaseObject* sender, const std::string& status, uint16_t percentDone, bool& abort)>;

// A program's engine session: keeps the session's settings while inactive and, while active, wraps one
// session manager of the engine. Registers itself with the engine instance for its whole life. Local
// sessions work on database directories of this computer; remote settings are stored and checked.
class TNORVEXSession : public TComponent {
 public:
  explicit TNORVEXSession(TComponent* owner);
  ~TNORVEXSession() override;

  static std::string EngineVersion() { return NORVEX_ENGINE_VERSION; }

  // ---- Life ----
  bool Active() const { return FHandle != nullptr; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  // The session manager; starts the session first.
  TNORVEXSessionManager* Handle();
  // Adopts a session manager made elsewhere; it is not closed when the session stops.
  void SetHandle(TNORVEXSessionManager* value);
  bool AcquiredHandle() const { return FAcquiredHandle; }
  bool IsDefault() const { return FDefault; }
  void CheckActive() const;
  void CheckInactive() const;

  // ---- Settings ----
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  int32_t SessionNumber() const { return FSessionNumber; }
  bool AutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool value);
  void SetName(const std::string& name) override;
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }
  bool StoreActive() const { return FStoreActive; }
  void SetStoreActive(bool value) { FStoreActive = value; }
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& value);
  uint16_t ProgressSteps() const { return FProgressSteps; }
  // Values above 100 are ignored.
  void SetProgressSteps(uint16_t value);
  bool ForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FStrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  uint8_t LockRetryCount() const { return FLockRetryCount; }
  void SetLockRetryCount(uint8_t value);
  uint16_t LockWaitTime() const { return FLockWaitTime; }
  void SetLockWaitTime(uint16_t value);
  TLockProtocol LockProtocol() const { return FLockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType value);
  int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t value);
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& value);
  // Seconds; below 60 becomes 60. Live.
  uint16_t RemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(uint16_t value);
  // Seconds; below 30 becomes 30. Live.
  uint16_t RemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(uint16_t value);
  bool RemotePing() const { return FRemotePing; }
  void SetRemotePing(bool value);
  bool RemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool value);
  // Must equal the server's encryption password.
  const std::string& RemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const std::string& value);
  // 0 (none) to 9. Live.
  uint8_t RemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(uint8_t value);
  const std::string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& value);
  // Live.
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& value);
  const std::string& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& value);
  // Deletes the in-memory tables of this computer on the server (servers from 4.20 on); nothing for a local
  // session. Requires an active session.
  void RemoveAllRemoteMemoryTables();

  // ---- Remote server administration ----
  // Each is one request to the server (its administration port, except where the server answers on both);
  // every one requires an active session. A local session asks nothing: lists come back empty, texts empty,
  // numbers 0, flags false, a log record all zero. The server's refusals are raised as its engine errors.
  void GetRemoteUserNames(std::vector<std::string>& list);
  void GetRemoteUser(const std::string& userName, std::string& userPassword, std::string& userDescription,
                     bool& isAdministrator, uint16_t& maxConnections);
  void AddRemoteUser(const std::string& userName, const std::string& userPassword,
                     const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  void ModifyRemoteUser(const std::string& userName, const std::string& userPassword,
                        const std::string& userDescription, bool isAdministrator, uint16_t maxConnections);
  // The user's own password (main port).
  void ModifyRemoteUserPassword(const std::string& userName, const std::string& userPassword);
  void DeleteRemoteUser(const std::string& userName);
  void GetRemoteDatabaseNames(std::vector<std::string>& list);
  void GetRemoteDatabase(const std::string& databaseName, std::string& databaseDescription,
                         std::string& serverPath);
  void AddRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                         const std::string& serverPath);
  void ModifyRemoteDatabase(const std::string& databaseName, const std::string& databaseDescription,
                            const std::string& serverPath);
  void DeleteRemoteDatabase(const std::string& databaseName);
  void GetRemoteDatabaseUserNames(const std::string& databaseName, std::vector<std::string>& list);
  void GetRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                             TDatabaseRights& userRights);
  void AddRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                             const TDatabaseRights& rightsToAssign);
  void ModifyRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser,
                                const TDatabaseRights& rightsToAssign);
  void DeleteRemoteDatabaseUser(const std::string& databaseName, const std::string& authorizedUser);
  void GetRemoteProcedureNames(std::vector<std::string>& list);
  void GetRemoteProcedure(const std::string& procedureName, std::string& procedureDescription);
  void AddRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void ModifyRemoteProcedure(const std::string& procedureName, const std::string& procedureDescription);
  void DeleteRemoteProcedure(const std::string& procedureName);
  void GetRemoteProcedureUserNames(const std::string& procedureName, std::vector<std::string>& list);
  void GetRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              TProcedureRights& userRights);
  void AddRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                              const TProcedureRights& rightsToAssign);
  void ModifyRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser,
                                 const TProcedureRights& rightsToAssign);
  void DeleteRemoteProcedureUser(const std::string& procedureName, const std::string& authorizedUser);
  void GetRemoteEventNames(std::vector<std::string>& list);
  void GetRemoteEvent(const std::string& eventName, std::string& eventDescription, TEventRunType& eventRunType,
                      double& eventStartDate, double& eventEndDate, double& eventStartTime, double& eventEndTime,
                      uint16_t& eventInterval, TEventDays& eventDays, TEventDayOfMonth& eventDayOfMonth,
                      TEventDayOfWeek& eventDayOfWeek, TEventMonths& eventMonths, double& eventLastRun);
  void AddRemoteEvent(const std::string& eventName, const std::string& eventDescription, TEventRunType eventRunType,
                      double eventStartDate, double eventEndDate, double eventStartTime, double eventEndTime,
                      uint16_t eventInterval, const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                      TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
  void ModifyRemoteEvent(const std::string& eventName, const std::string& eventDescription,
                         TEventRunType eventRunType, double eventStartDate, double eventEndDate,
                         double eventStartTime, double eventEndTime, uint16_t eventInterval,
                         const TEventDays& eventDays, TEventDayOfMonth eventDayOfMonth,
                         TEventDayOfWeek eventDayOfWeek, const TEventMonths& eventMonths);
  void DeleteRemoteEvent(const std::string& eventName);
  // The address lists are emptied first.
  void GetRemoteConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                       uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                       std::string& tempDirectory, std::vector<std::string>& authorizedAddresses,
                       std::vector<std::string>& blockedAddresses);
  void ModifyRemoteConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                          uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                          const std::string& tempDirectory, const std::vector<std::string>& authorizedAddresses,
                          const std::vector<std::string>& blockedAddresses);
  int32_t GetRemoteLogCount();
  TLogRecord GetRemoteLogRecord(int32_t number);
  void StartRemoteServer();
  void StopRemoteServer();
  std::string GetRemoteServerName();
  std::string GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  int64_t GetRemoteUpTime();
  double GetRemoteMemoryUsage();
  std::string GetRemoteMainAddress();
  int32_t GetRemoteMainPort();
  int32_t GetRemoteMainThreadCacheSize();
  std::string GetRemoteAdminAddress();
  int32_t GetRemoteAdminPort();
  int32_t GetRemoteAdminThreadCacheSize();
  // The server's engine version and build as the connection reported them ("4.45 Build 5"); no request.
  std::string GetRemoteEngineVersion();
  int32_t GetRemoteSessionCount();
  int32_t GetRemoteConnectedSessionCount();
  // The main-port session at that number (from 1): False and empty texts when there is none.
  bool GetRemoteSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                            std::string& userName, std::string& userAddress, bool& encrypted,
                            std::string& lastUserAddress);
  bool DisconnectRemoteSession(int32_t sessionID);
  bool RemoveRemoteSession(int32_t sessionID);

  // ---- Events ----
  void SetOnStartup(TNotifyEvent handler) { FOnStartup = std::move(handler); }
  void SetOnShutdown(TNotifyEvent handler) { FOnShutdown = std::move(handler); }
  void SetOnPassword(TPasswordEvent handler) { FOnPassword = std::move(handler); }
  void SetOnRemoteLogin(TLoginEvent handler) { FOnRemoteLogin = std::move(handler); }
  void SetOnRemoteTimeout(TTimeoutEvent handler) { FOnRemoteTimeout = std::move(handler); }
  void SetOnRemoteSendProgress(TSendReceiveProgressEvent handler) { FOnRemoteSendProgress = std::move(handler); }
  void SetOnRemoteReceiveProgress(TSendReceiveProgressEvent handler) {
    FOnRemoteReceiveProgress = std::move(handler);
  }
  void SetOnRemoteTrace(TTraceEvent handler) { FOnRemoteTrace = std::move(handler); }
  void SetOnRemoteReconnect(TReconnectEvent handler) { FOnRemoteReconnect = std::move(handler); }
  void SetOnRemoteProcedureProgress(TProcedureProgressEvent handler) {
    FOnRemoteProcedureProgress = std::move(handler);
  }

  // ---- Databases ----
  void AddDatabase(TNORVEXDatabase* database);
  void RemoveDatabase(TNORVEXDatabase* database);
  // The first bound database that has a name (or is temporary) matching the name: as file names when the name
  // holds a directory (and is not "Memory"), ignoring case otherwise.
  TNORVEXDatabase* FindDatabase(const std::string& databaseName);
  // Starts the session, finds the database or makes a temporary one, connects it and counts one use.
  TNORVEXDatabase* OpenDatabase(const std::string& databaseName);
  // Gives one use back; the last use disconnects a database that does not keep its connection (a temporary
  // one is freed).
  void CloseDatabase(TNORVEXDatabase* database);
  // Frees every temporary database without uses.
  void DropConnections();
  int32_t DatabaseCount();
  TNORVEXDatabase* GetDatabase(int32_t index);
  // The names of the bound databases that are not temporary, sorted.
  void GetDatabaseNames(std::vector<std::string>& list);
  void GetTableNames(const std::string& databaseName, std::vector<std::string>& list);

  // ---- Remote session information: empty or 0 for a local session and an inactive one ----
  // The user name the session logged in with.
  std::string GetCurrentRemoteUser() const;
  // The client's user and address of a server engine's session, while the engine calls out from inside it
  // (a server procedure); empty otherwise.
  std::string GetCurrentServerUser() const;
  std::string GetCurrentServerUserAddress() const;
  // The session's handle on the server.
  int32_t GetCurrentRemoteID() const;
  // The parameters of the next server-procedure call.
  TNORVEXParams& RemoteParams() const { return *FRemoteParams; }
  // The parameter of that name in RemoteParams ("Parameter '%s' not found" when there is none).
  TNORVEXParam* RemoteParamByName(const std::string& name) const { return FRemoteParams->ParamByName(name); }
  // Calls the server's procedure with RemoteParams, which then hold what it answered; a failure leaves them
  // as they were sent. Requires an active session; a local one calls nothing.
  void CallRemoteProcedure(const std::string& procedureName);
  // From a server procedure's code: reports to the calling client and answers its abort request. Only on a
  // server engine, for a session that adopted the server's session manager; otherwise nothing.
  void SendProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);

  // ---- Passwords: require an active session ----
  void AddPassword(const std::string& password);
  void RemovePassword(const std::string& password);
  void RemoveAllPasswords();
  // Asks for a missing table password: OnPassword; else False on a server engine; else the dialog hook;
  // else False.
  bool GetPassword();
  // Asks for the remote login: OnRemoteLogin (Continue in True); else the remote-login dialog hook; else
  // False.
  bool GetRemoteLogin(std::string& userName, std::string& password);

  // The remote callbacks' ends, called by the session manager with this session as client data.
  bool RemoteTimeoutCallback(bool& stayConnected);
  void RemoteSendProgress(int32_t numBytes, uint16_t percentDone);
  void RemoteReceiveProgress(int32_t numBytes, uint16_t percentDone);
  void RemoteTraceRecord(const TNORVEXTraceRecord& traceRecord);
  void RemoteReconnect(bool& continueIt, bool& stopAsking);
  void RemoteProcedureProgress(const std::string& status, uint16_t percentDone, bool& abort);

 protected:
  void Loaded() override;

 private:
  friend class TNORVEXEngineInstance;
  void StartSession(bool value);
  void StopSession();
  // Copies the remote settings into the manager, connects, installs the remote callbacks, logs in and sends
  // the session parameters.
  void StartRemote();
  // Takes the seven remote callbacks off the manager.
  void RemoveRemoteCallbacks();
  void AssignAutoSessionName();
  void CheckNotAutoSession() const;

  TNORVEXDatabase* FindDatabaseByAnyName(const std::string& databaseName);

  TNORVEXSessionManager* FHandle = nullptr;
  std::vector<TNORVEXDatabase*> FDatabases;
  TNORVEXCriticalSection FDatabaseSection;
  bool FAcquiredHandle = false;
  bool FStreamedActive = false;
  bool FStoreActive = true;
  bool FKeepConnections = true;
  bool FDefault = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  std::string FSessionName;
  int32_t FSessionNumber = -1;
  std::string FPrivateDir;
  uint16_t FProgressSteps = 20;
  bool FForceBufferFlush = false;
  bool FStrictChangeDetection = false;
  uint8_t FLockRetryCount = 15;
  uint16_t FLockWaitTime = 100;
  TLockProtocol FLockProtocol;
  TSessionType FSessionType = stLocal;
  std::string FRemoteAddress = "127.0.0.1";
  int32_t FRemotePort = 12005;
  uint16_t FRemoteTimeout = 300;
  uint16_t FRemotePingInterval = 60;
  bool FRemotePing = true;
  bool FRemoteEncryption = false;
  std::string FRemoteEncryptionPassword = "quintarbell";
  uint8_t FRemoteCompression = 0;
  std::string FRemoteHost;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;
  TLoginEvent FOnRemoteLogin;
  TTimeoutEvent FOnRemoteTimeout;
  TSendReceiveProgressEvent FOnRemoteSendProgress;
  TSendReceiveProgressEvent FOnRemoteReceiveProgress;
  TTraceEvent FOnRemoteTrace;
  TReconnectEvent FOnRemoteReconnect;
  TProcedureProgressEvent FOnRemoteProcedureProgress;
  TNotifyEvent FOnStartup;
  TNotifyEvent FOnShutdown;
  TPasswordEvent FOnPassword;
  std::unique_ptr<TNORVEXParams> FRemoteParams;
};

}  // namespace norvex
