/*
 * Puts load on a server through concurrent clients and prints throughput and latency, optionally
 * beside PostgreSQL under the same load. RunRounds walks the parts and client counts, Run connects
 * a fresh set of clients, Measure gives each a thread, and Ask turns a part into calls of Inserts,
 * Point and Range. Both client classes offer these three with equal signatures, which lets the
 * templates drive either. Answers are checked as they arrive, and a wrong one or an exception
 * replaces the figures with an error. The clients of one server share a TNewKeys, so concurrent
 * inserts do not collide.
 */
#include "bench/load_rounds.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <stdexcept>
#include <thread>
#include <vector>

#include "bench/latencies.h"
#include "bench/loopback_rows.h"
#include "engine/components/remote_read_size.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex::bench {
namespace {

enum class TPart { Round, Inserts, Point, Range };
constexpr TPart kParts[] = {TPart::Round, TPart::Inserts, TPart::Point, TPart::Range};
constexpr int32_t kInserts = 5;
constexpr int32_t kPoints = 10;
constexpr int32_t kRange = 100;

// These texts are printed and also searched by Chosen, so rewording one changes which filter words
// select it. The 5 and the 100 repeat kInserts and kRange by hand.
const char* PartName(TPart part) {
  switch (part) {
    case TPart::Round:
      return "mixed round";
    case TPart::Inserts:
      return "5 INSERTs, one transaction";
    case TPart::Point:
      return "point SELECT";
    case TPart::Range:
      return "100-row range SELECT";
  }
  return "";
}

// The keys the INSERTs write: above the loaded rows, never twice.
class TNewKeys {
 public:
  explicit TNewKeys(int32_t rows) : FNext(rows + 1) {}
  // The atomic increment hands concurrent clients different keys. With 1,000 loaded rows the first
  // is 1001. Keys of a rolled-back transaction are not handed out again.
  int32_t Take() { return FNext.fetch_add(1); }

 private:
  std::atomic<int32_t> FNext;
};

// Checks a 100-row range read from first: every ID inside, each once (their sum), each value right.
class TRangeCheck {
 public:
  explicit TRangeCheck(int32_t first) : FFirst(first) {}
  void Row(int32_t id, int32_t value) {
    // Rows may come in any order, as only the bounds and the value are tested here. RowValue
    // counts from zero, hence id - 1.
    if (id < FFirst || id >= FFirst + kRange || value != RowValue(id - 1)) FRight = false;
    FSum += id;
    ++FCount;
  }
  bool Right() const {
    // The count catches missing or extra rows, and the sum catches one ID repeated in place of
    // another. From first = 1 the sum must be 100 * 1 + 100 * 99 / 2 = 5050. The 64-bit factors
    // keep the products from overflowing for high IDs.
    return FRight && FCount == kRange &&
           FSum == int64_t{kRange} * FFirst + int64_t{kRange} * (kRange - 1) / 2;
  }

 private:
  int32_t FFirst;
  int64_t FSum = 0;
  int32_t FCount = 0;
  bool FRight = true;
};

// ---- Our client ----

class TOurRoundClient {
 public:
  // Brings up a remote session in the order it needs: settings, connect, login, database. The
  // three statements are prepared here once, so the measured requests only execute them.
  TOurRoundClient(const TRoundSettings& s, TNewKeys& keys) : FKeys(keys) {
    TNORVEXSessionManager& session = FEngine.Session;
    session.SetIsRemote(true);
    session.SetPort(s.Port);
    session.SetEncryptPassword(s.Transport);
    session.SetUserName(s.User);
    session.SetPassword(s.Password);
    session.Connect();
    session.Login();
    FDatabase = session.OpenDatabase(s.Database, "", {});
    FInsert = Prepare("INSERT INTO rows (ID, Value) VALUES (?, ?)");
    FPoint = Prepare(kPointSelect);
    FRange = Prepare("SELECT ID, Value FROM rows WHERE ID >= ? AND ID <= ?");
    for (int i = 0; i < 2; ++i) {
      // Offsets 0 and 5 match the buffer built in Execute: a flag byte and a four-byte integer for
      // each parameter.
      FParameters[i] = IntegerParameter(static_cast<uint16_t>(i + 1), static_cast<uint32_t>(5 * i));
      FDefinitions[i] = &FParameters[i];
    }
  }
  // Undoes the constructor in reverse: statements, database, login, connection. Exceptions end
  // here, since one leaving a destructor would terminate the program.
  ~TOurRoundClient() {
    try {
      for (TNORVEXStatementManager* s : {FInsert, FPoint, FRange})
        if (s != nullptr) s->Free();
      FEngine.Session.CloseDatabase(FDatabase, false);
      FEngine.Session.Logout();
      FEngine.Session.Disconnect();
    } catch (const std::exception&) {
    }
  }
  // A copy would free the same statements twice, and its FDefinitions would still point into the
  // other object's FParameters.
  TOurRoundClient(const TOurRoundClient&) = delete;
  TOurRoundClient& operator=(const TOurRoundClient&) = delete;

