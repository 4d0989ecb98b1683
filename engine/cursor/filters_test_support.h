#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace test {

// Case tables of filters over the names table, written against the cursor's public operations only: they run
// on a local cursor and on a remote one with the same answers. SQLite holds the same rows and selects what
// each filter must let through.

// The rows of the names table mirrored in SQLite, with the texts of new rows drawn from a fixed seed: two
// oracles fill two tables alike.
class TFilterOracle {
 public:
  TFilterOracle() {
    EXPECT_EQ(sqlite3_open(":memory:", &Db), SQLITE_OK);
    Exec("PRAGMA case_sensitive_like = ON");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, last TEXT, first TEXT)");
  }
  ~TFilterOracle() { sqlite3_close(Db); }
  TFilterOracle(const TFilterOracle&) = delete;
  TFilterOracle& operator=(const TFilterOracle&) = delete;

  void Exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(Db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  std::vector<int32_t> Select(const std::string& sql) {
    sqlite3_stmt* query = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(Db, sql.c_str(), -1, &query, nullptr), SQLITE_OK) << sql;
    std::vector<int32_t> ids;
    while (sqlite3_step(query) == SQLITE_ROW) ids.push_back(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    return ids;
  }
  // One to four characters of "abcAB", the first of them any, the others lower case.
  std::string Text() {
    static const char kChars[] = "abcAB";
    std::string text(1 + Random() % 4, ' ');
    for (size_t i = 0; i < text.size(); ++i) text[i] = kChars[Random() % (i == 0 ? 5 : 3)];
    return text;
  }

  sqlite3* Db = nullptr;
  std::mt19937 Random{2314};
};

// The IDs of the records in the cursor's order, from the beginning.
inline std::vector<int32_t> WalkIDs(TNORVEXCursor& cursor) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  std::vector<int32_t> ids;
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) ids.push_back(GetNameRow(cursor, record.data()).ID);
  return ids;
}

// Deletes the record of the ID through the cursor (any index, kept) and from the oracle.
inline void DeleteFilterRow(TNORVEXCursor& cursor, TFilterOracle& oracle, int32_t id) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  const uint8_t saved = cursor.IndexPos();
  cursor.SetIndexPos(0);
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    if (GetNameRow(cursor, record.data()).ID != id) continue;
    cursor.DeleteRecord(record.data(), true);
    cursor.SetIndexPos(saved);
    oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(id));
    return;
  }
  cursor.SetIndexPos(saved);
  ADD_FAILURE() << "no record " << id;
}

// Rows 1..count (slot = ID) with drawn names, then every seventh deleted.
inline void FillFilterRows(TNORVEXCursor& cursor, TFilterOracle& oracle, int32_t count) {
  for (int32_t id = 1; id <= count; ++id) {
    const TNameRow row{id, oracle.Text(), oracle.Text()};
    AppendNameRow(cursor, row);
    oracle.Exec("INSERT INTO t VALUES(" + std::to_string(id) + ", '" + row.Last + "', '" + row.First + "')");
  }
  for (int32_t id = count - count % 7; id >= 7; id -= 7) DeleteFilterRow(cursor, oracle, id);
}

inline int32_t AddTextFilter(TNORVEXCursor& cursor, const std::string& text, TNORVEXAddFilterOptions options = {}) {
  int32_t handle = 0;
  cursor.AddFilter(nullptr, text.c_str(), nullptr, false, nullptr, options, handle);
  return handle;
}

