// A cursor opened on a table that this process already has open (for another cursor, or kept open by its
// database) starts from what another process committed meanwhile, although every page it needs is cached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::TCursorEnvironment;

// The IDs of the cursor's rows in the order of the index ("" the primary one).
std::vector<int32_t> Ids(TNORVEXCursor& cursor, const std::string& index) {
  if (!index.empty()) cursor.SetIndexName(index);
  cursor.SetToBegin();
  std::vector<uint8_t> record(cursor.RecordSize());
  std::vector<int32_t> ids;
  while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(cursor, record.data()).ID);
  return ids;
}

void AppendElsewhere(test::TOtherProcess& other, const std::string& dir, int32_t id, const std::string& last) {
  ASSERT_EQ(other.Run("namesappend " + dir + " names " + std::to_string(id) + " " + last + " x").Result, 1);
}

TEST(OpenAfterAnotherProcess, ANewCursorOnATableKeptOpenSeesTheOtherProcesssRows) {
  struct Case {
    const char* Name;
    bool KeptByDatabase;  // else held by another cursor of this process
    const char* Index;
  };
  const Case cases[] = {
      {"held by a cursor, primary order", false, ""},
      {"held by a cursor, secondary index", false, "ByLast"},
      {"kept open by the database, primary order", true, ""},
      {"kept open by the database, secondary index", true, "ByLast"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TCursorEnvironment env;
    env.CreateTable("names", test::NamesStructure());
    // A database of another name is a database manager of its own, which keeps its unused tables open.
    const TNORVEXOpenDatabaseOptions kept{.KeepSharedTablesOpen = true, .CompareNames = true};
    TNORVEXDatabaseManager* database =
        c.KeptByDatabase ? env.Engine.Session.OpenDatabase("Kept", env.Dir.Path(), kept) : env.Database;
    test::TOtherProcess other("cursor_helper", "norvex_cursor_");
    AppendElsewhere(other, env.Dir.Path(), 1, "Admin");
    // The table open and every page of it cached, before the other process writes.
    TNORVEXCursor* first = TNORVEXCursor::Create(*database);
    first->SetTableName("names");
    first->OpenCursor();
    ASSERT_EQ(Ids(*first, c.Index), (std::vector<int32_t>{1}));
    if (c.KeptByDatabase) {
      first->CloseCursor(true);
      first->Free();
      first = nullptr;
    }

    AppendElsewhere(other, env.Dir.Path(), 2, "Night");

    TNORVEXCursor* second = TNORVEXCursor::Create(*database);
    second->SetTableName("names");
    second->OpenCursor();
    EXPECT_EQ(second->GetRecordCount(), 2);
    EXPECT_EQ(Ids(*second, c.Index), (std::vector<int32_t>{1, 2}));
    EXPECT_FALSE(second->TableIsReadLocked());
    second->Free();
    if (first != nullptr) {
      // The cursor that was open all along learns of the change from the stamps at its next read.
      EXPECT_EQ(Ids(*first, c.Index), (std::vector<int32_t>{1, 2}));
      first->Free();
    }
  }
}

// A table of this process kept open (by a cursor, or by its database with no cursor left) while another
// process appends two rows; a new cursor of this process then changes one row, by the index given. Whatever
// was cached of the table before the other process wrote must not decide what the change does: the table ends
// with the other process's rows less (or plus) the one changed, in every index, and verifies.
enum class TChange { DeleteLast, DeleteFirst, EditLast, Append };
struct TChangeCase {
  const char* Name;
  int RowsBefore;  // appended by this process before the table is kept open (a negative count: and the first
                   // of them deleted again, leaving its slot on the free list)
  TChange Change;
  const char* Index;
  bool KeptByDatabase = false;  // else held by a cursor
  bool Strict = false;          // strict change detection
  bool InTransaction = false;   // the change inside a transaction of the database
};

void ChangeAfterTheOtherProcesssAppends(const TChangeCase& c) {
  using enum TChange;
  TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  env.Engine.Session.SetStrictChangeDetection(c.Strict);
  const TNORVEXOpenDatabaseOptions kept{.KeepSharedTablesOpen = true, .CompareNames = true};
  TNORVEXDatabaseManager* database =
      c.KeptByDatabase ? env.Engine.Session.OpenDatabase("Kept", env.Dir.Path(), kept) : env.Database;
  std::vector<int32_t> expected;
  {
    TNORVEXCursor* writer = TNORVEXCursor::Create(*database);
    writer->SetTableName("names");
    writer->OpenCursor();
    for (int i = 0; i < std::abs(c.RowsBefore); ++i) {
      test::AppendNameRow(*writer, {100 + i, "Before" + std::to_string(i), "x"});
      expected.push_back(100 + i);
    }
    if (c.RowsBefore < 0) {
      std::vector<uint8_t> record(writer->RecordSize());
      writer->SetToBegin();
      ASSERT_EQ(writer->GetNextRecord(record.data()), 0);
      writer->DeleteRecord(record.data(), false);
      expected.erase(expected.begin());
    }
    writer->Free();
  }
  TNORVEXCursor* holder = TNORVEXCursor::Create(*database);
  holder->SetTableName("names");
  holder->OpenCursor();
  ASSERT_EQ(Ids(*holder, ""), expected);
  if (c.KeptByDatabase) {
    holder->Free();
    holder = nullptr;
  }
  {
    test::TOtherProcess other("cursor_helper", "norvex_cursor_");
    AppendElsewhere(other, env.Dir.Path(), 1, "Admin");
    AppendElsewhere(other, env.Dir.Path(), 2, "Night");
  }
  expected.push_back(1);
  expected.push_back(2);

  TNORVEXCursor* second = TNORVEXCursor::Create(*database);
  second->SetTableName("names");
  second->OpenCursor();
  if (*c.Index != '\0') second->SetIndexName(c.Index);
  if (c.InTransaction) database->StartTransaction(false, nullptr);
  std::vector<uint8_t> record(second->RecordSize());
  switch (c.Change) {
    case DeleteLast:
    case DeleteFirst:
    case EditLast: {
      const bool last = c.Change != DeleteFirst;
      if (last) {
        second->SetToEnd();
        ASSERT_EQ(second->GetPriorRecord(record.data()), 0);
      } else {
        second->SetToBegin();
        ASSERT_EQ(second->GetNextRecord(record.data()), 0);
      }
      const int32_t id = GetNameRow(*second, record.data()).ID;
      if (c.Change == EditLast) {
        ASSERT_EQ(second->GetCurrentRecord(record.data(), true), 0);
        second->PutField(3, record.data(), "edited", false, false);
        second->ModifyRecord(record.data(), true, false, false);
      } else {
        second->DeleteRecord(record.data(), false);
        std::erase(expected, id);
      }
      break;
    }
    case Append:
      test::AppendNameRow(*second, {3, "Third", "x"});
      expected.push_back(3);
      break;
  }
  if (c.InTransaction) database->CommitTransaction(true, true, false);
  second->Free();
  if (holder != nullptr) holder->Free();
  if (c.KeptByDatabase) env.Engine.Session.CloseDatabase(database, false);

  std::sort(expected.begin(), expected.end());
  TNORVEXCursor* check = TNORVEXCursor::Create(*env.Database);
  check->SetTableName("names");
  check->OpenCursor();
  EXPECT_EQ(check->GetRecordCount(), static_cast<int32_t>(expected.size()));
  for (const char* index : {"", "ByLast", "ByName", "ByFirst"}) {
    SCOPED_TRACE(index);
    std::vector<int32_t> ids = Ids(*check, index);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, expected);
  }
  check->Free();
  TNORVEXCursor* verify = env.NewCursor("names", true);
  test::TRunLog log;
  verify->SetLogCallback(&log, test::TRunLog::Log);
  EXPECT_TRUE(verify->RepairTable(true, false, true, true, false, false))
      << testing::PrintToString(log.Lines);
  verify->Free();
}

