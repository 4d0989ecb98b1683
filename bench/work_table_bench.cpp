// Work through the engine's private tables and through a table's caches, beside SQLite on the same rows in
// the same temporary directory: GROUP BY into 1,000 groups and ORDER BY on a column without an index (both
// build a result table of their own), CREATE INDEX on that column, and a cursor's walk in the new index's
// order (SQLite: SELECT ... ORDER BY over its index). Arguments: rows, and caches (0: each engine's default,
// 1: 64 MiB for every cache of both). Each benchmark reports the seconds of both engines and their ratio
// (norvex / sqlite) as counters and stops with an error when the two answers differ.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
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

constexpr uint32_t kLargeCache = 64u << 20;

double Seconds(TClock::time_point start) { return std::chrono::duration<double>(TClock::now() - start).count(); }

// FNV-1a over a sequence of integers.
struct TDigest {
  uint64_t Hash = 1469598103934665603ull;
  int64_t Count = 0;
  void Add(int64_t value) {
    // The shifts take the eight bytes from the lowest up, so the digest does not depend on the
    // byte order of the machine. Each multiplication folds in what came before, which makes the
    // result depend on the order of the values and not just on their set.
    for (int i = 0; i < 8; ++i) Hash = (Hash ^ static_cast<uint8_t>(value >> (8 * i))) * 1099511628211ull;
    ++Count;
  }
  bool operator==(const TDigest&) const = default;
};

// Row i (from 0): id i + 1, g in 1,000 groups, v a permutation of 0 .. rows - 1 (104729 is a prime that
// divides no power of ten), and a name.
int32_t RowGroup(int32_t i) { return (i * 7919) % 1000; }
// The product is taken in 64 bits because it passes 2^31 - 1 from i = 20506 on. With 100,000 rows,
// row 1 gets 104729 % 100000 = 4729 and row 2 gets 9458, so neighbours in id order lie far apart
// in v.
int32_t RowValue(int32_t i, int32_t rows) { return static_cast<int32_t>((int64_t{i} * 104729) % rows); }
std::string RowName(int32_t i) { return "Name " + std::to_string(i % 50000); }

TNORVEXFieldDefinition Field(uint16_t number, const char* name, uint8_t type, uint16_t length = 0) {
  TNORVEXFieldDefinition f;
  f.FieldNum = number;
  NORVEX_STRING_ASSIGN_WARNING_OFF
  f.FieldName = name;
  NORVEX_STRING_ASSIGN_WARNING_ON
  f.DataType = type;
  f.Length = length;
  return f;
}

// An integer column's value as the field's type holds it.
int64_t Integer(uint8_t type, const uint8_t* value) {
  // The argument serves to pick the type: its size sets how many bytes are copied. Copying instead
  // of casting the pointer works at any alignment of value.
  auto get = [&](auto zero) {
    std::memcpy(&zero, value, sizeof(zero));
    return zero;
  };
  switch (type) {
    case NORVEX_SMALLINT: return get(int16_t{});
    case NORVEX_WORD: return get(uint16_t{});
    case NORVEX_INTEGER: return get(int32_t{});
    case NORVEX_LARGEINT: return get(int64_t{});
    // Whole numbers up to 2^53 come through a double unchanged, so a sum delivered as a float can
    // still match SQLite's integer.
    case NORVEX_FLOAT: return static_cast<int64_t>(get(double{}));
    default: return -2;
  }
}

