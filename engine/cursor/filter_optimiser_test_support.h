#pragma once

// Test support for the filter optimiser: a table with a field of each orderable type and indexes of every kind
// on them, filled with generated rows (NULLs, duplicates, type limits, deleted slots), and the set of records
// that the evaluator lets through a filter's built tree, read record by record.

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_filter.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/index_key_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/foundation/expr/expr_evaluator.h"
#include "engine/foundation/expr/expr_values.h"
#include "engine/foundation/index_definition.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace test {

// Field positions of the mix table.
enum TMixField : int16_t { mfID = 1, mfS, mfI, mfL, mfF, mfD, mfB, mfName, mfFlag };

// ID integer (primary, unique); S smallint; I integer; L largeint; F float; D date; B BCD (2 places); Name
// string of 10; Flag boolean. Secondary indexes (non-unique) on every field but ID, of the three compression
// kinds, one without key statistics (L), and three on Name: case-sensitive, case-insensitive, and (Name, ID)
// with the larger key. flipped turns every first field's direction round.
inline TNORVEXTableStructure MixStructure(bool flipped, uint32_t localeID = 0) {
  TNORVEXTableStructure s;
  s.LocaleID = localeID;
  s.IndexPageSize = 1024;
  s.Fields = {MakeField(mfID, "ID", NORVEX_INTEGER), MakeField(mfS, "S", NORVEX_SMALLINT),
              MakeField(mfI, "I", NORVEX_INTEGER),   MakeField(mfL, "L", NORVEX_LARGEINT),
              MakeField(mfF, "F", NORVEX_FLOAT),     MakeField(mfD, "D", NORVEX_DATE),
              MakeField(mfB, "B", NORVEX_BCD, 12),   MakeField(mfName, "Name", NORVEX_STRING, 10),
              MakeField(mfFlag, "Flag", NORVEX_BOOLEAN)};
  s.Fields[mfB - 1].Decimals = 2;
  const bool d = flipped;
  s.Indexes[0] = MakeIndex("", {mfID}, true);
  s.Indexes[1] = MakeIndex("ByS", {mfS}, false, false, {d}, NORVEX_KEY_COMPRESS_FULL);
  s.Indexes[2] = MakeIndex("ByI", {mfI}, false, false, {!d}, NORVEX_KEY_COMPRESS_DUPLICATE);
  s.Indexes[3] = MakeIndex("ByL", {mfL}, false, false, {d}, NORVEX_KEY_COMPRESS_TRAILING, true);
  s.Indexes[4] = MakeIndex("ByF", {mfF}, false, false, {!d});
  s.Indexes[5] = MakeIndex("ByD", {mfD}, false, false, {d});
  s.Indexes[6] = MakeIndex("ByB", {mfB}, false, false, {!d});
  s.Indexes[7] = MakeIndex("ByName", {mfName}, false, false, {!d});
  s.Indexes[8] = MakeIndex("ByNameCI", {mfName}, false, true, {d}, NORVEX_KEY_COMPRESS_FULL);
  s.Indexes[9] = MakeIndex("ByNameID", {mfName, mfID}, true, false, {d});
  s.Indexes[10] = MakeIndex("ByFlag", {mfFlag}, false);
  s.IndexCount = 10;
  return s;
}

// Day 45000 is 2023-03-15; rows hold days 44990 .. 45010 (2023-03-05 .. 2023-03-25).
inline std::string DateLiteral(int32_t day) {
  const int32_t dayOfMonth = 15 + (day - 45000);
  char text[48];
  std::snprintf(text, sizeof(text), "CAST('2023-03-%02d' AS DATE)", dayOfMonth);
  return text;
}

// Generated rows: slot n holds ID n; every ninth is deleted afterwards.
class TMixRows {
 public:
  explicit TMixRows(uint32_t seed) : Random(seed) {}

  int32_t Pick(int32_t n) { return static_cast<int32_t>(Random() % static_cast<uint32_t>(n)); }
  bool Chance(int32_t percent) { return Pick(100) < percent; }

