// The database server under many clients (make load). The server runs in a process of its own, forked before
// anything else starts, over a table of NORVEX_LOAD_ROWS rows (100,000; row i has the ID i + 1 and the value
// RowValue(i)). Each client is a thread with its own engine and remote session, logged in before the timed
// run; N clients ask M requests each over TCP loopback.
//
// Mixes: the server's date and time (1240); the database's table names (50); opening and closing a second
// database (60 with 70); the point query by a cursor's Find with the record in the reply; the point query by
// a prepared SELECT ID, Value FROM rows WHERE ID = ?. Per mix and client count the program prints requests
// per second and p50, p90, p99, p99.9 and max of the latencies. The two point queries run at 1, 16, 64 and
// 256 clients against a PostgreSQL cluster too (a prepared SELECT over libpq, bench/postgres_cluster.h,
// max_connections raised), with each ratio ours/PostgreSQL. Then 64 clients x 10,000 requests and 2,000
// clients x 100 requests (ours alone) go round all the mixes.
//
// The program exits non-zero on a failed request or a wrong answer, a lost session, or a server that is not
// back at zero sessions and busy workers after the clients have gone; also when the open-files limit, raised
// only as far as its hard limit, is too low for the clients. NORVEX_LOAD_REQUESTS changes M of the table
// (1,000 by default); NORVEX_LOAD_NO_POSTGRES=1 leaves PostgreSQL out.
//
// Then the mixed round and its parts (bench/load_rounds.h) at 1, 4, 16 and 64 clients beside PostgreSQL, each
// point NORVEX_LOAD_SECONDS long (2 by default); the table has 100,000 rows unless NORVEX_LOAD_ROWS says
// otherwise. NORVEX_LOAD_ROUNDS_ONLY=1 runs the rounds alone; NORVEX_LOAD_PARTS (words of the parts' names,
// such as "range,point") and NORVEX_LOAD_CLIENTS (such as "1,16") run some of them.
#include <libpq-fe.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/latencies.h"
#include "bench/load_rounds.h"
#include "bench/loopback_rows.h"
#include "bench/postgres_cluster.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/server/server_manager.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/session_manager.h"

namespace {

using namespace norvex;
using norvex::bench::HoldsRow;
using norvex::bench::IntegerParameter;
using norvex::bench::kPointSelect;
using norvex::bench::RowValue;
namespace fs = std::filesystem;

constexpr const char* kTransport = "load transport";
constexpr const char* kUser = "load";
constexpr const char* kPassword = "load password";
constexpr int kMostClients = 2000;

// ---- The server process ----

// Writes the rows, starts the server, sends its port down out, then answers each command byte of in: 'c' with
// the number of sessions and of busy workers, 'q' (or the end of in) ends the process.
int RunServer(int32_t rows, int in, int out) {
  const fs::path dir = fs::temp_directory_path() / ("norvex_load_" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "data");
  int32_t port = 0;
  try {
    bench::WriteRowsTable(dir / "data", rows);
    TNORVEXEngineManager engine;
    auto manager = bench::MakeLoopbackServer(engine, "LOADSRV", dir, 64, kTransport);
    TNORVEXServerConfig config;
    TNORVEXStringList authorized;
    TNORVEXStringList blocked;
    manager->Config().GetServer(config, authorized, blocked);
    config.MaxConnections = kMostClients + 100;
    manager->Config().ModifyServer(config, authorized, blocked);
    bool directoryError = false;
    manager->Config().AddUser(kUser, kPassword, "", false, kMostClients + 100);
    manager->Config().AddDatabase("Bench", "load", (dir / "data").string(), directoryError);
    manager->Config().AddDatabaseUser("Bench", kUser, 2047);
    // The database that the open-and-close mix opens and closes: the clients hold "Bench" open meanwhile.
    manager->Config().AddDatabase("Other", "load other", (dir / "data").string(), directoryError);
    manager->Config().AddDatabaseUser("Other", kUser, 2047);
    manager->StartMainServer();
    port = manager->MainServer().ServerSocketWrapper()->GetLocalPort();
    if (write(out, &port, sizeof(port)) != sizeof(port)) return 1;
    char command = 0;
    while (read(in, &command, 1) == 1 && command == 'c') {
      const int32_t counts[2] = {manager->GetServerSessionCount(),
                                 manager->MainServer().ServerSocketWrapper()->GetActiveThreads()};
      if (write(out, counts, sizeof(counts)) != sizeof(counts)) break;
    }
    manager.reset();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "server: %s\n", e.what());
    if (port == 0) {
      const int32_t none = 0;
      if (write(out, &none, sizeof(none)) != sizeof(none)) return 1;
    }
    return 1;
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}

struct TServerProcess {
  pid_t Pid = 0;
  int Commands = -1;
  int Answers = -1;
  int32_t Port = 0;

