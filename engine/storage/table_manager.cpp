/*
 * Binds a table's data, index and BLOB file objects into one unit that is opened, created, copied,
 * renamed and closed together, and hands out cached records, pages and blocks from them. The data
 * file leads: its header gives the index page size, the BLOB block size and whether there are BLOB
 * fields at all, so it is opened or created before the other two. Names and flags flow from the
 * manager's fields into the files through AssignTableParams, which has to run before a file is
 * touched by name. The use count and the transaction flag decide whether a close really closes. A
 * remote table skips the file work on open and is filled by the Take methods.
 */
#include "engine/storage/table_manager.h"

#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/database_services.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/index_file_layout.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr int32_t kInitialLockBits = 8192;

// Closes a file and deletes it when it exists, for a create that failed: the create's own error is what the
// caller must see, so a failure here (the file is gone already, or cannot be removed) is not reported.
void DiscardFile(TNORVEXEngineFile& file) {
  try {
    file.CloseFile();
    if (file.Exists()) file.DeleteFile();
  } catch (const ENORVEXEngineError&) {
  }
}

}  // namespace

// FRemote is read from the session once and is const, so open and close take the same branch for
// the life of the object.
TNORVEXTableManager::TNORVEXTableManager(TNORVEXDatabaseServices& owner)
    : FDatabaseManager(owner), FRemote(owner.GetSessionManager().GetIsRemote()) {
  TNORVEXEngineManager& engine = owner.GetEngineManager();
  FRecordLocks.SetBitCount(kInitialLockBits);
  FTransactionRecordLocks.SetBitCount(kInitialLockBits);
  FSemaphoreLocks.SetBitCount(static_cast<int32_t>(engine.LockLayout().FSemaphoreLockRange));
  // Made before the files, which receive this object as their table services: Encrypt and Decrypt
  // dereference FDataPassword without testing the pointer itself.
  FDataPassword = std::make_unique<TNORVEXPassword>(owner.GetSessionManager());
  const TNORVEXFileServices services = engine.FileServices();
  FDataFile = std::make_unique<TNORVEXDataFile>(services, this);
  FIndexFile = std::make_unique<TNORVEXIndexFile>(services, this);
  FBlobFile = std::make_unique<TNORVEXBlobFile>(services, this);
  FDataFile->SetDigestVerifier([this](const TMD5Digest& digest) { VerifyDigest(digest); });
}

TNORVEXTableManager::~TNORVEXTableManager() {
  try {
    CloseTable(true, false);
  } catch (const ENORVEXEngineError&) {
    // A destructor may not raise. The files close in their own destructors; what could not be written is
    // reported to nobody, as with any close that fails while the table is freed.
  }
  // Members are destroyed in reverse order of declaration, which would free FDataPassword before
  // the three files. Freeing the files here keeps the password, and the rest of the table services
  // they were given, alive until they are gone.
  FBlobFile.reset();
  FIndexFile.reset();
  FDataFile.reset();
}

// ---- Table services ----

TNORVEXEngineManager& TNORVEXTableManager::GetEngineManager() { return FDatabaseManager.GetEngineManager(); }

TNORVEXSessionManager& TNORVEXTableManager::SessionManager() const { return FDatabaseManager.GetSessionManager(); }

void TNORVEXTableManager::Encrypt(void* buffer, int32_t size) {
  if (FDataPassword->Data() != nullptr) GetEngineManager().Encrypt(FDataPassword->Data(), buffer, size);
}

void TNORVEXTableManager::Decrypt(void* buffer, int32_t size) {
  if (FDataPassword->Data() != nullptr) GetEngineManager().Decrypt(FDataPassword->Data(), buffer, size);
}

// With FErrorTableName set, errors and password requests show that name, while the files on disk
// still go by FTableName.
std::string TNORVEXTableManager::GetProperTableName() const {
  return FErrorTableName.empty() ? FTableName : FErrorTableName;
}

std::string TNORVEXTableManager::GetProperDatabaseName() const { return FDatabaseManager.GetProperDatabaseName(); }