 private:
  TNORVEXStatementManager* Prepare(const char* text) {
    TNORVEXStatementManager* s = TNORVEXStatementManager::Create(*FDatabase);
    s->PrepareStatement(text, 1, 1);
    return s;
  }
  TNORVEXCursor* Execute(TNORVEXStatementManager& statement, uint16_t count, int32_t a, int32_t b) {
    // Bytes 0 and 5 are the flags, a goes to bytes 1 to 4 and b to 6 to 9. When count is 1 only
    // the first definition applies and b is a filler.
    uint8_t buffer[10] = {1, 0, 0, 0, 0, 1};
    std::memcpy(buffer + 1, &a, 4);
    std::memcpy(buffer + 6, &b, 4);
    TNORVEXCursor* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, count, FDefinitions, buffer, false, plan, false, false, false);
    return result;
  }
 public:
  // The parts of a round; false for a wrong answer.
  bool Inserts() {
    // All kInserts rows go into one transaction. Whichever way this method ends, it tries to close
    // that transaction, because the same client sends further requests afterwards.
    FDatabase->StartTransaction(false, nullptr);
    try {
      for (int32_t i = 0; i < kInserts; ++i) {
        const int32_t id = FKeys.Take();
        Execute(*FInsert, 2, id, RowValue(id - 1));
        if (FInsert->FRowsAffected != 1) {
          FDatabase->RollbackTransaction(false);
          return false;
        }
      }
      FDatabase->CommitTransaction(false, true, false);
    } catch (...) {
      // A rollback that fails as well, for instance on a lost connection, must not hide the first
      // exception, which the throw below passes on.
      try {
        FDatabase->RollbackTransaction(false);
      } catch (const std::exception&) {
      }
      throw;
    }
    return true;
  }
  bool Point(int32_t id) {
    TNORVEXCursor* result = Execute(*FPoint, 1, id, 0);
    if (result == nullptr || result->GetRecordCount() != 1) return false;
    // The record buffer is kept between calls and resized to the result at hand. That works
    // without a lock because a client is used by one thread only.
    FRecord.assign(result->RecordSize(), 0);
    result->SetToBegin();
    if (result->GetNextRecord(FRecord.data()) != 0) return false;
    return HoldsRow(*result, FRecord.data(), id);
  }
  bool Range(int32_t first) {
    // Both bounds are inclusive, so 100 rows from 1 end at 100.
    TNORVEXCursor* result = Execute(*FRange, 2, first, first + kRange - 1);
    if (result == nullptr) return false;
    UseBlockRemoteReads(*result);
    FRecord.assign(result->RecordSize(), 0);
    TRangeCheck check(first);
    result->SetToBegin();
    // Any non-zero code ends the loop. If that happens early, the row count falls short and the
    // check fails.
    while (result->GetNextRecord(FRecord.data()) == 0) {
      int32_t id = 0;
      int32_t value = 0;
      bool blank = false;
      result->GetField(1, FRecord.data(), &id, blank);
      result->GetField(2, FRecord.data(), &value, blank);
      check.Row(id, value);
    }
    return check.Right();
  }

 private:
  TNewKeys& FKeys;
  test::TTestEngine FEngine;
  TNORVEXDatabaseManager* FDatabase = nullptr;
  TNORVEXStatementManager* FInsert = nullptr;
  TNORVEXStatementManager* FPoint = nullptr;
  TNORVEXStatementManager* FRange = nullptr;
  TNORVEXFieldDefinition FParameters[2];
  // Points into FParameters, in the pointer array form that ExecuteStatement takes.
  const TNORVEXFieldDefinition* FDefinitions[2] = {};
  std::vector<uint8_t> FRecord;
};

// ---- PostgreSQL's client ----