  // Sessions and busy workers now; false when the server does not answer.
  bool Counts(int32_t& sessions, int32_t& busy) const {
    int32_t counts[2] = {};
    if (write(Commands, "c", 1) != 1 || read(Answers, counts, sizeof(counts)) != sizeof(counts)) return false;
    sessions = counts[0];
    busy = counts[1];
    return true;
  }
  int Stop() {
    if (write(Commands, "q", 1) != 1) {
    }
    close(Commands);
    close(Answers);
    int status = 0;
    waitpid(Pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  }
};

// ---- Clients ----

enum class TMix { DateTime, TableNames, OpenClose, Find, Select, All };
constexpr TMix kMixes[] = {TMix::DateTime, TMix::TableNames, TMix::OpenClose, TMix::Find, TMix::Select};

const char* MixName(TMix mix) {
  switch (mix) {
    case TMix::DateTime:
      return "date and time (1240)";
    case TMix::TableNames:
      return "table names (50)";
    case TMix::OpenClose:
      return "open and close (60, 70)";
    case TMix::Find:
      return "point query, Find";
    case TMix::Select:
      return "point query, SELECT";
    case TMix::All:
      return "all of them in turn";
  }
  return "";
}

// One client: its own engine and remote session, the database open, a cursor on the rows and a prepared
// point query.
class TOurClient {
 public:
  explicit TOurClient(int port) {
    TNORVEXSessionManager& s = FEngine.Session;
    s.SetIsRemote(true);
    s.SetPort(port);
    s.SetEncryptPassword(kTransport);
    s.SetUserName(kUser);
    s.SetPassword(kPassword);
    s.Connect();
    s.Login();
    FDatabase = s.OpenDatabase("Bench", "", {});
    FCursor = TNORVEXCursor::Create(*FDatabase);
    FCursor->SetTableName("rows");
    FCursor->OpenCursor();
    FKey.assign(FCursor->RecordSize(), 0);
    FRecord.assign(FCursor->RecordSize(), 0);
    FStatement = TNORVEXStatementManager::Create(*FDatabase);
    FStatement->FWantLiveResult = true;
    FStatement->PrepareStatement(kPointSelect, 1, 1);
  }
  ~TOurClient() {
    try {
      FStatement->Free();
      FCursor->Free();
      FEngine.Session.CloseDatabase(FDatabase, false);
      FEngine.Session.Logout();
      FEngine.Session.Disconnect();
    } catch (const std::exception&) {
    }
  }
  TOurClient(const TOurClient&) = delete;
  TOurClient& operator=(const TOurClient&) = delete;

  // One request of the mix about the key; false for a wrong answer.
  bool Ask(TMix mix, int32_t key) {
    switch (mix) {
      case TMix::DateTime:
        // Days since 1899-12-30: any day after 2020.
        return FEngine.Session.GetRemoteDateTime() > 43831;
      case TMix::TableNames: {
        std::vector<std::string> names;
        FDatabase->ListTableNames(names, false);
        return names.size() == 1 && names[0] == "rows";
      }
      case TMix::OpenClose: {
        TNORVEXDatabaseManager* other = FEngine.Session.OpenDatabase("Other", "", {});
        const bool fresh = other != FDatabase && other->RemoteID() != 0;
        FEngine.Session.CloseDatabase(other, false);
        return fresh;
      }
      case TMix::Find: {
        FCursor->InitRecord(FKey.data());
        FCursor->PutField(1, FKey.data(), &key, false, false);
        if (!FCursor->Find(false, FKey.data(), 1, false, 0, FRecord.data())) return false;
        return HoldsRow(*FCursor, FRecord.data(), key);
      }
      case TMix::Select: {
        uint8_t buffer[5] = {1};
        std::memcpy(buffer + 1, &key, 4);
        const TNORVEXFieldDefinition* definitions[1] = {&FParameter};
        TNORVEXCursor* result = nullptr;
        std::string plan;
        FStatement->ExecuteStatement(result, 1, definitions, buffer, false, plan, false, false, false);
        if (result == nullptr || result->GetRecordCount() != 1) return false;
        std::vector<uint8_t>& record = FResultRecord;
        record.assign(result->RecordSize(), 0);
        result->SetToBegin();
        if (result->GetNextRecord(record.data()) != 0) return false;
        return HoldsRow(*result, record.data(), key);
      }
      case TMix::All:
        return Ask(kMixes[static_cast<size_t>(key) % std::size(kMixes)], key);
    }
    return false;
  }