bool TNORVEXTableManager::GetStrictChangeDetection() const {
  return SessionManager().GetStrictChangeDetection();
}

bool TNORVEXTableManager::GetForceBufferFlush() const { return SessionManager().GetForceBufferFlush(); }

// Needs HasTableLockManager() to be true: a table opened exclusively or marked read-only gets no
// lock entry, and the pointer is then null.
int32_t TNORVEXTableManager::TableID() const { return FTableManagerLocks->TableID(); }

void TNORVEXTableManager::RaiseTableError(uint16_t code) const {
  const std::string table = GetProperTableName();
  const std::string database = GetProperDatabaseName();
  FDatabaseManager.GetEngineManager().RaiseError(code, {.DatabaseName = database, .TableName = table});
}

// ---- Files ----

void TNORVEXTableManager::AssignTableParams(bool useTemporaryFlag, bool isResultSet) {
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string root = FDatabaseManager.GetDirectory() + FTableName;
  const std::string& dataExtension = FTemporary ? engine.FDataTempExtension : engine.FDataExtension;
  const std::string& indexExtension = FTemporary ? engine.FIndexTempExtension : engine.FIndexExtension;
  const std::string& blobExtension = FTemporary ? engine.FBlobTempExtension : engine.FBlobExtension;
  const bool inMemory = FDatabaseManager.GetInMemory();
  // One lambda sets up all three files, so their exclusive, read-only, in-memory and temporary
  // flags cannot drift apart.
  const auto assign = [&](TNORVEXEngineFile& file, const std::string& extension) {
    file.SetFileName(EnsureFileExt(root, dataExtension, extension));
    file.SetExclusive(FExclusive);
    file.SetReadOnly(FReadOnly);
    file.SetInMemory(inMemory);
    // The two conditions are separate from the choice of extension: a temporary table with
    // useTemporaryFlag false still gets the temporary extensions, but its files are not flagged as
    // temporary.
    file.SetTemporary(useTemporaryFlag && FTemporary);
  };
  assign(*FDataFile, dataExtension);
  assign(*FIndexFile, indexExtension);
  assign(*FBlobFile, blobExtension);
  // CreateTable passes on its caller's isResultSet; open, delete and rename pass false, which
  // leaves the setting as it was.
  if (isResultSet && !inMemory) FIndexFile->SetBufferAll(true);
}

