/*
 * Checks the in-page searches of a cursor on hand-built index pages, so that each expected
 * position can be read off a handful of keys. The fixture opens a real cursor, selects an index
 * and builds a leaf and an inner page through it; the tests then pass a key and a page straight to
 * the scans, with no tree descent. Positions count from 1. An inner page differs from a leaf
 * throughout: a key there stands for a subtree, so a scan settles on the entry whose subtree would
 * hold the key.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::MakeIndex;
using test::TCursorEnvironment;
using test::TRecordBytes;

// Pages built by hand over a unique integer index: a leaf of 10, 20, 30, 40, 50 (records 1 to 5) and an inner
// page of 10, 30, 50 over subtrees of 2, 3 and 4 keys.
class PageSearch : public ::testing::Test {
 public:
  // The index is selected before the pages are built, because keys are made through the cursor and
  // have to fit the index that is current. Index 2 covers the same field without being unique and
  // serves the test of partial keys.
  void SetUp() override {
    TNORVEXTableStructure s;
    s.IndexPageSize = 1024;
    s.Fields = {MakeField(1, "Count", NORVEX_INTEGER)};
    s.Indexes[1] = MakeIndex("ByCount", {1});
    s.Indexes[2] = MakeIndex("CountDup", {1}, false);
    s.IndexCount = 2;
    Env.CreateTable("search", s);
    Cursor = Env.NewCursor("search", true);
    Cursor->OpenCursor();
    Cursor->InternalSetIndexPos(1);
    Leaf = Build(NORVEX_PAGE_LEAF, {10, 20, 30, 40, 50}, {1, 1, 1, 1, 1});
    Inner = Build(NORVEX_PAGE_INTERNAL, {10, 30, 50}, {2, 3, 4});
  }
  // The record ID matters only for the non-unique index, where it tells equal values apart;
  // callers on the unique index leave it at 1.
  std::vector<uint8_t> Key(int32_t value, int32_t id = 1) {
    TRecordBytes record(*Cursor);
    record.I32(1, value).ID(id);
    return test::KeyOf(*Cursor, record);
  }
  // Values must come in ascending order, as each key goes in behind the one before, starting from
  // position 0, the front of the page. Record numbers follow the insertion order from 1, and
  // counts gives the keys below each entry, 1 apiece on a leaf.
  std::unique_ptr<TNORVEXPage> Build(uint8_t type, const std::vector<int32_t>& values,
                                     const std::vector<int32_t>& counts, const std::vector<int32_t>& ids = {}) {
    std::unique_ptr<TNORVEXPage> page = Cursor->CreatePage();
    page->SetPageType(type);
    int32_t position = 0;
    for (size_t i = 0; i < values.size(); ++i) {
      page->InsertKey(Key(values[i], ids.empty() ? 1 : ids[i]).data(), position);
      page->SetRecordNumber(position, static_cast<int32_t>(i + 1));
      page->SetLowerKeyCount(position, counts[i]);
    }
    return page;
  }

  // Declared ahead of the pages, so it is destroyed after them.
  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::unique_ptr<TNORVEXPage> Leaf;
  std::unique_ptr<TNORVEXPage> Inner;
};

TEST_F(PageSearch, FindScanPositionsAndOrdinals) {
  struct Case {
    bool inner;
    int32_t key;
    bool softSeek;
    bool found;
    int32_t position;
    int32_t ordinal;  // from 1
  };
  // A missing key lands on its lower neighbour, or with a soft seek on the higher one: 25 gives
  // position 2 or 3 on the leaf. Past either end the position stays at the first or last key. On
  // the inner page soft seek changes nothing: 40 belongs under 30, position 2. The ordinal is 1
  // plus the counts of the entries before, so position 3 there gives 1 + 2 + 3 = 6.
  const Case cases[] = {
      {false, 30, false, true, 3, 3},  {false, 30, true, true, 3, 3},   {false, 25, false, false, 2, 2},
      {false, 25, true, false, 3, 3},  {false, 5, false, false, 1, 1},  {false, 5, true, false, 1, 1},
      {false, 55, false, false, 5, 5}, {false, 55, true, false, 5, 5},  {false, 10, true, true, 1, 1},
      {false, 50, false, true, 5, 5},  {true, 30, false, true, 2, 3},   {true, 40, false, false, 2, 3},
      {true, 40, true, false, 2, 3},   {true, 5, true, false, 1, 1},    {true, 60, false, false, 3, 6},
      {true, 10, false, true, 1, 1},   {true, 55, true, false, 3, 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner ? "inner " : "leaf ") + std::to_string(c.key) + (c.softSeek ? " soft" : ""));
    // Starts outside the valid positions, so a scan that leaves it unset fails the check.
    int32_t position = -1;
    int32_t ordinal = 1;
    EXPECT_EQ(Cursor->FindScan(c.inner ? *Inner : *Leaf, Key(c.key).data(), c.softSeek, position, ordinal), c.found);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(ordinal, c.ordinal);
  }
}

TEST_F(PageSearch, FindRangeScanNeverPassesTheRangeEnd) {
  struct Case {
    bool inner;
    int32_t key;
    int32_t rangeEnd;
    bool softSeek;
    bool found;
    int32_t position;
    int32_t ordinal;
  };
  // With the range ending at 40, a soft seek for 45 stops at position 4 instead of moving on to
  // 50. An end of 5 lies below every key, and the result is then position 1 and not found. Unlike
  // FindScan, an inner page reports not found even for an equal key such as 30.
  const Case cases[] = {
      {false, 30, 40, false, true, 3, 3},  {false, 25, 40, true, false, 3, 3},  {false, 25, 40, false, false, 2, 2},
      {false, 45, 40, true, false, 4, 4},  {false, 5, 40, false, false, 1, 1},  {false, 5, 40, true, false, 1, 1},
      {false, 30, 5, false, false, 1, 1},  {false, 55, 99, true, false, 5, 5},  {false, 50, 99, false, true, 5, 5},
      {true, 30, 99, false, false, 2, 3},  {true, 40, 99, false, false, 2, 3},  {true, 60, 99, false, false, 3, 6},
      {true, 5, 99, false, false, 1, 1},   {true, 60, 40, false, false, 2, 3},  {true, 30, 5, false, false, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner ? "inner " : "leaf ") + std::to_string(c.key) + " to " +
                 std::to_string(c.rangeEnd) + (c.softSeek ? " soft" : ""));
    int32_t position = -1;
    int32_t ordinal = 1;
    EXPECT_EQ(Cursor->FindRangeScan(c.inner ? *Inner : *Leaf, Key(c.key).data(), c.softSeek, position, ordinal,
                                    Key(c.rangeEnd).data()),
              c.found);
    EXPECT_EQ(position, c.position);
    EXPECT_EQ(ordinal, c.ordinal);
  }
}

TEST_F(PageSearch, SearchInsertAndDeleteScans) {
  struct Case {
    bool inner;
    int32_t key;
    bool searchFound;
    int32_t searchPosition;
    int32_t insertPosition;
    int32_t deletePosition;
  };
  // The insert position is the key to insert behind, so 5 gives 0 on the leaf, in front of 10. On
  // the inner page it gives 1, since the first subtree also takes keys below its own. SearchScan
  // reports a match on the leaf only.
  const Case cases[] = {
      {false, 30, true, 3, 3, 3},  {false, 35, false, 3, 3, 3}, {false, 5, false, 1, 0, 1},
      {false, 60, false, 5, 5, 5}, {false, 10, true, 1, 1, 1},  {true, 30, false, 2, 2, 2},
      {true, 35, false, 2, 2, 2},  {true, 5, false, 1, 1, 1},   {true, 60, false, 3, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.inner ? "inner " : "leaf ") + std::to_string(c.key));
    const TNORVEXPage& page = c.inner ? *Inner : *Leaf;
    const std::vector<uint8_t> key = Key(c.key);
    int32_t position = -1;
    EXPECT_EQ(Cursor->SearchScan(page, key.data(), Cursor->KeySize(), position), c.searchFound);
    EXPECT_EQ(position, c.searchPosition);
    Cursor->InsertScan(page, key.data(), position);
    EXPECT_EQ(position, c.insertPosition);
    Cursor->DeleteScan(page, key.data(), position);
    EXPECT_EQ(position, c.deletePosition);
  }
}

TEST_F(PageSearch, SearchScanOverTheFieldsOfANonUniqueKey) {
  Cursor->InternalSetIndexPos(2);
  std::unique_ptr<TNORVEXPage> leaf = Build(NORVEX_PAGE_LEAF, {10, 20, 20, 20, 30}, {1, 1, 1, 1, 1}, {4, 1, 5, 9, 2});
  const std::vector<uint8_t> key = Key(20, 7);  // no key carries record ID 7
  int32_t position = 0;
  EXPECT_FALSE(Cursor->SearchScan(*leaf, key.data(), Cursor->KeySize(), position));
  // Leaving off the last 4 bytes drops the record ID from the comparison, so any of the three keys
  // of 20, at positions 2 to 4, is a valid match. The full key fails above because ID 7 falls
  // between 5 and 9.
  ASSERT_TRUE(Cursor->SearchScan(*leaf, key.data(), static_cast<uint16_t>(Cursor->KeySize() - 4), position));
  EXPECT_GE(position, 2);
  EXPECT_LE(position, 4);
}

// With no key there is no position to return, so all five scans raise the corruption error rather
// than hand back a position that a caller would go on to read.
TEST_F(PageSearch, APageWithoutKeysIsCorrupt) {
  std::unique_ptr<TNORVEXPage> empty = Cursor->CreatePage();
  empty->SetPageType(NORVEX_PAGE_LEAF);
  const std::vector<uint8_t> key = Key(1);
  int32_t position = 0;
  int32_t ordinal = 1;
  EXPECT_EQ(ErrorOf([&] { Cursor->FindScan(*empty, key.data(), true, position, ordinal); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { Cursor->SearchScan(*empty, key.data(), Cursor->KeySize(), position); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { Cursor->FindRangeScan(*empty, key.data(), false, position, ordinal, key.data()); }),
            NORVEX_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { Cursor->InsertScan(*empty, key.data(), position); }), NORVEX_INDEXCORRUPT);
  EXPECT_EQ(ErrorOf([&] { Cursor->DeleteScan(*empty, key.data(), position); }), NORVEX_INDEXCORRUPT);
}

}  // namespace
}  // namespace norvex
