#pragma once

#include <cstdint>
#include <string>

#include "engine/foundation/field_definition.h"

namespace norvex {

class TNORVEXEngineManager;

// The direction a cursor walks a file in when a cache miss reads ahead.
enum class TNORVEXReadDirection : uint8_t { rdNone = 0, rdForward = 1, rdBackward = 2 };

// What the table files ask of the cursor they read for. The cursor layer implements it; the files only pass
// it on or call these, and never keep it beyond the call that received it.
class TNORVEXCursorServices {
 public:
  virtual ~TNORVEXCursorServices() = default;

  // Takes the table's read lock and runs change detection. False at once when the cursor has its table open
  // exclusively or the table is marked read-only. True when another process changed the table: its block
  // caches have then been freed and its file headers read again. The lock stays held until the cursor's
  // matching unlock.
  virtual bool InternalReadLockTable() = 0;

  // Records to read on a data cache miss: the records that follow the cursor's position consecutively in that
  // direction in the cursor's order, up to the allowance, but at least the cursor's read-ahead record
  // setting.
  virtual int32_t GetNumReadAheadRecords(int32_t allowance, TNORVEXReadDirection direction) = 0;

  // Blocks to read on a BLOB cache miss: the smaller of the cursor's read-ahead block setting and the
  // allowance.
  virtual int32_t GetNumReadAheadBlocks(int32_t allowance, TNORVEXReadDirection direction) = 0;

  // Whether a data cache miss for this cursor should also read the rest of the missed record's aligned group
  // (see TNORVEXBufferedFile::GetNeighbourBlocks). Neighbours pay when the cursor will ask for them: not while
  // its filters show only a small part of the table's records.
  virtual bool WantsNeighbourBlocks() const { return true; }

  // Hands a message to the cursor's log callback, when it has one (header checks report faults through it).
  virtual void DoLog(const std::string& message) = 0;
};

// What the table files (data, index and BLOB files and their buffer cache) ask of the table manager that owns
// them, and through it of its session. The table manager implements it.
// The bytes a private table's index cache may hold at least, and an index file's cache while an index is
// built into the file held exclusively.
constexpr int64_t NORVEX_PRIVATE_CACHE_BYTES = int64_t{16} << 20;
constexpr int64_t NORVEX_BUILD_CACHE_BYTES = int64_t{32} << 20;

class TNORVEXTableServices {
 public:
  virtual ~TNORVEXTableServices() = default;

  // The engine manager the table belongs to (limits, signature, cipher and compression hooks).
  virtual TNORVEXEngineManager& GetEngineManager() = 0;

  // A table of a remote session: its files open nothing and keep no cache.
  virtual bool GetIsRemote() const = 0;
  // Opened exclusively: no locks between processes.
  virtual bool GetExclusive() const = 0;
  // A table that only its opener ever sees: a temporary table held exclusively, as the engine's own work
  // tables are (canned results, grouping, DISTINCT and ordering). Its index cache may be larger than the
  // settings allow a shared table (NORVEX_PRIVATE_CACHE_BYTES). Its data cache keeps the settings.
  virtual bool GetPrivate() const { return false; }
  // The table takes part in its database's running transaction.
  virtual bool GetInTransaction() const = 0;
  // Something was written to one of the table's files since it was opened. The files set it on every write.
  virtual bool GetWrittenTo() const = 0;
  virtual void SetWrittenTo(bool value) = 0;

  // The data header's encrypted flag.
  virtual bool GetEncrypted() const = 0;
  // Encipher or decipher the bytes in place with the table's data password: one chain per call, a tail
  // shorter than 8 bytes left plain.
  virtual void Encrypt(void* buffer, int32_t size) = 0;
  virtual void Decrypt(void* buffer, int32_t size) = 0;

  // The table name without directory and extension.
  virtual std::string GetTableName() const = 0;
  // The names errors carry: the error table name when one is set, else the table name; the database's name.
  virtual std::string GetProperTableName() const = 0;
  virtual std::string GetProperDatabaseName() const = 0;

  // The session's settings: with strict change detection cursors read-lock the table for whole operations,
  // so a cache miss takes no read lock of its own; forced flushes ask the operating system to write the file
  // after every header or field write and every truncation.
  virtual bool GetStrictChangeDetection() const = 0;
  virtual bool GetForceBufferFlush() const = 0;

  // The data file's field with that number, -1 giving the record ID and -2 the record hash; null when the
  // table has no such field. The index file checks its key fields through it.
  virtual TNORVEXFieldDefinition* GetFieldDefinitionByNumber(int32_t fieldNum) = 0;
};

}  // namespace norvex