  std::string Text() {
    static const std::vector<std::string> kPieces = {"a", "b", "A", "B", "_", "[", "`", "z", "Z", "\xE0",
                                                     "\xE9", "\xC9", "\xFE", "\xDE", "ab", "aB"};
    std::string text;
    const int32_t parts = 1 + Pick(4);
    for (int32_t i = 0; i < parts && text.size() < 10; ++i) text += kPieces[static_cast<size_t>(Pick(16))];
    if (Chance(5)) text = "abcdefghij";
    return text.substr(0, 10);
  }

  void Fill(TNORVEXCursor& cursor, int32_t count) {
    for (int32_t id = 1; id <= count; ++id) {
      TRecordBytes row(cursor);
      row.I32(mfID, id);
      if (!Chance(12)) {
        static const int16_t kSmall[] = {-32768, 32767, 0, 1, -1, 5, -5, 100};
        row.I16(mfS, Chance(40) ? kSmall[Pick(8)] : static_cast<int16_t>(Pick(13) - 6));
      }
      if (!Chance(12)) {
        static const int32_t kInt[] = {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0};
        row.I32(mfI, Chance(15) ? kInt[Pick(3)] : Pick(41) - 20);
      }
      if (!Chance(12)) {
        static const int64_t kLarge[] = {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()};
        row.I64(mfL, Chance(15) ? kLarge[Pick(2)] : static_cast<int64_t>(Pick(41) - 20) * 1000000000000LL);
      }
      if (!Chance(12)) {
        static const double kFloat[] = {-0.0, 0.0, 1.5, -2.25, 1e300, -1e300, 0.5};
        row.F64(mfF, kFloat[Pick(7)]);
      }
      if (!Chance(12)) row.I32(mfD, 44990 + Pick(21));
      if (!Chance(12)) row.Bcd(mfB, CurrToTBCD(static_cast<Currency>(Pick(41) - 20) * 2500, 2));
      if (!Chance(12)) row.Text(mfName, Text());
      if (!Chance(12)) row.U16(mfFlag, static_cast<uint16_t>(Pick(2)));
      cursor.AppendRecord(row.Data(), false, true, false, false, false);
    }
    for (int32_t id = 9; id <= count; id += 9) DeleteSlot(cursor, id);
  }

  static void DeleteSlot(TNORVEXCursor& cursor, int32_t id) {
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    const uint8_t saved = cursor.IndexPos();
    cursor.SetIndexPos(0);
    TRecordBytes key(cursor);
    key.I32(mfID, id);
    if (cursor.Find(false, key.Data(), 1, false, 0, record.data())) cursor.DeleteRecord(record.data(), true);
    cursor.SetIndexPos(saved);
  }

  std::mt19937 Random;
};

// The live slots for which the evaluator gives true on the tree, read record by record.
inline std::set<int32_t> EvaluatedSlots(TNORVEXCursor& cursor, TNORVEXExprToken* tree) {
  std::set<int32_t> slots;
  std::vector<uint8_t> buffer(cursor.RecordSize());
  for (int32_t slot = 1; slot <= cursor.GetPhysicalRecordsUsed(); ++slot) {
    TNORVEXRecord* record = nullptr;
    if (!cursor.GetRecord(slot, 1, TNORVEXReadDirection::rdNone, record, false)) continue;
    const bool live = record->GetStatus() != NORVEX_RECORD_DELETED;
    std::memcpy(buffer.data(), record->Buffer(), buffer.size());
    cursor.PutRecord(record);
    if (!live) continue;
    EvaluateExpressionToken(tree, buffer.data(), static_cast<TNORVEXHandleObject*>(&cursor), cursor.GetLocaleID(),
                            TNORVEXCursor::EvaluateFilterFieldData);
    if (GetNative<uint16_t>(tree->Value()) != 0) slots.insert(slot);
  }
  return slots;
}

inline std::set<int32_t> BitmapSlots(const TNORVEXSparseBitmap& bitmap) {
  std::set<int32_t> slots;
  int32_t slot = 0;
  while (bitmap.NextBitSet(slot)) slots.insert(slot);
  return slots;
}

}  // namespace test
}  // namespace norvex
