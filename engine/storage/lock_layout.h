#pragma once

#include <cstdint>

namespace norvex {

// Where the engine's byte-range locks lie. Processes that share a database directory coordinate only through
// locks on bytes far beyond the end of any real file (the largest table file is 128,000,000,000 bytes): in the
// directory's lock file (database, table and transaction locks) and in each table's data file (record, table and
// semaphore locks). The engine manager computes the layout once when it is initialized; the lock managers read
// it. A range [a, b) holds the bytes a to b - 1.
struct TNORVEXLockLayout {
  int64_t FFileLockByte = 0;
  int64_t FRecordLockByte = 0;
  int64_t FFileLockRange = 0;
  int64_t FTransLockRange = 0;
  int64_t FReadLockRange = 0;
  int64_t FWriteLockRange = 0;
  int64_t FTransWriteLockRange = 0;
  int64_t FRecordLockRange = 0;
  int64_t FTransLockByte = 0;
  int64_t FReadLockByte = 0;
  int64_t FWriteLockByte = 0;
  int64_t FTransWriteLockByte = 0;
  int64_t FSemaphoreLockByte = 0;
  int64_t FSemaphoreLockRange = 0;
};

// One range of lock bytes: Length bytes from Offset.
struct TNORVEXLockRange {
  int64_t Offset = 0;
  int64_t Length = 0;
};

// The highest table ID the lock manager admits; the areas of tables 1 to this fill the transaction write area.
constexpr int32_t NORVEX_MAX_LOCK_TABLES = 4096;

// The layout for a record limit (the engine's maximum number of records, 1,000,000,000).
TNORVEXLockLayout ComputeLockLayout(int32_t maximumNumRecords);

// Lock file: the database file area, [FFileLockByte - FFileLockRange, FFileLockByte). Its table list is written
// while the whole area is held, and read while one byte of it is held.
TNORVEXLockRange DatabaseFileArea(const TNORVEXLockLayout& layout);

// Lock file: the transaction area, [FTransLockByte - FTransLockRange, FTransLockByte): the whole area is the
// database's transaction lock.
TNORVEXLockRange TransactionArea(const TNORVEXLockLayout& layout);

// Lock file: the transaction lock byte of table t (1 to 4,096), FTransLockByte - t.
int64_t TableTransLockByte(const TNORVEXLockLayout& layout, int32_t tableID);

// Lock file: the area of table t (1 to 4,096), [FReadLockByte - t x FReadLockRange, that + 65,535). A write lock
// holds it whole; a read lock holds one byte of it.
TNORVEXLockRange TableLockArea(const TNORVEXLockLayout& layout, int32_t tableID);

// Lock file: the read-lock byte of table t for slot s (1 to 65,534): area start + s - 1.
int64_t TableReadLockByte(const TNORVEXLockLayout& layout, int32_t tableID, int32_t slot);

// Lock file: every table area at once, [FWriteLockByte - FTransWriteLockRange, FWriteLockByte): the database's
// transaction write lock.
TNORVEXLockRange AllTablesArea(const TNORVEXLockLayout& layout);

// Data file: the lock byte of record r (1 to the record limit), FRecordLockByte - r.
int64_t RecordLockByte(const TNORVEXLockLayout& layout, int64_t recordNumber);

// Data file: the table lock, [FRecordLockByte - FRecordLockRange, FRecordLockByte): every record byte at once.
TNORVEXLockRange TableLockRange(const TNORVEXLockLayout& layout);

// Data file: the lock byte of semaphore s (1 to FSemaphoreLockRange), FSemaphoreLockByte - s, just below the
// record bytes.
int64_t SemaphoreLockByte(const TNORVEXLockLayout& layout, int32_t semaphore);

}  // namespace norvex
