/*
 * Checks a database manager from the outside: opening, renaming and deleting tables, transactions
 * with their locks and triggers, progress reports, and the cursors and statements it holds. The
 * fixture opens one database in a temporary directory and creates the tables "staff" and "other"
 * in it, and the tests then work through that manager and the one session above it. Locks are
 * observed in the lock file itself, through a second open file description in this process or
 * through a helper process driven by text commands. Callbacks record what they receive in objects
 * local to a test, so a test that passes such an object to the engine manager clears the callback
 * before it returns.
 */
#include "engine/storage/database_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::CreateStaffIn;
using test::ErrorOf;
using test::TNames;
using test::TTempDir;
using test::TTestEngine;

// Whether another open file description holds a byte of the range: a fresh description of this process sees
// the engine's own locks as another process would.
bool HeldElsewhere(const std::string& path, int64_t offset, int64_t length) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  // A file that cannot be opened gives the same answer as a free range, so false alone does not
  // show that the file is there.
  if (fd < 0) return false;
  // The zeroed struct matters: the open file description commands need l_pid to be 0 and otherwise
  // fail with EINVAL.
  struct flock fl {};
  // Probing with a read lock conflicts only with a write lock, so a range that others hold merely
  // for reading is reported as free.
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  // F_OFD_GETLK places no lock. It sets l_type to F_UNLCK when the lock could have been granted
  // and otherwise overwrites fl with the lock in the way. Closing fd afterwards leaves the
  // engine's locks alone only because open file description locks belong to their own description;
  // classic process locks on the file would be dropped by this close.
  const int rc = fcntl(fd, F_OFD_GETLK, &fl);
  close(fd);
  return rc == 0 && fl.l_type != F_UNLCK;
}

// Gives each test a fresh directory and engine, as the framework builds a new fixture object per
// test. Both tables are closed again after creation, so a test starts with no table manager in the
// database.
class DatabaseManagerTest : public ::testing::Test {
 public:
  void SetUp() override {
    Engine.SetTimeouts(1);
    Database = Engine.Session.OpenDatabase("Test", Dir.Path(), {});
    CreateStaffIn(*Database, "staff");
    CreateStaffIn(*Database, "other");
  }
  // Shared opens of one name return the same manager, which the database owns. Tests may therefore
  // drop the result and leave the table open.
  TNORVEXTableManager* Open(const std::string& name, const TNORVEXOpenTableOptions& options = {}) {
    return Database->OpenTable(name, name, options);
  }

  // Declared before the engine so that it is destroyed after it: the directory outlives the files
  // and locks the engine has in it.
  TTempDir Dir;
  TTestEngine Engine;
  TNORVEXDatabaseManager* Database = nullptr;
};

