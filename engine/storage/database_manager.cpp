/*
 * Runs one database for a session: it owns the table managers, cursors and statements, and carries
 * transactions over the tables, locally or by requests to a server. Table managers stand in a list
 * sorted by name, which FindTable searches by halves, so inserts and renames must keep the order.
 * A transaction goes from StartTransaction to CommitTransaction or RollbackTransaction;
 * FInTransaction and FRestrictedTransaction decide which tables and locks each step touches, and
 * CommitJournaled takes over where a journal applies. Remote work passes through RemoteRequest,
 * which packs, sends, serves interim callbacks and reads the reply.
 */
#include "engine/storage/database_manager.h"

#include <algorithm>
#include <exception>
#include <functional>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/comparers.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/journal.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr size_t kMaxNameLength = 60;

// A listed table name as the table managers carry it: without directory and extension, at most 60 characters.
std::string ListedTableName(const std::string& name, const std::string& extension) {
  // Cut after stripping, so that directory and extension do not count towards the 60 characters.
  return StripFilePathAndExtension(name, extension).substr(0, kMaxNameLength);
}

// Clears a flag when the scope ends, also on an exception.
class TFlagScope {
 public:
  // At the end the flag gets the opposite of value, not what it held before, so two scopes on one
  // flag must not nest: the inner one would clear it for the outer.
  TFlagScope(bool& flag, bool value) : FFlag(flag), FRestore(!value) { FFlag = value; }
  ~TFlagScope() { FFlag = FRestore; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;

 private:
  bool& FFlag;
  bool FRestore;
};

// Holds the session's request lock for one remote request.
class TRequestLock {
 public:
  // If StartRemoteRequest throws, the object was never built and EndRemoteRequest is not called.
  explicit TRequestLock(TNORVEXSessionManager& session) : FSession(session) { FSession.StartRemoteRequest(); }
  ~TRequestLock() { FSession.EndRemoteRequest(); }
  TRequestLock(const TRequestLock&) = delete;
  TRequestLock& operator=(const TRequestLock&) = delete;

 private:
  TNORVEXSessionManager& FSession;
};

// The server's interim replies of a backup or restore.
constexpr uint16_t kSteppedProgressCallback = 4;
constexpr uint16_t kLogCallback = 5;
// Servers from this version on take a table list with request 110.
constexpr int64_t kTransactionTableListVersion = 40600;

}  // namespace

TNORVEXDatabaseManager::TNORVEXDatabaseManager(TNORVEXSessionManager& owner, const std::string& name,
                                               const std::string& directory)
    : FSessionManager(owner), FName(name.substr(0, kMaxNameLength)), FDirectory(directory) {
  // FLockManager stays null for a remote session, which is why the transaction code tests it
  // before each use.
  if (!FSessionManager.GetIsRemote()) {
    FLockManager = std::make_unique<TNORVEXDatabaseLockManager>(*this);
    FLockManager->Open();
    // Known only once the lock manager is open. A read-only database then ignores transaction
    // starts and refuses to create, rename or delete tables.
    FReadOnly = FLockManager->ReadOnly();
  }
}

TNORVEXDatabaseManager::~TNORVEXDatabaseManager() {
  // The component that wraps this manager goes first, while the manager is whole: its destructor looks here
  // to tell whether this manager still holds it.
  FCallbackDatabaseObject.reset();
  try {
    // False skips the reset of cursors and tables, as they are freed right below.
    Reset(false);
  } catch (const std::exception&) {
    // A destructor may not raise: the rollback's failure is dropped; the table managers freed below drop their
    // caches and release their locks as their files close.
  }
  {
    // While FFreeing is set, RemoveCursor and RemoveStatementManager return null, so a call to
    // them during the clearing does not touch a list that is being emptied.
    TFlagScope freeing(FFreeing, true);
    FStatementManagerList.clear();
    FCursorList.clear();
  }
  // These are plain pointers into FTableManagers, so they go before the managers they point to.
  FTransactionTableManagers.clear();
  while (!FTableManagers.empty()) FTableManagers.pop_back();
  // Freed after the table managers, so that the database's lock manager outlives each of them.
  FLockManager.reset();
}

// ---- Database services ----

TNORVEXEngineManager& TNORVEXDatabaseManager::GetEngineManager() { return *FSessionManager.EngineManager(); }

bool TNORVEXDatabaseManager::GetInMemory() const { return SameText(FName, "Memory"); }

std::string TNORVEXDatabaseManager::GetProperDatabaseName() const {
  if (FSessionManager.GetIsRemote() || FSessionManager.GetIsServer()) return FName;
  return RemoveBS(FDirectory);
}

void TNORVEXDatabaseManager::ListTableNames(std::vector<std::string>& names, bool partialDirectory) {
  names.clear();
  if (GetIsRemote()) {
    RemoteRequest(
        REQUEST_GETTABLENAMES, [this] { FSessionManager.Channel().PackValue<int32_t>(FRemoteID); },
        [this, &names] {
          TNORVEXStringList list;
          UnpackList(list);
          for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
        });
    return;
  }
  TNORVEXEngineManager& engine = GetEngineManager();
  // The partial mask takes the directory as a prefix and asks for the tables in every directory
  // that begins that way; the plain mask stays inside FDirectory.
  const std::string mask = partialDirectory ? RemoveBS(FDirectory) + "*/*" + engine.FDataExtension
                                            : FDirectory + "*" + engine.FDataExtension;
  engine.GetFileNames(GetInMemory(), mask, {}, names);
}