 private:
  test::TTestEngine FEngine;
  TNORVEXDatabaseManager* FDatabase = nullptr;
  TNORVEXCursor* FCursor = nullptr;
  TNORVEXStatementManager* FStatement = nullptr;
  TNORVEXFieldDefinition FParameter = IntegerParameter(1, 0);
  std::vector<uint8_t> FKey;
  std::vector<uint8_t> FRecord;
  std::vector<uint8_t> FResultRecord;
};

class TPostgresClient {
 public:
  explicit TPostgresClient(const std::string& connInfo) {
    FConn = PQconnectdb(connInfo.c_str());
    PGresult* r = PQprepare(FConn, "point", "SELECT id, value FROM t WHERE id = $1", 1, nullptr);
    FReady = PQstatus(FConn) == CONNECTION_OK && PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
  }
  ~TPostgresClient() { PQfinish(FConn); }
  TPostgresClient(const TPostgresClient&) = delete;
  TPostgresClient& operator=(const TPostgresClient&) = delete;
  bool Ready() const { return FReady; }
  bool Ask(TMix, int32_t id) {
    const std::string text = std::to_string(id);
    const char* values[1] = {text.c_str()};
    PGresult* r = PQexecPrepared(FConn, "point", 1, values, nullptr, nullptr, 0);
    const bool right = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
                       std::atoi(PQgetvalue(r, 0, 0)) == id &&
                       std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10) == RowValue(id - 1);
    PQclear(r);
    return right;
  }

 private:
  PGconn* FConn = nullptr;
  bool FReady = false;
};

// ---- Runs ----

struct TResult {
  double RequestsPerSecond = 0;
  double P50 = 0;  // microseconds
  double P90 = 0;
  double P99 = 0;
  double P999 = 0;
  double Max = 0;
  std::string Error;
};

// Each client asks requests seeded keys of the mix on a thread of its own.
template <typename TClient>
TResult Measure(std::vector<std::unique_ptr<TClient>>& clients, TMix mix, int32_t requests, int32_t rows) {
  TResult result;
  const size_t count = clients.size();
  std::vector<std::vector<float>> latencies(count);
  std::atomic<int64_t> wrong{0};
  std::vector<std::string> failures(count);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t c = 0; c < count; ++c) {
    threads.emplace_back([&, c] {
      std::mt19937 random(20251215u + static_cast<uint32_t>(c));
      std::uniform_int_distribution<int32_t> pick(1, rows);
      latencies[c].reserve(static_cast<size_t>(requests));
      while (!go.load()) std::this_thread::yield();
      try {
        for (int32_t i = 0; i < requests; ++i) {
          const int32_t key = pick(random);
          const auto before = std::chrono::steady_clock::now();
          if (!clients[c]->Ask(mix, key)) ++wrong;
          latencies[c].push_back(
              std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - before).count());
        }
      } catch (const std::exception& e) {
        failures[c] = e.what();
      }
    });
  }
  const auto start = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& failure : failures)
    if (!failure.empty()) {
      result.Error = "a request failed: " + failure;
      return result;
    }
  if (wrong > 0) {
    result.Error = std::to_string(wrong.load()) + " requests answered wrongly";
    return result;
  }
  const std::vector<float> all = bench::SortedLatencies(latencies);
  result.RequestsPerSecond = static_cast<double>(all.size()) / seconds;
  result.P50 = bench::Percentile(all, 0.50);
  result.P90 = bench::Percentile(all, 0.90);
  result.P99 = bench::Percentile(all, 0.99);
  result.P999 = bench::Percentile(all, 0.999);
  result.Max = all.back();
  return result;
}

