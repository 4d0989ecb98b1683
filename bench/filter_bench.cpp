// A typical table filter over a million in-memory rows: the engine's filter copy evaluated row by row through a
// field callback, beside SQLite counting the same WHERE clause over the same rows in an in-memory table. Then
// indexed filters over a million-row table (a selective term, an AND of two indexed terms), answered from index
// ranges, beside SQLite's COUNT(*) with the same WHERE and indexes. Each benchmark stops with an error when the
// two counts differ.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/expr/expr_row_set_test_support.h"

namespace {

using norvex::test::TFilterRowSet;
using norvex::test::TSqliteRows;

constexpr size_t kRows = 1000000;
// Both engines get this very text, so a change must stay within syntax that means the same to each
// of them.
const char* const kFilter = "Amount BETWEEN 20 AND 60 AND Name LIKE 'ab%' AND Price < 20";

// Rows must stay declared before Sqlite: members are initialised in declaration order, and Sqlite
// is built from the rows that Rows holds.
struct TShared {
  TShared() : Rows(norvex::test::MakeFilterRows(kRows, 7)), Sqlite(Rows.Rows) {}
  TFilterRowSet Rows;
  TSqliteRows Sqlite;
};

// Built on the first call and kept for the whole run, so both benchmarks see the same rows. They
// call it before their loops, which keeps the building out of the timing.
TShared& Shared() {
  static TShared shared;
  return shared;
}

// Compiling the filter and getting SQLite's count happen once, before the loop; an iteration times
// only the selection over all the rows.
void BM_FilterEngine(benchmark::State& state) {
  TShared& shared = Shared();
  norvex::TNORVEXExprTree filter = shared.Rows.Compile(kFilter);
  size_t expected = shared.Sqlite.Count(kFilter);
  size_t count = 0;
  for (auto _ : state) {
    count = shared.Rows.Select(filter.get()).size();
    benchmark::DoNotOptimize(count);
  }
  if (count != expected) state.SkipWithError("the engine and SQLite counted different rows");
  // Items are the rows examined, not the rows selected, so the rate reads as rows filtered per
  // second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["selected"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterEngine)->Unit(benchmark::kMillisecond);

// The mirror of BM_FilterEngine: here the engine supplies the expected count, untimed, and
// SQLite's count is timed.
void BM_FilterSqlite(benchmark::State& state) {
  TShared& shared = Shared();
  norvex::TNORVEXExprTree filter = shared.Rows.Compile(kFilter);
  size_t expected = shared.Rows.Select(filter.get()).size();
  size_t count = 0;
  for (auto _ : state) {
    count = shared.Sqlite.Count(kFilter);
    benchmark::DoNotOptimize(count);
  }
  if (count != expected) state.SkipWithError("the engine and SQLite counted different rows");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["selected"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterSqlite)->Unit(benchmark::kMillisecond);

// ---- Indexed filters ----

// A table of a million rows: ID, A (integer 0 .. 9999) and Name (1 to 4 letters of A-E), indexes on A and on
// Name; SQLite holds the same rows with the same indexes.
struct TIndexedShared {
  // Each row is generated once and given to both stores in the same pass, so the two tables cannot
  // differ in content. The cursor the benchmarks use is opened only after the load is flushed.
  TIndexedShared() {
    using namespace norvex;
    TNORVEXTableStructure s;
    s.IndexPageSize = 4096;
    s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "A", NORVEX_INTEGER),
                test::MakeField(3, "Name", NORVEX_STRING, 8)};
    // KeyFields holds the field numbers given to MakeField above: 1 is ID, 2 is A and 3 is Name.
    s.Indexes[0].KeyFields[0] = 1;
    s.Indexes[0].KeyUnique = true;
    // Counts ByA and ByName only; entry 0, the unique index on ID, is not included.
    s.IndexCount = 2;
    s.Indexes[1].IndexName = "ByA";
    s.Indexes[1].KeyFields[0] = 2;
    s.Indexes[2].IndexName = "ByName";
    s.Indexes[2].KeyFields[0] = 3;
    Env.CreateTable("rows", s);
    sqlite3_open(":memory:", &Db);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, a INTEGER, name TEXT)", nullptr, nullptr, nullptr);
    // One transaction holds all the inserts; otherwise SQLite would commit each of the million
    // rows separately.
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    TNORVEXCursor* loader = Env.NewCursor("rows", true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize());
    // The fixed seed gives the same table, and so the same counts, on every run.
    std::mt19937 random(11);
    for (int32_t id = 1; id <= static_cast<int32_t>(kRows); ++id) {
      // A million rows over 10,000 values leaves about 100 rows for each value of A.
      const int32_t a = static_cast<int32_t>(random() % 10000);
      // The four lengths are equally likely, so about 3/4 of the names have two letters or more,
      // and 1/25 of those start with AB: about 3% of the rows.
      std::string name(1 + random() % 4, ' ');
      for (char& c : name) c = static_cast<char>('A' + random() % 5);
      loader->InitRecord(record.data());
      loader->PutField(1, record.data(), &id, false, false);
      loader->PutField(2, record.data(), &a, false, false);
      loader->PutField(3, record.data(), name.c_str(), false, false);
      loader->AppendRecord(record.data(), false, false, true, false, false);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, a);
      // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so the binding does not
      // depend on the life of name, which ends with this iteration.
      sqlite3_bind_text(insert, 3, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      // The statement must be reset before it can be bound and run again for the next row.
      sqlite3_reset(insert);
    }
    loader->FlushBuffers(true, false, true, true, false);
    loader->Free();
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    // Created after the load, so SQLite builds each index once over the finished table instead of
    // updating it on every insert.
    sqlite3_exec(Db, "CREATE INDEX bya ON t(a)", nullptr, nullptr, nullptr);
    sqlite3_exec(Db, "CREATE INDEX byname ON t(name)", nullptr, nullptr, nullptr);
    Cursor = Env.NewCursor("rows");
    Cursor->OpenCursor();
  }
  ~TIndexedShared() { sqlite3_close(Db); }

