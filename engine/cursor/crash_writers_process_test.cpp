// Writers killed in the middle of their work. Four processes write one database (single-row steps,
// transactions over two tables, BLOB rewrites of existing rows); one of them is killed with SIGKILL at a
// seeded moment, the others go on for a while and are stopped. Then the next opener must find every table
// sound without a repair, every transaction wholly present or wholly absent (one that returned present), and
// every row whole, its BLOBs the ones its values name. Round after round on the same database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <compare>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/crash_writers_test_support.h"
#include "engine/cursor/repair_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"

extern char** environ;

namespace norvex {
namespace {

using Clock = std::chrono::steady_clock;
using test::kCrashKey;
using test::kCrashLine;
using test::kCrashNotes;
using test::kCrashPacked;
using test::kCrashTables;
using test::kCrashTx;
using test::kCrashValue;

constexpr int kWriters = 4;

// A crash writer process. One still running when this object goes (a failed test) is killed.
class TWriterProcess {
 public:
  explicit TWriterProcess(const std::vector<std::string>& arguments) {
    int in[2];
    if (pipe2(in, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string exe = std::string(NORVEX_HELPER_DIR) + "/norvex_cursor_crash_writer_helper";
    std::vector<std::string> args{exe};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    FStdin = in[1];
  }
  ~TWriterProcess() {
    if (FPid > 0) Kill();
    if (FStdin >= 0) close(FStdin);
  }
  TWriterProcess(const TWriterProcess&) = delete;
  TWriterProcess& operator=(const TWriterProcess&) = delete;

  bool Running() const { return FPid > 0; }

  void Kill() {
    kill(FPid, SIGKILL);
    int status = 0;
    waitpid(FPid, &status, 0);
    FPid = -1;
  }

  // Closes the writer's input, which asks it to stop after its current operation.
  void RequestStop() {
    close(FStdin);
    FStdin = -1;
  }
  // Waits up to the deadline: the exit status, or -1 when it had not ended by then (it is killed).
  int Wait(Clock::time_point deadline) {
    for (;;) {
      int status = 0;
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) {
        FPid = -1;
        return status;
      }
      if (Clock::now() > deadline) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

 private:
  pid_t FPid = -1;
  int FStdin = -1;
};

// A row by its name: table, Key and Line.
struct TRowName {
  int Table = 0;
  int32_t Key = 0;
  int32_t Line = 0;
  auto operator<=>(const TRowName&) const = default;
};

std::string Describe(const TRowName& row) {
  return std::string(kCrashTables[row.Table]) + "(" + std::to_string(row.Key) + "," +
         std::to_string(row.Line) + ")";
}

struct TEffect {
  TRowName Row;
  int32_t Tx = 0;  // the version written; -1 a deleted row
};

enum class TOutcome { oNone, oDone, oRollback, oFail };

struct TLogEntry {
  int32_t Tx = 0;
  std::vector<TEffect> Effects;
  TOutcome Outcome = TOutcome::oNone;
  int FailCode = 0;
};

// A writer's log as far as whole lines go.
struct TWriterLog {
  std::vector<TLogEntry> Entries;
  int Begins = 0;
  int Outcomes = 0;
  bool GaveUp = false;
  int GiveUpCode = 0;               // the engine error that kept it from opening the tables, else 0
  std::vector<std::string> Faults;  // lines out of order
};

TWriterLog ReadWriterLog(const std::string& path) {
  TWriterLog log;
  std::ifstream file(path);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    std::istringstream line(text.substr(at, end - at));
    std::string kind;
    int32_t tx = 0;
    line >> kind;
    if (kind == "GIVEUP") {
      log.GaveUp = true;
      line >> log.GiveUpCode;
      continue;
    }
    line >> tx;
    if (kind == "BEGIN") {
      TLogEntry entry;
      entry.Tx = tx;
      size_t count = 0;
      line >> count;
      for (size_t i = 0; i < count; ++i) {
        TEffect e;
        line >> e.Row.Table >> e.Row.Key >> e.Row.Line >> e.Tx;
        entry.Effects.push_back(e);
      }
      if (!log.Entries.empty() && log.Entries.back().Outcome == TOutcome::oNone)
        log.Faults.push_back("transaction " + std::to_string(log.Entries.back().Tx) +
                             " began without an end");
      log.Entries.push_back(entry);
      ++log.Begins;
      continue;
    }
    if (log.Entries.empty() || log.Entries.back().Tx != tx || log.Entries.back().Outcome != TOutcome::oNone) {
      log.Faults.push_back("unexpected line: " + text.substr(at, end - at));
      continue;
    }
    TLogEntry& entry = log.Entries.back();
    ++log.Outcomes;
    if (kind == "DONE") {
      entry.Outcome = TOutcome::oDone;
    } else if (kind == "ROLLBACK") {
      entry.Outcome = TOutcome::oRollback;
    } else {
      entry.Outcome = TOutcome::oFail;
      line >> entry.FailCode;
    }
  }
  return log;
}

// What the rounds found, counted by kind, with the first details.
struct TFindings {
  int Rounds = 0;
  int UnsoundTables = 0;             // verify found a table unsound
  int TableErrors = 0;               // opening or reading a table raised an engine error
  int HalfTransactions = 0;          // some of a transaction's rows present, some not
  int WrongVersions = 0;             // a row missing, present or of a version that no logged outcome allows
  int WrongRows = 0;                 // a row whose values or BLOBs are not those its Tx names
  int WriterFailures = 0;            // a writer's operation failed, or a writer stopped badly
  int Stuck = 0;                     // a survivor made no progress after the kill
  std::vector<std::string> Details;  // the first dozen of each kind
  std::map<const int*, int> Shown;
  std::set<std::string> Damaged;  // rows found wrong: a damage that stays is counted once

  void Note(int& counter, const std::string& detail) {
    ++counter;
    if (Shown[&counter]++ < 12) Details.push_back("round " + std::to_string(Rounds) + ": " + detail);
  }
  void NoteDamage(const std::string& detail) {
    if (Damaged.insert(detail).second) Note(WrongRows, detail);
  }
  int Total() const {
    return UnsoundTables + TableErrors + HalfTransactions + WrongVersions + WrongRows + WriterFailures +
           Stuck;
  }
  std::string Summary() const {
    std::ostringstream out;
    out << Rounds << " rounds: " << UnsoundTables << " tables found unsound by verify, " << TableErrors
        << " table errors on open or read, " << HalfTransactions << " half transactions, " << WrongVersions
        << " rows of a wrong version, " << WrongRows << " rows with wrong values or BLOBs, " << WriterFailures
        << " writer failures, " << Stuck << " survivors stuck";
    for (const std::string& d : Details) out << "\n  " << d;
    return out.str();
  }
};

// The crash database in a fresh directory and what it must hold: every row's version (Tx) by its name.
class TCrashDatabase {
 public:
  TCrashDatabase() {
    test::TTestEngine engine;
    engine.SetTimeouts(30);
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Crash", Dir.Path(), {});
    for (int table = 0; table < 4; ++table) {
      TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
      cursor->SetTableName(kCrashTables[table]);
      cursor->SetExclusive(true);
      TNORVEXTableStructure structure = test::CrashTableStructure();
      cursor->CreateTable(structure, false, true);
      std::vector<std::pair<int32_t, int32_t>> rows;  // totals rows of orders and lines, the docs rows
      if (table == 1 || table == 2) rows.push_back({0, 0});
      if (table == 3)
        for (int32_t key = 1; key <= test::kCrashDocRows; ++key) rows.push_back({key, 0});
      for (const auto& [key, line] : rows) {
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        cursor->InitRecord(record.data());
        test::FillCrashRow(*cursor, table, record, key, line, 0);
        cursor->AppendRecord(record.data(), false, true, false, false, false);
        Model[{table, key, line}] = 0;
      }
      cursor->Free();
    }
  }

  // One round: four writers, one killed, the others stopped after some more work, then the check.
  void Round(uint32_t seed, TFindings& findings) {
    ++findings.Rounds;
    std::mt19937 random(seed);
    const int victim = static_cast<int>(random() % kWriters);
    const int beginsBeforeKill = 1 + static_cast<int>(random() % 3);
    const auto killDelay = std::chrono::microseconds(random() % 15000);
    std::vector<std::string> logs;
    std::vector<std::unique_ptr<TWriterProcess>> writers;
    for (int kind = 0; kind < kWriters; ++kind) {
      logs.push_back(Dir /
                     ("writer" + std::to_string(findings.Rounds) + "_" + std::to_string(kind) + ".log"));
      const int32_t firstTx = findings.Rounds * 100000 + kind * 20000 + 1;
      writers.push_back(std::make_unique<TWriterProcess>(std::vector<std::string>{
          Dir.Path(), std::to_string(kind), std::to_string(firstTx), std::to_string(random()), logs.back()}));
      if (!writers.back()->Running()) {
        findings.Note(findings.WriterFailures, "writer " + std::to_string(kind) + " did not start");
        return;
      }
    }
    // The kill lands at a seeded moment in the victim's work: after some of its transactions began, then a
    // seeded pause. Any moment is a valid one; the pause only spreads the kills over the commit's steps.
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      const TWriterLog log = ReadWriterLog(logs[static_cast<size_t>(victim)]);
      if (log.GaveUp || log.Begins >= beginsBeforeKill) break;
      if (Clock::now() > deadline) {
        findings.Note(findings.Stuck, "the writer of kind " + std::to_string(victim) + " began nothing");
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    std::this_thread::sleep_for(killDelay);
    writers[static_cast<size_t>(victim)]->Kill();

    // The survivors go on until each has ended two more transactions: one at least began after the kill.
    const auto goOnDeadline = Clock::now() + std::chrono::seconds(30);
    std::vector<int> outcomesAtKill(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
      outcomesAtKill[static_cast<size_t>(w)] = ReadWriterLog(logs[static_cast<size_t>(w)]).Outcomes;
    for (int w = 0; w < kWriters; ++w) {
      if (w == victim) continue;
      for (;;) {
        const TWriterLog log = ReadWriterLog(logs[static_cast<size_t>(w)]);
        if (log.GaveUp || log.Outcomes >= outcomesAtKill[static_cast<size_t>(w)] + 2) break;
        if (Clock::now() > goOnDeadline) {
          findings.Note(findings.Stuck,
                        "the writer of kind " + std::to_string(w) + " made no progress after the kill");
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    }
    // All are asked at once, so that they wind down together.
    for (int w = 0; w < kWriters; ++w)
      if (w != victim) writers[static_cast<size_t>(w)]->RequestStop();
    const auto stopDeadline = Clock::now() + std::chrono::seconds(20);
    for (int w = 0; w < kWriters; ++w) {
      if (w == victim) continue;
      const int status = writers[static_cast<size_t>(w)]->Wait(stopDeadline);
      if (status != 0)
        findings.Note(findings.WriterFailures, "the writer of kind " + std::to_string(w) +
                                                   " ended with status " + std::to_string(status));
    }
    std::vector<TWriterLog> parsed;
    for (int w = 0; w < kWriters; ++w) {
      parsed.push_back(ReadWriterLog(logs[static_cast<size_t>(w)]));
      if (parsed.back().GaveUp)
        findings.Note(findings.WriterFailures, "the writer of kind " + std::to_string(w) + " gave up (" +
                                                   std::to_string(parsed.back().GiveUpCode) + ")");
      for (const std::string& fault : parsed.back().Faults)
        findings.Note(findings.WriterFailures, "log of kind " + std::to_string(w) + ": " + fault);
      for (const TLogEntry& entry : parsed.back().Entries) {
        if (entry.Outcome == TOutcome::oFail)
          findings.Note(findings.WriterFailures, "transaction " + std::to_string(entry.Tx) + " of kind " +
                                                     std::to_string(w) + " failed with " +
                                                     std::to_string(entry.FailCode));
        if (entry.Outcome == TOutcome::oNone && w != victim)
          findings.Note(findings.WriterFailures,
                        "transaction " + std::to_string(entry.Tx) + " of a stopped writer has no end");
      }
    }
    Check(parsed, findings);
  }

 private:
  // Opens every table as the next process would, verifies it, and compares every row with what the logs
  // allow; the model then follows what was found. A table verify finds unsound is repaired, so that the
  // rounds go on.
  void Check(const std::vector<TWriterLog>& logs, TFindings& findings) {
    // The versions each row may have: one after a transaction that returned, either the old or the new one
    // after one that did not; -1 is no row.
    std::map<TRowName, std::set<int32_t>> allowed;
    for (const auto& [row, tx] : Model) allowed[row] = {tx};
    auto allowedOf = [&](const TRowName& row) -> std::set<int32_t>& {
      auto [it, added] = allowed.try_emplace(row, std::set<int32_t>{-1});
      return it->second;
    };
    std::vector<const TLogEntry*> unfinished;
    for (const TWriterLog& log : logs) {
      for (const TLogEntry& entry : log.Entries) {
        if (entry.Outcome == TOutcome::oDone) {
          for (const TEffect& e : entry.Effects) allowedOf(e.Row) = {e.Tx};
        } else if (entry.Outcome != TOutcome::oRollback) {
          for (const TEffect& e : entry.Effects) allowedOf(e.Row).insert(e.Tx);
          unfinished.push_back(&entry);
        }
      }
    }

    std::map<TRowName, int32_t> found;
    test::TTestEngine engine;
    engine.SetTimeouts(30);
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Crash", Dir.Path(), {});
    for (int table = 0; table < 4; ++table) {
      const std::string name = kCrashTables[table];
      // The next opener: a shared open, as any process would take the table.
      TNORVEXCursor* opener = TNORVEXCursor::Create(*database);
      opener->SetTableName(name);
      try {
        opener->OpenCursor();
      } catch (const ENORVEXEngineError& e) {
        findings.Note(findings.TableErrors, "opening " + name + " raised " + std::to_string(e.FErrorCode));
      }
      opener->Free();
      TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
      cursor->SetTableName(name);
      cursor->SetExclusive(true);
      test::TRunLog log;
      cursor->SetLogCallback(&log, test::TRunLog::Log);
      bool sound = false;
      try {
        sound = cursor->RepairTable(true, false, false, true, false, false);
      } catch (const ENORVEXEngineError& e) {
        log.Lines.push_back("verify raised " + std::to_string(e.FErrorCode));
      }
      if (!sound) {
        std::string lines;
        for (size_t i = 1; i < log.Lines.size() && i < 4; ++i) lines += " | " + log.Lines[i];
        findings.Note(findings.UnsoundTables, "verify of " + name + ":" + lines);
        try {
          cursor->RepairTable(false, false, false, false, false, false);
        } catch (const ENORVEXEngineError& e) {
          findings.Note(findings.TableErrors,
                        "repair of " + name + " raised " + std::to_string(e.FErrorCode));
        }
      }
      try {
        ReadRows(*cursor, table, found, findings);
      } catch (const ENORVEXEngineError& e) {
        findings.Note(findings.TableErrors, "reading " + name + " raised " + std::to_string(e.FErrorCode));
      }
      cursor->Free();
    }

    auto versionOf = [&](const TRowName& row) {
      const auto it = found.find(row);
      return it == found.end() ? -1 : it->second;
    };
    for (const auto& [row, versions] : allowed) {
      if (versions.count(versionOf(row)) != 0) continue;
      std::string may;
      for (int32_t v : versions) may += " " + std::to_string(v);
      findings.Note(findings.WrongVersions,
                    Describe(row) + " holds version " + std::to_string(versionOf(row)) + ", allowed:" + may);
    }
    for (const auto& [row, tx] : found)
      if (allowed.count(row) == 0)
        findings.Note(findings.WrongVersions,
                      Describe(row) + " of version " + std::to_string(tx) + " is unknown");
    // A transaction that did not return: its rows all of its version or none (rows a later transaction wrote
    // again are left out).
    for (const TLogEntry* entry : unfinished) {
      int present = 0, absent = 0;
      for (const TEffect& e : entry->Effects) {
        if (allowedOf(e.Row).count(e.Tx) == 0) continue;
        ++(versionOf(e.Row) == e.Tx ? present : absent);
      }
      if (present != 0 && absent != 0)
        findings.Note(findings.HalfTransactions, "transaction " + std::to_string(entry->Tx) + ": " +
                                                     std::to_string(present) + " rows present, " +
                                                     std::to_string(absent) + " absent");
    }
    Model = found;
  }

  // Reads every row of the table in physical order into found, checking each against its version.
  void ReadRows(TNORVEXCursor& cursor, int table, std::map<TRowName, int32_t>& found, TFindings& findings) {
    if (!cursor.IsOpen()) cursor.OpenCursor();
    cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetToBegin();
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    while (cursor.GetNextRecord(record.data()) == 0) {
      TRowName row{table, 0, 0};
      int32_t tx = 0;
      char value[48] = {};
      bool blank = false;
      cursor.GetField(kCrashKey, record.data(), &row.Key, blank);
      cursor.GetField(kCrashLine, record.data(), &row.Line, blank);
      cursor.GetField(kCrashTx, record.data(), &tx, blank);
      cursor.GetField(kCrashValue, record.data(), value, blank);
      if (!found.emplace(row, tx).second) findings.NoteDamage(Describe(row) + " is stored twice");
      if (value != test::CrashValue(table, row.Key, row.Line, tx))
        findings.Note(findings.WrongRows,
                      Describe(row) + " version " + std::to_string(tx) + " has Value " + value);
      for (int32_t field : {kCrashNotes, kCrashPacked}) {
        const std::string what =
            Describe(row) + " version " + std::to_string(tx) + (field == kCrashNotes ? " Notes" : " Packed");
        try {
          if (test::ReadBlobText(cursor, record, field) !=
              test::CrashBlob(table, row.Key, row.Line, tx, field))
            findings.NoteDamage(what + " holds another BLOB");
        } catch (const ENORVEXEngineError& e) {
          findings.NoteDamage(what + " cannot be read: " + std::to_string(e.FErrorCode));
        }
      }
    }
  }

 public:
  test::TTempDir Dir;
  std::map<TRowName, int32_t> Model;
};

void RunRounds(int rounds, uint32_t seed, TFindings& findings) {
  TCrashDatabase database;
  std::mt19937 random(seed);
  for (int round = 0; round < rounds; ++round) database.Round(random(), findings);
}

// One round per seed, each on a fresh database; the soak runs many rounds on one.
class CrashWriters : public ::testing::TestWithParam<uint32_t> {};

TEST_P(CrashWriters, KilledWriterLeavesEveryTransactionWholeOrAbsent) {
  TFindings findings;
  RunRounds(1, GetParam(), findings);
  EXPECT_EQ(findings.Total(), 0) << findings.Summary();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CrashWriters, ::testing::Values(51u, 52u, 53u));

TEST(CrashWritersSoak, TwoHundredKillsLeaveEveryTransactionWholeOrAbsent) {
  TFindings findings;
  RunRounds(200, 2026, findings);
  std::cout << findings.Summary() << std::endl;
  EXPECT_EQ(findings.Total(), 0);
}

}  // namespace
}  // namespace norvex
