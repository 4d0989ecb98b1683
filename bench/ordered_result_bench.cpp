// A sorted copy of a wide table, as a server makes one for a list sorted on a column no index covers: a table
// shaped like the head office's orders (17 columns, most of them text, five indexes) holds N rows, and
// `SELECT <every column> FROM "CustomerOrder" ORDER BY <column>` is run through the statement manager for
// each column in the table below; the time is the statement's execution, which writes the ordered result
// table and its index. Before it reports, each run compares the result's order of (Number, the sort column)
// with SQLite's ORDER BY <column>, Number over the same rows and stops with an error when they differ.
//
// Sizes: N = 200,000, or the comma-separated row counts in NORVEX_BENCH_ROWS.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "bench/sql_bench_support.h"
#include "engine/cursor/cursor.h"

namespace {

using namespace norvex;
using namespace norvex::bench;

const char* const kColumns =
    "\"Number\", \"Import Batch\", \"Store Code\", \"Business Day\", \"Customer Code\", \"Customer Name\","
    " \"Phone\", \"Order Amount\", \"Service Type\", \"Street 1\", \"Street 2\", \"City\", \"State\","
    " \"Zip Code\", \"Email\", \"Customer Since\", \"Date Created\"";

// The sort columns: text of repeating values, a text every row has blank, money, a text of one value.
const char* const kSorts[] = {"Customer Name", "Phone", "Order Amount", "Service Type", "City"};

std::string Padded(int32_t number, size_t width) {
  std::string digits = std::to_string(number);
  return std::string(digits.size() < width ? width - digits.size() : 0, '0') + digits;
}

// The orders' table on both engines, filled with the same rows.
struct TOrders {
  explicit TOrders(int32_t rows) : Rows(rows), Lite(Engine.Dir() / "orders.db", "OFF") {
    Engine.Run(
        "CREATE TABLE \"CustomerOrder\" (\"Number\" AUTOINC, \"Import Batch\" INTEGER,"
        " \"Store Code\" VARCHAR(10), \"Customer Code\" VARCHAR(10), \"Customer Name\" VARCHAR(30),"
        " \"Street 1\" VARCHAR(60), \"Street 2\" VARCHAR(60), \"City\" VARCHAR(20), \"State\" VARCHAR(20),"
        " \"Zip Code\" VARCHAR(12), \"Phone\" VARCHAR(20), \"Email\" VARCHAR(40), \"Business Day\" DATE,"
        " \"Order Amount\" MONEY, \"Service Type\" VARCHAR(10), \"Customer Since\" DATE, \"Date Created\" "
        "TIMESTAMP)");
    for (const char* column : {"Number", "Import Batch", "Store Code", "Customer Code", "Business Day"}) {
      Engine.Run(std::string("CREATE ") + (std::strcmp(column, "Number") == 0 ? "UNIQUE " : "") +
                 "INDEX \"By " + column + "\" ON \"CustomerOrder\" (\"" + column + "\")");
    }
    Lite.Exec(
        "CREATE TABLE \"CustomerOrder\" (\"Number\" INTEGER PRIMARY KEY, \"Customer Name\" TEXT,"
        " \"Phone\" TEXT, \"Order Amount\" REAL, \"Service Type\" TEXT, \"City\" TEXT)");
    Engine.Run("START TRANSACTION");
    Lite.Exec("BEGIN");
    for (int32_t i = 0; i < rows; ++i) {
      const std::string name = "Customer " + std::to_string((int64_t{i} * 7919) % 9000);
      const std::string city = "City " + std::to_string(i % 31);
      const int32_t amount = i % 400 + 5;
      const std::string day = "'2025-" + Padded(1 + i % 12, 2) + "-" + Padded(1 + i % 28, 2) + "'";
      Engine.Run(
          "INSERT INTO \"CustomerOrder\" (\"Import Batch\", \"Store Code\", \"Customer Code\", \"Customer "
          "Name\","
          " \"City\", \"Business Day\", \"Order Amount\", \"Service Type\") VALUES (" +
          std::to_string(i % 20000 + 1) + ", 'S" + Padded(i % 50 + 1, 3) + "', 'C" + Padded(i % 9000, 5) +
          "', '" + name + "', '" + city + "', " + day + ", " + std::to_string(amount) + ", 'Delivery')");
      Lite.Exec("INSERT INTO \"CustomerOrder\" VALUES (" + std::to_string(i + 1) + ", '" + name +
                "', NULL, " + std::to_string(amount) + ", 'Delivery', '" + city + "')");
    }
    Engine.Run("COMMIT");
    Lite.Exec("COMMIT");
  }

