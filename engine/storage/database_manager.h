#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/storage/callback.h"
#include "engine/storage/database_services.h"
#include "engine/storage/table_manager.h"

namespace norvex {

class TNORVEXDatabaseLockManager;
class TNORVEXEngineFile;
class TNORVEXSessionManager;
class TNORVEXStringList;

// A cursor of the database, as the database manager holds it: the cursor layer implements it. The database
// manager owns its cursors and frees them with itself.
class TNORVEXDatabaseCursor {
 public:
  virtual ~TNORVEXDatabaseCursor() = default;
  // Closes the cursor (its table use goes back through CloseTable) and frees its local structures. Raises
  // nothing.
  virtual void Reset() = 0;
  // The cursor's set callbacks get the new client data.
  virtual void CheckCallbacks(void* newClientData) = 0;
  // The cursor's handle on the server.
  virtual int32_t RemoteID() const = 0;
};

// A statement manager of the database, as the database manager holds it: the SQL layer implements it.
class TNORVEXDatabaseStatement {
 public:
  virtual ~TNORVEXDatabaseStatement() = default;
  // Frees the statement's query and plan. Raises nothing.
  virtual void Reset() = 0;
  virtual void CheckCallbacks(void* newClientData) = 0;
};

// Stepped progress of a backup or restore: a step text ("Orders (indexes)") and the percentage done.
using pNORVEXSteppedProgressCallback = bool (*)(void* clientData, const std::string& step, uint16_t percentDone);
// One log line of a backup or restore.
using pNORVEXLogCallback = bool (*)(void* clientData, const std::string& logMessage);

// How a cursor opens its table through the database manager.
struct TNORVEXOpenTableOptions {
  bool IsExclusive = false;
  bool IsTemporary = false;
  bool IsResultSet = false;    // the table of a query's result
  bool IsSourceTable = false;  // a table a query reads
  bool IsSystemOpen = false;   // the engine's own open: no use is counted
  bool DoHeaderChecks = true;
};

struct TNORVEXCloseTableOptions {
  bool FreeIfTemporary = false;
  bool IsResultSet = false;
  bool IsSourceTable = false;
  bool IsSystemOpen = false;
};

struct TNORVEXCreateTableOptions {
  bool IsTemporary = false;
  bool UseTemporaryFlag = true;
  bool IsResultSet = false;
};

// One open database of one session: a directory of table files, or an in-memory database (name "Memory").
// It keeps the table managers of the database, one per table, sorted by table name and shared by every cursor
// of the database; it owns the database's cursors and statement managers, the lock manager of the directory's
// lock file, and runs transactions, backups and restores.
//
// A client use of a table is counted for every open except a result set's own table and a query's source
// table (exactly one of the two flags set).
//
// One thread at a time uses a database manager: its session serialises it.
class TNORVEXDatabaseManager : public TNORVEXHandleObject, public TNORVEXDatabaseServices {
 public:
  // The name is cut to 60 characters; the directory comes with its trailing separator (empty for the
  // process's in-memory database). Opens the lock file's manager and takes its read-only state.
  TNORVEXDatabaseManager(TNORVEXSessionManager& owner, const std::string& name, const std::string& directory);
  // Reset(false), then frees the statement managers, the cursors, the table managers (each closing its files)
  // and the lock manager.
  ~TNORVEXDatabaseManager() override;

  // ---- Database services ----
  TNORVEXEngineManager& GetEngineManager() override;
  TNORVEXSessionManager& GetSessionManager() override { return FSessionManager; }
  std::string GetDirectory() const override { return FDirectory; }
  bool GetInMemory() const override;
  bool GetReadOnly() const override { return FReadOnly; }
  bool GetKeepTablesOpen() const override { return FKeepTablesOpen; }
  bool GetRestrictedTransaction() const override { return FRestrictedTransaction; }
  // The directory without its trailing separator; the name in a server's session.
  std::string GetProperDatabaseName() const override;
  TNORVEXDatabaseLockManager* GetLockManager() override { return FLockManager.get(); }
  // The names of the data files matching directory + "*" + data extension (with partialDirectory, those of
  // the directory's subdirectories), without directory and extension.
  void ListTableNames(std::vector<std::string>& names, bool partialDirectory) override;

