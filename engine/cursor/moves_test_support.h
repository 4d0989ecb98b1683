#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace test {

// Case tables of moves, key searches, locates and bookmarks over the six rows below, written against the
// cursor's public operations only: they run on a local cursor and on a remote one with the same answers.
// Every table starts from a cursor just opened on the names table holding SixNames and leaves it open.

// IDs 10, 20, .. 60 with last names "A" .. "F" and first names "a" .. "f".
inline std::vector<TNameRow> SixNames() {
  std::vector<TNameRow> rows;
  for (int i = 0; i < 6; ++i)
    rows.push_back({10 * (i + 1), std::string(1, static_cast<char>('A' + i)),
                    std::string(1, static_cast<char>('a' + i))});
  return rows;
}

// A local database with the names table holding SixNames, and a cursor open on it.
struct TLocalSixNames {
  TLocalSixNames() {
    Env.CreateTable("names", NamesStructure());
    Cursor = Open();
    for (const TNameRow& row : SixNames()) AppendNameRow(*Cursor, row);
    Cursor->SetToBegin();
  }
  TNORVEXCursor* Open() {
    TNORVEXCursor* cursor = Env.NewCursor("names");
    cursor->OpenCursor();
    return cursor;
  }
  TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;
};

// The ID of the record the cursor stands on, 0 when it stands on none. Every index of the names table orders
// SixNames by ID, so outside a range the record number names the record.
inline int32_t CurrentID(const TNORVEXCursor& cursor) {
  return cursor.BOF() || cursor.EOF_() ? 0 : 10 * cursor.GetRecordNumber();
}

// The ID a next or prior move delivered, or the move's result code negated.
inline int32_t Delivered(TNORVEXCursor& cursor, bool forward) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  const int32_t result = forward ? cursor.GetNextRecord(record.data()) : cursor.GetPriorRecord(record.data());
  return result == 0 ? GetNameRow(cursor, record.data()).ID : -result;
}

// A record holding the values a search or a range is built from.
inline std::vector<uint8_t> NameRecord(TNORVEXCursor& cursor, const TNameRow& row) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  PutNameRow(cursor, record.data(), row);
  return record;
}