// Over 300 rows filled by FillFilterRows: each filter, in the order of index ByName (with and without a
// range) and of the primary index, walks and counts the rows SQLite selects. With an index name given, only
// that order.
inline void RunFilterSelectCases(TNORVEXCursor& cursor, TFilterOracle& oracle, const char* onlyIndex = nullptr) {
  struct Case {
    const char* filter;
    const char* where;
  };
  const Case cases[] = {
      {"ID > 150", nullptr},
      {"ID <= 20 OR ID >= 290", nullptr},
      {"Last = 'ab'", "last = 'ab'"},
      {"Last <> 'ab' AND First < 'b'", "last <> 'ab' AND first < 'b'"},
      {"NOT (Last > 'b')", "NOT (last > 'b')"},
      {"Last LIKE 'a%'", "last LIKE 'a%'"},
      {"First LIKE '%c'", "first LIKE '%c'"},
      {"Last NOT LIKE '_b%'", "last NOT LIKE '_b%'"},
      {"ID IN (3, 5, 8, 13, 21, 34, 55, 89, 144, 233)", nullptr},
      {"ID NOT IN (3, 5, 8)", nullptr},
      {"ID BETWEEN 40 AND 60", nullptr},
      {"ID NOT BETWEEN 40 AND 260", nullptr},
      {"UPPER(Last) = 'AB'", "upper(last) = 'AB'"},
      {"UPPER(First) LIKE 'B%'", "upper(first) LIKE 'B%'"},
      {"Last = 'ab*'", "last LIKE 'ab%'"},
      {"(ID < 100 AND Last >= 'b') OR First = 'a'", "(ID < 100 AND last >= 'b') OR first = 'a'"},
      {"1 = 1", "1 = 1"},
      {"1 = 0", "1 = 0"},
      {"'b' < Last", "last > 'b'"},
  };
  struct Order {
    const char* index;
    const char* orderBy;
  };
  const Order orders[] = {{"ByName", "last, first DESC, id"}, {"", "id"}};
  for (const Case& c : cases) {
    for (const Order& o : orders) {
      if (onlyIndex != nullptr && std::string(onlyIndex) != o.index) continue;
      SCOPED_TRACE(std::string(c.filter) + " on index '" + o.index + "'");
      cursor.SetIndexName(o.index);
      const int32_t handle = AddTextFilter(cursor, c.filter);
      cursor.ActivateFilter(handle);
      const std::string where = c.where != nullptr ? c.where : c.filter;
      const std::vector<int32_t> expected =
          oracle.Select("SELECT id FROM t WHERE " + where + " ORDER BY " + o.orderBy);
      EXPECT_EQ(WalkIDs(cursor), expected);
      EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(expected.size()));
      if (std::string(o.index) == "ByName") {
        std::vector<uint8_t> low(cursor.RecordSize()), high(cursor.RecordSize());
        PutNameRow(cursor, low.data(), {0, "a", ""});
        PutNameRow(cursor, high.data(), {0, "b", ""});
        cursor.SetRange(false, low.data(), 1, high.data(), 1);
        const std::vector<int32_t> ranged = oracle.Select("SELECT id FROM t WHERE (" + where +
                                                          ") AND last >= 'a' AND last <= 'b' ORDER BY " + o.orderBy);
        EXPECT_EQ(WalkIDs(cursor), ranged);
        EXPECT_EQ(cursor.GetRecordCount(), static_cast<int32_t>(ranged.size()));
        cursor.ResetRange();
      }
      cursor.DropFilter(handle);
      EXPECT_EQ(cursor.FilterCount(), 0);
    }
  }
}

// Over 20 rows filled by FillFilterRows: the 64-filter limit, handle 0 for every filter, the errors of a bad
// filter, and the order of filters that use the bitmaps of those ahead.
inline void RunFilterListCases(TNORVEXCursor& cursor) {
  std::vector<int32_t> handles;
  for (int i = 0; i < 64; ++i) handles.push_back(AddTextFilter(cursor, "ID > " + std::to_string(i)));
  int32_t extra = -1;
  EXPECT_EQ(ErrorOf([&] { cursor.AddFilter(nullptr, "ID > 0", nullptr, false, nullptr, {}, extra); }),
            NORVEX_INTERNALLIMIT);
  EXPECT_EQ(cursor.FilterCount(), 64);
  for (int32_t handle : handles) EXPECT_EQ(cursor.FindFilter(handle)->Handle(), handle);
  cursor.DropFilter(0);
  EXPECT_EQ(cursor.FilterCount(), 0);
  EXPECT_EQ(ErrorOf([&] { cursor.FindFilter(handles[3]); }), NORVEX_NOSUCHFILTER);
  EXPECT_EQ(ErrorOf([&] { cursor.ActivateFilter(99); }), NORVEX_NOSUCHFILTER);

  struct Bad {
    const char* text;
    const char* message;
  };
  const Bad bads[] = {{nullptr, "invalid filter specified"},
                      {"ID + 1", "filter expression must be a boolean expression"},
                      {"Nowhere = 1", nullptr},
                      {"ID > ", nullptr}};
  for (const Bad& bad : bads) {
    SCOPED_TRACE(bad.text != nullptr ? bad.text : "(none)");
    int32_t handle = -1;
    try {
      cursor.AddFilter(nullptr, bad.text, nullptr, false, nullptr, {}, handle);
      ADD_FAILURE() << "no error";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_INVALIDFILTER);
      if (bad.message != nullptr) {
        EXPECT_NE(std::string(e.what()).find(bad.message), std::string::npos) << e.what();
      }
    }
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(cursor.FilterCount(), 0);
  }
  // A failed add gives back its handle: the next filter gets number 1.
  EXPECT_EQ(AddTextFilter(cursor, "ID > 1"), 1);
  cursor.DropFilter(0);

  // Filters that stand alone come before those that use the bitmaps of the ones ahead.
  const int32_t a = AddTextFilter(cursor, "ID > 2");
  const int32_t b = AddTextFilter(cursor, "ID < 18");
  const int32_t existing = AddTextFilter(cursor, "ID <> 10", {.UseExisting = true});
  const int32_t c = AddTextFilter(cursor, "ID <> 11");
  std::vector<int32_t> order;
  for (const TNORVEXFilter* f : cursor.Filters()) order.push_back(f->Handle());
  EXPECT_EQ(order, (std::vector<int32_t>{a, b, c, existing}));
  cursor.ActivateFilter(0);
  EXPECT_EQ(WalkIDs(cursor), (std::vector<int32_t>{3, 4, 5, 6, 8, 9, 12, 13, 15, 16, 17}));
  EXPECT_EQ(cursor.GetRecordCount(), 11);
  cursor.DeactivateFilter(existing);
  EXPECT_EQ(WalkIDs(cursor), (std::vector<int32_t>{3, 4, 5, 6, 8, 9, 10, 12, 13, 15, 16, 17}));
  cursor.DeactivateFilter(0);
  EXPECT_EQ(WalkIDs(cursor).size(), 18u);
  EXPECT_EQ(cursor.GetRecordCount(), 18);
  cursor.DropFilter(0);
  EXPECT_EQ(cursor.FilterCount(), 0);
}