bool TNORVEXDatabaseManager::GetIsRemote() const { return FSessionManager.GetIsRemote(); }

bool TNORVEXDatabaseManager::GetConnected() const { return FSessionManager.GetConnected(); }

bool TNORVEXDatabaseManager::GetIsEncrypted() const { return FSessionManager.GetIsEncrypted(); }

int64_t TNORVEXDatabaseManager::GetRemoteEngineVersion() const { return FSessionManager.GetRemoteEngineVersion(); }

uint32_t TNORVEXDatabaseManager::GetRemoteEngineBuildNumber() const {
  return FSessionManager.GetRemoteEngineBuildNumber();
}

uint16_t TNORVEXDatabaseManager::GetProgressPercent() const { return FSessionManager.GetProgressPercent(); }

// Callers count on this not returning: OpenTable, CloseTable and the others have no other path
// after the call.
void TNORVEXDatabaseManager::RaiseDatabaseError(uint16_t code, const std::string& tableName) const {
  const std::string database = GetProperDatabaseName();
  FSessionManager.EngineManager()->RaiseError(code, {.DatabaseName = database, .TableName = tableName});
}

// ---- Reset, cursors and statements ----

void TNORVEXDatabaseManager::Reset(bool resetCursors) {
  TFlagScope resetting(FResetting, true);
  FCallbackDatabaseObject.reset();
  // Rolled back while cursors and statements are still as they were. For a remote session no
  // rollback is sent from here.
  if (!FSessionManager.GetIsRemote()) RollbackTransaction(false);
  ResetStatementManagers();
  if (resetCursors) {
    ResetCursors();
    ResetTables();
  }
}

void TNORVEXDatabaseManager::ResetCursors() {
  // The size is read anew on each pass and no iterator is held, so a Reset that shortens the list
  // does not upset the loop. The statement loop below works the same way.
  for (size_t i = 0; i < FCursorList.size(); ++i) FCursorList[i]->Reset();
}

void TNORVEXDatabaseManager::ResetStatementManagers() {
  for (size_t i = 0; i < FStatementManagerList.size(); ++i) FStatementManagerList[i]->Reset();
}

void TNORVEXDatabaseManager::AddCursor(std::unique_ptr<TNORVEXDatabaseCursor> cursor) {
  FCursorList.push_back(std::move(cursor));
}

// Hands ownership back: the cursor is freed when the caller lets the result go. Null means that it
// is not held here or that the manager is being freed.
std::unique_ptr<TNORVEXDatabaseCursor> TNORVEXDatabaseManager::RemoveCursor(TNORVEXDatabaseCursor* cursor) {
  if (FFreeing) return nullptr;
  for (auto it = FCursorList.begin(); it != FCursorList.end(); ++it) {
    if (it->get() == cursor) {
      // Moved out first, because the erase would otherwise destroy the cursor.
      std::unique_ptr<TNORVEXDatabaseCursor> removed = std::move(*it);
      FCursorList.erase(it);
      return removed;
    }
  }
  return nullptr;
}

void TNORVEXDatabaseManager::AddStatementManager(std::unique_ptr<TNORVEXDatabaseStatement> statement) {
  FStatementManagerList.push_back(std::move(statement));
}

// Follows RemoveCursor, with ownership going to the caller in the same way.
std::unique_ptr<TNORVEXDatabaseStatement> TNORVEXDatabaseManager::RemoveStatementManager(
    TNORVEXDatabaseStatement* statement) {
  if (FFreeing) return nullptr;
  for (auto it = FStatementManagerList.begin(); it != FStatementManagerList.end(); ++it) {
    if (it->get() == statement) {
      std::unique_ptr<TNORVEXDatabaseStatement> removed = std::move(*it);
      FStatementManagerList.erase(it);
      return removed;
    }
  }
  return nullptr;
}

// Compares addresses and does not follow the pointer it is given.
bool TNORVEXDatabaseManager::HoldsStatementManager(const TNORVEXDatabaseStatement* statement) const {
  for (const auto& held : FStatementManagerList) {
    if (held.get() == statement) return true;
  }
  return false;
}

TNORVEXDatabaseCursor* TNORVEXDatabaseManager::FindCursorByRemoteID(int32_t id) const {
  for (const auto& cursor : FCursorList)
    if (cursor->RemoteID() == id) return cursor.get();
  return nullptr;
}

void TNORVEXDatabaseManager::CheckCallbacks(void* newClientData) {
  FSteppedProgressCallback.SetData(newClientData);
  for (const auto& cursor : FCursorList) cursor->CheckCallbacks(newClientData);
  for (const auto& statement : FStatementManagerList) statement->CheckCallbacks(newClientData);
}

// ---- Tables ----

