// The engine beside SQLite on the everyday work of a program, in one process, on files in one temporary
// directory. Every workload runs on both engines in the same run and reports the seconds of each and their
// ratio, engine time / SQLite time, as the counter "ratio" (the benchmark's own time is the engine's); before it
// reports, it compares both engines' answers (rows changed, rows returned, and the table's rows afterwards) and
// stops with an error when they differ, which fails the program.
//
// The table t holds N rows: id (primary key) = 1 .. N, v a permutation of 0 .. N-1, grp = one of 1,000 groups,
// a = one of N / 100 values (indexed "ByA"), name 1 to 6 capital letters (indexed "ByName"); d holds the 1,000
// groups (grp primary key, title). SQLite has the same tables with the same indexes (its id the rowid).
//
// Workloads, in the order of the table each is reported beside:
//   SqlInsert        N rows through a prepared INSERT with parameters in START TRANSACTION ... COMMIT
//   SqlDelete        DELETE of the ids in a range of N / 10, in START TRANSACTION ... COMMIT
//   SqlUpdate        UPDATE t SET v = v + 1 over the ids in a range of N / 10, in START TRANSACTION ... COMMIT
//   PointSelect      2,000 executions of a prepared SELECT ... WHERE id = ? (counters: microseconds per probe)
//   Join             t JOIN d ON t.grp = d.grp, every row read (d's key indexed)
//   GroupBy          COUNT(*) and SUM(v) per grp, 1,000 groups
//   CountOverIndex   COUNT(*) and COUNT(name) of the rows whose name is 'M' or after (about half of them): a
//                    WHERE on ByName's key column only
//   OrderBy          every row ORDER BY v, id, without an index on v
//   CreateIndex      CREATE INDEX on v
//   IndexOrder       a cursor's next-record walk of every row in the order of ByName (SQLite: ORDER BY name, id
//                    through its index)
//   SelectiveFilter  20 filters "a = k" on a cursor, each activated and its ~100 rows walked (the filter
//                    answered from ByA; SQLite: WHERE a = ? through its index)
//   (IndexOrder and SelectiveFilter also time SQLite reading its whole rows: counters sqlite_rows_s, ratio_rows)
//   CursorAppends    N records appended through a cursor in one transaction (SQLite: a prepared INSERT in
//                    BEGIN ... COMMIT)
//   InsertNoFreeSlots, InsertAfterDelete1Pct, InsertAfterDelete6Pct
//                    N / 100 rows through a prepared INSERT, 5 to a transaction, after none, 1 % or 6.4 % of the
//                    rows (those of the lowest a values) were deleted (counter "deleted")
// SQL goes through the statement manager as a program's does (a SELECT's rows read from its result cursor);
// cursor work through the cursor. Small tables repeat the read-only workloads to 100,000 rows' worth.
//
// Settings. SQLite runs in rollback-journal mode (journal_mode=DELETE) with synchronous=OFF, as the engine's
// plain COMMIT writes without syncing. "cache:default" is each engine's default cache: SQLite 2,000 KiB per
// connection; the engine per table file 32 KiB of data records, 64 KiB of index pages, 32 KiB of BLOB blocks.
// "cache:64MiB" gives SQLite cache_size = -65536 and the engine 64 MiB per file kind (data, index, BLOB) with
// buffer counts that do not bind first.
//
// Sizes: N = 10,000 and 100,000, or the comma-separated row counts in the environment variable
// NORVEX_BENCH_ROWS (`make bench-large` runs 1,000,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/sql_bench_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/native_types.h"

