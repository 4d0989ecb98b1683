/*
 * Runs a database component against tables in a temporary directory: its name rules, the temporary
 * databases a session opens by path, connection and transaction events, backup with restore, and
 * the binding to a session. The fixture fills the directory through a database object that is
 * destroyed before the test body starts, so each test opens its own. Refused calls are checked by
 * their exact message text, so a changed wording in the engine fails here.
 */
#include "engine/components/database.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// Only EDatabaseError becomes text; an exception of another type passes through and fails the
// test. A call that succeeds yields an empty text.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const EDatabaseError& e) {
    return e.what();
  }
  return "";
}

// Needs an open database, because Handle() is null on a closed one. The table is closed again
// before returning, so the count leaves nothing open that could stand in the way of a later delete
// or restore.
int32_t StaffCount(TNORVEXDatabase& db, const std::string& table) {
  TNORVEXTableManager* t = db.Handle()->OpenTable(table, table, {});
  int32_t count = t->GetRecordCount();
  db.Handle()->CloseTable(t, {});
  return count;
}

// A runtime and a directory holding the tables "staff" and "orders".
class DatabaseTest : public ::testing::Test {
 protected:
  // Created without a row count, "staff" holds three rows; later tests rely on that number.
  void SetUp() override {
    TNORVEXDatabase db(nullptr);
    db.SetDatabaseName("Setup");
    db.SetDirectory(Dir.Path());
    db.Open();
    test::CreateStaffIn(*db.Handle(), "staff");
    test::CreateStaffIn(*db.Handle(), "orders");
  }
  // As a fixture member it exists before SetUp builds the first component and outlives the
  // components local to a test body.
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
};

TEST_F(DatabaseTest, TableNamesThroughATemporaryDatabase) {
  TNORVEXSession& s = Session();
  std::vector<std::string> names;
  // The slash at the end is not part of the database's name: the lookup below finds it under the
  // bare path.
  s.GetTableNames(Dir.Path() + "/", names);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"orders", "staff"}));
  // KeepConnections: the temporary stays connected without uses until DropConnections.
  TNORVEXDatabase* temporary = s.FindDatabase(Dir.Path());
  ASSERT_NE(temporary, nullptr);
  EXPECT_TRUE(temporary->Temporary());
  EXPECT_TRUE(temporary->Connected());
  EXPECT_EQ(temporary->RefCount(), 0);
  s.DropConnections();
  EXPECT_EQ(s.FindDatabase(Dir.Path()), nullptr);

  // With KeepConnections off the temporary goes as soon as the listing is done with it, without
  // DropConnections.
  s.SetKeepConnections(false);
  s.GetTableNames(Dir.Path(), names);
  EXPECT_EQ(s.FindDatabase(Dir.Path()), nullptr);
}

TEST_F(DatabaseTest, NamesAndTheirRules) {
  TNORVEXSession& s = Session();
  TNORVEXDatabase b(nullptr), a(nullptr);
  b.SetDatabaseName("Sales");
  a.SetDatabaseName("accounts");
  // Opening by path creates a temporary database under that path and holds one use of it until
  // CloseDatabase below.
  TNORVEXDatabase* temporary = s.OpenDatabase(Dir.Path());
  std::vector<std::string> names;
  s.GetDatabaseNames(names);
  // The order ignores case: by character code "Sales" (S is 83) would come before "accounts" (a is
  // 97). The temporary database is left out of the list.
  EXPECT_EQ(names, (std::vector<std::string>{"accounts", "Sales"}));

  TNORVEXDatabase named(nullptr);
  EXPECT_EQ(ErrorText([&] { named.SetDatabaseName("c:/data"); }), "Database name 'c:/data' is not valid");
  // Names are unique regardless of case, so "SALES" collides with "Sales".
  EXPECT_EQ(ErrorText([&] { named.SetDatabaseName("SALES"); }), "Database name 'SALES' already exists");
  // A temporary database in use keeps its name.
  EXPECT_EQ(ErrorText([&] { named.SetDatabaseName(Dir.Path()); }), "Database name '" + Dir.Path() + "' is not valid");
  TNORVEXDatabase other(nullptr);
  // Must come before the name: a path is accepted as the name of a temporary database only, as the
  // refusals above show.
  other.SetTemporary(true);
  other.SetDatabaseName("\\data\\x");
  EXPECT_EQ(other.DatabaseName(), "/data/x");
  // Backslashes turn into slashes and both separators at the end are dropped, yet the single "/"
  // below survives because it is the whole path.
  other.SetDirectory("\\data\\x\\\\");
  EXPECT_EQ(other.Directory(), "/data/x");
  other.SetDirectory("/");
  EXPECT_EQ(other.Directory(), "/");
  other.SetRemoteDatabase("\\\\Sales\\");
  EXPECT_EQ(other.RemoteDatabase(), "Sales");
  EXPECT_EQ(ErrorText([&] { other.SetDatabaseName(Dir.Path()); }),
            "Database name '" + Dir.Path() + "' already exists");
  // Unused, the temporary gives its name up and is freed.
  s.CloseDatabase(temporary);
  s.SetKeepConnections(true);
  EXPECT_EQ(ErrorText([&] { other.SetDatabaseName(Dir.Path()); }), "");
  EXPECT_EQ(s.FindDatabase(Dir.Path()), &other);
}

