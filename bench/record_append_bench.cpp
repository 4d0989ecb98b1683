// A million records appended to a table with a unique integer index and a non-unique string index, beside
// SQLite inserting the same rows into a table with the same two indexes in one transaction. Both work on files
// in a temporary directory. Each benchmark stops with an error when its row count is not the number appended.
//
// Modes. The engine's table is opened exclusively: like SQLite's single transaction, no other process can see
// or change it until the end, no lock is taken per record, and no header reaches the file per append (the
// header and the queued pages are written by the final forced flush). What the engine writes before that is
// what its buffer cache cannot hold. The cache is the one difference left: SQLite's default page cache is
// 2,000 KiB, the engine's default index cache 64 KiB (16 pages). BM_AppendEngine runs with the engine's
// defaults; BM_AppendEngineSqliteCache gives the index file SQLite's 2,000 KiB, which compares like with like.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"

namespace {

using namespace norvex;

constexpr int32_t kRows = 1000000;

// Row i: a unique ID spread over the 32-bit range (multiplying by an odd number permutes it) and a name
// shared by a few rows.
int32_t RowID(int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u); }
std::string RowName(int32_t i) { return "Name " + std::to_string((i * 7919) % 250000); }

TNORVEXTableStructure AppendStructure() {
  TNORVEXTableStructure s;
  TNORVEXFieldDefinition id;
  id.FieldNum = 1;
  id.FieldName = "ID";
  id.DataType = NORVEX_INTEGER;
  TNORVEXFieldDefinition name;
  name.FieldNum = 2;
  name.FieldName = "Name";
  name.DataType = NORVEX_STRING;
  name.Length = 20;
  s.Fields = {id, name};
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "ByID";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyUnique = true;
  s.Indexes[2].IndexName = "ByName";
  s.Indexes[2].KeyFields[0] = 2;
  return s;
}

// SQLite's default page cache ("PRAGMA cache_size = -2000").
constexpr uint32_t kSqliteCacheBytes = 2000 * 1024;

// state.range(0): the index file's cache in bytes, 0 for the engine's default.
void BM_AppendEngine(benchmark::State& state) {
  int32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TTempDir dir;
    test::TTestEngine engine;
    if (state.range(0) > 0) engine.Engine.FMaxIndexBufferSize = static_cast<uint32_t>(state.range(0));
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Bench", dir.Path(), {});
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
    cursor->SetTableName("people");
    cursor->SetExclusive(true);
    TNORVEXTableStructure structure = AppendStructure();
    cursor->CreateTable(structure, false, true);
    std::vector<uint8_t> record(cursor->RecordSize());
    state.ResumeTiming();
    for (int32_t i = 0; i < kRows; ++i) {
      cursor->InitRecord(record.data());
      const int32_t id = RowID(i);
      const std::string name = RowName(i);
      cursor->PutField(1, record.data(), &id, false, false);
      cursor->PutField(2, record.data(), name.c_str(), false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    cursor->FlushBuffers(true, false, true, true, false);
    count = cursor->GetRecordCount();
    state.PauseTiming();
    cursor->Free();
    state.ResumeTiming();
  }
  if (count != kRows) state.SkipWithError("the table does not hold the rows appended");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_AppendEngine)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_AppendEngine)
    ->Name("BM_AppendEngineSqliteCache")
    ->Arg(kSqliteCacheBytes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The same rows, fewer of them, appended to a shared table inside one transaction, as a program that lets other
// processes in would append: each new record is locked and kept until the commit, which writes the queued
// blocks and gives the kept locks back. state.range(0): the rows.
void BM_AppendEngineTransaction(benchmark::State& state) {
  const int32_t rows = static_cast<int32_t>(state.range(0));
  int32_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TTempDir dir;
    test::TTestEngine engine;
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Bench", dir.Path(), {});
    {
      TNORVEXCursor* creator = TNORVEXCursor::Create(*database);
      creator->SetTableName("people");
      creator->SetExclusive(true);
      TNORVEXTableStructure structure = AppendStructure();
      creator->CreateTable(structure, false, false);
      creator->Free();
    }
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
    cursor->SetTableName("people");
    cursor->OpenCursor();
    std::vector<uint8_t> record(cursor->RecordSize());
    state.ResumeTiming();
    database->StartTransaction(false, nullptr);
    for (int32_t i = 0; i < rows; ++i) {
      cursor->InitRecord(record.data());
      const int32_t id = RowID(i);
      const std::string name = RowName(i);
      cursor->PutField(1, record.data(), &id, false, false);
      cursor->PutField(2, record.data(), name.c_str(), false, false);
      cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    database->CommitTransaction(false, true, false);
    count = cursor->GetRecordCount();
    state.PauseTiming();
    cursor->Free();
    state.ResumeTiming();
  }
  if (count != rows) state.SkipWithError("the table does not hold the rows appended");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
}
BENCHMARK(BM_AppendEngineTransaction)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AppendSqlite(benchmark::State& state) {
  int64_t count = 0;
  for (auto _ : state) {
    state.PauseTiming();
    test::TTempDir dir;
    sqlite3* db = nullptr;
    sqlite3_open((dir / "people.db").c_str(), &db);
    sqlite3_exec(db,
                 "CREATE TABLE people(ID INTEGER, Name TEXT);"
                 "CREATE UNIQUE INDEX ByID ON people(ID);"
                 "CREATE INDEX ByName ON people(Name);",
                 nullptr, nullptr, nullptr);
    state.ResumeTiming();
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO people VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      const std::string name = RowName(i);
      sqlite3_bind_int(insert, 1, RowID(i));
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM people", -1, &select, nullptr);
    if (sqlite3_step(select) == SQLITE_ROW) count = sqlite3_column_int64(select, 0);
    sqlite3_finalize(select);
    state.PauseTiming();
    sqlite3_close(db);
    state.ResumeTiming();
  }
  if (count != kRows) state.SkipWithError("the table does not hold the rows inserted");
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRows);
}
BENCHMARK(BM_AppendSqlite)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
