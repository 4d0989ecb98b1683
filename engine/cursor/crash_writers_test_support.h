#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"

namespace norvex {
namespace test {

// The database that the crash writers share: four tables of one layout.
//   steps   single rows appended, modified and deleted one at a time
//   orders  one row per transaction (the oldest deleted again), plus a totals row (Key 0) every transaction
//           rewrites
//   lines   one to four rows per transaction, plus a totals row (Key 0) every transaction rewrites
//   docs    rows Key 1 .. kCrashDocRows made once, whose BLOBs are rewritten
// A row is named by (table, Key, Line); every other value of it derives from that name and the transaction
// that wrote it last (Tx), so that a reader can tell a whole row from a mixed one.
constexpr int32_t kCrashKey = 1;
constexpr int32_t kCrashLine = 2;
constexpr int32_t kCrashTx = 3;
constexpr int32_t kCrashValue = 4;   // string 40
constexpr int32_t kCrashNotes = 5;   // memo, stored as it is
constexpr int32_t kCrashPacked = 6;  // BLOB stored compressed
constexpr int32_t kCrashDocRows = 32;

inline const char* const kCrashTables[] = {"steps", "orders", "lines", "docs"};

inline TNORVEXTableStructure CrashTableStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 1024;
  s.BlobBlockSize = 512;
  s.Fields = {MakeField(1, "Key", NORVEX_INTEGER),
              MakeField(2, "Line", NORVEX_INTEGER),
              MakeField(3, "Tx", NORVEX_INTEGER),
              MakeField(4, "Value", NORVEX_STRING, 40),
              MakeField(5, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(6, "Packed", NORVEX_BLOB)};
  s.Fields[5].Compression = 6;
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyFields[1] = 2;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByValue";
  s.Indexes[1].KeyFields[0] = 4;
  return s;
}

// A well-mixed 64-bit hash of the row's name, its transaction and a salt.
inline uint64_t CrashHash(int table, int32_t key, int32_t line, int32_t tx, uint64_t salt) {
  uint64_t x = salt * 0x9E3779B97F4A7C15ull;
  for (uint64_t part : {static_cast<uint64_t>(table), static_cast<uint64_t>(static_cast<uint32_t>(key)),
                        static_cast<uint64_t>(static_cast<uint32_t>(line)),
                        static_cast<uint64_t>(static_cast<uint32_t>(tx))}) {
    x ^= part + 0x9E3779B97F4A7C15ull + (x << 6) + (x >> 2);
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
  }
  return x;
}

// The Value field of the row version.
inline std::string CrashValue(int table, int32_t key, int32_t line, int32_t tx) {
  return "v" + std::to_string(tx) + "." + std::to_string(key) + "." + std::to_string(line) + "." +
         std::to_string(CrashHash(table, key, line, tx, 1) % 1000000007u);
}

// The BLOB of the row version in the field (kCrashNotes or kCrashPacked): empty now and then, else up to a
// few blocks (docs rows up to about ten). The text names the version at the front and every 64 bytes, so
// that blocks moved between BLOBs are told apart.
inline std::string CrashBlob(int table, int32_t key, int32_t line, int32_t tx, int32_t field) {
  const uint64_t h = CrashHash(table, key, line, tx, static_cast<uint64_t>(field) + 7);
  if (h % 8 == 0) return {};
  const size_t limit = table == 3 ? 5000 : 1200;
  const size_t size = 1 + static_cast<size_t>((h >> 8) % limit);
  const std::string mark = "<" + std::to_string(table) + ":" + std::to_string(key) + ":" +
                           std::to_string(line) + ":" + std::to_string(tx) + ":" + std::to_string(field) +
                           ">";
  std::string text;
  text.reserve(size + 64);
  uint64_t x = h;
  while (text.size() < size) {
    if (text.size() % 64 == 0) {
      text += mark;
      continue;
    }
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    // Packed fields get text that compresses; memo fields get letters without much repetition.
    text +=
        field == kCrashPacked ? static_cast<char>('a' + (x >> 61)) : static_cast<char>('A' + (x >> 59) % 26);
  }
  text.resize(size);
  return text;
}

// Fills a record buffer of the table with the row version: its fields and both BLOBs (opened read/write on
// the record, written by the record operation that follows).
inline void FillCrashRow(TNORVEXCursor& cursor, int table, std::vector<uint8_t>& record, int32_t key,
                         int32_t line, int32_t tx) {
  cursor.PutField(kCrashKey, record.data(), &key, false, false);
  cursor.PutField(kCrashLine, record.data(), &line, false, false);
  cursor.PutField(kCrashTx, record.data(), &tx, false, false);
  cursor.PutField(kCrashValue, record.data(), CrashValue(table, key, line, tx).c_str(), false, false);
  for (int32_t field : {kCrashNotes, kCrashPacked})
    WriteBlobText(cursor, record, field, CrashBlob(table, key, line, tx, field));
}

}  // namespace test
}  // namespace norvex
