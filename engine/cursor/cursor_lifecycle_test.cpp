/*
 * Exercises the cursor against real table files: creating, opening, renaming and deleting tables,
 * cutting paths down to table names, cleaning up after a failed open, and noticing changes made
 * elsewhere. Each test builds its own TCursorEnvironment, takes cursors bound to that
 * environment's database, and checks both the error code, caught through ErrorOf, and what is left
 * on disk or in the cursor afterwards. TProbeCursor stands in where a test must force a failure or
 * count refreshes. Where a second cursor in this process is not enough, a helper process opens the
 * table, flushes it or probes its lock. Order matters in the change detection tests, since refresh
 * counts are measured against a baseline taken after opening.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/lock_layout.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TCursorEnvironment;

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A cursor whose first positioning fails on request, and which counts the refreshes change detection starts.
class TProbeCursor : public TNORVEXCursor {
 public:
  // The database receives ownership through the unique_ptr, so the returned pointer is only
  // borrowed: a test must not delete it or use it after the environment is gone.
  static TProbeCursor* Create(TNORVEXDatabaseManager& database) {
    auto* cursor = new TProbeCursor(database);
    database.AddCursor(std::unique_ptr<TNORVEXDatabaseCursor>(cursor));
    return cursor;
  }
  // Read each time a position is reset, so it has to be set before OpenCursor; clearing it lets
  // the same cursor open normally later.
  bool FailFirstPosition = false;
  // Tests compare this with a value saved after OpenCursor, so a call made during opening would
  // not disturb the result.
  int Refreshes = 0;

 protected:
  explicit TProbeCursor(TNORVEXDatabaseManager& database) : TNORVEXCursor(database, false) {}
  // Throws before the base class does any positioning, which makes the open fail at a late step,
  // when there may already be a table to release.
  void ResetIndexPosition() override {
    if (FailFirstPosition) throw ENORVEXEngineError(NORVEX_INDEXCORRUPT);
    TNORVEXCursor::ResetIndexPosition();
  }
  // Counts without calling the base class, so ranges and filters are not recomputed in a probe
  // cursor; it can show that a refresh was started, not what it would produce.
  void RefreshRangeAndFilters() override { ++Refreshes; }
};

// Each case returns a code that is compared with the one in its table row. A case that expects
// success returns 0 and does its real checking with the EXPECT lines inside its body.
TEST(CursorLifecycle, CreateOpenCloseRenameDelete) {
  struct Case {
    const char* name;
    std::function<uint16_t(TCursorEnvironment&)> run;
    uint16_t code;
  };
  const Case cases[] = {
      {"create then open shows the structure before the first record",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXCursor* cursor = env.NewCursor("contacts");
         cursor->OpenCursor();
         EXPECT_TRUE(cursor->IsOpen());
         EXPECT_EQ(cursor->FieldCount(), 3);
         EXPECT_EQ(cursor->IndexPos(), 0);
         EXPECT_TRUE(cursor->BOF());
         EXPECT_TRUE(cursor->EOF_());
         EXPECT_EQ(cursor->GetFieldDefinition(2).FieldName, "Name");
         EXPECT_EQ(cursor->GetFieldDefinition(2).FieldOrigin, "contacts.Name");
         return uint16_t{0};
       },
       0},
      {"an existing table is refused without overwrite",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXTableStructure s = test::ContactsStructure();
         // The cursor is exclusive so that the existing table is what stops the call; a shared
         // cursor would be refused with NORVEX_NEEDEXCLACCESS instead. The two flags are overwrite
         // and keep-open.
         return ErrorOf([&] { env.NewCursor("contacts", true)->CreateTable(s, false, false); });
       },
       NORVEX_TABLEEXISTS},
      {"overwrite replaces an existing table",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXTableStructure s = test::ContactsStructure();
         s.Description = "Second";
         TNORVEXCursor* cursor = env.NewCursor("contacts", true);
         // ErrorOf gives 0 when nothing is raised. The first table carries the description
         // "Contacts", so reading "Second" afterwards shows that the new structure took its place.
         const uint16_t code = ErrorOf([&] { cursor->CreateTable(s, true, false); });
         EXPECT_EQ(cursor->GetDescription(), "Second");
         return code;
       },
       0},
      {"keep-open leaves the cursor open before the first record and after the last",
       [](TCursorEnvironment& env) {
         TNORVEXTableStructure s = test::ContactsStructure();
         TNORVEXCursor* cursor = env.NewCursor("contacts", true);
         cursor->CreateTable(s, false, true);
         EXPECT_TRUE(cursor->IsOpen());
         EXPECT_TRUE(cursor->BOF());
         // The table was created a moment ago and holds no records, so the cursor is at both ends
         // at once.
         EXPECT_TRUE(cursor->EOF_());
         EXPECT_EQ(cursor->RecordSize(), env.Database->TableManager(0)->GetRecordSize());
         return uint16_t{0};
       },
       0},
      {"sizes are rounded up to multiples of 8",
       [](TCursorEnvironment& env) {
         TNORVEXTableStructure s = test::ContactsStructure();
         // 1020 is 127.5 times 8 and becomes 128 * 8 = 1024; 500 is 62.5 times 8 and becomes 63 *
         // 8 = 504.
         s.IndexPageSize = 1020;
         s.BlobBlockSize = 500;
         TNORVEXCursor* cursor = env.NewCursor("contacts", true);
         cursor->CreateTable(s, false, false);
         EXPECT_EQ(cursor->GetIndexPageSize(), 1024);
         EXPECT_EQ(cursor->GetBlobBlockSize(), 504);
         return uint16_t{0};
       },
       0},
      {"a second open or close changes nothing",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXCursor* cursor = env.NewCursor("contacts");
         cursor->OpenCursor();
         TNORVEXTableManager* table = cursor->TableManager();
         const uint16_t uses = table->UseCount();
         // Opening again must not add a use: the count is the table's, and an extra one would have
         // no matching close.
         cursor->OpenCursor();
         EXPECT_EQ(cursor->TableManager(), table);
         EXPECT_EQ(table->UseCount(), uses);
         cursor->CloseCursor(false);
         cursor->CloseCursor(false);
         EXPECT_FALSE(cursor->IsOpen());
         EXPECT_FALSE(env.Database->HasOpenTables());
         return uint16_t{0};
       },
       0},
      {"creating needs an exclusive cursor",
       [](TCursorEnvironment& env) {
         TNORVEXTableStructure s = test::ContactsStructure();
         return ErrorOf([&] { env.NewCursor("contacts", false)->CreateTable(s, false, false); });
       },
       NORVEX_NEEDEXCLACCESS},
      {"creating needs a writable cursor",
       [](TCursorEnvironment& env) {
         TNORVEXTableStructure s = test::ContactsStructure();
         // Exclusive, so that the read-only setting alone decides the outcome.
         TNORVEXCursor* cursor = env.NewCursor("contacts", true);
         cursor->SetReadOnly(true);
         return ErrorOf([&] { cursor->CreateTable(s, false, false); });
       },
       NORVEX_OSEACCES},
      {"deleting through an open cursor is refused",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXCursor* cursor = env.NewCursor("contacts");
         cursor->OpenCursor();
         // The cursor's own open state gives NORVEX_TABLEOPEN, while a table held by a different
         // cursor gives NORVEX_OSEACCES, as the later cases show.
         return ErrorOf([&] { cursor->DeleteTable(); });
       },
       NORVEX_TABLEOPEN},
      {"renaming moves the files and the cursor keeps its old name",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         TNORVEXCursor* cursor = env.NewCursor("contacts");
         // The rename goes through a closed cursor. Its name then refers to files that have moved,
         // so the table is reached below through a new cursor.
         cursor->RenameTable("people");
         EXPECT_EQ(cursor->TableName(), "contacts");
         EXPECT_FALSE(Exists(env.FilePath("contacts.dat")));
         EXPECT_TRUE(Exists(env.FilePath("people.dat")));
         EXPECT_TRUE(Exists(env.FilePath("people.idx")));
         EXPECT_TRUE(Exists(env.FilePath("people.blb")));
         TNORVEXCursor* people = env.NewCursor("people");
         people->OpenCursor();
         // The old description under the new name shows that the contents moved and that no fresh
         // table was made.
         EXPECT_EQ(people->GetDescription(), "Contacts");
         return uint16_t{0};
       },
       0},
      {"deleting removes every file",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         env.NewCursor("contacts")->DeleteTable();
         EXPECT_FALSE(Exists(env.FilePath("contacts.dat")));
         EXPECT_FALSE(Exists(env.FilePath("contacts.idx")));
         EXPECT_FALSE(Exists(env.FilePath("contacts.blb")));
         return uint16_t{0};
       },
       0},
      {"deleting a table that does not exist fails and creates nothing",
       [](TCursorEnvironment& env) {
         const uint16_t code = ErrorOf([&] { env.NewCursor("missing")->DeleteTable(); });
         // Only failure is required here, not a particular code, so the case returns 0 to match
         // its row.
         EXPECT_NE(code, 0);
         EXPECT_FALSE(Exists(env.FilePath("missing.dat")));
         return uint16_t{0};
       },
       0},
      {"rename while another cursor has the table open",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         env.NewCursor("contacts")->OpenCursor();
         return ErrorOf([&] { env.NewCursor("contacts")->RenameTable("people"); });
       },
       NORVEX_OSEACCES},
      {"delete while another cursor has the table open",
       [](TCursorEnvironment& env) {
         env.CreateTable("contacts");
         env.NewCursor("contacts")->OpenCursor();
         // The code is kept until the file has been checked: a refused delete must leave the data
         // in place.
         const uint16_t code = ErrorOf([&] { env.NewCursor("contacts")->DeleteTable(); });
         EXPECT_TRUE(Exists(env.FilePath("contacts.dat")));
         return code;
       },
       NORVEX_OSEACCES},
      {"deleting an encrypted table without its password",
       [](TCursorEnvironment& env) {
         TNORVEXTableStructure s = test::ContactsStructure();
         s.Encrypted = true;
         s.Password = "secret";
         env.Engine.Session.AddPassword("secret");
         env.CreateTable("vault", s);
         // The password has to be known while the table is created, then is dropped so that the
         // delete runs without it.
         env.Engine.Session.DeleteAllPasswords();
         const uint16_t code = ErrorOf([&] { env.NewCursor("vault")->DeleteTable(); });
         EXPECT_TRUE(Exists(env.FilePath("vault.dat")));
         // Both files are checked because a refusal after part of the deletion would leave a
         // broken table.
         EXPECT_TRUE(Exists(env.FilePath("vault.idx")));
         return code;
       },
       NORVEX_NOTSUFFTABLERIGHTS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh environment per case keeps the cases independent; several create "contacts" without
    // overwrite and would fail on a leftover table.
    TCursorEnvironment env;
    EXPECT_EQ(c.run(env), c.code);
  }
}

TEST(CursorLifecycle, TableNamesLoseDirectoriesAndExtension) {
  TCursorEnvironment env;
  TNORVEXCursor* cursor = TNORVEXCursor::Create(*env.Database);
  struct Case {
    const char* value;
    std::string expected;
  };
  // Everything up to the last slash or backslash goes, so ".." parts are dropped, not resolved.
  // Only the .dat extension is removed, in either letter case; "orders.txt" stays whole.
  const Case cases[] = {
      {"c:\\data\\orders.dat", "orders"},
      {"/tmp/x/../other/orders.DAT", "orders"},
      {"..\\..\\secret", "secret"},
      {"plain", "plain"},
      {"orders.txt", "orders.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    cursor->SetTableName(c.value);
    EXPECT_EQ(cursor->TableName(), c.expected);
  }
  // Names are cut at 60 characters without an error: 70 letters in, 60 out.
  cursor->SetTableName(std::string(70, 'a'));
  EXPECT_EQ(cursor->TableName(), std::string(60, 'a'));
  cursor->SetErrorTableName("dir/shown.dat");
  // The error name wins over the table name, which is still the 60 letters set above, and it loses
  // its directory and extension in the same way.
  EXPECT_EQ(cursor->GetProperTableName(), "shown");

  env.CreateTable("contacts");
  cursor->SetTableName("contacts");
  cursor->OpenCursor();
  // The name may change freely while the cursor is closed, as the loop above relies on, but not
  // once it is open.
  EXPECT_EQ(ErrorOf([&] { cursor->SetTableName("other"); }), NORVEX_TABLEOPEN);
}

TEST(CursorLifecycle, AFailedFirstPositionLeavesTheCursorClosedAndTheTableReleased) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TProbeCursor* cursor = TProbeCursor::Create(*env.Database);
  cursor->SetTableName("contacts");
  cursor->FailFirstPosition = true;
  // The original error must reach the caller unchanged, even though the cursor undoes its open on
  // the way out.
  EXPECT_EQ(ErrorOf([&] { cursor->OpenCursor(); }), NORVEX_INDEXCORRUPT);
  EXPECT_FALSE(cursor->IsOpen());
  EXPECT_EQ(cursor->TableManager(), nullptr);
  EXPECT_FALSE(env.Database->HasOpenTables());
  // The table is free again: an exclusive open succeeds.
  cursor->FailFirstPosition = false;
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsOpen());
}

TEST(CursorLifecycle, AnotherProcessHoldingTheTableBlocksRenameAndDelete) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  {
    // The inner block limits the helper's lifetime: the delete after it can succeed only once the
    // helper no longer holds the table.
    test::TOtherProcess other("cursor_helper", "norvex_cursor_");
    // An ASSERT, because the refusals below mean nothing unless the helper really has the table
    // open.
    ASSERT_EQ(other.Run("open " + env.Dir.Path() + " contacts").Result, 1);
    EXPECT_EQ(ErrorOf([&] { env.NewCursor("contacts")->RenameTable("people"); }), NORVEX_OSEACCES);
    EXPECT_EQ(ErrorOf([&] { env.NewCursor("contacts")->DeleteTable(); }), NORVEX_OSEACCES);
    EXPECT_TRUE(Exists(env.FilePath("contacts.dat")));
  }
  env.NewCursor("contacts")->DeleteTable();
  EXPECT_FALSE(Exists(env.FilePath("contacts.dat")));
}

TEST(CursorChangeDetection, AFlushElsewhereIsSeenAtTheNextRefresh) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TProbeCursor* first = TProbeCursor::Create(*env.Database);
  first->SetTableName("contacts");
  first->OpenCursor();
  const int before = first->Refreshes;
  first->Refresh();
  EXPECT_EQ(first->Refreshes, before) << "nothing changed";

  TNORVEXCursor* second = env.NewCursor("contacts");
  second->OpenCursor();
  second->FlushBuffers(true, false, true, false, false);
  // This check and the Refresh after it together account for a single refresh, so one foreign
  // flush is not counted twice.
  EXPECT_TRUE(first->PerformChangeDetection());
  first->Refresh();
  EXPECT_EQ(first->Refreshes, before + 1) << "a second cursor's forced flush";
  EXPECT_FALSE(second->PerformChangeDetection()) << "its own flush is no foreign change";

  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  ASSERT_EQ(other.Run("flush " + env.Dir.Path() + " contacts").Result, 1);
  first->Refresh();
  EXPECT_EQ(first->Refreshes, before + 2) << "a child process's forced flush";
  // The change has been taken in by now, so another Refresh with nothing new must not start one.
  first->Refresh();
  EXPECT_EQ(first->Refreshes, before + 2);
}

TEST(CursorChangeDetection, AnExclusiveCursorSeesNothing) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TProbeCursor* cursor = TProbeCursor::Create(*env.Database);
  cursor->SetTableName("contacts");
  cursor->SetExclusive(true);
  cursor->OpenCursor();
  const int before = cursor->Refreshes;
  cursor->FlushBuffers(true, false, true, false, false);
  // Changing the header stamps directly leaves a trace that a shared cursor could take for a
  // change; an exclusive one must still report none.
  cursor->TableManager()->UpdateHeaderStamps(true, true, false);
  EXPECT_FALSE(cursor->PerformChangeDetection());
  cursor->Refresh();
  // Taking the read lock is another point where a change could be noticed, so it too must report
  // nothing and leave the count alone.
  EXPECT_FALSE(cursor->ReadLockTable());
  EXPECT_EQ(cursor->Refreshes, before);
}

TEST(CursorChangeDetection, StrictDetectionHoldsTheReadLockForTheOperation) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  env.Engine.Session.SetStrictChangeDetection(true);
  TNORVEXCursor* cursor = env.NewCursor("contacts");
  cursor->OpenCursor();
  // The lock range depends on the table's ID, so it can be worked out only after the cursor is
  // open.
  const TNORVEXLockRange area =
      TableLockArea(env.Engine.Engine.LockLayout(), cursor->TableManager()->TableID());
  const std::string held = "held " + env.FilePath("norvex.lck") + " " + std::to_string(area.Offset) + " " +
                           std::to_string(area.Length);
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  // An open cursor by itself holds no lock on this range, which makes the 1 seen below
  // attributable to BeginChangeDetection.
  EXPECT_EQ(other.Run(held).Result, 0);

  // The result tells whether this call took the lock, and must be handed to the matching
  // EndChangeDetection so that only the outermost call releases it.
  const bool outer = cursor->BeginChangeDetection();
  EXPECT_TRUE(outer);
  EXPECT_EQ(other.Run(held).Result, 1) << "held during the operation";
  const bool inner = cursor->BeginChangeDetection();
  EXPECT_FALSE(inner) << "a nested operation takes nothing";
  cursor->EndChangeDetection(inner);
  EXPECT_EQ(other.Run(held).Result, 1) << "the nested operation keeps its caller's lock";
  cursor->EndChangeDetection(outer);
  EXPECT_EQ(other.Run(held).Result, 0) << "free after the operation";

  // The setting takes effect on a cursor that is already open, with no need to reopen it.
  env.Engine.Session.SetStrictChangeDetection(false);
  EXPECT_FALSE(cursor->BeginChangeDetection());
  EXPECT_EQ(other.Run(held).Result, 0) << "without strict detection no lock is taken";
}

}  // namespace
}  // namespace norvex