// What a callback filter hears and answers.
struct TCallbackCounter {
  std::set<int32_t> Accepted;
  std::vector<int32_t> Calls;
  TNORVEXCursor* Cursor = nullptr;  // the cursor the callback must be handed
  int32_t Raise = 0;
  uint16_t RaiseCode = 0;
};

// Over the names table filled by FillFilterRows (slot = ID): accepts the IDs of the counter.
inline bool CountingCallback(void* clientData, TNORVEXCursor* cursor, int32_t recordSize, uint8_t* recordBuffer,
                             int32_t recordNumber) {
  auto* counter = static_cast<TCallbackCounter*>(clientData);
  if (counter->Cursor != nullptr) {
    EXPECT_EQ(cursor, counter->Cursor);
  }
  EXPECT_EQ(recordSize, cursor->RecordSize());
  const int32_t id = GetNameRow(*cursor, recordBuffer).ID;
  EXPECT_EQ(id, recordNumber);  // slots hold the IDs in order
  counter->Calls.push_back(id);
  if (id == counter->Raise) throw ENORVEXEngineError(counter->RaiseCode);
  return counter->Accepted.count(id) != 0;
}

// Over 40 rows filled by FillFilterRows: a callback filter alone and behind others (asked only about their
// candidates), a record gone (8708) left out, and any other error of the callback passed out.
inline void RunCallbackFilterCases(TNORVEXCursor& cursor) {
  TCallbackCounter counter;
  counter.Cursor = &cursor;
  counter.Accepted = {1, 2, 5, 7, 9, 20, 33, 40};
  int32_t handle = 0;
  cursor.AddFilter(&counter, nullptr, nullptr, false, CountingCallback, {}, handle);
  EXPECT_FALSE(cursor.HasCallbackFilters());
  cursor.ActivateFilter(handle);
  EXPECT_TRUE(cursor.HasCallbackFilters());
  EXPECT_EQ(WalkIDs(cursor), (std::vector<int32_t>{1, 2, 5, 9, 20, 33, 40}));  // 7 is deleted
  EXPECT_EQ(cursor.GetRecordCount(), 7);
  cursor.DropFilter(0);
  EXPECT_FALSE(cursor.HasCallbackFilters());

  // Using existing bitmaps: called only for the records that pass the filters ahead.
  AddTextFilter(cursor, "ID <= 10");
  TCallbackCounter behind;
  behind.Cursor = &cursor;
  behind.Accepted = {2, 3, 4, 8};
  cursor.AddFilter(&behind, nullptr, nullptr, false, CountingCallback, {.UseExisting = true}, handle);
  AddTextFilter(cursor, "ID >= 3");
  cursor.ActivateFilter(0);
  // The evaluation visits the candidates in slot order; repositioning may verify the current record again.
  EXPECT_GE(behind.Calls.size(), 7u);
  if (behind.Calls.size() >= 7) {
    EXPECT_EQ(std::vector<int32_t>(behind.Calls.begin(), behind.Calls.begin() + 7),
              (std::vector<int32_t>{3, 4, 5, 6, 8, 9, 10}));
  }
  EXPECT_EQ(std::set<int32_t>(behind.Calls.begin(), behind.Calls.end()), (std::set<int32_t>{3, 4, 5, 6, 8, 9, 10}));
  EXPECT_EQ(WalkIDs(cursor), (std::vector<int32_t>{3, 4, 8}));
  EXPECT_EQ(cursor.GetRecordCount(), 3);
  cursor.DropFilter(0);

  // 8708 leaves the record out and the scan goes on; any other error passes out.
  TCallbackCounter raising;
  raising.Cursor = &cursor;
  raising.Accepted = {4, 5, 6};
  raising.Raise = 5;
  raising.RaiseCode = NORVEX_KEYORRECDELETED;
  cursor.AddFilter(&raising, nullptr, nullptr, false, CountingCallback, {}, handle);
  cursor.ActivateFilter(handle);
  EXPECT_EQ(WalkIDs(cursor), (std::vector<int32_t>{4, 6}));
  cursor.DropFilter(0);
  raising.RaiseCode = NORVEX_INDEXCORRUPT;
  cursor.AddFilter(&raising, nullptr, nullptr, false, CountingCallback, {}, handle);
  EXPECT_EQ(ErrorOf([&] { cursor.ActivateFilter(handle); }), NORVEX_INDEXCORRUPT);
  cursor.DropFilter(0);
  EXPECT_EQ(WalkIDs(cursor).size(), 35u);
}

}  // namespace test
}  // namespace norvex
