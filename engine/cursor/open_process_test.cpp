// A cursor opened on a table that this process already has open (for another cursor, or kept open by its
// database) starts from what another process committed meanwhile, although every page it needs is cached.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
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

}  // namespace
}  // namespace norvex