namespace {

using namespace norvex;
using namespace norvex::bench;

constexpr int32_t kGroups = 1000;
constexpr int32_t kProbes = 2000;
constexpr int32_t kFilters = 20;
constexpr int32_t kReadRowsAtLeast = 100000;
constexpr uint32_t kLargeCacheBytes = 64u << 20;

struct TSetting {
  int32_t Rows = 0;
  bool LargeCaches = false;
  bool operator==(const TSetting&) const = default;
};

// One run of a workload: both engines' seconds, extra counters, and the first difference or failure found.
struct TRun {
  TSetting Setting;
  double Ours = 0;
  double Theirs = 0;
  std::vector<std::pair<std::string, double>> Counters;
  std::string Error;
  void Check(bool same, const std::string& what) {
    if (!same && Error.empty()) Error = what;
  }
};

// ---- Rows ----

uint32_t Mix(uint32_t x) {
  x *= 0x9E3779B1u;
  x ^= x >> 16;
  x *= 0x85EBCA6Bu;
  x ^= x >> 13;
  x *= 0xC2B2AE35u;
  x ^= x >> 16;
  return x;
}

struct TRowValues {
  int32_t Id = 0, V = 0, Grp = 0, A = 0;
  std::string Name;
};

int32_t AValues(int32_t rows) { return std::max(rows / 100, 1); }

TRowValues RowOf(int32_t rows, int32_t i) {
  TRowValues row;
  row.Id = i + 1;
  row.V = static_cast<int32_t>(int64_t{i} * 7919 % rows);  // 7919 is prime: a permutation for these sizes
  row.Grp = static_cast<int32_t>(Mix(static_cast<uint32_t>(i)) % kGroups);
  row.A = static_cast<int32_t>(Mix(static_cast<uint32_t>(i) + 0x51ED27u) % static_cast<uint32_t>(AValues(rows)));
  uint32_t letters = Mix(static_cast<uint32_t>(i) ^ 0xA5A5A5A5u);
  row.Name.assign(1 + letters % 6, ' ');
  letters /= 6;
  for (char& c : row.Name) {
    c = static_cast<char>('A' + letters % 26);
    letters = letters / 26 + 7;
  }
  return row;
}

std::string GroupTitle(int32_t grp) { return "Group " + std::to_string(grp); }

TNORVEXTableStructure RowsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 4096;
  s.Fields = {test::MakeField(1, "id", NORVEX_INTEGER), test::MakeField(2, "v", NORVEX_INTEGER),
              test::MakeField(3, "grp", NORVEX_INTEGER), test::MakeField(4, "a", NORVEX_INTEGER),
              test::MakeField(5, "name", NORVEX_STRING, 20)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByA";
  s.Indexes[1].KeyFields[0] = 4;
  s.Indexes[2].IndexName = "ByName";
  s.Indexes[2].KeyFields[0] = 5;
  return s;
}

TNORVEXTableStructure GroupsStructure() {
  TNORVEXTableStructure s;
  s.IndexPageSize = 4096;
  s.Fields = {test::MakeField(1, "grp", NORVEX_INTEGER), test::MakeField(2, "title", NORVEX_STRING, 20)};
  s.Indexes[0].KeyFields[0] = 1;
  s.Indexes[0].KeyUnique = true;
  return s;
}

void PutRow(TNORVEXCursor& cursor, uint8_t* record, const TRowValues& row) {
  cursor.InitRecord(record);
  cursor.PutField(1, record, &row.Id, false, false);
  cursor.PutField(2, record, &row.V, false, false);
  cursor.PutField(3, record, &row.Grp, false, false);
  cursor.PutField(4, record, &row.A, false, false);
  cursor.PutField(5, record, row.Name.c_str(), false, false);
}

void BindRow(sqlite3_stmt* insert, const TRowValues& row) {
  sqlite3_bind_int(insert, 1, row.Id);
  sqlite3_bind_int(insert, 2, row.V);
  sqlite3_bind_int(insert, 3, row.Grp);
  sqlite3_bind_int(insert, 4, row.A);
  sqlite3_bind_text(insert, 5, row.Name.c_str(), static_cast<int>(row.Name.size()), SQLITE_TRANSIENT);
}

// ---- Both databases ----

void ConfigureCaches(TNORVEXEngineManager& engine, bool large) {
  if (!large) return;
  engine.FMaxDataBufferSize = engine.FMaxIndexBufferSize = engine.FMaxBlobBufferSize = kLargeCacheBytes;
  engine.FMaxDataBufferCount = engine.FMaxIndexBufferCount = engine.FMaxBlobBufferCount = kLargeCacheBytes / 16;
}

// The engine's database and SQLite's beside it, with the tables t and d created empty.
struct TPair {
  explicit TPair(const TSetting& setting)
      : Setting(setting),
        Engine([&](TNORVEXEngineManager& engine) { ConfigureCaches(engine, setting.LargeCaches); }),
        Lite(Engine.Dir() / "t.db", "OFF", setting.LargeCaches ? -static_cast<int64_t>(kLargeCacheBytes / 1024) : 0) {
    Engine.CreateTable("t", RowsStructure());
    Engine.CreateTable("d", GroupsStructure());
    Lite.Exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER, grp INTEGER, a INTEGER, name TEXT)");
    Lite.Exec("CREATE INDEX bya ON t (a)");
    Lite.Exec("CREATE INDEX byname ON t (name)");
    Lite.Exec("CREATE TABLE d (grp INTEGER PRIMARY KEY, title TEXT)");
  }

