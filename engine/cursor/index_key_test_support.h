#pragma once

// Test support for index keys: record buffers written by hand from the record layout (a not-null byte, then
// the value little-endian), index definitions, and record slots for trees to point into.

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/bcd.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace test {

// A record buffer of the cursor's table, filled field by field as the data file stores values.
class TRecordBytes {
 public:
  explicit TRecordBytes(const TNORVEXCursor& cursor) : FCursor(cursor), Bytes(cursor.RecordSize(), 0) {}

  // The field's not-null byte 1 and `count` value bytes.
  TRecordBytes& Set(int32_t field, const void* value, size_t count) {
    const TNORVEXFieldDefinition& f = FCursor.GetFieldDefinition(field);
    Bytes[f.Offset] = 1;
    std::memset(&Bytes[f.Offset + 1u], 0, f.DataSize);
    std::memcpy(&Bytes[f.Offset + 1u], value, std::min<size_t>(count, f.DataSize));
    return *this;
  }
  TRecordBytes& Text(int32_t field, const std::string& value) { return Set(field, value.c_str(), value.size() + 1); }
  TRecordBytes& I16(int32_t field, int16_t value) { return Set(field, &value, 2); }
  TRecordBytes& U16(int32_t field, uint16_t value) { return Set(field, &value, 2); }
  TRecordBytes& I32(int32_t field, int32_t value) { return Set(field, &value, 4); }
  TRecordBytes& I64(int32_t field, int64_t value) { return Set(field, &value, 8); }
  TRecordBytes& F64(int32_t field, double value) { return Set(field, &value, 8); }
  TRecordBytes& Bcd(int32_t field, const TBcd& value) { return Set(field, &value, sizeof(value)); }
  // A blank as a record holds it: not-null byte 0 and zero data.
  TRecordBytes& Blank(int32_t field) {
    const TNORVEXFieldDefinition& f = FCursor.GetFieldDefinition(field);
    std::memset(&Bytes[f.Offset], 0, f.DataSize + 1u);
    return *this;
  }
  TRecordBytes& ID(int32_t id) {
    std::memcpy(&Bytes[NORVEX_RECORD_ID_POS], &id, 4);
    return *this;
  }
  uint8_t* Data() { return Bytes.data(); }

 private:
  const TNORVEXCursor& FCursor;

 public:
  std::vector<uint8_t> Bytes;
};

// An index definition on fields in key order, with per-field descending flags (missing ones ascending).
inline TNORVEXIndexDefinition MakeIndex(const std::string& name, std::vector<int16_t> fields, bool unique = true,
                                        bool caseInsensitive = false, std::vector<bool> descending = {},
                                        uint8_t compression = 0, bool noStatistics = false) {
  TNORVEXIndexDefinition index;
  index.IndexName = name;
  for (size_t i = 0; i < fields.size(); ++i) {
    index.KeyFields[i] = fields[i];
    index.KeyDescendingFields[i] = i < descending.size() && descending[i];
  }
  index.KeyUnique = unique;
  index.KeyCaseInsensitive = caseInsensitive;
  index.KeyCompressionType = compression;
  index.NoKeyStatistics = noStatistics;
  return index;
}

// The key of a record in the cursor's active index.
inline std::vector<uint8_t> KeyOf(TNORVEXCursor& cursor, TRecordBytes& record) {
  std::vector<uint8_t> key(NORVEX_KEY_BUFFER_SIZE, 0xEE);
  cursor.GetKeyValues(record.Data(), key.data());
  key.resize(cursor.KeySize());
  return key;
}

// Appends record slots until the table uses `count` (so that keys may point to slots 1 .. count).
inline void AddRecordSlots(TNORVEXCursor& cursor, int32_t count) {
  while (cursor.GetPhysicalRecordsUsed() < count) {
    TNORVEXRecord* record = nullptr;
    if (!cursor.GetRecord(cursor.GetPhysicalRecordsUsed() + 1, 1, TNORVEXReadDirection::rdNone, record, false)) return;
    record->SetIsDirty(true);
    cursor.PutRecord(record);
  }
}

inline std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace test
}  // namespace norvex
