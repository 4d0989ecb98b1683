/*
 * Stacks the engine's lock areas downward from the largest signed 64-bit offset. ComputeLockLayout
 * does the arithmetic, and the other functions turn a table, slot, record or semaphore number into
 * an offset without checking its range. The file and record bases are equal but do not collide,
 * since they apply to different files.
 */
#include "engine/storage/lock_layout.h"

namespace norvex {

TNORVEXLockLayout ComputeLockLayout(int32_t maximumNumRecords) {
  TNORVEXLockLayout l;
  l.FFileLockByte = 0x7FFFFFFFFFFFFFFF;
  l.FRecordLockByte = 0x7FFFFFFFFFFFFFFF;
  l.FFileLockRange = 0xFFFF;
  l.FTransLockRange = 0x1000;
  l.FReadLockRange = 0xFFFF;
  l.FWriteLockRange = 0xFFFF;
  l.FTransWriteLockRange = l.FTransLockRange * l.FWriteLockRange;
  l.FRecordLockRange = maximumNumRecords;
  l.FTransLockByte = l.FFileLockByte - l.FFileLockRange;
  // Read and write bases must stay equal: a writer shuts out readers only because its range covers
  // their slot bytes.
  l.FReadLockByte = l.FTransLockByte - l.FTransLockRange;
  l.FWriteLockByte = l.FTransLockByte - l.FTransLockRange;
  l.FTransWriteLockByte = l.FTransLockByte - l.FTransLockRange;
  l.FSemaphoreLockByte = l.FRecordLockByte - l.FRecordLockRange;
  l.FSemaphoreLockRange = 0x400;
  return l;
}

TNORVEXLockRange DatabaseFileArea(const TNORVEXLockLayout& l) {
  return {l.FFileLockByte - l.FFileLockRange, l.FFileLockRange};
}

TNORVEXLockRange TransactionArea(const TNORVEXLockLayout& l) {
  return {l.FTransLockByte - l.FTransLockRange, l.FTransLockRange};
}

// Table 4,096 gets the first byte of TransactionArea, so the database's transaction lock collides
// with every table's.
int64_t TableTransLockByte(const TNORVEXLockLayout& l, int32_t tableID) { return l.FTransLockByte - tableID; }

TNORVEXLockRange TableLockArea(const TNORVEXLockLayout& l, int32_t tableID) {
  return {l.FReadLockByte - int64_t{tableID} * l.FReadLockRange, l.FReadLockRange};
}

int64_t TableReadLockByte(const TNORVEXLockLayout& l, int32_t tableID, int32_t slot) {
  return TableLockArea(l, tableID).Offset + slot - 1;
}

TNORVEXLockRange AllTablesArea(const TNORVEXLockLayout& l) {
  return {l.FWriteLockByte - l.FTransWriteLockRange, l.FTransWriteLockRange};
}

// A record number one above the limit would land on the byte of semaphore 1.
int64_t RecordLockByte(const TNORVEXLockLayout& l, int64_t recordNumber) { return l.FRecordLockByte - recordNumber; }

TNORVEXLockRange TableLockRange(const TNORVEXLockLayout& l) {
  return {l.FRecordLockByte - l.FRecordLockRange, l.FRecordLockRange};
}

int64_t SemaphoreLockByte(const TNORVEXLockLayout& l, int32_t semaphore) { return l.FSemaphoreLockByte - semaphore; }

}  // namespace norvex