  // Fills t with the N rows and d with the groups: the engine through an exclusive cursor, SQLite in one
  // transaction.
  void Fill() {
    TNORVEXCursor* cursor = Engine.NewCursor("t", true);
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    for (int32_t i = 0; i < Setting.Rows; ++i) {
      PutRow(*cursor, record.data(), RowOf(Setting.Rows, i));
      cursor->AppendRecord(record.data(), false, false, true, false, false);
    }
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->Free();
    cursor = Engine.NewCursor("d", true);
    cursor->OpenCursor();
    record.assign(cursor->RecordSize(), 0);
    for (int32_t grp = 0; grp < kGroups; ++grp) {
      const std::string title = GroupTitle(grp);
      cursor->InitRecord(record.data());
      cursor->PutField(1, record.data(), &grp, false, false);
      cursor->PutField(2, record.data(), title.c_str(), false, false);
      cursor->AppendRecord(record.data(), false, false, true, false, false);
    }
    cursor->FlushBuffers(true, false, true, true, false);
    cursor->Free();
    Lite.Exec("BEGIN");
    InsertLite(Setting.Rows);
    sqlite3_stmt* insert = Lite.Prepare("INSERT INTO d VALUES (?, ?)");
    for (int32_t grp = 0; grp < kGroups; ++grp) {
      const std::string title = GroupTitle(grp);
      sqlite3_bind_int(insert, 1, grp);
      sqlite3_bind_text(insert, 2, title.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Lite.Exec("COMMIT");
  }

  // The N rows through a prepared INSERT (inside the caller's transaction).
  void InsertLite(int32_t rows) {
    sqlite3_stmt* insert = Lite.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    for (int32_t i = 0; i < rows; ++i) {
      BindRow(insert, RowOf(Setting.Rows, i));
      if (sqlite3_step(insert) != SQLITE_DONE) Lite.Fail("INSERT");
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
  }

  // Every row of t, in id order, on each side.
  TRowsDigest EngineTable() {
    TNORVEXCursor* cursor = Engine.NewCursor("t");
    cursor->OpenCursor();
    TRowsDigest digest = Walk<TRowsDigest>(*cursor, false);
    cursor->Free();
    return digest;
  }
  TRowsDigest LiteTable() { return LiteRows<TRowsDigest>("SELECT id, v, grp, a, name FROM t ORDER BY id"); }

  // The records of a cursor from its start, whole or their id alone.
  template <typename TDigest>
  static TDigest Walk(TNORVEXCursor& cursor, bool idOnly) {
    std::vector<uint8_t> record(cursor.RecordSize());
    TDigest digest;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      if (idOnly) {
        int32_t id = 0;
        bool blank = false;
        cursor.GetField(1, record.data(), &id, blank);
        digest.AddText(std::to_string(id) + '|');
      } else {
        digest.AddText(RecordText(cursor, record.data()));
      }
    }
    return digest;
  }

  // The rows of a SQLite query.
  template <typename TDigest>
  TDigest LiteRows(const std::string& text) {
    TDigest digest;
    sqlite3_stmt* query = Lite.Prepare(text);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) digest.AddText(SqliteRowText(query));
    sqlite3_finalize(query);
    return digest;
  }

  // The first column (an id) of each row of a SQLite query, as LiteRows gives the rows of "SELECT id ...".
  TRowsDigest LiteIds(const std::string& text) {
    TRowsDigest digest;
    sqlite3_stmt* query = Lite.Prepare(text);
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW)
      digest.AddText(std::to_string(sqlite3_column_int64(query, 0)) + '|');
    sqlite3_finalize(query);
    return digest;
  }

