// Record, table and semaphore locks, change detection, flushing and transactions of table managers, between
// two database managers of one process (two processes: table_locks_process_test.cpp).
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_page.h"
#include "engine/storage/index_test_support.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"
#include "engine/storage/table_manager.h"
#include "engine/storage/table_manager_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TTempDir;
using test::TTestDatabase;
using test::TTestEngine;

// One database manager's view of the staff table: its database, lock file and table manager.
struct TUser {
  TUser(TTestEngine& engine, const std::string& directory) : Database(engine, directory), Locks(Database) {
    Database.LockManager = &Locks;
    Database.RestrictedTransaction = true;
    Locks.Open();
    Table = std::make_unique<TNORVEXTableManager>(Database);
    Table->SetTableName("staff");
    Table->OpenTable(false, true);
  }
  TTestDatabase Database;
  TNORVEXDatabaseLockManager Locks;
  std::unique_ptr<TNORVEXTableManager> Table;
};

// While it lives no file of the process may grow past limit bytes: a write that would grow one fails.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t limit) : FHandler(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &FOld);
    rlimit lowered = FOld;
    lowered.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~TFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FHandler);
  }
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FOld{};
  void (*FHandler)(int);
};

class TableManagerLocksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Engine.SetTimeouts(1);
    Engine.Session.SetLockWait(1);
    Engine.Session.SetLockRetries(2);
    {
      TTestDatabase database(Engine, Dir.Path());
      TNORVEXTableManager table(database);
      table.SetTableName("staff");
      test::TStaffOptions options;
      options.WithNotes = true;
      test::CreateStaffTable(table, options);
      test::AppendStaff(table, 1, "Ada");
      table.CloseTable(false, false);
    }
    A = std::make_unique<TUser>(Engine, Dir.Path());
    B = std::make_unique<TUser>(Engine, Dir.Path());
  }

  // Writes as a cursor does: under the table's write lock, then flushed.
  static void Write(TNORVEXTableManager& table, int32_t id, const std::string& name) {
    table.WriteLockTable();
    test::AppendStaff(table, id, name);
    table.FlushBuffers(false, false, false, false, false);
    table.WriteUnlockTable();
  }
  TBytes Disk(const std::string& name) const { return test::ReadBytes(Dir / name); }
  static TBytes Header(const TBytes& file) { return TBytes(file.begin(), file.begin() + 512); }

  TTempDir Dir;
  TTestEngine Engine;
  std::unique_ptr<TUser> A;
  std::unique_ptr<TUser> B;
};

TEST_F(TableManagerLocksTest, RecordLocks) {
  TNORVEXTableManager& a = *A->Table;
  EXPECT_EQ(ErrorOf([&] { a.LockRecord(0); }), NORVEX_RECLOCKFAILED);
  EXPECT_FALSE(a.LockRecord(4));
  // The read lock taken for the record lock is the caller's to release.
  EXPECT_TRUE(a.TableLockManager()->Holds(TNORVEXLockState::lsReadLocked));
  a.ReadUnlockTable();
  EXPECT_TRUE(a.RecordIsLocked(4));
  EXPECT_FALSE(a.RecordIsLocked(0));
  // A record locked through this table manager is refused at once.
  Engine.Session.SetLockRetries(200);
  Engine.Session.SetLockWait(1000);
  EXPECT_EQ(ErrorOf([&] { a.LockRecord(4); }), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { a.UnlockRecord(5); }), NORVEX_UNLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { a.UnlockRecord(0); }), NORVEX_UNLOCKFAILED);

  // Numbers beyond the bitmaps' first bit count.
  Engine.Session.SetLockRetries(0);
  for (int32_t n : {9000, 100000}) {
    a.LockRecord(n);
    a.ReadUnlockTable();
  }
  EXPECT_TRUE(a.CheckForRecordLock(100000));
  EXPECT_FALSE(a.CheckForRecordLock(200000));
  EXPECT_EQ(ErrorOf([&] { B->Table->LockRecord(100000); }), NORVEX_RECLOCKFAILED);
  a.UnlockAll(false);
  for (int32_t n : {4, 9000, 100000}) EXPECT_FALSE(a.RecordIsLocked(n)) << n;
  EXPECT_FALSE(B->Table->LockRecord(100000));
}