bool TNORVEXDatabaseManager::FindTable(const std::string& tableName, int32_t& index) const {
  // On a miss index is the place to insert at, which OpenTable and CreateTable use directly. With
  // A, C and E in the list, a search for D looks at C, then at E, and ends with index 2, in front
  // of E.
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FTableManagers.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareTables(FTableManagers[static_cast<size_t>(middle)]->GetTableName(), tableName);
    if (c == 0) {
      index = middle;
      return true;
    }
    if (c < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  index = low;
  return false;
}

// Searches by address, as the caller has a manager and not a name; -1 means that this database
// does not hold it.
int32_t TNORVEXDatabaseManager::IndexOfTable(const TNORVEXTableManager* tableManager) const {
  for (size_t i = 0; i < FTableManagers.size(); ++i)
    if (FTableManagers[i].get() == tableManager) return static_cast<int32_t>(i);
  return -1;
}

void TNORVEXDatabaseManager::InsertTable(std::unique_ptr<TNORVEXTableManager> tableManager) {
  int32_t index = 0;
  // The result is not needed, since index is a valid insert place either way.
  FindTable(tableManager->GetTableName(), index);
  FTableManagers.insert(FTableManagers.begin() + index, std::move(tableManager));
}

// Finds or makes the table's manager and opens it. A table that is in use, in a transaction or
// kept open must be shareable; an idle one first takes over the new options.
TNORVEXTableManager* TNORVEXDatabaseManager::OpenTable(const std::string& existingTableName,
                                                       const std::string& existingErrorTableName,
                                                       const TNORVEXOpenTableOptions& options) {
  // A table opened during a transaction over the whole database joins it. A restricted transaction
  // keeps to its list, and result sets stay out.
  const bool joinTransaction = FInTransaction && !FRestrictedTransaction && !options.IsResultSet;
  int32_t index = 0;
  if (FindTable(existingTableName, index)) {
    TNORVEXTableManager* table = FTableManagers[static_cast<size_t>(index)].get();
    // A system open of a table that already has a manager returns it as it is, without another
    // open.
    if (options.IsSystemOpen) return table;
    if (table->UseCount() > 0 || table->InTransaction() || FKeepTablesOpen) {
      // Exclusive use on either side refuses the open, except where the table has no users and
      // only the transaction still holds it.
      if ((table->GetExclusive() || options.IsExclusive) && !(table->UseCount() == 0 && table->InTransaction()))
        RaiseDatabaseError(NORVEX_OSEACCES, existingTableName);
      table->OpenTable(false, options.DoHeaderChecks);
      if (IsClientUse(options.IsResultSet, options.IsSourceTable)) table->IncClientUseCount();
    } else {
      // Nobody uses the table here, so the settings of its last use are replaced before the files
      // open.
      table->SetExclusive(options.IsExclusive);
      table->SetTemporary(options.IsTemporary);
      table->OpenTable(false, options.DoHeaderChecks);
      if (IsClientUse(options.IsResultSet, options.IsSourceTable)) table->IncClientUseCount();
      // The branch above has taken the tables already in a transaction, so none is started twice.
      if (joinTransaction) table->StartTransaction();
    }
    return table;
  }
  auto table = std::make_unique<TNORVEXTableManager>(*this);
  table->SetTableName(existingTableName);
  table->SetErrorTableName(existingErrorTableName);
  table->SetExclusive(options.IsExclusive);
  table->SetTemporary(options.IsTemporary);
  table->SetReadOnly(FReadOnly);
  table->OpenTable(options.IsSystemOpen, options.DoHeaderChecks);
  if (!options.IsSystemOpen && IsClientUse(options.IsResultSet, options.IsSourceTable)) table->IncClientUseCount();
  if (joinTransaction) table->StartTransaction();
  TNORVEXTableManager* result = table.get();
  // The list changes only after open and start have succeeded. If either throws, the unique_ptr
  // frees the new manager and the list stays as it was.
  FTableManagers.insert(FTableManagers.begin() + index, std::move(table));
  return result;
}

// Closes one use and drops the manager once nothing needs it: no users, no transaction, and either
// not kept open or exclusive.
void TNORVEXDatabaseManager::CloseTable(TNORVEXTableManager* existingTableManager,
                                        const TNORVEXCloseTableOptions& options) {
  const int32_t index = IndexOfTable(existingTableManager);
  // The name is read through the pointer, so the manager must still exist even when it is not in
  // this list.
  if (index < 0) RaiseDatabaseError(NORVEX_OSENOENT, existingTableManager->ErrorTableName());
  TNORVEXTableManager* table = existingTableManager;
  if (options.IsSystemOpen) {
    table->CloseTable(options.FreeIfTemporary, true);
    // A system close does not look at FKeepTablesOpen: users and the transaction alone keep the
    // manager.
    if (table->UseCount() == 0 && !table->InTransaction())
      FTableManagers.erase(FTableManagers.begin() + index);
    return;
  }
  // The count can already be 0, as when CloseUnusedTables passes a table that only a transaction
  // had held; then there is just the manager to drop.
  if (table->UseCount() > 0) table->CloseTable(options.FreeIfTemporary, false);
  if (table->UseCount() == 0 && !table->InTransaction() && (!FKeepTablesOpen || table->GetExclusive())) {
    // This frees the manager, so the client count is lowered only in the other branch, where it
    // lives on.
    FTableManagers.erase(FTableManagers.begin() + index);
  } else if (IsClientUse(options.IsResultSet, options.IsSourceTable)) {
    table->DecClientUseCount();
  }
}

TNORVEXTableManager* TNORVEXDatabaseManager::CreateTable(const std::string& tableName,
                                                         const TNORVEXDataHeaderValues& header, uint16_t fieldCount,
                                                         const TNORVEXFieldDefinition* fieldDefinitions,
                                                         uint8_t secondaryIndexCount,
                                                         const TNORVEXIndexDefinitions& indexDefinitions,
                                                         const TNORVEXCreateTableOptions& options) {
  CheckNotReadOnly(tableName);
  int32_t index = 0;
  if (FindTable(tableName, index)) {
    TNORVEXTableManager* table = FTableManagers[static_cast<size_t>(index)].get();
    // An idle manager of that name is reused; one with users or a transaction must not have its
    // files replaced beneath it.
    if (table->UseCount() > 0 || table->InTransaction()) RaiseDatabaseError(NORVEX_OSEACCES, tableName);
    table->SetExclusive(true);
    table->SetTemporary(options.IsTemporary);
    table->CreateTable(header, fieldCount, fieldDefinitions, secondaryIndexCount, indexDefinitions,
                       options.UseTemporaryFlag, options.IsResultSet);
    return table;
  }
  auto table = std::make_unique<TNORVEXTableManager>(*this);
  table->SetTableName(tableName);
  table->SetErrorTableName(tableName);
  table->SetExclusive(true);
  table->SetTemporary(options.IsTemporary);
  table->CreateTable(header, fieldCount, fieldDefinitions, secondaryIndexCount, indexDefinitions,
                     options.UseTemporaryFlag, options.IsResultSet);
  TNORVEXTableManager* result = table.get();
  FTableManagers.insert(FTableManagers.begin() + index, std::move(table));
  return result;
}

// Files kept open without users would still be held during a rename or delete. The flag is lowered
// for this one close and raised again on both ways out.
void TNORVEXDatabaseManager::CloseKeptFiles(TNORVEXTableManager& tableManager) {
  if (!FKeepTablesOpen) return;
  FKeepTablesOpen = false;
  try {
    tableManager.CloseTable(true, false);
  } catch (...) {
    FKeepTablesOpen = true;
    throw;
  }
  FKeepTablesOpen = true;
}

void TNORVEXDatabaseManager::RenameTable(const std::string& existingTableName, TNORVEXDatabaseManager& newDatabase,
                                         const std::string& newTableName, bool backupExtensions) {
  CheckNotReadOnly(existingTableName);
  int32_t index = 0;
  if (!FindTable(existingTableName, index)) {
    // A table without a manager is handled by one made for this call, which never enters the list.
    TNORVEXTableManager table(*this);
    table.SetTableName(existingTableName);
    table.SetErrorTableName(existingTableName);
    table.RenameTable(newDatabase, newTableName, backupExtensions);
    return;
  }
  TNORVEXTableManager* table = FTableManagers[static_cast<size_t>(index)].get();
  if (table->UseCount() > 0) RaiseDatabaseError(NORVEX_OSEACCES, existingTableName);
  CloseKeptFiles(*table);
  table->RenameTable(newDatabase, newTableName, backupExtensions);
  // The manager's name must follow its files, or FindTable would find a table that is gone. Files that left
  // the database, or became backup files, leave no table behind: their manager goes.
  std::unique_ptr<TNORVEXTableManager> moved = std::move(FTableManagers[static_cast<size_t>(index)]);
  // Taken out before the name changes: the list is sorted by name, and InsertTable has to find the
  // new place.
  FTableManagers.erase(FTableManagers.begin() + index);
  // Returning here frees moved and with it the manager.
  if (&newDatabase != this || backupExtensions) return;
  const std::string name = ListedTableName(newTableName, GetEngineManager().FDataExtension);
  moved->SetTableName(name);
  moved->SetErrorTableName(name);
  InsertTable(std::move(moved));
}

void TNORVEXDatabaseManager::DeleteTable(const std::string& existingTableName) {
  CheckNotReadOnly(existingTableName);
  int32_t index = 0;
  if (!FindTable(existingTableName, index)) {
    TNORVEXTableManager table(*this);
    table.SetTableName(existingTableName);
    table.SetErrorTableName(existingTableName);
    table.DeleteTable();
    return;
  }
  TNORVEXTableManager* table = FTableManagers[static_cast<size_t>(index)].get();
  if (table->UseCount() > 0) RaiseDatabaseError(NORVEX_OSEACCES, existingTableName);
  CloseKeptFiles(*table);
  table->DeleteTable();
  // Last, so that a delete that throws leaves the manager in the list.
  FTableManagers.erase(FTableManagers.begin() + index);
}

bool TNORVEXDatabaseManager::TableExists(const std::string& searchTableName, bool openOnly, bool isTemporary) {
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string& extension = isTemporary ? engine.FDataTempExtension : engine.FDataExtension;
  int32_t index = 0;
  // A table with a manager counts as existing, without a look at the files or a request to the
  // server.
  if (FindTable(ListedTableName(searchTableName, extension), index)) return true;
  // With openOnly the search ends here, which lets StartTransaction ask whether a table still has
  // to be opened.
  if (openOnly) return false;
  if (GetIsRemote()) {
    bool exists = false;
    RemoteRequest(
        REQUEST_TABLEEXISTS,
        [&] {
          FSessionManager.Channel().PackValue<int32_t>(FRemoteID);
          FSessionManager.Channel().PackString(searchTableName);
        },
        [&] { exists = FSessionManager.Channel().UnpackValue<uint8_t>() != 0; });
    return exists;
  }
  return engine.FileExists(EnsureFileExt(FDirectory + searchTableName, extension, extension), GetInMemory());
}

// Tries the thread's prefix with 0, 1, 2 and so on up to 65535 and returns the first name not
// found, or an empty string when all 65536 are taken. The name is not reserved: nothing is created
// here.
std::string TNORVEXDatabaseManager::GetTempTableName() {
  const std::string prefix = TNORVEXFileRegistry::TempFilePrefix(OSGetThreadID());
  const std::string& extension = GetEngineManager().FDataExtension;
  for (uint32_t counter = 0; counter <= 0xFFFF; ++counter) {
    const std::string name = prefix + std::to_string(counter) + extension;
    if (!TableExists(name, false, true)) return name;
  }
  return {};
}

void TNORVEXDatabaseManager::CheckNotReadOnly(const std::string& tableName) const {
  if (FReadOnly) RaiseDatabaseError(NORVEX_OSEACCES, tableName);
}

void TNORVEXDatabaseManager::CloseUnusedTables() {
  // Runs backwards because CloseTable may erase entry i; the size is tested again in case further
  // entries went with it.
  for (int32_t i = static_cast<int32_t>(FTableManagers.size()) - 1; i >= 0; --i) {
    if (i >= static_cast<int32_t>(FTableManagers.size())) continue;
    TNORVEXTableManager* table = FTableManagers[static_cast<size_t>(i)].get();
    if (table->UseCount() == 0) CloseTable(table, {.FreeIfTemporary = true});
  }
}

// ---- Transactions ----

void TNORVEXDatabaseManager::FireTransactionTrigger(uint8_t triggerType, const TNORVEXStringList* tables) {
  if (FSuppressTriggers) return;
  GetEngineManager().TransactionTrigger(triggerType, &FSessionManager, this, tables);
}

namespace {

// One step of giving back what a failed start took: its own failure must not hide the start's error, nor keep
// the steps after it from running.
void ReleaseAfterFailedStart(const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
  }
}

}  // namespace

