/*
 * Rebuilds, copies and empties tables, and puts a rebuilt table in the place of the old one.
 * Optimizing and copying share one path: the table's structure is read from the open cursor, a new
 * table is created from it, and the records are carried over field by field with their record IDs.
 * An optimized table is built under a temporary name in the work database and switched in only
 * once it is complete and both cursors are closed. Cleanup rests on scope objects and on helpers
 * that swallow their own errors, so that the first error reaches the caller.
 */
#include "engine/cursor/table_maintenance.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/work_database.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_utils.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/maintenance_copies.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_names.h"

namespace norvex {

// ---- Progress ----

TNORVEXProgressSteps TableProgress(TNORVEXCursor& cursor, bool send) {
  // The callback holds the cursor by reference, so the returned object must not outlive it. With
  // send false the callback does nothing, and callers can report progress without asking first.
  return TNORVEXProgressSteps(cursor.DatabaseManager().GetProgressPercent(), [&cursor, send](uint16_t percent) {
    if (send) cursor.DoProgress(percent);
  });
}

// ---- Structures and records ----

TNORVEXTableStructure CurrentTableStructure(TNORVEXCursor& cursor) {
  // The fields taken are the physical ones of the table, not those the cursor shows;
  // CopyTableStructure replaces them when a copy needs others.
  TNORVEXTableStructure s;
  s.LocaleID = cursor.GetLocaleID();
  s.UserMajorVersion = cursor.GetUserMajorVersion();
  s.UserMinorVersion = cursor.GetUserMinorVersion();
  s.Encrypted = cursor.GetEncrypted();
  s.Password = s.Encrypted ? cursor.GetPassword() : std::string();
  s.Description = cursor.GetDescription();
  s.IndexPageSize = cursor.GetIndexPageSize();
  s.BlobBlockSize = cursor.GetBlobBlockSize();
  s.LastAutoIncID = cursor.GetLastAutoIncID();
  for (int32_t p = 1; p <= cursor.GetPhysicalFieldCount(); ++p)
    s.Fields.push_back(cursor.GetPhysicalFieldDefinitionByPos(p));
  s.IndexCount = cursor.GetIndexCount();
  // IndexCount is the highest slot in use, not the number of slots: with a count of 2, slots 0, 1
  // and 2 are read. The text index has a fixed slot of its own and is fetched separately.
  for (int32_t slot = 0; slot <= s.IndexCount; ++slot)
    s.Indexes[static_cast<size_t>(slot)] = cursor.GetIndexDefinition(slot);
  s.Indexes[NORVEX_INDEX_POS_TEXT] = cursor.GetIndexDefinition(NORVEX_INDEX_POS_TEXT);
  const TNORVEXLocaleStringList& words = cursor.GetTextStopWords();
  std::vector<std::string> stopWords;
  for (int i = 0; i < words.Count(); ++i) stopWords.push_back(words.Get(i));
  s.TextStopWords = std::move(stopWords);
  s.TextSpaceChars = cursor.GetTextSpaceChars();
  s.TextIncludeChars = cursor.GetTextIncludeChars();
  return s;
}

// Fields get new numbers from 1 in the order given, and the index keys are translated to them. The
// vector is taken by value, so the caller's definitions keep their old numbers.
TNORVEXTableStructure CopyTableStructure(TNORVEXCursor& cursor, std::vector<TNORVEXFieldDefinition> fields,
                                         bool copyIndexes) {
  TNORVEXTableStructure structure = CurrentTableStructure(cursor);
  structure.Fields.clear();
  std::map<int32_t, int32_t> newNumber;
  for (TNORVEXFieldDefinition& field : fields) {
    // If fields 1, 3 and 4 come along, they map to 1, 2 and 3. An index on 3 and 4 then has the
    // keys 2 and 3, while one that uses field 2 is left out.
    newNumber[field.FieldNum] = static_cast<int32_t>(structure.Fields.size()) + 1;
    field.FieldNum = static_cast<uint16_t>(structure.Fields.size() + 1);
    field.ExpressionField = false;
    field.ExpressionTokens = nullptr;
    structure.Fields.push_back(field);
  }
  auto remap = [&](TNORVEXIndexDefinition& index) {
    // A key list ends at its first 0 or at the maximum length.
    for (int k = 0; k < NORVEX_MAX_KEY_FIELDS && index.KeyFields[static_cast<size_t>(k)] != 0; ++k) {
      int16_t& key = index.KeyFields[static_cast<size_t>(k)];
      // These two stand for the record's ID and hash rather than for a field, so they have no
      // entry in the map and stay as they are.
      if (key == NORVEX_RECORD_ID_FIELD || key == NORVEX_RECORD_HASH_FIELD) continue;
      const auto found = newNumber.find(key);
      // The index may be half translated by now, so callers pass a copy and drop it when the
      // result is false.
      if (found == newNumber.end()) return false;
      key = static_cast<int16_t>(found->second);
    }
    return true;
  };
  std::array<TNORVEXIndexDefinition, 32> indexes{};
  uint8_t kept = 0;
  if (copyIndexes) {
    for (int32_t slot = 0; slot <= structure.IndexCount; ++slot) {
      TNORVEXIndexDefinition index = structure.Indexes[static_cast<size_t>(slot)];
      // Kept indexes close up: if slot 1 of 0 to 2 is dropped, the former slot 2 moves to slot 1.
      if (remap(index)) indexes[kept++] = index;
    }
    TNORVEXIndexDefinition text = structure.Indexes[NORVEX_INDEX_POS_TEXT];
    if (remap(text)) indexes[NORVEX_INDEX_POS_TEXT] = text;
  }
  structure.Indexes = indexes;
  // Turns the number kept back into the highest slot: 3 kept give 2. Both none and one give 0,
  // which the check avoids taking below zero.
  structure.IndexCount = kept > 0 ? static_cast<uint8_t>(kept - 1) : 0;
  return structure;
}

// Entry j of the positions names the source field that goes to target field j + 1: with positions
// 1 and 3, source field 3 lands in target field 2. The target's fields must therefore stand in the
// order of the list.
void CopyRecordFields(TNORVEXCursor& source, uint8_t* sourceRecord, TNORVEXCursor& target, uint8_t* targetRecord,
                      const std::vector<int32_t>& sourcePositions) {
  // Clears what the previous record left in the buffer. Callers must put in the record ID and hash
  // after this call, not before it.
  target.InitRecord(targetRecord);
  std::vector<uint8_t> value;
  for (size_t j = 0; j < sourcePositions.size(); ++j) {
    const int32_t from = sourcePositions[j];
    const auto to = static_cast<int32_t>(j + 1);
    const TNORVEXFieldDefinition& field = source.GetFieldDefinition(from);
    // Room for every value's bytes, a string's terminator and a BLOB's reference.
    value.assign(static_cast<size_t>(field.DataSize) + 16, 0);
    bool blank = false;
    source.GetField(from, sourceRecord, value.data(), blank);
    if (blank) {
      target.PutField(to, targetRecord, nullptr, false, false);
      continue;
    }
    if (field.DataType != NORVEX_BLOB) {
      target.PutField(to, targetRecord, value.data(), false, false);
      continue;
    }
    int32_t size = 0;
    source.OpenBlob(from, sourceRecord, NORVEX_BLOB_READONLY, false, true, size);
    std::vector<uint8_t> contents(static_cast<size_t>(size));
    try {
      int32_t actual = 0;
      // The source BLOB is open at this point, so a failed read has to free it before the error
      // goes on.
      if (size > 0) source.GetBlob(from, sourceRecord, 0, contents.data(), size, actual, false);
    } catch (...) {
      source.FreeBlob(from, sourceRecord, false, true);
      throw;
    }
    source.FreeBlob(from, sourceRecord, false, true);
    // An empty BLOB is not opened in the target; its field stays as InitRecord left it.
    if (size == 0) continue;
    int32_t newSize = 0;
    // The target BLOB is still open on return, and the callers append the record straight
    // afterwards.
    target.OpenBlob(to, targetRecord, NORVEX_BLOB_READWRITE, false, true, newSize);
    target.PutBlob(to, targetRecord, 0, contents.data(), size, false);
  }
}

// ---- Switching tables ----

namespace {

// Points to strings owned by the engine manager, so a set must not outlive it. One set holds the
// live extensions, another the backup ones.
struct TTableExtensions {
  const std::string* Data;
  const std::string* Index;
  const std::string* Blob;
};

// Puts the files renamed aside back under the table's name, each whose name is free again. Used after a failure,
// whose error is the one reported: a file that cannot come back stays under its aside name.
void RestoreAsideFiles(TNORVEXEngineManager& engine, bool inMemory, const std::string& asideRoot,
                       const TTableExtensions& aside, const std::string& tableRoot, const TTableExtensions& live) {
  const std::pair<const std::string*, const std::string*> pairs[] = {
      {aside.Data, live.Data}, {aside.Index, live.Index}, {aside.Blob, live.Blob}};
  for (const auto& [asideExt, liveExt] : pairs) {
    // Each file has its own try, so one that cannot come back does not keep the others away.
    try {
      // A name still taken means that this file was not moved or that a new one stands there; it
      // is not overwritten.
      if (engine.FileExists(tableRoot + *liveExt, inMemory)) continue;
      TNORVEXEngineFile file(engine.FileServices());
      file.SetInMemory(inMemory);
      file.SetFileName(asideRoot + *asideExt);
      if (file.Exists()) file.RenameFile(tableRoot + *liveExt);
    } catch (...) {
    }
  }
}

// Missing files are passed over, so this also works on a table that was moved only in part. An
// error is not caught here and ends the loop.
void DeleteTableFiles(TNORVEXEngineManager& engine, bool inMemory, const std::string& root,
                      const TTableExtensions& ext) {
  for (const std::string* e : {ext.Data, ext.Index, ext.Blob}) {
    if (engine.FileExists(root + *e, inMemory)) engine.DeleteFileOrRaise(root + *e, inMemory);
  }
}

}  // namespace

// Called from catch blocks that rethrow the original error, so nothing may escape from here. The
// second step runs whatever the first one did, because it looks for single files and not for a
// table.
void DeleteLeftoverTable(TNORVEXDatabaseManager& database, const std::string& tableName) noexcept {
  // The failed operation's own error is passed on; a leftover that cannot go stays under its temporary name.
  try {
    if (database.TableExists(tableName, false, false)) database.DeleteTable(tableName);
  } catch (...) {
  }
  // A move that failed half-way leaves files without their data file.
  try {
    TNORVEXEngineManager& engine = database.GetEngineManager();
    const TTableExtensions live{&engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension};
    DeleteTableFiles(engine, database.GetInMemory(),
                     database.Directory() + StripFilePathAndExtension(tableName, engine.FDataExtension), live);
  } catch (...) {
  }
}

void RemoveMaintenanceLeftovers(TNORVEXDatabaseManager& database, TNORVEXDatabaseManager& work) {
  TNORVEXEngineManager& engine = database.GetEngineManager();
  if (!database.GetInMemory()) RemoveMaintenanceLeftovers(engine, database.Directory());
  // When both databases share a directory, the first call has already covered it.
  if (!work.GetInMemory() && !SameText(work.Directory(), database.Directory()))
    RemoveMaintenanceLeftovers(engine, work.Directory());
}

// The old table is renamed aside, the new one takes its name, and only then are the old files
// deleted, unless they are kept as backups. A failure at either rename tries to bring the old
// files back before the error goes on. Cursors on both tables must be closed first, as
// OptimizeTable does.
void SwitchInNewTable(TNORVEXCursor& cursor, TNORVEXDatabaseManager& work, const std::string& newTableName,
                      bool keepBackups) {
  TNORVEXDatabaseManager& database = cursor.DatabaseManager();
  TNORVEXEngineManager& engine = database.GetEngineManager();
  const bool inMemory = database.GetInMemory();
  const std::string tableName = cursor.TableName();
  // Backups keep the table's name and differ only in their extensions; files that are to be
  // deleted afterwards go under a temporary name, which leaves existing backups alone.
  const std::string asideName =
      keepBackups ? tableName : StripFilePathAndExtension(database.GetTempTableName(), engine.FDataExtension);
  const TTableExtensions live{&engine.FDataExtension, &engine.FIndexExtension, &engine.FBlobExtension};
  const TTableExtensions backup{&engine.FDataBackupExtension, &engine.FIndexBackupExtension,
                                &engine.FBlobBackupExtension};
  const std::string tableRoot = database.Directory() + tableName;
  const std::string asideRoot = database.Directory() + asideName;
  try {
    database.RenameTable(tableName, database, asideName, true);
  } catch (...) {
    // The rename may have moved some of the files. Those that did not move still hold their live
    // names and are skipped.
    RestoreAsideFiles(engine, inMemory, asideRoot, backup, tableRoot, live);
    throw;
  }
  // The files set aside are held until the new table is in place, so that nobody takes them for the copies of
  // a killed process (the table's own name has no data file meanwhile) while the old table may still need them.
  std::array<TNORVEXCopyHold, 3> holds;
  holds[0].Hold(asideRoot + *backup.Data, inMemory);
  holds[1].Hold(asideRoot + *backup.Index, inMemory);
  holds[2].Hold(asideRoot + *backup.Blob, inMemory);
  auto release = [&holds] {
    for (TNORVEXCopyHold& hold : holds) hold.Release();
  };
  try {
    work.RenameTable(newTableName, database, tableName, false);
  } catch (...) {
    // Whatever of the new table moved stands under the table's name: it goes, and the old files come back.
    try {
      // This must come before the restore, which skips every name that is still taken.
      DeleteTableFiles(engine, inMemory, tableRoot, live);
    } catch (...) {
      // The move's error is the one reported; a file that cannot go keeps its old file from coming back.
    }
    release();
    RestoreAsideFiles(engine, inMemory, asideRoot, backup, tableRoot, live);
    throw;
  }
  release();
  // Comes last, because until the new table is in place these files are the only copy of the old
  // data.
  if (!keepBackups) DeleteTableFiles(engine, inMemory, database.Directory() + asideName, backup);
}

// ---- Empty ----

void TNORVEXCursor::EmptyTable() {
  // The checks run before the remote branch, so they apply to remote tables too.
  CheckTransaction();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteEmptyTable();
  // The parameters live in pages of the index file, which is emptied: they are read first and written back
  // when the cursor closes.
  GetTextIndexParams();
  FreeAllBlobs(true);
  FTableManager->EmptyTable();
  // Marks the parameters read above as changed, so that closing the cursor writes them into the
  // emptied index file.
  FTextParamsDirty = true;
  RefreshRangeAndFilters();
  SetToBegin();
}

void TNORVEXCursor::EmptyIndex() { FTableManager->EmptyIndex(); }

// The ID takes the four bytes from offset 5 to 8, and the hash the sixteen from 9 to 24.
// OptimizeTable and CopyTable read the source record at the same offsets.
void TNORVEXCursor::PutRecordID(uint8_t* recordBuffer, int32_t recordID) const { PutI32(recordBuffer + 5, recordID); }

void TNORVEXCursor::PutRecordHash(uint8_t* recordBuffer, const uint8_t* hash) const {
  std::memcpy(recordBuffer + 9, hash, 16);
}

// ---- Optimize ----

namespace {

// A cursor of the database freed on every path.
struct TCursorHolder {
  // Owned by the holder: copying the holder would free the cursor twice. Null is allowed and frees
  // nothing.
  TNORVEXCursor* Cursor;
  ~TCursorHolder() {
    if (Cursor != nullptr) Cursor->Free();
  }
};

// Closes the cursor when the scope ends, also after a failure (whose error is the one that counts).
struct TCloseOnExit {
  TNORVEXCursor& Cursor;
  ~TCloseOnExit() {
    // An exception leaving a destructor would end the program, so it stops here. Code that needs
    // to know of a failed close calls CloseCursor itself first; this second call then has nothing
    // left to report.
    try {
      Cursor.CloseCursor(false);
    } catch (...) {
    }
  }
};

}  // namespace

// Rebuilds the table by copying its records into a new one, and returns how many were copied. The
// cursor must be closed on entry and is closed again on return, since the files are replaced
// underneath it.
int32_t TNORVEXCursor::OptimizeTable(std::string& optimizeIndexName, bool suppressBackups, bool sendProgress) {
  CheckTransaction();
  CheckNotOpen();
  CheckExclusive();
  CheckNotReadOnly();
  if (IsRemote()) return RemoteOptimizeTable(optimizeIndexName, suppressBackups, sendProgress);
  TNORVEXWorkDatabase work(FDatabaseManager);
  RemoveMaintenanceLeftovers(FDatabaseManager, work.Database());
  // Closing the table drops the cursor's callbacks; they were set on the closed cursor, which they outlive.
  struct TKeepCallbacks {
    // Declared outside the try, so its destructor runs after closeSource has closed the cursor and
    // puts the callbacks back on the failure path too.
    TNORVEXCursor& Cursor;
    void* ProgressData;
    pNORVEXCursorProgressCallback Progress;
    ~TKeepCallbacks() { Cursor.SetProgressCallback(ProgressData, Progress); }
  } keepCallbacks{*this, FProgressClientData, FProgressCallback};
  // Lives outside the try as a marker for the catch block: a name means that a temporary table may
  // need deleting, an empty string that there is none.
  std::string targetName;
  int32_t copied = 0;
  try {
    OpenCursor();
    // Closes the source as the try block is left, before the catch block runs. The target holder
    // does the same for the new table, whose files are thus let go before they are deleted.
    TCloseOnExit closeSource{*this};
    // The records are read in this index's order and appended in it, so the choice decides their
    // order in the new table.
    SetIndexName(optimizeIndexName);
    TNORVEXTableStructure structure = CurrentTableStructure(*this);
    TCursorHolder target{TNORVEXCursor::Create(work.Database())};
    targetName = work.Database().GetTempTableName();
    target.Cursor->SetTableName(targetName);
    // Read back because the cursor may hold the name in another form than it was given, and the
    // switch and the cleanup need the form in use.
    targetName = target.Cursor->TableName();
    target.Cursor->SetErrorTableName(GetProperTableName());
    target.Cursor->SetTemporary(false);
    target.Cursor->SetExclusive(true);
    target.Cursor->CreateTable(structure, true, true);
    target.Cursor->SetSuppressRecordIDs(true);
    target.Cursor->SetSuppressTriggers(true);
    target.Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);

    std::vector<int32_t> positions(FFieldCount);
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int32_t>(i + 1);
    std::vector<uint8_t> sourceRecord(FRecordSize);
    std::vector<uint8_t> targetRecord(target.Cursor->RecordSize());
    TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);
    const int32_t total = GetRecordCount();
    SetToBegin();
    while (GetNextRecord(sourceRecord.data()) == 0) {
      CopyRecordFields(*this, sourceRecord.data(), *target.Cursor, targetRecord.data(), positions);
      // Has to follow CopyRecordFields, which starts by initializing the target buffer.
      target.Cursor->PutRecordID(targetRecord.data(), GetI32(sourceRecord.data() + 5));
      target.Cursor->AppendRecord(targetRecord.data(), false, true, true, true, false);
      progress.Progress(++copied, total);
    }
    // Taken from the source instead of the copied records: if record 9 was the last one added and
    // has since been deleted, the counter stays at 9 although no copied record has that ID.
    target.Cursor->SetLastAutoIncID(GetLastAutoIncID());
    target.Cursor->SetLastRecordID(GetLastRecordID());
    // Closed explicitly, so that an error on closing stops the work before the old table is
    // touched; the scope objects would swallow it.
    target.Cursor->CloseCursor(false);
    CloseCursor(false);
    // The cursor's close has just dropped the callbacks, and Finish below still needs them;
    // keepCallbacks would restore them too late for that.
    SetProgressCallback(keepCallbacks.ProgressData, keepCallbacks.Progress);
    SwitchInNewTable(*this, work.Database(), targetName, !suppressBackups && !FDatabaseManager.GetInMemory());
    // The temporary name is gone after the switch, so a failure from here on must not start the
    // cleanup.
    targetName.clear();
    progress.Finish();
  } catch (...) {
    if (!targetName.empty()) DeleteLeftoverTable(work.Database(), targetName);
    throw;
  }
  return copied;
}