void TNORVEXTableManager::OpenTable(bool systemOpen, bool doHeaderChecks) {
  // Counted before anything can fail. Both failure paths below take the use back, so a failed open
  // leaves the count as it found it.
  if (!systemOpen) IncUseCount();
  if (FIsOpen) {
    // Open already, for other cursors or kept open by the database: another process may have written since
    // the headers were last read, and every page the new user wants may be cached, so that no cache miss
    // would ever look. It starts from what is committed, checked under the read lock. A lock of this process
    // on the table (a read or write lock, a transaction's) already keeps other writers out.
    if (!systemOpen && !FRemote && !FTableLock && FTableManagerLocks != nullptr &&
        FTableManagerLocks->LockStates() == 0) {
      try {
        // The lock is wanted only for the change detection that comes with taking it, so the
        // result is ignored and the lock goes back at once.
        ReadLockTable();
        ReadUnlockTable();
      } catch (...) {
        // Only the new use is undone here; the table stays open for those who already had it.
        DecUseCount();
        throw;
      }
    }
    return;
  }
  if (FRemote) {
    // The server opens the files; the proxy learns the table from the open's reply.
    FIsOpen = true;
    return;
  }
  try {
    FMissingIndex = false;
    // Set before any file is open because CloseTable returns at once while it is false: the
    // cleanup at the end of this method would otherwise leave the opened files behind.
    FIsOpen = true;
    AssignTableParams(true, false);
    FDataFile->SetDoHeaderChecks(doHeaderChecks);
    FDataFile->OpenFile();
    FIndexFile->SetIndexPageSize(FDataFile->GetIndexPageSize());
    try {
      FIndexFile->OpenFile();
    } catch (const ENORVEXEngineError& e) {
      // Just two codes lead to a new index file. NORVEX_OSENOENT passes false, as there is no old
      // file to keep; NORVEX_READERR passes true, so the unreadable one is moved aside first.
      if (e.FErrorCode != NORVEX_OSENOENT && e.FErrorCode != NORVEX_READERR) throw;
      RebuildIndexFile(e.FErrorCode == NORVEX_READERR);
    }
    if (HasBlobFields()) {
      FBlobFile->SetBlobBlockSize(FDataFile->GetBlobBlockSize());
      FBlobFile->OpenFile();
    }
    const bool blobs = HasBlobFields();
    // The table is only as writable as its least writable file: writable data and BLOB files with
    // a read-only index file still make a read-only table. The BLOB file counts only when it was
    // opened.
    FReadOnly = FDataFile->ReadOnly() || FIndexFile->ReadOnly() || (blobs && FBlobFile->ReadOnly());
    FMarkedReadOnly =
        FDataFile->MarkedReadOnly() || FIndexFile->MarkedReadOnly() || (blobs && FBlobFile->MarkedReadOnly());
    if (FMarkedReadOnly) FReadOnly = true;
    // Cleared first because the condition below may assign nothing, and an entry from an earlier
    // open must not be taken for one of this open.
    FTableManagerLocks = nullptr;
    TNORVEXDatabaseLockManager* lockManager = FDatabaseManager.GetLockManager();
    if (!FExclusive && !FMarkedReadOnly && lockManager != nullptr)
      FTableManagerLocks = lockManager->AddTable(FTableName);
    // Taken on the lock entry itself, not through ReadLockTable, whose change detection compares
    // against headers that this open has not read yet. The result is remembered so that only a
    // lock taken here is given back.
    const bool readLocked = FTableManagerLocks != nullptr && FTableManagerLocks->ReadLock();
    try {
      // A commit that a dead writer left half done is rolled back before the headers are read; verify and
      // repair (no header checks) see it as it is and report it.
      FHotJournalAtOpen = false;
      if (doHeaderChecks)
        RecoverHotJournal(true);
      else
        FHotJournalAtOpen = HotJournal();
      ReadHeaders();
      if (doHeaderChecks) CheckHeaders();
    } catch (...) {
      // Released before the error travels on, since the outer handler goes on to close the table.
      if (readLocked) FTableManagerLocks->ReadUnlock();
      throw;
    }
    if (readLocked) FTableManagerLocks->ReadUnlock();
  } catch (...) {
    // Close as a system close: a database that keeps tables open must not keep a half-opened table.
    if (!systemOpen) DecUseCount();
    try {
      CloseTable(true, true);
    } catch (const ENORVEXEngineError&) {
      // The open's own error is the one to report; closing what it opened only releases.
    }
    throw;
  }
}

void TNORVEXTableManager::RebuildIndexFile(bool unreadable) {
  // While this is set CheckHeaders leaves the index header alone, so the freshly made file does
  // not have to pass the check.
  FMissingIndex = true;
  FIndexFile->CloseFile();
  if (unreadable) {
    // Keep the old bytes aside under a name that no engine operation writes, lists or deletes.
    TNORVEXEngineManager& engine = GetEngineManager();
    const std::string name = FIndexFile->FileName();
    std::string aside = name + ".bad";
    // Tries names until one is free. When name.bad and name.bad2 both exist, the first pass gives
    // name.bad2, the second name.bad3, and the loop ends there.
    for (int n = 2; engine.FileExists(aside, FIndexFile->InMemory()); ++n) aside = name + ".bad" + std::to_string(n);
    FIndexFile->RenameFile(aside);
    // The file object must carry the proper name again, or CreateFile below could make the new
    // index under the name kept aside.
    FIndexFile->SetFileName(name);
  }
  FIndexFile->CreateFile();
  CreateDefaultIndexDefinitions();
  FIndexFile->WriteHeader(true);
  FIndexFile->WriteIndexes(true);
  // Closing and opening again brings the new file in through OpenFile, the same call OpenTable
  // uses for an index file that was there all along.
  FIndexFile->CloseFile();
  FIndexFile->OpenFile();
}