void TNORVEXDatabaseManager::StartTransaction(bool noRemoteCall, const TNORVEXStringList* tablesList) {
  // Transactions do not nest: a start while one is running returns without an error and without a
  // count.
  if (FReadOnly || FInTransaction) return;
  // The client of a transaction the server rolled back rolls back before anything else is written.
  CheckTransactionLost();
  TNORVEXEngineManager& engine = GetEngineManager();
  const bool remote = GetIsRemote();
  if (remote && !noRemoteCall) {
    // The server starts first, so if it refuses, the exception leaves before anything local has
    // changed.
    RemoteRequest(REQUEST_STARTTRANS, [&] {
      TNORVEXRemoteChannel& channel = FSessionManager.Channel();
      channel.PackValue<int32_t>(FRemoteID);
      // An older server gets the database ID alone.
      if (GetRemoteEngineVersion() < kTransactionTableListVersion) return;
      if (tablesList == nullptr) {
        // A count of 0 reads like an empty list, which this side also takes as a transaction over
        // all tables.
        channel.PackValue<int32_t>(0);
      } else {
        PackList(*tablesList);
      }
    });
  }
  // A start that fails after the server's has begun ends the server's too, so that it keeps no lock.
  const auto giveBackRemote = [&] {
    if (remote && !noRemoteCall)
      ReleaseAfterFailedStart([this] {
        RemoteRequest(REQUEST_ROLLBACKTRANS, [this] { FSessionManager.Channel().PackValue<int32_t>(FRemoteID); });
      });
  };
  // A list with names restricts the transaction to those tables; a missing or empty one goes on to
  // the start over the whole database below.
  if (tablesList != nullptr && !tablesList->Empty()) {
    FRestrictedTransaction = true;
    // The server opens a remote database's listed tables itself.
    for (int i = 0; i < tablesList->Count() && !remote; ++i) {
      const std::string name = ListedTableName(tablesList->Get(i), engine.FDataExtension);
      // Each listed table needs a manager first, because the search below goes through
      // FTableManagers alone.
      if (!TableExists(name, true, false))
        OpenTable(name, name, {.IsSystemOpen = true, .DoHeaderChecks = true});
    }
    try {
      FTransactionTableManagers.clear();
      // Walking the managers and leaving at the first match takes a table once, even when the list
      // names it twice.
      for (const auto& table : FTableManagers) {
        for (int i = 0; i < tablesList->Count(); ++i) {
          if (CompareTables(table->GetTableName(), ListedTableName(tablesList->Get(i), engine.FDataExtension)) ==
              0) {
            FTransactionTableManagers.push_back(table.get());
            break;
          }
        }
      }
      // Every process takes the tables' transaction bytes in ascending table ID, so that two restricted
      // transactions never wait for each other in a circle.
      std::stable_sort(FTransactionTableManagers.begin(), FTransactionTableManagers.end(),
                       [](const TNORVEXTableManager* a, const TNORVEXTableManager* b) {
                         return CompareTableIDs(*a, *b) < 0;
                       });
      for (TNORVEXTableManager* table : FTransactionTableManagers) table->StartTransaction();
      // A copy, because the names are needed again at commit or rollback, when the caller's list
      // may be gone.
      FTransactionTables = std::make_unique<TNORVEXStringList>();
      FTransactionTables->Assign(*tablesList);
      // Set ahead of the trigger, so that code run by it finds the transaction in progress.
      FInTransaction = true;
      FireTransactionTrigger(NORVEX_TRANSACTION_START, tablesList);
    } catch (...) {
      // Every table gives back what the start took, whatever fails on the way: the start's error is reported.
      for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
        ReleaseAfterFailedStart([table = *it] { table->RollbackTransaction(); });
      FTransactionTableManagers.clear();
      FTransactionTables.reset();
      FInTransaction = false;
      giveBackRemote();
      throw;
    }
    return;
  }
  // May still be true from the last transaction, since commit and rollback leave it as it was.
  FRestrictedTransaction = false;
  // Stands outside the try: if the lock is not granted, there is no lock to give back and no table
  // to roll back.
  if (FLockManager != nullptr) FLockManager->TransLockDatabase();
  try {
    for (const auto& table : FTableManagers) table->StartTransaction();
    FInTransaction = true;
    FireTransactionTrigger(NORVEX_TRANSACTION_START, nullptr);
  } catch (...) {
    for (const auto& table : FTableManagers) ReleaseAfterFailedStart([&table] { table->RollbackTransaction(); });
    if (FLockManager != nullptr) ReleaseAfterFailedStart([this] { FLockManager->TransUnlockDatabase(); });
    FInTransaction = false;
    giveBackRemote();
    throw;
  }
}