// Moves through indexes and ranges: what each step delivers and where the cursor then stands.
inline void RunMoveCases(TNORVEXCursor& c) {
  struct Case {
    const char* name;
    std::function<int32_t()> move;  // the ID seen
    int32_t id;
    bool bof, eof;
    int32_t recordNumber, recordCount;
  };
  auto range = [&c](const std::string& from, const std::string& to) {
    std::vector<uint8_t> low = NameRecord(c, {0, from, ""});
    std::vector<uint8_t> high = NameRecord(c, {0, to, ""});
    c.SetRange(false, low.data(), 1, high.data(), 1);
  };
  const Case cases[] = {
      {"begin stands before the first",
       [&] {
         c.SetToBegin();
         return CurrentID(c);
       },
       0, true, false, 1, 6},
      {"next delivers the first", [&] { return Delivered(c, true); }, 10, false, false, 1, 6},
      {"next again the second", [&] { return Delivered(c, true); }, 20, false, false, 2, 6},
      {"prior goes back to the first", [&] { return Delivered(c, false); }, 10, false, false, 1, 6},
      {"prior before the first is BOF", [&] { return Delivered(c, false); }, -NORVEX_BOF, true, false, 1, 6},
      {"end stands after the last",
       [&] {
         c.SetToEnd();
         return CurrentID(c);
       },
       0, false, true, 6, 6},
      {"prior after end delivers the last", [&] { return Delivered(c, false); }, 60, false, false, 6, 6},
      {"next after the last is EOF", [&] { return Delivered(c, true); }, -NORVEX_EOF, false, true, 6, 6},
      {"record number 4",
       [&] {
         c.SetToRecordNumber(4);
         return CurrentID(c);
       },
       40, false, false, 4, 6},
      {"a record number beyond the count is EOF",
       [&] {
         c.SetToRecordNumber(7);
         return CurrentID(c);
       },
       0, false, true, 6, 6},
      {"record number 0 is BOF",
       [&] {
         c.SetToRecordNumber(0);
         return CurrentID(c);
       },
       0, true, false, 1, 6},
      {"next from record 3 on another index keeps the record's place",
       [&] {
         c.SetToRecordNumber(3);
         c.SetIndexName("ByName");
         return Delivered(c, true);
       },
       40, false, false, 4, 6},
      {"a range B .. D on ByLast",
       [&] {
         c.SetIndexName("ByLast");
         range("b", "D");
         c.SetToBegin();
         return Delivered(c, true);
       },
       20, false, false, 1, 3},
      {"the range ends after D",
       [&] {
         c.SetToEnd();
         return Delivered(c, false);
       },
       40, false, false, 3, 3},
      {"next beyond the range is EOF",
       [&] {
         Delivered(c, true);
         return Delivered(c, true);
       },
       -NORVEX_EOF, false, true, 3, 3},
      {"the range reset",
       [&] {
         c.ResetRange();
         c.SetToEnd();
         return Delivered(c, false);
       },
       60, false, false, 6, 6},
      {"an empty name is the primary index",
       [&] {
         c.SetIndexName("");
         c.SetToRecordNumber(2);
         return CurrentID(c);
       },
       20, false, false, 2, 6},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.move(), k.id);
    EXPECT_EQ(c.BOF(), k.bof);
    EXPECT_EQ(c.EOF_(), k.eof);
    EXPECT_EQ(c.GetRecordNumber(), k.recordNumber);
    EXPECT_EQ(c.GetRecordCount(), k.recordCount);
  }
  EXPECT_EQ(ErrorOf([&] { c.SetIndexName("NoSuchIndex"); }), NORVEX_INVALIDINDEXNAME);
  EXPECT_EQ(c.IndexPos(), 0);
}

// Key searches with keys built from records: exact, soft (true only for an equal key, the cursor then on the
// next key) and on fewer fields, on unique and case-insensitive indexes, and the record handed back.
inline void RunSeekCases(TNORVEXCursor& c) {
  struct Case {
    const char* index;
    TNameRow values;
    int32_t fields;
    bool soft;
    bool found;
    int32_t id;  // the record then current; -1: not asked
  };
  const Case cases[] = {
      {"", {30, "", ""}, 1, false, true, 30},         {"", {35, "", ""}, 1, false, false, -1},
      {"", {35, "", ""}, 1, true, false, 40},         {"", {5, "", ""}, 1, true, false, 10},
      {"ByLast", {0, "d", ""}, 1, false, true, 40},   {"ByLast", {0, "DD", ""}, 1, false, false, -1},
      {"ByLast", {0, "cz", ""}, 1, true, false, 40},  {"ByLast", {0, "c", ""}, 1, true, true, 30},
      {"ByName", {0, "E", "e"}, 2, false, true, 50},  {"ByName", {0, "E", ""}, 1, false, true, 50},
      {"ByName", {0, "E", "x"}, 2, false, false, -1}, {"ByFirst", {0, "", "b"}, 1, false, true, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.index) + " " + std::to_string(k.values.ID) + " " + k.values.Last + " " +
                 k.values.First + (k.soft ? " soft" : ""));
    c.SetIndexName(k.index);
    std::vector<uint8_t> key = NameRecord(c, k.values);
    std::vector<uint8_t> found(c.RecordSize(), 0);
    EXPECT_EQ(c.Find(false, key.data(), k.fields, k.soft, 0, found.data()), k.found);
    if (k.id < 0) continue;
    EXPECT_EQ(GetNameRow(c, found.data()).ID, k.id);
    EXPECT_EQ(CurrentID(c), k.id);
  }
  c.SetIndexName("");
  EXPECT_FALSE(c.Find(false, nullptr, 1, false, 0, nullptr)) << "no buffer, no search";
  // A key given as it stands: the primary index's key of 20 is its not-null byte and the value.
  std::vector<uint8_t> key(c.KeySize(), 0);
  std::vector<uint8_t> record = NameRecord(c, {20, "", ""});
  c.GetKeyValues(record.data(), key.data());
  EXPECT_TRUE(c.Find(true, key.data(), 1, false, 0, nullptr));
  EXPECT_EQ(CurrentID(c), 20);
}

