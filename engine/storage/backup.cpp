// Backup files of a database: writing, reading the header, and restoring tables.
//
// Layout (little-endian; a string is a length byte n and n 8-bit characters):
//   header:  16  digest of the engine signature
//             8  version of the writing engine, fixed point with four decimals (44500)
//             8  date-time of the backup (days since 1899-12-30, the fraction the time of day)
//           1+n  description
//             4  table count T, then T table names without directory and data extension
//   T sections, in the same order:
//           1+n  data file name (no directory, with extension)
//             4  BLOB field count
//             8  data file size, then the data file's copy stream
//           1+n  index file name, 8 its size, then its copy stream
//           1+n  BLOB file name, 8 its size, then its copy stream (only with BLOB fields)
// A copy stream is the file's bytes, or its compressed copy (file_copy.h): its end is known from the size.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/bytes.h"
#include "engine/foundation/date_arith.h"
#include "engine/foundation/date_time_text.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_locale.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

constexpr int64_t kBackupVersion = 44500;

std::string NowText() { return FormatDateTime("yyyy-mm-dd hh:nn:ss", FloatToDateTime(LocalDateTimeNow())); }

void WriteInt32(TNORVEXEngineFile& file, int32_t value) {
  uint8_t b[4];
  PutI32(b, value);
  file.Write(b, 4);
}

void WriteInt64(TNORVEXEngineFile& file, int64_t value) {
  uint8_t b[8];
  PutI64(b, value);
  file.Write(b, 8);
}

int32_t ReadInt32(TNORVEXEngineFile& file) {
  uint8_t b[4];
  file.Read(b, 4, false);
  return GetI32(b);
}

int64_t ReadInt64(TNORVEXEngineFile& file) {
  uint8_t b[8];
  file.Read(b, 8, false);
  return GetI64(b);
}

double ReadDouble(TNORVEXEngineFile& file) {
  uint8_t b[8];
  file.Read(b, 8, false);
  return GetF64(b);
}

// The name without its directory.
std::string FileNamePart(const std::string& name) {
  const size_t slash = name.find_last_of("/\\:");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

// The name without its last extension.
std::string RootOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A stored file name that may be written into the directory: nothing but a file name.
bool IsBareFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  }
  return true;
}

// Holds a database lock of the lock manager until the scope ends.
class TDatabaseLockScope {
 public:
  using TMember = void (TNORVEXDatabaseLockManager::*)();
  TDatabaseLockScope(TNORVEXDatabaseLockManager* locks, TMember lock, TMember unlock)
      : FLocks(locks), FUnlock(unlock) {
    if (FLocks != nullptr) (FLocks->*lock)();
  }
  // Releases now; the error of a refused release passes on.
  void Release() {
    TNORVEXDatabaseLockManager* locks = FLocks;
    FLocks = nullptr;
    if (locks != nullptr) (locks->*FUnlock)();
  }
  ~TDatabaseLockScope() {
    try {
      Release();
    } catch (const std::exception&) {
      // Only reached while another error leaves the scope: that error is the one to report.
    }
  }
  TDatabaseLockScope(const TDatabaseLockScope&) = delete;
  TDatabaseLockScope& operator=(const TDatabaseLockScope&) = delete;

 private:
  TNORVEXDatabaseLockManager* FLocks;
  TMember FUnlock;
};

}  // namespace

// ---- Backup ----

void TNORVEXDatabaseManager::BackupFile(TNORVEXEngineFile& backup, TNORVEXEngineFile& tableFile,
                                        const std::string& tableName, const std::string& part, uint8_t compression,
                                        bool withBlobCount, int32_t blobCount) {
  const int64_t size = tableFile.GetSize();
  backup.WriteString(FileNamePart(tableFile.FileName()));
  if (withBlobCount) WriteInt32(backup, blobCount);
  WriteInt64(backup, size);
  DoLog("Backing up table " + tableName + " (" + part + ") " + std::to_string(size) + " bytes");
  tableFile.CopyTo(backup, compression, this, &TNORVEXDatabaseManager::CopyProgress, GetProgressPercent());
}