void TNORVEXTableManager::CloseFiles() {
  FJournalMark.Close();
  // Each file is tested by itself because a failed open also ends here: if the index file could
  // not be opened, the data file may be the only one to close.
  if (FIndexFile->IsOpen()) FIndexFile->CloseFile();
  if (FBlobFile->IsOpen()) FBlobFile->CloseFile();
  if (FDataFile->IsOpen()) FDataFile->CloseFile();
  FMissingIndex = false;
  FWrittenTo = false;
  FIsOpen = false;
}

void TNORVEXTableManager::CloseTable(bool freeIfTemporary, bool systemOpen) {
  if (!FIsOpen) return;
  if (!systemOpen) DecUseCount();
  // With two uses, the first close lowers the count to 1 and stops here. In a transaction the
  // table stays open even at 0 uses, so that its changes and kept locks last until the transaction
  // ends.
  if (FInTransaction || FUseCount > 0) return;
  if (FRemote) {
    FIsOpen = false;
    return;
  }
  // Comes before the locks are released and the files closed, because writing the cached changes
  // needs the files open.
  if (FExclusive && !FReadOnly && FDataFile->IsOpen()) {
    if (freeIfTemporary && FTemporary)
      FreeBuffers(true, false, false);
    else
      FlushBuffers(true, false, false, false, false);
  }
  // Record, table and semaphore locks are byte ranges of the data file, so they go while it is
  // still open. Locks kept for a transaction need no call here, as the test above returns while
  // one runs.
  UnlockAll(false);
  UnlockAllSemaphores();
  ReadUnlockTable();
  WriteUnlockTable();
  // The locks are gone but FIsOpen stays true, so the next OpenTable takes its already-open branch
  // and refreshes from there instead of opening the files again.
  if (FDatabaseManager.GetKeepTablesOpen() && !FExclusive && !systemOpen) return;
  CloseFiles();
}

void TNORVEXTableManager::CreateTable(const TNORVEXDataHeaderValues& header, uint16_t fieldCount,
                                      const TNORVEXFieldDefinition* fieldDefinitions, uint8_t secondaryIndexCount,
                                      const TNORVEXIndexDefinitions& indexDefinitions, bool useTemporaryFlag,
                                      bool isResultSet) {
  IncUseCount();
  FIsOpen = true;
  try {
    AssignTableParams(useTemporaryFlag, isResultSet);
    FDataFile->CreateFile();
    TNORVEXDataHeaderValues values = header;
    if (values.LastAutoIncID == -1) values.LastAutoIncID = 0;
    // Must precede UpdateDataHeader, which asks for the digest of this password and raises an
    // error when the session does not supply it.
    if (values.Encrypted) SessionManager().AddPassword(values.Password);
    UpdateDataHeader(values);
    // Fields are added before the header is written because the header holds their count, and
    // HasBlobFields below depends on them too.
    FDataFile->AddFields(fieldCount, fieldDefinitions);
    FDataFile->WriteHeader(true);
    FDataFile->WriteFields();
    FDataFile->InitializeBuffers();

    FIndexFile->SetIndexPageSize(values.IndexPageSize);
    FIndexFile->CreateFile();
    // The defaults go in first and the caller's definitions replace them, so slots 0 and 31 are
    // filled even when the caller passes null for them.
    CreateDefaultIndexDefinitions();
    if (indexDefinitions[0] != nullptr) FIndexFile->AddPrimaryIndex(*indexDefinitions[0]);
    // Tested before the loop uses the count to index the 32-element array. A count of 3 reads
    // slots 1, 2 and 3, and null entries are skipped. The error is raised inside the try, so the
    // files made so far are discarded.
    if (secondaryIndexCount > NORVEX_MAX_SECONDARY_INDEXES) RaiseTableError(NORVEX_INDEXLIMIT);
    for (int32_t slot = 1; slot <= secondaryIndexCount; ++slot)
      if (indexDefinitions[static_cast<size_t>(slot)] != nullptr)
        FIndexFile->AddSecondaryIndex(*indexDefinitions[static_cast<size_t>(slot)]);
    if (indexDefinitions[NORVEX_TEXT_INDEX_SLOT] != nullptr)
      FIndexFile->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, *indexDefinitions[NORVEX_TEXT_INDEX_SLOT]);
    FIndexFile->WriteHeader(true);
    FIndexFile->WriteIndexes(true);
    FIndexFile->InitializeBuffers();

    if (HasBlobFields()) {
      FBlobFile->SetBlobBlockSize(values.BlobBlockSize);
      FBlobFile->CreateFile();
      FBlobFile->WriteHeader(true);
      FBlobFile->InitializeBuffers();
    }
  } catch (...) {
    // The files are discarded directly because CloseTable could first flush the half-made content
    // of an exclusive table. The use count and flags are therefore put back by hand.
    DiscardFile(*FBlobFile);
    DiscardFile(*FIndexFile);
    DiscardFile(*FDataFile);
    DecUseCount();
    FIsOpen = false;
    FWrittenTo = false;
    throw;
  }
}

