#pragma once

// An in-memory SQLite database holding the same rows as a table under test, as the oracle of its results.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

namespace norvex {
namespace test {

class TSQLiteOracle {
 public:
  TSQLiteOracle() { EXPECT_EQ(sqlite3_open(":memory:", &FDb), SQLITE_OK); }
  ~TSQLiteOracle() { sqlite3_close(FDb); }
  TSQLiteOracle(const TSQLiteOracle&) = delete;
  TSQLiteOracle& operator=(const TSQLiteOracle&) = delete;

  void Exec(const std::string& sql) {
    EXPECT_EQ(sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  // The first column of every row, as integers.
  std::vector<int32_t> Ints(const std::string& sql) {
    std::vector<int32_t> values;
    sqlite3_stmt* statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(FDb, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
    while (sqlite3_step(statement) == SQLITE_ROW) values.push_back(sqlite3_column_int(statement, 0));
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* FDb = nullptr;
};

}  // namespace test
}  // namespace norvex
