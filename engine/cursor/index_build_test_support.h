#pragma once

// Test support for index builds and text indexes: a small SQLite oracle, the live records of a table read
// slot by slot, and a full check of every index against the records.

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/data_file.h"

namespace norvex {
namespace test {

class TSqlite {
 public:
  TSqlite() { sqlite3_open(":memory:", &FDb); }
  ~TSqlite() { sqlite3_close(FDb); }
  TSqlite(const TSqlite&) = delete;
  TSqlite& operator=(const TSqlite&) = delete;

  // Runs the statement; its error text, empty on success.
  std::string Exec(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return {};
    std::string text = message != nullptr ? message : "error";
    sqlite3_free(message);
    return text;
  }
  // The first column of every row as integers.
  std::vector<int64_t> Column(const std::string& sql) {
    std::vector<int64_t> values;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return {-999999};
    while (sqlite3_step(stmt) == SQLITE_ROW) values.push_back(sqlite3_column_int64(stmt, 0));
    sqlite3_finalize(stmt);
    return values;
  }
  std::string Quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
  }

 private:
  sqlite3* FDb = nullptr;
};

// One live record: its slot and its bytes.
struct TLiveRecord {
  int32_t Slot = 0;
  std::vector<uint8_t> Bytes;
};

inline std::vector<TLiveRecord> LiveRecords(TNORVEXCursor& cursor) {
  std::vector<TLiveRecord> records;
  for (int32_t slot = 1; slot <= cursor.GetPhysicalRecordsUsed(); ++slot) {
    TNORVEXRecord* record = nullptr;
    if (!cursor.GetRecord(slot, 0, TNORVEXReadDirection::rdNone, record, false)) continue;
    if (record->GetStatus() != NORVEX_RECORD_DELETED)
      records.push_back({slot, std::vector<uint8_t>(record->Buffer(), record->Buffer() + cursor.RecordSize())});
    cursor.PutRecord(record);
  }
  return records;
}

// Every index of the table sound and holding exactly one key per live record (VerifyNextIndexPage with the
// record count, VerifyIndexKey per record), and the text index holding every record's words: the first
// fault, or an empty text.
inline std::string CheckEveryIndex(TNORVEXCursor& cursor) {
  const uint8_t active = cursor.IndexPos();
  std::vector<TLiveRecord> records = LiveRecords(cursor);
  std::string fault;
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (int pos = 0; pos <= cursor.GetIndexCount() && fault.empty(); ++pos) {
    cursor.InternalSetIndexPos(static_cast<uint8_t>(pos));
    const int32_t root = cursor.GetRootPageNumber();
    if (root == 0 ? !records.empty()
                  : !cursor.VerifyNextIndexPage(root, nullptr, static_cast<int32_t>(records.size())))
      fault = "index " + std::to_string(pos) + " unsound";
    for (TLiveRecord& record : records) {
      if (!fault.empty()) break;
      cursor.GetKeyValues(record.Bytes.data(), key.data());
      if (!cursor.VerifyIndexKey(key.data(), record.Slot))
        fault = "index " + std::to_string(pos) + " lacks slot " + std::to_string(record.Slot);
    }
  }
  for (TLiveRecord& record : records) {
    if (!fault.empty()) break;
    if (!cursor.VerifyTextIndexes(record.Bytes.data(), record.Slot))
      fault = "text index lacks words of slot " + std::to_string(record.Slot);
  }
  cursor.InternalSetIndexPos(active);
  return fault;
}

}  // namespace test
}  // namespace norvex
