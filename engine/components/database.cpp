/*
 * Binds a database component to a session, opens its database manager through that session, and
 * forwards transactions, backups and restores to the manager. FHandle is the central state:
 * non-null means connected, and the name, directory and session setters refuse a real change while
 * it is set. Connecting goes from the session binding and the name check to OpenDatabase;
 * disconnecting closes the data sets first and then gives the manager back. While the component is
 * loading, those setters just store their values, and the binding and name are checked later, by
 * Loaded or DoConnect.
 */
#include "engine/components/database.h"

#include <algorithm>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/session_manager.h"
#include "platform/base/code_page.h"

namespace norvex {

namespace {

std::string ForwardSlashes(std::string value) {
  std::replace(value.begin(), value.end(), '\\', '/');
  return value;
}

// Trailing separators go; a lone "/" (the root) stays.
std::string WithoutTrailingSeparators(std::string value) {
  while (value.size() > 1 && value.back() == '/') value.pop_back();
  return value;
}

// Here a lone "/" becomes empty, unlike above: "/Sales/" gives "Sales" and "//" gives "". The
// trailing run goes first, so npos below means that nothing is left.
std::string WithoutOuterSeparators(std::string value) {
  while (!value.empty() && value.back() == '/') value.pop_back();
  size_t start = value.find_first_not_of('/');
  return start == std::string::npos ? std::string() : value.substr(start);
}

void ToStringList(const std::vector<std::string>& names, TNORVEXStringList& list) {
  for (const std::string& name : names) list.Add(name);
}

bool BackupProgress(void* clientData, const std::string& step, uint16_t percentDone);
bool BackupLog(void* clientData, const std::string& logMessage);
bool RestoreProgress(void* clientData, const std::string& step, uint16_t percentDone);
bool RestoreLog(void* clientData, const std::string& logMessage);

// Removes the progress and log callbacks on every path.
class TCallbackScope {
 public:
  TCallbackScope(TNORVEXDatabaseManager& manager, void* clientData, pNORVEXSteppedProgressCallback progress,
                 pNORVEXLogCallback log)
      : FManager(manager) {
    FManager.SetSteppedProgressCallback(clientData, progress);
    FManager.SetLogCallback(clientData, log);
  }
  ~TCallbackScope() {
    FManager.SetSteppedProgressCallback(nullptr, nullptr);
    FManager.SetLogCallback(nullptr, nullptr);
  }
  // A copy's destructor would clear the callbacks while the first scope still needs them.
  TCallbackScope(const TCallbackScope&) = delete;
  TCallbackScope& operator=(const TCallbackScope&) = delete;

 private:
  TNORVEXDatabaseManager& FManager;
};

}  // namespace

std::string NormalizeDatabaseName(const std::string& name) {
  std::string result = ForwardSlashes(name);
  return ContainsDirectory(result) ? WithoutTrailingSeparators(result) : result;
}

// A friend of the component, through which the free callback functions reach its private event
// handlers. The clientData must be the TNORVEXDatabase pointer given to TCallbackScope, since a
// static_cast from void* checks nothing.
class TNORVEXDatabaseEvents {
 public:
  static bool Progress(void* clientData, const std::string& step, uint16_t percentDone, bool restore) {
    auto* db = static_cast<TNORVEXDatabase*>(clientData);
    const TSteppedProgressEvent& handler = restore ? db->FOnRestoreProgress : db->FOnBackupProgress;
    if (handler) handler(db, step, percentDone);
    // The answer is true with or without a handler; a handler can stop the flow here just by
    // raising.
    return true;
  }
  static bool Log(void* clientData, const std::string& logMessage, bool restore) {
    auto* db = static_cast<TNORVEXDatabase*>(clientData);
    const TLogEvent& handler = restore ? db->FOnRestoreLog : db->FOnBackupLog;
    if (handler) handler(db, logMessage);
    return true;
  }
};

namespace {
bool BackupProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  return TNORVEXDatabaseEvents::Progress(clientData, step, percentDone, false);
}
bool BackupLog(void* clientData, const std::string& logMessage) {
  return TNORVEXDatabaseEvents::Log(clientData, logMessage, false);
}
bool RestoreProgress(void* clientData, const std::string& step, uint16_t percentDone) {
  return TNORVEXDatabaseEvents::Progress(clientData, step, percentDone, true);
}
bool RestoreLog(void* clientData, const std::string& logMessage) {
  return TNORVEXDatabaseEvents::Log(clientData, logMessage, true);
}
}  // namespace

TNORVEXDatabase::TNORVEXDatabase(TComponent* owner) : TCustomConnection(owner) {
  // The cast gives null for a null owner as well as for an owner of another class, so both end up
  // with the default session.
  auto* ownerSession = dynamic_cast<TNORVEXSession*>(owner);
  FSession = ownerSession != nullptr ? ownerSession : &DefaultNORVEXSession();
  FSessionName = FSession->SessionName();
  FSession->AddDatabase(this);
}