void TNORVEXDatabaseManager::CommitTransaction(bool forceFlush, bool releaseLocks, bool noRemoteCall) {
  // Comes before the test below, because a lost transaction has already cleared FInTransaction and
  // the commit would otherwise return as if it had succeeded.
  CheckTransactionLost();
  if (FReadOnly || !FInTransaction) return;
  if (GetIsRemote() && !noRemoteCall) {
    RemoteRequest(REQUEST_COMMITTRANS, [&] {
      TNORVEXRemoteChannel& channel = FSessionManager.Channel();
      channel.PackValue<int32_t>(FRemoteID);
      channel.PackValue<uint8_t>(releaseLocks ? 1 : 0);
      channel.PackValue<uint8_t>(forceFlush ? 1 : 0);
    });
    // The server ends its transaction with every commit: so does the client, or its next changes would run
    // in a transaction the server no longer has.
    releaseLocks = true;
  }
  // False means that nothing has been written or locked yet, so the tables are committed directly
  // here.
  if (!CommitJournaled(forceFlush, releaseLocks)) {
    if (FRestrictedTransaction) {
      // The reverse of the order in which the tables were started.
      for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
        (*it)->CommitTransaction(forceFlush, releaseLocks);
    } else {
      if (FLockManager != nullptr) FLockManager->TransWriteLockDatabase();
      try {
        for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
          (*it)->CommitTransaction(forceFlush, releaseLocks);
      } catch (...) {
        // Only the write lock goes back. The transaction is still in progress, and a rollback
        // releases its own lock.
        if (FLockManager != nullptr) FLockManager->TransWriteUnlockDatabase();
        throw;
      }
      if (FLockManager != nullptr) {
        // Both locks go in one call when the transaction ends; otherwise it keeps its own lock and
        // gives up only the write lock.
        if (releaseLocks)
          FLockManager->TransWriteUnlockAndUnlockDatabase();
        else
          FLockManager->TransWriteUnlockDatabase();
      }
    }
  }
  // Without releaseLocks the changes are written and the transaction goes on: no trigger fires and
  // no table is closed.
  if (!releaseLocks) return;
  FInTransaction = false;
  // Moved out, so the member is already empty when the trigger runs while the names live on until
  // this method returns.
  const std::unique_ptr<TNORVEXStringList> tables = std::move(FTransactionTables);
  FireTransactionTrigger(NORVEX_TRANSACTION_COMMIT, FRestrictedTransaction ? tables.get() : nullptr);
  // Tables whose users closed them during the transaction were held for it and can go now.
  CloseUnusedTables();
}