// ---- Copy ----

namespace {

// The server user's right to create tables in a database (bit 4 of the rights word).
constexpr uint8_t kCreateRight = 4;

}  // namespace

// Both names are also results: the caller gets back the database name without trailing backslashes
// and the table name as the copy's cursor holds it.
void TNORVEXCursor::CopyTable(std::string& newDatabaseName, std::string& newTableName, bool copyIndexes,
                              bool sendProgress, bool copyData) {
  CheckTransaction();
  if (IsRemote()) {
    // The name the copy gets, as a local copy gives it back.
    newTableName = StripTableName(newTableName, FDatabaseManager.GetEngineManager().FDataExtension);
    return RemoteCopyTable(newDatabaseName, newTableName, copyIndexes, sendProgress, copyData);
  }
  TNORVEXSessionManager& session = FDatabaseManager.SessionManager();
  // A cursor opened here is closed here; one that was open stays open, but its position moves as
  // the records are read.
  const bool openedHere = !FIsOpen;
  if (openedHere) OpenCursor();
  std::unique_ptr<TCloseOnExit> closeSource(openedHere ? new TCloseOnExit{*this} : nullptr);
  // Only a lock taken by this call is given back, so a caller's own read lock survives. As unlock
  // is declared after closeSource, the lock goes before the cursor closes.
  const bool tookReadLock = !TableIsReadLocked();
  ReadLockTable();
  struct TUnlock {
    TNORVEXCursor& Cursor;
    bool Took;
    ~TUnlock() {
      if (Took) Cursor.ReadUnlockTable();
    }
  } unlock{*this, tookReadLock};

  // The target database.
  std::string databaseName;
  std::string databasePath;
  newDatabaseName = RemoveAllTrailingBS(newDatabaseName);
  // On a server the database is a name without backslashes whose path the session looks up, and an
  // empty name means the source's own database. Elsewhere the text given is itself the directory,
  // unless it names a memory database.
  if (session.GetIsServer()) {
    databaseName = RemoveAllBS(newDatabaseName);
    if (databaseName.empty()) databaseName = FDatabaseManager.Name();
    session.DoGetPath(databaseName, databasePath);
  } else if (newDatabaseName.empty()) {
    databaseName = FDatabaseManager.GetInMemory() ? FDatabaseManager.Name() : FDatabaseManager.Directory();
    databasePath = FDatabaseManager.GetInMemory() ? std::string() : FDatabaseManager.Directory();
  } else if (MemoryDirectory(newDatabaseName)) {
    databaseName = RemoveAllBS(newDatabaseName);
    session.DoGetPath(databaseName, databasePath);
  } else {
    databaseName = newDatabaseName;
    databasePath = newDatabaseName;
  }
  TNORVEXOpenedDatabase target(session, databaseName, databasePath);
  if (session.GetIsServer()) {
    uint32_t rights = 0;
    session.DoGetRights(databaseName, rights);
    target.Database().SetServerRights(rights);
    // The rights are checked before the copy's cursor is created, so a refused user leaves nothing
    // in the target database.
    session.DoCheckRights(&target.Database(), kCreateRight);
  }

  // The structure: the fields shown (computed ones become stored), the indexes whose key fields all came along.
  std::vector<int32_t> positions;
  std::vector<TNORVEXFieldDefinition> shown;
  for (int32_t p = 1; p <= FFieldCount; ++p) {
    TNORVEXFieldDefinition field = GetFieldDefinition(p);
    if (field.Hidden) continue;
    positions.push_back(p);
    // An index key names fields by number; a cursor field's number is its position among the cursor's fields.
    field.FieldNum = static_cast<uint16_t>(p);
    shown.push_back(field);
  }
  TNORVEXTableStructure structure = CopyTableStructure(*this, shown, copyIndexes);
  // The stored hash covers a stored table's whole slot; any other copy computes its own.
  const bool copyHash = !FResultSet && !FHasExpressionFields && positions.size() == FFieldCount &&
                        FFieldCount == GetPhysicalFieldCount();

  TCursorHolder copy{TNORVEXCursor::Create(target.Database())};
  copy.Cursor->SetTableName(newTableName);
  // Passes the name in use back to the caller, also when only the structure is copied.
  newTableName = copy.Cursor->TableName();
  copy.Cursor->SetErrorTableName(GetProperTableName());
  copy.Cursor->SetExclusive(true);
  copy.Cursor->CreateTable(structure, true, copyData);
  if (!copyData) return;
  // Declared after the holder and so destroyed before it: the copy is closed first and freed
  // second, on failure too.
  TCloseOnExit closeCopy{*copy.Cursor};
  copy.Cursor->SetSuppressRecordIDs(true);
  copy.Cursor->SetSuppressTriggers(true);
  copy.Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  std::vector<uint8_t> sourceRecord(FRecordSize);
  std::vector<uint8_t> targetRecord(copy.Cursor->RecordSize());
  TNORVEXProgressSteps progress = TableProgress(*this, sendProgress);
  const int32_t total = GetRecordCount();
  int64_t done = 0;
  SetToBegin();
  while (GetNextRecord(sourceRecord.data()) == 0) {
    // Computed values must be in the source buffer before CopyRecordFields reads them, because the
    // copy stores them as plain fields.
    if (FHasExpressionFields) CalculateExpressionFields(sourceRecord.data());
    CopyRecordFields(*this, sourceRecord.data(), *copy.Cursor, targetRecord.data(), positions);
    copy.Cursor->PutRecordID(targetRecord.data(), GetI32(sourceRecord.data() + 5));
    if (copyHash) copy.Cursor->PutRecordHash(targetRecord.data(), sourceRecord.data() + 9);
    // The second flag asks for a new hash, so it is off exactly when the source's hash was put in
    // above.
    copy.Cursor->AppendRecord(targetRecord.data(), false, !copyHash, true, true, false);
    progress.Progress(++done, total);
  }
  copy.Cursor->SetLastAutoIncID(GetLastAutoIncID());
  copy.Cursor->SetLastRecordID(GetLastRecordID());
  // An error on this close reaches the caller, which one inside closeCopy would not.
  copy.Cursor->CloseCursor(false);
  progress.Finish();
}

}  // namespace norvex
