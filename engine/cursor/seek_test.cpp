// Find on whole keys and leading parts against SQLite selecting and ordering the same rows, the exact finds
// of the SQL engine's result tables, and seeks under a locale's collation.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/moves_test_support.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/cursor/seek_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/os_locale.h"

namespace norvex {
namespace {

using test::GetNameRow;
using test::PutNameRow;
using test::TCursorEnvironment;
using test::TNameRow;
using test::TSqliteNames;

// ---- Find against SQLite ----

// One index of the seek table as SQL sees it.
struct TIndexShape {
  const char* Name;
  bool LastDescending;
  bool FirstDescending;
};
const TIndexShape kShapes[] = {{"LF", false, false}, {"LFd", false, true}, {"LdF", true, false}};

struct TFindCase {
  const char* Last;
  const char* First;
  int32_t SearchFieldCount;
  uint16_t PartialLength;
  bool SoftSeek;
};

// The rows: every pair of the pools once (unique indexes), or 300 pairs drawn with repeats.
std::vector<TNameRow> SeekRows(bool unique) {
  const std::vector<std::string> lasts = {"Adams",    "Baker", "Clark", "Jones", "Lee", "Smith",
                                          "Smithers", "Smyth", "Zed",   "smith", ""};
  const std::vector<std::string> firsts = {"John", "Johanna", "Joe", "Jo", "Mary", "Jon", "Zoe", "al", ""};
  std::vector<std::pair<std::string, std::string>> pairs;
  std::mt19937 random(2112);
  if (unique) {
    for (const auto& last : lasts)
      for (const auto& first : firsts) pairs.emplace_back(last, first);
    std::shuffle(pairs.begin(), pairs.end(), random);
  } else {
    for (int i = 0; i < 300; ++i)
      pairs.emplace_back(lasts[random() % lasts.size()], firsts[random() % firsts.size()]);
  }
  std::vector<TNameRow> rows;
  for (size_t i = 0; i < pairs.size(); ++i)
    rows.push_back({static_cast<int32_t>(i + 1), pairs[i].first, pairs[i].second});
  return rows;
}

// What SQLite says a Find must end on: the first row in index order (within the range) not below the search
// key over the compared part, else the last row; true when that row equals the search key over the part. A
// whole-key seek without soft seek lands only on an equal row; otherwise the cursor moves to the range's
// first (last) row for a key below (above) the range, else it stays where it was.
class TFindOracle {
 public:
  TFindOracle(const TSqliteNames& sql, const TIndexShape& shape, bool unique, bool withRange)
      : FSql(sql), FShape(shape), FUnique(unique), FWithRange(withRange) {}

  struct TAnswer {
    int32_t ID;
    bool Result;
  };

  TAnswer Expect(const TFindCase& c, int32_t before) const {
    const int32_t fields = std::clamp(c.SearchFieldCount, 0, 2);
    const bool partial = (fields > 0 && fields < 2) || !FUnique || (fields == 0 && c.PartialLength > 0);
    std::vector<TPart> parts;
    const std::string values[2] = {c.Last, c.First};
    const char* columns[2] = {"last", "first"};
    const bool descending[2] = {FShape.LastDescending, FShape.FirstDescending};
    const int32_t searched = partial ? (fields == 0 && c.PartialLength == 0 ? 2 : fields) : 2;
    for (int32_t i = 0; i < searched; ++i)
      parts.push_back({"coalesce(" + std::string(columns[i]) + ",'')", values[i], descending[i]});
    if (partial && c.PartialLength > 0 && searched < 2) {
      // A string of 12 characters takes 13 bytes in the key: the partial length is cut there.
      const int32_t length = std::min<int32_t>(c.PartialLength, 13);
      parts.push_back(
          {"substr(coalesce(" + std::string(columns[searched]) + ",''),1," + std::to_string(length) + ")",
           values[searched].substr(0, static_cast<size_t>(length)), descending[searched]});
    }
    const std::string range = FWithRange ? "coalesce(last,'') BETWEEN 'B' AND 'M'" : "1";
    if (partial || c.SoftSeek) {
      const int64_t found = FSql.Value("SELECT id FROM t WHERE " + range + " AND " + NotBelow(parts, 0) +
                                           " ORDER BY " + Order(false) + " LIMIT 1",
                                       0);
      if (found == 0) return {Last(range), false};
      const bool equal =
          FSql.Value("SELECT " + Equal(parts) + " FROM t WHERE id = " + std::to_string(found)) == 1;
      return {static_cast<int32_t>(found), equal};
    }
    const int64_t exact = FSql.Value(
        "SELECT id FROM t WHERE " + range + " AND " + Equal(parts) + " ORDER BY " + Order(false), 0);
    if (exact != 0) return {static_cast<int32_t>(exact), true};
    if (FWithRange) {
      // The range holds the last names B to M.
      const std::string& last = c.Last;
      const bool belowBegin = FShape.LastDescending ? last > "M" : last < "B";
      const bool aboveEnd = FShape.LastDescending ? last < "B" : last > "M";
      if (belowBegin) return {First(range), false};
      if (aboveEnd) return {Last(range), false};
    }
    return {before, false};
  }