TEST(OpenAfterAnotherProcess, OneChangeOnATableHeldByACursorTouchesOneRow) {
  const TChangeCase cases[] = {
      {"empty, delete the last by a secondary index", 0, TChange::DeleteLast, "ByLast"},
      {"empty, delete the last in primary order", 0, TChange::DeleteLast, ""},
      {"empty, delete the first by a secondary index", 0, TChange::DeleteFirst, "ByLast"},
      {"empty, edit the last by a secondary index", 0, TChange::EditLast, "ByLast"},
      {"empty, append", 0, TChange::Append, "ByLast"},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ChangeAfterTheOtherProcesssAppends(c);
  }
}

TEST(OpenAfterAnotherProcess, OneChangeOnATableHeldWithRowsOrAFreeSlotTouchesOneRow) {
  const TChangeCase cases[] = {
      {"one row, delete the last by a secondary index", 1, TChange::DeleteLast, "ByLast"},
      {"one row, append", 1, TChange::Append, ""},
      {"a free slot, append", -2, TChange::Append, "ByLast"},
      {"a free slot, delete the last", -2, TChange::DeleteLast, "ByLast"},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ChangeAfterTheOtherProcesssAppends(c);
  }
}

TEST(OpenAfterAnotherProcess, OneChangeOnATableKeptOpenUnderStrictDetectionOrInATransactionTouchesOneRow) {
  const TChangeCase cases[] = {
      {"kept open by the database, delete the last", 0, TChange::DeleteLast, "ByLast", true},
      {"kept open by the database, append", 1, TChange::Append, "ByLast", true},
      {"strict detection, delete the last", 0, TChange::DeleteLast, "ByLast", false, true},
      {"strict detection, kept open, delete the first", 1, TChange::DeleteFirst, "ByLast", true, true},
      {"in a transaction, delete the last", 0, TChange::DeleteLast, "ByLast", false, false, true},
      {"in a transaction, kept open, append", 1, TChange::Append, "ByLast", true, false, true},
  };
  for (const TChangeCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ChangeAfterTheOtherProcesssAppends(c);
  }
}

