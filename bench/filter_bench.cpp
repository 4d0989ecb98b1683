// A typical table filter over a million in-memory rows: the engine's filter copy evaluated row by row through a
// field callback, beside SQLite counting the same WHERE clause over the same rows in an in-memory table. Each
// benchmark stops with an error when the two counts differ.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/foundation/expr/expr_row_set_test_support.h"

namespace {

using norvex::test::TFilterRowSet;
using norvex::test::TSqliteRows;

constexpr size_t kRows = 1000000;
const char* const kFilter = "Amount BETWEEN 20 AND 60 AND Name LIKE 'ab%' AND Price < 20";

struct TShared {
  TShared() : Rows(norvex::test::MakeFilterRows(kRows, 7)), Sqlite(Rows.Rows) {}
  TFilterRowSet Rows;
  TSqliteRows Sqlite;
};

TShared& Shared() {
  static TShared shared;
  return shared;
}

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
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kRows));
  state.counters["selected"] = static_cast<double>(count);
}
BENCHMARK(BM_FilterEngine)->Unit(benchmark::kMillisecond);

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

}  // namespace
