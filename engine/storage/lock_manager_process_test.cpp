// The lock managers against a second process (lock_manager_helper.cpp), with the kernel as referee.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/lock_queue.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TOtherProcess;
using test::TTempDir;
using test::TTestDatabase;
using test::TTestEngine;

// The lock that another open file description (of any process) holds over [offset, offset + length): the
// held range as the kernel reports it, or length 0 when none.
TNORVEXLockRange HeldRange(const std::string& path, int64_t offset, int64_t length) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return {-1, -1};
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  const int rc = fcntl(fd, F_OFD_GETLK, &fl);
  close(fd);
  if (rc != 0) return {-1, -1};
  if (fl.l_type == F_UNLCK) return {0, 0};
  return {fl.l_start, fl.l_len};
}

class LockProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteBytes(Dir / "A.dat", {});
    test::WriteBytes(Dir / "B.dat", {});
  }
  std::string LockPath() const { return Dir / "norvex.lck"; }
  const TNORVEXLockLayout& Layout() const { return Engine.Engine.LockLayout(); }

  TTempDir Dir;
  TTestEngine Engine;
  TOtherProcess Helper{"lock_manager_helper"};
};

TEST_F(LockProcessTest, ASecondProcessAppendsToTheList) {
  TTestDatabase database(Engine, Dir.Path());
  TNORVEXDatabaseLockManager manager(database);
  manager.Open();
  ASSERT_EQ(manager.TableCount(), 2);

  EXPECT_EQ(Helper.Result("open " + Dir.Path()), 2);
  EXPECT_EQ(Helper.Result("add C"), 3);
  const TBytes expected = {2, 0, 0, 0, 10, 0, 0, 0, 1, 'A', 1, 'B', 1, 'C'};
  EXPECT_EQ(test::ReadBytes(LockPath()), expected);

  // This process learns C's ID from the file, without writing it.
  EXPECT_EQ(manager.AddTable("c")->TableID(), 3);
  EXPECT_EQ(manager.UpdateCount(), 2u);
  EXPECT_EQ(test::ReadBytes(LockPath()), expected);
  // And the helper learns D's.
  EXPECT_EQ(manager.AddTable("D")->TableID(), 4);
  EXPECT_EQ(Helper.Result("add D"), 4);
  EXPECT_EQ(Helper.Result("count"), 3);
}

// Two processes that find no lock file create one at the same moment: whichever wins, both use one complete
// list and no temporary file is left.
TEST_F(LockProcessTest, TwoCreatorsAgreeOnOneList) {
  const TBytes expected = {1, 0, 0, 0, 8, 0, 0, 0, 1, 'A', 1, 'B'};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    TTempDir dir;
    test::WriteBytes(dir / "A.dat", {});
    test::WriteBytes(dir / "B.dat", {});
    TTestDatabase database(Engine, dir.Path());
    TNORVEXDatabaseLockManager manager(database);
    Helper.Send("open " + dir.Path());
    manager.Open();
    EXPECT_EQ(Helper.Receive().Result, 2);
    EXPECT_FALSE(manager.ReadOnly());
    EXPECT_EQ(manager.TableCount(), 2);
    EXPECT_EQ(test::ReadBytes(dir / "norvex.lck"), expected);
    int files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path())) ++files;
    EXPECT_EQ(files, 3);
    // Both number a new table alike.
    EXPECT_EQ(manager.AddTable("C")->TableID(), 3);
    EXPECT_EQ(Helper.Result("add c"), 3);
  }
}

