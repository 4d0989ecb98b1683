/*
 * Tests the lock manager of one database directory inside a single process. The first group checks
 * the lock file's list of tables byte by byte: creation, appending, refusal of damaged lists, the
 * table limit, and what happens when the file cannot be used. The second group opens two managers
 * on one directory, lets one hold a lock and sees what the other is granted, refused or made to
 * wait for. Refusals are compared by engine error code, and the time-outs set on the shared engine
 * decide whether an attempt gives up at once or waits. The last tests use threads to check the
 * queue in which writers wait for the database's transaction lock.
 */
#include "engine/storage/lock_manager.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "engine/storage/lock_queue.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TTempDir;
using test::TTestDatabase;
using test::TTestEngine;
using LS = TNORVEXLockState;

// A lock file written by hand from its format: count, L, then length byte and characters per name.
TBytes LockFileBytes(uint32_t count, const std::vector<std::string>& names) {
  TBytes b;
  // Writes the lowest byte first, whatever the machine's own byte order: 41 becomes 41, 0, 0, 0.
  auto put32 = [&b](uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // L counts its own four bytes as well as the entries, but not the count before it. For {"A",
  // "B"} it is 4 + 2 + 2 = 8, in a file of 12 bytes.
  uint32_t length = 4;
  for (const std::string& n : names) length += 1 + static_cast<uint32_t>(n.size());
  put32(count);
  put32(length);
  for (const std::string& n : names) {
    // One byte holds the length, so a name passed in here must not be longer than 255 characters
    // or the entry would not match its characters.
    b.push_back(static_cast<uint8_t>(n.size()));
    b.insert(b.end(), n.begin(), n.end());
  }
  return b;
}

// The file names in a directory, sorted because the directory iterator promises no order and the
// tests compare whole lists.
std::vector<std::string> DirectoryNames(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Names T1 to T<count>, so that the number in a name equals the table ID it gets when the list is
// taken in order.
std::vector<std::string> Numbered(int count) {
  std::vector<std::string> names;
  for (int i = 1; i <= count; ++i) names.push_back("T" + std::to_string(i));
  return names;
}

// Fixture with an empty directory and an engine and database over it. No manager is opened
// beforehand, so a test can first place table files or a hand-written lock file and then open on
// that state.
class LockFileTest : public ::testing::Test {
 protected:
  std::string LockPath() const { return Dir / "norvex.lck"; }
  void Touch(const std::string& name) { test::WriteBytes(Dir / name, {}); }

  // A lock manager of the directory, opened.
  std::unique_ptr<TNORVEXDatabaseLockManager> OpenManager(TTestDatabase& database) {
    auto manager = std::make_unique<TNORVEXDatabaseLockManager>(database);
    manager->Open();
    return manager;
  }

  // The order matters: Database is built from Engine and Dir, so both must be declared before it.
  // Destruction runs the other way round.
  TTempDir Dir;
  TTestEngine Engine;
  TTestDatabase Database{Engine, Dir.Path()};
};

TEST_F(LockFileTest, NewFileListsTheDirectoryAndAppendsNewTables) {
  Touch("A.dat");
  Touch("B.dat");
  Touch("notes.txt");
  auto manager = OpenManager(Database);
  EXPECT_FALSE(manager->ReadOnly());
  // A new file starts at count 1 and lists only the .dat files, without their extension; notes.txt
  // is left out.
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(1, {"A", "B"}));
  ASSERT_EQ(manager->TableCount(), 2);
  EXPECT_EQ(manager->TableLockManager(0)->TableID(), 1);
  EXPECT_EQ(manager->TableLockManager(1)->TableName(), "B");
  // Only the table files and the lock file: the temporary list file is gone.
  EXPECT_EQ(DirectoryNames(Dir.Path()), (std::vector<std::string>{"A.dat", "B.dat", "norvex.lck", "notes.txt"}));

  // Adding an unknown name rewrites the list and raises the count from 1 to 2, which is how other
  // managers notice the change.
  EXPECT_EQ(manager->AddTable("C")->TableID(), 3);
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(2, {"A", "B", "C"}));
  // Names compare ignoring case; a known name writes nothing.
  EXPECT_EQ(manager->AddTable("b")->TableID(), 2);
  // FindTable gives the zero-based place in the list, one less than the table ID: C has ID 3 and
  // is found at 2. An unknown name gives -1.
  EXPECT_EQ(manager->FindTable("c"), 2);
  EXPECT_EQ(manager->FindTable("D"), -1);
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(2, {"A", "B", "C"}));
}

