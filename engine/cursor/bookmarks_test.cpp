// Bookmarks in index and physical order, going back to them after changes and ranges, one cursor put on
// another's record, and the sizes of the table files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/seek_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::GetNameRow;
using test::PutNameRow;
using test::TCursorEnvironment;
using test::TNameRow;
using test::TSqliteNames;

using TBookmark = std::vector<uint8_t>;

// Reduces a difference of walk positions, which can run from -207 to 207, to the exact -1, 0 or 1
// that the tests expect from CompareBookmarks.
int Sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Each test gets a fresh environment with an empty "names" table and one open cursor on it. The
// helpers work on whichever cursor they are given, so a test can open a second cursor on the same
// table and let the two affect each other.
class Bookmarks : public ::testing::Test {
 public:
  void SetUp() override {
    Env.CreateTable("names", test::NamesStructure());
    Cursor = Open();
    Record.assign(Cursor->RecordSize(), 0);
  }
  // Each call makes a separate cursor on the same table, with its own index and position. The
  // tests call Free on the extra ones they open.
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = Env.NewCursor("names");
    cursor->OpenCursor();
    return cursor;
  }
  // Reads the cursor's own current record buffer, so it neither moves the cursor nor touches
  // Record.
  int32_t CurrentID(TNORVEXCursor& cursor) { return GetNameRow(cursor, cursor.CurrentRecord()->Buffer()).ID; }
  // The size is asked for on every call because the active index may have changed since the last
  // one. GetBookmark writes into the caller's memory, which must already be that long.
  TBookmark Bookmark(TNORVEXCursor& cursor) {
    TBookmark bookmark(static_cast<size_t>(cursor.GetBookmarkSize()));
    cursor.GetBookmark(bookmark.data());
    return bookmark;
  }
  // Every visible record in the cursor's order with its bookmark.
  std::vector<std::pair<int32_t, TBookmark>> Walk(TNORVEXCursor& cursor) {
    std::vector<std::pair<int32_t, TBookmark>> out;
    // SetToBegin places the cursor ahead of the first record, so the first GetNextRecord returns
    // that one. Each bookmark is taken while the cursor still stands on the record just read.
    cursor.SetToBegin();
    while (cursor.GetNextRecord(Record.data()) == 0)
      out.emplace_back(GetNameRow(cursor, Record.data()).ID, Bookmark(cursor));
    return out;
  }
  // Deletes the record with the ID; the cursor's index stays.
  void Delete(TNORVEXCursor& cursor, int32_t id) {
    // Index 0 finds a record by ID alone, so the names in the search row can stay blank. The
    // caller's index is put back at the end, since later bookmarks depend on it.
    const uint8_t indexPos = cursor.IndexPos();
    cursor.SetIndexPos(0);
    PutNameRow(cursor, Record.data(), {id, "", ""});
    // Find writes the full record over the search row, and DeleteRecord is then handed that
    // complete record.
    ASSERT_TRUE(cursor.Find(false, Record.data(), 0, false, 0, Record.data()));
    cursor.DeleteRecord(Record.data(), true);
    cursor.SetIndexPos(indexPos);
  }

  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  // Scratch row for the "names" table, shared by Walk and Delete. Both overwrite it, so nothing in
  // it survives a call to either.
  std::vector<uint8_t> Record;
};

TEST_F(Bookmarks, EveryRecordComesBackAndBookmarksOrderAsSqlite) {
  // Eight last names and six first names give at most 48 pairs for over 200 rows, so many rows tie
  // on both and only the ID decides their order.
  const std::vector<std::string> lasts = {"Ng", "Ortiz", "Ng", "Quinn", "", "Abel", "ng", "Zhou"};
  const std::vector<std::string> firsts = {"Al", "Bo", "", "Cy", "Di", "al"};
  // The fixed seed gives the same rows on every run, so a failure can be repeated.
  std::mt19937 random(77);
  TSqliteNames sql;
  int32_t id = 0;
  for (int i = 0; i < 220; ++i) {
    const TNameRow row{++id, lasts[random() % lasts.size()], firsts[random() % firsts.size()]};
    test::AppendNameRow(*Cursor, row);
    sql.Insert(row);
  }
  // Freed slots are taken again: physical order is no longer ID order.
  for (int32_t gone = 5; gone <= 220; gone += 9) {
    Delete(*Cursor, gone);
    sql.Exec("DELETE FROM t WHERE id = " + std::to_string(gone));
  }
  // The 12 new rows are fewer than the 24 deleted ones, so physical order ends up with both
  // refilled and still empty slots.
  for (int i = 0; i < 12; ++i) {
    const TNameRow row{++id, lasts[random() % lasts.size()], firsts[random() % firsts.size()]};
    test::AppendNameRow(*Cursor, row);
    sql.Insert(row);
  }
  struct Order {
    const char* index;  // null: physical order
    const char* sqlOrder;
  };
  const Order orders[] = {
      {"ByName", "last, first DESC, id"}, {"ByFirst", "first, id"}, {"", "id"}, {nullptr, nullptr}};
  for (const Order& order : orders) {
    SCOPED_TRACE(order.index != nullptr ? order.index : "physical");
    if (order.index != nullptr)
      Cursor->SetIndexName(order.index);
    else
      Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    const auto walk = Walk(*Cursor);
    // IDs 5, 14, 23 and so on up to 212 are 24 deletions: 220 - 24 + 12 = 208.
    ASSERT_EQ(walk.size(), 208u);
    // SQLite has no counterpart to physical order, so there only the round trips and comparisons
    // below are checked.
    if (order.sqlOrder != nullptr) {
      std::vector<int32_t> ids;
      for (const auto& [walkID, bookmark] : walk) ids.push_back(walkID);
      // Once the walk is known to match SQLite, a record's position in it can serve as its
      // expected rank in the comparisons below.
      ASSERT_EQ(ids, sql.Ids(std::string("SELECT id FROM t ORDER BY ") + order.sqlOrder));
    }
    EXPECT_EQ(static_cast<size_t>(Cursor->GetBookmarkSize()), walk[0].second.size());
    // Each record is compared with every seventh one, positions 0, 7, up to 203. This covers
    // smaller, larger and equal pairs without trying all 208 * 208.
    for (size_t i = 0; i < walk.size(); ++i) {
      SCOPED_TRACE("record " + std::to_string(walk[i].first));
      EXPECT_TRUE(Cursor->SetToBookmark(walk[i].second.data(), false, false));
      EXPECT_EQ(CurrentID(*Cursor), walk[i].first);
      EXPECT_EQ(Bookmark(*Cursor), walk[i].second);
      // The sign of the comparison is the order of the walk, which is SQLite's.
      for (size_t j = 0; j < walk.size(); j += 7)
        ASSERT_EQ(Cursor->CompareBookmarks(walk[i].second.data(), walk[j].second.data()),
                  Sign(static_cast<int>(i) - static_cast<int>(j)))
            << "against record " << walk[j].first;
    }
  }
  // In physical order a bookmark is the slot as 4 little-endian bytes, compared as a signed number.
  const uint8_t minusOne[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t two[4] = {2, 0, 0, 0};
  const uint8_t big[4] = {0x00, 0x01, 0x00, 0x00};
  // Read as unsigned, these bytes would be 4294967295 and sort above 2. As a signed number they
  // are -1 and sort below it.
  EXPECT_EQ(Cursor->CompareBookmarks(minusOne, two), -1);
  // The bytes stand for 256. Comparing them in memory order would stop at 00 against 02 and
  // wrongly put 256 first.
  EXPECT_EQ(Cursor->CompareBookmarks(big, two), 1);
  EXPECT_EQ(Cursor->CompareBookmarks(two, two), 0);
  // The last entry of orders left the cursor in physical order, so these four bytes are a valid
  // bookmark. ID 2 was not among the deleted ones, so slot 2 still holds a record.
  EXPECT_TRUE(Cursor->SetToBookmark(two, false, true));
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 2);
  // Filled with a non-zero pattern first, so the zeros afterwards can only come from
  // ClearBookmark.
  TBookmark cleared(4, 0xAA);
  Cursor->ClearBookmark(cleared.data());
  EXPECT_EQ(cleared, TBookmark(4, 0));
}

