// Point queries over TCP loopback: a remote cursor's Find on the primary key (one round trip, the record in
// the reply) and a prepared SELECT ID, Value FROM rows WHERE ID = ? (one round trip, the row in the execute
// reply) against this library's server, beside a prepared SELECT ... WHERE id = $1 against a PostgreSQL 15
// cluster that the program makes and removes in a temporary folder. All serve the same rows: row i has the ID
// i + 1 and the value RowValue(i). Our clients connect as the programs do (TLS, the transport cipher), and
// PostgreSQL's clients over SSL (NORVEX_BENCH_PG_PLAIN=1: plain TCP, as the bench once ran).
//
// Sizes 10^4, 10^5 and 10^6 rows (NORVEX_BENCH_REMOTE_ROWS=10000000 adds 10^7), 1 and 16 clients. Every
// client asks the same seeded keys after a warm-up pass. Per size and client count the program prints the
// queries per second, p50 and p99 of the Find and of PostgreSQL, each ratio ours/PostgreSQL, and the SQL
// statement's p50 and its ratio to the Find's. The server keeps the engine's default caches per table and
// session unless NORVEX_BENCH_SERVER_CACHE_MB names a size. A wrong row, or a cluster that does not start, ends
// the benchmark with an error.
//
// The cluster is bench/postgres_cluster.h's.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/latencies.h"
#include "bench/loopback_rows.h"
#include "bench/postgres_cluster.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/server/server_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace {

using namespace norvex;
using norvex::bench::FreePort;
using norvex::bench::HoldsRow;
using norvex::bench::IntegerParameter;
using norvex::bench::kPointSelect;
using norvex::bench::RowValue;
using norvex::bench::TPostgres;
namespace fs = std::filesystem;

constexpr int32_t kQueriesPerSize =
    20000;  // measured queries per size and client count, spread over the clients
constexpr int32_t kWarmUp = 2000;
constexpr const char* kTransport = "bench transport";

// The keys every client asks, the same for both servers.
std::vector<int32_t> Keys(int32_t rows, size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int32_t> pick(1, rows);
  std::vector<int32_t> keys(count);
  for (int32_t& key : keys) key = pick(random);
  return keys;
}

struct TResult {
  double QueriesPerSecond = 0;
  double P50 = 0;  // microseconds
  double P99 = 0;
  std::string Error;
};