TEST_F(DatabaseTest, BeforeConnectMaySetTheDirectory) {
  TNORVEXDatabase db(nullptr);
  db.SetDatabaseName("Work");
  // A missing name is reported by Open, not by the constructor.
  EXPECT_EQ(ErrorText([] {
              TNORVEXDatabase unnamed(nullptr);
              unnamed.Open();
            }),
            "Database name is missing");
  // The handler runs before Open uses the directory, so a directory assigned there already counts
  // for this connection.
  db.SetBeforeConnect([&](TCustomConnection*) { db.SetDirectory(Dir.Path()); });
  db.Open();
  EXPECT_EQ(StaffCount(db, "staff"), 3);
  EXPECT_EQ(ErrorText([&] { db.SetDirectory("/elsewhere"); }), "Cannot perform this operation on an open database");
  db.Close();
  EXPECT_EQ(db.Handle(), nullptr);
}

TEST_F(DatabaseTest, TransactionEventsAndTexts) {
  TNORVEXDatabase db(nullptr);
  db.SetDatabaseName("Work");
  db.SetDirectory(Dir.Path());
  std::vector<std::string> log;
  db.SetOnStartTransaction([&](TCustomConnection*) { log.push_back("start in=" + std::to_string(db.InTransaction())); });
  db.SetOnCommit([&](TCustomConnection*) { log.push_back("commit in=" + std::to_string(db.InTransaction())); });
  db.SetOnRollback([&](TCustomConnection*) { log.push_back("rollback"); });
  // On a closed database the two calls fail differently: starting reports the closed database,
  // ending reports the missing transaction.
  EXPECT_EQ(ErrorText([&] { db.StartTransaction(); }), "Cannot perform this operation on a closed database");
  EXPECT_EQ(ErrorText([&] { db.EndTransaction(true, false); }), "Database 'Work' has no active transaction");
  db.Open();
  EXPECT_EQ(ErrorText([&] { db.Commit(); }), "Database 'Work' has no active transaction");
  db.StartTransaction();
  // The refused second start fires no event, so the log holds one start before the commit.
  EXPECT_EQ(ErrorText([&] { db.StartTransaction(); }), "Database 'Work' already has an active transaction");
  db.Commit();
  const std::vector<std::string> tables = {"staff"};
  db.StartTransaction(&tables);
  db.Rollback();
  db.StartTransaction();
  // Ends the transaction without calling the commit or rollback handler, which is why the expected
  // log stops at the third start.
  db.EndTransaction(false, false);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(log, (std::vector<std::string>{"start in=0", "commit in=0", "start in=0", "rollback", "start in=0"}));
}

TEST_F(DatabaseTest, BackupInformationAndRestore) {
  TNORVEXDatabase db(nullptr);
  db.SetDatabaseName("Work");
  db.SetDirectory(Dir.Path());
  db.Open();
  std::vector<std::string> steps, lines;
  db.SetOnBackupProgress([&](TNORVEXBaseObject*, const std::string& step, uint16_t) { steps.push_back(step); });
  db.SetOnBackupLog([&](TNORVEXBaseObject*, const std::string& line) { lines.push_back(line); });
  const std::string file = Dir / "work.bkp";
  ASSERT_TRUE(db.Backup(file, "Nightly", 6, {"staff", "orders"}));
  EXPECT_FALSE(steps.empty());
  EXPECT_FALSE(lines.empty());

  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(db.BackupInfo(file, description, when, tables));
  EXPECT_EQ(description, "Nightly");
  EXPECT_GT(when, 0);
  std::sort(tables.begin(), tables.end());
  EXPECT_EQ(tables, (std::vector<std::string>{"orders", "staff"}));

  // The table is replaced by one with five rows, so that finding three after the restore proves
  // that the rows came from the backup file.
  db.Handle()->DeleteTable("staff");
  test::CreateStaffIn(*db.Handle(), "staff", false, 5);
  EXPECT_EQ(StaffCount(db, "staff"), 5);
  int restoreSteps = 0;
  db.SetOnRestoreProgress([&](TNORVEXBaseObject*, const std::string&, uint16_t) { ++restoreSteps; });
  ASSERT_TRUE(db.Restore(file, {"staff"}));
  EXPECT_GT(restoreSteps, 0);
  EXPECT_EQ(StaffCount(db, "staff"), 3);
  // The callbacks were set for the calls only: a backup made directly reports to nobody.
  steps.clear();
  lines.clear();
  test::TNames names{"orders"};
  ASSERT_TRUE(db.Handle()->Backup(Dir / "direct.bkp", "", 0, names, true, true));
  EXPECT_TRUE(steps.empty());
  EXPECT_TRUE(lines.empty());
  db.Close();
  EXPECT_EQ(ErrorText([&] { db.Backup(file, "", 0, {}); }), "Cannot perform this operation on a closed database");
}

TEST_F(DatabaseTest, SessionBindingAfterLoadingAndWhenTheSessionGoes) {
  // Held by pointer so that the session can be destroyed while the database component still
  // exists.
  auto work = std::make_unique<TNORVEXSession>(nullptr);
  work->SetSessionName("Work");
  TNORVEXDatabase db(nullptr);
  {
    TComponent::TLoadingScope loading(db);
    db.SetDatabaseName("Shop");
    db.SetDirectory(Dir.Path());
    db.SetSessionName("Work");
    EXPECT_EQ(work->FindDatabase("Shop"), nullptr);  // read only: bound when loading ends
  }
  EXPECT_EQ(work->FindDatabase("Shop"), &db);
  EXPECT_FALSE(work->Active());  // the binding starts nothing
  EXPECT_FALSE(db.Connected());

  db.Open();
  EXPECT_TRUE(db.Connected());
  // Destroying the session disconnects the database and clears its session name, and the database
  // does not move over to the other session.
  work.reset();
  EXPECT_FALSE(db.Connected());
  EXPECT_EQ(db.SessionName(), "");
  EXPECT_EQ(Session().FindDatabase("Shop"), nullptr);
}

}  // namespace
}  // namespace norvex