// Commits by way of a journal, so that a failure half-way can put the files back. Returns false
// with nothing locked or written for an in-memory database or when no table has changes to
// journal; a failure is cleaned up and thrown.
bool TNORVEXDatabaseManager::CommitJournaled(bool forceFlush, bool releaseLocks) {
  if (GetInMemory()) return false;
  // The tables of the transaction in table order (the first with changes names the journal), and the order in
  // which they are written.
  std::vector<TNORVEXTableManager*> tables;
  if (FRestrictedTransaction) {
    tables = FTransactionTableManagers;
  } else {
    for (const auto& table : FTableManagers) tables.push_back(table.get());
  }
  // Read-only tables and tables outside the transaction take no part in the locking or the commit.
  std::erase_if(tables, [](const TNORVEXTableManager* t) { return t->ReadOnly() || !t->InTransaction(); });
  std::vector<TNORVEXTableManager*> journaled;
  // Only these go into the journal, but all the tables left above are locked and committed.
  for (TNORVEXTableManager* t : tables)
    if (t->JournalApplies() && t->HasPendingWrites()) journaled.push_back(t);
  if (journaled.empty()) return false;

  // Every table's write range for the whole commit, so that none is read half written and none changes
  // before the journal is finished: a transaction over all tables takes them at once; a restricted one in
  // ascending table ID (it holds their transaction bytes, so nobody else waits for these ranges).
  std::vector<TNORVEXTableManager*> locked;
  if (!FRestrictedTransaction) {
    if (FLockManager != nullptr) FLockManager->TransWriteLockDatabase();
  } else {
    try {
      for (TNORVEXTableManager* t : tables) {
        TNORVEXTableLockManager* locks = t->TableLockManager();
        if (locks == nullptr) continue;
        locks->WriteLock(false);
        // Noted after the lock was granted, so the handler does not release one that was never
        // taken.
        locked.push_back(t);
      }
    } catch (...) {
      for (TNORVEXTableManager* t : locked) {
        try {
          t->TableLockManager()->WriteUnlock(false);
        } catch (...) {
        }
      }
      throw;
    }
  }

  TNORVEXCommitJournal journal(GetEngineManager(), FDirectory, forceFlush || FSessionManager.GetForceBufferFlush());
  // The tables hold a pointer to a local object, so both ways out must set it back to null before
  // this call ends.
  for (TNORVEXTableManager* t : tables) t->SetCommitJournal(&journal);
  try {
    // Begin comes ahead of the first table's commit, so the journal is in place before the files
    // change.
    journal.Begin(journaled);
    for (auto it = tables.rbegin(); it != tables.rend(); ++it) (*it)->CommitTransaction(forceFlush, releaseLocks);
    // Until Finish has returned, an exception still leads to the rollback of the journal below.
    journal.Finish();
  } catch (...) {
    // Kept in a variable because each table is handed the error, and it is thrown again only after
    // the clean-up.
    std::exception_ptr error = std::current_exception();
    // Every file back as before the commit (or the journal left for the next lock on the tables), and every
    // table's caches dropped: the transaction is over when it was to end, or goes on without its changes.
    journal.Rollback();
    for (TNORVEXTableManager* t : tables) {
      t->SetCommitJournal(nullptr);
      t->AbortCommit(releaseLocks, error);
    }
    if (!FRestrictedTransaction && FLockManager != nullptr) {
      try {
        // A failure to unlock is dropped, so that the commit's own error is the one reported.
        FLockManager->TransWriteUnlockDatabase();
      } catch (...) {
      }
    }
    std::rethrow_exception(error);
  }
  for (TNORVEXTableManager* t : tables) t->SetCommitJournal(nullptr);
  // Starts only after all tables have let go of the journal.
  for (TNORVEXTableManager* t : tables) t->EndCommit(releaseLocks);
  // The database locks go last, once each table has ended its part.
  if (!FRestrictedTransaction && FLockManager != nullptr) {
    if (releaseLocks)
      FLockManager->TransWriteUnlockAndUnlockDatabase();
    else
      FLockManager->TransWriteUnlockDatabase();
  }
  return true;
}