 private:
  struct TPart {
    std::string Expression;
    std::string Value;
    bool Descending;
  };

  // In index order the row is not below the search key: lexicographic, each part in its own direction.
  static std::string NotBelow(const std::vector<TPart>& parts, size_t i) {
    const TPart& p = parts[i];
    const std::string v = TSqliteNames::Quote(p.Value);
    if (i + 1 == parts.size()) return "(" + p.Expression + (p.Descending ? " <= " : " >= ") + v + ")";
    return "(" + p.Expression + (p.Descending ? " < " : " > ") + v + " OR (" + p.Expression + " = " + v +
           " AND " + NotBelow(parts, i + 1) + "))";
  }
  static std::string Equal(const std::vector<TPart>& parts) {
    std::string out = "(1";
    for (const TPart& p : parts) out += " AND " + p.Expression + " = " + TSqliteNames::Quote(p.Value);
    return out + ")";
  }
  std::string Order(bool reversed) const {
    auto dir = [&](bool descending) { return descending != reversed ? " DESC" : ""; };
    return std::string("last") + dir(FShape.LastDescending) + ", first" + dir(FShape.FirstDescending) +
           ", id" + dir(false);
  }
  int32_t First(const std::string& range) const {
    return static_cast<int32_t>(
        FSql.Value("SELECT id FROM t WHERE " + range + " ORDER BY " + Order(false) + " LIMIT 1"));
  }
  int32_t Last(const std::string& range) const {
    return static_cast<int32_t>(
        FSql.Value("SELECT id FROM t WHERE " + range + " ORDER BY " + Order(true) + " LIMIT 1"));
  }

  const TSqliteNames& FSql;
  const TIndexShape& FShape;
  bool FUnique;
  bool FWithRange;
};

class FindOracle : public ::testing::TestWithParam<bool> {};

TEST_P(FindOracle, LandsWhereSqliteOrdersTheRows) {
  const bool unique = GetParam();
  TCursorEnvironment env;
  env.CreateTable("names", test::SeekStructure(unique));
  TNORVEXCursor* cursor = env.NewCursor("names");
  cursor->OpenCursor();
  TSqliteNames sql;
  for (const TNameRow& row : SeekRows(unique)) {
    test::AppendNameRow(*cursor, row);
    sql.Insert(row);
  }
  const TFindCase cases[] = {
      {"Smith", "John", 2, 0, false},
      {"Smith", "John", 2, 0, true},
      {"Smith", "Joh", 1, 3, false},
      {"Smi", "", 0, 3, false},
      {"Smith", "", 1, 0, false},
      {"Smith", "Jz", 2, 0, true},
      {"A", "", 1, 0, true},
      {"zzz", "", 1, 0, true},
      {"zzz", "zzz", 2, 0, false},
      {"", "", 2, 0, false},
      {"Lee", "", 2, 0, false},
      {"Smith", "Jo", 1, 2, true},
      {"Smith", "Johnny", 1, 20, false},
      {"Smith", "Mary", 5, 0, false},
      {"", "", 0, 0, false},
      {"Smyth", "Mar", 1, 3, false},
      {"Jones", "", 0, 2, true},
      {"Baker", "Joe", -1, 0, false},
      {"Clark", "Jo", 2, 0, false},
      {"Lee", "Zz", 2, 0, false},
      {"Jones", "", 1, 4, false},
      {"", "Jo", 1, 2, false},
      {"Smithers", "al", 2, 0, false},
      {"Mz", "", 1, 0, true},
      {"Aa", "", 0, 1, false},
      {"smith", "Zoe", 2, 0, true},
      {"Smith", "Johanna", 1, 40, false},
  };
  std::vector<uint8_t> search(cursor->RecordSize()), found(cursor->RecordSize());
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize());
  for (const TIndexShape& shape : kShapes) {
    cursor->SetIndexName(shape.Name);
    for (bool withRange : {false, true}) {
      if (withRange) {
        PutNameRow(*cursor, low.data(), {0, shape.LastDescending ? "M" : "B", ""});
        PutNameRow(*cursor, high.data(), {0, shape.LastDescending ? "B" : "M", ""});
        cursor->SetRange(false, low.data(), 1, high.data(), 1);
      } else {
        cursor->ResetRange();
      }
      const TFindOracle oracle(sql, shape, unique, withRange);
      for (const TFindCase& c : cases) {
        SCOPED_TRACE(std::string(shape.Name) + (withRange ? " in B..M" : "") + ": '" + c.Last + "' '" +
                     c.First + "' fields " + std::to_string(c.SearchFieldCount) + " partial " +
                     std::to_string(c.PartialLength) + (c.SoftSeek ? " soft" : ""));
        ASSERT_TRUE(cursor->SetToRecordNumber(2));
        const int32_t before = GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).ID;
        PutNameRow(*cursor, search.data(), {0, c.Last, c.First});
        const bool result =
            cursor->Find(false, search.data(), c.SearchFieldCount, c.SoftSeek, c.PartialLength, found.data());
        const TFindOracle::TAnswer expected = oracle.Expect(c, before);
        EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).ID, expected.ID);
        EXPECT_EQ(result, expected.Result);
        EXPECT_EQ(GetNameRow(*cursor, found.data()).ID, expected.ID) << "the record reached is copied";
        EXPECT_FALSE(cursor->BOF());
        EXPECT_FALSE(cursor->EOF_());
      }
    }
  }
  cursor->Free();
}