void TNORVEXTableManager::RemoveColdJournal() {
  if (FDatabaseManager.GetInMemory() || FTemporary) return;
  // The watch may hold a descriptor on the journal, so it is closed before the file is deleted.
  FJournalMark.Close();
  const std::string journal = JournalName();
  // A journal that carries the mark is live and stays. The result of the delete is dropped on
  // purpose: a leftover journal does not stop the table's own delete or rename.
  if (OSFileExistsExactly(journal) && !OSFileMarked(journal)) (void)GetEngineManager().TryDeleteFile(journal, false);
}

void TNORVEXTableManager::DeleteTable() {
  // The journal the table keeps between commits goes with it (a live one stays for whoever rolls it back).
  RemoveColdJournal();
  // The table may never have been opened through this object, so the files need their names before
  // they can be deleted.
  AssignTableParams(true, false);
  FDataFile->DeleteFile();
  FIndexFile->DeleteFile();
  // Asks the disk rather than HasBlobFields, which relies on a data header that a closed table may
  // not have read.
  if (FBlobFile->Exists()) FBlobFile->DeleteFile();
}

void TNORVEXTableManager::RenameTable(TNORVEXDatabaseServices& newDatabase, const std::string& newTableName,
                                      bool backupExtensions) {
  TNORVEXEngineManager& engine = GetEngineManager();
  // Done while FTableName still leads to the old journal. The rename changes files only:
  // FTableName keeps its value until SetTableName is called.
  RemoveColdJournal();
  AssignTableParams(true, false);
  const std::string root = newDatabase.GetDirectory() +
                           StripFilePathAndExtension(newTableName, engine.FDataExtension);
  struct TFileName {
    TNORVEXEngineFile& File;
    const std::string& Extension;
    const std::string& BackupExtension;
  };
  const TFileName files[] = {
      {*FDataFile, FTemporary ? engine.FDataTempExtension : engine.FDataExtension, engine.FDataBackupExtension},
      {*FIndexFile, FTemporary ? engine.FIndexTempExtension : engine.FIndexExtension, engine.FIndexBackupExtension},
      {*FBlobFile, FTemporary ? engine.FBlobTempExtension : engine.FBlobExtension, engine.FBlobBackupExtension},
  };
  for (const TFileName& f : files) {
    const std::string newName = root + (backupExtensions ? f.BackupExtension : f.Extension);
    // An old backup is removed even when this table has no such file. For a table without BLOB
    // fields, a stale BLOB backup would otherwise sit beside the new data backup as if it belonged
    // to it.
    if (backupExtensions && engine.FileExists(newName, newDatabase.GetInMemory()))
      engine.DeleteFileOrRaise(newName, newDatabase.GetInMemory());
    if (f.File.Exists()) f.File.RenameFile(newName);
  }
}

void TNORVEXTableManager::EmptyTable() {
  ClearHeaders();
  // Cached blocks describe content that no longer exists, so they are dropped; flushing them would
  // put old blocks back into the emptied files.
  FreeBuffers(true, false, false);
}