class TPostgresRoundClient {
 public:
  // Prepared statements belong to a connection in PostgreSQL, so each client prepares its own
  // three under the same names.
  TPostgresRoundClient(const std::string& connInfo, TNewKeys& keys) : FKeys(keys) {
    FConn = PQconnectdb(connInfo.c_str());
    if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
    Prepare("ins", "INSERT INTO t VALUES ($1, $2)", 2);
    Prepare("point", "SELECT id, value FROM t WHERE id = $1", 1);
    Prepare("range", "SELECT id, value FROM t WHERE id >= $1 AND id <= $2", 2);
  }
  ~TPostgresRoundClient() { PQfinish(FConn); }
  TPostgresRoundClient(const TPostgresRoundClient&) = delete;
  TPostgresRoundClient& operator=(const TPostgresRoundClient&) = delete;

 private:
  void Prepare(const char* name, const char* text, int count) {
    PGresult* r = PQprepare(FConn, name, text, count, nullptr);
    // The status is read before PQclear releases the result; the error text comes from the
    // connection and is still there afterwards.
    const bool ready = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    if (!ready) throw std::runtime_error(PQerrorMessage(FConn));
  }
  bool Command(const char* text) {
    PGresult* r = PQexec(FConn, text);
    const bool done = PQresultStatus(r) == PGRES_COMMAND_OK;
    PQclear(r);
    return done;
  }
  // The prepared statement's result (tuples for a SELECT, a command's status otherwise); null on a failure.
  PGresult* Execute(const char* name, int count, int32_t a, int32_t b) {
    // Parameters travel as text. The two strings must live until the call returns, since values
    // only points into them.
    const std::string first = std::to_string(a);
    const std::string second = std::to_string(b);
    const char* values[2] = {first.c_str(), second.c_str()};
    PGresult* r = PQexecPrepared(FConn, name, count, values, nullptr, nullptr, 0);
    const ExecStatusType status = PQresultStatus(r);
    // On success the caller owns the result and must clear it; a failed one is cleared here.
    if (status == PGRES_TUPLES_OK || status == PGRES_COMMAND_OK) return r;
    PQclear(r);
    return nullptr;
  }
 public:
  // The parts of a round; false for a wrong answer.
  bool Inserts() {
    if (!Command("BEGIN")) return false;
    for (int32_t i = 0; i < kInserts; ++i) {
      const int32_t id = FKeys.Take();
      PGresult* r = Execute("ins", 2, id, RowValue(id - 1));
      // PQcmdTuples gives the affected rows as text. The PQclear below also accepts the null of a
      // failed Execute.
      const bool right = r != nullptr && std::strcmp(PQcmdTuples(r), "1") == 0;
      PQclear(r);
      if (!right) {
        // Leaves the failed transaction, so that the connection can take the client's next
        // request.
        Command("ROLLBACK");
        return false;
      }
    }
    return Command("COMMIT");
  }
  bool Point(int32_t id) {
    PGresult* r = Execute("point", 1, id, 0);
    const bool right = r != nullptr && PQntuples(r) == 1 && std::atoi(PQgetvalue(r, 0, 0)) == id &&
                       std::strtoll(PQgetvalue(r, 0, 1), nullptr, 10) == RowValue(id - 1);
    PQclear(r);
    return right;
  }
  bool Range(int32_t first) {
    PGresult* r = Execute("range", 2, first, first + kRange - 1);
    if (r == nullptr) return false;
    TRangeCheck check(first);
    for (int row = 0; row < PQntuples(r); ++row)
      check.Row(std::atoi(PQgetvalue(r, row, 0)),
                static_cast<int32_t>(std::strtoll(PQgetvalue(r, row, 1), nullptr, 10)));
    PQclear(r);
    return check.Right();
  }

 private:
  TNewKeys& FKeys;
  PGconn* FConn = nullptr;
};

