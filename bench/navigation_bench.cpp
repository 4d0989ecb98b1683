// Next-record moves over a million rows of a table, in index order and in physical order, beside SQLite
// stepping through the same rows with an indexed ORDER BY, and the rows one filter keeps in physical order
// beside SQLite's WHERE. Both engines keep their rows in files of the same temporary directory. Each benchmark
// stops with an error when its sequence of IDs differs from the other engine's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"

namespace {

using namespace norvex;

// IDs run from 1 to kRows in both tables, so a full walk delivers 1,000,000 IDs and the filtered
// one 333,333 (3, 6, ... 999,999).
constexpr int32_t kRows = 1000000;

// The filter keeps one row in three, as SQLite's WHERE id % 3 = 0 does.
bool KeepsEveryThird(void*, TNORVEXCursor* cursor, int32_t, uint8_t* record, int32_t) {
  int32_t id = 0;
  bool blank = false;
  cursor->GetField(1, record, &id, blank);
  // The blank test comes first because id starts at 0 and 0 % 3 is 0: a blank ID that left it
  // untouched would otherwise be kept.
  return !blank && id % 3 == 0;
}

// FNV-1a over the IDs in the order delivered.
struct TSequence {
  uint64_t Hash = 1469598103934665603ull;
  int64_t Count = 0;
  void Add(int32_t id) {
    // The whole 32-bit ID goes in at once, and the multiplication after each XOR makes the order
    // count: 1, 2 and 2, 1 hash differently. The unsigned product wraps modulo 2^64.
    Hash = (Hash ^ static_cast<uint32_t>(id)) * 1099511628211ull;
    ++Count;
  }
  bool operator==(const TSequence&) const = default;
};

struct TShared {
  // Loads the same rows into both engines, then opens the two cursors the walks reuse. The
  // generator has a fixed seed, so each run gets the same names.
  TShared() {
    TNORVEXTableStructure s;
    s.IndexPageSize = 4096;
    s.Fields = {test::MakeField(1, "ID", NORVEX_INTEGER), test::MakeField(2, "Name", NORVEX_STRING, 8)};
    s.IndexCount = 1;
    // This is index position 1, the number the index-order benchmarks hand to Walk.
    s.Indexes[1].IndexName = "ByName";
    s.Indexes[1].KeyFields[0] = 2;
    Env.CreateTable("rows", s);
    sqlite3_open(Env.FilePath("rows.db").c_str(), &Db);
    sqlite3_exec(Db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)", nullptr, nullptr, nullptr);
    // One transaction around the load spares SQLite a commit per row.
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?, ?)", -1, &insert, nullptr);
    TNORVEXCursor* loader = Env.NewCursor("rows", true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize());
    std::mt19937 random(5);
    for (int32_t id = 1; id <= kRows; ++id) {
      // Names have one to six letters, so many repeat: about a sixth have a single letter, which
      // is some 6,400 rows for each of the 26.
      std::string name(1 + random() % 6, ' ');
      for (char& c : name) c = static_cast<char>('A' + random() % 26);
      loader->InitRecord(record.data());
      loader->PutField(1, record.data(), &id, false, false);
      loader->PutField(2, record.data(), name.c_str(), false, false);
      loader->AppendRecord(record.data(), false, false, true, false, false);
      sqlite3_bind_int(insert, 1, id);
      // SQLITE_TRANSIENT makes SQLite copy the text, since name is gone at the end of this pass
      // while the binding outlives the reset.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    loader->FlushBuffers(true, false, true, true, false);
    loader->Free();
    sqlite3_finalize(insert);
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
    // Built once after the load. It holds both columns the index-order query needs, so SQLite can
    // read the order from it without a sort.
    sqlite3_exec(Db, "CREATE INDEX byname ON t(name, id)", nullptr, nullptr, nullptr);
    Cursor = Env.NewCursor("rows");
    Cursor->OpenCursor();
    Record.assign(Cursor->RecordSize(), 0);
    Filtered = Env.NewCursor("rows");
    Filtered->OpenCursor();
    // Set once here, because Walk leaves this cursor's position alone.
    Filtered->SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    int32_t handle = 0;
    Filtered->AddFilter(nullptr, nullptr, nullptr, false, KeepsEveryThird, {}, handle);
    Filtered->ActivateFilter(handle);
  }
  // Runs before Env is destroyed, so the database file is closed while its environment still
  // exists.
  ~TShared() { sqlite3_close(Db); }