void TNORVEXTableManager::EmptyIndex() {
  FIndexFile->ClearHeader();
  FIndexFile->FreeBuffers();
}

std::string TNORVEXTableManager::IndexBackupName(TNORVEXDatabaseServices& database) const {
  return database.GetDirectory() + FTableName + FDatabaseManager.GetEngineManager().FIndexBackupExtension;
}

void TNORVEXTableManager::InternalBackupIndex(TNORVEXDatabaseServices& tempDatabase, const std::string& backupName) {
  // The copy is made from the file, so changes still in the cache must be written first or the
  // backup would lack them.
  FlushBuffers(false, false, false, false, false);
  FIndexFile->CopyToFile(backupName.empty() ? IndexBackupName(tempDatabase) : backupName, 0, nullptr, nullptr, 0);
}

void TNORVEXTableManager::InternalRestoreIndex(TNORVEXDatabaseServices& tempDatabase, bool removeOnly,
                                               bool removeBackup, const std::string& backupName) {
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string name = backupName.empty() ? IndexBackupName(tempDatabase) : backupName;
  const bool inMemory = tempDatabase.GetInMemory();
  if (!removeOnly) FIndexFile->CopyFromFile(name, nullptr, nullptr, 0);
  if (removeBackup) {
    if (engine.FileExists(name, inMemory)) engine.DeleteFileOrRaise(name, inMemory);
    return;
  }
  // When both are the same database the backup is already in its place. The comparison is by
  // address, so it tells database objects apart, not directories.
  if (&tempDatabase == &FDatabaseManager || !engine.FileExists(name, inMemory)) return;
  TNORVEXEngineFile backup(engine.FileServices());
  backup.SetFileName(name);
  backup.SetInMemory(inMemory);
  backup.SetExclusive(true);
  backup.OpenFile();
  try {
    // The target is the default backup name in the table's own directory, also when the source was
    // given by an explicit backupName.
    backup.CopyToFile(IndexBackupName(FDatabaseManager), 0, nullptr, nullptr, 0);
  } catch (...) {
    backup.CloseFile();
    backup.DeleteFile();
    throw;
  }
  backup.CloseFile();
  backup.DeleteFile();
}

// Changes definitions in memory only; RebuildIndexFile and CreateTable both follow it with
// WriteHeader and WriteIndexes to bring them to disk.
void TNORVEXTableManager::CreateDefaultIndexDefinitions() {
  TNORVEXIndexDefinition primary;
  primary.KeyUnique = true;
  primary.KeyFieldCount = 1;
  primary.KeyFields[0] = NORVEX_RECORD_ID_FIELD;
  primary.KeySize = 5;
  FIndexFile->SetIndexDefinition(0, primary);
  TNORVEXIndexDefinition text;
  text.IndexName = NORVEX_TEXT_INDEX_NAME;
  text.KeySize = NORVEX_TEXT_INDEX_KEY_SIZE;
  text.KeyCompressionType = NORVEX_KEY_COMPRESS_FULL;
  text.NoKeyStatistics = true;
  FIndexFile->SetIndexDefinition(NORVEX_TEXT_INDEX_SLOT, text);
}

// ---- Passwords ----

TNORVEXTablePasswordOwner TNORVEXTableManager::PasswordOwner() const {
  // Built anew for each call, so the names in it follow a later SetTableName or SetErrorTableName.
  return {SessionManager(), *FDataPassword, GetProperTableName(), GetProperDatabaseName()};
}

// The norvex:: qualifier reaches the free function; without it the name would resolve to this
// member. GetDigestForPassword needs it for the same reason.
void TNORVEXTableManager::VerifyDigest(const TMD5Digest& value) { norvex::VerifyDigest(PasswordOwner(), value); }

TMD5Digest TNORVEXTableManager::GetDigestForPassword(const std::string& value) {
  return norvex::GetDigestForPassword(PasswordOwner(), value);
}

// ---- Headers ----