INSTANTIATE_TEST_SUITE_P(UniqueAndNot, FindOracle, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unique" : "NonUnique"; });

// ---- Find's edges ----

class Seek : public ::testing::Test {
 public:
  void SetUp() override { Env.CreateTable("names", test::NamesStructure()); }
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = Env.NewCursor("names");
    cursor->OpenCursor();
    Record.assign(cursor->RecordSize(), 0);
    return cursor;
  }
  int32_t CurrentID(TNORVEXCursor& cursor) { return GetNameRow(cursor, cursor.CurrentRecord()->Buffer()).ID; }
  const uint8_t* Row(TNORVEXCursor& cursor, const TNameRow& row) {
    PutNameRow(cursor, Record.data(), row);
    return Record.data();
  }

  TCursorEnvironment Env;
  std::vector<uint8_t> Record;
};

TEST_F(Seek, EmptyTablesAndMissingBuffers) {
  TNORVEXCursor* cursor = Open();
  EXPECT_FALSE(cursor->Find(false, Row(*cursor, {1, "A", "B"}), 0, true, 0, nullptr));
  EXPECT_TRUE(cursor->BOF() && cursor->EOF_());
  EXPECT_FALSE(cursor->Find(false, nullptr, 0, true, 0, nullptr));
  EXPECT_FALSE(cursor->ExactFind(nullptr, nullptr));
  EXPECT_FALSE(cursor->ExactFind(Row(*cursor, {1, "A", "B"}), nullptr));
  EXPECT_FALSE(cursor->CompareFind(Row(*cursor, {1, "A", "B"}), 1));
  EXPECT_EQ(cursor->GetKey(), nullptr);
}