bool TNORVEXDatabaseManager::Backup(const std::string& backupName, const std::string& backupDescription,
                                    uint8_t compression, const TNORVEXStringList& backupTables, bool sendProgress,
                                    bool sendLog) {
  if (GetIsRemote()) {
    bool result = false;
    RemoteRequest(
        REQUEST_BACKUP,
        [&] {
          TNORVEXRemoteChannel& channel = FSessionManager.Channel();
          channel.PackValue<int32_t>(FRemoteID);
          channel.PackString(backupName);
          channel.PackString(backupDescription);
          channel.PackValue<uint8_t>(compression);
          PackList(backupTables);
          channel.PackValue<uint8_t>(sendProgress ? 1 : 0);
          channel.PackValue<uint8_t>(sendLog ? 1 : 0);
        },
        [&] { result = FSessionManager.Channel().UnpackValue<uint8_t>() != 0; });
    return result;
  }
  CheckTransaction();
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string database = GetProperDatabaseName();
  DoLog("Backup of database " + database + " started at " + NowText());
  try {
    TDatabaseLockScope transactionLock(FLockManager.get(), &TNORVEXDatabaseLockManager::TransLockDatabase,
                                       &TNORVEXDatabaseLockManager::TransUnlockDatabase);
    TNORVEXEngineFile backup(engine.FileServices(), this);
    backup.SetFileName(backupName);
    backup.SetExclusive(true);
    backup.CreateFile();
    DoLog("Backup file " + backupName + " created");
    try {
      backup.Write(engine.SignatureDigest().v, 16);
      WriteInt64(backup, kBackupVersion);
      uint8_t date[8];
      PutF64(date, LocalDateTimeNow());
      backup.Write(date, 8);
      backup.WriteString(backupDescription);
      WriteInt32(backup, backupTables.Count());
      for (int i = 0; i < backupTables.Count(); ++i)
        backup.WriteString(StripFilePathAndExtension(backupTables.Get(i), engine.FDataExtension));
      for (int i = 0; i < backupTables.Count(); ++i) {
        const std::string name = StripFilePathAndExtension(backupTables.Get(i), engine.FDataExtension);
        DoLog("Starting backup of table " + name);
        TNORVEXTableManager* table = OpenTable(name, name, {});
        try {
          const int32_t blobCount = table->GetBlobFieldCount();
          BackupFile(backup, table->DataFile(), name, "data", compression, true, blobCount);
          BackupFile(backup, table->IndexFile(), name, "index", compression, false, 0);
          if (blobCount > 0) BackupFile(backup, table->BlobFile(), name, "BLOBs", compression, false, 0);
        } catch (...) {
          CloseTable(table, {});
          throw;
        }
        CloseTable(table, {});
        DoLog("Backup of table " + name + " completed");
      }
    } catch (...) {
      backup.CloseFile();
      // The backup's own error is the one to report; a partial file that cannot be deleted changes nothing.
      (void)engine.TryDeleteFile(backupName, false);
      throw;
    }
    backup.CloseFile();
    transactionLock.Release();
    DoLog("Backup of database " + database + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    DoLog("Error during backup of database " + database + " - " + e.what());
    return false;
  }
}

// ---- Backup information ----

bool TNORVEXDatabaseManager::BackupInfo(const std::string& backupName, std::string& backupDescription,
                                        double& backupDateTime, TNORVEXStringList& backupTables) {
  backupTables.Clear();
  if (GetIsRemote()) {
    bool result = false;
    RemoteRequest(
        REQUEST_BACKUPINFO,
        [&] {
          FSessionManager.Channel().PackValue<int32_t>(FRemoteID);
          FSessionManager.Channel().PackString(backupName);
        },
        [&] {
          TNORVEXRemoteChannel& channel = FSessionManager.Channel();
          result = channel.UnpackValue<uint8_t>() != 0;
          std::string description = channel.UnpackString();
          const auto dateTime = channel.UnpackValue<double>();
          UnpackList(backupTables);
          // As locally, a header that could not be read leaves the out values as they were.
          if (!result) return;
          backupDescription = std::move(description);
          backupDateTime = dateTime;
        });
    return result;
  }
  TNORVEXEngineManager& engine = GetEngineManager();
  try {
    TNORVEXEngineFile backup(engine.FileServices(), this);
    backup.SetFileName(backupName);
    backup.SetExclusive(true);
    backup.OpenFile();
    TMD5Digest digest{};
    backup.Read(digest.v, 16, false);
    if (!engine.IsAcceptedSignatureDigest(digest))
      engine.RaiseError(NORVEX_BADSIGNATURE, {.DatabaseName = GetProperDatabaseName(), .TableName = backupName});
    ReadInt64(backup);
    const double dateTime = ReadDouble(backup);
    std::string description;
    backup.ReadString(description, false);
    const int32_t count = ReadInt32(backup);
    TNORVEXStringList names;
    // Each name is read before it is kept: a damaged count ends at the file's end, not in memory.
    for (int32_t i = 0; i < count; ++i) {
      std::string name;
      backup.ReadString(name, false);
      names.Add(name);
    }
    backup.CloseFile();
    backupDescription = description;
    backupDateTime = dateTime;
    backupTables.Assign(names);
    return true;
  } catch (const std::exception&) {
    // A missing, unreadable or foreign file is no backup: the answer is false, as callers test files with it.
    backupTables.Clear();
    return false;
  }
}

// ---- Restore ----

// One table of a restore: each stream goes into a temporary file beside its target, and the table's live
// files are replaced only once every stream of the table has arrived whole.
class TNORVEXRestore {
 public:
  TNORVEXRestore(TNORVEXDatabaseManager& database, TNORVEXEngineFile& backup, std::string tableName)
      : FDatabase(database), FEngine(database.GetEngineManager()), FBackup(backup), FTableName(std::move(tableName)) {}
  ~TNORVEXRestore() { DiscardTemporaryFiles(); }
  TNORVEXRestore(const TNORVEXRestore&) = delete;
  TNORVEXRestore& operator=(const TNORVEXRestore&) = delete;

  // Restores the stream that follows in the backup, of the stored name and size, into a temporary file.
  void RestoreStream(const std::string& storedName, int64_t size, const std::string& part) {
    if (!IsBareFileName(storedName) || size < 0) Damaged();
    TFile file;
    file.Final = FDatabase.GetDirectory() + storedName;
    file.Temporary = TemporaryName();
    FFiles.push_back(file);
    TNORVEXEngineFile target(FEngine.FileServices(), &FDatabase);
    target.SetFileName(file.Temporary);
    target.SetInMemory(FDatabase.GetInMemory());
    target.SetExclusive(true);
    target.CreateFile();
    FDatabase.DoLog("Restoring table " + FTableName + " (" + part + ") " + std::to_string(size) + " bytes");
    TProgress progress{&FDatabase, file.Final};
    try {
      target.CopyFrom(FBackup, size, &progress, &TNORVEXRestore::Progress, FDatabase.GetProgressPercent());
      // A plain stream that stops early ends the copy quietly: the size tells.
      if (target.GetSize() != size) Damaged();
    } catch (...) {
      target.CloseFile();
      throw;
    }
    target.CloseFile();
  }

  // The stored names of one table share one root and differ from each other.
  void CheckNames(const std::vector<std::string>& names) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (!IsBareFileName(names[i]) || OSCompareFileNames(RootOf(names[i]), RootOf(names[0])) != 0) Damaged();
      for (size_t j = 0; j < i; ++j)
        if (OSCompareFileNames(names[i], names[j]) == 0) Damaged();
    }
  }

  // Moves the live files aside, the restored ones in, then deletes the old ones. Any failure puts everything
  // back as it was.
  void Replace() {
    const bool inMemory = FDatabase.GetInMemory();
    size_t done = 0;
    try {
      for (; done < FFiles.size(); ++done) {
        TFile& file = FFiles[done];
        if (FEngine.FileExists(file.Final, inMemory)) {
          // The registry's rename keeps an existing name: the reserved aside name is given up first.
          file.Aside = TemporaryName();
          (void)FEngine.TryDeleteFile(file.Aside, inMemory);
          CheckRename(FEngine.RenameFile(file.Final, inMemory, file.Aside), file.Final);
        }
        CheckRename(FEngine.RenameFile(file.Temporary, inMemory, file.Final), file.Final);
        file.Temporary.clear();
      }
    } catch (...) {
      Undo(done);
      throw;
    }
    for (TFile& file : FFiles) {
      // The table is restored; an old file that cannot be deleted only stays behind under its aside name.
      if (!file.Aside.empty()) (void)FEngine.TryDeleteFile(file.Aside, inMemory);
    }
  }

 private:
  struct TFile {
    std::string Final;
    std::string Temporary;  // empty once moved in
    std::string Aside;      // the live file's name while it is set aside
  };
  struct TProgress {
    TNORVEXDatabaseManager* Database;
    std::string FinalName;
  };

  static bool Progress(void* clientData, const std::string&, uint16_t percent) {
    auto* progress = static_cast<TProgress*>(clientData);
    progress->Database->DoSteppedProgress(progress->FinalName, percent);
    return true;
  }

  [[noreturn]] void Damaged() const {
    FEngine.RaiseError(NORVEX_BADSIGNATURE,
                       {.DatabaseName = FDatabase.GetProperDatabaseName(), .TableName = FBackup.FileName()});
  }

  void CheckRename(int32_t result, const std::string& name) const {
    if (result < 0)
      FEngine.RaiseError(static_cast<uint16_t>(-result),
                         {.DatabaseName = FDatabase.GetProperDatabaseName(), .TableName = name});
  }

  // A free name beside the table files, never with the data extension (it would count as a table).
  std::string TemporaryName() const {
    const std::string extension = OSCompareFileNames(".tmp", FEngine.FDataExtension) == 0 ? ".tm$" : ".tmp";
    const std::string name = FEngine.GetTempFileName(FDatabase.GetDirectory(), extension, FDatabase.GetInMemory());
    if (name.empty()) FEngine.RaiseError(NORVEX_WRITEERR, {.DatabaseName = FDatabase.GetProperDatabaseName()});
    return name;
  }

  // Puts back the files of the first `count` entries and the one that failed halfway.
  void Undo(size_t failed) {
    const bool inMemory = FDatabase.GetInMemory();
    for (size_t i = failed + 1; i-- > 0;) {
      if (i >= FFiles.size()) continue;
      TFile& file = FFiles[i];
      // Undoing can only try: the failure that called it is the one to report.
      if (file.Temporary.empty()) {
        file.Temporary = TemporaryName();
        (void)FEngine.TryDeleteFile(file.Temporary, inMemory);
        if (FEngine.RenameFile(file.Final, inMemory, file.Temporary) < 0) file.Temporary.clear();
      }
      if (!file.Aside.empty() && FEngine.RenameFile(file.Aside, inMemory, file.Final) >= 0) file.Aside.clear();
    }
  }

  void DiscardTemporaryFiles() {
    for (const TFile& file : FFiles) {
      // Only leftovers of a restore that failed: its error is the one reported.
      if (!file.Temporary.empty()) (void)FEngine.TryDeleteFile(file.Temporary, FDatabase.GetInMemory());
    }
  }

  TNORVEXDatabaseManager& FDatabase;
  TNORVEXEngineManager& FEngine;
  TNORVEXEngineFile& FBackup;
  std::string FTableName;
  std::vector<TFile> FFiles;
};

