/*
 * Pins the lock layout for a limit of 1,000,000,000 records. Literal offsets fix where each area
 * lies, and relational checks then show that neighbouring areas meet without a gap or overlap.
 * Processes exclude each other only when they compute the same bytes, so a changed literal here
 * means a build that no longer locks against one using the old layout.
 */
#include "engine/storage/lock_layout.h"

#include <gtest/gtest.h>

namespace norvex {
namespace {

TEST(LockLayout, FourteenValues) {
  const TNORVEXLockLayout l = ComputeLockLayout(1000000000);
  EXPECT_EQ(l.FFileLockByte, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(l.FRecordLockByte, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(l.FFileLockRange, 0xFFFF);
  EXPECT_EQ(l.FTransLockRange, 0x1000);
  EXPECT_EQ(l.FReadLockRange, 0xFFFF);
  EXPECT_EQ(l.FWriteLockRange, 0xFFFF);
  // 4,096 x 65,535 bytes, one full table area for each transaction byte.
  EXPECT_EQ(l.FTransWriteLockRange, 0xFFFF000);
  EXPECT_EQ(l.FRecordLockRange, 0x3B9ACA00);
  EXPECT_EQ(l.FTransLockByte, 0x7FFFFFFFFFFF0000);
  EXPECT_EQ(l.FReadLockByte, 0x7FFFFFFFFFFEF000);
  EXPECT_EQ(l.FWriteLockByte, 0x7FFFFFFFFFFEF000);
  EXPECT_EQ(l.FTransWriteLockByte, 0x7FFFFFFFFFFEF000);
  EXPECT_EQ(l.FSemaphoreLockByte, 0x7FFFFFFFC46535FF);
  EXPECT_EQ(l.FSemaphoreLockRange, 0x400);
}

// Checks the first and last number of most areas, where an off-by-one would show.
TEST(LockLayout, GoldenOffsets) {
  const TNORVEXLockLayout l = ComputeLockLayout(1000000000);
  // Table areas [start, start + 65,535).
  EXPECT_EQ(TableLockArea(l, 1).Offset, 0x7FFFFFFFFFFDF001);
  EXPECT_EQ(TableLockArea(l, 1).Offset + TableLockArea(l, 1).Length, 0x7FFFFFFFFFFEF000);
  EXPECT_EQ(TableLockArea(l, 4096).Offset, 0x7FFFFFFFEFFF0000);
  EXPECT_EQ(TableLockArea(l, 4096).Offset + TableLockArea(l, 4096).Length, 0x7FFFFFFFEFFFFFFF);
  EXPECT_EQ(TableReadLockByte(l, 1, 1), 0x7FFFFFFFFFFDF001);
  // Slot 65,534 is the area's second-last byte; the last one, ending in EFFF, belongs to no slot
  // but is still covered by a write lock.
  EXPECT_EQ(TableReadLockByte(l, 1, 65534), 0x7FFFFFFFFFFEEFFE);
  // Data file bytes.
  EXPECT_EQ(RecordLockByte(l, 1), 0x7FFFFFFFFFFFFFFE);
  // The highest record shares its offset with the start of the table lock checked next, so that
  // lock reaches down to the last record.
  EXPECT_EQ(RecordLockByte(l, 1000000000), 0x7FFFFFFFC46535FF);
  EXPECT_EQ(TableLockRange(l).Offset, 0x7FFFFFFFC46535FF);
  EXPECT_EQ(TableLockRange(l).Offset + TableLockRange(l).Length, 0x7FFFFFFFFFFFFFFF);
  EXPECT_EQ(SemaphoreLockByte(l, 1), 0x7FFFFFFFC46535FE);
  // Lock file areas.
  EXPECT_EQ(DatabaseFileArea(l).Offset, 0x7FFFFFFFFFFF0000);
  EXPECT_EQ(DatabaseFileArea(l).Length, 0xFFFF);
  EXPECT_EQ(TransactionArea(l).Offset, 0x7FFFFFFFFFFEF000);
  EXPECT_EQ(TransactionArea(l).Offset + TransactionArea(l).Length, 0x7FFFFFFFFFFF0000);
  // Table 1 takes the top byte of the transaction area, one below its exclusive end.
  EXPECT_EQ(TableTransLockByte(l, 1), 0x7FFFFFFFFFFEFFFF);
  EXPECT_EQ(AllTablesArea(l).Offset, 0x7FFFFFFFEFFF0000);
  EXPECT_EQ(AllTablesArea(l).Offset + AllTablesArea(l).Length, 0x7FFFFFFFFFFEF000);
}

TEST(LockLayout, RegionsDoNotOverlap) {
  const TNORVEXLockLayout l = ComputeLockLayout(1000000000);
  // Lock file: table areas below the transaction area, which is below the database file area.
  EXPECT_EQ(TableLockArea(l, 1).Offset + TableLockArea(l, 1).Length, TransactionArea(l).Offset);
  EXPECT_EQ(TransactionArea(l).Offset + TransactionArea(l).Length, DatabaseFileArea(l).Offset);
  // Stops one short of the maximum because each pass also looks at table t + 1.
  for (int32_t t = 1; t < NORVEX_MAX_LOCK_TABLES; ++t)
    ASSERT_EQ(TableLockArea(l, t + 1).Offset + TableLockArea(l, t + 1).Length, TableLockArea(l, t).Offset) << t;
  // Data file: the semaphores lie just below the table lock, and every lock byte below the largest table file.
  EXPECT_EQ(SemaphoreLockByte(l, 1) + 1, TableLockRange(l).Offset);
  // Semaphore 1,024 is the lowest lock byte in a data file, as the start of AllTablesArea is in
  // the lock file, so these two bounds cover the higher bytes too.
  EXPECT_GT(SemaphoreLockByte(l, 1024), int64_t{128000000000});
  EXPECT_GT(AllTablesArea(l).Offset, int64_t{128000000000});
}

}  // namespace
}  // namespace norvex