TEST_F(Seek, KeysGivenAsKeysAndTheKeyAtThePosition) {
  TNORVEXCursor* cursor = Open();
  for (int32_t id : {30, 10, 20}) test::AppendNameRow(*cursor, {id, "L" + std::to_string(id), "F"});
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  cursor->GetKeyValues(Row(*cursor, {20, "", ""}), key.data());
  EXPECT_TRUE(cursor->Find(true, key.data(), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentID(*cursor), 20);
  ASSERT_NE(cursor->GetKey(), nullptr);
  EXPECT_EQ(std::memcmp(cursor->GetKey(), key.data(), cursor->KeySize()), 0);
  EXPECT_TRUE(cursor->CompareCurrentRecordToKey(key.data(), cursor->KeySize()));
  cursor->GetKeyValues(Row(*cursor, {25, "", ""}), key.data());
  EXPECT_FALSE(cursor->CompareCurrentRecordToKey(key.data(), cursor->KeySize()));
  EXPECT_FALSE(cursor->Find(true, key.data(), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentID(*cursor), 30) << "a soft seek lands on the next key";
  EXPECT_EQ(cursor->GetRecordNumber(), 3);
}

TEST_F(Seek, ARangeBoundsTheSeek) {
  TNORVEXCursor* cursor = Open();
  for (int32_t id = 1; id <= 5; ++id) test::AppendNameRow(*cursor, {id, "Same", "x"});
  // The primary index (ID) shows IDs 2 to 4.
  std::vector<uint8_t> low(cursor->RecordSize()), high(cursor->RecordSize());
  PutNameRow(*cursor, low.data(), {2, "", ""});
  PutNameRow(*cursor, high.data(), {4, "", ""});
  cursor->SetRange(false, low.data(), 0, high.data(), 0);
  EXPECT_EQ(cursor->GetRecordCount(), 3);
  EXPECT_FALSE(cursor->Find(false, Row(*cursor, {5, "", ""}), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentID(*cursor), 4) << "above the range: its last record";
  EXPECT_FALSE(cursor->Find(false, Row(*cursor, {1, "", ""}), 0, true, 0, nullptr));
  EXPECT_EQ(CurrentID(*cursor), 2) << "below the range: its first record";
  EXPECT_TRUE(cursor->Find(false, Row(*cursor, {3, "", ""}), 0, false, 0, nullptr));
  EXPECT_EQ(CurrentID(*cursor), 3);
}

// ---- Exact finds of result tables ----

TEST_F(Seek, ExactFindIgnoresTheRecordIDOfANonUniqueKey) {
  TNORVEXCursor* cursor = Open();
  test::AppendNameRow(*cursor, {1, "Kim", "Ann"});
  test::AppendNameRow(*cursor, {2, "Lee", "Bo"});
  test::AppendNameRow(*cursor, {3, "Lee", "Bo"});
  test::AppendNameRow(*cursor, {4, "Moe", "Cy"});
  cursor->SetIndexName("ByName");  // (Last, First descending), not unique
  std::vector<uint8_t> found(cursor->RecordSize());
  // A record of its own, never appended: its record ID is 0.
  EXPECT_TRUE(cursor->ExactFind(Row(*cursor, {99, "Lee", "Bo"}), found.data()));
  const int32_t id = GetNameRow(*cursor, found.data()).ID;
  EXPECT_TRUE(id == 2 || id == 3) << id;
  EXPECT_EQ(CurrentID(*cursor), id);
  EXPECT_FALSE(cursor->BOF() || cursor->EOF_());
  // The next move goes on from the record found.
  EXPECT_EQ(cursor->GetNextRecord(found.data()), 0);
  EXPECT_EQ(GetNameRow(*cursor, found.data()).ID, id == 2 ? 3 : 4);

  cursor->SetToRecordNumber(1);
  EXPECT_FALSE(cursor->ExactFind(Row(*cursor, {99, "Lee", "Bob"}), found.data()));
  EXPECT_EQ(CurrentID(*cursor), 1) << "nothing found: the cursor stays";
}

// Exact finds that keep meeting the same leaves, as a join's look-ups into a small table do, position on what
// the index holds now: after appends and deletes through the same cursor or another one, a find lands on the
// record asked for and the next move goes on from it in the index as it is.
TEST_F(Seek, ExactFindsOverTheSameLeavesFollowChanges) {
  TNORVEXCursor* finder = Open();
  TNORVEXCursor* other = Env.NewCursor("names");
  other->OpenCursor();
  std::set<int32_t> ids;  // the rows present, by ID: the primary index's order
  for (int32_t id = 2; id <= 800; id += 2) {
    test::AppendNameRow(*finder, {id, "L", "F"});
    ids.insert(id);
  }
  std::mt19937 random(7031);
  std::vector<int32_t> probes;
  for (int i = 0; i < 150; ++i) probes.push_back(1 + static_cast<int32_t>(random() % 801));
  std::vector<uint8_t> found(finder->RecordSize());
  auto probeAll = [&](const char* stage) {
    SCOPED_TRACE(stage);
    for (size_t i = 0; i < probes.size(); ++i) {
      const int32_t id = probes[i];
      SCOPED_TRACE(id);
      const bool present = ids.count(id) != 0;
      ASSERT_EQ(finder->ExactFind(Row(*finder, {id, "", ""}), found.data()), present);
      if (!present) continue;
      EXPECT_EQ(GetNameRow(*finder, found.data()).ID, id);
      // Every other probe also steps, forwards or backwards, from the record found.
      if (i % 2 == 0) continue;
      const bool forward = i % 4 == 1;
      const auto at = ids.find(id);
      const int32_t expected = forward ? (std::next(at) == ids.end() ? 0 : *std::next(at))
                                       : (at == ids.begin() ? 0 : *std::prev(at));
      const int32_t result = forward ? finder->GetNextRecord(found.data()) : finder->GetPriorRecord(found.data());
      EXPECT_EQ(result == 0 ? GetNameRow(*finder, found.data()).ID : 0, expected);
    }
  };
  auto change = [&](TNORVEXCursor& cursor, int32_t from) {
    // Rows in the gaps next to the probed IDs come in and some probed rows go, on every leaf.
    for (size_t i = static_cast<size_t>(from); i < probes.size(); i += 3) {
      const int32_t id = probes[i];
      if (ids.count(id) != 0) {
        ASSERT_TRUE(cursor.ExactFind(Row(cursor, {id, "", ""}), found.data()));
        cursor.DeleteRecord(found.data(), false);
        ids.erase(id);
      } else {
        test::AppendNameRow(cursor, {id, "L", "F"});
        ids.insert(id);
      }
    }
  };
  probeAll("as appended");
  change(*finder, 0);
  probeAll("changed through the same cursor");
  change(*other, 1);
  probeAll("changed through another cursor");
  other->Free();
}

TEST(SeekRecordHash, ExactFindOnARecordHashKey) {
  TCursorEnvironment env;
  TNORVEXTableStructure s = test::NamesStructure();
  s.IndexCount = 1;
  s.Indexes[1] = TNORVEXIndexDefinition();
  s.Indexes[1].IndexName = "ByHash";
  s.Indexes[1].KeyFields[0] = NORVEX_RECORD_HASH_FIELD;
  s.Indexes[1].KeyUnique = true;
  env.CreateTable("hashed", s);
  TNORVEXCursor* cursor = env.NewCursor("hashed");
  cursor->OpenCursor();
  for (int32_t id = 1; id <= 40; ++id) test::AppendNameRow(*cursor, {id, "Name" + std::to_string(id), "x"});
  cursor->SetIndexName("ByHash");
  EXPECT_EQ(cursor->KeySize(), 17);
  std::vector<uint8_t> record(cursor->RecordSize()), found(cursor->RecordSize());
  // Each record found again by its hash alone.
  cursor->SetIndexPos(0);
  std::vector<std::vector<uint8_t>> records;
  cursor->SetToBegin();
  while (cursor->GetNextRecord(record.data()) == 0) records.push_back(record);
  ASSERT_EQ(records.size(), 40u);
  cursor->SetIndexName("ByHash");
  for (const auto& r : records) {
    std::vector<uint8_t> probe(cursor->RecordSize(), 0);
    std::memcpy(probe.data() + 9, r.data() + 9, 16);  // the hash only
    ASSERT_TRUE(cursor->ExactFind(probe.data(), found.data()));
    EXPECT_EQ(GetNameRow(*cursor, found.data()).ID, GetNameRow(*cursor, r.data()).ID);
    probe[9] ^= 0x5A;
    EXPECT_FALSE(cursor->ExactFind(probe.data(), nullptr));
  }
  cursor->Free();
}

TEST_F(Seek, CompareFindThenTheRecordNumber) {
  TNORVEXCursor* cursor = Open();
  // By (Last, First descending): Ann/Zed, Ann/Bob, Cat/Kay, Cat/Jo, Dee/Al.
  test::AppendNameRow(*cursor, {1, "Cat", "Jo"});
  test::AppendNameRow(*cursor, {2, "Ann", "Bob"});
  test::AppendNameRow(*cursor, {3, "Dee", "Al"});
  test::AppendNameRow(*cursor, {4, "Ann", "Zed"});
  test::AppendNameRow(*cursor, {5, "Cat", "Kay"});
  cursor->SetIndexName("ByName");
  struct Case {
    const char* last;
    const char* first;
    int32_t fields;
    bool result;
    int32_t recordNumber;
  };
  const Case cases[] = {
      {"Cat", "", 1, true, 3},   // the first Cat
      {"Bee", "", 1, false, 3},  // between: the next key, which is above
      {"Ann", "", 1, true, 1},    {"Aa", "", 1, false, 1}, {"Eve", "", 1, true, 5},  // past the end: the last
      {"Cat", "Jo", 0, false, 4},  // the whole key with record ID 0 lies just before Cat/Jo
      {"Dee", "Al", 2, false, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.last) + "/" + c.first + " fields " + std::to_string(c.fields));
    EXPECT_EQ(cursor->CompareFind(Row(*cursor, {0, c.last, c.first}), c.fields), c.result);
    EXPECT_EQ(cursor->GetRecordNumber(), c.recordNumber);
    EXPECT_FALSE(cursor->EOF_());
  }
}

// ---- A locale's collation ----

TEST(SeekLocale, TheCollationDecidesEqualityAndOrder) {
  struct Case {
    const char* last;
    int32_t fields;
    uint16_t partial;
    bool soft;
    bool result;
    const char* landsOn;  // "" the record stood on before
  };
  const uint32_t german = 0x0407;
  for (uint32_t locale : {0u, german}) {
    SCOPED_TRACE("locale " + std::to_string(locale));
    TCursorEnvironment env;  // the engine installs the locales' collation
    ASSERT_TRUE(OSValidLocale(locale));
    env.CreateTable("names", test::NamesStructure(1024, locale));
    TNORVEXCursor* cursor = env.NewCursor("names");
    cursor->OpenCursor();
    test::AppendNameRow(*cursor, {1, "rat", "a"});
    test::AppendNameRow(*cursor, {2, "r\xe9sum\xe9", "b"});
    test::AppendNameRow(*cursor, {3, "rose", "c"});
    cursor->SetIndexName("ByName");  // Last case-sensitive, then First
    const bool g = locale == german;
    // Locale 0: rat < rose < résumé by bytes; the German collation ignores the accents: rat < résumé < rose.
    const Case cases[] = {
        {"resume", 1, 0, false, g, g ? "r\xe9sum\xe9" : "rose"},
        {"res", 0, 3, false, g, g ? "r\xe9sum\xe9" : "rose"},
        {"rt", 1, 0, true, false, g ? "rose" : "r\xe9sum\xe9"},
        {"RAT", 1, 0, true, false, g ? "r\xe9sum\xe9" : "rat"},
    };
    std::vector<uint8_t> search(cursor->RecordSize());
    for (const Case& c : cases) {
      SCOPED_TRACE(c.last);
      cursor->SetToRecordNumber(3);
      PutNameRow(*cursor, search.data(), {0, c.last, ""});
      EXPECT_EQ(cursor->Find(false, search.data(), c.fields, c.soft, c.partial, nullptr), c.result);
      EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).Last, c.landsOn);
    }
    // Bookmarks order by the collation too.
    std::vector<std::vector<uint8_t>> bookmarks;
    std::vector<std::string> walked;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(search.data()) == 0) {
      walked.push_back(GetNameRow(*cursor, search.data()).Last);
      bookmarks.emplace_back(cursor->GetBookmarkSize());
      cursor->GetBookmark(bookmarks.back().data());
    }
    const std::vector<std::string> order = g ? std::vector<std::string>{"rat", "r\xe9sum\xe9", "rose"}
                                             : std::vector<std::string>{"rat", "rose", "r\xe9sum\xe9"};
    EXPECT_EQ(walked, order);
    ASSERT_EQ(bookmarks.size(), 3u);
    EXPECT_EQ(cursor->CompareBookmarks(bookmarks[0].data(), bookmarks[1].data()), -1);
    EXPECT_EQ(cursor->CompareBookmarks(bookmarks[1].data(), bookmarks[2].data()), -1);
    EXPECT_EQ(cursor->CompareBookmarks(bookmarks[2].data(), bookmarks[0].data()), 1);
    EXPECT_TRUE(cursor->SetToBookmark(bookmarks[1].data(), false, false));
    EXPECT_EQ(GetNameRow(*cursor, cursor->CurrentRecord()->Buffer()).Last, walked[1]);
    cursor->Free();
  }
}

// The searches that a remote cursor answers alike.
TEST(SeekCases, ExactSoftAndPartialKeys) {
  test::TLocalSixNames names;
  test::RunSeekCases(*names.Cursor);
}

}  // namespace
}  // namespace norvex