// Records locked and given back one after another, in and out of transactions, across the edges of the
// bitmaps' leaves (256 numbers) and branches (65,536): the lock lists agree with a plain model at every step, and
// another user can take exactly the records that are neither held nor kept.
TEST_F(TableManagerLocksTest, RecordLockListsFollowAModelAcrossTransactions) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  std::vector<int32_t> numbers;
  for (int32_t first : {1, 250, 65530}) {
    for (int32_t n = first; n < first + 14; ++n) numbers.push_back(n);
  }
  std::mt19937 rng(52);
  std::set<int32_t> held, kept;
  bool inTransaction = false;
  const auto othersMayLock = [&](int32_t n) {
    const bool taken = ErrorOf([&] { b.LockRecord(n); }) == 0;
    if (b.TableLockManager()->Holds(TNORVEXLockState::lsReadLocked)) b.ReadUnlockTable();
    if (taken) b.UnlockRecord(n);
    return taken;
  };
  for (int step = 0; step < 600; ++step) {
    SCOPED_TRACE(step);
    const int32_t n = numbers[rng() % numbers.size()];
    const uint32_t what = rng() % 20;
    if (what == 0 && !inTransaction) {
      a.StartTransaction();
      inTransaction = true;
    } else if (what == 1 && inTransaction) {
      if (rng() % 2 == 0)
        a.CommitTransaction(false, true);
      else
        a.RollbackTransaction();
      inTransaction = false;
      kept.clear();
    } else if (held.count(n) == 0) {
      a.LockRecord(n);
      if (a.TableLockManager()->Holds(TNORVEXLockState::lsReadLocked)) a.ReadUnlockTable();
      held.insert(n);
      kept.erase(n);
    } else {
      a.UnlockRecord(n);
      held.erase(n);
      if (inTransaction) kept.insert(n);
    }
    for (int32_t m : numbers) {
      ASSERT_EQ(a.CheckForRecordLock(m), held.count(m) == 1) << m;
      ASSERT_EQ(a.CheckForTransactionRecordLock(m), kept.count(m) == 1) << m;
    }
    if (step % 150 == 149) {
      for (size_t i = step % 3; i < numbers.size(); i += 3) {
        const int32_t m = numbers[i];
        EXPECT_EQ(othersMayLock(m), held.count(m) == 0 && kept.count(m) == 0) << m;
      }
    }
  }
}

TEST_F(TableManagerLocksTest, ARecordHeldElsewhereFailsAfterTheRetries) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  b.LockRecord(2);
  b.ReadUnlockTable();
  EXPECT_EQ(ErrorOf([&] { a.LockRecord(2); }), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(a.TableLockManager()->LockStates(), 0);  // the read lock was given up
  EXPECT_FALSE(a.RecordIsLocked(2));
  b.UnlockRecord(2);
  EXPECT_FALSE(a.LockRecord(2));
  a.ReadUnlockTable();
}

TEST_F(TableManagerLocksTest, TheTableLockCoversEveryRecord) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  EXPECT_FALSE(a.LockTable());
  EXPECT_TRUE(a.TableIsLocked());
  EXPECT_FALSE(a.LockRecord(3));  // covered: nothing recorded
  EXPECT_FALSE(a.RecordIsLocked(3));
  a.UnlockRecord(3);  // nothing
  EXPECT_EQ(a.TableLockManager()->LockStates(), 0);
  EXPECT_EQ(ErrorOf([&] { a.LockTable(); }), NORVEX_LOCKED);
  EXPECT_EQ(ErrorOf([&] { b.LockRecord(3); }), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { b.LockTable(); }), NORVEX_LOCKED);
  a.UnlockTable();
  EXPECT_EQ(ErrorOf([&] { a.UnlockTable(); }), NORVEX_UNLOCKFAILED);

  // A table with a record locked cannot be locked whole, neither here nor elsewhere.
  b.LockRecord(3);
  b.ReadUnlockTable();
  EXPECT_EQ(ErrorOf([&] { b.LockTable(); }), NORVEX_LOCKED);
  EXPECT_EQ(ErrorOf([&] { a.LockTable(); }), NORVEX_LOCKED);
}

