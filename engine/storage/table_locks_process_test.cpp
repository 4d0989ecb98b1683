// Table managers against a second process (table_manager_helper.cpp), with the kernel as referee.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager.h"
#include "engine/storage/table_manager_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TOtherProcess;
using test::TTempDir;
using test::TTestDatabase;
using test::TTestEngine;

// Whether another open file description (of any process) holds a byte of [offset, offset + length)
// exclusively, as every record, table and semaphore lock is held (each opener also holds a shared byte that
// stands for its share mode).
bool HeldElsewhere(const std::string& path, int64_t offset, int64_t length) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  const int rc = fcntl(fd, F_OFD_GETLK, &fl);
  close(fd);
  return rc == 0 && fl.l_type != F_UNLCK;
}

class TableLocksProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.SetTimeouts(1);
    Engine.Session.SetLockWait(1);
    Engine.Session.SetLockRetries(2);
    {
      TTestDatabase database(Engine, Dir.Path());
      TNORVEXTableManager table(database);
      table.SetTableName("staff");
      test::CreateStaffTable(table);
      test::AppendStaff(table, 1, "Ada");
      table.CloseTable(false, false);
    }
    Database.LockManager = &Locks;
    Database.RestrictedTransaction = true;
    Locks.Open();
    Table = std::make_unique<TNORVEXTableManager>(Database);
    Table->SetTableName("staff");
    Table->OpenTable(false, true);
    ASSERT_EQ(Helper.Result("open " + Dir.Path()), 1);
  }
  std::string DataPath() const { return Dir / "staff.dat"; }
  const TNORVEXLockLayout& Layout() const { return Engine.Engine.LockLayout(); }
  // Locks the record here and gives the read lock that came with it back: the error code, 0 when locked.
  uint16_t LockHere(int32_t n) {
    const uint16_t code = ErrorOf([&] { Table->LockRecord(n); });
    if (code == 0) Table->ReadUnlockTable();
    return code;
  }

  TTempDir Dir;
  TTestEngine Engine;
  TTestDatabase Database{Engine, Dir.Path()};
  TNORVEXDatabaseLockManager Locks{Database};
  std::unique_ptr<TNORVEXTableManager> Table;
  TOtherProcess Helper{"table_manager_helper"};
};

TEST_F(TableLocksProcessTest, ARecordLockIsOneByteOfTheDataFile) {
  EXPECT_EQ(Helper.Result("lockrecord 3"), 0);
  EXPECT_EQ(Helper.Result("readunlock"), 1);
  EXPECT_TRUE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 3), 1));
  EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 2), 1));
  EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 4), 1));
  EXPECT_EQ(LockHere(3), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(Table->TableLockManager()->LockStates(), 0);
  EXPECT_EQ(LockHere(2), 0);
  EXPECT_EQ(Helper.Result("lockrecord 2"), -NORVEX_RECLOCKFAILED);
  EXPECT_EQ(Helper.Result("unlockrecord 3"), 1);
  EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 3), 1));
  EXPECT_EQ(LockHere(3), 0);
}

TEST_F(TableLocksProcessTest, ARecordReleasedInATransactionStaysLockedUntilItEnds) {
  for (const char* end : {"commit", "rollback"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Helper.Result("start"), 1);
    EXPECT_EQ(Helper.Result("lockrecord 2"), 0);
    EXPECT_EQ(Helper.Result("readunlock"), 1);
    EXPECT_EQ(Helper.Result("unlockrecord 2"), 1);
    EXPECT_TRUE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 2), 1));
    EXPECT_EQ(LockHere(2), NORVEX_RECLOCKFAILED);
    // Relocking it there takes no new lock and releasing it again keeps it.
    EXPECT_EQ(Helper.Result("lockrecord 2"), 0);
    EXPECT_EQ(Helper.Result("unlockrecord 2"), 1);
    EXPECT_EQ(Helper.Result(end), 1);
    EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 2), 1));
    EXPECT_EQ(LockHere(2), 0);
    Table->UnlockRecord(2);
  }
}

