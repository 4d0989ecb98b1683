#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/engine_events.h"
#include "engine/foundation/base_object.h"
#include "engine/foundation/string_utils.h"
#include "engine/foundation/sync.h"

namespace norvex {

class TNORVEXEngineManager;
class TNORVEXFunctions;
class TNORVEXLocaleStringList;
class TNORVEXSession;

enum TEngineType : uint8_t { etClient = 0, etServer = 1 };

inline constexpr char NORVEX_ENGINE_VERSION[] = "4.45 Build 5";

// An event slot read by engine threads while the program may replace its handler: each handler is an
// immutable object published atomically, and a caller reads the slot once per call.
template <typename THandler>
class TNORVEXEventSlot {
 public:
  using THandlerType = THandler;

  void Set(THandler handler) {
    std::shared_ptr<const THandler> next;
    if (handler) next = std::make_shared<const THandler>(std::move(handler));
    std::atomic_store(&FHandler, std::move(next));
  }
  // The handler current at the time of the call; null when unassigned.
  std::shared_ptr<const THandler> Get() const { return std::atomic_load(&FHandler); }

 private:
  std::shared_ptr<const THandler> FHandler;
};

// The one object behind every engine component of a process: the engine settings, activation as a client or
// server engine and the registry of session components. The engine manager is the process's one
// EngineManager(); the instance writes its at-once settings into it.
class TNORVEXEngineInstance : public TNORVEXBaseObject {
 public:
  // Writes every at-once default and the default signature into the engine manager (an earlier instance of
  // the process may have changed them).
  TNORVEXEngineInstance();
  // Deactivates, then frees every session component still registered, the last registered first.
  ~TNORVEXEngineInstance() override;
  TNORVEXEngineInstance(const TNORVEXEngineInstance&) = delete;
  TNORVEXEngineInstance& operator=(const TNORVEXEngineInstance&) = delete;

  // Every setting to its default (and the at-once ones into the engine manager).
  void Initialize();

  TNORVEXEngineManager& Handle() const { return *FHandle; }

  // ---- Activation ----
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }
  bool Active();
  void SetActive(bool value);
  // Activates a server engine and runs beforeListening once the engine manager is initialised (its server
  // configuration loaded) and before either port listens: what the host registers there is in place for the first
  // connection. An exception from it leaves the engine inactive and reaches the caller.
  void ActivateServer(const std::function<void()>& beforeListening);
  void CheckActive() const;
  void CheckInactive() const;
  static std::string EngineVersion() { return NORVEX_ENGINE_VERSION; }

  // ---- Settings ----
  TEngineType EngineType() const { return FEngineType; }
  void SetEngineType(TEngineType value);
  const std::string& EngineSignature() const { return FEngineSignature; }
  void SetEngineSignature(const std::string& value);
  bool FilterRecordCounts() const { return FFilterRecordCounts; }
  void SetFilterRecordCounts(bool value) { FFilterRecordCounts = value; }
  const std::string& LockFileName() const { return FLockFileName; }
  void SetLockFileName(const std::string& value);