  // ---- Properties ----
  TNORVEXSessionManager& SessionManager() const { return FSessionManager; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& value) { FName = value.substr(0, 60); }
  const std::string& Directory() const { return FDirectory; }
  bool ReadOnly() const { return FReadOnly; }
  // A remote database's read-only state, as the server opened it.
  void SetRemoteReadOnly(bool value) {
    if (GetIsRemote()) FReadOnly = value;
  }
  void SetKeepTablesOpen(bool value) { FKeepTablesOpen = value; }
  uint16_t UseCount() const { return FUseCount; }
  void IncUseCount() { ++FUseCount; }
  void DecUseCount() {
    if (FUseCount > 0) --FUseCount;
  }
  bool Resetting() const { return FResetting; }
  bool InTransaction() const { return FInTransaction; }
  bool RestrictedTransaction() const { return FRestrictedTransaction; }
  bool SuppressTriggers() const { return FSuppressTriggers; }
  void SetSuppressTriggers(bool value) { FSuppressTriggers = value; }
  int32_t RemoteID() const { return FRemoteID; }
  void SetRemoteID(int32_t value) { FRemoteID = value; }
  uint32_t ServerRights() const { return FServerRights; }
  void SetServerRights(uint32_t value) { FServerRights = value; }
  // The session's state.
  bool GetIsRemote() const;
  bool GetIsEncrypted() const;
  bool GetConnected() const;
  // The server's engine version (version x 10000) and build number; 0 for a local session.
  int64_t GetRemoteEngineVersion() const;
  uint32_t GetRemoteEngineBuildNumber() const;
  // The session's progress step in per cent.
  uint16_t GetProgressPercent() const;
  bool HasOpenTables() const { return !FTableManagers.empty(); }
  int32_t TableCount() const { return static_cast<int32_t>(FTableManagers.size()); }
  TNORVEXTableManager* TableManager(int32_t index) const { return FTableManagers[static_cast<size_t>(index)].get(); }
  // The table managers of the running (or last) restricted transaction, in the order they started.
  const std::vector<TNORVEXTableManager*>& TransactionTableManagers() const { return FTransactionTableManagers; }
  // The component-side object that runs triggers on this database; owned, freed by Reset.
  TNORVEXBaseObject* CallbackDatabaseObject() const { return FCallbackDatabaseObject.get(); }
  void SetCallbackDatabaseObject(std::unique_ptr<TNORVEXBaseObject> value) {
    FCallbackDatabaseObject = std::move(value);
  }
  // Gives up the object without freeing it: its other holder frees it.
  TNORVEXBaseObject* ReleaseCallbackDatabaseObject() { return FCallbackDatabaseObject.release(); }

  // ---- Reset, cursors and statements ----
  // Frees the callback object, rolls a running transaction back, resets the statement managers and, with
  // resetCursors, the cursors and the tables.
  void Reset(bool resetCursors);
  void ResetCursors();
  void ResetStatementManagers();
  void ResetTables() {}
  // Takes ownership. Removal gives the object back without freeing it; unknown objects and removals while the
  // lists are being emptied are ignored.
  void AddCursor(std::unique_ptr<TNORVEXDatabaseCursor> cursor);
  std::unique_ptr<TNORVEXDatabaseCursor> RemoveCursor(TNORVEXDatabaseCursor* cursor);
  void AddStatementManager(std::unique_ptr<TNORVEXDatabaseStatement> statement);
  std::unique_ptr<TNORVEXDatabaseStatement> RemoveStatementManager(TNORVEXDatabaseStatement* statement);
  int32_t CursorCount() const { return static_cast<int32_t>(FCursorList.size()); }
  int32_t StatementManagerCount() const { return static_cast<int32_t>(FStatementManagerList.size()); }
  // Whether the statement manager is one of this database's.
  bool HoldsStatementManager(const TNORVEXDatabaseStatement* statement) const;
  // The first cursor with that remote ID; null when none.
  TNORVEXDatabaseCursor* FindCursorByRemoteID(int32_t id) const;
  // The stepped-progress callback (when set), the cursors and the statement managers get the new client data.
  void CheckCallbacks(void* newClientData);

