#pragma once

// What the benchmarks that set the engine beside SQLite share: digests of rows, the seconds of each engine and
// their ratio as counters, a database of the engine in a temporary directory run through the statement
// manager, a SQLite database in rollback-journal mode, and the parameter layout of a prepared statement.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace bench {

using TClock = std::chrono::steady_clock;

inline double Seconds(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// The seconds f takes.
template <typename F>
double Timed(F&& f) {
  const TClock::time_point start = TClock::now();
  f();
  return Seconds(start);
}

// FNV-1a over the rows in the order given; Add(id, v, name) is the id, v and name table of the change benches.
struct TRowsDigest {
  uint64_t Hash = 1469598103934665603ull;
  int64_t Rows = 0;
  void AddBytes(const void* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) Hash = (Hash ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
  }
  void Add(int32_t id, int32_t v, const std::string& name) {
    AddBytes(&id, sizeof id);
    AddBytes(&v, sizeof v);
    AddBytes(name.c_str(), name.size() + 1);
    ++Rows;
  }
  void AddText(const std::string& row) {
    AddBytes(row.c_str(), row.size() + 1);
    ++Rows;
  }
  bool operator==(const TRowsDigest&) const = default;
};

// The same rows in any order: the sum and the XOR of each row's own FNV-1a hash.
struct TRowSetDigest {
  uint64_t Sum = 0;
  uint64_t Xor = 0;
  int64_t Rows = 0;
  void AddText(const std::string& row) {
    TRowsDigest one;
    one.AddText(row);
    Sum += one.Hash;
    Xor ^= one.Hash * 0x9E3779B97F4A7C15ull;
    ++Rows;
  }
  bool operator==(const TRowSetDigest&) const = default;
};

// A number as both engines' rows are compared: integers and integral doubles in decimal, other doubles with 17
// digits.
inline std::string NumberText(double value) {
  if (std::nearbyint(value) == value && std::fabs(value) < 1e15)
    return std::to_string(static_cast<int64_t>(value));
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// The current record of an engine cursor as text: its fields in order, each followed by '|'; a blank field is
// empty.
inline std::string RecordText(TNORVEXCursor& cursor, const uint8_t* record) {
  std::string text;
  for (int32_t position = 1; position <= cursor.FieldCount(); ++position) {
    const TNORVEXFieldDefinition& field = cursor.GetFieldDefinitionByPos(position);
    std::vector<uint8_t> value(static_cast<size_t>(std::max<int32_t>(field.DataSize, 8)) + 8, 0);
    bool blank = false;
    cursor.GetField(position, record, value.data(), blank);
    if (!blank) {
      auto as = [&](auto number) {
        std::memcpy(&number, value.data(), sizeof number);
        return number;
      };
      switch (field.DataType) {
        case NORVEX_SMALLINT: text += std::to_string(as(int16_t{})); break;
        case NORVEX_WORD:
        case NORVEX_BOOLEAN: text += std::to_string(as(uint16_t{})); break;
        case NORVEX_INTEGER: text += std::to_string(as(int32_t{})); break;
        case NORVEX_LARGEINT: text += std::to_string(as(int64_t{})); break;
        case NORVEX_FLOAT: text += NumberText(as(double{})); break;
        case NORVEX_STRING: text += reinterpret_cast<const char*>(value.data()); break;
        default: text += "?"; break;
      }
    }
    text += '|';
  }
  return text;
}

// The current row of a SQLite statement as RecordText gives an engine record.
inline std::string SqliteRowText(sqlite3_stmt* statement) {
  std::string text;
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    switch (sqlite3_column_type(statement, i)) {
      case SQLITE_INTEGER: text += std::to_string(sqlite3_column_int64(statement, i)); break;
      case SQLITE_FLOAT: text += NumberText(sqlite3_column_double(statement, i)); break;
      case SQLITE_TEXT: text += reinterpret_cast<const char*>(sqlite3_column_text(statement, i)); break;
      default: break;
    }
    text += '|';
  }
  return text;
}

// Each engine's seconds and their ratio (engine / SQLite) as counters; the benchmark's own time is the engine's.
inline void Report(benchmark::State& state, double ours, double theirs) {
  state.SetIterationTime(ours);
  state.counters["norvex_s"] = ours;
  state.counters["sqlite_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

// The values of a prepared statement's parameters: per parameter a flag byte (1: not blank) and its data, one
// after another, with the field definitions that place them.
class TParameterRow {
 public:
  // An INTEGER parameter, or a STRING of the given length when length > 0.
  void AddParameter(int32_t length = 0) {
    TNORVEXFieldDefinition definition;
    definition.DataType = length > 0 ? NORVEX_STRING : NORVEX_INTEGER;
    definition.DataSize = static_cast<uint16_t>(length > 0 ? length + 1 : 4);
    definition.Offset = static_cast<uint16_t>(FBuffer.size());
    FDefinitions.push_back(definition);
    FBuffer.resize(FBuffer.size() + 1 + definition.DataSize, 0);
    FBuffer[definition.Offset] = 1;
  }
  void SetInteger(size_t parameter, int32_t value) {
    std::memcpy(&FBuffer[FDefinitions[parameter].Offset + 1u], &value, sizeof value);
  }
  void SetString(size_t parameter, const std::string& value) {
    const TNORVEXFieldDefinition& definition = FDefinitions[parameter];
    uint8_t* data = &FBuffer[definition.Offset + 1u];
    std::memset(data, 0, definition.DataSize);
    std::memcpy(data, value.c_str(), std::min<size_t>(value.size(), definition.DataSize - 1u));
  }
  // Runs the prepared statement with these values; the result cursor (null for statements without one).
  TNORVEXCursor* Execute(TNORVEXStatementManager& statement) {
    std::vector<const TNORVEXFieldDefinition*> definitions;
    for (const TNORVEXFieldDefinition& definition : FDefinitions) definitions.push_back(&definition);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, static_cast<uint16_t>(definitions.size()), definitions.data(),
                               FBuffer.data(), false, plan, false, false, false);
    return result;
  }

 private:
  std::vector<TNORVEXFieldDefinition> FDefinitions;
  std::vector<uint8_t> FBuffer;
};

// A database of the engine over a fresh temporary directory, which also holds the session's temporary tables.
// configure runs on the engine's settings before the database opens.
class TEngineDatabase {
 public:
  template <typename F>
  explicit TEngineDatabase(F&& configure) {
    configure(FEngine.Engine);
    FEngine.Session.SetPrivateDirectory(FDir.Path());
    FDatabase = FEngine.Session.OpenDatabase("Bench", FDir.Path(), {});
  }
  TEngineDatabase() : TEngineDatabase([](TNORVEXEngineManager&) {}) {}

  TNORVEXDatabaseManager& Database() { return *FDatabase; }
  const test::TTempDir& Dir() const { return FDir; }

  void CreateTable(const std::string& name, TNORVEXTableStructure structure) {
    TNORVEXCursor* cursor = NewCursor(name, true);
    cursor->CreateTable(structure, false, false);
    cursor->Free();
  }
  // A closed cursor on the table.
  TNORVEXCursor* NewCursor(const std::string& name, bool exclusive = false) {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    cursor->SetTableName(name);
    cursor->SetExclusive(exclusive);
    return cursor;
  }

  // Prepares and runs one statement without parameters; the rows it changed.
  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = Prepare(text);
    TParameterRow none;
    none.Execute(*statement);
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    return rows;
  }
  TNORVEXStatementManager* Prepare(const std::string& text) {
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*FDatabase);
    statement->PrepareStatement(text, 1, 1);
    return statement;
  }

  int32_t Count(const std::string& table) {
    TNORVEXCursor* cursor = NewCursor(table);
    cursor->OpenCursor();
    const int32_t count = cursor->GetRecordCount();
    cursor->Free();
    return count;
  }

 private:
  test::TTempDir FDir;
  test::TTestEngine FEngine;
  TNORVEXDatabaseManager* FDatabase = nullptr;
};