  // (Number, the sort column) of each row of SQLite's sorted rows.
  TRowsDigest LiteOrder(const std::string& column) {
    TRowsDigest digest;
    sqlite3_stmt* query = Lite.Prepare("SELECT \"Number\", \"" + column +
                                       "\" FROM \"CustomerOrder\" ORDER BY \"" + column + "\", \"Number\"");
    while (query != nullptr && sqlite3_step(query) == SQLITE_ROW) digest.AddText(SqliteRowText(query));
    sqlite3_finalize(query);
    return digest;
  }

  int32_t Rows;
  TEngineDatabase Engine;
  TSqliteDatabase Lite;
};

TOrders& Filled(int32_t rows) {
  static std::unique_ptr<TOrders> filled;
  if (filled == nullptr || filled->Rows != rows) {
    filled.reset();
    filled = std::make_unique<TOrders>(rows);
  }
  return *filled;
}

// (Number, the sort column) of each row of the engine's result, in its order: the number's text and the
// column's as SqliteRowText gives them (a blank column empty, money as a number).
TRowsDigest EngineOrder(TNORVEXCursor& result, const std::string& column) {
  const int32_t number = result.GetFieldDefinitionByName("Number").FieldNum;
  const TNORVEXFieldDefinition& sorted = result.GetFieldDefinitionByName(column);
  TRowsDigest digest;
  std::vector<uint8_t> record(result.RecordSize());
  std::vector<uint8_t> value(static_cast<size_t>(sorted.DataSize) + 8);
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    int32_t n = 0;
    bool blank = false;
    result.GetField(number, record.data(), &n, blank);
    std::string text = std::to_string(n) + '|';
    std::fill(value.begin(), value.end(), 0);
    result.GetField(sorted.FieldNum, record.data(), value.data(), blank);
    if (!blank) {
      if (sorted.DataType == NORVEX_FLOAT) {
        double d = 0;
        std::memcpy(&d, value.data(), sizeof d);
        text += NumberText(d);
      } else {
        text += reinterpret_cast<const char*>(value.data());
      }
    }
    digest.AddText(text + '|');
  }
  return digest;
}

void BM_SortedCopy(benchmark::State& state, const char* column) {
  try {
    TOrders& orders = Filled(static_cast<int32_t>(state.range(0)));
    const std::string text =
        std::string("SELECT ") + kColumns + " FROM \"CustomerOrder\" ORDER BY \"" + column + "\"";
    TNORVEXStatementManager* statement = orders.Engine.Prepare(text);
    TRowsDigest ours;
    for (auto _ : state) {
      TParameterRow none;
      TNORVEXCursor* result = nullptr;
      state.SetIterationTime(Timed([&] { result = none.Execute(*statement); }));
      ours = EngineOrder(*result, column);
    }
    statement->Free();
    if (!orders.Lite.Error().empty()) return state.SkipWithError(orders.Lite.Error().c_str());
    if (!(ours == orders.LiteOrder(column))) state.SkipWithError("the engine's order differs from SQLite's");
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

const bool kRegistered = [] {
  std::vector<int64_t> sizes = {200000};
  if (const char* rows = std::getenv("NORVEX_BENCH_ROWS")) {
    sizes.clear();
    for (const char* at = rows; *at != '\0';) {
      char* end = nullptr;
      sizes.push_back(std::strtol(at, &end, 10));
      at = *end == ',' ? end + 1 : end;
      if (end == nullptr || at == end) break;
    }
  }
  for (const char* column : kSorts) {
    auto* b =
        benchmark::RegisterBenchmark((std::string("BM_SortedCopy/") + column).c_str(),
                                     [column](benchmark::State& state) { BM_SortedCopy(state, column); });
    for (int64_t rows : sizes) b->Arg(rows);
    b->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace
