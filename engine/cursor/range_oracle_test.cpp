// Ranges and index order checked against SQLite selecting and ordering the same rows (NULL-free ASCII texts,
// locale 0 against SQLite's BINARY collation; equal keys in record order, which is insertion order).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::MakeField;

// One row as it goes into both the engine table and SQLite. The tests also use it for range
// bounds, where ID stays 0 because neither index has ID in its key.
struct TPair {
  int32_t ID;
  std::string A, B;
};

// ID, A and B; "AB" on (A, B) and "ABDesc" on (A, B descending), both non-unique.
TNORVEXTableStructure PairsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "A", NORVEX_STRING, 8),
              MakeField(3, "B", NORVEX_STRING, 8)};
  s.IndexCount = 2;
  // The two indexes take slots 1 and 2, and slot 0 is left as it is. KeyFields holds field numbers
  // in key order, so 2 then 3 means A, then B.
  s.Indexes[1].IndexName = "AB";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyFields[1] = 3;
  s.Indexes[2].IndexName = "ABDesc";
  s.Indexes[2].KeyFields[0] = 2;
  s.Indexes[2].KeyFields[1] = 3;
  // Position 1 matches KeyFields[1], so only B descends and A still ascends.
  s.Indexes[2].KeyDescendingFields[1] = true;
  return s;
}

class RangeOracle : public ::testing::Test {
 public:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(Db, "CREATE TABLE t(id INTEGER, a TEXT, b TEXT)", nullptr, nullptr, nullptr), SQLITE_OK);
    Env.CreateTable("pairs", PairsStructure());
    Cursor = Env.NewCursor("pairs");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
    // Fixed rows around the bounds M and P: 1, 8, 4, 7 and 2 lie within them, L lies below, and Pa
    // and Parker lie above because they extend P.
    std::vector<TPair> rows = {{1, "M", "a"}, {2, "P", "z"}, {3, "Parker", "b"}, {4, "O", "x"}, {5, "Pa", "a"},
                               {6, "L", "q"}, {7, "P", "a"},  {8, "M", "z"}};
    // Braced initialisers evaluate left to right, so A is drawn before B and the seed fixes every
    // row.
    for (int32_t id = 9; id <= 400; ++id) rows.push_back({id, Text(), Text()});
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (const TPair& row : rows) {
      // Both sides get the rows in ascending ID, which lets "id" in ORDER BY stand for record
      // order among equal keys.
      Put(row);
      Cursor->AppendRecord(Record.data(), false, true, false, false, false);
      sqlite3_bind_int(insert, 1, row.ID);
      sqlite3_bind_text(insert, 2, row.A.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, row.B.c_str(), -1, SQLITE_TRANSIENT);
      ASSERT_EQ(sqlite3_step(insert), SQLITE_DONE);
      // A stepped statement must be reset before it accepts new bindings for the next row.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }
  void TearDown() override { sqlite3_close(Db); }

  // One to three characters of a small alphabet, so that ranges meet equal keys and prefixes.
  std::string Text() {
    static const char kChars[] = "ABMPZabmpz";
    std::string text(1 + Random() % 3, ' ');
    // The 10 is the number of letters in kChars and must change with it.
    for (char& c : text) c = kChars[Random() % 10];
    return text;
  }
  // Fills the given buffer, or the shared Record when none is passed; range bounds pass their own.
  void Put(const TPair& row, uint8_t* record = nullptr) {
    if (record == nullptr) record = Record.data();
    Cursor->InitRecord(record);
    Cursor->PutField(1, record, &row.ID, false, false);
    Cursor->PutField(2, record, row.A.c_str(), false, false);
    Cursor->PutField(3, record, row.B.c_str(), false, false);
  }
  // Returns the IDs in the order of the active index and range, overwriting Record. Any nonzero
  // code ends the loop, so an early stop shows as a shorter list.
  std::vector<int32_t> Walk() {
    std::vector<int32_t> ids;
    Cursor->SetToBegin();
    while (Cursor->GetNextRecord(Record.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      Cursor->GetField(1, Record.data(), &id, blank);
      ids.push_back(id);
    }
    return ids;
  }
  // Binds the texts to the question marks in order; SQLite numbers parameters from 1, hence i + 1.
  // The query must return the ID as its first column.
  std::vector<int32_t> Select(const std::string& sql, const std::vector<std::string>& texts) {
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sql;
    for (size_t i = 0; i < texts.size(); ++i)
      sqlite3_bind_text(query, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
    std::vector<int32_t> ids;
    while (sqlite3_step(query) == SQLITE_ROW) ids.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    return ids;
  }

  sqlite3* Db = nullptr;
  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
  std::vector<uint8_t> Record;
  // The seed is constant and each test gets a new fixture, so every test starts from the same
  // rows.
  std::mt19937 Random{1214};
};

// Row values compare A first and B only on a tie: (M, z) lies within (M, b) .. (P, a), but (P, b)
// does not. Bounds are drawn unordered, so low may exceed high; both sides must then find nothing.
TEST_F(RangeOracle, FullKeyRangesSelectAsRowValuesBetween) {
  Cursor->SetIndexName("AB");
  std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
  for (int i = 0; i < 60; ++i) {
    const TPair from{0, Text(), Text()};
    const TPair to{0, Text(), Text()};
    const int32_t fields = i % 2 == 0 ? 0 : 2;  // both mean the whole key
    SCOPED_TRACE("(" + from.A + "," + from.B + ") .. (" + to.A + "," + to.B + ")");
    Put(from, low.data());
    Put(to, high.data());
    Cursor->SetRange(false, low.data(), fields, high.data(), fields);
    const std::vector<int32_t> expected =
        Select("SELECT id FROM t WHERE (a, b) BETWEEN (?, ?) AND (?, ?) ORDER BY a, b, id", {from.A, from.B, to.A, to.B});
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    EXPECT_EQ(Walk(), expected);
  }
}

// Equal (A, B) pairs stay in ascending ID under the descending index too, while row 8 (M, z) comes
// before row 1 (M, a).
TEST_F(RangeOracle, TheDescendingIndexWalksAsOrderByDesc) {
  Cursor->SetIndexName("ABDesc");
  EXPECT_EQ(Walk(), Select("SELECT id FROM t ORDER BY a, b DESC, id", {}));
  Cursor->SetIndexName("AB");
  EXPECT_EQ(Walk(), Select("SELECT id FROM t ORDER BY a, b, id", {}));
}

TEST_F(RangeOracle, ALeadingFieldRangeHoldsEveryFirstNameAndLeavesParkerOut) {
  for (const char* index : {"AB", "ABDesc"}) {
    SCOPED_TRACE(index);
    Cursor->SetIndexName(index);
    std::vector<uint8_t> low(Cursor->RecordSize()), high(Cursor->RecordSize());
    // Only A should count here. If B counted under "AB", rows 1 and 8 would fall below (M, zzz)
    // and row 2 above (P, aaa).
    Put({0, "M", "zzz"}, low.data());
    Put({0, "P", "aaa"}, high.data());
    Cursor->SetRange(false, low.data(), 1, high.data(), 1);
    // The conversion to std::string makes this compare text rather than pointers.
    const std::string order = std::string(index) == "AB" ? "b" : "b DESC";
    const std::vector<int32_t> expected =
        Select("SELECT id FROM t WHERE a BETWEEN 'M' AND 'P' ORDER BY a, " + order + ", id", {});
    EXPECT_EQ(Cursor->GetRecordCount(), static_cast<int32_t>(expected.size()));
    const std::vector<int32_t> ids = Walk();
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 3), 0) << "Parker sorts after P";
    // Row 2 is (P, z), so the upper bound itself belongs to the range.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 2), 1);
  }
}

}  // namespace
}  // namespace norvex