// Locates by one or more fields, with and without regard to case, through an index or without one.
inline void RunLocateCases(TNORVEXCursor& c) {
  struct Case {
    std::vector<int16_t> fields;
    TNameRow values;
    bool caseInsensitive;
    bool found;
    int32_t id;
  };
  const Case cases[] = {
      {{2}, {0, "C", ""}, false, true, 30},     {{2}, {0, "c", ""}, true, true, 30},
      {{2}, {0, "c", ""}, false, false, -1},    {{3}, {0, "", "e"}, false, true, 50},
      {{2, 3}, {0, "D", "d"}, false, true, 40}, {{2, 3}, {0, "D", "x"}, false, false, -1},
      {{1}, {60, "", ""}, false, true, 60},     {{3, 1}, {20, "", "b"}, false, true, 20},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.fields.size()) + " fields " + k.values.Last + k.values.First +
                 (k.caseInsensitive ? " case-insensitive" : ""));
    std::vector<uint8_t> values = NameRecord(c, k.values);
    std::vector<uint8_t> found(c.RecordSize(), 0);
    EXPECT_EQ(c.Locate(static_cast<uint16_t>(k.fields.size()), k.fields.data(), values.data(),
                       k.caseInsensitive, 0, found.data()),
              k.found);
    if (k.id < 0) continue;
    EXPECT_EQ(GetNameRow(c, found.data()).ID, k.id);
    EXPECT_EQ(CurrentID(c), k.id);
  }
  const int16_t field = 2;
  EXPECT_FALSE(c.Locate(1, &field, nullptr, false, 0, nullptr)) << "no buffer, no search";
}

// Bookmarks taken and gone back to, compared, and a cursor put on another cursor's record.
inline void RunBookmarkCases(TNORVEXCursor& c, TNORVEXCursor& other) {
  struct Case {
    const char* index;
    int32_t recordNumber;
    int32_t id;
  };
  const Case cases[] = {{"", 3, 30}, {"ByLast", 5, 50}, {"ByName", 1, 10}, {"ByFirst", 6, 60}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("index '") + k.index + "'");
    c.SetIndexName(k.index);
    c.SetToRecordNumber(k.recordNumber);
    std::vector<uint8_t> mark(static_cast<size_t>(c.GetBookmarkSize()), 0);
    c.GetBookmark(mark.data());
    c.SetToEnd();
    EXPECT_TRUE(c.SetToBookmark(mark.data(), false, false));
    EXPECT_EQ(CurrentID(c), k.id);
    EXPECT_EQ(c.GetRecordNumber(), k.recordNumber);
    std::vector<uint8_t> first(mark.size(), 0);
    c.SetToRecordNumber(1);
    c.GetBookmark(first.data());
    EXPECT_EQ(c.CompareBookmarks(first.data(), mark.data()), k.recordNumber == 1 ? 0 : -1);
    EXPECT_EQ(c.CompareBookmarks(mark.data(), first.data()), k.recordNumber == 1 ? 0 : 1);
  }
  c.SetIndexName("");
  EXPECT_FALSE(c.SetToBookmark(nullptr, false, false));
  // The other cursor, on another index, stands on 40: this one goes there on its own index.
  other.SetIndexName("ByName");
  other.SetToRecordNumber(4);
  c.SetToEnd();
  c.SetToCursor(other);
  EXPECT_EQ(CurrentID(c), 40);
  EXPECT_EQ(c.GetRecordNumber(), 4);
}

}  // namespace test
}  // namespace norvex