  // ---- Tables ----
  // True with the index of the table manager of that name (trimmed, compared as file names); false with the
  // index where it belongs.
  bool FindTable(const std::string& tableName, int32_t& index) const;
  // The table manager, opened for one more use. 11013 for an exclusive open of a table in use and for any open
  // of a table open exclusively.
  TNORVEXTableManager* OpenTable(const std::string& existingTableName, const std::string& existingErrorTableName,
                                 const TNORVEXOpenTableOptions& options);
  // Gives one use back; the manager is freed when it has none, is outside the transaction and its files are
  // not kept open. 11010 for a table manager this database does not hold.
  void CloseTable(TNORVEXTableManager* existingTableManager, const TNORVEXCloseTableOptions& options);
  // Creates the table's files through a table manager made exclusive: the new (or the existing unused)
  // manager, open with one use. 11013 in a read-only database and for a table in use or in the transaction.
  TNORVEXTableManager* CreateTable(const std::string& tableName, const TNORVEXDataHeaderValues& header,
                                   uint16_t fieldCount, const TNORVEXFieldDefinition* fieldDefinitions,
                                   uint8_t secondaryIndexCount, const TNORVEXIndexDefinitions& indexDefinitions,
                                   const TNORVEXCreateTableOptions& options);
  // Renames the table's files into newDatabase's directory under newTableName (with backupExtensions, under
  // the backup extensions). 11013 in a read-only database and for a table in use. A table manager renamed
  // within this database takes the new name and its new place in the list; one whose files left the database
  // (or became backup files) leaves the list.
  void RenameTable(const std::string& existingTableName, TNORVEXDatabaseManager& newDatabase,
                   const std::string& newTableName, bool backupExtensions);
  // Deletes the table's files. 11013 in a read-only database and for a table in use.
  void DeleteTable(const std::string& existingTableName);
  // Whether a table of the name is open here or, unless openOnly, its data file exists.
  bool TableExists(const std::string& searchTableName, bool openOnly, bool isTemporary);
  // A table name, with the data extension, that no table of the database has.
  std::string GetTempTableName();
  // 11013 naming the table in a read-only database.
  void CheckNotReadOnly(const std::string& tableName) const;
  // Closes (and so frees, unless kept open) every table manager without uses, from the last to the first.
  void CloseUnusedTables();

  // ---- Transactions ----
  // Over the listed tables (restricted; unopened ones are opened by a system open) or, without a list or with
  // an empty one, over every table. Nothing in a read-only database or while a transaction runs.
  void StartTransaction(bool noRemoteCall, const TNORVEXStringList* tablesList);
  // Without releaseLocks the changes are written and the transaction goes on.
  void CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall);
  void RollbackTransaction(bool noRemoteCall);
  // The server ends the transaction of a client whose connection was lost: rolled back, its locks released.
  // Until the client rolls back (quietly), its commit, its record writes and any new transaction raise 10245. True
  // when a transaction was running.
  bool LoseTransaction();
  void CheckTransactionLost() const;
  bool TransactionLost() const { return FTransactionLost; }
  // Commits a running transaction, flushing and releasing its locks.
  void CheckTransaction();

  // ---- Backup and restore ----
  // Writes the listed tables into a new backup file: true when it was written completely. A failure deletes
  // the partial file, logs the error line and answers false.
  bool Backup(const std::string& backupName, const std::string& backupDescription, uint8_t compression,
              const TNORVEXStringList& backupTables, bool sendProgress, bool sendLog);
  // The header of a backup file: false, with the out values untouched, when it cannot be read or is foreign.
  bool BackupInfo(const std::string& backupName, std::string& backupDescription, double& backupDateTime,
                  TNORVEXStringList& backupTables);
  // Restores the listed tables from a backup file; true when it ran to its end. A table is replaced only when
  // all of its files were restored; a failure logs the error line and answers false, and tables restored
  // before it stay restored.
  bool Restore(const std::string& backupName, const TNORVEXStringList& backupTables, bool sendProgress,
               bool sendLog);

