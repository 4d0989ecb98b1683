#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/lock_queue.h"

namespace norvex {

class TNORVEXDatabaseServices;
class TNORVEXEngineManager;
class TNORVEXTableLockManager;

// The locks a table lock manager holds, as bits of its LockStates.
enum class TNORVEXLockState : uint8_t { lsReadLocked = 0, lsWriteLocked = 1, lsTransLocked = 2 };

// The lock file of a database directory ("norvex.lck" unless the engine names another) and the byte-range
// locks that the processes and sessions using the directory take in it.
//
// The file holds only the list of table names; its number in the list (from 1) is a table's ID, which places
// the table's lock bytes. Bytes, little-endian:
//   0  update count, unsigned 32-bit, raised (1 after 2^31 - 1) on every write of the list
//   4  L: the length of the list block, counting these 4 bytes
//   8  entries: a length byte n (at most 255) and n characters of the name
// Names compare ignoring case. Entries are only appended: a table deleted or renamed keeps its entry and ID.
// At most 4,096 tables are numbered, the tables whose lock bytes the database-wide ranges cover.
//
// Every lock is a range of the lock file far beyond its end (engine/storage/lock_layout.h), taken through the
// file layer, which refuses a range at once when anyone holds a byte of it: another process, another session
// of this process, or this very manager. A wait for a read lock polls, sleeping about a millisecond between
// tries; a write lock's writers of this process wait in a queue in arrival order, the front one trying (see
// TNORVEXLockQueues). A wait lasts until its time-out in seconds has passed (a time-out of 0 tries once) or the
// engine is stopping; a wait that the stop ended raises 10244 in place of the lock's own error.
//
// When the lock file can be neither created nor opened for writing and locking, the manager is read-only:
// every lock and unlock succeeds at once, the list is kept in memory only and numbers tables in the order of
// first use, and the database is used read-only.
//
// The manager has no guard of its own: its session serialises its use.
class TNORVEXDatabaseLockManager : public TNORVEXBaseObject {
 public:
  // The owner is the database manager; it outlives this manager.
  explicit TNORVEXDatabaseLockManager(TNORVEXDatabaseServices& owner);
  // Frees the table lock managers and closes the lock file.
  ~TNORVEXDatabaseLockManager() override;

  TNORVEXDatabaseServices& DatabaseManager() const { return FDatabaseManager; }
  TNORVEXEngineFile& LockFile() { return FLockFile; }
  bool ReadOnly() const { return FReadOnly; }
  std::string ProperDatabaseName() const;
  // The update count last read or written.
  uint32_t UpdateCount() const { return FUpdateCount; }
  // The table lock managers in ID order: index i holds ID i + 1.
  int32_t TableCount() const { return static_cast<int32_t>(FTableLockManagers.size()); }
  TNORVEXTableLockManager* TableLockManager(int32_t index) const { return FTableLockManagers[index].get(); }

  // Opens the directory's lock file, creating it when there is none, and reads its list. Never raises: a lock
  // file that cannot be had makes the manager read-only.
  //
  // A new lock file is written whole under a temporary name of the directory, then renamed to the lock file's
  // name by a rename that refuses an existing name: of two processes that create it at once, the first
  // complete list wins and the other one opens it. Nobody meets a half-written lock file.
  void Open();

  // The 0-based index of the name in the list; -1 when absent.
  int32_t FindTable(const std::string& tableName) const;
  // The table lock manager of that name, appended to the list and the lock file when new (9480 when 4,096
  // tables are listed), all under the lock-file write lock.
  TNORVEXTableLockManager* AddTable(const std::string& tableName);
  // 9480 when the list holds 4,096 tables.
  void CheckTableLimit() const;

  // Rebuilds the list from the tables of the directory (for a new lock file): at most 4,096 of them, in the
  // order the database lists them.
  void PopulateTables();
  // Reads the list when its update count changed since the last read or write: entries beyond the list are
  // appended; those in it are kept. A block that does not fit the file or its length, or lists more than
  // 4,096 tables, raises 9217 naming the lock file. Nothing in read-only state.
  void ReadTables();
  // Writes the list with a raised update count and flushes it. Nothing in read-only state.
  void WriteTables();

  // The lock-file locks: one byte of the file area while the list is read (10221 / 10222), the whole area
  // while it is changed (10223 / 10224); 90 seconds each.
  void ReadLockFile();
  void ReadUnlockFile();
  void WriteLockFile();
  void WriteUnlockFile();

  // Polled locks. ReadLock draws a slot from 1 to 65,534 for each try (stored in slot) and locks the byte
  // base + slot - 1; WriteLock locks the range, its writers of this process queued in arrival order
  // (TNORVEXLockQueues), and WriteUnlock wakes the range's queue, ReadUnlock the queues over its byte. True
  // when locked within the time-out; at once in read-only state.
  bool ReadLock(uint16_t& slot, int64_t base, int32_t timeoutSeconds);
  bool ReadUnlock(uint16_t slot, int64_t base);
  bool WriteLock(int64_t offset, int64_t length, int32_t timeoutSeconds);
  bool WriteUnlock(int64_t offset, int64_t length);
  // The queue of this process's writers of the range.
  TNORVEXLockQueues::TKey QueueKey(int64_t offset, int64_t length) const;

