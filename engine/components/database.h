#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/progress_events.h"
#include "platform/base/connection.h"

namespace norvex {

class TNORVEXDatabaseManager;
class TNORVEXSession;
class TNORVEXDBDataSet;
class TNORVEXDatabaseEvents;
class TNORVEXParams;
class TNORVEXQuery;

// A database name as the components keep it: "\\" becomes "/", and a name that holds a directory loses its
// trailing separators (a lone "/" stays).
std::string NormalizeDatabaseName(const std::string& name);

// Opens one database of a session: a directory of table files or the in-memory database "Memory". Paths are
// kept with "/" as the separator; "\" in a given name or directory becomes "/".
class TNORVEXDatabase : public TCustomConnection {
 public:
  // The session is the owner when that is a session, else the default session.
  explicit TNORVEXDatabase(TComponent* owner);
  ~TNORVEXDatabase() override;

  static std::string EngineVersion() { return NORVEX_ENGINE_VERSION; }

  TNORVEXDatabaseManager* Handle() const { return FHandle; }
  // Adopts a database manager opened elsewhere; it is not closed when the component disconnects.
  void SetHandle(TNORVEXDatabaseManager* value);
  TNORVEXSession* Session() const { return FSession; }

  const std::string& DatabaseName() const { return FDatabaseName; }
  void SetDatabaseName(const std::string& value);
  const std::string& Directory() const { return FDirectory; }
  void SetDirectory(const std::string& value);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& value);
  const std::string& SessionName() const { return FSessionName; }
  void SetSessionName(const std::string& value);
  bool KeepConnection() const { return FKeepConnection; }
  void SetKeepConnection(bool value);
  bool KeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool value);
  bool Temporary() const { return FTemporary; }
  void SetTemporary(bool value) { FTemporary = value; }
  int32_t RefCount() const { return FRefCount; }
  bool StoreConnected() const { return FStoreConnected; }
  void SetStoreConnected(bool value) { FStoreConnected = value; }

  void CheckActive() const;
  void CheckInactive() const;

  // ---- Transactions ----
  // Over the listed tables, or over all tables for none or an empty list.
  virtual void StartTransaction(const std::vector<std::string>* tables = nullptr);
  virtual void Commit(bool forceFlush = true);
  virtual void Rollback();
  bool InTransaction() const;
  // The common step of Commit and Rollback, without the active check and without events.
  void EndTransaction(bool commit, bool forceFlush);

  // ---- Backup and restore: the progress and log callbacks are set for the call only ----
  bool Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
              const std::vector<std::string>& backupTables);
  bool BackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                  std::vector<std::string>& backupTables);
  bool Restore(const std::string& backupName, const std::vector<std::string>& backupTables);

  // ---- Statements ----
  // Connects, then runs the SQL text with ExecSQL through the given query (closed first and bound to this
  // database; it keeps the text and the parameters) or a temporary one; the rows affected. The parameters,
  // when given, become the query's.
  int32_t Execute(const std::string& sql, const TNORVEXParams* params = nullptr, TNORVEXQuery* query = nullptr);

  // ---- Events ----
  void SetOnStartTransaction(TNotifyEvent handler) { FOnStartTransaction = std::move(handler); }
  void SetOnCommit(TNotifyEvent handler) { FOnCommit = std::move(handler); }
  void SetOnRollback(TNotifyEvent handler) { FOnRollback = std::move(handler); }
  void SetOnBackupProgress(TSteppedProgressEvent handler) { FOnBackupProgress = std::move(handler); }
  void SetOnBackupLog(TLogEvent handler) { FOnBackupLog = std::move(handler); }
  void SetOnRestoreProgress(TSteppedProgressEvent handler) { FOnRestoreProgress = std::move(handler); }
  void SetOnRestoreLog(TLogEvent handler) { FOnRestoreLog = std::move(handler); }
  // An internal notification that DoConnect runs first.
  void SetInternalBeforeConnect(TNotifyEvent handler) { FBeforeConnectInternal = std::move(handler); }

 protected:
  bool GetConnected() override { return FHandle != nullptr; }
  // Checks the session binding (without starting the session) unless Connected was read as True: then the
  // connection that follows binds it.
  void Loaded() override;
  void DoConnect() override;
  void DoDisconnect() override;

 private:
  friend class TNORVEXSession;
  friend class TNORVEXDatabaseEvents;
  friend class TNORVEXDBDataSet;
  void ValidateName(const std::string& name);
  void CheckSessionName(bool required);
  void LeaveSession();

  bool FStoreConnected = true;
  bool FKeepConnection = true;
  bool FKeepTablesOpen = false;
  bool FTemporary = false;
  int32_t FRefCount = 0;
  bool FAcquiredHandle = false;
  TNORVEXDatabaseManager* FHandle = nullptr;
  TNORVEXSession* FSession = nullptr;
  std::string FSessionName;
  std::string FDatabaseName;
  std::string FDirectory;
  std::string FRemoteDatabase;
  TNotifyEvent FBeforeConnectInternal;
  TSteppedProgressEvent FOnBackupProgress;
  TSteppedProgressEvent FOnRestoreProgress;
  TLogEvent FOnBackupLog;
  TLogEvent FOnRestoreLog;
  TNotifyEvent FOnStartTransaction;
  TNotifyEvent FOnCommit;
  TNotifyEvent FOnRollback;
};

}  // namespace norvex