// Seeded walks of appends and deletes by either process and of deletes by the last row of a random index
// through a held cursor or a new one: every index of the table holds the rows of a model after each step.
TEST(OpenAfterAnotherProcess, SeededChangesByBothProcessesKeepEveryIndexWhole) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    TCursorEnvironment env;
    env.CreateTable("names", test::NamesStructure());
    test::TOtherProcess other("cursor_helper", "norvex_cursor_");
    std::vector<int32_t> model;
    int32_t next = 1;
    TNORVEXCursor* holder = TNORVEXCursor::Create(*env.Database);
    holder->SetTableName("names");
    holder->OpenCursor();
    const char* indexes[] = {"", "ByLast", "ByName", "ByFirst"};
    for (int step = 0; step < 25; ++step) {
      const int what = static_cast<int>(random() % 6);
      SCOPED_TRACE(testing::Message() << "step " << step << " op " << what);
      if (what == 0 || (what < 3 && model.empty())) {
        AppendElsewhere(other, env.Dir.Path(), next, "L" + std::to_string(1000 - next));
        model.push_back(next++);
      } else if (what == 1) {
        const int32_t id = model[random() % model.size()];
        ASSERT_EQ(other.Run("namesdelete " + env.Dir.Path() + " names " + std::to_string(id)).Result, 1);
        std::erase(model, id);
      } else if (what == 2 || what == 3) {
        TNORVEXCursor* c = holder;
        if (what == 2) {
          c = TNORVEXCursor::Create(*env.Database);
          c->SetTableName("names");
          c->OpenCursor();
        }
        if (c == holder) c->Refresh();
        c->SetIndexName(indexes[random() % 4]);
        std::vector<uint8_t> record(c->RecordSize());
        c->SetToEnd();
        if (c->GetPriorRecord(record.data()) == 0) {
          const int32_t id = GetNameRow(*c, record.data()).ID;
          c->DeleteRecord(record.data(), true);
          std::erase(model, id);
        } else {
          EXPECT_TRUE(model.empty());
        }
        if (c != holder) c->Free();
      } else if (what == 4) {
        TNORVEXCursor* c = TNORVEXCursor::Create(*env.Database);
        c->SetTableName("names");
        c->OpenCursor();
        test::AppendNameRow(*c, {next, "L" + std::to_string(1000 - next), "x"});
        model.push_back(next++);
        c->Free();
      } else {
        std::vector<int32_t> sorted = model;
        std::sort(sorted.begin(), sorted.end());
        holder->Refresh();
        for (const char* index : indexes) {
          std::vector<int32_t> ids = Ids(*holder, index);
          std::sort(ids.begin(), ids.end());
          ASSERT_EQ(ids, sorted) << index;
        }
      }
    }
    std::vector<int32_t> sorted = model;
    std::sort(sorted.begin(), sorted.end());
    TNORVEXCursor* check = TNORVEXCursor::Create(*env.Database);
    check->SetTableName("names");
    check->OpenCursor();
    EXPECT_EQ(check->GetRecordCount(), static_cast<int32_t>(sorted.size()));
    for (const char* index : indexes) {
      std::vector<int32_t> ids = Ids(*check, index);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, sorted) << index;
    }
    check->Free();
    holder->Free();
  }
}

}  // namespace
}  // namespace norvex