// One operation of the part on the client, keys drawn from random; false for a wrong answer.
template <typename TClient>
bool Ask(TClient& client, TPart part, std::mt19937& random, int32_t rows) {
  // Reads draw only on the loaded rows 1 to rows, never on keys being inserted meanwhile, so the
  // expected values are known.
  std::uniform_int_distribution<int32_t> key(1, rows);
  // The last start still leaves a full range: with 1,000 rows it is 901, which reads 901 to 1000.
  // The distribution requires rows to be at least kRange.
  std::uniform_int_distribution<int32_t> first(1, rows - kRange + 1);
  switch (part) {
    // A round is 5 inserts in a transaction, 10 point reads and a range read, counted and timed as
    // one operation. It stops at the first wrong answer.
    case TPart::Round: {
      if (!client.Inserts()) return false;
      for (int32_t i = 0; i < kPoints; ++i)
        if (!client.Point(key(random))) return false;
      return client.Range(first(random));
    }
    case TPart::Inserts:
      return client.Inserts();
    case TPart::Point:
      return client.Point(key(random));
    case TPart::Range:
      return client.Range(first(random));
  }
  return false;
}

// ---- Measuring ----

struct TPoint {
  // Operations are whole calls of Ask, so a mixed round counts once.
  double PerSecond = 0;
  double P50 = 0;  // microseconds
  double P99 = 0;
  // Empty when the figures are valid; otherwise they stay zero and must not be used.
  std::string Error;
};

// Each client repeats the part on a thread of its own until the time is up.
template <typename TClient>
TPoint Measure(std::vector<std::unique_ptr<TClient>>& clients, TPart part, int32_t rows, double seconds) {
  TPoint point;
  const size_t count = clients.size();
  // One slot per client, sized before the threads start. Each thread writes only its own slot and
  // the slots are read after the joins, so no lock is needed.
  std::vector<std::vector<float>> latencies(count);
  std::vector<std::string> failures(count);
  std::atomic<int64_t> wrong{0};
  std::atomic<bool> go{false};
  // The deadline counts from before the threads are created, whereas the rate is taken from their
  // release at began to the last join.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                               std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t c = 0; c < count; ++c) {
    threads.emplace_back([&, c] {
      // A fixed seed per client number repeats the same key sequence on each run, so client c asks
      // both servers for the same keys.
      std::mt19937 random(20261216u + static_cast<uint32_t>(c));
      while (!go.load()) std::this_thread::yield();
      try {
        for (;;) {
          const auto before = std::chrono::steady_clock::now();
          // Tested only between operations. One under way at the deadline finishes and is counted,
          // and took grows with it.
          if (before >= end) break;
          if (!Ask(*clients[c], part, random, rows)) ++wrong;
          latencies[c].push_back(
              std::chrono::duration<float, std::micro>(std::chrono::steady_clock::now() - before).count());
        }
      } catch (const std::exception& e) {
        // An exception leaving a thread would terminate the program. It ends this client's work,
        // while the others carry on to the deadline.
        failures[c] = e.what();
      }
    });
  }
  const auto began = std::chrono::steady_clock::now();
  go = true;
  for (std::thread& t : threads) t.join();
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  for (const std::string& failure : failures)
    if (!failure.empty()) {
      point.Error = "a request failed: " + failure;
      return point;
    }
  if (wrong > 0) {
    point.Error = std::to_string(wrong.load()) + " answered wrongly";
    return point;
  }
  const std::vector<float> all = SortedLatencies(latencies);
  // Percentile needs a non-empty list.
  if (all.empty()) {
    point.Error = "nothing finished in time";
    return point;
  }
  point.PerSecond = static_cast<double>(all.size()) / took;
  point.P50 = Percentile(all, 0.50);
  point.P99 = Percentile(all, 0.99);
  return point;
}

// Connects all clients before Measure starts and drops them after it returns, so connecting and
// disconnecting stay out of the figures. If one fails to connect, those already made are closed on
// return.
template <typename TClient, typename TMake>
TPoint Run(TMake make, size_t clientCount, TPart part, int32_t rows, double seconds) {
  std::vector<std::unique_ptr<TClient>> clients;
  try {
    for (size_t c = 0; c < clientCount; ++c) clients.push_back(make());
  } catch (const std::exception& e) {
    TPoint failed;
    failed.Error = std::string("a client could not connect: ") + e.what();
    return failed;
  }
  return Measure(clients, part, rows, seconds);
}

// The comma-separated items of a list.
std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  size_t from = 0;
  // With "1,,4" the cuts fall at 1, 2 and the end, giving "1" and "4"; the empty item is skipped.
  // Past the last comma, find returns npos and min turns it into the size, after which from
  // exceeds the size and the loop ends.
  while (from <= list.size()) {
    const size_t comma = std::min(list.find(',', from), list.size());
    if (comma > from) items.push_back(list.substr(from, comma - from));
    from = comma + 1;
  }
  return items;
}

