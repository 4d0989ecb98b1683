#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"

namespace norvex {
namespace test {

// The names table of the navigation tests: ID (integer), Last and First (strings of 12). Indexes: the primary
// index on ID (unique), "ByLast" (Last, case-insensitive), "ByName" (Last, First descending) and "ByFirst"
// (First, kept without key statistics).
inline TNORVEXTableStructure NamesStructure(int32_t indexPageSize = 1024, uint32_t localeID = 0) {
  TNORVEXTableStructure s;
  s.LocaleID = localeID;
  s.IndexPageSize = indexPageSize;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Last", NORVEX_STRING, 12),
              MakeField(3, "First", NORVEX_STRING, 12)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 3;
  s.Indexes[1].IndexName = "ByLast";
  s.Indexes[1].KeyFields[0] = 2;
  s.Indexes[1].KeyCaseInsensitive = true;
  s.Indexes[2].IndexName = "ByName";
  s.Indexes[2].KeyFields[0] = 2;
  s.Indexes[2].KeyFields[1] = 3;
  s.Indexes[2].KeyDescendingFields[1] = true;
  s.Indexes[3].IndexName = "ByFirst";
  s.Indexes[3].KeyFields[0] = 3;
  s.Indexes[3].NoKeyStatistics = true;
  return s;
}

// One row of the names table; an empty text is a blank field.
struct TNameRow {
  int32_t ID = 0;
  std::string Last;
  std::string First;
};

inline void PutNameRow(TNORVEXCursor& cursor, uint8_t* record, const TNameRow& row) {
  cursor.InitRecord(record);
  cursor.PutField(1, record, &row.ID, false, false);
  cursor.PutField(2, record, row.Last.c_str(), false, false);
  cursor.PutField(3, record, row.First.c_str(), false, false);
}

inline TNameRow GetNameRow(TNORVEXCursor& cursor, const uint8_t* record) {
  TNameRow row;
  char text[16] = {};
  bool blank = false;
  cursor.GetField(1, record, &row.ID, blank);
  cursor.GetField(2, record, text, blank);
  row.Last = blank ? "" : text;
  std::memset(text, 0, sizeof(text));
  cursor.GetField(3, record, text, blank);
  row.First = blank ? "" : text;
  return row;
}

// Appends a row through the cursor (range and filters refreshed).
inline void AppendNameRow(TNORVEXCursor& cursor, const TNameRow& row) {
  std::vector<uint8_t> record(cursor.RecordSize(), 0);
  PutNameRow(cursor, record.data(), row);
  cursor.AppendRecord(record.data(), true, true, false, false, false);
}

}  // namespace test
}  // namespace norvex