TNORVEXDatabase::~TNORVEXDatabase() {
  try {
    // Closing comes before LeaveSession because DoDisconnect gives the manager back through
    // FSession. It cannot be left to the base destructor, where a virtual call no longer reaches
    // this class's DoDisconnect.
    Close();
  } catch (...) {
    // A destructor must not throw; the database manager is given back by DoDisconnect before it can fail.
  }
  LeaveSession();
}

void TNORVEXDatabase::LeaveSession() {
  if (FSession == nullptr) return;
  FSession->RemoveDatabase(this);
  FSession = nullptr;
}

void TNORVEXDatabase::CheckActive() const {
  if (FHandle == nullptr) throw EDatabaseError("Cannot perform this operation on a closed database");
}

void TNORVEXDatabase::CheckInactive() const {
  if (FHandle != nullptr) throw EDatabaseError("Cannot perform this operation on an open database");
}

// A null value just closes. Otherwise the names are taken from the manager by direct assignment,
// because the setters would raise once FHandle is set.
void TNORVEXDatabase::SetHandle(TNORVEXDatabaseManager* value) {
  if (FHandle != nullptr) Close();
  if (value == nullptr) return;
  FHandle = value;
  FAcquiredHandle = true;
  FDatabaseName = value->Name();
  FDirectory = value->Directory();
}

// ---- Names ----

void TNORVEXDatabase::SetDatabaseName(const std::string& value) {
  std::string name = NormalizeDatabaseName(value);
  if (Loading()) {
    FDatabaseName = name;
    return;
  }
  // An unchanged name returns before CheckInactive, so setting the current name again is accepted
  // even on an open database.
  if (name == FDatabaseName) return;
  CheckInactive();
  if (!name.empty() && !FTemporary && ContainsDirectory(name))
    throw EDatabaseError("Database name '" + name + "' is not valid");
  // The check runs before the assignment, so a duplicate raises and leaves the old name in place.
  ValidateName(name);
  FDatabaseName = name;
}

void TNORVEXDatabase::SetDirectory(const std::string& value) {
  // Only trailing separators go, since a leading one is part of the path: "\data\" becomes
  // "/data".
  std::string directory = WithoutTrailingSeparators(ForwardSlashes(value));
  if (Loading()) {
    FDirectory = directory;
    return;
  }
  if (directory == FDirectory) return;
  CheckInactive();
  FDirectory = directory;
}

void TNORVEXDatabase::SetRemoteDatabase(const std::string& value) {
  std::string name = WithoutOuterSeparators(ForwardSlashes(value));
  if (Loading()) {
    FRemoteDatabase = name;
    return;
  }
  if (name == FRemoteDatabase) return;
  CheckInactive();
  FRemoteDatabase = name;
}

void TNORVEXDatabase::SetSessionName(const std::string& value) {
  if (Loading()) {
    FSessionName = value;
    return;
  }
  if (value == FSessionName) return;
  CheckInactive();
  // Stored first because CheckSessionName reads FSessionName. With false, a name that finds no
  // session is no error here: the old binding stays until DoConnect requires the session.
  FSessionName = value;
  CheckSessionName(false);
}

void TNORVEXDatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // With no references counted, nothing would trigger a later close, so the connection ends now.
  if (!value && FRefCount == 0) Close();
}

void TNORVEXDatabase::SetKeepTablesOpen(bool value) {
  // The setting reaches the manager as an open option in DoConnect, so it has to be fixed before
  // connecting.
  CheckInactive();
  FKeepTablesOpen = value;
}

// Keeps database names unique within the session. An empty name or a component without a session
// passes unchecked. An unused temporary holding the name is deleted, and its destructor takes it
// off the session's list.
void TNORVEXDatabase::ValidateName(const std::string& name) {
  if (name.empty() || FSession == nullptr) return;
  TNORVEXDatabase* other = FSession->FindDatabase(name);
  if (other == nullptr || other == this) return;
  if (other->FTemporary && other->FRefCount == 0) {
    delete other;  // an unused temporary gives its name up
    return;
  }
  throw EDatabaseError("Database name '" + name + "' already exists");
}

void TNORVEXDatabase::CheckSessionName(bool required) {
  if (Destroying()) {
    FSession = nullptr;
    return;
  }
  TNORVEXEngineInstance& instance = EngineInstance();
  TNORVEXSession* session = required ? instance.GetSessionByName(FSessionName) : instance.FindSession(FSessionName);
  if (session != nullptr && session != FSession) {
    LeaveSession();
    FSession = session;
    FSession->AddDatabase(this);
  }
  try {
    // Checked even when the session did not change, since a name stored during loading has not
    // been compared yet. On a clash the name is cleared, but a move to the new session stands.
    ValidateName(FDatabaseName);
  } catch (...) {
    FDatabaseName.clear();
    throw;
  }
  if (required && FSession != nullptr) FSession->SetActive(true);
}

// ---- Connecting ----

void TNORVEXDatabase::Loaded() {
  if (!StreamedConnected()) CheckSessionName(false);
  TCustomConnection::Loaded();
}