  // The rows of an engine SELECT read from its result cursor.
  template <typename TDigest>
  TDigest EngineRows(const std::string& text) {
    TNORVEXStatementManager* statement = Engine.Prepare(text);
    TParameterRow none;
    TNORVEXCursor* result = none.Execute(*statement);
    TDigest digest = result != nullptr ? Walk<TDigest>(*result, false) : TDigest{};
    statement->Free();
    return digest;
  }

  TSetting Setting;
  TEngineDatabase Engine;
  TSqliteDatabase Lite;
};

// The filled tables that the read-only workloads share, kept while the setting stays the same.
TPair& Filled(const TSetting& setting) {
  static std::unique_ptr<TPair> filled;
  if (filled == nullptr || !(filled->Setting == setting)) {
    filled.reset();
    filled = std::make_unique<TPair>(setting);
    filled->Fill();
  }
  return *filled;
}

int32_t ReadRepeats(const TSetting& setting) { return std::max(1, kReadRowsAtLeast / setting.Rows); }

// ---- Workloads ----

// SQLite's first failure, if any, is the run's.
void CheckLite(TRun& run, TPair& pair) { run.Check(pair.Lite.Error().empty(), pair.Lite.Error()); }

void CheckTables(TRun& run, TPair& pair) {
  CheckLite(run, pair);
  run.Check(pair.EngineTable() == pair.LiteTable(), "the engine and SQLite hold different rows");
}

// The engine's prepared INSERT into t with its parameters, executed row by row.
struct TEngineInsert {
  explicit TEngineInsert(TPair& pair) : Statement(pair.Engine.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)")) {
    for (int p = 0; p < 4; ++p) Values.AddParameter();
    Values.AddParameter(20);
  }
  ~TEngineInsert() { Statement->Free(); }
  TEngineInsert(const TEngineInsert&) = delete;
  TEngineInsert& operator=(const TEngineInsert&) = delete;
  void Execute(const TRowValues& row) {
    Values.SetInteger(0, row.Id);
    Values.SetInteger(1, row.V);
    Values.SetInteger(2, row.Grp);
    Values.SetInteger(3, row.A);
    Values.SetString(4, row.Name);
    Values.Execute(*Statement);
  }
  TNORVEXStatementManager* Statement;
  TParameterRow Values;
};

void SqlInsert(TRun& run) {
  TPair pair(run.Setting);
  const int32_t rows = run.Setting.Rows;
  run.Ours = Timed([&] {
    pair.Engine.Run("START TRANSACTION");
    TEngineInsert insert(pair);
    for (int32_t i = 0; i < rows; ++i) insert.Execute(RowOf(rows, i));
    pair.Engine.Run("COMMIT");
  });
  run.Theirs = Timed([&] {
    pair.Lite.Exec("BEGIN");
    pair.InsertLite(rows);
    pair.Lite.Exec("COMMIT");
  });
  run.Check(pair.Engine.Count("t") == rows && pair.Lite.Number("SELECT COUNT(*) FROM t") == rows,
            "the tables do not hold the rows inserted");
  CheckTables(run, pair);
}

