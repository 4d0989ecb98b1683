// A SELECT ordered the other way round than one of its table's indexes is a live result that reads the index
// backwards: its rows against SQLite's (ties as multisets, NULLs where SQLite puts them), and every way of
// moving through it against the rows read forwards.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/sql/sql_oracle_test_support.h"

namespace norvex {
namespace {

using test::TRow;

// Items: ID (primary key), Name ("ByName", many ties, some NULL), Grade ("ByGradeDesc", descending, ties and
// NULLs).
std::vector<test::TOracleTable> MakeBackwardItems() {
  std::vector<test::TOracleTable> tables(1);
  test::TOracleTable& items = tables[0];
  items.Name = "Items";
  TNORVEXTableStructure& s = items.Structure;
  s.IndexPageSize = 1024;
  s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 8),
              test::MakeField(3, "Grade", NORVEX_SMALLINT)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[2].IndexName = "ByGradeDesc";
  s.Indexes[2].KeyFields[0] = 3;
  s.Indexes[2].KeyDescendingFields[0] = true;
  s.Indexes[2].KeyDescending = true;
  std::mt19937 random(20261217);
  const char* names[] = {"ash", "birch", "cedar", "elm", "fir"};
  for (int64_t id = 1; id <= 90; ++id) {
    const uint32_t pick = random() % 6;
    test::TValue name = pick == 5 ? test::TValue{} : test::TValue{std::string(names[pick])};
    const uint32_t grade = random() % 8;
    items.Rows.push_back({id * 13 % 97, name, grade == 7 ? test::TValue{} : test::TValue{int64_t{grade} - 2}});
  }
  return tables;
}

class BackwardLiveResult : public ::testing::Test {
 protected:
  void SetUp() override { Lite = std::make_unique<test::TOracleDatabase>(Sql, MakeBackwardItems()); }

  test::TSqlEnvironment Sql;
  std::unique_ptr<test::TOracleDatabase> Lite;
};

int32_t BackwardRowId(TNORVEXCursor& cursor, const uint8_t* record) {
  return static_cast<int32_t>(std::get<int64_t>(test::ReadValue(cursor, 1, record)));
}

TEST_F(BackwardLiveResult, MovesNumbersBookmarksLocatesAndBlocksFollowTheReversedIndex) {
  struct Case {
    const char* Ours;
    const char* Theirs;
    std::vector<size_t> OrderKeys;
    const char* SortColumn;
    bool Numbered;  // every record of the table is in the result
  };
  const Case cases[] = {
      {"SELECT ID, Name FROM Items ORDER BY Name DESC", "SELECT ID, Name FROM Items ORDER BY Name DESC", {1}, "Name", true},
      {"SELECT ID, Grade FROM Items ORDER BY Grade", "SELECT ID, Grade FROM Items ORDER BY Grade", {1}, "Grade", true},
      {"SELECT ID FROM Items ORDER BY ID DESC", "SELECT ID FROM Items ORDER BY ID DESC", {0}, "ID", true},
      {"SELECT ID, Name FROM Items WHERE ID > 40 ORDER BY Name DESC",
       "SELECT ID, Name FROM Items WHERE ID > 40 ORDER BY Name DESC", {1}, "Name", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Ours);
    TNORVEXStatementManager* statement = Sql.Prepare(c.Ours, true);
    TNORVEXCursor* cursor = Sql.Execute(*statement);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(statement->FIsLiveResult);
    EXPECT_TRUE(cursor->ReverseOrder());
    test::ExpectSameRows(test::ReadRows(*cursor), Lite->Rows(c.Theirs), c.OrderKeys);

    // The order read forwards, with each row's record and bookmark.
    const int32_t size = cursor->RecordSize();
    const int32_t bookmarkSize = cursor->GetBookmarkSize();
    std::vector<int32_t> ids;
    std::vector<std::vector<uint8_t>> records;
    std::vector<std::vector<uint8_t>> bookmarks;
    std::vector<uint8_t> record(static_cast<size_t>(size));
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->BOF());
    while (cursor->GetNextRecord(record.data()) == 0) {
      ids.push_back(BackwardRowId(*cursor, record.data()));
      records.push_back(record);
      bookmarks.emplace_back(static_cast<size_t>(bookmarkSize));
      cursor->GetBookmark(bookmarks.back().data());
      if (c.Numbered) {
        EXPECT_EQ(cursor->GetRecordNumber(), static_cast<int32_t>(ids.size()));
      }
    }
    EXPECT_TRUE(cursor->EOF_());
    const auto count = static_cast<int32_t>(ids.size());
    ASSERT_GT(count, 8);
    EXPECT_EQ(cursor->GetRecordCount(), count);

    // Backwards: the same rows the other way round, with the end codes of the reader's order.
    std::vector<int32_t> backwards;
    cursor->SetToEnd();
    EXPECT_TRUE(cursor->EOF_());
    int32_t code = 0;
    while ((code = cursor->GetPriorRecord(record.data())) == 0)
      backwards.insert(backwards.begin(), BackwardRowId(*cursor, record.data()));
    EXPECT_EQ(code, NORVEX_BOF);
    EXPECT_EQ(backwards, ids);

    // Bookmarks compare in the order read and lead back to their rows.
    for (int32_t i = 0; i + 1 < count; ++i) {
      EXPECT_LE(cursor->CompareBookmarks(bookmarks[i].data(), bookmarks[i + 1].data()), 0) << i;
      EXPECT_GE(cursor->CompareBookmarks(bookmarks[i + 1].data(), bookmarks[i].data()), 0) << i;
    }
    EXPECT_LT(cursor->CompareBookmarks(bookmarks.front().data(), bookmarks.back().data()), 0);
    for (const int32_t i : {0, count / 3, count - 1}) {
      ASSERT_TRUE(cursor->SetToBookmark(bookmarks[i].data(), false, false));
      ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0);
      EXPECT_EQ(BackwardRowId(*cursor, record.data()), ids[i]);
      ASSERT_EQ(cursor->GetNextRecord(record.data()), i + 1 < count ? 0 : NORVEX_EOF);
      if (i + 1 < count) {
        EXPECT_EQ(BackwardRowId(*cursor, record.data()), ids[i + 1]);
      }
    }