TEST_F(Bookmarks, ADeletedRecordsBookmarkGivesTheNextOneOnlyWhenNear) {
  for (int32_t id = 1; id <= 6; ++id)
    test::AppendNameRow(*Cursor, {id, std::string(1, static_cast<char>('A' + id)), "x"});
  // The last names run from B to G along with the IDs, and no row is added after a deletion. Index
  // order and physical order therefore both follow the ID, and gone + 1 is the expected neighbour.
  for (const char* index : {static_cast<const char*>("ByLast"), static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(index != nullptr ? index : "physical");
    TNORVEXCursor* other = Open();
    if (index != nullptr) {
      Cursor->SetIndexName(index);
      other->SetIndexName(index);
    } else {
      Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      other->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    }
    Cursor->SetToRecordNumber(3);  // physical order numbers no record: the result says nothing there
    // The ID is read from the cursor instead of assumed to be 3, because in physical order the
    // call above does not settle which record is current.
    const int32_t gone = CurrentID(*Cursor);
    const TBookmark bookmark = Bookmark(*Cursor);
    Delete(*other, gone);  // through another cursor
    Cursor->SetToRecordNumber(1);
    // Without the near flag a missing record is reported as false. With it, the next call accepts
    // the following record and returns true.
    EXPECT_FALSE(Cursor->SetToBookmark(bookmark.data(), false, false));
    EXPECT_TRUE(Cursor->SetToBookmark(bookmark.data(), true, false));
    EXPECT_EQ(CurrentID(*Cursor), gone + 1) << "the record after it";
    other->Free();
  }
}

TEST_F(Bookmarks, ABookmarkOutsideTheRangeMovesOntoIt) {
  for (int32_t id = 1; id <= 10; ++id) test::AppendNameRow(*Cursor, {id, "L", "F"});
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  const TBookmark two = Bookmark(*Cursor);
  ASSERT_TRUE(Cursor->SetToRecordNumber(9));
  const TBookmark nine = Bookmark(*Cursor);
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  PutNameRow(*Cursor, low.data(), {4, "", ""});
  PutNameRow(*Cursor, high.data(), {7, "", ""});
  // The range shows IDs 4 to 7, both ends included, so the two bookmarks taken earlier now lie
  // outside it, one on each side.
  Cursor->SetRange(false, low.data(), 0, high.data(), 0);
  struct Case {
    const char* name;
    const TBookmark& bookmark;
    bool nearSet;
    bool result;
    int32_t id;
  };
  // The near flag changes only the result. In both modes the cursor ends on the edge of the range
  // closest to the bookmark: 4 for ID 2, and 7 for ID 9.
  const Case cases[] = {
      {"below: the next visible record", two, false, false, 4},
      {"below, near", two, true, true, 4},
      {"above: the last visible record", nine, false, false, 7},
      {"above, near", nine, true, true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ID 5 is neither expected landing place, so ending on 4 or 7 shows that the cursor really
    // moved.
    ASSERT_TRUE(Cursor->SetToRecordNumber(2));  // ID 5
    EXPECT_EQ(Cursor->SetToBookmark(c.bookmark.data(), c.nearSet, false), c.result);
    EXPECT_EQ(CurrentID(*Cursor), c.id);
    EXPECT_FALSE(Cursor->BOF() || Cursor->EOF_());
  }
}

TEST_F(Bookmarks, SetToCursorFindsTheOtherCursorsRecord) {
  for (const TNameRow& row : {TNameRow{1, "Ng", "Al"}, TNameRow{2, "Ng", "Bo"}, TNameRow{3, "Abel", "Cy"},
                              TNameRow{4, "Quinn", "Al"}, TNameRow{5, "Ortiz", ""}})
    test::AppendNameRow(*Cursor, row);
  TNORVEXCursor* source = Open();
  source->SetIndexName("ByName");
  // The cursors use different indexes, so a position in one means nothing in the other. IDs 1 and
  // 4 share the first name Al, so matching the first name alone could stop on the wrong record.
  Cursor->SetIndexName("ByFirst");
  for (int32_t n = 1; n <= 5; ++n) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(source->SetToRecordNumber(n));
    Cursor->SetToCursor(*source);
    EXPECT_EQ(CurrentID(*Cursor), CurrentID(*source));
    EXPECT_FALSE(Cursor->BOF() || Cursor->EOF_());
  }
  // Physical order goes to the source's slot.
  Cursor->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  ASSERT_TRUE(source->SetToRecordNumber(4));  // Ortiz, slot 5
  Cursor->SetToCursor(*source);
  EXPECT_EQ(Cursor->GetPhysicalRecordNumber(), 5);

  // A record this cursor's range does not show.
  Cursor->SetIndexName("ByLast");
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  PutNameRow(*Cursor, low.data(), {0, "N", ""});
  PutNameRow(*Cursor, high.data(), {0, "OZ", ""});
  // Only the first index field, the last name, counts in the limits, so the ID 0 in both rows
  // plays no part. Abel sorts before N and is hidden, while Ng lies inside.
  Cursor->SetRange(false, low.data(), 1, high.data(), 1);
  ASSERT_TRUE(source->SetToRecordNumber(1));  // Abel
  std::string table;
  EXPECT_EQ(ErrorOf([&] { Cursor->SetToCursor(*source); }, &table), NORVEX_RECNOTFOUND);
  EXPECT_EQ(table, "names");
  // First names sort descending in ByName, so Bo comes before Al and record 2 is ID 2.
  ASSERT_TRUE(source->SetToRecordNumber(2));  // Ng, Bo
  Cursor->SetToCursor(*source);
  EXPECT_EQ(CurrentID(*Cursor), 2);

  // A cursor of another table: its records are not this table's.
  Env.CreateTable("contacts");
  TNORVEXCursor* contacts = Env.NewCursor("contacts");
  contacts->OpenCursor();
  EXPECT_EQ(ErrorOf([&] { Cursor->SetToCursor(*contacts); }), NORVEX_RECNOTFOUND);
  contacts->Free();
  source->Free();
}

TEST_F(Bookmarks, UnderStrictDetectionEveryCallGivesTheReadLockBack) {
  Env.Engine.Session.SetStrictChangeDetection(true);
  for (int32_t id = 1; id <= 5; ++id) test::AppendNameRow(*Cursor, {id, "L" + std::to_string(id), "F"});
  TNORVEXCursor* source = Open();
  ASSERT_TRUE(source->SetToRecordNumber(4));
  Cursor->SetIndexName("ByName");
  ASSERT_TRUE(Cursor->SetToRecordNumber(2));
  // Taken after the switch to ByName, the order in which the cases below go back to it.
  const TBookmark bookmark = Bookmark(*Cursor);
  std::vector<uint8_t> row(Cursor->RecordSize());
  PutNameRow(*Cursor, row.data(), {3, "L3", "F"});
  const int16_t fields[] = {2};
  struct Case {
    const char* name;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"Find", [&] { EXPECT_TRUE(Cursor->Find(false, row.data(), 1, false, 0, nullptr)); }},
      {"ExactFind", [&] { EXPECT_TRUE(Cursor->ExactFind(row.data(), nullptr)); }},
      {"CompareFind", [&] { EXPECT_TRUE(Cursor->CompareFind(row.data(), 1)); }},
      {"Locate", [&] { EXPECT_TRUE(Cursor->Locate(1, fields, row.data(), false, 0, nullptr)); }},
      {"IndexLocate in another index",
       [&] { EXPECT_TRUE(Cursor->IndexLocate(0, row.data(), 0, false, 0, nullptr)); }},
      {"SetToBookmark", [&] { EXPECT_TRUE(Cursor->SetToBookmark(bookmark.data(), false, false)); }},
      {"SetToBookmark without detection",
       [&] { EXPECT_TRUE(Cursor->SetToBookmark(bookmark.data(), true, true)); }},
      {"SetToCursor", [&] { Cursor->SetToCursor(*source); }},
      {"SetToCursor failing",
       [&] {
         std::vector<uint8_t> low(Cursor->RecordSize());
         PutNameRow(*Cursor, low.data(), {0, "L1", ""});
         // Only L1 is visible now, so the source's record with L4 cannot be found. The range is
         // reset afterwards because all cases share this cursor.
         Cursor->SetRange(false, low.data(), 1, low.data(), 1);
         EXPECT_EQ(ErrorOf([&] { Cursor->SetToCursor(*source); }), NORVEX_RECNOTFOUND);
         Cursor->ResetRange();
       }},
      {"Locate failing",
       [&] {
         // A count of 200 goes far beyond the single entry in fields and must end in an error. The
         // case checks that the lock is given back on that path too.
         EXPECT_EQ(ErrorOf([&] { Cursor->Locate(200, fields, row.data(), false, 0, nullptr); }),
                   NORVEX_OUTOFRANGE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.call();
    // Checked after each case, so the trace names the first call that kept the lock.
    EXPECT_FALSE(Cursor->TableIsReadLocked());
  }
  source->Free();
}

TEST_F(Bookmarks, TableSizesAreTheFilesSizes) {
  // A file that does not exist counts as 0, so the same comparison works for a table that lacks
  // one of the three files.
  auto size = [&](const std::string& name) -> int64_t {
    struct stat st {};
    return stat(Env.FilePath(name).c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
  };
  Env.CreateTable("contacts");
  TNORVEXCursor* contacts = Env.NewCursor("contacts");
  EXPECT_EQ(contacts->GetTableSize(), 0) << "closed";
  EXPECT_EQ(contacts->GetDataFileSize(), 0);
  EXPECT_EQ(contacts->GetIndexFileSize(), 0);
  EXPECT_EQ(contacts->GetBlobFileSize(), 0);
  contacts->OpenCursor();
  std::vector<uint8_t> record(contacts->RecordSize());
  for (int32_t id = 1; id <= 120; ++id) {
    contacts->InitRecord(record.data());
    contacts->PutField(1, record.data(), &id, false, false);
    // The temporary string lives until the end of the full call, so its pointer stays valid while
    // PutField reads it.
    contacts->PutField(2, record.data(), ("Name " + std::to_string(id)).c_str(), false, false);
    contacts->AppendRecord(record.data(), true, true, false, false, false);
  }
  for (int32_t id = 1; id <= 40; ++id) test::AppendNameRow(*Cursor, {id, "L" + std::to_string(id), "F"});
  // Both cursors are flushed before the comparison, since stat sees only what has reached the
  // files.
  contacts->FlushBuffers(true, false, true, true, true);
  Cursor->FlushBuffers(true, false, true, true, true);
  struct Case {
    TNORVEXCursor* cursor;
    const char* name;
  };
  for (const Case& c : {Case{contacts, "contacts"}, Case{Cursor, "names"}}) {
    SCOPED_TRACE(c.name);
    const std::string name = c.name;
    EXPECT_EQ(c.cursor->GetDataFileSize(), size(name + ".dat"));
    EXPECT_EQ(c.cursor->GetIndexFileSize(), size(name + ".idx"));
    EXPECT_EQ(c.cursor->GetBlobFileSize(), size(name + ".blb"));
    EXPECT_EQ(c.cursor->GetTableSize(), size(name + ".dat") + size(name + ".idx") + size(name + ".blb"));
    // Guards against the equalities above passing merely because both sides are 0.
    EXPECT_GT(c.cursor->GetIndexFileSize(), 1024);
  }
  contacts->CloseCursor(false);
  // The files still hold data here, so the 0 comes from the cursor being closed and not from an
  // empty table.
  EXPECT_EQ(contacts->GetTableSize(), 0) << "closed again";
  contacts->Free();
}

// The bookmarks that a remote cursor answers alike.
TEST(BookmarkCases, BackToABookmarkAndOntoAnotherCursor) {
  test::TLocalSixNames names;
  test::RunBookmarkCases(*names.Cursor, *names.Open());
}

}  // namespace
}  // namespace norvex
