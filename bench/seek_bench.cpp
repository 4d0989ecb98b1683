// Point look-ups on a unique integer index of a million rows: the cursor's Find beside SQLite's indexed point
// SELECT over the same rows. Row i has the ID RowID(i) and the value i; each benchmark stops with an error
// when an answer is not the row asked for.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"

namespace {

using namespace norvex;

constexpr int32_t kRows = 1000000;
constexpr size_t kProbes = 1 << 16;

// A unique ID spread over the 32-bit range (multiplying by an odd number permutes it).
int32_t RowID(int32_t i) { return static_cast<int32_t>(static_cast<uint32_t>(i) * 2654435761u); }

TNORVEXTableStructure SeekStructure() {
  TNORVEXTableStructure s;
  TNORVEXFieldDefinition id;
  id.FieldNum = 1;
  id.FieldName = "ID";
  id.DataType = NORVEX_INTEGER;
  // Copying id carries the integer type over; only the number and the name differ.
  TNORVEXFieldDefinition value = id;
  value.FieldNum = 2;
  value.FieldName = "Value";
  s.Fields = {id, value};
  s.IndexPageSize = 4096;
  // Index definitions are numbered from 1, so the single index is Indexes[1], while its KeyFields
  // start at 0 and hold field numbers.
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByID";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyUnique = true;
  return s;
}

// The same million rows in the engine and in SQLite, built once, and the rows to look up.
struct TShared {
  TShared() {
    TNORVEXDatabaseManager* database = Engine.Session.OpenDatabase("Bench", Dir.Path(), {});
    Cursor = TNORVEXCursor::Create(*database);
    Cursor->SetTableName("rows");
    Cursor->SetExclusive(true);
    TNORVEXTableStructure structure = SeekStructure();
    Cursor->CreateTable(structure, false, true);
    std::vector<uint8_t> record(Cursor->RecordSize());
    for (int32_t i = 0; i < kRows; ++i) {
      Cursor->InitRecord(record.data());
      // IDs do not arrive in key order: row 1 gets 2654435761, which wraps to -1640531535 as an
      // int32_t, and row 2 gets 1013904226.
      const int32_t id = RowID(i);
      Cursor->PutField(1, record.data(), &id, false, false);
      // The value is the row number itself, so a look-up can prove it got the right row without a
      // second table of answers.
      Cursor->PutField(2, record.data(), &i, false, false);
      Cursor->AppendRecord(record.data(), false, true, false, false, false);
    }
    Cursor->FlushBuffers(true, false, true, true, false);
    // Find is given no index name, so the look-ups depend on this selection.
    Cursor->SetIndexName("ByID");

    sqlite3_open((Dir / "rows.db").c_str(), &Sqlite);
    // BEGIN puts all the inserts into one transaction; without it SQLite would commit each row on
    // its own.
    sqlite3_exec(Sqlite, "CREATE TABLE rows(ID INTEGER, Value INTEGER); BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Sqlite, "INSERT INTO rows VALUES (?, ?)", -1, &insert, nullptr);
    for (int32_t i = 0; i < kRows; ++i) {
      sqlite3_bind_int(insert, 1, RowID(i));
      sqlite3_bind_int(insert, 2, i);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // The index is built after the rows are in. ID is not declared PRIMARY KEY, so it is no alias
    // of the rowid, and a look-up goes through ByID to the rowid and then to the row.
    sqlite3_exec(Sqlite, "COMMIT; CREATE UNIQUE INDEX ByID ON rows(ID)", nullptr, nullptr, nullptr);

    // The fixed seed gives the same probes in every run, and both benchmarks walk them in the same
    // order. Rows from 0 to 999,999 are drawn and may repeat.
    std::mt19937 random(1000003);
    for (size_t n = 0; n < kProbes; ++n) Probes.push_back(static_cast<int32_t>(random() % kRows));
  }
  // The body runs before the members are destroyed, so the cursor is freed while Engine still
  // exists.
  ~TShared() {
    sqlite3_close(Sqlite);
    Cursor->Free();
  }

  // Members are destroyed in reverse order, so Dir, declared before Engine, outlives the engine
  // that has its database there.
  test::TTempDir Dir;
  test::TTestEngine Engine;
  TNORVEXCursor* Cursor = nullptr;
  sqlite3* Sqlite = nullptr;
  std::vector<int32_t> Probes;  // row numbers
};

// The first benchmark to call this builds both databases, even when only one of the two benchmarks
// is run.
TShared& Shared() {
  static TShared shared;
  return shared;
}

void BM_FindEngine(benchmark::State& state) {
  TShared& shared = Shared();
  TNORVEXCursor& cursor = *shared.Cursor;
  std::vector<uint8_t> search(cursor.RecordSize()), found(cursor.RecordSize());
  size_t n = 0;
  for (auto _ : state) {
    // After 65,536 look-ups the index wraps and the same probes are asked again.
    const int32_t row = shared.Probes[n++ % kProbes];
    const int32_t id = RowID(row);
    cursor.PutField(1, search.data(), &id, false, false);
    const bool hit = cursor.Find(false, search.data(), 0, false, 0, found.data());
    // No row has the value -1, so a field that is not delivered cannot pass for a right answer.
    int32_t value = -1;
    bool blank = true;
    cursor.GetField(2, found.data(), &value, blank);
    if (!hit || blank || value != row) {
      state.SkipWithError("Find did not deliver the row SQLite holds for the ID");
      // SkipWithError does not leave a range-based loop by itself, so the break is needed.
      break;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindEngine);

void BM_FindSqlite(benchmark::State& state) {
  TShared& shared = Shared();
  sqlite3_stmt* select = nullptr;
  // Prepared once outside the loop, so parsing and planning the SQL are not timed.
  sqlite3_prepare_v2(shared.Sqlite, "SELECT Value FROM rows WHERE ID = ?", -1, &select, nullptr);
  size_t n = 0;
  for (auto _ : state) {
    const int32_t row = shared.Probes[n++ % kProbes];
    sqlite3_bind_int(select, 1, RowID(row));
    const bool hit = sqlite3_step(select) == SQLITE_ROW;
    const int64_t value = hit ? sqlite3_column_int64(select, 0) : -1;
    // The value is read before the reset, which ends the result row and readies the statement for
    // the next ID.
    sqlite3_reset(select);
    if (value != row) {
      state.SkipWithError("SQLite did not deliver the row the engine holds for the ID");
      break;
    }
  }
  // A wrong answer leaves the loop by break, so this is reached then too; sqlite3_close refuses to
  // close a connection with an unfinalized statement.
  sqlite3_finalize(select);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_FindSqlite);

}  // namespace