// While the helper holds a lock of table B (ID 2), the kernel shows exactly that range held and table A's
// (ID 1) and table C's (ID 3) free.
TEST_F(LockProcessTest, TheKernelSeesEachTableLockAtItsPlace) {
  ASSERT_EQ(Helper.Result("open " + Dir.Path()), 2);
  ASSERT_EQ(Helper.Result("add B"), 2);
  const TNORVEXLockRange areaA = TableLockArea(Layout(), 1);
  const TNORVEXLockRange areaB = TableLockArea(Layout(), 2);
  const TNORVEXLockRange areaC = TableLockArea(Layout(), 3);

  // Read lock: one byte of B's area, slot 1 to 65,534.
  ASSERT_EQ(Helper.Result("read B"), 1);
  TNORVEXLockRange held = HeldRange(LockPath(), areaB.Offset, areaB.Length);
  EXPECT_EQ(held.Length, 1);
  EXPECT_GE(held.Offset, areaB.Offset);
  EXPECT_LE(held.Offset, areaB.Offset + 65533);
  EXPECT_EQ(HeldRange(LockPath(), areaA.Offset, areaA.Length).Length, 0);
  EXPECT_EQ(HeldRange(LockPath(), areaC.Offset, areaC.Length).Length, 0);
  ASSERT_EQ(Helper.Result("readunlock B"), 1);
  EXPECT_EQ(HeldRange(LockPath(), areaB.Offset, areaB.Length).Length, 0);

  // Transaction byte: FTransLockByte - 2.
  ASSERT_EQ(Helper.Result("trans B"), 1);
  const int64_t transB = Layout().FTransLockByte - 2;
  held = HeldRange(LockPath(), TransactionArea(Layout()).Offset, TransactionArea(Layout()).Length);
  EXPECT_EQ(held.Offset, transB);
  EXPECT_EQ(held.Length, 1);
  EXPECT_EQ(HeldRange(LockPath(), transB - 1, 1).Length, 0);  // table 3's
  EXPECT_EQ(HeldRange(LockPath(), transB + 1, 1).Length, 0);  // table 1's

  // Write lock: B's whole area, FWriteLockByte - 2 x 65,535, 65,535 bytes, beside the transaction byte.
  ASSERT_EQ(Helper.Result("write B 0"), 0);
  held = HeldRange(LockPath(), areaB.Offset, areaB.Length);
  EXPECT_EQ(held.Offset, Layout().FWriteLockByte - 2 * 65535);
  EXPECT_EQ(held.Length, 65535);
  EXPECT_EQ(HeldRange(LockPath(), areaA.Offset, areaA.Length).Length, 0);
  EXPECT_EQ(HeldRange(LockPath(), areaC.Offset, areaC.Length).Length, 0);
  ASSERT_EQ(Helper.Result("writeunlock B 1"), 1);
  EXPECT_EQ(HeldRange(LockPath(), areaB.Offset, areaB.Length).Length, 0);
  EXPECT_EQ(HeldRange(LockPath(), transB, 1).Length, 0);

  // The database ranges (one at a time: the kernel reports adjacent ranges of one holder as one).
  ASSERT_EQ(Helper.Result("transdb"), 1);
  held = HeldRange(LockPath(), transB, 1);
  EXPECT_EQ(held.Offset, Layout().FTransLockByte - 4096);
  EXPECT_EQ(held.Length, 4096);
  EXPECT_EQ(HeldRange(LockPath(), areaB.Offset, areaB.Length).Length, 0);
  ASSERT_EQ(Helper.Result("transdbunlock"), 1);
  ASSERT_EQ(Helper.Result("transwritedb"), 1);
  held = HeldRange(LockPath(), areaB.Offset, 1);
  EXPECT_EQ(held.Offset, Layout().FWriteLockByte - int64_t{4096} * 65535);
  EXPECT_EQ(held.Length, int64_t{4096} * 65535);
  EXPECT_EQ(HeldRange(LockPath(), transB, 1).Length, 0);
  ASSERT_EQ(Helper.Result("transwritedbunlock"), 1);
  EXPECT_EQ(HeldRange(LockPath(), Layout().FWriteLockByte - int64_t{4096} * 65535, int64_t{4096} * 65536).Length,
            0);
}

// The exclusion rules between two processes: each refusal gives its code after the 1-second time-out.
class LockExclusionTest : public LockProcessTest {
 protected:
  void SetUp() override {
    LockProcessTest::SetUp();
    Engine.SetTimeouts(1);
    Manager = std::make_unique<TNORVEXDatabaseLockManager>(Database);
    Manager->Open();
    A = Manager->AddTable("A");
    B = Manager->AddTable("B");
    ASSERT_EQ(Helper.Result("open " + Dir.Path() + " 1"), 2);
  }

