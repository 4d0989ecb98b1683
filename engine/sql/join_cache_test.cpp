// The inner table of a join, read again for every row of the outer one, keeps a data cache of the engine's
// join table cache size for the statement's life when its data file is no larger; the cache goes back to the
// engine's limits when the statement goes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/sql/sql_engine_test_support.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/data_file.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/table_manager.h"

namespace norvex {
namespace {

constexpr int32_t kGroups = 1000;
constexpr int32_t kInnerRows = 1000;

// d: grp (unique key) 0 .. 999 and a title of 60 characters (about 90 KiB of records, past the default data
// cache of 32 KiB); t: kInnerRows rows, each of one group.
void MakeTables(test::TSqlEnvironment& sql) {
  TNORVEXTableStructure groups;
  groups.Fields = {test::MakeField(1, "grp", NORVEX_INTEGER), test::MakeField(2, "title", NORVEX_STRING, 60)};
  groups.Indexes[0].KeyFields[0] = 1;
  groups.Indexes[0].KeyUnique = true;
  sql.Env.CreateTable("d", groups);
  TNORVEXTableStructure rows;
  rows.Fields = {test::MakeField(1, "id", NORVEX_INTEGER), test::MakeField(2, "grp", NORVEX_INTEGER)};
  sql.Env.CreateTable("t", rows);
  TNORVEXCursor* d = sql.Env.NewCursor("d", true);
  d->OpenCursor();
  std::vector<uint8_t> record(d->RecordSize());
  for (int32_t grp = 0; grp < kGroups; ++grp) {
    d->InitRecord(record.data());
    const std::string title = "Group " + std::to_string(grp);
    d->PutField(1, record.data(), &grp, false, false);
    d->PutField(2, record.data(), title.c_str(), false, false);
    d->AppendRecord(record.data(), true, true, false, false, false);
  }
  d->Free();
  TNORVEXCursor* t = sql.Env.NewCursor("t", true);
  t->OpenCursor();
  record.assign(t->RecordSize(), 0);
  for (int32_t id = 1; id <= kInnerRows; ++id) {
    t->InitRecord(record.data());
    const int32_t grp = id * 37 % kGroups;
    t->PutField(1, record.data(), &id, false, false);
    t->PutField(2, record.data(), &grp, false, false);
    t->AppendRecord(record.data(), true, true, false, false, false);
  }
  t->Free();
}

TEST(JoinCache, AnInnerTableThatFitsIsCachedWholeWhileTheStatementLasts) {
  struct Case {
    const char* what;
    uint32_t setting;
    bool whole;  // d's every record stays cached
  };
  const Case cases[] = {
      {"the default setting", 4 * 1024 * 1024, true},
      {"a setting below the data file", 64 * 1024, false},
      {"no join cache", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TSqlEnvironment sql;
    sql.Env.Engine.Engine.FMaxJoinTableCacheSize = c.setting;
    MakeTables(sql);
    TNORVEXCursor* probe = sql.Env.NewCursor("d");
    probe->OpenCursor();
    const TNORVEXDataFile& data = probe->TableManager()->DataFile();
    const int32_t capacity = data.Capacity();
    ASSERT_LT(capacity, kGroups);

    TNORVEXStatementManager* statement = sql.Prepare("SELECT t.id, t.grp, d.title FROM t JOIN d ON t.grp = d.grp");
    TNORVEXCursor* result = sql.Execute(*statement);
    ASSERT_EQ(statement->FRowsAffected, kInnerRows);
    std::vector<uint8_t> record(result->RecordSize());
    result->SetToBegin();
    int32_t rows = 0;
    while (result->GetNextRecord(record.data()) == 0) {
      int32_t grp = -1;
      bool blank = true;
      result->GetField(2, record.data(), &grp, blank);
      std::string title(61, '\0');
      result->GetField(3, record.data(), title.data(), blank);
      EXPECT_EQ(title.c_str(), "Group " + std::to_string(grp));
      ++rows;
    }
    EXPECT_EQ(rows, kInnerRows);
    if (c.whole) {
      EXPECT_EQ(data.BufferCount(), kGroups);
    } else {
      EXPECT_LE(data.BufferCount(), capacity);
    }
    statement->Free();
    EXPECT_EQ(data.Capacity(), capacity) << "the cache stayed past the statement";
    probe->Free();
  }
}

}  // namespace
}  // namespace norvex