// Runs clients threads, each asking its share of the keys through ask (false: a wrong row).
template <typename TClient>
TResult Measure(std::vector<std::unique_ptr<TClient>>& clients, const std::vector<int32_t>& keys) {
  TResult result;
  const size_t count = clients.size();
  std::vector<std::vector<double>> latencies(count);
  std::atomic<bool> wrong{false};
  for (auto& client : clients)  // warm-up pass over the same keys
    for (int i = 0; i < kWarmUp / static_cast<int>(count) && !wrong; ++i)
      if (!client->Ask(keys[static_cast<size_t>(i) % keys.size()])) wrong = true;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (size_t c = 0; c < count; ++c) {
    threads.emplace_back([&, c] {
      for (size_t i = c; i < keys.size() && !wrong; i += count) {
        const auto before = std::chrono::steady_clock::now();
        if (!clients[c]->Ask(keys[i])) wrong = true;
        latencies[c].push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - before).count());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (wrong) {
    result.Error = "a query answered a wrong row";
    return result;
  }
  const std::vector<double> all = bench::SortedLatencies(latencies);
  result.QueriesPerSecond = static_cast<double>(all.size()) / seconds;
  result.P50 = bench::Percentile(all, 0.50);
  result.P99 = bench::Percentile(all, 0.99);
  return result;
}

// ---- This library's server ----

// The engine's remote session logged in to the server at the port, and its database "Bench".
TNORVEXDatabaseManager& OpenBenchDatabase(test::TTestEngine& engine, int port) {
  TNORVEXSessionManager& s = engine.Session;
  s.SetIsRemote(true);
  s.SetPort(port);
  s.SetEncryptPassword(kTransport);
  s.SetUserName("bench");
  s.SetPassword("bench password");
  s.Connect();
  s.Login();
  return *s.OpenDatabase("Bench", "", {});
}

// One client: its own engine, remote session and cursor on the rows.
class TOurClient {
 public:
  explicit TOurClient(int port) {
    FCursor = TNORVEXCursor::Create(OpenBenchDatabase(FEngine, port));
    FCursor->SetTableName("rows");
    FCursor->OpenCursor();
    FKey.assign(FCursor->RecordSize(), 0);
    FRecord.assign(FCursor->RecordSize(), 0);
  }
  bool Ask(int32_t id) {
    FCursor->InitRecord(FKey.data());
    FCursor->PutField(1, FKey.data(), &id, false, false);
    if (!FCursor->Find(false, FKey.data(), 1, false, 0, FRecord.data())) return false;
    return HoldsRow(*FCursor, FRecord.data(), id);
  }

 private:
  test::TTestEngine FEngine;
  TNORVEXCursor* FCursor = nullptr;
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FRecord;
};

// One client asking through a prepared SELECT on its own engine and remote session.
class TOurSqlClient {
 public:
  explicit TOurSqlClient(int port) {
    FStatement = TNORVEXStatementManager::Create(OpenBenchDatabase(FEngine, port));
    FStatement->PrepareStatement(kPointSelect, 1, 1);
  }
  ~TOurSqlClient() {
    try {
      FStatement->Free();
    } catch (const std::exception&) {
      // The server may be gone first at the end of a size.
    }
  }
  bool Ask(int32_t id) {
    uint8_t parameter[5] = {1};
    std::memcpy(parameter + 1, &id, 4);
    const TNORVEXFieldDefinition* definitions[1] = {&FParameter};
    TNORVEXCursor* result = nullptr;
    std::string plan;
    FStatement->ExecuteStatement(result, 1, definitions, parameter, false, plan, false, false, false);
    if (result == nullptr) return false;
    FRecord.assign(result->RecordSize(), 0);
    if (result->GetNextRecord(FRecord.data()) != 0) return false;
    return HoldsRow(*result, FRecord.data(), id);
  }

 private:
  test::TTestEngine FEngine;
  TNORVEXStatementManager* FStatement = nullptr;
  TNORVEXFieldDefinition FParameter = IntegerParameter(1, 0);
  std::vector<uint8_t> FRecord;
};

// The rows written into a fresh directory before the server starts, and the server serving them.
class TOurServer {
 public:
  explicit TOurServer(int32_t rows) {
    FDir = fs::temp_directory_path() /
           ("norvex_remote_bench_" + std::to_string(getpid()) + "_" + std::to_string(rows));
    fs::remove_all(FDir);
    fs::create_directories(FDir / "data");
    bench::WriteRowsTable(FDir / "data", rows);
    if (const char* cache = std::getenv("NORVEX_BENCH_SERVER_CACHE_MB"); cache != nullptr && std::atoi(cache) > 0) {
      const auto bytes = static_cast<uint32_t>(std::atoi(cache)) * 1024u * 1024u;
      FEngine.FMaxDataBufferSize = FEngine.FMaxIndexBufferSize = FEngine.FMaxBlobBufferSize = bytes;
    }
    FManager = bench::MakeLoopbackServer(FEngine, "BENCHSRV", FDir, 16, kTransport);
    FManager->StartMainServer();
    Port = FManager->MainServer().ServerSocketWrapper()->GetLocalPort();
    bool directoryError = false;
    FManager->Config().AddUser("bench", "bench password", "", false, 100);
    FManager->Config().AddDatabase("Bench", "bench", (FDir / "data").string(), directoryError);
    FManager->Config().AddDatabaseUser("Bench", "bench", 2047);
  }
  ~TOurServer() {
    FManager.reset();
    std::error_code ignored;
    fs::remove_all(FDir, ignored);
  }
  int Port = 0;

 private:
  fs::path FDir;
  TNORVEXEngineManager FEngine;
  std::unique_ptr<TNORVEXServerManager> FManager;
};

// ---- PostgreSQL ----

class TPostgresClient {
 public:
  explicit TPostgresClient(const std::string& connInfo) {
    FConn = PQconnectdb(connInfo.c_str());
    PGresult* r = PQprepare(FConn, "point", "SELECT id, value FROM t WHERE id = $1", 1, nullptr);
    FReady = PQstatus(FConn) == CONNECTION_OK && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  ~TPostgresClient() { PQfinish(FConn); }
  bool Ready() const { return FReady; }
  bool Ask(int32_t id) {
    const uint32_t wire = htonl(static_cast<uint32_t>(id));
    const char* values[1] = {reinterpret_cast<const char*>(&wire)};
    const int lengths[1] = {4};
    const int formats[1] = {1};
    PGresult* r = PQexecPrepared(FConn, "point", 1, values, lengths, formats, 1);
    bool right = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 && PQgetlength(r, 0, 0) == 4 &&
                 PQgetlength(r, 0, 1) == 4;
    if (right) {
      uint32_t gotID = 0;
      uint32_t value = 0;
      std::memcpy(&gotID, PQgetvalue(r, 0, 0), 4);
      std::memcpy(&value, PQgetvalue(r, 0, 1), 4);
      right =
          static_cast<int32_t>(ntohl(gotID)) == id && static_cast<int32_t>(ntohl(value)) == RowValue(id - 1);
    }
    PQclear(r);
    return right;
  }

 private:
  PGconn* FConn = nullptr;
  bool FReady = false;
};

// ---- The runs ----

struct TRow {
  TResult Ours;
  TResult Theirs;
  TResult OursSql;
};
// Kept to the very end of the process: the summary reads it while statics are being destroyed.
std::map<std::pair<int32_t, int32_t>, TRow>& Table() {
  static auto* table = new std::map<std::pair<int32_t, int32_t>, TRow>();
  return *table;
}

// One size at a time: both servers hold its rows while its benchmarks run.
struct TSizeFixture {
  int32_t Rows = 0;
  std::unique_ptr<TOurServer> Ours;
  std::unique_ptr<TPostgres> Theirs;
  std::string Error;
};
TSizeFixture& Fixture(int32_t rows) {
  static TSizeFixture fixture;
  if (fixture.Rows == rows) return fixture;
  fixture.Ours.reset();
  fixture.Theirs.reset();
  fixture.Error.clear();
  fixture.Rows = rows;
  try {
    fixture.Ours = std::make_unique<TOurServer>(rows);
  } catch (const std::exception& e) {
    fixture.Error = std::string("our server: ") + e.what();
    return fixture;
  }
  const char* plain = std::getenv("NORVEX_BENCH_PG_PLAIN");
  fixture.Theirs = std::make_unique<TPostgres>(64, plain == nullptr || std::string(plain) != "1");
  if (fixture.Theirs->Error.empty()) fixture.Theirs->Load(rows, &RowValue);
  if (!fixture.Theirs->Error.empty()) fixture.Error = "PostgreSQL: " + fixture.Theirs->Error;
  return fixture;
}

void Report(benchmark::State& state, const TResult& result) {
  state.counters["qps"] = result.QueriesPerSecond;
  state.counters["p50_us"] = result.P50;
  state.counters["p99_us"] = result.P99;
}

void BM_PointQuery(benchmark::State& state) {
  const auto rows = static_cast<int32_t>(state.range(0));
  const auto clientCount = static_cast<int32_t>(state.range(1));
  // 0: our Find, 1: PostgreSQL, 2: our prepared SELECT.
  const int64_t engine = state.range(2);
  TSizeFixture& fixture = Fixture(rows);
  if (!fixture.Error.empty()) {
    state.SkipWithError(fixture.Error.c_str());
    return;
  }
  const std::vector<int32_t> keys = Keys(rows, kQueriesPerSize, 20251215u + static_cast<uint32_t>(rows));
  TResult result;
  try {
    if (engine == 0) {
      std::vector<std::unique_ptr<TOurClient>> clients;
      for (int32_t c = 0; c < clientCount; ++c)
        clients.push_back(std::make_unique<TOurClient>(fixture.Ours->Port));
      for (auto _ : state) result = Measure(clients, keys);
    } else if (engine == 2) {
      std::vector<std::unique_ptr<TOurSqlClient>> clients;
      for (int32_t c = 0; c < clientCount; ++c)
        clients.push_back(std::make_unique<TOurSqlClient>(fixture.Ours->Port));
      for (auto _ : state) result = Measure(clients, keys);
    } else {
      std::vector<std::unique_ptr<TPostgresClient>> clients;
      for (int32_t c = 0; c < clientCount; ++c) {
        clients.push_back(std::make_unique<TPostgresClient>(fixture.Theirs->ConnInfo()));
        if (!clients.back()->Ready()) {
          state.SkipWithError("a PostgreSQL client could not connect or prepare");
          return;
        }
      }
      for (auto _ : state) result = Measure(clients, keys);
    }
  } catch (const std::exception& e) {
    result.Error = e.what();
  }
  if (!result.Error.empty()) {
    state.SkipWithError(result.Error.c_str());
    return;
  }
  Report(state, result);
  TRow& row = Table()[{rows, clientCount}];
  (engine == 0 ? row.Ours : engine == 1 ? row.Theirs : row.OursSql) = result;
}

void Sizes(benchmark::internal::Benchmark* b) {
  std::vector<int64_t> sizes = {10000, 100000, 1000000};
  if (const char* large = std::getenv("NORVEX_BENCH_REMOTE_ROWS");
      large != nullptr && std::atoll(large) > 1000000)
    sizes.push_back(std::atoll(large));
  for (int64_t size : sizes)
    for (int64_t clients : {1, 16})
      for (int64_t engine : {0, 1, 2}) b->Args({size, clients, engine});
}
BENCHMARK(BM_PointQuery)
    ->Apply(Sizes)
    ->ArgNames({"rows", "clients", "engine"})
    ->Iterations(1)
    ->UseRealTime();

// The comparison, printed once every run is done.
struct TSummary {
  ~TSummary() {
    if (Table().empty()) return;
    std::printf("\n%10s %8s %12s %10s %10s %12s %10s %10s %8s %8s %8s %10s %8s\n", "rows", "clients",
                "ours q/s", "p50 us", "p99 us", "pg q/s", "p50 us", "p99 us", "q/s", "p50", "p99", "sql p50",
                "sql/find");
    for (const auto& [key, row] : Table()) {
      auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      std::printf("%10d %8d %12.0f %10.1f %10.1f %12.0f %10.1f %10.1f %8.2f %8.2f %8.2f %10.1f %8.2f\n",
                  key.first, key.second, row.Ours.QueriesPerSecond, row.Ours.P50, row.Ours.P99,
                  row.Theirs.QueriesPerSecond, row.Theirs.P50, row.Theirs.P99,
                  ratio(row.Ours.QueriesPerSecond, row.Theirs.QueriesPerSecond),
                  ratio(row.Ours.P50, row.Theirs.P50), ratio(row.Ours.P99, row.Theirs.P99), row.OursSql.P50,
                  ratio(row.OursSql.P50, row.Ours.P50));
    }
    std::printf("(q/s, p50, p99: our Find / PostgreSQL; sql/find: our prepared SELECT's p50 / our Find's)\n");
  }
} summary;

}  // namespace