void TNORVEXDatabase::DoConnect() {
  if (FHandle != nullptr) return;
  // Runs before the name check, so the handler can still supply a missing name.
  if (FBeforeConnectInternal) FBeforeConnectInternal(this);
  if (FDatabaseName.empty() && !FTemporary) throw EDatabaseError("Database name is missing");
  // May replace FSession and starts it, so the session's manager is fetched only afterwards.
  CheckSessionName(true);
  TNORVEXSessionManager* manager = FSession->Handle();
  TNORVEXOpenDatabaseOptions options;
  options.KeepSharedTablesOpen = FKeepTablesOpen;
  if (FSession->SessionType() == stRemote) {
    // The server's database names are in the engine's code page, as the administration calls store them.
    FHandle = manager->OpenDatabase(UTF8ToAnsi(FRemoteDatabase), "", options);
  } else {
    // Works on copies, so the component's own name and directory stay as set. A name such as
    // "/Memory/" is tested and opened as "Memory".
    std::string name = WithoutOuterSeparators(FDatabaseName);
    std::string directory = FDirectory;
    if (MemoryDirectory(name)) manager->DoGetPath(name, directory);
    FHandle = manager->OpenDatabase(name, directory, options);
  }
  FAcquiredHandle = false;
}

void TNORVEXDatabase::DoDisconnect() {
  if (FHandle == nullptr) return;
  // The data sets close while FHandle is still set.
  CloseDataSets();
  TNORVEXDatabaseManager* handle = FHandle;
  // Cleared before the manager is given back: if CloseDatabase raises, the component already
  // counts as closed and a second call returns at once.
  FHandle = nullptr;
  FRefCount = 0;
  if (FAcquiredHandle) {
    FAcquiredHandle = false;
  } else if (FSession != nullptr && FSession->Active()) {
    FSession->Handle()->CloseDatabase(handle, false);
  }
}

// ---- Transactions ----

void TNORVEXDatabase::StartTransaction(const std::vector<std::string>* tables) {
  CheckActive();
  if (FHandle->InTransaction())
    throw EDatabaseError("Database '" + FDatabaseName + "' already has an active transaction");
  // Fires before the start, so a handler that raises prevents the transaction. The commit and
  // rollback events fire after the work is done.
  if (FOnStartTransaction) FOnStartTransaction(this);
  if (tables == nullptr || tables->empty()) {
    FHandle->StartTransaction(false, nullptr);
  } else {
    TNORVEXStringList list;
    ToStringList(*tables, list);
    FHandle->StartTransaction(false, &list);
  }
}

void TNORVEXDatabase::EndTransaction(bool commit, bool forceFlush) {
  // A closed database is reported here as having no transaction, so callers may skip CheckActive.
  if (FHandle == nullptr || !FHandle->InTransaction())
    throw EDatabaseError("Database '" + FDatabaseName + "' has no active transaction");
  if (commit) {
    FHandle->CommitTransaction(forceFlush, true, false);
  } else {
    FHandle->RollbackTransaction(false);
  }
}

void TNORVEXDatabase::Commit(bool forceFlush) {
  CheckActive();
  EndTransaction(true, forceFlush);
  // An exception from the handler reaches the caller with the transaction already committed.
  if (FOnCommit) FOnCommit(this);
}

void TNORVEXDatabase::Rollback() {
  CheckActive();
  EndTransaction(false, false);
  if (FOnRollback) FOnRollback(this);
}

bool TNORVEXDatabase::InTransaction() const { return FHandle != nullptr && FHandle->InTransaction(); }

// ---- Backup and restore ----

bool TNORVEXDatabase::Backup(const std::string& backupName, const std::string& backupDescription,
                             uint8_t compression, const std::vector<std::string>& backupTables) {
  // Must come first, because the scope below dereferences FHandle.
  CheckActive();
  TNORVEXStringList tables;
  ToStringList(backupTables, tables);
  TCallbackScope scope(*FHandle, this, BackupProgress, BackupLog);
  // The two flags tell the manager whether handlers are set; on a remote session without them,
  // just the final reply comes back.
  return FHandle->Backup(backupName, backupDescription, compression, tables,
                         static_cast<bool>(FOnBackupProgress), static_cast<bool>(FOnBackupLog));
}

bool TNORVEXDatabase::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                 double& backupDateTime, std::vector<std::string>& backupTables) {
  CheckActive();
  TNORVEXStringList list;
  bool result = FHandle->BackupInfo(backupName, backupDescription, backupDateTime, list);
  // The caller's list is replaced even when the result is false, but it is kept if the call above
  // raises.
  backupTables.clear();
  for (int i = 0; i < list.Count(); ++i) backupTables.push_back(list.Get(i));
  return result;
}

bool TNORVEXDatabase::Restore(const std::string& backupName, const std::vector<std::string>& backupTables) {
  CheckActive();
  TNORVEXStringList tables;
  ToStringList(backupTables, tables);
  // Declared after the table list and destroyed before it, once Restore has returned or raised.
  TCallbackScope scope(*FHandle, this, RestoreProgress, RestoreLog);
  return FHandle->Restore(backupName, tables, static_cast<bool>(FOnRestoreProgress),
                          static_cast<bool>(FOnRestoreLog));
}

}  // namespace norvex