  // ---- Progress and log ----
  void SetSteppedProgressCallback(void* clientData, pNORVEXSteppedProgressCallback callback) {
    FSteppedProgressCallback.Set(clientData, callback);
  }
  void SetLogCallback(void* clientData, pNORVEXLogCallback callback) { FLogCallback.Set(clientData, callback); }
  const TNORVEXCallback<pNORVEXSteppedProgressCallback>& SteppedProgressCallback() const {
    return FSteppedProgressCallback;
  }
  const TNORVEXCallback<pNORVEXLogCallback>& LogCallback() const { return FLogCallback; }
  // A table file's name becomes the table name followed by " (data)", " (indexes)" or " (BLOBs)" by its
  // extension; other extensions report nothing.
  void DoSteppedProgress(const std::string& status, uint16_t percentDone);
  void DoLog(const std::string& text);

  // ---- Remote requests ----
  // Sends the request built on the session's channel and waits for its final reply. Meanwhile the server's
  // stepped progress and log lines of a backup or restore reach this database's callbacks. A lost connection
  // is reconnected once through the session; a request the server may have carried out already is not sent
  // again but raises 11276, as does a wait the application ended.
  void SendReceive();
  // Waits for the next reply, passing the progress and log callbacks on until the final reply arrives.
  void Receive();

 private:
  // The progress and log callbacks of the reply just received, until a reply that is none of them.
  void PassCallbacks(uint16_t callbackType);
  // Builds a request on the session's channel, sends it and raises the server's error, under the request lock
  // with the connection made sure first; read then reads the reply.
  void RemoteRequest(uint16_t code, const std::function<void()>& pack, const std::function<void()>& read = {});
  // A table list as a count and its names.
  void PackList(const TNORVEXStringList& list);
  void UnpackList(TNORVEXStringList& list);
  friend class TNORVEXRestore;

  [[noreturn]] void RaiseDatabaseError(uint16_t code, const std::string& tableName) const;
  int32_t IndexOfTable(const TNORVEXTableManager* tableManager) const;
  void InsertTable(std::unique_ptr<TNORVEXTableManager> tableManager);
  // Counts a client use for every open except exactly one of result set and source table.
  static bool IsClientUse(bool isResultSet, bool isSourceTable) { return isResultSet == isSourceTable; }
  void FireTransactionTrigger(uint8_t triggerType, const TNORVEXStringList* tables);
  // Commits the tables of a local transaction on disk under one rollback journal (journal.h): all of them or
  // none. False, doing nothing, when there is nothing to journal (the caller commits the plain way).
  bool CommitJournaled(bool forceFlush, bool releaseLocks);
  // Closes a kept table's files before its files are renamed or deleted.
  void CloseKeptFiles(TNORVEXTableManager& tableManager);
  // The file copies' progress callback: the copied file's name through DoSteppedProgress.
  static bool CopyProgress(void* clientData, const std::string& fileName, uint16_t percent);
  // Writes one table file's name, size and copy stream into the backup.
  void BackupFile(TNORVEXEngineFile& backup, TNORVEXEngineFile& tableFile, const std::string& tableName,
                  const std::string& part, uint8_t compression, bool withBlobCount, int32_t blobCount);

  TNORVEXSessionManager& FSessionManager;
  int32_t FRemoteID = 0;
  std::string FName;
  std::string FDirectory;
  bool FReadOnly = false;
  bool FKeepTablesOpen = false;
  std::unique_ptr<TNORVEXDatabaseLockManager> FLockManager;
  bool FFreeing = false;
  // Sorted by table name; declared after the lock manager, whose table lock managers they use.
  std::vector<std::unique_ptr<TNORVEXTableManager>> FTableManagers;
  std::vector<TNORVEXTableManager*> FTransactionTableManagers;
  std::unique_ptr<TNORVEXStringList> FTransactionTables;  // the running restricted transaction's list
  std::vector<std::unique_ptr<TNORVEXDatabaseCursor>> FCursorList;
  std::vector<std::unique_ptr<TNORVEXDatabaseStatement>> FStatementManagerList;
  uint16_t FUseCount = 0;
  bool FResetting = false;
  bool FInTransaction = false;
  bool FTransactionLost = false;
  bool FRestrictedTransaction = false;
  bool FSuppressTriggers = false;
  uint32_t FServerRights = 0;
  TNORVEXCallback<pNORVEXSteppedProgressCallback> FSteppedProgressCallback;
  TNORVEXCallback<pNORVEXLogCallback> FLogCallback;
  std::unique_ptr<TNORVEXBaseObject> FCallbackDatabaseObject;
};

}  // namespace norvex
