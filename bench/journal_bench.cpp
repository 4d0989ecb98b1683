// What crash safety costs a commit, beside SQLite in rollback-journal mode (journal_mode=DELETE) with the same
// sync setting: a plain COMMIT syncs nothing (SQLite: synchronous=OFF), COMMIT FLUSH syncs (SQLite:
// synchronous=FULL).
//   1. 100,000 rows through a prepared INSERT inside START TRANSACTION ... COMMIT (SQLite: BEGIN ... COMMIT);
//   2. UPDATE of 10 % of the rows (id the primary key) in one transaction;
//   3. single-row commits: UPDATE t SET v = v + 1 WHERE id = k for 2,000 rows, each statement its own commit
//      (Arg 0 plain, Arg 1 flushed: 200 rows).
// Each benchmark times both engines on the same rows and reports the seconds of each and their ratio
// (norvex / sqlite); the benchmark's own time is the engine's. A step whose row counts are not the expected
// ones, or after which the two tables differ (every id, v and name in id order, compared outside the timing),
// stops with an error.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"

namespace {

using namespace norvex;
using TClock = std::chrono::steady_clock;

constexpr int32_t kRows = 100000;
constexpr int32_t kUpdated = kRows / 10;

// Running hash over the rows, in the order they are added. Order counts, so two digests agree only
// when both sides feed the same rows in the same order.
struct TRowsDigest {
  uint64_t Hash = 1469598103934665603ull;
  int64_t Rows = 0;
  void AddBytes(const void* bytes, size_t count) {
    // Xor first, then multiply. The product wraps modulo 2^64, which is defined for unsigned
    // types.
    for (size_t i = 0; i < count; ++i) Hash = (Hash ^ static_cast<const uint8_t*>(bytes)[i]) * 1099511628211ull;
  }
  void Add(int32_t id, int32_t v, const std::string& name) {
    AddBytes(&id, sizeof id);
    AddBytes(&v, sizeof v);
    // The terminating zero is hashed too, so the end of a name is marked and its bytes cannot run
    // into the next row's id.
    AddBytes(name.c_str(), name.size() + 1);
    ++Rows;
  }
  bool operator==(const TRowsDigest&) const = default;
};

double Seconds(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// Turns a zero-based row number into an id from 1 to kRows.
int32_t RowId(int32_t i) { return i + 1; }
// The largest product, 99,999 * 7919 = 791,892,081, still fits int32_t. Row 13 gives 102,947 %
// 100,000 = 2947.
int32_t RowValue(int32_t i) { return (i * 7919) % 100000; }
// Rows 50,000 apart share a name, so each name occurs twice. The longest, such as "Name 49999",
// has 10 characters and fits the 20-character column.
std::string RowName(int32_t i) { return "Name " + std::to_string(i % 50000); }

TNORVEXTableStructure TStructure() {
  TNORVEXTableStructure s;
  TNORVEXFieldDefinition id, v, name;
  id.FieldNum = 1;
  id.FieldName = "id";
  id.DataType = NORVEX_INTEGER;
  v.FieldNum = 2;
  NORVEX_STRING_ASSIGN_WARNING_OFF
  v.FieldName = "v";
  NORVEX_STRING_ASSIGN_WARNING_ON
  v.DataType = NORVEX_INTEGER;
  name.FieldNum = 3;
  name.FieldName = "name";
  name.DataType = NORVEX_STRING;
  name.Length = 20;
  s.Fields = {id, v, name};
  // Index 0 is keyed on field number 1, id, and is unique; the updates by id depend on this key.
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// The engine's half of a comparison: a fresh table t in a temporary directory of its own. Its
// InsertRows, UpdateSingleRows and Digest must do the same work as those of TSqliteSide, or the
// ratio and the check of rows lose their meaning.
class TEngineSide {
 public:
  TEngineSide() {
    FEngine.Session.SetPrivateDirectory(FDir.Path());
    FDatabase = FEngine.Session.OpenDatabase("Bench", FDir.Path(), {});
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    TNORVEXTableStructure structure = TStructure();
    cursor->CreateTable(structure, false, false);
    cursor->Free();
  }

  // Prepares, runs and frees a statement on each call, so timings through here include preparing
  // the text. SQLite's sqlite3_exec compiles its text on each call as well.
  int32_t Run(const std::string& text) {
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*FDatabase);
    statement->PrepareStatement(text, 1, 1);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
    // Copied out before Free gives the statement up.
    const int32_t rows = statement->FRowsAffected;
    statement->Free();
    return rows;
  }

  // Prepares once and executes per row. The closing Count runs within the caller's timing, matched
  // by the SELECT COUNT(*) on the SQLite side.
  int32_t InsertRows() {
    Run("START TRANSACTION");
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*FDatabase);
    statement->PrepareStatement("INSERT INTO t VALUES (?, ?, ?)", 1, 1);
    TNORVEXFieldDefinition id, v, name;
    id.DataType = NORVEX_INTEGER;
    id.DataSize = 4;
    // Each parameter takes one flag byte followed by its data. The id has its flag at 0 and data
    // at 1 to 4, v its flag at 5 and data at 6 to 9, the name its flag at 10 and data at 11 to 31,
    // which fills the 32-byte buffer exactly.
    id.Offset = 0;
    v.DataType = NORVEX_INTEGER;
    v.DataSize = 4;
    v.Offset = 5;
    name.DataType = NORVEX_STRING;
    // The 20 characters of the column plus a terminating zero.
    name.DataSize = 21;
    name.Offset = 10;
    const TNORVEXFieldDefinition* definitions[] = {&id, &v, &name};
    uint8_t buffer[32] = {};
    // The three flag bytes are set once; the loop rewrites only the data behind them.
    buffer[0] = buffer[5] = buffer[10] = 1;
    TNORVEXCursor* result = nullptr;
    std::string plan;
    for (int32_t i = 0; i < kRows; ++i) {
      const int32_t idValue = RowId(i);
      const int32_t value = RowValue(i);
      const std::string text = RowName(i);
      std::memcpy(buffer + 1, &idValue, 4);
      std::memcpy(buffer + 6, &value, 4);
      // Clears the previous name. Without this, "Name 0" written over "Name 49999" would read
      // "Name 09999".
      std::memset(buffer + 11, 0, 21);
      std::memcpy(buffer + 11, text.c_str(), text.size());
      statement->ExecuteStatement(result, 3, definitions, buffer, false, plan, false, false, false);
    }
    statement->Free();
    Run("COMMIT");
    return Count();
  }

  // One UPDATE per row, each its own commit; the rows changed.
  int32_t UpdateSingleRows(int32_t rows, bool flush) {
    int32_t changed = 0;
    for (int32_t i = 0; i < rows; ++i) {
      // A flushed commit has to be asked for by COMMIT FLUSH, so it needs an explicit transaction
      // around the update. In the plain case the statement runs alone and commits by itself.
      if (flush) {
        Run("START TRANSACTION");
        // Steps through the table 37 rows at a time: i = 2 gives id 75. For up to 2,000 rows the
        // product stays below kRows (1999 * 37 = 73,963), so no id comes twice. TSqliteSide must
        // use the same formula.
        changed += Run("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(RowId(i * 37 % kRows)));
        Run("COMMIT FLUSH");
      } else {
        changed += Run("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(RowId(i * 37 % kRows)));
      }
    }
    return changed;
  }

  // Reads the whole table through a cursor. The result can match SQLite's only if the rows arrive
  // in id order, as its ORDER BY id delivers them.
  TRowsDigest Digest() {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    cursor->SetTableName("t");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    TRowsDigest digest;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t id = 0, v = 0;
      // Zeroed for each row and larger than the 20-character column, since Add receives it as a
      // string that ends at the first zero.
      char name[32] = {};
      bool blank = false;
      cursor->GetField(1, record.data(), &id, blank);
      cursor->GetField(2, record.data(), &v, blank);
      cursor->GetField(3, record.data(), name, blank);
      digest.Add(id, v, name);
    }
    cursor->Free();
    return digest;
  }

  int32_t Count() {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    cursor->SetTableName("t");
    cursor->OpenCursor();
    const int32_t count = cursor->GetRecordCount();
    cursor->Free();
    return count;
  }

 private:
  // Declared before the engine, so it is destroyed after it and the directory outlives the engine
  // that works in it.
  test::TTempDir FDir;
  test::TTestEngine FEngine;
  TNORVEXDatabaseManager* FDatabase = nullptr;
};

// SQLite's half, with the sync setting fixed for the connection when it is opened. It owns the
// handle, hence no copies, and closes it in the destructor body, before the member FDir goes away.
class TSqliteSide {
 public:
  explicit TSqliteSide(bool flush) {
    sqlite3_open((FDir / "t.db").c_str(), &FDb);
    Exec("PRAGMA journal_mode=DELETE");
    Exec(flush ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    // INTEGER PRIMARY KEY makes id the rowid, so a search by id goes straight to the table's own
    // tree without a second index.
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
  }
  ~TSqliteSide() { sqlite3_close(FDb); }
  TSqliteSide(const TSqliteSide&) = delete;
  TSqliteSide& operator=(const TSqliteSide&) = delete;

  void Exec(const char* text) { sqlite3_exec(FDb, text, nullptr, nullptr, nullptr); }
  // Counts the rows of the latest INSERT, UPDATE or DELETE, so ask before running another one.
  int32_t Changes() { return sqlite3_changes(FDb); }

  TRowsDigest Digest() {
    TRowsDigest digest;
    sqlite3_stmt* rows = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT id, v, name FROM t ORDER BY id", -1, &rows, nullptr);
    while (sqlite3_step(rows) == SQLITE_ROW) {
      // The pointer holds only until the next step or finalize; Add hashes the text at once.
      const unsigned char* name = sqlite3_column_text(rows, 2);
      digest.Add(sqlite3_column_int(rows, 0), sqlite3_column_int(rows, 1),
                 name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    sqlite3_finalize(rows);
    return digest;
  }

  int32_t InsertRows() {
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = RowName(i);
      sqlite3_bind_int(insert, 1, RowId(i));
      sqlite3_bind_int(insert, 2, RowValue(i));
      // SQLITE_TRANSIENT makes SQLite take its own copy, as name dies at the end of each pass.
      sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // A stepped statement must be reset before it takes new bindings.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(FDb, "SELECT COUNT(*) FROM t", -1, &count, nullptr);
    sqlite3_step(count);
    const int32_t rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    return rows;
  }

  int32_t UpdateSingleRows(int32_t rows) {
    int32_t changed = 0;
    for (int32_t i = 0; i < rows; ++i) {
      const std::string text = "UPDATE t SET v = v + 1 WHERE id = " + std::to_string(RowId(i * 37 % kRows));
      Exec(text.c_str());
      changed += Changes();
    }
    return changed;
  }

 private:
  test::TTempDir FDir;
  sqlite3* FDb = nullptr;
};

// The manual time is the engine's alone. The counters are overwritten on each iteration, so the
// last iteration's values are the ones reported.
void Report(benchmark::State& state, double ours, double theirs) {
  state.SetIterationTime(ours);
  state.counters["norvex_s"] = ours;
  state.counters["sqlite_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void BM_JournalBulkInsert(benchmark::State& state) {
  for (auto _ : state) {
    // New tables for each iteration, because the inserted ids are the same each time.
    TEngineSide engine;
    TSqliteSide lite(false);
    auto start = TClock::now();
    const int32_t ours = engine.InsertRows();
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    const int32_t theirs = lite.InsertRows();
    const double theirSeconds = Seconds(start);
    if (ours != kRows || theirs != kRows) state.SkipWithError("the tables do not hold the rows inserted");
    else if (!(engine.Digest() == lite.Digest())) state.SkipWithError("the engine and SQLite hold different rows");
    Report(state, oursSeconds, theirSeconds);
  }
}
BENCHMARK(BM_JournalBulkInsert)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_JournalUpdateTenPercent(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TEngineSide engine;
    TSqliteSide lite(false);
    // Filling stays outside the measured spans. If the engine's fill falls short, && leaves
    // SQLite's table empty; the check after the timing then reports it.
    const bool filled = engine.InsertRows() == kRows && lite.InsertRows() == kRows;
    state.ResumeTiming();
    const std::string update = "UPDATE t SET v = v + 1 WHERE id BETWEEN 1 AND " + std::to_string(kUpdated);
    auto start = TClock::now();
    engine.Run("START TRANSACTION");
    const int32_t ours = engine.Run(update);
    engine.Run("COMMIT");
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    lite.Exec("BEGIN");
    lite.Exec(update.c_str());
    const int32_t theirs = lite.Changes();
    lite.Exec("COMMIT");
    const double theirSeconds = Seconds(start);
    if (!filled || ours != kUpdated || theirs != kUpdated)
      state.SkipWithError("the rows updated are not a tenth of the table");
    else if (!(engine.Digest() == lite.Digest())) state.SkipWithError("the engine and SQLite hold different rows");
    Report(state, oursSeconds, theirSeconds);
  }
}
BENCHMARK(BM_JournalUpdateTenPercent)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Arg 0: 2,000 plain commits; Arg 1: 200 flushed commits.
void BM_JournalSingleRowCommits(benchmark::State& state) {
  const bool flush = state.range(0) == 1;
  const int32_t rows = flush ? 200 : 2000;
  for (auto _ : state) {
    state.PauseTiming();
    TEngineSide engine;
    TSqliteSide lite(flush);
    const bool filled = engine.InsertRows() == kRows && lite.InsertRows() == kRows;
    state.ResumeTiming();
    auto start = TClock::now();
    const int32_t ours = engine.UpdateSingleRows(rows, flush);
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    const int32_t theirs = lite.UpdateSingleRows(rows);
    const double theirSeconds = Seconds(start);
    if (!filled || ours != rows || theirs != rows) state.SkipWithError("not every single-row update changed its row");
    else if (!(engine.Digest() == lite.Digest())) state.SkipWithError("the engine and SQLite hold different rows");
    Report(state, oursSeconds, theirSeconds);
  }
}
BENCHMARK(BM_JournalSingleRowCommits)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