  // Prepares the statement anew on each call, so IndexedSqlite times the parsing and planning
  // along with the count. If no row comes back, as when the condition does not compile, the result
  // is -1, which no real count equals.
  int64_t SqliteCount(const std::string& where) {
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(Db, ("SELECT COUNT(*) FROM t WHERE " + where).c_str(), -1, &query, nullptr);
    int64_t count = -1;
    if (sqlite3_step(query) == SQLITE_ROW) count = sqlite3_column_int64(query, 0);
    sqlite3_finalize(query);
    return count;
  }

  norvex::test::TCursorEnvironment Env;
  sqlite3* Db = nullptr;
  norvex::TNORVEXCursor* Cursor = nullptr;
};

TIndexedShared& IndexedShared() {
  static TIndexedShared shared;
  return shared;
}

// One condition in two syntaxes, Filter for the engine and Where for SQLite. Both must select the
// same rows, or the benchmarks end in an error.
struct TIndexedCase {
  const char* Filter;
  const char* Where;
};
const TIndexedCase kSelective{"A = 1234", "a = 1234"};
// Name = 'AB*' is a prefix compare of the name index; GLOB is SQLite's case-sensitive prefix.
const TIndexedCase kIndexedAnd{"A BETWEEN 100 AND 300 AND Name = 'AB*'", "a BETWEEN 100 AND 300 AND name GLOB 'AB*'"};

// The filter is added once, untimed; each iteration times activating it and asking for the record
// count.
void IndexedEngine(benchmark::State& state, const TIndexedCase& c) {
  TIndexedShared& shared = IndexedShared();
  const int64_t expected = shared.SqliteCount(c.Where);
  int32_t handle = 0;
  shared.Cursor->AddFilter(nullptr, c.Filter, nullptr, false, nullptr, {}, handle);
  int64_t count = 0;
  for (auto _ : state) {
    shared.Cursor->ActivateFilter(handle);
    count = shared.Cursor->GetRecordCount();
    benchmark::DoNotOptimize(count);
  }
  const int64_t reads = shared.Cursor->FilterRecordReads();
  // The cursor is shared by all the indexed benchmarks, so a filter left on it could narrow the
  // counts of the next one.
  shared.Cursor->DropFilter(handle);
  if (count != expected) state.SkipWithError("the engine and SQLite counted different rows");
  state.counters["selected"] = static_cast<double>(count);
  state.counters["records read"] = static_cast<double>(reads);
}

// The engine's count is taken once before the loop, and its filter is dropped again before SQLite
// is timed.
void IndexedSqlite(benchmark::State& state, const TIndexedCase& c) {
  TIndexedShared& shared = IndexedShared();
  int32_t handle = 0;
  shared.Cursor->AddFilter(nullptr, c.Filter, nullptr, false, nullptr, {}, handle);
  shared.Cursor->ActivateFilter(handle);
  const int64_t expected = shared.Cursor->GetRecordCount();
  shared.Cursor->DropFilter(handle);
  int64_t count = 0;
  for (auto _ : state) {
    count = shared.SqliteCount(c.Where);
    benchmark::DoNotOptimize(count);
  }
  // Only the last iteration's count is compared; the data does not change between iterations.
  if (count != expected) state.SkipWithError("the engine and SQLite counted different rows");
  state.counters["selected"] = static_cast<double>(count);
}

void BM_IndexedFilterSelectiveEngine(benchmark::State& state) { IndexedEngine(state, kSelective); }
void BM_IndexedFilterSelectiveSqlite(benchmark::State& state) { IndexedSqlite(state, kSelective); }
// The range 100 to 300 covers 201 values of A, about 20,100 rows, and some 3% of those have a name
// starting with AB, so about 600 rows are expected.
void BM_IndexedFilterAndEngine(benchmark::State& state) { IndexedEngine(state, kIndexedAnd); }
void BM_IndexedFilterAndSqlite(benchmark::State& state) { IndexedSqlite(state, kIndexedAnd); }
BENCHMARK(BM_IndexedFilterSelectiveEngine)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedFilterSelectiveSqlite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_IndexedFilterAndEngine)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndexedFilterAndSqlite)->Unit(benchmark::kMillisecond);

}  // namespace