TEST_F(TableLocksProcessTest, TheWholeTableLock) {
  EXPECT_EQ(Helper.Result("locktable"), 0);
  const TNORVEXLockRange range = TableLockRange(Layout());
  EXPECT_TRUE(HeldElsewhere(DataPath(), range.Offset, 1));
  EXPECT_TRUE(HeldElsewhere(DataPath(), range.Offset + range.Length - 1, 1));
  EXPECT_FALSE(HeldElsewhere(DataPath(), range.Offset + range.Length, 1));
  EXPECT_EQ(ErrorOf([&] { Table->LockTable(); }), NORVEX_LOCKED);
  EXPECT_EQ(LockHere(1), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(Helper.Result("unlocktable"), 1);
  EXPECT_FALSE(Table->LockTable());
  EXPECT_EQ(Helper.Result("lockrecord 1"), -NORVEX_RECLOCKFAILED);
}

TEST_F(TableLocksProcessTest, AnotherProcessesWriteIsSeenAtTheNextReadLock) {
  EXPECT_EQ(test::StaffName(*Table, 1), "Ada");
  EXPECT_GT(Table->DataFile().BufferCount(), 0);
  EXPECT_EQ(Helper.Result("append 2 Grace"), 2);
  EXPECT_TRUE(Table->ReadLockTable());
  EXPECT_EQ(Table->DataFile().BufferCount(), 0);
  EXPECT_EQ(Table->GetRecordCount(), 2);
  EXPECT_EQ(test::StaffName(*Table, 2), "Grace");
  Table->ReadUnlockTable();
  EXPECT_FALSE(Table->ReadLockTable());
  Table->ReadUnlockTable();

  // Changes inside the other process's transaction reach the file only when it commits; a commit that goes
  // on writes them too.
  EXPECT_EQ(Helper.Result("start"), 1);
  EXPECT_EQ(Helper.Result("append 3 Edsger"), 3);
  EXPECT_FALSE(Table->ReadLockTable());
  Table->ReadUnlockTable();
  EXPECT_EQ(Helper.Result("commitkeep"), 1);
  EXPECT_TRUE(Table->ReadLockTable());
  EXPECT_EQ(Table->GetRecordCount(), 3);
  Table->ReadUnlockTable();
  EXPECT_EQ(Helper.Result("append 4 Barbara"), 4);
  EXPECT_EQ(Helper.Result("rollback"), 1);
  EXPECT_EQ(Helper.Result("count"), 3);
  EXPECT_FALSE(Table->ReadLockTable());
  Table->ReadUnlockTable();
}

// A lock taken and then met by a header that cannot be read must not outlive the error: another process would
// wait for it in vain, and this one would skip change detection under the lock it thinks it holds.
TEST_F(TableLocksProcessTest, ALockTakenBeforeAnUnreadableHeaderIsGivenBack) {
  const struct {
    const char* Name;
    std::function<void()> Take;
  } cases[] = {
      {"read lock", [&] { Table->ReadLockTable(); }},
      {"write lock", [&] { Table->WriteLockTable(); }},
      {"table lock", [&] { Table->LockTable(); }},
      {"transaction", [&] { Table->StartTransaction(); }},
  };
  int32_t records = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TBytes good = test::ReadBytes(DataPath());
    test::TBytes bad = good;
    test::Put(bad, 29, 0, 4);  // no next slot: the header is refused
    test::WriteBytes(DataPath(), bad);
    EXPECT_EQ(ErrorOf(c.Take), NORVEX_HEADERCORRUPT);
    test::WriteBytes(DataPath(), good);
    EXPECT_EQ(Table->TableLockManager()->LockStates(), 0);
    EXPECT_EQ(Helper.Result("locktable"), 0);
    EXPECT_EQ(Helper.Result("unlocktable"), 1);
    ++records;
    EXPECT_EQ(Helper.Result("append " + std::to_string(records) + " Grace"), records);
    EXPECT_TRUE(Table->ReadLockTable());
    EXPECT_EQ(Table->GetRecordCount(), records);
    Table->ReadUnlockTable();
  }
}

