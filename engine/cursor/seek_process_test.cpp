// Seeks after another process changed the table: the cursor's cached pages go stale without its knowing, and
// the first fetch of a page it has not cached takes the read lock, sees the change and starts the search
// again.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/seek_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::PutNameRow;
using test::TCursorEnvironment;
using test::TNameRow;
using test::TSqliteNames;

std::string Name(char letter, int32_t n) {
  char text[8];
  std::snprintf(text, sizeof(text), "%c%03d", letter, n);
  return text;
}

// Appends rows through a child process, which exits before this returns.
void AppendElsewhere(TCursorEnvironment& env, TSqliteNames& sql, const std::vector<TNameRow>& rows) {
  test::TOtherProcess other("cursor_helper", "norvex_cursor_");
  for (const TNameRow& row : rows) {
    ASSERT_EQ(other
                  .Run("namesappend " + env.Dir.Path() + " names " + std::to_string(row.ID) + " " + row.Last +
                       " " + row.First)
                  .Result,
              1);
    sql.Insert(row);
  }
}

TEST(SeekAnotherProcess, AFindOnPagesNotCachedRestartsAndLandsWhereSqliteSays) {
  TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());  // pages of 1024 bytes: some 25 keys of ByName each
  TSqliteNames sql;
  std::vector<TNameRow> rows;
  for (int32_t id = 1; id <= 100; ++id) rows.push_back({id, Name('M', id), "x"});
  AppendElsewhere(env, sql, rows);

  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  cursor->SetIndexName("ByName");
  std::vector<uint8_t> search(cursor->RecordSize());
  PutNameRow(*cursor, search.data(), {0, "M001", ""});
  ASSERT_TRUE(
      cursor->Find(false, search.data(), 1, false, 0, nullptr));  // the root and the first leaf cached
  ASSERT_EQ(cursor->GetRecordCount(), 100);

  // Keys above every key the cursor saw: the right leaves split, and the root with them.
  rows.clear();
  for (int32_t id = 101; id <= 400; ++id) rows.push_back({id, Name('Z', id), "y"});
  AppendElsewhere(env, sql, rows);

  const int32_t restarts = cursor->RestartCount();
  PutNameRow(*cursor, search.data(), {0, "Z25", ""});
  EXPECT_TRUE(cursor->Find(false, search.data(), 0, false, 3, nullptr));
  EXPECT_EQ(cursor->RestartCount(), restarts + 1) << "the search started again once";
  const int64_t expected =
      sql.Value("SELECT id FROM t WHERE substr(last,1,3) >= 'Z25' ORDER BY last, first DESC, id");
  EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).ID, expected);
  EXPECT_EQ(cursor->GetRecordCount(), 400);
  EXPECT_EQ(cursor->GetRecordNumber(),
            sql.Value("SELECT count(*) FROM t WHERE last < " + TSqliteNames::Quote(Name('Z', 250))) + 1);
  EXPECT_FALSE(cursor->TableIsReadLocked()) << "the lock the fetch took ends with the search";
  cursor->Free();
}

TEST(SeekAnotherProcess, ALocateInAnotherIndexAfterAChangeKeepsTheActiveRangeRight) {
  TCursorEnvironment env;
  env.CreateTable("names", test::NamesStructure());
  TSqliteNames sql;
  std::vector<TNameRow> rows;
  for (int32_t id = 1; id <= 100; ++id) rows.push_back({id, Name('M', id), Name('f', id)});
  AppendElsewhere(env, sql, rows);

  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  cursor->SetIndexName("ByLast");
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize()), search(cursor->RecordSize());
  PutNameRow(*cursor, low.data(), {0, Name('M', 10), ""});
  PutNameRow(*cursor, high.data(), {0, Name('M', 20), ""});
  cursor->SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_EQ(cursor->GetRecordCount(), 11);

  // Twenty more inside the range, and the pages of "ByName" never cached here.
  rows.clear();
  for (int32_t id = 101; id <= 120; ++id) rows.push_back({id, Name('M', 15), Name('g', id)});
  AppendElsewhere(env, sql, rows);

  const int32_t restarts = cursor->RestartCount();
  PutNameRow(*cursor, search.data(), {0, Name('M', 15), Name('g', 110)});
  EXPECT_TRUE(cursor->IndexLocate(2, search.data(), 2, false, 0, search.data()));
  EXPECT_EQ(cursor->RestartCount(), restarts + 1);
  EXPECT_EQ(GetNameRow(*cursor, search.data()).ID, 110);
  EXPECT_EQ(cursor->IndexName(), "ByLast");
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->GetRecordCount(),
            sql.Value("SELECT count(*) FROM t WHERE upper(last) BETWEEN 'M010' AND 'M020'"))
      << "the range counted again in the active index";
  // The position is one of the active index, numbered in its range.
  EXPECT_EQ(cursor->GetRecordNumber(),
            sql.Value("SELECT count(*) FROM t WHERE upper(last) BETWEEN 'M010' AND 'M014' OR "
                      "(upper(last) = 'M015' AND id < 110)") +
                1);
  cursor->Free();
}

}  // namespace
}  // namespace norvex