// Z.dat is in the directory but not in the list, so a manager that listed the directory or rewrote
// the file would show up here.
TEST_F(LockFileTest, ExistingFileIsReadNotRewritten) {
  Touch("Z.dat");
  test::WriteBytes(LockPath(), LockFileBytes(41, {"Orders", "", "Staff"}));
  auto manager = OpenManager(Database);
  EXPECT_EQ(Database.Listings, 0);
  EXPECT_EQ(manager->UpdateCount(), 41u);
  ASSERT_EQ(manager->TableCount(), 3);
  EXPECT_EQ(manager->TableLockManager(2)->TableName(), "Staff");
  // The empty second name keeps its place. IDs come from positions, so dropping it would move
  // Staff from 3 to 2 and onto another table's locks.
  EXPECT_EQ(manager->TableLockManager(2)->TableID(), 3);
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(41, {"Orders", "", "Staff"}));
}

TEST_F(LockFileTest, NamesAreCutTo255Characters) {
  const std::string longName(300, 'x');
  auto manager = OpenManager(Database);
  manager->AddTable(longName);
  // The count is 2 because opening wrote an empty list with count 1 first and adding the name
  // raised it. 255 is the longest name the length byte can describe.
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(2, {std::string(255, 'x')}));
}

TEST_F(LockFileTest, UpdateCountWrapsToOne) {
  test::WriteBytes(LockPath(), LockFileBytes(0x7FFFFFFF, {"A"}));
  auto manager = OpenManager(Database);
  manager->AddTable("B");
  // The count after 0x7FFFFFFF is 1: it neither passes into the upper half of the 32-bit range nor
  // becomes 0.
  EXPECT_EQ(test::ReadBytes(LockPath()), LockFileBytes(1, {"A", "B"}));
}

TEST_F(LockFileTest, UnchangedCountReadsNothingMore) {
  test::WriteBytes(LockPath(), LockFileBytes(7, {"A"}));
  auto manager = OpenManager(Database);
  ASSERT_EQ(manager->TableCount(), 1);
  // Same count, a block that could not be read: not looked at.
  TBytes bytes = LockFileBytes(7, {"A"});
  // Byte 4 is the lowest byte of L. L goes from 6 to 255, although only 6 bytes follow the count
  // in this 10-byte file.
  bytes[4] = 0xFF;
  test::WriteBytes(LockPath(), bytes);
  EXPECT_EQ(ErrorOf([&] { manager->ReadTables(); }), 0);
  // Another count: the block is read, and refused.
  bytes[0] = 8;
  test::WriteBytes(LockPath(), bytes);
  std::string name;
  EXPECT_EQ(ErrorOf([&] { manager->ReadTables(); }, &name), NORVEX_READERR);
  EXPECT_EQ(name, LockPath());
}