// Rolls the transaction back without a request and remembers that it was lost: the next start or
// commit raises an error until RollbackTransaction clears the mark. False means that there was no
// transaction to lose.
bool TNORVEXDatabaseManager::LoseTransaction() {
  if (FReadOnly || !FInTransaction) return false;
  try {
    RollbackTransaction(true);
  } catch (...) {
    FTransactionLost = true;
    throw;
  }
  // Set after the rollback, because RollbackTransaction clears the mark as its first step.
  FTransactionLost = true;
  return true;
}

void TNORVEXDatabaseManager::CheckTransactionLost() const {
  if (FTransactionLost)
    FSessionManager.EngineManager()->RaiseError(NORVEX_TRANSACTIONLOST, {.DatabaseName = GetProperDatabaseName()});
}

void TNORVEXDatabaseManager::RollbackTransaction(bool noRemoteCall) {
  // Cleared before the return below, since a lost transaction is no longer in progress; this call
  // is how its client gets past the error.
  FTransactionLost = false;
  if (FReadOnly || !FInTransaction) return;
  if (GetIsRemote() && !noRemoteCall)
    RemoteRequest(REQUEST_ROLLBACKTRANS, [this] { FSessionManager.Channel().PackValue<int32_t>(FRemoteID); });
  // Every table rolls back and the database range goes whatever fails on the way; the first error is reported.
  std::exception_ptr error;
  const auto keepFirstError = [&error](const std::function<void()>& step) {
    try {
      step();
    } catch (...) {
      if (!error) error = std::current_exception();
    }
  };
  if (FRestrictedTransaction) {
    for (auto it = FTransactionTableManagers.rbegin(); it != FTransactionTableManagers.rend(); ++it)
      keepFirstError([table = *it] { table->RollbackTransaction(); });
  } else {
    for (auto it = FTableManagers.rbegin(); it != FTableManagers.rend(); ++it)
      keepFirstError([table = it->get()] { table->RollbackTransaction(); });
    if (FLockManager != nullptr) keepFirstError([this] { FLockManager->TransUnlockDatabase(); });
  }
  // The transaction is over even if a table failed, so the state is settled before the error is
  // thrown.
  FInTransaction = false;
  const std::unique_ptr<TNORVEXStringList> tables = std::move(FTransactionTables);
  // After an error neither the trigger fires nor are unused tables closed.
  if (error) std::rethrow_exception(error);
  FireTransactionTrigger(NORVEX_TRANSACTION_ROLLBACK, FRestrictedTransaction ? tables.get() : nullptr);
  CloseUnusedTables();
}

void TNORVEXDatabaseManager::CheckTransaction() {
  // Ends a transaction still in progress by saving it, flushed and with its locks released, not by
  // rolling it back.
  if (FInTransaction) CommitTransaction(true, true, false);
}

// ---- Progress and log ----