// A rollback that fails to read a header again still ends the transaction: the records it kept and the
// transaction byte go back to the other processes, and nothing it changed stays in the caches.
TEST_F(TableLocksProcessTest, ARollbackThatCannotReadAHeaderStillReleasesTheTransaction) {
  Table->StartTransaction();
  ASSERT_EQ(LockHere(1), 0);
  Table->UnlockRecord(1);
  Table->WriteLockTable();
  EXPECT_EQ(test::AppendStaff(*Table, 2, "Grace"), 2);
  Table->WriteUnlockTable();
  const std::string indexPath = Dir / "staff.idx";
  const test::TBytes index = test::ReadBytes(indexPath);
  test::WriteBytes(indexPath, {});
  EXPECT_EQ(ErrorOf([&] { Table->RollbackTransaction(); }), NORVEX_READERR);
  test::WriteBytes(indexPath, index);
  EXPECT_FALSE(Table->GetInTransaction());
  EXPECT_EQ(Table->TableLockManager()->LockStates(), 0);
  EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 1), 1));
  EXPECT_EQ(Helper.Result("lockrecord 1"), 0);
  EXPECT_EQ(Helper.Result("readunlock"), 1);
  EXPECT_EQ(Helper.Result("unlockrecord 1"), 1);
  EXPECT_EQ(Helper.Result("append 2 Edsger"), 2);
  Table->FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(Helper.Result("open " + Dir.Path()), 2);
  EXPECT_TRUE(Table->ReadLockTable());
  EXPECT_EQ(test::StaffName(*Table, 2), "Edsger");
  Table->ReadUnlockTable();
}

// Records kept to the end of a transaction in runs of neighbours (2 to 7, 10 and 11, 13) go back at its end;
// what is still locked here (8, right below the first run's bytes) and what the other process holds between
// the runs (9, 12) stay locked, and every record given back can be taken by the other process.
TEST_F(TableLocksProcessTest, RecordsKeptInRunsGoBackAtTheEndAndNothingElseDoes) {
  for (const char* end : {"commit", "rollback"}) {
    SCOPED_TRACE(end);
    EXPECT_EQ(Helper.Result("lockrecord 9"), 0);
    EXPECT_EQ(Helper.Result("readunlock"), 1);
    EXPECT_EQ(Helper.Result("lockrecord 12"), 0);
    EXPECT_EQ(Helper.Result("readunlock"), 1);
    Table->StartTransaction();
    const std::vector<int32_t> kept = {2, 3, 4, 5, 6, 7, 10, 11, 13};
    for (int32_t n : kept) ASSERT_EQ(LockHere(n), 0) << n;
    ASSERT_EQ(LockHere(8), 0);
    for (int32_t n : kept) Table->UnlockRecord(n);
    for (int32_t n : kept) EXPECT_TRUE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), n), 1)) << n;
    if (std::string(end) == "commit")
      Table->CommitTransaction(false, true);
    else
      Table->RollbackTransaction();
    for (int32_t n = 1; n <= 14; ++n) {
      SCOPED_TRACE(n);
      const bool stays = n == 8 || n == 9 || n == 12;
      EXPECT_EQ(HeldElsewhere(DataPath(), RecordLockByte(Layout(), n), 1), stays);
      EXPECT_EQ(Table->CheckForRecordLock(n), n == 8);
      EXPECT_FALSE(Table->CheckForTransactionRecordLock(n));
    }
    for (int32_t n : kept) {
      EXPECT_EQ(Helper.Result("lockrecord " + std::to_string(n)), 0) << n;
      EXPECT_EQ(Helper.Result("readunlock"), 1);
      EXPECT_EQ(Helper.Result("unlockrecord " + std::to_string(n)), 1);
    }
    EXPECT_EQ(Helper.Result("lockrecord 8"), -NORVEX_RECLOCKFAILED);
    // This process's own bookkeeping was given back too: the records may be locked and released here again.
    for (int32_t n : kept) {
      EXPECT_EQ(LockHere(n), 0) << n;
      Table->UnlockRecord(n);
    }
    Table->UnlockRecord(8);
    EXPECT_FALSE(HeldElsewhere(DataPath(), RecordLockByte(Layout(), 8), 1));
    EXPECT_EQ(Helper.Result("unlockrecord 9"), 1);
    EXPECT_EQ(Helper.Result("unlockrecord 12"), 1);
  }
}

}  // namespace
}  // namespace norvex