// A SQLite database file in rollback-journal mode (journal_mode=DELETE) with the given synchronous setting and
// page cache (cache_size as PRAGMA takes it: negative in KiB; 0 keeps SQLite's default of 2,000 KiB). Exec
// keeps the first error, which the benchmarks report.
class TSqliteDatabase {
 public:
  TSqliteDatabase(const std::string& path, const char* synchronous, int64_t cacheSize = 0) {
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) Fail("open");
    Exec("PRAGMA journal_mode=DELETE");
    Exec(std::string("PRAGMA synchronous=") + synchronous);
    if (cacheSize != 0) Exec("PRAGMA cache_size=" + std::to_string(cacheSize));
  }
  ~TSqliteDatabase() { sqlite3_close(FDb); }
  TSqliteDatabase(const TSqliteDatabase&) = delete;
  TSqliteDatabase& operator=(const TSqliteDatabase&) = delete;

  sqlite3* Handle() { return FDb; }
  void Exec(const std::string& text) {
    if (sqlite3_exec(FDb, text.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Fail(text);
  }
  int32_t Changes() { return sqlite3_changes(FDb); }
  sqlite3_stmt* Prepare(const std::string& text) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, text.c_str(), -1, &statement, nullptr) != SQLITE_OK) Fail(text);
    return statement;
  }
  // The first column of the first row of a query; -1 without one.
  int64_t Number(const std::string& text) {
    sqlite3_stmt* statement = Prepare(text);
    const int64_t value = statement != nullptr && sqlite3_step(statement) == SQLITE_ROW
                              ? sqlite3_column_int64(statement, 0)
                              : -1;
    sqlite3_finalize(statement);
    return value;
  }
  // Empty while every call succeeded.
  const std::string& Error() const { return FError; }
  // Keeps the failure of a call made outside Exec and Prepare, with SQLite's message.
  void Fail(const std::string& what) {
    if (FError.empty()) FError = "SQLite failed (" + what + "): " + sqlite3_errmsg(FDb);
  }

 private:
  sqlite3* FDb = nullptr;
  std::string FError;
};

}  // namespace bench
}  // namespace norvex