TEST_F(TableManagerLocksTest, Semaphores) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  ASSERT_EQ(Engine.Engine.LockLayout().FSemaphoreLockRange, 1024);
  for (int32_t n : {-1, 0, 1025}) EXPECT_FALSE(a.LockSemaphore(n)) << n;
  EXPECT_TRUE(a.LockSemaphore(1));
  EXPECT_TRUE(a.LockSemaphore(1024));
  EXPECT_FALSE(b.LockSemaphore(1));
  EXPECT_FALSE(b.UnlockSemaphore(1));  // not held by b
  EXPECT_FALSE(a.UnlockSemaphore(7));
  EXPECT_TRUE(a.UnlockSemaphore(1));
  EXPECT_TRUE(b.LockSemaphore(1));
  a.UnlockAllSemaphores();
  EXPECT_FALSE(a.SemaphoreIsLocked(1024));
  EXPECT_TRUE(b.LockSemaphore(1024));
}

TEST_F(TableManagerLocksTest, AReadLockSeesAnotherWritersChange) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  EXPECT_FALSE(a.ReadLockTable());
  EXPECT_EQ(test::StaffName(a, 1), "Ada");
  EXPECT_GT(a.DataFile().BufferCount(), 0);
  a.ReadUnlockTable();

  Write(b, 2, "Grace");
  EXPECT_TRUE(a.ReadLockTable());
  // b is another table manager of this process: a drops only the blocks b wrote.
  EXPECT_TRUE(a.HoldsRecord(1));
  EXPECT_FALSE(a.HoldsRecord(2));
  EXPECT_EQ(a.GetRecordCount(), 2);
  EXPECT_EQ(a.GetLastIndexUpdateStamp(), b.GetLastIndexUpdateStamp());
  EXPECT_EQ(test::StaffName(a, 2), "Grace");
  a.ReadUnlockTable();
  EXPECT_FALSE(a.ReadLockTable());  // nothing new
  a.ReadUnlockTable();
  // Taking the write lock also runs change detection, and so does a whole-table lock.
  Write(b, 3, "Edsger");
  EXPECT_TRUE(a.WriteLockTable());
  a.WriteUnlockTable();
  Write(b, 4, "Barbara");
  EXPECT_TRUE(a.LockTable());
  a.UnlockTable();
}

TEST_F(TableManagerLocksTest, FlushingOnlyIndexPagesRaisesTheDataStampByOne) {
  TNORVEXTableManager& a = *A->Table;
  const int32_t dataStamp = a.GetLastDataUpdateStamp();
  const int32_t indexStamp = a.GetLastIndexUpdateStamp();
  const int32_t blobStamp = a.GetLastBlobUpdateStamp();
  a.WriteLockTable();
  const int32_t number = a.GetNextFreePageNumber();
  TNORVEXPage* page = nullptr;
  ASSERT_TRUE(a.GetPage(nullptr, 0, number, page));
  page->SetPageType(NORVEX_PAGE_ROOT_LEAF);
  uint8_t key[5] = {1, 0, 0, 0, 1};
  int32_t position = 0;
  page->InsertKey(key, position);
  page->SetRecordNumber(position, 1);
  a.PutPage(page);
  a.FlushBuffers(false, false, false, false, false);
  a.WriteUnlockTable();
  EXPECT_EQ(a.GetLastDataUpdateStamp(), dataStamp + 1);
  EXPECT_EQ(a.GetLastIndexUpdateStamp(), indexStamp + 1);
  EXPECT_EQ(a.GetLastBlobUpdateStamp(), blobStamp);
  // The stamp on disk is the one in memory.
  TBytes header(512);
  a.GetDataHeader(header.data());
  EXPECT_EQ(Header(Disk("staff.dat")), header);
  // Nothing to write: nothing written.
  a.FlushBuffers(false, false, false, false, false);
  EXPECT_EQ(a.GetLastDataUpdateStamp(), dataStamp + 1);
}