  // The filtered walk when indexPos is kFiltered.
  TSequence Walk(uint8_t indexPos) {
    TNORVEXCursor* cursor = indexPos == kFiltered ? Filtered : Cursor;
    // Index-order and physical walks share Cursor, so each walk has to choose its position again.
    if (indexPos != kFiltered) cursor->SetIndexPos(indexPos);
    TSequence sequence;
    cursor->SetToBegin();
    while (cursor->GetNextRecord(Record.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      cursor->GetField(1, Record.data(), &id, blank);
      sequence.Add(id);
    }
    return sequence;
  }
  TSequence Select(const char* sql) {
    TSequence sequence;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(Db, sql, -1, &query, nullptr);
    while (sqlite3_step(query) == SQLITE_ROW) sequence.Add(sqlite3_column_int(query, 0));
    sqlite3_finalize(query);
    return sequence;
  }

  test::TCursorEnvironment Env;
  sqlite3* Db = nullptr;
  TNORVEXCursor* Cursor = nullptr;
  TNORVEXCursor* Filtered = nullptr;  // physical order, one row in three
  std::vector<uint8_t> Record;

  // Only selects the filtered cursor and is not passed to SetIndexPos; it must differ from every
  // real position given to Walk.
  static constexpr uint8_t kFiltered = 0xFE;
};

// The first call builds the tables; callers make it before their timed loop, so the load is not
// measured.
TShared& Shared() {
  static TShared shared;
  return shared;
}

// The id breaks ties between equal names, so the engine must deliver duplicates in ascending ID
// order to match.
const char* const kIndexOrder = "SELECT id FROM t ORDER BY name, id";
// Physical order can be checked against ID order because the loader appends the IDs ascending.
const char* const kPhysicalOrder = "SELECT id FROM t ORDER BY id";
const char* const kFilteredOrder = "SELECT id FROM t WHERE id % 3 = 0 ORDER BY id";

// SQLite's answer is fetched before the timed loop, and the last walk is compared with it after
// the loop.
void Engine(benchmark::State& state, uint8_t indexPos, const char* sql) {
  TShared& shared = Shared();
  const TSequence expected = shared.Select(sql);
  TSequence sequence;
  for (auto _ : state) {
    sequence = shared.Walk(indexPos);
    benchmark::DoNotOptimize(sequence);
  }
  if (!(sequence == expected)) state.SkipWithError("the engine and SQLite delivered different sequences");
  // Counts rows delivered, so the filtered benchmark's rate is in kept rows, not rows examined.
  state.SetItemsProcessed(state.iterations() * sequence.Count);
}

// The mirror of Engine: the engine's walk gives the expected sequence and SQLite is timed.
void Sqlite(benchmark::State& state, uint8_t indexPos, const char* sql) {
  TShared& shared = Shared();
  const TSequence expected = shared.Walk(indexPos);
  TSequence sequence;
  for (auto _ : state) {
    sequence = shared.Select(sql);
    benchmark::DoNotOptimize(sequence);
  }
  if (!(sequence == expected)) state.SkipWithError("the engine and SQLite delivered different sequences");
  state.SetItemsProcessed(state.iterations() * sequence.Count);
}

// Each engine benchmark and its SQLite partner must pass the same position and query, or both stop
// with an error.
void BM_NextRecordIndexOrder(benchmark::State& state) { Engine(state, 1, kIndexOrder); }
void BM_SqliteIndexedOrderBy(benchmark::State& state) { Sqlite(state, 1, kIndexOrder); }
void BM_NextRecordPhysicalOrder(benchmark::State& state) { Engine(state, NORVEX_INDEX_POS_PHYSICAL, kPhysicalOrder); }
void BM_SqliteRowidOrder(benchmark::State& state) { Sqlite(state, NORVEX_INDEX_POS_PHYSICAL, kPhysicalOrder); }
void BM_NextRecordFiltered(benchmark::State& state) { Engine(state, TShared::kFiltered, kFilteredOrder); }
void BM_SqliteWhere(benchmark::State& state) { Sqlite(state, TShared::kFiltered, kFilteredOrder); }

BENCHMARK(BM_NextRecordIndexOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteIndexedOrderBy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextRecordPhysicalOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteRowidOrder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NextRecordFiltered)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteWhere)->Unit(benchmark::kMillisecond);

}  // namespace