void Print(const char* who, TMix mix, size_t clients, int32_t requests, const TResult& r) {
  std::printf("%-10s %-26s %6zu x %-6d %10.0f %9.1f %9.1f %9.1f %9.1f %10.1f\n", who, MixName(mix), clients,
              requests, r.RequestsPerSecond, r.P50, r.P90, r.P99, r.P999, r.Max);
  std::fflush(stdout);
}

// Logs the clients in, runs the mix, and lets the clients go; the server must be back at no sessions and no
// busy workers within a few seconds.
bool RunOurs(const TServerProcess& server, TMix mix, size_t clientCount, int32_t requests, int32_t rows,
             TResult& result) {
  {
    std::vector<std::unique_ptr<TOurClient>> clients;
    try {
      for (size_t c = 0; c < clientCount; ++c) clients.push_back(std::make_unique<TOurClient>(server.Port));
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a client could not log in (%zu of %zu): %s\n", clients.size() + 1, clientCount,
                   e.what());
      return false;
    }
    result = Measure(clients, mix, requests, rows);
  }
  if (!result.Error.empty()) {
    std::fprintf(stderr, "%s with %zu clients: %s\n", MixName(mix), clientCount, result.Error.c_str());
    return false;
  }
  int32_t sessions = -1;
  int32_t busy = -1;
  for (int wait = 0; wait < 200; ++wait) {
    if (!server.Counts(sessions, busy)) {
      std::fprintf(stderr, "the server process does not answer\n");
      return false;
    }
    if (sessions == 0 && busy == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::fprintf(stderr, "after %s with %zu clients the server holds %d sessions and %d busy workers\n",
               MixName(mix), clientCount, sessions, busy);
  return false;
}

bool RaiseOpenFiles(rlim_t needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < needed) {
    limit.rlim_cur = std::min(limit.rlim_max, std::max(needed, limit.rlim_cur));
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur >= needed) return true;
  std::fprintf(
      stderr,
      "the open-files limit is %llu (hard %llu); %llu are needed for %d clients: raise the hard limit "
      "(ulimit -Hn) and run again\n",
      static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(limit.rlim_max),
      static_cast<unsigned long long>(needed), kMostClients);
  return false;
}