// Holds the same rows in an engine table and a SQLite table, both filled by the constructor.
// Queries and walks return digests, so the two sides can be compared without keeping their rows.
class TSides {
 public:
  TSides(int32_t rows, bool largeCaches) : FRows(rows) {
    if (largeCaches) {
      TNORVEXEngineManager& e = FEngine.Engine;
      e.FMaxDataBufferSize = e.FMaxIndexBufferSize = e.FMaxBlobBufferSize = kLargeCache;
      e.FMaxDataBufferCount = e.FMaxIndexBufferCount = e.FMaxBlobBufferCount = kLargeCache;
    }
    FEngine.Session.SetPrivateDirectory(FDir.Path());
    FDatabase = FEngine.Session.OpenDatabase("Bench", FDir.Path(), {});
    TNORVEXTableStructure s;
    s.Fields = {Field(1, "id", NORVEX_INTEGER), Field(2, "g", NORVEX_INTEGER), Field(3, "v", NORVEX_INTEGER),
                Field(4, "name", NORVEX_STRING, 20)};
    s.Indexes[0].KeyFields[0] = 1;
    // The unique index on field 1 is the counterpart of SQLite's INTEGER PRIMARY KEY. No index on
    // v is made here, as BM_OrderByWithoutIndex must find none.
    s.Indexes[0].KeyUnique = true;
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    cursor->CreateTable(s, false, false);
    cursor->Free();

    sqlite3_open((FDir.Path() + "/t.db").c_str(), &FDb);
    Exec("PRAGMA synchronous = OFF");
    // A negative cache_size counts KiB instead of pages: 65536 KiB are the 64 MiB of kLargeCache.
    if (largeCaches) Exec("PRAGMA cache_size = -65536");
    Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, g INTEGER, v INTEGER, name TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(FDb, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);

    TNORVEXCursor* loader = TNORVEXCursor::Create(*FDatabase);
    loader->SetTableName("t");
    loader->SetExclusive(true);
    loader->OpenCursor();
    std::vector<uint8_t> record(loader->RecordSize());
    for (int32_t i = 0; i < rows; ++i) {
      const int32_t id = i + 1, g = RowGroup(i), v = RowValue(i, rows);
      const std::string name = RowName(i);
      loader->InitRecord(record.data());
      loader->PutField(1, record.data(), &id, false, false);
      loader->PutField(2, record.data(), &g, false, false);
      loader->PutField(3, record.data(), &v, false, false);
      loader->PutField(4, record.data(), name.c_str(), false, false);
      loader->AppendRecord(record.data(), false, false, true, false, false);
      sqlite3_bind_int(insert, 1, id);
      sqlite3_bind_int(insert, 2, g);
      sqlite3_bind_int(insert, 3, v);
      // SQLITE_TRANSIENT makes SQLite copy the text, as name is gone at the end of each pass.
      sqlite3_bind_text(insert, 4, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    loader->FlushBuffers(true, false, true, true, false);
    loader->Free();
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSides() { sqlite3_close(FDb); }
  TSides(const TSides&) = delete;
  TSides& operator=(const TSides&) = delete;

  int32_t Rows() const { return FRows; }
  void Exec(const char* text) { sqlite3_exec(FDb, text, nullptr, nullptr, nullptr); }

  // Every integer column of every row of a query's result, in result order.
  TDigest Ours(const std::string& text) {
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*FDatabase);
    TDigest digest;
    try {
      statement->PrepareStatement(text, 1, 1);
      TNORVEXCursor* result = nullptr;
      std::string plan;
      statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
      // A statement that hands back no cursor yields an empty digest; BM_CreateIndex ignores the
      // digest of its statements.
      if (result != nullptr) {
        std::vector<uint8_t> record(result->RecordSize());
        const int32_t fields = result->FieldCount();
        result->SetToBegin();
        while (result->GetNextRecord(record.data()) == 0) {
          for (int32_t pos = 1; pos <= fields; ++pos) {
            const TNORVEXFieldDefinition& field = result->GetFieldDefinitionByPos(pos);
            if (field.Hidden) continue;
            uint8_t value[64] = {};
            bool blank = false;
            result->GetField(pos, record.data(), value, blank);
            digest.Add(blank ? -1 : Integer(field.DataType, value));
          }
        }
      }
    } catch (...) {
      statement->Free();
      throw;
    }
    statement->Free();
    return digest;
  }
  TDigest Theirs(const char* text) {
    TDigest digest;
    sqlite3_stmt* query = nullptr;
    sqlite3_prepare_v2(FDb, text, -1, &query, nullptr);
    // Any code but SQLITE_ROW ends the loop, errors included. If the text did not prepare, query
    // is null and the first step already returns an error, so the digest stays empty and cannot
    // equal that of a real answer.
    while (sqlite3_step(query) == SQLITE_ROW) {
      for (int c = 0; c < sqlite3_column_count(query); ++c) digest.Add(sqlite3_column_int(query, c));
    }
    sqlite3_finalize(query);
    return digest;
  }

  // The ids in the order of the index on v.
  TDigest WalkByValue() {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*FDatabase);
    TDigest digest;
    cursor->SetTableName("t");
    cursor->OpenCursor();
    // The index byv must exist by now: BM_CreateIndex and BM_NextRecordIndexOrder create it before
    // they call this. From here on the cursor steps in the order of v.
    cursor->SetIndexName("byv");
    std::vector<uint8_t> record(cursor->RecordSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(record.data()) == 0) {
      int32_t id = 0;
      bool blank = false;
      cursor->GetField(1, record.data(), &id, blank);
      digest.Add(id);
    }
    cursor->Free();
    return digest;
  }

  // True once byv exists on both sides. It lives with the shared tables, so a later benchmark on
  // the same TSides knows whether to drop or create the index.
  bool Indexed = false;

 private:
  int32_t FRows;
  // Declared before FEngine and so destroyed after it: the engine is gone before its directory
  // object.
  test::TTempDir FDir;
  test::TTestEngine FEngine;
  TNORVEXDatabaseManager* FDatabase = nullptr;
  sqlite3* FDb = nullptr;
};

// One table per row count and cache setting, shared by the benchmarks in their order of registration.
TSides& Sides(const benchmark::State& state) {
  static std::map<std::pair<int64_t, int64_t>, std::unique_ptr<TSides>> sides;
  // Looking up a new key inserts a null pointer, which the next line fills. The benchmarks call
  // this before their timed loops, so loading the rows is not measured.
  std::unique_ptr<TSides>& s = sides[{state.range(0), state.range(1)}];
  if (s == nullptr) s = std::make_unique<TSides>(static_cast<int32_t>(state.range(0)), state.range(1) != 0);
  return *s;
}

void Report(benchmark::State& state, double ours, double theirs) {
  // Only the engine's seconds become the benchmark's own time; SQLite's appear just as a counter.
  // With 0.5 s against 0.25 s the ratio is 2, so above 1 means the engine was slower.
  state.SetIterationTime(ours);
  state.counters["norvex_s"] = ours;
  state.counters["sqlite_s"] = theirs;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
}

void Compare(benchmark::State& state, const std::string& ours, const char* theirs) {
  TSides& sides = Sides(state);
  for (auto _ : state) {
    auto start = TClock::now();
    const TDigest a = sides.Ours(ours);
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    const TDigest b = sides.Theirs(theirs);
    const double theirSeconds = Seconds(start);
    // Two empty answers would compare equal, so an empty one counts as a failure too.
    if (!(a == b) || a.Count == 0) state.SkipWithError("the engine and SQLite answered differently");
    Report(state, oursSeconds, theirSeconds);
  }
}

void BM_GroupBy(benchmark::State& state) {
  // ORDER BY g is needed for the comparison: GROUP BY alone promises no row order, and the digest
  // depends on it.
  Compare(state, "SELECT g, COUNT(*), SUM(v) FROM t GROUP BY g ORDER BY g",
          "SELECT g, COUNT(*), SUM(v) FROM t GROUP BY g ORDER BY g");
}

void BM_OrderByWithoutIndex(benchmark::State& state) {
  // At 100,000 rows v has no duplicates, so there are no ties that the two engines could order
  // differently.
  Compare(state, "SELECT id, v FROM t ORDER BY v", "SELECT id, v FROM t ORDER BY v");
}

void BM_CreateIndex(benchmark::State& state) {
  TSides& sides = Sides(state);
  for (auto _ : state) {
    // Both old indexes go before the clock starts. With one iteration this happens when the
    // benchmark runs again on the same tables, for example with repetitions.
    if (sides.Indexed) {
      sides.Ours("DROP INDEX t.byv");
      sides.Exec("DROP INDEX byv");
    }
    auto start = TClock::now();
    sides.Ours("CREATE INDEX byv ON t (v)");
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    sides.Exec("CREATE INDEX byv ON t (v)");
    const double theirSeconds = Seconds(start);
    sides.Indexed = true;
    state.PauseTiming();
    if (!(sides.WalkByValue() == sides.Theirs("SELECT id FROM t ORDER BY v")))
      state.SkipWithError("the new indexes order the rows differently");
    state.ResumeTiming();
    Report(state, oursSeconds, theirSeconds);
  }
}

void BM_NextRecordIndexOrder(benchmark::State& state) {
  TSides& sides = Sides(state);
  if (!sides.Indexed) {
    sides.Ours("CREATE INDEX byv ON t (v)");
    sides.Exec("CREATE INDEX byv ON t (v)");
    sides.Indexed = true;
  }
  for (auto _ : state) {
    auto start = TClock::now();
    const TDigest a = sides.WalkByValue();
    const double oursSeconds = Seconds(start);
    start = TClock::now();
    const TDigest b = sides.Theirs("SELECT id FROM t ORDER BY v");
    const double theirSeconds = Seconds(start);
    // The count must equal the row count, so a walk that stops early is caught even if both sides
    // agree.
    if (!(a == b) || a.Count != sides.Rows()) state.SkipWithError("the engine and SQLite walked differently");
    Report(state, oursSeconds, theirSeconds);
  }
}

// 100,000 rows, or the count in NORVEX_WORK_ROWS.
void Sizes(benchmark::internal::Benchmark* b) {
  const char* text = std::getenv("NORVEX_WORK_ROWS");
  // atoll gives 0 for text that is no number; that and a negative count fall back to 100,000
  // below.
  const int64_t count = text != nullptr ? std::atoll(text) : 0;
  for (int64_t rows : {count > 0 ? count : int64_t{100000}}) {
    for (int64_t caches : {0, 1}) b->Args({rows, caches});
  }
}

#define NORVEX_WORK_BENCH(name) \
  BENCHMARK(name)->Apply(Sizes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1)

// The order of registration is the order of running: the first two need v without an index, and
// BM_CreateIndex leaves one behind.
NORVEX_WORK_BENCH(BM_GroupBy);
NORVEX_WORK_BENCH(BM_OrderByWithoutIndex);
NORVEX_WORK_BENCH(BM_CreateIndex);
NORVEX_WORK_BENCH(BM_NextRecordIndexOrder);

}  // namespace