void TNORVEXTableManager::ReadHeaders() {
  // The data header is read first because HasBlobFields, which decides on the BLOB file, takes its
  // answer from the data file.
  FDataFile->ReadHeader();
  FIndexFile->ReadHeader();
  if (HasBlobFields()) FBlobFile->ReadHeader();
}

void TNORVEXTableManager::CheckHeaders() {
  FDataFile->CheckHeader();
  if (!FMissingIndex) FIndexFile->CheckHeader();
  if (HasBlobFields()) FBlobFile->CheckHeader();
}

void TNORVEXTableManager::RepairHeaders(TNORVEXCursorServices* cursor, bool verifyOnly, bool& dataValid,
                                        bool& indexValid, bool& blobValid) {
  // The data header is mended first, so that the HasBlobFields test below works on the repaired
  // field information.
  dataValid = FDataFile->RepairHeader(cursor, verifyOnly);
  indexValid = FIndexFile->RepairHeader(cursor, verifyOnly);
  blobValid = HasBlobFields() ? FBlobFile->RepairHeader(cursor, verifyOnly) : true;
  // Repair mends the headers and definitions in memory only.
  if (!verifyOnly) FlushBuffers(false, false, false, false, false);
}

void TNORVEXTableManager::ClearHeaders() {
  if (FDataFile->IsOpen()) FDataFile->ClearHeader();
  if (FIndexFile->IsOpen()) FIndexFile->ClearHeader();
  if (HasBlobFields() && FBlobFile->IsOpen()) FBlobFile->ClearHeader();
}

void TNORVEXTableManager::UpdateDataHeader(const TNORVEXDataHeaderValues& values) {
  // The digest is worked out before the header is touched: if the password is refused, the error
  // leaves the header as it was.
  const TMD5Digest digest = values.Encrypted ? GetDigestForPassword(values.Password) : TMD5Digest{};
  FDataFile->UpdateHeader(values.LocaleID, values.UserMajorVersion, values.UserMinorVersion, values.Encrypted,
                          digest, values.Description, values.IndexPageSize, values.BlobBlockSize,
                          values.LastAutoIncID);
}

void TNORVEXTableManager::TakeStaticTableInfo(bool readOnly, bool markedReadOnly, const uint8_t* dataHeader,
                                              const std::vector<TNORVEXFieldDefinition>& fields,
                                              const uint8_t* indexHeader,
                                              const std::vector<TNORVEXIndexDefinition>& indexes,
                                              const TNORVEXIndexDefinition& textIndex,
                                              const uint8_t* blobHeader) {
  FMarkedReadOnly = markedReadOnly;
  // A marked read-only table is read-only whatever the first flag says, the same rule OpenTable
  // applies to local files.
  FReadOnly = readOnly || markedReadOnly;
  FDataFile->TakeHeader(dataHeader, fields);
  FIndexFile->TakeHeader(indexHeader, indexes, textIndex);
  FBlobFile->TakeHeader(blobHeader);
}

void TNORVEXTableManager::TakeVariableTableInfo(int32_t physicalRecordsUsed, int32_t lastAutoIncID,
                                                double lastUpdated, int32_t recordCount) {
  FDataFile->TakeVariableInfo(physicalRecordsUsed, lastAutoIncID, lastUpdated, recordCount);
}

void TNORVEXTableManager::GetBlobHeader(uint8_t* header) const {
  if (HasBlobFields()) FBlobFile->GetHeader(header);
}

// ---- Buffers ----

bool TNORVEXTableManager::GetRecord(TNORVEXCursorServices* cursor, int32_t recordNum, bool readAhead,
                                    TNORVEXReadDirection direction, TNORVEXRecord*& recordToGet) {
  TNORVEXBuffer* buffer = nullptr;
  const bool got = FDataFile->GetBuffer(cursor, 0, recordNum, readAhead, direction, buffer);
  // The cast is unchecked and relies on the data file handing out only records. If GetBuffer sets
  // no buffer, the caller receives null.
  recordToGet = static_cast<TNORVEXRecord*>(buffer);
  return got;
}

