#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor_test_support.h"
#include "engine/cursor/navigation_test_support.h"

namespace norvex {
namespace test {

// The names table of the seek tests: ID (integer, the primary index), Last and First (strings of 12), and
// three indexes over (Last, First): "LF" ascending, "LFd" with First descending, "LdF" with Last descending,
// all unique or all not.
inline TNORVEXTableStructure SeekStructure(bool unique, int32_t indexPageSize = 1024) {
  TNORVEXTableStructure s = NamesStructure(indexPageSize);
  s.IndexCount = 3;
  for (int i = 1; i <= 3; ++i) {
    s.Indexes[i] = TNORVEXIndexDefinition();
    s.Indexes[i].KeyFields[0] = 2;
    s.Indexes[i].KeyFields[1] = 3;
    s.Indexes[i].KeyUnique = unique;
  }
  s.Indexes[1].IndexName = "LF";
  s.Indexes[2].IndexName = "LFd";
  s.Indexes[2].KeyDescendingFields[1] = true;
  s.Indexes[3].IndexName = "LdF";
  s.Indexes[3].KeyDescendingFields[0] = true;
  return s;
}

// The same rows in an SQLite table t(id, last, first), a blank text stored as NULL. SQLite orders NULL below
// every text, as the engine's not-null byte does, and its BINARY collation is the byte order of locale 0.
class TSqliteNames {
 public:
  TSqliteNames() {
    sqlite3_open(":memory:", &FDb);
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, last TEXT, first TEXT)");
  }
  ~TSqliteNames() { sqlite3_close(FDb); }
  TSqliteNames(const TSqliteNames&) = delete;
  TSqliteNames& operator=(const TSqliteNames&) = delete;

  void Exec(const std::string& sql) { sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr); }
  void Insert(const TNameRow& row) {
    Exec("INSERT INTO t VALUES (" + std::to_string(row.ID) + ", " + Text(row.Last) + ", " + Text(row.First) +
         ")");
  }
  // The integer in the first column of the first row, or `none` when there is no row.
  int64_t Value(const std::string& sql, int64_t none = 0) const {
    sqlite3_stmt* stmt = nullptr;
    int64_t result = none;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return -999999;
    if (sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL)
      result = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return result;
  }
  // The ids of every row of a query, in order.
  std::vector<int32_t> Ids(const std::string& sql) const {
    std::vector<int32_t> ids;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) return ids;
    while (sqlite3_step(stmt) == SQLITE_ROW) ids.push_back(sqlite3_column_int(stmt, 0));
    sqlite3_finalize(stmt);
    return ids;
  }
  // An SQL string literal; the empty text is NULL.
  static std::string Text(const std::string& value) { return value.empty() ? "NULL" : Quote(value); }
  static std::string Quote(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace test
}  // namespace norvex