// N / 100 new rows, 5 to a transaction, into the filled table after the rows of the lowest a values, the given
// thousandths of the table spread over it, were deleted (the engine's free slots are taken first).
void InsertAfterDelete(TRun& run, int32_t perMille) {
  TPair pair(run.Setting);
  pair.Fill();
  const int32_t rows = run.Setting.Rows;
  const int32_t below = (AValues(rows) * perMille + 500) / 1000;
  const std::string text = "DELETE FROM t WHERE a < " + std::to_string(below);
  const int32_t deleted = pair.Engine.Run(text);
  pair.Lite.Exec(text);
  run.Check(deleted == pair.Lite.Changes(), "the engine and SQLite deleted different rows");
  constexpr int32_t kPerTransaction = 5;
  const int32_t inserted = std::max(rows / 100, kPerTransaction);
  const auto opens = [](int32_t i) { return i % kPerTransaction == 0; };
  const auto closes = [inserted](int32_t i) {
    return i % kPerTransaction == kPerTransaction - 1 || i == inserted - 1;
  };
  run.Ours = Timed([&] {
    TEngineInsert insert(pair);
    for (int32_t i = 0; i < inserted; ++i) {
      if (opens(i)) pair.Engine.Run("START TRANSACTION");
      insert.Execute(RowOf(rows, rows + i));
      if (closes(i)) pair.Engine.Run("COMMIT");
    }
  });
  run.Theirs = Timed([&] {
    sqlite3_stmt* insert = pair.Lite.Prepare("INSERT INTO t VALUES (?, ?, ?, ?, ?)");
    for (int32_t i = 0; i < inserted; ++i) {
      if (opens(i)) pair.Lite.Exec("BEGIN");
      BindRow(insert, RowOf(rows, rows + i));
      if (sqlite3_step(insert) != SQLITE_DONE) pair.Lite.Fail("INSERT");
      sqlite3_reset(insert);
      if (closes(i)) pair.Lite.Exec("COMMIT");
    }
    sqlite3_finalize(insert);
  });
  run.Counters.emplace_back("deleted", deleted);
  run.Check(pair.Engine.Count("t") == rows - deleted + inserted, "the table does not hold the rows inserted");
  CheckTables(run, pair);
}

void InsertNoFreeSlots(TRun& run) { InsertAfterDelete(run, 0); }
void InsertAfterDelete1Pct(TRun& run) { InsertAfterDelete(run, 10); }
void InsertAfterDelete6Pct(TRun& run) { InsertAfterDelete(run, 64); }

// DELETE or UPDATE of a tenth of the rows by an id range, in one transaction on each side.
void ChangeTenth(TRun& run, const std::string& head) {
  TPair pair(run.Setting);
  pair.Fill();
  const int32_t rows = run.Setting.Rows;
  const int32_t first = rows / 4 + 1;
  const std::string text =
      head + " WHERE id BETWEEN " + std::to_string(first) + " AND " + std::to_string(first + rows / 10 - 1);
  int32_t ours = 0;
  run.Ours = Timed([&] {
    pair.Engine.Run("START TRANSACTION");
    ours = pair.Engine.Run(text);
    pair.Engine.Run("COMMIT");
  });
  int32_t theirs = 0;
  run.Theirs = Timed([&] {
    pair.Lite.Exec("BEGIN");
    pair.Lite.Exec(text);
    theirs = pair.Lite.Changes();
    pair.Lite.Exec("COMMIT");
  });
  run.Check(ours == rows / 10 && theirs == rows / 10, "the rows changed are not a tenth of the table");
  CheckTables(run, pair);
}

void SqlDelete(TRun& run) { ChangeTenth(run, "DELETE FROM t"); }
void SqlUpdate(TRun& run) { ChangeTenth(run, "UPDATE t SET v = v + 1"); }

