// Data-changing SQL against SQLite on files in a temporary directory, step by step:
//   1. 100,000 rows through a prepared INSERT INTO t VALUES (?, ?, ?) inside START TRANSACTION ... COMMIT
//      (SQLite: BEGIN ... COMMIT);
//   2. UPDATE t SET v = v + 1 WHERE id BETWEEN 1 AND 10000 (10 %, id the primary key), run in the statement's
//      own transaction with the computed commit interval (Arg 0) or a COMMIT INTERVAL larger than the rows
//      (Arg 1); SQLite runs it in one transaction;
//   3. single-row commits: UPDATE t SET v = v + 1 WHERE id = k, each statement its own commit, 2,000 rows with
//      a plain commit (Arg 0) and 200 with COMMIT FLUSH (Arg 1).
// SQLite keeps its rollback journal (journal_mode=DELETE) with the engine's sync setting: a plain COMMIT syncs
// nothing (synchronous=OFF), COMMIT FLUSH syncs (synchronous=FULL).
// Each benchmark times both engines on the same rows and reports the seconds of each and their ratio
// (norvex / sqlite) as counters; the benchmark's own time is the engine's. A step whose row counts are not
// the expected ones, or after which the two tables do not hold the same rows (every id, v and name, compared
// in id order outside the timing), stops with an error.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/sql_bench_support.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/foundation/string_assign_warning.h"
#include "engine/sql/statement_manager.h"

namespace {

using namespace norvex;
using namespace norvex::bench;

constexpr int32_t kRows = 100000;
constexpr int32_t kUpdated = kRows / 10;

int32_t RowId(int32_t i) { return i + 1; }
int32_t RowValue(int32_t i) { return (i * 7919) % 100000; }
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
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

// The engine's side: a database over a temporary directory with the table t.
class TEngineSide {
 public:
  TEngineSide() { FDb.CreateTable("t", TStructure()); }

  int32_t Run(const std::string& text) { return FDb.Run(text); }

  // Step 1; the rows the table holds afterwards.
  int32_t InsertRows() {
    Run("START TRANSACTION");
    TNORVEXStatementManager* statement = FDb.Prepare("INSERT INTO t VALUES (?, ?, ?)");
    TParameterRow values;
    values.AddParameter();
    values.AddParameter();
    values.AddParameter(20);
    for (int32_t i = 0; i < kRows; ++i) {
      values.SetInteger(0, RowId(i));
      values.SetInteger(1, RowValue(i));
      values.SetString(2, RowName(i));
      values.Execute(*statement);
    }
    statement->Free();
    Run("COMMIT");
    return FDb.Count("t");
  }

  // One UPDATE per row, each its own commit (flush: COMMIT FLUSH); the rows changed.
  int32_t UpdateSingleRows(int32_t rows, bool flush) {
    int32_t changed = 0;
    for (int32_t i = 0; i < rows; ++i) {
      const std::string update = "UPDATE t SET v = v + 1 WHERE id = " + std::to_string(RowId(i * 37 % kRows));
      if (flush) Run("START TRANSACTION");
      changed += Run(update);
      if (flush) Run("COMMIT FLUSH");
    }
    return changed;
  }

  // The rows in the order of the primary index (id).
  TRowsDigest Digest() {
    TNORVEXCursor* cursor = FDb.NewCursor("t");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    TRowsDigest digest;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t id = 0, v = 0;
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

 private:
  TEngineDatabase FDb;
};

// SQLite's side: a database file beside it with the same table, synced like the engine's commits.
class TSqliteSide {
 public:
  explicit TSqliteSide(bool flush = false) : FDb(FDir / "t.db", flush ? "FULL" : "OFF") {
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, name TEXT)");
  }

  void Exec(const char* text) { FDb.Exec(text); }
  int32_t Changes() { return FDb.Changes(); }

  TRowsDigest Digest() {
    TRowsDigest digest;
    sqlite3_stmt* rows = FDb.Prepare("SELECT id, v, name FROM t ORDER BY id");
    while (sqlite3_step(rows) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(rows, 2);
      digest.Add(sqlite3_column_int(rows, 0), sqlite3_column_int(rows, 1),
                 name != nullptr ? reinterpret_cast<const char*>(name) : "");
    }
    sqlite3_finalize(rows);
    return digest;
  }

  int32_t InsertRows() {
    Exec("BEGIN");
    sqlite3_stmt* insert = FDb.Prepare("INSERT INTO t VALUES (?, ?, ?)");
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = RowName(i);
      sqlite3_bind_int(insert, 1, RowId(i));
      sqlite3_bind_int(insert, 2, RowValue(i));
      sqlite3_bind_text(insert, 3, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    return static_cast<int32_t>(FDb.Number("SELECT COUNT(*) FROM t"));
  }

  int32_t UpdateSingleRows(int32_t rows) {
    int32_t changed = 0;
    for (int32_t i = 0; i < rows; ++i) {
      Exec(("UPDATE t SET v = v + 1 WHERE id = " + std::to_string(RowId(i * 37 % kRows))).c_str());
      changed += Changes();
    }
    return changed;
  }

 private:
  test::TTempDir FDir;
  TSqliteDatabase FDb;
};

void BM_InsertPrepared(benchmark::State& state) {
  for (auto _ : state) {
    TEngineSide engine;
    TSqliteSide lite;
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
BENCHMARK(BM_InsertPrepared)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: the computed commit interval; Arg 1: one commit at the end.
void BM_UpdateTenPercent(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TEngineSide engine;
    TSqliteSide lite;
    const bool filled = engine.InsertRows() == kRows && lite.InsertRows() == kRows;
    state.ResumeTiming();
    const std::string interval = state.range(0) == 0 ? "" : " COMMIT INTERVAL " + std::to_string(kRows);
    const std::string update = "UPDATE t SET v = v + 1 WHERE id BETWEEN 1 AND " + std::to_string(kUpdated);
    auto start = TClock::now();
    const int32_t ours = engine.Run(update + interval);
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
BENCHMARK(BM_UpdateTenPercent)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Arg 0: 2,000 plain commits; Arg 1: 200 flushed commits.
void BM_SingleRowCommits(benchmark::State& state) {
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
    if (!filled || ours != rows || theirs != rows) {
      state.SkipWithError("not every single-row update changed its row");
    } else if (!(engine.Digest() == lite.Digest())) {
      state.SkipWithError("the engine and SQLite hold different rows");
    }
    Report(state, oursSeconds, theirSeconds);
  }
}
BENCHMARK(BM_SingleRowCommits)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