TEST_F(TableManagerLocksTest, RollbackBringsBackTheHeadersOnDisk) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  const TBytes data = Disk("staff.dat");
  const TBytes index = Disk("staff.idx");
  a.StartTransaction();
  EXPECT_TRUE(a.InTransaction());
  EXPECT_TRUE(a.TableLockManager()->Holds(TNORVEXLockState::lsTransLocked));
  a.WriteLockTable();
  test::AppendStaff(a, 2, "Grace");
  a.AddSecondaryIndex(test::KeyIndexDefinition("ByName", {2}, 22));
  a.FlushBuffers(false, true, true, false, false);  // in a transaction: stamps only
  a.WriteUnlockTable();
  EXPECT_TRUE(a.TableLockManager()->Holds(TNORVEXLockState::lsTransLocked));
  EXPECT_EQ(Disk("staff.dat"), data);
  EXPECT_EQ(Disk("staff.idx"), index);
  EXPECT_EQ(a.GetRecordCount(), 2);

  a.RollbackTransaction();
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.TableLockManager()->LockStates(), 0);
  EXPECT_EQ(a.GetRecordCount(), 1);
  EXPECT_EQ(a.GetIndexCount(), 0);
  // As another user reads them from disk (a header on disk keeps the dirty flag it was written with; one
  // read into memory is clean).
  TBytes mine(512);
  TBytes theirs(512);
  a.GetDataHeader(mine.data());
  b.GetDataHeader(theirs.data());
  EXPECT_EQ(mine, theirs);
  a.GetIndexHeader(mine.data());
  b.GetIndexHeader(theirs.data());
  EXPECT_EQ(mine, theirs);
  a.GetBlobHeader(mine.data());
  b.GetBlobHeader(theirs.data());
  EXPECT_EQ(mine, theirs);
  EXPECT_EQ(test::StaffName(a, 1), "Ada");
}

TEST_F(TableManagerLocksTest, ACommitWithoutReleasingLocksWritesAndGoesOn) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  a.StartTransaction();
  a.LockRecord(1);
  a.ReadUnlockTable();
  a.UnlockRecord(1);  // kept until the transaction ends
  EXPECT_TRUE(a.CheckForTransactionRecordLock(1));
  EXPECT_EQ(ErrorOf([&] { b.LockRecord(1); }), NORVEX_RECLOCKFAILED);
  EXPECT_EQ(ErrorOf([&] { a.LockTable(); }), NORVEX_LOCKED);
  a.WriteLockTable();
  test::AppendStaff(a, 2, "Grace");
  a.FlushBuffers(false, false, false, false, false);
  a.WriteUnlockTable();

  a.CommitTransaction(false, false);
  EXPECT_TRUE(a.InTransaction());
  EXPECT_TRUE(a.CheckForTransactionRecordLock(1));
  EXPECT_TRUE(a.TableLockManager()->Holds(TNORVEXLockState::lsTransLocked));
  EXPECT_TRUE(b.ReadLockTable());  // the other user sees what was written
  EXPECT_EQ(b.GetRecordCount(), 2);
  b.ReadUnlockTable();
  EXPECT_EQ(ErrorOf([&] { b.LockRecord(1); }), NORVEX_RECLOCKFAILED);

  // What was written stays written.
  a.RollbackTransaction();
  EXPECT_EQ(a.GetRecordCount(), 2);
  EXPECT_FALSE(a.CheckForTransactionRecordLock(1));
  EXPECT_FALSE(b.LockRecord(1));
  b.ReadUnlockTable();
}

TEST_F(TableManagerLocksTest, LocksReleasedInATransactionAreKeptUntilItEnds) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  a.StartTransaction();
  a.LockRecord(5);
  a.ReadUnlockTable();
  a.UnlockRecord(5);
  // Locking it again takes nothing from the file.
  EXPECT_FALSE(a.LockRecord(5));
  EXPECT_FALSE(a.TableLockManager()->Holds(TNORVEXLockState::lsReadLocked));
  EXPECT_FALSE(a.CheckForTransactionRecordLock(5));
  a.UnlockRecord(5);
  a.CommitTransaction(false, true);
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.TableLockManager()->LockStates(), 0);
  EXPECT_FALSE(a.CheckForTransactionRecordLock(5));
  EXPECT_FALSE(b.LockRecord(5));
  b.ReadUnlockTable();
  b.UnlockRecord(5);

  // The table lock the same way.
  a.StartTransaction();
  a.LockTable();
  a.UnlockTable();
  EXPECT_FALSE(a.TableIsLocked());
  EXPECT_EQ(ErrorOf([&] { b.LockTable(); }), NORVEX_LOCKED);
  EXPECT_FALSE(a.LockRecord(2));  // the kept table lock covers the records
  a.RollbackTransaction();
  EXPECT_FALSE(b.LockTable());
  b.UnlockTable();

  // A kept table lock taken again is held again: the transaction's end leaves it.
  a.StartTransaction();
  a.LockTable();
  a.UnlockTable();
  a.LockTable();
  a.CommitTransaction(false, true);
  EXPECT_TRUE(a.TableIsLocked());
  EXPECT_EQ(ErrorOf([&] { b.LockTable(); }), NORVEX_LOCKED);
  a.UnlockTable();
  EXPECT_FALSE(b.LockTable());
}