  uint32_t MaxTableDataBufferSize() const { return FMaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(uint32_t value);
  uint32_t MaxTableDataBufferCount() const { return FMaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(uint32_t value);
  uint32_t MaxTableIndexBufferSize() const { return FMaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(uint32_t value);
  uint32_t MaxTableIndexBufferCount() const { return FMaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(uint32_t value);
  uint32_t MaxTableBlobBufferSize() const { return FMaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(uint32_t value);
  uint32_t MaxTableBlobBufferCount() const { return FMaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(uint32_t value);

  // Extensions: a value without a leading "." gets one; an empty value raises EDatabaseError and the old
  // value stays.
  const std::string& TableDataExtension() const { return FTableDataExtension; }
  void SetTableDataExtension(const std::string& value);
  const std::string& TableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(const std::string& value);
  const std::string& TableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(const std::string& value);
  const std::string& TableDataBackupExtension() const { return FTableDataBackupExtension; }
  void SetTableDataBackupExtension(const std::string& value);
  const std::string& TableIndexBackupExtension() const { return FTableIndexBackupExtension; }
  void SetTableIndexBackupExtension(const std::string& value);
  const std::string& TableBlobBackupExtension() const { return FTableBlobBackupExtension; }
  void SetTableBlobBackupExtension(const std::string& value);
  const std::string& TableDataUpgradeExtension() const { return FTableDataUpgradeExtension; }
  void SetTableDataUpgradeExtension(const std::string& value);
  const std::string& TableIndexUpgradeExtension() const { return FTableIndexUpgradeExtension; }
  void SetTableIndexUpgradeExtension(const std::string& value);
  const std::string& TableBlobUpgradeExtension() const { return FTableBlobUpgradeExtension; }
  void SetTableBlobUpgradeExtension(const std::string& value);
  const std::string& TableDataTempExtension() const { return FTableDataTempExtension; }
  void SetTableDataTempExtension(const std::string& value);
  const std::string& TableIndexTempExtension() const { return FTableIndexTempExtension; }
  void SetTableIndexTempExtension(const std::string& value);
  const std::string& TableBlobTempExtension() const { return FTableBlobTempExtension; }
  void SetTableBlobTempExtension(const std::string& value);

  bool CreateTempTablesInDatabase() const { return FCreateTempTablesInDatabase; }
  void SetCreateTempTablesInDatabase(bool value);
  // A percentage: a value above 100 is ignored.
  uint8_t TableFilterIndexThreshhold() const { return FTableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(uint8_t value);
  uint16_t TableReadLockTimeout() const { return FTableReadLockTimeout; }
  void SetTableReadLockTimeout(uint16_t value);
  uint16_t TableWriteLockTimeout() const { return FTableWriteLockTimeout; }
  void SetTableWriteLockTimeout(uint16_t value);
  uint16_t TableTransLockTimeout() const { return FTableTransLockTimeout; }
  void SetTableTransLockTimeout(uint16_t value);
  // 0 is ignored.
  uint16_t TableMaxReadLockCount() const { return FTableMaxReadLockCount; }
  void SetTableMaxReadLockCount(uint16_t value);

  const std::string& ServerName() const { return FServerName; }
  void SetServerName(const std::string& value);
  const std::string& ServerDescription() const { return FServerDescription; }
  void SetServerDescription(const std::string& value);
  const std::string& ServerMainAddress() const { return FServerMainAddress; }
  void SetServerMainAddress(const std::string& value);
  int32_t ServerMainPort() const { return FServerMainPort; }
  void SetServerMainPort(int32_t value);
  int32_t ServerMainThreadCacheSize() const { return FServerMainThreadCacheSize; }
  void SetServerMainThreadCacheSize(int32_t value);
  const std::string& ServerAdminAddress() const { return FServerAdminAddress; }
  void SetServerAdminAddress(const std::string& value);
  int32_t ServerAdminPort() const { return FServerAdminPort; }
  void SetServerAdminPort(int32_t value);
  int32_t ServerAdminThreadCacheSize() const { return FServerAdminThreadCacheSize; }
  void SetServerAdminThreadCacheSize(int32_t value);
  // Seconds before the transactions of a session whose connection was lost are rolled back.
  int32_t ServerTransactionGrace() const { return FServerTransactionGrace; }
  void SetServerTransactionGrace(int32_t value);
  bool ServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool value);
  const std::string& ServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const std::string& value);
  // How the server guards its ports (deadlines, limits, the loopback rule of built-in passwords); set before
  // activation.
  const TNORVEXServerGuard& ServerGuard() const { return FServerGuard; }
  void SetServerGuard(const TNORVEXServerGuard& value);
  const std::string& ServerConfigFileName() const { return FServerConfigFileName; }
  void SetServerConfigFileName(const std::string& value);
  const std::string& ServerConfigPassword() const { return FServerConfigPassword; }
  void SetServerConfigPassword(const std::string& value);
  // The password of the administrator a server configuration starts with when it has no usable file.
  const std::string& ServerAdminPassword() const { return FServerAdminPassword; }
  void SetServerAdminPassword(const std::string& value);

  // The server's up time in seconds; -1 while the engine is inactive.
  int64_t GetServerUpTime();

  // The declared custom functions; the engine takes their definitions at activation.
  TNORVEXFunctions& Functions() const { return *FFunctions; }
  // Copies the given list (inactive only).
  void SetFunctionsList(const TNORVEXFunctions& value);

  // ---- Text indexes ----
  // Fills the list with the words a text index of that field would take from the text (each offered to the
  // token filter). Names and text are UTF-8; the two character strings list the set's members.
  void BuildWordList(const std::string& tableName, const std::string& fieldName, const std::string& text,
                     TNORVEXLocaleStringList& wordList, const std::string& spaceChars,
                     const std::string& includeChars, bool occurrences, bool partialWords) const;
  // The default stop words (the list is cleared first) and the default character sets as their members.
  void GetDefaultTextIndexParams(std::vector<std::string>& stopWords, std::string& spaceChars,
                                 std::string& includeChars) const;

  // ---- Locales: each needs an active engine ----
  bool IsValidLocale(uint32_t id) const;
  bool IsValidLocaleConstant(const std::string& name) const;
  uint32_t ConvertLocaleConstantToID(const std::string& name) const;
  std::string ConvertIDToLocaleConstant(uint32_t id) const;
  void GetLocaleNames(std::vector<std::string>& list) const;

  // ---- Server administration: each needs an active engine. A client engine has no server: lists come back
  // empty, texts empty, numbers 0 and answers False, and changes do nothing. Lists are cleared first. ----
  void GetServerUserNames(std::vector<std::string>& list) const;
  void GetServerUser(const std::string& userName, std::string& password, std::string& description,
                     bool& isAdministrator, uint16_t& maxConnections) const;
  void AddServerUser(const std::string& userName, const std::string& password, const std::string& description,
                     bool isAdministrator, uint16_t maxConnections) const;
  void ModifyServerUser(const std::string& userName, const std::string& password,
                        const std::string& description, bool isAdministrator, uint16_t maxConnections) const;
  void ModifyServerUserPassword(const std::string& userName, const std::string& password) const;
  void DeleteServerUser(const std::string& userName) const;
  // True when the user exists (name compared ignoring case) and is a server administrator; read afresh from
  // the configuration at each call.
  bool CheckForAdministrator(const std::string& userName) const;

  void GetServerDatabaseNames(std::vector<std::string>& list) const;
  void GetServerDatabase(const std::string& databaseName, std::string& description,
                         std::string& serverPath) const;
  void AddServerDatabase(const std::string& databaseName, const std::string& description,
                         const std::string& serverPath) const;
  void ModifyServerDatabase(const std::string& databaseName, const std::string& description,
                            const std::string& serverPath) const;
  void DeleteServerDatabase(const std::string& databaseName) const;
  void GetServerDatabaseUserNames(const std::string& databaseName, std::vector<std::string>& list) const;
  void GetServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                             TDatabaseRights& rights) const;
  void AddServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                             const TDatabaseRights& rights) const;
  void ModifyServerDatabaseUser(const std::string& databaseName, const std::string& userName,
                                const TDatabaseRights& rights) const;
  void DeleteServerDatabaseUser(const std::string& databaseName, const std::string& userName) const;

  void GetServerProcedureNames(std::vector<std::string>& list) const;
  void GetServerProcedure(const std::string& procedureName, std::string& description) const;
  void AddServerProcedure(const std::string& procedureName, const std::string& description) const;
  void ModifyServerProcedure(const std::string& procedureName, const std::string& description) const;
  void DeleteServerProcedure(const std::string& procedureName) const;
  void GetServerProcedureUserNames(const std::string& procedureName, std::vector<std::string>& list) const;
  void GetServerProcedureUser(const std::string& procedureName, const std::string& userName,
                              TProcedureRights& rights) const;
  void AddServerProcedureUser(const std::string& procedureName, const std::string& userName,
                              const TProcedureRights& rights) const;
  void ModifyServerProcedureUser(const std::string& procedureName, const std::string& userName,
                                 const TProcedureRights& rights) const;
  void DeleteServerProcedureUser(const std::string& procedureName, const std::string& userName) const;

  void GetServerEventNames(std::vector<std::string>& list) const;
  void GetServerEvent(const std::string& eventName, std::string& description, TEventRunType& runType,
                      double& startDate, double& endDate, double& startTime, double& endTime,
                      uint16_t& interval, TEventDays& days, TEventDayOfMonth& dayOfMonth,
                      TEventDayOfWeek& dayOfWeek, TEventMonths& months, double& lastRun) const;
  void AddServerEvent(const std::string& eventName, const std::string& description, TEventRunType runType,
                      double startDate, double endDate, double startTime, double endTime, uint16_t interval,
                      const TEventDays& days, TEventDayOfMonth dayOfMonth, TEventDayOfWeek dayOfWeek,
                      const TEventMonths& months) const;
  void ModifyServerEvent(const std::string& eventName, const std::string& description, TEventRunType runType,
                         double startDate, double endDate, double startTime, double endTime, uint16_t interval,
                         const TEventDays& days, TEventDayOfMonth dayOfMonth, TEventDayOfWeek dayOfWeek,
                         const TEventMonths& months) const;
  void DeleteServerEvent(const std::string& eventName) const;

  void GetServerConfig(bool& denyLogins, uint16_t& maxConnections, uint16_t& connectTimeout,
                       uint16_t& deadSessionInterval, uint16_t& deadSessionExpires, uint16_t& maxDeadSessions,
                       std::string& tempDirectory, std::vector<std::string>& authorizedAddresses,
                       std::vector<std::string>& blockedAddresses) const;
  void ModifyServerConfig(bool denyLogins, uint16_t maxConnections, uint16_t connectTimeout,
                          uint16_t deadSessionInterval, uint16_t deadSessionExpires, uint16_t maxDeadSessions,
                          const std::string& tempDirectory, const std::vector<std::string>& authorizedAddresses,
                          const std::vector<std::string>& blockedAddresses) const;

  int32_t GetServerLogCount() const;
  // A copy of the record.
  TLogRecord GetServerLogRecord(int32_t number) const;
  void StartAdminServer() const;
  void StopAdminServer() const;
  void StartMainServer() const;
  void StopMainServer() const;
  double GetServerUTCDateTime() const;
  double GetServerMemoryUsage() const;
  int32_t GetServerSessionCount() const;
  int32_t GetServerConnectedSessionCount() const;
  // False when there is no such session; the results are then left as they were.
  bool GetServerSessionInfo(int32_t sessionNum, int32_t& sessionID, double& createdOn, double& lastConnectedOn,
                            std::string& userName, std::string& userAddress, bool& encrypted,
                            std::string& lastUserAddress) const;
  bool DisconnectServerSession(int32_t sessionID) const;
  bool RemoveServerSession(int32_t sessionID) const;

  // ---- Events ----
  //
  // Each slot holds an immutable handler published atomically: engine threads read a slot once per call
  // while the program may replace or clear the handler. The nine events whose callbacks the engine asks only
  // while they have a handler register their callback when assigned and remove it when cleared; the four
  // cipher events change only while the engine is inactive (a cipher state made by one cipher must never
  // reach another's block step).
#define NORVEX_EVENT_SLOT(Name, Type)                                        \
  std::shared_ptr<const Type> Name() const { return F##Name.Get(); }        \
  void Set##Name(Type handler) { F##Name.Set(std::move(handler)); }
#define NORVEX_REGISTERED_EVENT_SLOT(Name, Type)                             \
  std::shared_ptr<const Type> Name() const { return F##Name.Get(); }        \
  void Set##Name(Type handler);
  NORVEX_REGISTERED_EVENT_SLOT(OnCryptoInit, TCryptoInitEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnEncryptBlock, TEncryptBlockEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnDecryptBlock, TDecryptBlockEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnCryptoReset, TCryptoResetEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnCompress, TCompressEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnDecompress, TDecompressEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnTextIndexFilter, TTextIndexFilterEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnTextIndexTokenFilter, TTextIndexTokenFilterEvent)
  NORVEX_REGISTERED_EVENT_SLOT(OnCustomFunction, TCustomFunctionEvent)
  NORVEX_EVENT_SLOT(BeforeInsertTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(AfterInsertTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(OnInsertError, TErrorEvent)
  NORVEX_EVENT_SLOT(BeforeUpdateTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(AfterUpdateTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(OnUpdateError, TErrorEvent)
  NORVEX_EVENT_SLOT(BeforeDeleteTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(AfterDeleteTrigger, TTriggerEvent)
  NORVEX_EVENT_SLOT(OnDeleteError, TErrorEvent)
  NORVEX_EVENT_SLOT(StartTransactionTrigger, TStartTransactionTriggerEvent)
  NORVEX_EVENT_SLOT(CommitTrigger, TEndTransactionTriggerEvent)
  NORVEX_EVENT_SLOT(RollbackTrigger, TEndTransactionTriggerEvent)
  NORVEX_EVENT_SLOT(SQLTrigger, TSQLTriggerEvent)
  NORVEX_EVENT_SLOT(OnServerStart, TNotifyEvent)
  NORVEX_EVENT_SLOT(OnServerStop, TNotifyEvent)
  NORVEX_EVENT_SLOT(OnServerLogEvent, TServerLogEvent)
  NORVEX_EVENT_SLOT(OnServerLogCount, TServerLogCountEvent)
  NORVEX_EVENT_SLOT(OnServerLogRecord, TServerLogRecordEvent)
  NORVEX_EVENT_SLOT(OnServerConnect, TServerConnectEvent)
  NORVEX_EVENT_SLOT(OnServerReconnect, TServerReconnectEvent)
  NORVEX_EVENT_SLOT(OnServerLogin, TServerLoginEvent)
  NORVEX_EVENT_SLOT(OnServerLogout, TServerLogoutEvent)
  NORVEX_EVENT_SLOT(OnServerDisconnect, TServerDisconnectEvent)
  NORVEX_EVENT_SLOT(OnServerScheduledEvent, TServerScheduledEvent)
  NORVEX_EVENT_SLOT(OnServerProcedure, TServerProcedureEvent)
  NORVEX_EVENT_SLOT(OnStartup, TNotifyEvent)
  NORVEX_EVENT_SLOT(OnShutdown, TNotifyEvent)
#undef NORVEX_EVENT_SLOT
#undef NORVEX_REGISTERED_EVENT_SLOT

  // ---- Session registry ----
  void AddSession(TNORVEXSession* session);
  void RemoveSession(TNORVEXSession* session);
  // Makes inactive every session that does not wrap a session manager made elsewhere.
  void CloseAllSessions();
  void FreeAllSessions();
  int32_t GetSessionCount();
  TNORVEXSession* GetSession(int32_t index);
  // An empty name gives the default session; otherwise the first session of that name ignoring case, or null.
  TNORVEXSession* FindSession(const std::string& name);
  // Gives the session its name under the session lock, so that FindSession on another thread never reads a name
  // while it is written. With unique, a name that another session holds (ignoring case) is refused: false, and
  // the name stays as it was.
  bool NameSession(TNORVEXSession* session, const std::string& name, bool unique);
  // FindSession, raising "Session name '%s' is not valid" when there is none.
  TNORVEXSession* GetSessionByName(const std::string& name);
  void GetSessionNames(std::vector<std::string>& list);
  // The lowest free number from 0, now taken.
  int32_t GetSessionNumber();
  // Gives a number back; a negative one is ignored.
  void PutSessionNumber(int32_t number);
  // The session of that name, made (without owner) when there is none, and started.
  TNORVEXSession* OpenSession(const std::string& name);
  // Serialises the start of "Default" by sessions starting on several threads at once; re-entrant. It is not the
  // session lock: starting "Default" activates the engine, whose deactivation holds the activation lock while it
  // takes the session lock to close the sessions.
  void LockDefaultSessionStart() { FDefaultSessionSection.Enter(); }
  void UnlockDefaultSessionStart() { FDefaultSessionSection.Leave(); }

 private:
  template <typename T>
  bool Changing(const T& current, const T& value) const;
  void SetExtension(std::string& field, std::string& managerField, const std::string& value);
  void WriteAtOnceSettings();
  void Activate(bool value, const std::function<void()>* beforeListening);
  // Registers the callbacks that stay for the instance's life, or (with false) removes every callback.
  void RegisterCallbacks(bool value);
  // Every event slot empty, with the on-demand callbacks removed.
  void ClearEvents();

  TNORVEXEngineManager* FHandle;
  TNORVEXCriticalSection FSection;
  TEngineType FEngineType = etClient;
  std::string FEngineSignature;
  std::vector<TNORVEXSession*> FSessions;
  TNORVEXCriticalSection FSessionSection;
  TNORVEXCriticalSection FDefaultSessionSection;
  std::vector<bool> FSessionNumbers;
  std::unique_ptr<TNORVEXFunctions> FFunctions;
  bool FFilterRecordCounts = true;

  std::string FLockFileName;
  uint32_t FMaxTableDataBufferSize = 0;
  uint32_t FMaxTableDataBufferCount = 0;
  uint32_t FMaxTableIndexBufferSize = 0;
  uint32_t FMaxTableIndexBufferCount = 0;
  uint32_t FMaxTableBlobBufferSize = 0;
  uint32_t FMaxTableBlobBufferCount = 0;
  std::string FTableDataExtension;
  std::string FTableIndexExtension;
  std::string FTableBlobExtension;
  std::string FTableDataBackupExtension;
  std::string FTableIndexBackupExtension;
  std::string FTableBlobBackupExtension;
  std::string FTableDataUpgradeExtension;
  std::string FTableIndexUpgradeExtension;
  std::string FTableBlobUpgradeExtension;
  std::string FTableDataTempExtension;
  std::string FTableIndexTempExtension;
  std::string FTableBlobTempExtension;
  bool FCreateTempTablesInDatabase = false;
  uint8_t FTableFilterIndexThreshhold = 1;
  uint16_t FTableReadLockTimeout = 90;
  uint16_t FTableWriteLockTimeout = 90;
  uint16_t FTableTransLockTimeout = 90;
  uint16_t FTableMaxReadLockCount = 100;
  std::string FServerName;
  std::string FServerDescription;
  std::string FServerMainAddress;
  int32_t FServerMainPort = 0;
  int32_t FServerMainThreadCacheSize = 0;
  std::string FServerAdminAddress;
  int32_t FServerAdminPort = 0;
  int32_t FServerAdminThreadCacheSize = 0;
  int32_t FServerTransactionGrace = 30;
  bool FServerEncryptedOnly = false;
  std::string FServerEncryptionPassword;
  TNORVEXServerGuard FServerGuard;
  std::string FServerConfigFileName;
  std::string FServerConfigPassword;
  std::string FServerAdminPassword;

  TNORVEXEventSlot<TCryptoInitEvent> FOnCryptoInit;
  TNORVEXEventSlot<TEncryptBlockEvent> FOnEncryptBlock;
  TNORVEXEventSlot<TDecryptBlockEvent> FOnDecryptBlock;
  TNORVEXEventSlot<TCryptoResetEvent> FOnCryptoReset;
  TNORVEXEventSlot<TCompressEvent> FOnCompress;
  TNORVEXEventSlot<TDecompressEvent> FOnDecompress;
  TNORVEXEventSlot<TTextIndexFilterEvent> FOnTextIndexFilter;
  TNORVEXEventSlot<TTextIndexTokenFilterEvent> FOnTextIndexTokenFilter;
  TNORVEXEventSlot<TCustomFunctionEvent> FOnCustomFunction;
  TNORVEXEventSlot<TTriggerEvent> FBeforeInsertTrigger;
  TNORVEXEventSlot<TTriggerEvent> FAfterInsertTrigger;
  TNORVEXEventSlot<TErrorEvent> FOnInsertError;
  TNORVEXEventSlot<TTriggerEvent> FBeforeUpdateTrigger;
  TNORVEXEventSlot<TTriggerEvent> FAfterUpdateTrigger;
  TNORVEXEventSlot<TErrorEvent> FOnUpdateError;
  TNORVEXEventSlot<TTriggerEvent> FBeforeDeleteTrigger;
  TNORVEXEventSlot<TTriggerEvent> FAfterDeleteTrigger;
  TNORVEXEventSlot<TErrorEvent> FOnDeleteError;
  TNORVEXEventSlot<TStartTransactionTriggerEvent> FStartTransactionTrigger;
  TNORVEXEventSlot<TEndTransactionTriggerEvent> FCommitTrigger;
  TNORVEXEventSlot<TEndTransactionTriggerEvent> FRollbackTrigger;
  TNORVEXEventSlot<TSQLTriggerEvent> FSQLTrigger;
  TNORVEXEventSlot<TNotifyEvent> FOnServerStart;
  TNORVEXEventSlot<TNotifyEvent> FOnServerStop;
  TNORVEXEventSlot<TServerLogEvent> FOnServerLogEvent;
  TNORVEXEventSlot<TServerLogCountEvent> FOnServerLogCount;
  TNORVEXEventSlot<TServerLogRecordEvent> FOnServerLogRecord;
  TNORVEXEventSlot<TServerConnectEvent> FOnServerConnect;
  TNORVEXEventSlot<TServerReconnectEvent> FOnServerReconnect;
  TNORVEXEventSlot<TServerLoginEvent> FOnServerLogin;
  TNORVEXEventSlot<TServerLogoutEvent> FOnServerLogout;
  TNORVEXEventSlot<TServerDisconnectEvent> FOnServerDisconnect;
  TNORVEXEventSlot<TServerScheduledEvent> FOnServerScheduledEvent;
  TNORVEXEventSlot<TServerProcedureEvent> FOnServerProcedure;
  TNORVEXEventSlot<TNotifyEvent> FOnStartup;
  TNORVEXEventSlot<TNotifyEvent> FOnShutdown;
};

}  // namespace norvex