bool TNORVEXTableManager::GetPage(TNORVEXCursorServices* cursor, uint8_t definitionPos, int32_t pageNum,
                                  TNORVEXPage*& pageToGet) {
  TNORVEXBuffer* buffer = nullptr;
  // Pages are fetched together with the definition position of their index, whereas records and
  // blocks pass 0 there.
  const bool got = FIndexFile->GetBuffer(cursor, definitionPos, pageNum, false, TNORVEXReadDirection::rdNone, buffer);
  pageToGet = static_cast<TNORVEXPage*>(buffer);
  return got;
}

bool TNORVEXTableManager::GetBlock(TNORVEXCursorServices* cursor, int32_t blockNum, bool readAhead,
                                   TNORVEXReadDirection direction, TNORVEXBlock*& blockToGet) {
  TNORVEXBuffer* buffer = nullptr;
  const bool got = FBlobFile->GetBuffer(cursor, 0, blockNum, readAhead, direction, buffer);
  blockToGet = static_cast<TNORVEXBlock*>(buffer);
  return got;
}

std::unique_ptr<TNORVEXPage> TNORVEXTableManager::CreatePage(uint8_t indexPos) {
  std::unique_ptr<TNORVEXBuffer> buffer = FIndexFile->CreateBuffer();
  buffer->Initialize(indexPos);
  // Ownership moves from the base pointer to the derived one, and nothing between the release and
  // the new unique_ptr can throw. The caller owns the page, so it is not given back with PutPage.
  return std::unique_ptr<TNORVEXPage>(static_cast<TNORVEXPage*>(buffer.release()));
}

std::unique_ptr<TNORVEXRecord> TNORVEXTableManager::CreateRecord() {
  std::unique_ptr<TNORVEXBuffer> buffer = FDataFile->CreateBuffer();
  buffer->Initialize(0);
  return std::unique_ptr<TNORVEXRecord>(static_cast<TNORVEXRecord*>(buffer.release()));
}

void TNORVEXTableManager::HoldJoinCache(bool hold) {
  // Holds nest: after two holds the first release leaves 1 and the large cache stays, the second
  // leaves 0. A release too many stays at 0, so the next hold still counts.
  FJoinCacheHolds = std::max(FJoinCacheHolds + (hold ? 1 : -1), 0);
  ApplyCacheFloor();
}

void TNORVEXTableManager::HoldReadAheadCache(bool hold) {
  if (hold) {
    // Only the first hold saves the read-ahead. A second would save the value already raised, and
    // the last release would then never bring the original back.
    if (FReadAheadHolds++ == 0) FReadAheadBefore = FDataFile->ReadAheadBuffers();
    ApplyCacheFloor();
    // Follows ApplyCacheFloor because the calculated read-ahead depends on the cache size. The
    // maximum keeps a hold from lowering a read-ahead that was already longer.
    FDataFile->SetReadAheadBuffers(std::max(FReadAheadBefore, FDataFile->CalculateReadAhead()));
  } else if (FReadAheadHolds > 0 && --FReadAheadHolds == 0) {
    // Reached only when the last hold ends; a release without a hold fails the test for a count
    // above 0 and changes nothing.
    ApplyCacheFloor();
    FDataFile->SetReadAheadBuffers(FReadAheadBefore);
  }
}

void TNORVEXTableManager::ApplyCacheFloor() {
  // The larger demand wins; they are not added. With a join cache of 1000 bytes and a longest run
  // of 300, both kinds of hold together give max(1000, 4 * 300) = 1200. With no holds the floor is
  // 0.
  int64_t floor = FJoinCacheHolds > 0 ? int64_t{GetEngineManager().FMaxJoinTableCacheSize} : 0;
  // The read-ahead takes at most a quarter of the cache (TNORVEXDataFile::CalculateReadAhead).
  if (FReadAheadHolds > 0) floor = std::max(floor, 4 * TNORVEXDataFile::kLongestReadAheadBytes);
  FDataFile->SetCacheFloor(floor);
  // On a closed table the floor is only stored; an open one adjusts its buffers at once.
  if (FDataFile->IsOpen()) FDataFile->AdjustBuffers();
}

}  // namespace norvex