void PointSelect(TRun& run) {
  TPair& pair = Filled(run.Setting);
  const int32_t rows = run.Setting.Rows;
  auto probe = [&](int32_t k) { return static_cast<int32_t>(Mix(static_cast<uint32_t>(k)) % rows) + 1; };
  const std::string text = "SELECT id, v, grp, a, name FROM t WHERE id = ?";
  TNORVEXStatementManager* statement = pair.Engine.Prepare(text);
  TParameterRow id;
  id.AddParameter();
  TRowsDigest ours;
  run.Ours = Timed([&] {
    for (int32_t k = 0; k < kProbes; ++k) {
      id.SetInteger(0, probe(k));
      TNORVEXCursor* result = id.Execute(*statement);
      if (result != nullptr) {
        const TRowsDigest one = TPair::Walk<TRowsDigest>(*result, false);
        ours.Hash ^= one.Hash + static_cast<uint64_t>(k);
        ours.Rows += one.Rows;
      }
    }
  });
  statement->Free();
  sqlite3_stmt* query = pair.Lite.Prepare(text);
  TRowsDigest theirs;
  run.Theirs = Timed([&] {
    for (int32_t k = 0; k < kProbes; ++k) {
      sqlite3_bind_int(query, 1, probe(k));
      TRowsDigest one;
      while (sqlite3_step(query) == SQLITE_ROW) one.AddText(SqliteRowText(query));
      sqlite3_reset(query);
      theirs.Hash ^= one.Hash + static_cast<uint64_t>(k);
      theirs.Rows += one.Rows;
    }
  });
  sqlite3_finalize(query);
  run.Counters.emplace_back("norvex_us_per_probe", run.Ours * 1e6 / kProbes);
  run.Counters.emplace_back("sqlite_us_per_probe", run.Theirs * 1e6 / kProbes);
  CheckLite(run, pair);
  run.Check(ours.Rows == kProbes && ours == theirs, "the engine and SQLite found different rows");
}

// A SELECT on the filled tables, read to its end on each side; TDigest decides whether the order counts.
template <typename TDigest>
void Query(TRun& run, const std::string& text) {
  TPair& pair = Filled(run.Setting);
  TDigest ours, theirs;
  const int32_t repeats = ReadRepeats(run.Setting);
  run.Ours = Timed([&] {
    for (int32_t r = 0; r < repeats; ++r) ours = pair.EngineRows<TDigest>(text);
  });
  run.Theirs = Timed([&] {
    for (int32_t r = 0; r < repeats; ++r) theirs = pair.LiteRows<TDigest>(text);
  });
  run.Counters.emplace_back("result_rows", static_cast<double>(ours.Rows));
  CheckLite(run, pair);
  run.Check(ours.Rows > 0 && ours == theirs, "the engine and SQLite returned different rows");
}

void Join(TRun& run) { Query<TRowSetDigest>(run, "SELECT t.id, d.title FROM t JOIN d ON t.grp = d.grp"); }
void GroupBy(TRun& run) { Query<TRowSetDigest>(run, "SELECT grp, COUNT(*), SUM(v) FROM t GROUP BY grp"); }
void CountOverIndex(TRun& run) {
  Query<TRowsDigest>(run, "SELECT COUNT(*), COUNT(name) FROM t WHERE name >= 'M'");
}
void OrderBy(TRun& run) { Query<TRowsDigest>(run, "SELECT id, v FROM t ORDER BY v, id"); }

void CreateIndex(TRun& run) {
  TPair pair(run.Setting);
  pair.Fill();
  run.Ours = Timed([&] { pair.Engine.Run("CREATE INDEX ByV ON t (v)"); });
  run.Theirs = Timed([&] { pair.Lite.Exec("CREATE INDEX byv ON t (v)"); });
  TNORVEXCursor* cursor = pair.Engine.NewCursor("t");
  cursor->OpenCursor();
  cursor->SetIndexName("ByV");
  const TRowsDigest ours = TPair::Walk<TRowsDigest>(*cursor, true);
  cursor->Free();
  const TRowsDigest theirs = pair.LiteRows<TRowsDigest>("SELECT id FROM t ORDER BY v, id");
  CheckLite(run, pair);
  run.Check(ours.Rows == run.Setting.Rows && ours == theirs, "the new index orders the rows differently");
}