TEST_F(LockFileTest, BlocksThatDoNotFitAreRefused) {
  test::WriteBytes(LockPath(), LockFileBytes(1, {"A"}));
  auto manager = OpenManager(Database);
  ASSERT_EQ(manager->TableCount(), 1);

  struct Case {
    const char* what;
    TBytes bytes;
  };
  // The lists carry count 2 against the manager's 1; with an equal count ReadTables would not look
  // at the block and nothing would be refused. An L of 3 is impossible because L includes its own
  // four bytes.
  TBytes shortL = LockFileBytes(2, {"A", "B"});
  shortL[4] = 3;
  TBytes pastEnd = LockFileBytes(2, {"A", "B"});
  pastEnd[4] = 9;  // one byte more than the file holds
  // Offset 10 is B's length byte, after the 8 header bytes and A's two. With a length of 2 the
  // entry would end at 13, while an L of 8 ends the block at 12.
  TBytes entryPastL = LockFileBytes(2, {"A", "B"});
  entryPastL[10] = 2;  // "B" claims two characters, one beyond L
  TBytes tooMany = LockFileBytes(2, Numbered(4097));
  const Case cases[] = {
      {"L below 4", shortL},
      {"L past the end of the file", pastEnd},
      {"an entry past L", entryPastL},
      {"4,097 entries", tooMany},
      {"no L", {2, 0, 0, 0, 8}},
      {"no count", {2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::WriteBytes(LockPath(), c.bytes);
    EXPECT_EQ(ErrorOf([&] { manager->ReadTables(); }), NORVEX_READERR);
    EXPECT_EQ(manager->TableCount(), 1);  // nothing taken from a refused list
    // The old count must survive a refusal too. Had the manager taken over the 2, the next case
    // would count as unchanged and its block would go unread.
    EXPECT_EQ(manager->UpdateCount(), 1u);
  }
  // A sound list after all that is read.
  test::WriteBytes(LockPath(), LockFileBytes(3, {"A", "B"}));
  manager->ReadTables();
  EXPECT_EQ(manager->TableCount(), 2);
}

// Opening swallows the damaged list and leaves an empty one, without going into read-only mode.
// The error comes only when a table is added, and the damaged file is left as it was.
TEST_F(LockFileTest, AnUnreadableFileOpensAndRefusesItsList) {
  TBytes bytes = LockFileBytes(4, {"A"});
  bytes[4] = 200;  // L past the end
  test::WriteBytes(LockPath(), bytes);
  auto manager = OpenManager(Database);  // never raises
  EXPECT_FALSE(manager->ReadOnly());
  EXPECT_EQ(manager->TableCount(), 0);
  EXPECT_EQ(ErrorOf([&] { manager->AddTable("A"); }), NORVEX_READERR);
  // The lock-file write lock was given back.
  const TNORVEXLockRange area = DatabaseFileArea(Engine.Engine.LockLayout());
  EXPECT_TRUE(manager->WriteLock(area.Offset, area.Length, 0));
  EXPECT_TRUE(manager->WriteUnlock(area.Offset, area.Length));
  EXPECT_EQ(test::ReadBytes(LockPath()), bytes);
}

TEST_F(LockFileTest, At4096TablesNoNewNameIsAdded) {
  test::WriteBytes(LockPath(), LockFileBytes(1, Numbered(4096)));
  auto manager = OpenManager(Database);
  ASSERT_EQ(manager->TableCount(), 4096);
  // A full list still answers for names it knows: t4096 matches T4096 regardless of case and needs
  // no new entry.
  EXPECT_EQ(manager->AddTable("t4096")->TableID(), 4096);
  std::string database;
  EXPECT_EQ(ErrorOf([&] {
              try {
                manager->AddTable("T4097");
              } catch (const ENORVEXEngineError& e) {
                // Keeps the database name and throws again, because ErrorOf around it still has to
                // see the exception to return its code.
                database = e.FErrorDatabaseName;
                throw;
              }
            }),
            NORVEX_DATABASEFULL);
  EXPECT_EQ(database, Dir.Path());
  // The lock-file write lock was given back: another manager can take it at once.
  TTestDatabase other(Engine, Dir.Path());
  auto second = OpenManager(other);
  const TNORVEXLockRange area = DatabaseFileArea(Engine.Engine.LockLayout());
  EXPECT_TRUE(second->WriteLock(area.Offset, area.Length, 0));
  EXPECT_TRUE(second->WriteUnlock(area.Offset, area.Length));
}

// The table names come from a vector instead of 4,097 real files. The surplus name is dropped
// quietly when the list is created and refused only when it is asked for by name.
TEST_F(LockFileTest, ANewFileNumbersAtMost4096Tables) {
  const std::vector<std::string> names = Numbered(4097);
  TTestDatabase memory(Engine, "");
  memory.Tables = &names;
  auto manager = OpenManager(memory);
  EXPECT_FALSE(manager->ReadOnly());
  EXPECT_EQ(manager->TableCount(), 4096);
  EXPECT_EQ(manager->FindTable("T4097"), -1);
  EXPECT_EQ(ErrorOf([&] { manager->AddTable("T4097"); }), NORVEX_DATABASEFULL);
}

TEST_F(LockFileTest, CreatorWhoseRenameLosesOpensTheWinnersFile) {
  Touch("A.dat");
  // Differs from the loser's own list in count, length and order, so the checks below can tell
  // which of the two lists the manager ended up with.
  const TBytes winner = LockFileBytes(5, {"W", "A"});
  std::string temporary;
  TNORVEXDatabaseLockManager manager(Database);
  // The hook runs when the temporary list is complete but not yet renamed, the one moment at which
  // another creator can get in first. It must be set before Open, so this test does not use
  // OpenManager.
  manager.SetCreationHook([&](const std::string& name) {
    temporary = name;
    EXPECT_EQ(test::ReadBytes(name), LockFileBytes(1, {"A"}));  // the loser's complete list
    test::WriteBytes(LockPath(), winner);                          // the other creator renames first
  });
  manager.Open();
  EXPECT_FALSE(temporary.empty());
  EXPECT_EQ(test::ReadBytes(LockPath()), winner);
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_EQ(DirectoryNames(Dir.Path()), (std::vector<std::string>{"A.dat", "norvex.lck"}));
  ASSERT_EQ(manager.TableCount(), 2);
  EXPECT_EQ(manager.TableLockManager(0)->TableName(), "W");
  EXPECT_EQ(manager.UpdateCount(), 5u);
}

TEST_F(LockFileTest, InMemoryDatabaseKeepsItsLockFileInMemory) {
  const std::vector<std::string> names = {"Mem1"};
  TTestDatabase memory(Engine, "");
  memory.Tables = &names;
  auto manager = OpenManager(memory);
  EXPECT_FALSE(manager->ReadOnly());
  EXPECT_TRUE(manager->LockFile().InMemory());
  EXPECT_TRUE(Engine.Engine.FileExists("norvex.lck", true, true));
  EXPECT_EQ(manager->AddTable("Mem2")->TableID(), 2);
  // A second database manager of the in-memory database shares the list.
  TTestDatabase again(Engine, "");
  auto second = OpenManager(again);
  // The 2 includes Mem2, which the first manager added after opening. With no listing of its own,
  // the second manager can only have it from the shared lock file.
  EXPECT_EQ(second->TableCount(), 2);
  EXPECT_EQ(again.Listings, 0);
}

TEST_F(LockFileTest, UnusableLockFileMakesEveryLockSucceed) {
  struct Case {
    const char* what;
    bool markedReadOnly;  // else the directory does not exist, so no lock file can be created
  };
  for (const Case& c : {Case{"marked read-only", true}, Case{"cannot be created", false}}) {
    SCOPED_TRACE(c.what);
    TTempDir dir;
    // A path below the temporary directory that is never created, so creating a lock file there
    // must fail.
    const std::string directory = c.markedReadOnly ? dir.Path() : dir / "missing";
    if (c.markedReadOnly) {
      test::WriteBytes(dir / "norvex.lck", LockFileBytes(3, {"A"}));
      chmod((dir / "norvex.lck").c_str(), 0444);
    }
    TTestDatabase database(Engine, directory);
    auto manager = OpenManager(database);
    EXPECT_TRUE(manager->ReadOnly());
    // Names are numbered in the order of first use; nothing is read or written.
    EXPECT_EQ(manager->AddTable("X")->TableID(), 1);
    // The marked file lists A as table 1. Getting 2 here shows that its list was not used.
    EXPECT_EQ(manager->AddTable("A")->TableID(), 2);
    TNORVEXTableLockManager& x = *manager->TableLockManager(0);
    EXPECT_TRUE(x.ReadLock());
    x.ReadUnlock();
    EXPECT_TRUE(x.WriteLock(true));
    x.WriteUnlock(true);
    manager->TransLockDatabase();
    manager->TransWriteLockDatabase();
    manager->TransWriteUnlockDatabase();
    manager->TransUnlockDatabase();
    EXPECT_EQ(x.LockStates(), 0);
    // The same pair of locks once more, this time released by the single combined call, which must
    // also leave no state behind.
    manager->TransLockDatabase();
    manager->TransWriteLockDatabase();
    manager->TransWriteUnlockAndUnlockDatabase();
    EXPECT_EQ(x.LockStates(), 0);
    if (c.markedReadOnly) {
      EXPECT_EQ(test::ReadBytes(dir / "norvex.lck"), LockFileBytes(3, {"A"}));
    }
  }
}

// ---- Lock states of one manager ----

class TableLocksTest : public LockFileTest {
 protected:
  // Time-outs of 0 make a refused lock fail after one try, which the checks of what Other can take
  // rely on. Both managers find A in the same lock file, so A and OtherA have the same ID and
  // compete for the same ranges.
  void SetUp() override {
    Engine.SetTimeouts(0);
    Manager = OpenManager(Database);
    Other = OpenManager(OtherDatabase);
    A = Manager->AddTable("A");
    OtherA = Other->AddTable("A");
  }

  // Whether another database manager of this process could take the lock now (and gives it back).
  bool OtherCanRead() {
    // A refusal counts as the answer no and takes nothing. A granted lock is released at once, so
    // that the check does not disturb the rest of the test.
    if (ErrorOf([&] { OtherA->ReadLock(); }) != 0) return false;
    OtherA->ReadUnlock();
    return true;
  }
  bool OtherCanTakeTransByte() {
    if (ErrorOf([&] { OtherA->TransLock(); }) != 0) return false;
    OtherA->TransUnlock();
    return true;
  }
  // Tests the table's own range alone. With true, a held transaction byte would refuse the lock as
  // well and the two could not be told apart.
  bool OtherCanWriteWithoutTransByte() {
    if (ErrorOf([&] { OtherA->WriteLock(false); }) != 0) return false;
    OtherA->WriteUnlock(false);
    return true;
  }

  TTestDatabase OtherDatabase{Engine, Dir.Path()};
  // Declared after the databases they were opened on, so the managers are destroyed before them.
  std::unique_ptr<TNORVEXDatabaseLockManager> Manager;
  std::unique_ptr<TNORVEXDatabaseLockManager> Other;
  TNORVEXTableLockManager* A = nullptr;
  TNORVEXTableLockManager* OtherA = nullptr;
};

TEST_F(TableLocksTest, ReadLockTakesNothingWhileAnyStateIsHeld) {
  EXPECT_TRUE(A->ReadLock());
  // False means that this call took nothing, not that the lock is missing. Locks are not counted,
  // so the single ReadUnlock below ends the state however often ReadLock was called.
  EXPECT_FALSE(A->ReadLock());
  A->ReadUnlock();
  EXPECT_EQ(A->LockStates(), 0);

  EXPECT_TRUE(A->WriteLock(true));  // took the transaction byte too
  // The states add up: 2 for the write range and 4 for the transaction byte.
  EXPECT_EQ(A->LockStates(), 6);
  EXPECT_FALSE(A->ReadLock());
  EXPECT_EQ(A->LockStates(), 6);
  A->ReadUnlock();  // nothing to release
  EXPECT_EQ(A->LockStates(), 6);
  A->WriteUnlock(true);
  EXPECT_EQ(A->LockStates(), 0);
  EXPECT_TRUE(OtherCanRead());
  EXPECT_TRUE(OtherCanTakeTransByte());
}

TEST_F(TableLocksTest, WriteLockReportsWhetherItTookTheTransactionByte) {
  EXPECT_TRUE(A->TransLock());
  // The result tells a caller whether it has something to give back. Only the call that got true
  // took the byte.
  EXPECT_FALSE(A->TransLock());
  // The byte is held already: only the write range is taken.
  EXPECT_FALSE(A->WriteLock(true));
  EXPECT_FALSE(A->WriteLock(true));  // held: nothing
  EXPECT_EQ(A->LockStates(), 6);
  // Releasing with the byte releases both.
  A->WriteUnlock(true);
  EXPECT_EQ(A->LockStates(), 0);
  EXPECT_TRUE(OtherCanTakeTransByte());
  EXPECT_TRUE(OtherCanWriteWithoutTransByte());

  TNORVEXTableLockManager* b = Manager->AddTable("B");
  EXPECT_TRUE(b->WriteLock(true));
  // The write range goes and 6 drops to 4; the byte then needs its own TransUnlock.
  b->WriteUnlock(false);  // keeps the byte
  EXPECT_EQ(b->LockStates(), 4);
  b->TransUnlock();
  EXPECT_EQ(b->LockStates(), 0);
}

TEST_F(TableLocksTest, DatabaseLocksMarkEveryTable) {
  TNORVEXTableLockManager* b = Manager->AddTable("B");
  Manager->TransLockDatabase();
  EXPECT_EQ(A->LockStates(), 4);
  EXPECT_EQ(b->LockStates(), 4);
  // The database lock already covers A's transaction byte, so the table lock has nothing to take
  // and answers false.
  EXPECT_FALSE(A->TransLock());
  EXPECT_FALSE(A->ReadLock());
  Manager->TransWriteLockDatabase();
  EXPECT_EQ(b->LockStates(), 6);
  EXPECT_FALSE(b->WriteLock(false));
  // Takes only the 2 away from each table. The transaction lock stays until it is released by its
  // own call.
  Manager->TransWriteUnlockDatabase();
  EXPECT_EQ(b->LockStates(), 4);
  Manager->TransUnlockDatabase();
  EXPECT_EQ(b->LockStates(), 0);
  EXPECT_TRUE(OtherCanTakeTransByte());
}

// The end of a commit lets go of the transaction-write lock and the transaction lock together. What is left
// held afterwards, and the error, are as with the two unlocks one after the other; a writer of this process
// waiting for the transaction lock is woken.
TEST_F(TableLocksTest, BothDatabaseLocksGoAtOnceAsTheTwoUnlocksInTurnWould) {
  struct Case {
    const char* what;
    bool transLocked;  // held besides the transaction-write lock
    uint16_t code;
  };
  // In the second case the transaction-write lock is still released before the missing transaction
  // lock raises its error, and the checks after the call are the same for both cases.
  const Case cases[] = {{"both held", true, 0}, {"transaction lock not held", false, NORVEX_TRANSUNLOCK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine.SetTimeouts(0);
    if (c.transLocked) Manager->TransLockDatabase();
    Manager->TransWriteLockDatabase();
    EXPECT_FALSE(OtherCanRead());
    // The check above needed an immediate refusal, but the waiter must be able to outlast the
    // release. The transaction-write lock does not cover the transaction bytes, so only the first
    // case gives it something to wait for.
    Engine.SetTimeouts(30);
    // Starts at a value other than 0, so that success is seen only if the thread has stored it.
    uint16_t waited = 1;
    std::thread waiter([&] {
      waited = ErrorOf([&] { Other->TransLockDatabase(); });
      if (waited == 0) Other->TransUnlockDatabase();
    });
    EXPECT_EQ(ErrorOf([&] { Manager->TransWriteUnlockAndUnlockDatabase(); }), c.code);
    waiter.join();
    EXPECT_EQ(waited, 0);
    EXPECT_EQ(A->LockStates(), 0);
    Engine.SetTimeouts(0);
    EXPECT_TRUE(OtherCanRead());
    EXPECT_TRUE(OtherCanTakeTransByte());
    EXPECT_TRUE(OtherCanWriteWithoutTransByte());
  }
}

// Two database managers of one process exclude each other as two processes do. Time-outs of 0: one try.
TEST_F(TableLocksTest, TwoManagersOfOneProcessExcludeEachOther) {
  struct Case {
    const char* what;
    std::function<void()> hold;
    std::function<void()> release;
    std::function<void()> attempt;
    uint16_t code;  // 0: granted (waiting up to a second, should the two readers draw the same byte)
  };
  TNORVEXTableLockManager* otherB = Other->AddTable("B");
  // The code follows the call that was made, not the range that blocked it. A table writer stopped
  // by a transaction byte reports NORVEX_WRITELOCK, and a commit stopped by a reader reports
  // NORVEX_TRANSLOCK.
  const Case cases[] = {
      {"read / read", [&] { A->ReadLock(); }, [&] { A->ReadUnlock(); }, [&] { OtherA->ReadLock(); }, 0},
      {"read / write", [&] { A->ReadLock(); }, [&] { A->ReadUnlock(); }, [&] { OtherA->WriteLock(true); },
       NORVEX_WRITELOCK},
      {"write / read", [&] { A->WriteLock(true); }, [&] { A->WriteUnlock(true); }, [&] { OtherA->ReadLock(); },
       NORVEX_READLOCK},
      {"transaction byte / outside writer", [&] { A->TransLock(); }, [&] { A->TransUnlock(); },
       [&] { OtherA->WriteLock(true); }, NORVEX_WRITELOCK},
      {"transaction byte / reader", [&] { A->TransLock(); }, [&] { A->TransUnlock(); },
       [&] { OtherA->ReadLock(); }, 0},
      {"transaction byte / transaction", [&] { A->TransLock(); }, [&] { A->TransUnlock(); },
       [&] { OtherA->TransLock(); }, NORVEX_TRANSLOCK},
      {"database transaction / table writer", [&] { Manager->TransLockDatabase(); },
       [&] { Manager->TransUnlockDatabase(); }, [&] { otherB->WriteLock(true); }, NORVEX_WRITELOCK},
      {"database transaction / database transaction", [&] { Manager->TransLockDatabase(); },
       [&] { Manager->TransUnlockDatabase(); }, [&] { Other->TransLockDatabase(); }, NORVEX_TRANSLOCK},
      {"transaction write / reader", [&] { Manager->TransWriteLockDatabase(); },
       [&] { Manager->TransWriteUnlockDatabase(); }, [&] { otherB->ReadLock(); }, NORVEX_READLOCK},
      {"reader / transaction write", [&] { A->ReadLock(); }, [&] { A->ReadUnlock(); },
       [&] { Other->TransWriteLockDatabase(); }, NORVEX_TRANSLOCK},
      {"writer / other table's writer", [&] { A->WriteLock(true); }, [&] { A->WriteUnlock(true); },
       [&] { otherB->WriteLock(true); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine.SetTimeouts(c.code == 0 ? 1 : 0);
    c.hold();
    uint16_t code = ErrorOf(c.attempt);
    EXPECT_EQ(code, c.code);
    c.release();
    // Everything the attempt took is given back, so the next case starts clean.
    otherB->ReadUnlock();
    otherB->WriteUnlock(true);
    OtherA->ReadUnlock();
    OtherA->WriteUnlock(true);
    OtherA->TransUnlock();
    // Both cases expect a refusal, so these releases run only if the lock was granted against
    // expectation, to keep it out of the later cases. They find their case by its label, which
    // must be changed in both places.
    if (code == 0 && std::string(c.what) == "database transaction / database transaction")
      Other->TransUnlockDatabase();
    if (code == 0 && std::string(c.what) == "reader / transaction write") Other->TransWriteUnlockDatabase();
    EXPECT_EQ(OtherA->LockStates(), 0);
    EXPECT_EQ(otherB->LockStates(), 0);
    EXPECT_EQ(A->LockStates(), 0);
  }
}

// WriteLock(true) needs both the transaction byte and the write range. Here the byte is free and
// the reader blocks only the range, so the byte has to be handed back on the way out.
TEST_F(TableLocksTest, AFailedWriteLockGivesBackTheTransactionByteItTook) {
  OtherA->ReadLock();
  EXPECT_EQ(ErrorOf([&] { A->WriteLock(true); }), NORVEX_WRITELOCK);
  EXPECT_EQ(A->LockStates(), 0);
  OtherA->ReadUnlock();
  // LockStates shows only what A's manager has noted. Taking the byte through the other manager
  // shows that the lock itself is gone.
  EXPECT_TRUE(OtherCanTakeTransByte());
}

TEST_F(TableLocksTest, AWaitingLockIsGrantedWhenTheHolderLetsGo) {
  Engine.SetTimeouts(30);
  A->WriteLock(true);
  std::atomic<bool> granted{false};
  std::thread waiter([&] { granted = OtherA->ReadLock(); });
  // Gives the waiter time to be refused and start waiting. Should it come later, it finds the lock
  // free and the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  A->WriteUnlock(true);
  waiter.join();
  EXPECT_TRUE(granted);
  OtherA->ReadUnlock();
}

// A stopping engine ends a lock wait at its next try, and refuses the others after their first try: each
// says why, takes nothing, and the lock's own error stays for a time-out.
TEST_F(TableLocksTest, AStoppingEngineEndsTheLockWaits) {
  Engine.SetTimeouts(30);
  // Together the two locks block every kind tried below: the write range stops OtherA's reads and
  // writes, the database lock its transaction byte.
  A->WriteLock(false);
  Manager->TransLockDatabase();
  int waited = 0;
  std::thread waiter([&] { waited = ErrorOf([&] { Other->TransLockDatabase(); }); });
  while (Engine.Engine.LockWaits() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set only once the engine counts a waiting lock, so this ends a wait in progress. The three
  // attempts further down start when the engine is already stopping.
  Engine.Engine.SetStopping(true);
  waiter.join();
  EXPECT_EQ(waited, NORVEX_SERVERSTOPPING);
  EXPECT_EQ(Engine.Engine.LockWaits(), 0);
  for (const auto& wait : std::vector<std::function<void()>>{[&] { OtherA->ReadLock(); },
                                                             [&] { OtherA->WriteLock(false); },
                                                             [&] { OtherA->TransLock(); }})
    EXPECT_EQ(ErrorOf(wait), NORVEX_SERVERSTOPPING);
  EXPECT_EQ(OtherA->LockStates(), 0) << "a wait that ended took nothing";
  Engine.Engine.SetStopping(false);
  Engine.SetTimeouts(0);
  // The same kind of attempt on a running engine gives the lock's own error again, so the stopping
  // code does not stick.
  EXPECT_EQ(ErrorOf([&] { OtherA->TransLock(); }), NORVEX_TRANSLOCK);
  Manager->TransUnlockDatabase();
  A->WriteUnlock(false);
}

// Writers of one process waiting for the database's transaction lock get it in the order they came.
TEST_F(TableLocksTest, WritersOfOneProcessAreServedInArrivalOrder) {
  Engine.SetTimeouts(30);
  Manager->TransLockDatabase();
  const TNORVEXLockRange area = TransactionArea(Engine.Engine.LockLayout());
  // Names the queue for the transaction range of this lock file. The other managers of the
  // directory wait in the same one, which is why a key from Manager can count them.
  const TNORVEXLockQueues::TKey key = Manager->QueueKey(area.Offset, area.Length);
  constexpr int kWriters = 6;
  std::vector<std::unique_ptr<TTestDatabase>> databases;
  std::vector<std::unique_ptr<TNORVEXDatabaseLockManager>> managers;
  for (int i = 0; i < kWriters; ++i) {
    databases.push_back(std::make_unique<TTestDatabase>(Engine, Dir.Path()));
    managers.push_back(OpenManager(*databases.back()));
  }
  std::mutex orderSection;
  std::vector<int> order;
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop moves on while the thread runs.
    writers.emplace_back([&, i] {
      managers[i]->TransLockDatabase();
      {
        // The number is noted while the transaction lock is still held, so the list shows the
        // order of the grants. The mutex protects the vector itself.
        const std::lock_guard<std::mutex> held(orderSection);
        order.push_back(i);
      }
      managers[i]->TransUnlockDatabase();
    });
    // The next writer comes only once this one waits in the queue.
    while (TNORVEXLockQueues::Instance().Waiting(key) < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  Manager->TransUnlockDatabase();
  for (std::thread& writer : writers) writer.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(TNORVEXLockQueues::Instance().Waiting(key), 0);
}

// Writers that wait behind others in the queue still end their waits, each at its own time-out or when the
// engine stops, and take nothing; the queue is empty afterwards and the next writer gets the lock at once.
TEST_F(TableLocksTest, WritersBehindOthersEndTheirWaits) {
  const TNORVEXLockRange area = TransactionArea(Engine.Engine.LockLayout());
  const TNORVEXLockQueues::TKey key = Manager->QueueKey(area.Offset, area.Length);
  constexpr int kWriters = 4;
  std::vector<std::unique_ptr<TTestDatabase>> databases;
  std::vector<std::unique_ptr<TNORVEXDatabaseLockManager>> managers;
  for (int i = 0; i < kWriters; ++i) {
    databases.push_back(std::make_unique<TTestDatabase>(Engine, Dir.Path()));
    managers.push_back(OpenManager(*databases.back()));
  }
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "the engine stops" : "time-outs");
    // When the engine stops, 30 seconds keeps the time-outs from ending the waits first. In the
    // other round one second is enough, since Manager never lets go while they wait.
    Engine.SetTimeouts(stop ? 30 : 1);
    Manager->TransLockDatabase();
    // Each thread writes only its own element and the vector is read after the joins, so no mutex
    // is needed.
    std::vector<int> errors(kWriters, 0);
    std::vector<std::thread> writers;
    for (int i = 0; i < kWriters; ++i) {
      writers.emplace_back([&, i] { errors[i] = ErrorOf([&] { managers[i]->TransLockDatabase(); }); });
      while (TNORVEXLockQueues::Instance().Waiting(key) < i + 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (stop) Engine.Engine.SetStopping(true);
    for (std::thread& writer : writers) writer.join();
    Engine.Engine.SetStopping(false);
    EXPECT_EQ(errors, std::vector<int>(kWriters, stop ? NORVEX_SERVERSTOPPING : NORVEX_TRANSLOCK));
    EXPECT_EQ(TNORVEXLockQueues::Instance().Waiting(key), 0);
    Manager->TransUnlockDatabase();
    Engine.SetTimeouts(0);
    // One try must succeed: an entry left in the queue by a writer that gave up would stand in
    // front of this newcomer.
    EXPECT_EQ(ErrorOf([&] { Other->TransLockDatabase(); }), 0);
    Other->TransUnlockDatabase();
  }
}

TEST_F(TableLocksTest, ErrorsNameTheDatabaseAndTheTable) {
  A->WriteLock(true);
  std::string table;
  std::string database;
  auto attempt = [&](const std::function<void()>& f) {
    // A mark that no error supplies, so an empty table name below must come from the exception and
    // not from a variable left unset.
    table = database = "?";
    try {
      f();
    } catch (const ENORVEXEngineError& e) {
      table = e.FErrorTableName;
      database = e.FErrorDatabaseName;
    }
  };
  attempt([&] { OtherA->ReadLock(); });
  EXPECT_EQ(table, "A");
  EXPECT_EQ(database, Dir.Path());
  attempt([&] { OtherA->TransLock(); });
  // The transaction byte's error names only the database, even though it was asked for through a
  // table's lock manager; the read lock's error names both.
  EXPECT_EQ(table, "");
  EXPECT_EQ(database, Dir.Path());
  A->WriteUnlock(true);
}

}  // namespace
}  // namespace norvex