  struct Case {
    const char* what;
    const char* hold;     // the helper's command
    const char* release;  // and the one that gives it back
    std::function<void()> attempt;
    uint16_t code;  // 0: granted
  };

  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      ASSERT_EQ(Helper.Result(c.hold), 1);
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(ErrorOf(c.attempt), c.code);
      if (c.code != 0) {
        // The time-out counts whole milliseconds of the tick count.
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(999));
      }
      A->ReadUnlock();
      A->WriteUnlock(true);
      B->ReadUnlock();
      B->WriteUnlock(true);
      EXPECT_EQ(A->LockStates(), 0);
      EXPECT_EQ(B->LockStates(), 0);
      ASSERT_EQ(Helper.Result(c.release), 1);
    }
  }

  TTestDatabase Database{Engine, Dir.Path()};
  std::unique_ptr<TNORVEXDatabaseLockManager> Manager;
  TNORVEXTableLockManager* A = nullptr;
  TNORVEXTableLockManager* B = nullptr;
};

TEST_F(LockExclusionTest, ReadersShareAndWritersExclude) {
  Run({
      {"read / read", "read A", "readunlock A", [&] { A->ReadLock(); }, 0},
      {"read / write", "read A", "readunlock A", [&] { A->WriteLock(true); }, NORVEX_WRITELOCK},
      {"write / read", "write A 1", "writeunlock A 1", [&] { A->ReadLock(); }, NORVEX_READLOCK},
      {"write / other table's write", "write A 1", "writeunlock A 1", [&] { B->WriteLock(true); }, 0},
  });
}

TEST_F(LockExclusionTest, TransactionsExcludeWriters) {
  Run({
      {"transaction byte / outside writer", "trans A", "transunlock A", [&] { A->WriteLock(true); },
       NORVEX_WRITELOCK},
      {"transaction byte / reader", "trans A", "transunlock A", [&] { A->ReadLock(); }, 0},
      {"database transaction / table writer", "transdb", "transdbunlock", [&] { B->WriteLock(true); },
       NORVEX_WRITELOCK},
  });
}

TEST_F(LockExclusionTest, CommitsExcludeReaders) {
  Run({
      {"transaction write / reader", "transwritedb", "transwritedbunlock", [&] { B->ReadLock(); },
       NORVEX_READLOCK},
      {"reader / transaction write", "read B", "readunlock B", [&] { Manager->TransWriteLockDatabase(); },
       NORVEX_TRANSLOCK},
  });
}

// Writers of this process queued behind another process's transaction: the front one, refused by a holder it
// cannot hear let go, keeps trying and gets the lock once the other process releases it; the writer behind it
// gets it at the release by the first. Both in arrival order.
TEST_F(LockExclusionTest, WritersQueuedHereGetTheLockAfterAnotherProcessLetsGo) {
  Engine.SetTimeouts(30);
  TTestDatabase second{Engine, Dir.Path()};
  auto secondManager = std::make_unique<TNORVEXDatabaseLockManager>(second);
  secondManager->Open();
  const TNORVEXLockRange area = TransactionArea(Layout());
  const TNORVEXLockQueues::TKey key = Manager->QueueKey(area.Offset, area.Length);
  ASSERT_EQ(Helper.Result("transdb"), 1);
  std::mutex orderSection;
  std::vector<int> order;
  std::vector<int> errors(2, -1);
  std::vector<std::thread> writers;
  for (int i = 0; i < 2; ++i) {
    TNORVEXDatabaseLockManager* manager = i == 0 ? Manager.get() : secondManager.get();
    writers.emplace_back([&, i, manager] {
      errors[i] = ErrorOf([&] {
        manager->TransLockDatabase();
        {
          const std::lock_guard<std::mutex> held(orderSection);
          order.push_back(i);
        }
        manager->TransUnlockDatabase();
      });
    });
    while (TNORVEXLockQueues::Instance().Waiting(key) < i + 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(order.empty()) << "the other process holds the lock";
  ASSERT_EQ(Helper.Result("transdbunlock"), 1);
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(errors, (std::vector<int>{0, 0}));
  EXPECT_EQ(order, (std::vector<int>{0, 1}));
  EXPECT_EQ(TNORVEXLockQueues::Instance().Waiting(key), 0);
  EXPECT_EQ(HeldRange(LockPath(), area.Offset, area.Length).Length, 0);
}

}  // namespace
}  // namespace norvex