TEST_F(TableManagerLocksTest, ACommitThatCannotWriteStaysInTheTransaction) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  a.StartTransaction();
  b.ReadLockTable();  // a reader keeps the write range from a
  EXPECT_EQ(ErrorOf([&] { a.CommitTransaction(false, true); }), NORVEX_WRITELOCK);
  EXPECT_TRUE(a.InTransaction());
  b.ReadUnlockTable();
  a.CommitTransaction(false, true);
  EXPECT_FALSE(a.InTransaction());
}

TEST_F(TableManagerLocksTest, ACommitThatFailsToWriteEndsTheTransactionAsARollback) {
  TNORVEXTableManager& a = *A->Table;
  TNORVEXTableManager& b = *B->Table;
  const TBytes data = Disk("staff.dat");
  a.StartTransaction();
  a.LockRecord(1);
  a.ReadUnlockTable();
  a.UnlockRecord(1);  // kept until the transaction ends
  a.WriteLockTable();
  for (int32_t id = 2; id <= 40; ++id) test::AppendStaff(a, id, "Grace");
  a.FlushBuffers(false, false, false, false, false);
  a.WriteUnlockTable();
  {
    // The new records cannot be written past the data file's end.
    TFileSizeLimit limit(data.size());
    EXPECT_EQ(ErrorOf([&] { a.CommitTransaction(false, true); }), NORVEX_WRITEERR);
  }
  EXPECT_FALSE(a.InTransaction());
  EXPECT_EQ(a.TableLockManager()->LockStates(), 0);
  EXPECT_FALSE(a.CheckForTransactionRecordLock(1));
  EXPECT_EQ(a.GetRecordCount(), 1);
  EXPECT_FALSE(b.LockRecord(1));
  b.ReadUnlockTable();
  b.UnlockRecord(1);
  EXPECT_FALSE(a.LockTable());
  a.UnlockTable();
  EXPECT_FALSE(b.LockTable());
  b.UnlockTable();

  // A later flush outside the transaction writes nothing of it.
  const TBytes afterFailure = Disk("staff.dat");
  const TBytes indexAfterFailure = Disk("staff.idx");
  a.WriteLockTable();
  a.FlushBuffers(false, false, false, false, false);
  a.WriteUnlockTable();
  a.CloseTable(false, false);
  EXPECT_EQ(Disk("staff.dat"), afterFailure);
  EXPECT_EQ(Disk("staff.idx"), indexAfterFailure);
  EXPECT_FALSE(b.ReadLockTable());  // the other user sees no change at all
  EXPECT_EQ(b.GetRecordCount(), 1);
  b.ReadUnlockTable();
  EXPECT_EQ(test::StaffName(b, 1), "Ada");
}

TEST_F(TableManagerLocksTest, AnExclusiveTableWritesItsChangesBeforeATransaction) {
  A.reset();
  B.reset();
  TTestDatabase database(Engine, Dir.Path());
  TNORVEXTableManager table(database);
  table.SetTableName("staff");
  table.SetExclusive(true);
  table.OpenTable(false, true);
  test::AppendStaff(table, 2, "Grace");
  table.StartTransaction();
  test::AppendStaff(table, 3, "Edsger");
  table.RollbackTransaction();
  EXPECT_EQ(table.GetRecordCount(), 2);
  EXPECT_EQ(test::StaffName(table, 2), "Grace");
}

}  // namespace
}  // namespace norvex