// SQLite answers the walk and the filter from its index alone (the index holds the id): it never reads the
// table's rows, while the cursor reads every record it shows. The same query made to read SQLite's rows too
// (counters sqlite_rows_s and ratio_rows) shows what the index-only answer is worth; "ratio" stays the measure.
void ReportWholeRows(TRun& run, double wholeRows) {
  run.Counters.emplace_back("sqlite_rows_s", wholeRows);
  run.Counters.emplace_back("ratio_rows", wholeRows > 0 ? run.Ours / wholeRows : 0);
}

void IndexOrder(TRun& run) {
  TPair& pair = Filled(run.Setting);
  TNORVEXCursor* cursor = pair.Engine.NewCursor("t");
  cursor->OpenCursor();
  cursor->SetIndexName("ByName");
  TRowsDigest ours, theirs;
  const int32_t repeats = ReadRepeats(run.Setting);
  run.Ours = Timed([&] {
    for (int32_t r = 0; r < repeats; ++r) ours = TPair::Walk<TRowsDigest>(*cursor, true);
  });
  run.Counters.emplace_back("data_reads", cursor->TableManager()->GetDataReads());
  run.Counters.emplace_back("index_reads", cursor->TableManager()->GetIndexReads());
  cursor->Free();
  run.Theirs = Timed([&] {
    for (int32_t r = 0; r < repeats; ++r) theirs = pair.LiteRows<TRowsDigest>("SELECT id FROM t ORDER BY name, id");
  });
  TRowsDigest whole;
  const double wholeRows = Timed([&] {
    for (int32_t r = 0; r < repeats; ++r)
      whole = pair.LiteIds("SELECT id, v, grp, a, name FROM t INDEXED BY byname ORDER BY name, id");
  });
  ReportWholeRows(run, wholeRows);
  run.Check(whole == theirs, "SQLite's whole rows came in another order");
  CheckLite(run, pair);
  run.Check(ours.Rows == run.Setting.Rows && ours == theirs, "the engine and SQLite walked different sequences");
}

void SelectiveFilter(TRun& run) {
  TPair& pair = Filled(run.Setting);
  const uint32_t values = static_cast<uint32_t>(AValues(run.Setting.Rows));
  auto value = [&](int32_t k) { return static_cast<int32_t>(Mix(static_cast<uint32_t>(k) + 99u) % values); };
  TNORVEXCursor* cursor = pair.Engine.NewCursor("t");
  cursor->OpenCursor();
  TRowsDigest ours, theirs;
  run.Ours = Timed([&] {
    for (int32_t k = 0; k < kFilters; ++k) {
      int32_t handle = 0;
      const std::string filter = "a = " + std::to_string(value(k));
      cursor->AddFilter(nullptr, filter.c_str(), nullptr, false, nullptr, {}, handle);
      cursor->ActivateFilter(handle);
      const TRowsDigest one = TPair::Walk<TRowsDigest>(*cursor, true);
      cursor->DropFilter(handle);
      ours.Hash = ours.Hash * 31 + one.Hash;
      ours.Rows += one.Rows;
    }
  });
  const int64_t reads = cursor->FilterRecordReads();
  cursor->Free();
  // The 20 queries through one prepared statement, each row digested by its first column (the id).
  auto liteFilters = [&](const char* text, TRowsDigest& digest) {
    sqlite3_stmt* query = pair.Lite.Prepare(text);
    const double seconds = Timed([&] {
      for (int32_t k = 0; k < kFilters; ++k) {
        sqlite3_bind_int(query, 1, value(k));
        TRowsDigest one;
        while (sqlite3_step(query) == SQLITE_ROW)
          one.AddText(std::to_string(sqlite3_column_int64(query, 0)) + '|');
        sqlite3_reset(query);
        digest.Hash = digest.Hash * 31 + one.Hash;
        digest.Rows += one.Rows;
      }
    });
    sqlite3_finalize(query);
    return seconds;
  };
  run.Theirs = liteFilters("SELECT id FROM t WHERE a = ? ORDER BY id", theirs);
  TRowsDigest whole;
  const double wholeRows =
      liteFilters("SELECT id, v, grp, a, name FROM t INDEXED BY bya WHERE a = ? ORDER BY id", whole);
  ReportWholeRows(run, wholeRows);
  run.Check(whole == theirs, "SQLite's whole rows differ from its indexed ones");
  run.Counters.emplace_back("rows_per_filter", static_cast<double>(ours.Rows) / kFilters);
  run.Counters.emplace_back("records_read", static_cast<double>(reads));
  CheckLite(run, pair);
  run.Check(ours.Rows > 0 && ours == theirs, "the engine and SQLite selected different rows");
}