bool TNORVEXDatabaseManager::Restore(const std::string& backupName, const TNORVEXStringList& backupTables,
                                     bool sendProgress, bool sendLog) {
  if (GetIsRemote()) {
    bool result = false;
    RemoteRequest(
        REQUEST_RESTORE,
        [&] {
          TNORVEXRemoteChannel& channel = FSessionManager.Channel();
          channel.PackValue<int32_t>(FRemoteID);
          channel.PackString(backupName);
          PackList(backupTables);
          channel.PackValue<uint8_t>(sendProgress ? 1 : 0);
          channel.PackValue<uint8_t>(sendLog ? 1 : 0);
        },
        [&] { result = FSessionManager.Channel().UnpackValue<uint8_t>() != 0; });
    return result;
  }
  CheckTransaction();
  TNORVEXEngineManager& engine = GetEngineManager();
  const std::string database = GetProperDatabaseName();
  DoLog("Restore of database " + database + " started at " + NowText());
  try {
    TDatabaseLockScope transactionLock(FLockManager.get(), &TNORVEXDatabaseLockManager::TransLockDatabase,
                                       &TNORVEXDatabaseLockManager::TransUnlockDatabase);
    TNORVEXEngineFile backup(engine.FileServices(), this);
    backup.SetFileName(backupName);
    backup.SetExclusive(true);
    backup.OpenFile();
    DoLog("Backup file " + backupName + " read");
    TDatabaseLockScope writeLock(FLockManager.get(), &TNORVEXDatabaseLockManager::TransWriteLockDatabase,
                                 &TNORVEXDatabaseLockManager::TransWriteUnlockDatabase);
    const auto damaged = [&]() {
      engine.RaiseError(NORVEX_BADSIGNATURE, {.DatabaseName = database, .TableName = backupName});
    };
    TMD5Digest digest{};
    backup.Read(digest.v, 16, false);
    if (!engine.IsAcceptedSignatureDigest(digest)) damaged();
    ReadInt64(backup);
    ReadDouble(backup);
    std::string text;
    backup.ReadString(text, false);
    const int32_t count = ReadInt32(backup);
    if (count < 0) damaged();
    for (int32_t i = 0; i < count; ++i) backup.ReadString(text, false);
    for (int32_t section = 0; section < count; ++section) {
      std::string dataName;
      backup.ReadString(dataName, false);
      const int32_t blobCount = ReadInt32(backup);
      const int64_t dataSize = ReadInt64(backup);
      if (blobCount < 0 || dataSize < 0) damaged();
      const std::string stored = StripFilePathAndExtension(dataName, engine.FDataExtension);
      int listed = -1;
      for (int i = 0; i < backupTables.Count() && listed < 0; ++i)
        if (OSCompareFileNames(StripFilePathAndExtension(backupTables.Get(i), engine.FDataExtension), stored) == 0)
          listed = i;
      if (listed < 0) {
        backup.SkipFrom(backup, dataSize);
        for (int stream = 0; stream < (blobCount > 0 ? 2 : 1); ++stream) {
          backup.ReadString(text, false);
          const int64_t size = ReadInt64(backup);
          if (size < 0) damaged();
          backup.SkipFrom(backup, size);
        }
        continue;
      }
      const std::string name = StripFilePathAndExtension(backupTables.Get(listed), engine.FDataExtension);
      DoLog("Starting restore of table " + name);
      TNORVEXRestore restore(*this, backup, name);
      std::vector<std::string> names{dataName};
      restore.CheckNames(names);
      restore.RestoreStream(dataName, dataSize, "data");
      std::string indexName;
      backup.ReadString(indexName, false);
      names.push_back(indexName);
      restore.CheckNames(names);
      restore.RestoreStream(indexName, ReadInt64(backup), "indexes");
      if (blobCount > 0) {
        std::string blobName;
        backup.ReadString(blobName, false);
        names.push_back(blobName);
        restore.CheckNames(names);
        restore.RestoreStream(blobName, ReadInt64(backup), "BLOBs");
      }
      restore.Replace();
      DoLog("Restore of table " + name + " completed");
    }
    writeLock.Release();
    backup.CloseFile();
    transactionLock.Release();
    DoLog("Restore of database " + database + " completed at " + NowText());
    return true;
  } catch (const std::exception& e) {
    DoLog("Error during restore of database " + database + " - " + e.what());
    return false;
  }
}

}  // namespace norvex