int Main() {
  const char* rowsText = std::getenv("NORVEX_LOAD_ROWS");
  const int32_t rows = rowsText != nullptr && std::atoi(rowsText) > 0 ? std::atoi(rowsText) : 100000;
  const char* secondsText = std::getenv("NORVEX_LOAD_SECONDS");
  const double seconds = secondsText != nullptr && std::atof(secondsText) > 0 ? std::atof(secondsText) : 2.0;
  const char* roundsOnlyText = std::getenv("NORVEX_LOAD_ROUNDS_ONLY");
  const bool roundsOnly = roundsOnlyText != nullptr && std::strcmp(roundsOnlyText, "1") == 0;
  const char* requestsText = std::getenv("NORVEX_LOAD_REQUESTS");
  const int32_t requests =
      requestsText != nullptr && std::atoi(requestsText) > 0 ? std::atoi(requestsText) : 1000;
  const char* noPostgres = std::getenv("NORVEX_LOAD_NO_POSTGRES");
  const bool withPostgres = noPostgres == nullptr || std::strcmp(noPostgres, "1") != 0;
  // Each client holds a socket on both ends, and the server its table files besides.
  if (!RaiseOpenFiles(static_cast<rlim_t>(kMostClients) + 512)) return 2;

  int commands[2];
  int answers[2];
  if (pipe(commands) != 0 || pipe(answers) != 0) return 2;
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid < 0) return 2;
  if (pid == 0) {
    close(commands[1]);
    close(answers[0]);
    _exit(RunServer(rows, commands[0], answers[1]));
  }
  close(commands[0]);
  close(answers[1]);
  TServerProcess server;
  server.Pid = pid;
  server.Commands = commands[1];
  server.Answers = answers[0];
  if (read(server.Answers, &server.Port, sizeof(server.Port)) != sizeof(server.Port) || server.Port == 0) {
    std::fprintf(stderr, "the server process did not start\n");
    server.Stop();
    return 1;
  }

  std::unique_ptr<bench::TPostgres> postgres;
  if (withPostgres) {
    postgres = std::make_unique<bench::TPostgres>(300);
    if (postgres->Error.empty()) postgres->Load(rows, &RowValue);
    if (!postgres->Error.empty()) {
      std::fprintf(stderr, "PostgreSQL: %s (NORVEX_LOAD_NO_POSTGRES=1 leaves it out)\n",
                   postgres->Error.c_str());
      server.Stop();
      return 1;
    }
  }

  bool clean = true;
  std::printf("%-10s %-26s %15s %10s %9s %9s %9s %9s %10s\n", "server", "mix", "clients x reqs", "req/s",
              "p50 us", "p90 us", "p99 us", "p99.9 us", "max us");
  struct TRatio {
    TMix Mix;
    size_t Clients;
    TResult Ours;
    TResult Theirs;
  };
  std::vector<TRatio> ratios;
  for (const TMix mix : kMixes) {
    if (roundsOnly) break;
    for (const size_t clients : {size_t{1}, size_t{16}, size_t{64}, size_t{256}}) {
      TResult ours;
      if (!RunOurs(server, mix, clients, requests, rows, ours)) {
        clean = false;
        continue;
      }
      Print("ours", mix, clients, requests, ours);
      if (postgres == nullptr || (mix != TMix::Find && mix != TMix::Select)) continue;
      std::vector<std::unique_ptr<TPostgresClient>> theirs;
      for (size_t c = 0; c < clients; ++c) {
        theirs.push_back(std::make_unique<TPostgresClient>(postgres->ConnInfo()));
        if (!theirs.back()->Ready()) {
          std::fprintf(stderr, "a PostgreSQL client could not connect or prepare\n");
          clean = false;
          break;
        }
      }
      if (theirs.size() != clients || !theirs.back()->Ready()) continue;
      const TResult result = Measure(theirs, mix, requests, rows);
      if (!result.Error.empty()) {
        std::fprintf(stderr, "PostgreSQL: %s\n", result.Error.c_str());
        clean = false;
        continue;
      }
      Print("postgres", mix, clients, requests, result);
      ratios.push_back({mix, clients, ours, result});
    }
  }
  for (const auto& [clients, count] :
       {std::pair<size_t, int32_t>{64, 10000}, std::pair<size_t, int32_t>{2000, 100}}) {
    if (roundsOnly) break;
    TResult ours;
    if (!RunOurs(server, TMix::All, clients, count, rows, ours)) {
      clean = false;
      continue;
    }
    Print("ours", TMix::All, clients, count, ours);
  }
  if (!ratios.empty()) {
    std::printf("\nours / PostgreSQL\n%-26s %8s %8s %8s %8s %8s %8s %8s\n", "mix", "clients", "req/s", "p50",
                "p90", "p99", "p99.9", "max");
    for (const TRatio& r : ratios) {
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      std::printf("%-26s %8zu %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", MixName(r.Mix), r.Clients,
                  ratio(r.Ours.RequestsPerSecond, r.Theirs.RequestsPerSecond),
                  ratio(r.Ours.P50, r.Theirs.P50), ratio(r.Ours.P90, r.Theirs.P90),
                  ratio(r.Ours.P99, r.Theirs.P99), ratio(r.Ours.P999, r.Theirs.P999),
                  ratio(r.Ours.Max, r.Theirs.Max));
    }
  }
  bench::TRoundSettings rounds;
  rounds.Port = server.Port;
  rounds.Transport = kTransport;
  rounds.User = kUser;
  rounds.Password = kPassword;
  rounds.Database = "Bench";
  if (postgres != nullptr) rounds.PostgresConnInfo = postgres->ConnInfo();
  rounds.Rows = rows;
  rounds.Seconds = seconds;
  if (const char* parts = std::getenv("NORVEX_LOAD_PARTS")) rounds.Parts = parts;
  if (const char* clients = std::getenv("NORVEX_LOAD_CLIENTS")) rounds.Clients = clients;
  if (!bench::RunRounds(rounds)) clean = false;
  postgres.reset();
  if (server.Stop() != 0) {
    std::fprintf(stderr, "the server process failed\n");
    clean = false;
  }
  if (!clean) std::fprintf(stderr, "the load run was not clean\n");
  return clean ? 0 : 1;
}

}  // namespace

int main() { return Main(); }