void TNORVEXDatabaseManager::DoSteppedProgress(const std::string& status, uint16_t percentDone) {
  if (!FSteppedProgressCallback.Assigned()) return;
  // What arrives from a server is passed on unchanged; only a local status is taken for a file
  // name and reworded.
  if (FSessionManager.GetIsRemote()) {
    FSteppedProgressCallback.Call(status, percentDone);
    return;
  }
  // Cuts a path down to its file name: for a table orders, the path of its data file is reported
  // as "orders (data)".
  const size_t slash = status.find_last_of("/\\:");
  const std::string name = slash == std::string::npos ? status : status.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // A name without an extension gives no hint of the kind of file and is not reported; neither is
  // an extension that matches none of the three below.
  if (dot == std::string::npos) return;
  const std::string root = name.substr(0, dot);
  const std::string extension = name.substr(dot);
  TNORVEXEngineManager& engine = GetEngineManager();
  if (OSCompareFileNames(extension, engine.FDataExtension) == 0)
    FSteppedProgressCallback.Call(root + " (data)", percentDone);
  else if (OSCompareFileNames(extension, engine.FIndexExtension) == 0)
    FSteppedProgressCallback.Call(root + " (indexes)", percentDone);
  else if (OSCompareFileNames(extension, engine.FBlobExtension) == 0)
    FSteppedProgressCallback.Call(root + " (BLOBs)", percentDone);
}

void TNORVEXDatabaseManager::DoLog(const std::string& text) {
  if (FLogCallback.Assigned()) FLogCallback.Call(text);
}

// ---- Remote requests ----

void TNORVEXDatabaseManager::RemoteRequest(uint16_t code, const std::function<void()>& pack,
                                          const std::function<void()>& read) {
  // Held until the reply has been read: pack and read share the session's one channel, and another
  // request in between would mix up the data.
  TRequestLock lock(FSessionManager);
  FSessionManager.CheckForConnection(true);
  TNORVEXRemoteChannel& channel = FSessionManager.Channel();
  channel.BeginPack(code);
  pack();
  channel.EndPack();
  SendReceive();
  // Comes ahead of read, so that an error sent by the server is raised and not unpacked as a
  // result.
  channel.CheckForException();
  // Empty for requests that need nothing from the reply, such as a commit or rollback.
  if (read) read();
}

void TNORVEXDatabaseManager::SendReceive() {
  uint16_t callbackType = 0;
  FSessionManager.SendReceive(callbackType);
  // The first reply may be a callback and not yet the answer, so it is looked at here before the
  // caller reads anything.
  PassCallbacks(callbackType);
}

void TNORVEXDatabaseManager::Receive() {
  uint16_t callbackType = 0;
  TNORVEXRemoteChannel& channel = FSessionManager.Channel();
  try {
    FSessionManager.Receive(callbackType);
  } catch (const EAbort&) {
    // An abort ends in the same error as any other failure, but without an attempt to connect
    // again.
    GetEngineManager().RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FSessionManager.GetRemoteLocation()});
  } catch (const std::exception&) {
    // The request may have been carried out on the server, so it is not sent again; the session is connected
    // again for the next one, and the loss goes to the caller.
    if (!channel.Connected()) {
      try {
        FSessionManager.HandleReconnect();
      } catch (const std::exception&) {
      }
    }
    GetEngineManager().RaiseError(NORVEX_REMOTECOMMLOST, {.RemoteName = FSessionManager.GetRemoteLocation()});
  }
  PassCallbacks(callbackType);
}

// Serves one interim reply, then waits for the next through Receive, which comes back here. The
// recursion ends with the first reply that is not a callback, or is of an unknown kind, and leaves
// it in the channel for RemoteRequest.
void TNORVEXDatabaseManager::PassCallbacks(uint16_t callbackType) {
  TNORVEXRemoteChannel& channel = FSessionManager.Channel();
  if (channel.ResultCode() != NORVEX_REMOTECALLBACK) return;
  if (callbackType == kSteppedProgressCallback) {
    const std::string step = channel.UnpackString();
    // Has to follow the text, as the values are unpacked in the order of the message.
    const auto percent = static_cast<uint16_t>(channel.UnpackValue<int16_t>());
    DoSteppedProgress(step, percent);
  } else if (callbackType == kLogCallback) {
    DoLog(channel.UnpackString());
  } else {
    return;
  }
  Receive();
}

// Writes the count and then the names, the layout that UnpackList reads.
void TNORVEXDatabaseManager::PackList(const TNORVEXStringList& list) {
  TNORVEXRemoteChannel& channel = FSessionManager.Channel();
  channel.PackValue<int32_t>(list.Count());
  for (int i = 0; i < list.Count(); ++i) channel.PackString(list.Get(i));
}

void TNORVEXDatabaseManager::UnpackList(TNORVEXStringList& list) {
  TNORVEXRemoteChannel& channel = FSessionManager.Channel();
  // With 40 bytes left in the reply, for example, a count of up to 10 passes the test below and 11
  // is refused.
  const int32_t count = channel.UnpackValue<int32_t>();
  // Every name is an item of at least its 4-byte length: a count the reply cannot hold is refused before
  // anything is made for it.
  if (count < 0 || count > channel.RemainingReplySize() / 4) GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  for (int32_t i = 0; i < count; ++i) list.Add(channel.UnpackString());
}

bool TNORVEXDatabaseManager::CopyProgress(void* clientData, const std::string& fileName, uint16_t percent) {
  // The cast is unchecked, so clientData must point to a TNORVEXDatabaseManager.
  static_cast<TNORVEXDatabaseManager*>(clientData)->DoSteppedProgress(fileName, percent);
  return true;
}

}  // namespace norvex