TEST_F(DatabaseManagerTest, TheRulesOfOpeningCreatingRenamingAndDeleting) {
  struct Case {
    const char* name;
    // Brings the table into the wanted state, tries the operation, and returns the error code
    // raised, or 0. The string receives the table name the error carries.
    std::function<uint16_t(DatabaseManagerTest&, std::string*)> run;
    uint16_t code;
    const char* table;
  };
  const Case cases[] = {
      {"exclusive open of a table in use",
       [](DatabaseManagerTest& t, std::string* table) {
         t.Open("staff");
         return ErrorOf([&] { t.Open("staff", {.IsExclusive = true}); }, table);
       },
       NORVEX_OSEACCES, "staff"},
      {"shared open of a table open exclusively",
       [](DatabaseManagerTest& t, std::string* table) {
         t.Open("staff", {.IsExclusive = true});
         return ErrorOf([&] { t.Open("staff"); }, table);
       },
       NORVEX_OSEACCES, "staff"},
      {"create of a table in use",
       [](DatabaseManagerTest& t, std::string* table) {
         t.Open("staff");
         return ErrorOf([&] { CreateStaffIn(*t.Database, "staff"); }, table);
       },
       NORVEX_OSEACCES, "staff"},
      {"rename of a table in use",
       [](DatabaseManagerTest& t, std::string* table) {
         t.Open("staff");
         return ErrorOf([&] { t.Database->RenameTable("staff", *t.Database, "renamed", false); }, table);
       },
       NORVEX_OSEACCES, "staff"},
      {"delete of a table in use",
       [](DatabaseManagerTest& t, std::string* table) {
         t.Open("staff");
         return ErrorOf([&] { t.Database->DeleteTable("staff"); }, table);
       },
       NORVEX_OSEACCES, "staff"},
      {"close of a manager the database does not hold",
       [](DatabaseManagerTest& t, std::string* table) {
         // Built directly on the database and never opened through it, so the database does not
         // know it. The error name is set by hand because the test expects the refusal to name
         // this table.
         TNORVEXTableManager stranger(*t.Database);
         stranger.SetErrorTableName("stranger");
         return ErrorOf([&] { t.Database->CloseTable(&stranger, {}); }, table);
       },
       NORVEX_OSENOENT, "stranger"},
      {"two shared opens", [](DatabaseManagerTest& t, std::string* table) {
         // The counterpart to the refusals: shared opens do not exclude each other, so the code is
         // 0 and the table name stays empty.
         t.Open("staff");
         return ErrorOf([&] { t.Open("staff"); }, table);
       },
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reopening drops the tables the previous case left open. Without it the shared open of the
    // first case would still be there when the second asks for exclusive use. Database must be
    // replaced before the case runs, since the cases reach the tables through it.
    Engine.Session.CloseDatabase(Database, false);
    Database = Engine.Session.OpenDatabase("Test", Dir.Path(), {});
    std::string table;
    EXPECT_EQ(c.run(*this, &table), c.code);
    EXPECT_EQ(table, c.table);
    // A refused create, rename or delete must leave the existing table in place.
    EXPECT_TRUE(Database->TableExists("staff", false, false));
  }
}

// Uses no fixture, because the fixture's set-up creates tables and would fail in a read-only
// database.
TEST(DatabaseManagerReadOnly, CreateRenameAndDeleteAreRefused) {
  TTempDir dir;
  TTestEngine engine;
  // A directory where the lock file should be: the lock file cannot be had, the database is read-only.
  std::filesystem::create_directory(dir / "norvex.lck");
  TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", dir.Path(), {});
  ASSERT_TRUE(database->ReadOnly());
  std::string table;
  EXPECT_EQ(ErrorOf([&] { CreateStaffIn(*database, "staff"); }, &table), NORVEX_OSEACCES);
  EXPECT_EQ(table, "staff");
  // No "staff" table exists here, yet the error is the access error and not a missing file: being
  // read-only decides before the table is looked for.
  EXPECT_EQ(ErrorOf([&] { database->RenameTable("staff", *database, "x", false); }), NORVEX_OSEACCES);
  EXPECT_EQ(ErrorOf([&] { database->DeleteTable("staff"); }), NORVEX_OSEACCES);
  EXPECT_FALSE(std::filesystem::exists(dir / "staff.dat"));
}

TEST_F(DatabaseManagerTest, KeptTablesStayOpenAndRefuseALaterExclusiveOpen) {
  Database->SetKeepTablesOpen(true);
  TNORVEXTableManager* table = Open("staff");
  EXPECT_EQ(table->ClientUseCount(), 1);
  Database->CloseTable(table, {});
  // The manager survives its last close, which is what makes the use of the old pointer in the
  // next lines valid.
  ASSERT_EQ(Database->TableCount(), 1);
  EXPECT_TRUE(table->IsOpen());
  EXPECT_EQ(table->ClientUseCount(), 0);
  EXPECT_EQ(Open("staff"), table);
  Database->CloseTable(table, {});
  // Nobody uses the table now, but its kept files still count as a shared open and block exclusive
  // use.
  EXPECT_EQ(ErrorOf([&] { Open("staff", {.IsExclusive = true}); }), NORVEX_OSEACCES);
  // Without keeping, the last close frees the manager.
  Database->SetKeepTablesOpen(false);
  // Frees the managers left without users; the pointer in table is dead from here on.
  Database->CloseUnusedTables();
  EXPECT_EQ(Database->TableCount(), 0);
  Database->CloseTable(Open("other"), {});
  EXPECT_EQ(Database->TableCount(), 0);
}

// Four opens of one table share one manager, so UseCount is 4. ClientUseCount is 2, so two of the
// opens are left out of it; the totals alone do not show which two.
TEST_F(DatabaseManagerTest, ClientUsesSkipAResultSetsTableAndASourceTable) {
  TNORVEXTableManager* table = Open("staff");
  Open("staff", {.IsResultSet = true});
  Open("staff", {.IsSourceTable = true});
  Open("staff", {.IsResultSet = true, .IsSourceTable = true});
  EXPECT_EQ(table->ClientUseCount(), 2);
  EXPECT_EQ(table->UseCount(), 4);
}

TEST_F(DatabaseManagerTest, RenamedTablesLeaveTheOldNameAndOpenUnderTheNew) {
  for (const bool kept : {false, true}) {
    SCOPED_TRACE(kept ? "kept open" : "not kept");
    Database->SetKeepTablesOpen(kept);
    Database->CloseTable(Open("staff"), {});
    // With keeping on, the manager is still open here but has no users, and the rename must go
    // through. Only a table in use is refused.
    Database->RenameTable("staff", *Database, "renamed", false);
    EXPECT_FALSE(Database->TableExists("staff", false, false));
    EXPECT_NE(ErrorOf([&] { Open("staff"); }), 0);
    TNORVEXTableManager* table = Open("renamed");
    EXPECT_EQ(table->GetTableName(), "renamed");
    // Record names were built from the table name at creation, so record 2 still reads "staff2"
    // under the new name, which shows that the data moved along.
    EXPECT_EQ(test::StaffName(*table, 2), "staff2");
    Database->CloseTable(table, {});
    // Restores the name, so that the second round and the move to another database find "staff"
    // again.
    Database->RenameTable("renamed", *Database, "staff", false);
  }
  // Into another database.
  TTempDir otherDir;
  TNORVEXDatabaseManager* other = Engine.Session.OpenDatabase("Other", otherDir.Path(), {});
  Database->SetKeepTablesOpen(true);
  Database->CloseTable(Open("staff"), {});
  Database->RenameTable("staff", *other, "moved", false);
  // The manager kept open for "staff" must leave the source database together with its table.
  EXPECT_EQ(Database->TableCount(), 0);
  EXPECT_FALSE(Database->TableExists("staff", false, false));
  EXPECT_TRUE(other->TableExists("moved", false, false));
  TNORVEXTableManager* moved = other->OpenTable("moved", "moved", {});
  EXPECT_EQ(test::StaffName(*moved, 3), "staff3");
  other->CloseTable(moved, {});
}

TEST_F(DatabaseManagerTest, TableNamesTempNamesAndExistence) {
  std::vector<std::string> names;
  Database->ListTableNames(names, false);
  // The names come in the order the directory lists them, which is not fixed.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"other", "staff"}));
  TNORVEXTableManager* table = Open("staff");
  // With the second argument true only open tables count: "staff" is found despite the capitals
  // and the extension, while "other", closed but present on disk, is not.
  EXPECT_TRUE(Database->TableExists("STAFF.dat", true, false));
  EXPECT_FALSE(Database->TableExists("other", true, false));
  EXPECT_TRUE(Database->TableExists("other", false, false));
  Database->CloseTable(table, {});
  const std::string temp = Database->GetTempTableName();
  EXPECT_EQ(temp, TNORVEXFileRegistry::TempFilePrefix(OSGetThreadID()) + "0.dat");
  // The temporary name comes with its extension, while creation takes a bare table name. Once
  // table 0 exists, the next name offered ends in 1.
  CreateStaffIn(*Database, StripFilePathAndExtension(temp, ".dat"));
  EXPECT_EQ(Database->GetTempTableName(), TNORVEXFileRegistry::TempFilePrefix(OSGetThreadID()) + "1.dat");
  Database->DeleteTable("staff");
  EXPECT_FALSE(Database->TableExists("staff", false, false));
}

// ---- Transactions ----

struct TTriggerLog {
  std::vector<std::string> Lines;
  // Static, so that it can serve as a plain function pointer; the log it writes to arrives through
  // data.
  static void Fire(void* data, uint8_t type, TNORVEXSessionManager*, TNORVEXDatabaseManager*,
                   const TNORVEXStringList* tables) {
    // The type is promoted to int and appears as digits. A transaction over the whole database
    // passes no table list, so its line is the type alone.
    std::string line = std::to_string(type);
    if (tables != nullptr)
      for (int i = 0; i < tables->Count(); ++i) line += " " + tables->Get(i);
    static_cast<TTriggerLog*>(data)->Lines.push_back(line);
  }
};

TEST_F(DatabaseManagerTest, ATransactionOverAllTablesHoldsTheDatabaseRange) {
  const std::string lockFile = Dir / "norvex.lck";
  const TNORVEXLockRange area = TransactionArea(Engine.Engine.LockLayout());
  // With no table open, the range lock seen below can only come from the transaction itself.
  ASSERT_EQ(Database->TableCount(), 0);
  // A null list means the whole database, locked by one range in place of a byte per table.
  Database->StartTransaction(false, nullptr);
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_FALSE(Database->RestrictedTransaction());
  EXPECT_TRUE(HeldElsewhere(lockFile, area.Offset, area.Length));
  test::TOtherProcess other("database_manager_helper");
  const std::string held =
      "held " + lockFile + " " + std::to_string(area.Offset) + " " + std::to_string(area.Length);
  // Asks a separate process as well, which confirms what the local probe reports.
  EXPECT_EQ(other.Result(held), 1);
  // A table opened while the transaction runs joins it at once, but a result set's table stays
  // outside.
  TNORVEXTableManager* joined = Open("staff");
  EXPECT_TRUE(joined->InTransaction());
  TNORVEXTableManager* result = Open("other", {.IsResultSet = true});
  EXPECT_FALSE(result->InTransaction());
  // A commit that keeps the locks goes on.
  Database->CommitTransaction(false, false, false);
  EXPECT_TRUE(Database->InTransaction());
  EXPECT_TRUE(HeldElsewhere(lockFile, area.Offset, area.Length));
  // The second argument set to true releases the locks and ends the transaction, for the joined
  // table too.
  Database->CommitTransaction(false, true, false);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_FALSE(joined->InTransaction());
  EXPECT_FALSE(HeldElsewhere(lockFile, area.Offset, area.Length));
  EXPECT_EQ(other.Result(held), 0);
  EXPECT_EQ(joined->TableLockManager()->LockStates(), 0);
}

TEST_F(DatabaseManagerTest, ARestrictedTransactionStartsEachTableOnceInTableIDOrder) {
  // "staff" gets table ID 1 in the lock file and "other" ID 2, whatever the order of the names.
  Database->CloseTable(Open("staff"), {});
  Database->CloseTable(Open("other"), {});
  TTriggerLog log;
  Engine.Engine.SetTransactionTriggerCallback(&log, &TTriggerLog::Fire);
  // Out of ID order, with an extension and a duplicate: the three entries must come down to two
  // managers, "staff" with ID 1 before "other" with ID 2. A common order keeps two processes from
  // each holding a table the other waits for.
  const TNames list{"other", "staff.dat", "other"};
  Database->StartTransaction(false, &list);
  EXPECT_TRUE(Database->RestrictedTransaction());
  // Stops the test on a wrong size, since the next lines index the vector.
  ASSERT_EQ(Database->TransactionTableManagers().size(), 2u);
  EXPECT_EQ(Database->TransactionTableManagers()[0]->GetTableName(), "staff");
  EXPECT_EQ(Database->TransactionTableManagers()[1]->GetTableName(), "other");
  EXPECT_LT(Database->TransactionTableManagers()[0]->TableID(), Database->TransactionTableManagers()[1]->TableID());
  for (TNORVEXTableManager* table : Database->TransactionTableManagers()) EXPECT_TRUE(table->InTransaction());
  const std::string lockFile = Dir / "norvex.lck";
  const TNORVEXLockLayout& layout = Engine.Engine.LockLayout();
  // Each listed table holds its own transaction byte, placed by its table ID.
  EXPECT_TRUE(HeldElsewhere(lockFile, TableTransLockByte(layout, 1), 1));
  EXPECT_TRUE(HeldElsewhere(lockFile, TableTransLockByte(layout, 2), 1));
  Database->CommitTransaction(false, false, false);
  EXPECT_TRUE(Database->InTransaction());
  Database->CommitTransaction(false, true, false);
  // The tables opened for the transaction alone are closed with it.
  EXPECT_EQ(Database->TableCount(), 0);
  EXPECT_FALSE(HeldElsewhere(lockFile, TableTransLockByte(layout, 1), 1));
  Database->StartTransaction(false, nullptr);
  Database->RollbackTransaction(false);
  // Type 0 is a start, 1 a commit and 2 a rollback. The two commits above leave one line between
  // them, and the trigger gets the list as the caller wrote it, duplicate and extension included.
  EXPECT_EQ(log.Lines, (std::vector<std::string>{"0 other staff.dat other", "1 other staff.dat other", "0", "2"}));
  // The log dies with this test body while the engine lives on until the fixture is destroyed, so
  // the engine must forget it first.
  Engine.Engine.SetTransactionTriggerCallback(nullptr, nullptr);
}

TEST_F(DatabaseManagerTest, TheTriggerRunsInsideTheEngineAndRestoresThePasswordPair) {
  struct TSeen {
    bool Inside = false;
    static void Fire(void* data, uint8_t, TNORVEXSessionManager* session, TNORVEXDatabaseManager*,
                     const TNORVEXStringList*) {
      static_cast<TSeen*>(data)->Inside = session->GetInsideEngine();
      // A password callback installed inside the engine does not outlive the trigger.
      session->SetPasswordCallback(nullptr, [](void*) { return true; });
    }
  } seen;
  // Kept in a variable because each lambda expression has its own type and function; the
  // comparison below needs this very one.
  const auto original = [](void*) { return false; };
  Engine.Session.SetPasswordCallback(&seen, original);
  Engine.Engine.SetTransactionTriggerCallback(&seen, &TSeen::Fire);
  Database->StartTransaction(false, nullptr);
  EXPECT_TRUE(seen.Inside);
  EXPECT_FALSE(Engine.Session.GetInsideEngine());
  // Function and data are checked separately, as the trigger replaced both.
  EXPECT_EQ(Engine.Session.PasswordCallback().Func(), static_cast<pNORVEXPasswordCallback>(original));
  EXPECT_EQ(Engine.Session.PasswordCallback().Data(), &seen);
  Database->RollbackTransaction(false);
  Engine.Engine.SetTransactionTriggerCallback(nullptr, nullptr);
}

TEST_F(DatabaseManagerTest, AFailedStartLeavesNoTransactionAndNoLock) {
  struct TFail {
    static void Fire(void*, uint8_t, TNORVEXSessionManager*, TNORVEXDatabaseManager*, const TNORVEXStringList*) {
      // Deliberately not an engine error: the start must undo itself for whatever exception the
      // trigger throws, and pass it on unchanged.
      throw std::runtime_error("refused");
    }
  };
  Engine.Engine.SetTransactionTriggerCallback(nullptr, &TFail::Fire);
  TNORVEXTableManager* table = Open("staff");
  EXPECT_THROW(Database->StartTransaction(false, nullptr), std::runtime_error);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_FALSE(table->InTransaction());
  const TNORVEXLockRange area = TransactionArea(Engine.Engine.LockLayout());
  EXPECT_FALSE(HeldElsewhere(Dir / "norvex.lck", area.Offset, area.Length));
  const TNames list{"staff"};
  // The restricted start takes another path, with table bytes in place of the range, and must
  // clean up in the same way.
  EXPECT_THROW(Database->StartTransaction(false, &list), std::runtime_error);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_FALSE(table->InTransaction());
  Engine.Engine.SetTransactionTriggerCallback(nullptr, nullptr);
}

// A table that fails to roll back does not keep the others in the transaction or the database range held.
TEST_F(DatabaseManagerTest, ARollbackThatFailsForOneTableStillEndsTheTransaction) {
  TNORVEXTableManager* staff = Open("staff");
  TNORVEXTableManager* other = Open("other");
  const std::string lockFile = Dir / "norvex.lck";
  const TNORVEXLockRange area = TransactionArea(Engine.Engine.LockLayout());
  Database->StartTransaction(false, nullptr);
  const std::string indexPath = Dir / "staff.idx";
  const test::TBytes index = test::ReadBytes(indexPath);
  // Emptying the index file under the open table makes its rollback fail with a read error. The
  // saved bytes go back afterwards so that the next transaction finds an intact file.
  test::WriteBytes(indexPath, {});
  EXPECT_EQ(ErrorOf([&] { Database->RollbackTransaction(false); }), NORVEX_READERR);
  test::WriteBytes(indexPath, index);
  EXPECT_FALSE(Database->InTransaction());
  EXPECT_FALSE(staff->InTransaction());
  EXPECT_FALSE(other->InTransaction());
  EXPECT_FALSE(HeldElsewhere(lockFile, area.Offset, area.Length));
  // A new start and rollback show that the failure left no half-ended state behind.
  Database->StartTransaction(false, nullptr);
  EXPECT_TRUE(other->InTransaction());
  Database->RollbackTransaction(false);
  EXPECT_FALSE(HeldElsewhere(lockFile, area.Offset, area.Length));
}

TEST_F(DatabaseManagerTest, RestrictedTransactionsOfTwoProcessesInOppositeOrdersAllComplete) {
  // Opening "staff" and then "other" settles their table IDs in the lock file before the two
  // processes compete.
  Database->CloseTable(Open("staff"), {});
  Database->CloseTable(Open("other"), {});
  test::TOtherProcess first("database_manager_helper");
  test::TOtherProcess second("database_manager_helper");
  // Both commands go out before either answer is read, so that the runs overlap. A lock error
  // would come back as a negative number in place of 40.
  first.Send("transactions " + Dir.Path() + " 40 staff other");
  second.Send("transactions " + Dir.Path() + " 40 other staff");
  EXPECT_EQ(first.Receive().Result, 40);
  EXPECT_EQ(second.Receive().Result, 40);
}

// ---- Progress and log ----

TEST_F(DatabaseManagerTest, SteppedProgressNamesTheTablePart) {
  std::vector<std::string> steps;
  Database->SetSteppedProgressCallback(&steps, [](void* data, const std::string& step, uint16_t percent) {
    static_cast<std::vector<std::string>*>(data)->push_back(step + " " + std::to_string(percent));
    return true;
  });
  // The four calls cover both path separators and an extension in capitals. The last one has an
  // extension that is no table part and must produce no report, hence three steps.
  Database->DoSteppedProgress("/x/Orders.idx", 5);
  Database->DoSteppedProgress("Orders.DAT", 10);
  Database->DoSteppedProgress("c:\\y\\Orders.blb", 100);
  Database->DoSteppedProgress("Orders.txt", 1);
  EXPECT_EQ(steps, (std::vector<std::string>{"Orders (indexes) 5", "Orders (data) 10", "Orders (BLOBs) 100"}));
}

// ---- Cursors and statements ----

struct TFakeMember : TNORVEXDatabaseCursor, TNORVEXDatabaseStatement {
  // One class stands in for both a cursor and a statement; the ID tells their calls apart in the
  // shared list.
  explicit TFakeMember(int32_t id, std::vector<std::string>* calls) : ID(id), Calls(calls) {}
  void Reset() override { Calls->push_back("reset " + std::to_string(ID)); }
  void CheckCallbacks(void* data) override { Data = data; }
  int32_t RemoteID() const override { return ID; }
  int32_t ID;
  std::vector<std::string>* Calls;
  void* Data = nullptr;
};

TEST_F(DatabaseManagerTest, CursorsAndStatementsAreHeldResetAndRepointed) {
  std::vector<std::string> calls;
  auto cursor = std::make_unique<TFakeMember>(7, &calls);
  TFakeMember* cursorPtr = cursor.get();
  // The database takes ownership here, so the raw pointer taken before the move is the test's only
  // way to reach the object.
  Database->AddCursor(std::unique_ptr<TNORVEXDatabaseCursor>(std::move(cursor)));
  auto statement = std::make_unique<TFakeMember>(9, &calls);
  TFakeMember* statementPtr = statement.get();
  Database->AddStatementManager(std::unique_ptr<TNORVEXDatabaseStatement>(std::move(statement)));
  EXPECT_EQ(Database->FindCursorByRemoteID(7), cursorPtr);
  EXPECT_EQ(Database->FindCursorByRemoteID(8), nullptr);
  int data = 0;
  Database->SetSteppedProgressCallback(nullptr, [](void*, const std::string&, uint16_t) { return true; });
  // Called on the session, the check must travel through the database to both members with the
  // same data pointer.
  Engine.Session.CheckCallbacks(&data);
  EXPECT_EQ(cursorPtr->Data, &data);
  EXPECT_EQ(statementPtr->Data, &data);
  // Reset with false reaches only the statement, giving "reset 9"; with true it resets the
  // statement and then the cursor, giving "reset 9" and "reset 7".
  Database->Reset(false);
  Database->Reset(true);
  EXPECT_EQ(calls, (std::vector<std::string>{"reset 9", "reset 9", "reset 7"}));
  EXPECT_NE(Database->RemoveCursor(cursorPtr), nullptr);
  EXPECT_NE(Database->RemoveStatementManager(statementPtr), nullptr);
  EXPECT_EQ(Database->CursorCount(), 0);
  // Removing the same cursor twice is harmless: the second call finds nothing and returns null.
  EXPECT_EQ(Database->RemoveCursor(cursorPtr), nullptr);
}

}  // namespace
}  // namespace norvex