// An empty filter selects each part. Otherwise one word found in the name is enough, with case
// respected: "SELECT" picks the point and range parts, "range" only the latter.
bool Chosen(TPart part, const std::string& parts) {
  if (parts.empty()) return true;
  for (const std::string& word : Items(parts))
    if (std::strstr(PartName(part), word.c_str()) != nullptr) return true;
  return false;
}

// Items that atoi does not read as a positive number are dropped, so "8,x,0" gives 8 alone. If
// nothing is left, the default counts apply.
std::vector<size_t> ClientCounts(const std::string& clients) {
  std::vector<size_t> counts;
  for (const std::string& item : Items(clients))
    if (std::atoi(item.c_str()) > 0) counts.push_back(static_cast<size_t>(std::atoi(item.c_str())));
  if (counts.empty()) counts = {1, 4, 16, 64};
  return counts;
}

}  // namespace

// Returns false if any measurement ended in an error, though the remaining ones still run.
bool RunRounds(const TRoundSettings& s) {
  const bool withPostgres = !s.PostgresConnInfo.empty();
  // One counter per server, since each has its own table. They live across all measurements of
  // this call, so later parts do not reuse keys inserted by earlier ones.
  TNewKeys ourKeys(s.Rows);
  TNewKeys theirKeys(s.Rows);
  struct TLine {
    TPart Part;
    size_t Clients;
    TPoint Ours;
    TPoint Theirs;
  };
  std::vector<TLine> lines;
  bool clean = true;
  std::printf("\n%-10s %-28s %7s %10s %10s %10s\n", "server", "operation", "clients", "ops/s", "p50 us",
              "p99 us");
  for (const TPart part : kParts) {
    if (!Chosen(part, s.Parts)) continue;
    for (const size_t clients : ClientCounts(s.Clients)) {
      TLine line{part, clients, {}, {}};
      line.Ours = Run<TOurRoundClient>([&] { return std::make_unique<TOurRoundClient>(s, ourKeys); }, clients,
                                       part, s.Rows, s.Seconds);
      if (!line.Ours.Error.empty()) {
        std::fprintf(stderr, "ours, %s at %zu clients: %s\n", PartName(part), clients, line.Ours.Error.c_str());
        clean = false;
        // Without our figures there is nothing to compare, so PostgreSQL is not measured for this
        // client count.
        continue;
      }
      std::printf("%-10s %-28s %7zu %10.1f %10.1f %10.1f\n", "ours", PartName(part), clients,
                  line.Ours.PerSecond, line.Ours.P50, line.Ours.P99);
      // Shows each line as soon as it is measured, even when the output goes to a pipe or file.
      std::fflush(stdout);
      if (!withPostgres) continue;
      line.Theirs = Run<TPostgresRoundClient>(
          [&] { return std::make_unique<TPostgresRoundClient>(s.PostgresConnInfo, theirKeys); }, clients, part,
          s.Rows, s.Seconds);
      if (!line.Theirs.Error.empty()) {
        std::fprintf(stderr, "PostgreSQL, %s at %zu clients: %s\n", PartName(part), clients,
                     line.Theirs.Error.c_str());
        clean = false;
        continue;
      }
      std::printf("%-10s %-28s %7zu %10.1f %10.1f %10.1f\n", "postgres", PartName(part), clients,
                  line.Theirs.PerSecond, line.Theirs.P50, line.Theirs.P99);
      std::fflush(stdout);
      // Only pairs in which both servers succeeded reach the ratio table.
      lines.push_back(line);
    }
  }
  if (!lines.empty()) {
    std::printf("\ntime ours / PostgreSQL\n%-28s %7s %10s %10s %10s\n", "operation", "clients", "1/ops/s", "p50",
                "p99");
    for (const TLine& l : lines) {
      const auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
      // Rates are divided the other way round from latencies, so in each column a value below 1
      // means ours is faster. Ours at 2,000 ops/s against 1,000 gives 0.50.
      std::printf("%-28s %7zu %10.2f %10.2f %10.2f\n", PartName(l.Part), l.Clients,
                  ratio(l.Theirs.PerSecond, l.Ours.PerSecond), ratio(l.Ours.P50, l.Theirs.P50),
                  ratio(l.Ours.P99, l.Theirs.P99));
    }
  }
  return clean;
}

}  // namespace norvex::bench