    // Record numbers reach their rows in one move.
    if (c.Numbered) {
      for (const int32_t n : {1, count, count / 2, 2, count - 1}) {
        EXPECT_TRUE(cursor->SetToRecordNumber(n)) << n;
        ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), 0) << n;
        EXPECT_EQ(BackwardRowId(*cursor, record.data()), ids[n - 1]) << n;
        EXPECT_EQ(cursor->GetRecordNumber(), n);
      }
    }

    // A locate by the sort column lands on the first of its ties in the order read.
    const TNORVEXFieldDefinition* sortField = cursor->GetPhysicalFieldDefinitionForFieldName(c.SortColumn);
    ASSERT_NE(sortField, nullptr);
    const auto field = static_cast<int16_t>(sortField->FieldNum);
    for (const int32_t i : {count / 2, count - 2}) {
      std::vector<uint8_t> values = records[i];
      ASSERT_TRUE(cursor->Locate(1, &field, values.data(), false, 0, record.data())) << i;
      const int32_t located = BackwardRowId(*cursor, record.data());
      int32_t first = i;
      const uint8_t* value = records[i].data() + sortField->Offset;
      while (first > 0 &&
             std::memcmp(records[first - 1].data() + sortField->Offset, value, sortField->DataSize + 1u) == 0)
        --first;
      EXPECT_EQ(located, ids[first]) << i;
    }

    // Blocks in the reader's order: from the start, from the end, from a number.
    std::vector<uint8_t> block(static_cast<size_t>(size) * 4);
    std::vector<uint8_t> blockBookmarks(static_cast<size_t>(bookmarkSize) * 4);
    auto blockIds = [&](int32_t read) {
      std::vector<int32_t> out;
      for (int32_t k = 0; k < read; ++k) out.push_back(BackwardRowId(*cursor, block.data() + static_cast<size_t>(k) * size));
      return out;
    };
    int32_t read = 4;
    EXPECT_EQ(cursor->ReadFirstRecordBlock(read, block.data(), blockBookmarks.data()), 0);
    EXPECT_EQ(blockIds(read), std::vector<int32_t>(ids.begin(), ids.begin() + 4));
    read = 4;
    EXPECT_EQ(cursor->ReadNextRecordBlock(read, block.data(), blockBookmarks.data()), 0);
    EXPECT_EQ(blockIds(read), std::vector<int32_t>(ids.begin() + 4, ids.begin() + 8));
    read = 4;
    cursor->ReadLastRecordBlock(read, block.data(), blockBookmarks.data());
    EXPECT_EQ(blockIds(read), std::vector<int32_t>(ids.end() - 4, ids.end()));
    if (c.Numbered) {
      read = 4;
      EXPECT_EQ(cursor->ReadAbsoluteRecordBlock(count - 1, read, block.data(), blockBookmarks.data()), NORVEX_EOF);
      EXPECT_EQ(blockIds(read), std::vector<int32_t>(ids.end() - 2, ids.end()));
    }
    read = 4;
    EXPECT_EQ(cursor->ReadBookmarkRecordBlock(1, bookmarks[2].data(), false, read, block.data(),
                                              blockBookmarks.data()),
              0);
    EXPECT_EQ(blockIds(read), std::vector<int32_t>(ids.begin() + 3, ids.begin() + 7));
    statement->Free();
  }
}

// An order an index gives read forwards stays so, and an order no index gives either way is still sorted
// into a copy.
TEST_F(BackwardLiveResult, OnlyAnIndexTurnedRoundReadsBackwards) {
  struct Case {
    const char* Sql;
    bool Live;
    bool Backwards;
  };
  const Case cases[] = {
      {"SELECT ID, Name FROM Items ORDER BY Name", true, false},
      {"SELECT ID, Grade FROM Items ORDER BY Grade DESC", true, false},
      {"SELECT ID, Name FROM Items ORDER BY Name DESC, ID", false, false},
      {"SELECT ID, Name, Grade FROM Items ORDER BY Grade, Name", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Sql);
    TNORVEXStatementManager* statement = Sql.Prepare(c.Sql, true);
    TNORVEXCursor* cursor = Sql.Execute(*statement);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(statement->FIsLiveResult, c.Live);
    EXPECT_EQ(cursor->ReverseOrder(), c.Backwards);
    statement->Free();
  }
}

}  // namespace
}  // namespace norvex