void CursorAppends(TRun& run) {
  TPair pair(run.Setting);
  const int32_t rows = run.Setting.Rows;
  TNORVEXCursor* cursor = pair.Engine.NewCursor("t");
  cursor->OpenCursor();
  std::vector<uint8_t> record(cursor->RecordSize());
  run.Ours = Timed([&] {
    pair.Engine.Database().StartTransaction(false, nullptr);
    for (int32_t i = 0; i < rows; ++i) {
      PutRow(*cursor, record.data(), RowOf(rows, i));
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    pair.Engine.Database().CommitTransaction(false, true, false);
  });
  cursor->Free();
  run.Theirs = Timed([&] {
    pair.Lite.Exec("BEGIN");
    pair.InsertLite(rows);
    pair.Lite.Exec("COMMIT");
  });
  run.Check(pair.Engine.Count("t") == rows, "the table does not hold the records appended");
  CheckTables(run, pair);
}

// ---- Registration ----

struct TWorkload {
  const char* Name;
  void (*Run)(TRun&);
};

const TWorkload kWorkloads[] = {
    {"SqlInsert", SqlInsert},
    {"SqlDelete", SqlDelete},
    {"SqlUpdate", SqlUpdate},
    {"PointSelect", PointSelect},
    {"Join", Join},
    {"GroupBy", GroupBy},
    {"CountOverIndex", CountOverIndex},
    {"OrderBy", OrderBy},
    {"CreateIndex", CreateIndex},
    {"IndexOrder", IndexOrder},
    {"SelectiveFilter", SelectiveFilter},
    {"CursorAppends", CursorAppends},
    {"InsertNoFreeSlots", InsertNoFreeSlots},
    {"InsertAfterDelete1Pct", InsertAfterDelete1Pct},
    {"InsertAfterDelete6Pct", InsertAfterDelete6Pct},
};

void RunWorkload(benchmark::State& state, const TWorkload& workload, TSetting setting) {
  for (auto _ : state) {
    TRun run;
    run.Setting = setting;
    try {
      workload.Run(run);
    } catch (const std::exception& e) {
      run.Check(false, std::string("the workload failed: ") + e.what());
    }
    for (const auto& [name, value] : run.Counters) state.counters[name] = value;
    Report(state, run.Ours, run.Theirs);
    if (!run.Error.empty()) state.SkipWithError(run.Error.c_str());
  }
}

std::vector<int32_t> RowCounts() {
  std::vector<int32_t> counts;
  const char* listed = std::getenv("NORVEX_BENCH_ROWS");
  std::string text = listed != nullptr && *listed != 0 ? listed : "10000,100000";
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find(',', at), text.size());
    const long count = std::strtol(text.substr(at, end - at).c_str(), nullptr, 10);
    if (count >= 1000 && count <= 100000000) counts.push_back(static_cast<int32_t>(count));
    at = end + 1;
  }
  return counts;
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const bool large : {false, true}) {
    for (const int32_t rows : RowCounts()) {
      for (const TWorkload& workload : kWorkloads) {
        const std::string name = std::string("BM_") + workload.Name + "/rows:" + std::to_string(rows) +
                                 (large ? "/cache:64MiB" : "/cache:default");
        benchmark::RegisterBenchmark(name.c_str(), RunWorkload, workload, TSetting{rows, large})
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
      }
    }
  }
  return true;
}();

}  // namespace