  // The database transaction lock: the transaction bytes of every table (10229 / 10230). The table lock
  // managers then count as transaction-locked.
  void TransLockDatabase();
  void TransUnlockDatabase();
  // The database transaction-write lock: the read and write ranges of every table (10229 / 10230). The table
  // lock managers then count as write-locked.
  void TransWriteLockDatabase();
  void TransWriteUnlockDatabase();
  // Releases the transaction-write lock and then the transaction lock, as the two calls above in that order
  // do, with one unlock of the lock file where the two areas meet.
  void TransWriteUnlockAndUnlockDatabase();

  // Called after a new lock file's list is written under its temporary name, before the rename (tests race a
  // second creator there).
  void SetCreationHook(std::function<void(const std::string& temporaryName)> hook) {
    FCreationHook = std::move(hook);
  }

  // Raises an error of this database (and table, when named); a lock's wait error becomes 10244 while the
  // engine is stopping.
  [[noreturn]] void RaiseLockError(uint16_t code, const std::string& tableName = {}) const;
  TNORVEXEngineManager& Engine() const;

 private:
  // Writes a new lock file under a temporary name and renames it to the lock file's name.
  void CreateLockFile();
  // The table list's bytes, from the update count on.
  std::vector<uint8_t> ListBytes() const;
  void WriteListTo(TNORVEXEngineFile& file);
  uint16_t DrawSlot();
  void SetAllStates(TNORVEXLockState state, bool on);

  TNORVEXDatabaseServices& FDatabaseManager;
  TNORVEXEngineFile FLockFile;
  uint32_t FUpdateCount = 0;
  uint16_t FLockSlot = 0;
  std::vector<std::unique_ptr<TNORVEXTableLockManager>> FTableLockManagers;
  bool FReadOnly = false;
  std::function<void(const std::string&)> FCreationHook;
};

// One table of the lock file's list: its ID and name, and the table read, write and transaction locks this
// database manager holds on it.
//
// Lock states: none -> read (ReadLock) -> none; none or transaction -> write (WriteLock) -> none or
// transaction (WriteUnlock); none -> transaction (TransLock, WriteLock with TransLock, the database's
// TransLockDatabase) -> none. A holder of the transaction byte or the write range needs no read lock: ReadLock
// then takes nothing.
class TNORVEXTableLockManager : public TNORVEXBaseObject {
 public:
  TNORVEXTableLockManager(TNORVEXDatabaseLockManager& owner, int32_t tableID, const std::string& tableName)
      : FLockManager(owner), FTableID(tableID), FTableName(tableName) {}

  TNORVEXDatabaseLockManager& LockManager() const { return FLockManager; }
  int32_t TableID() const { return FTableID; }
  const std::string& TableName() const { return FTableName; }
  void SetTableName(const std::string& value) { FTableName = value; }
  std::string ProperDatabaseName() const { return FLockManager.ProperDatabaseName(); }

  // The set of TNORVEXLockState bits (1 read, 2 write, 4 transaction).
  uint8_t LockStates() const { return FLockStates; }
  bool Holds(TNORVEXLockState state) const { return (FLockStates & Bit(state)) != 0; }
  // Marks a state held or not without locking: for locks that a database-wide range gives.
  void Include(TNORVEXLockState state) { FLockStates |= Bit(state); }
  void Exclude(TNORVEXLockState state) { FLockStates &= static_cast<uint8_t>(~Bit(state)); }

  // The table's entry in the list: a length byte n and n characters. Read takes the name from an entry that
  // the caller has checked lies inside the list; Write puts the first 255 characters at most and gives the
  // entry's size.
  void Read(const uint8_t* entry);
  int32_t Write(uint8_t* entry) const;
  int32_t EntrySize() const;

  // True when this call took the read lock; false, taking nothing, when any lock state is held. 10225 after
  // the read time-out.
  bool ReadLock();
  // Releases a held read lock (10226 when refused).
  void ReadUnlock();
  // Takes the write range, with transLock first the transaction byte when it is not held; false at once when
  // the write range is held. True when this call took the transaction byte. 10227 after the write time-out,
  // releasing a transaction byte this call took.
  bool WriteLock(bool transLock);
  // Releases a held write range and, with transUnlock, a held transaction byte (10228 when refused).
  void WriteUnlock(bool transUnlock);
  // True when this call took the transaction byte, false when it was held; 10229 after the transaction
  // time-out.
  bool TransLock();
  // Releases a held transaction byte (10230 when refused).
  void TransUnlock();

 private:
  static uint8_t Bit(TNORVEXLockState state) { return static_cast<uint8_t>(1u << static_cast<uint8_t>(state)); }

  TNORVEXDatabaseLockManager& FLockManager;
  int32_t FTableID;
  std::string FTableName;
  uint8_t FLockStates = 0;
  uint16_t FReadLockSlot = 0;
};

}  // namespace norvex
