// A writer process for the crash tests: one engine and one session writing to the crash database (see
// crash_writers_test_support.h) until a line (or the end) arrives on standard input, or until it is killed.
//   crash_writer_helper <directory> <kind> <first tx> <seed> <log file>
// kinds:
//   0  single-row steps on steps: appends a row, or rewrites or deletes one (found at the start or appended)
//   1  transactions over orders and lines: one order row, one to four line rows, both totals rows rewritten,
//      and past 30 orders the oldest order deleted with its lines; one in ten is rolled back on purpose
//   2  BLOB rewrites of docs rows 1 .. 16, one row at a time
//   3  BLOB rewrites of two docs rows of 17 .. 32 in one transaction
// Transactions are numbered from the first tx on. Each is logged before its first change and again once it
// returned, one line per write on a file opened for appending, so a kill loses no line that was written:
//   BEGIN <tx> <count> then count times <table> <key> <line> <tx written, -1 for a deleted row>
//   DONE <tx> | ROLLBACK <tx> | FAIL <tx> <engine error code>
// Lock conflicts between the writers are retried; any other error is logged as FAIL, and after 20 in a row
// the writer logs GIVEUP and waits for its stop line. Tables that cannot be opened give "GIVEUP <code>" and
// exit status 3.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/crash_writers_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

namespace {

using namespace norvex;
using test::kCrashKey;
using test::kCrashLine;

enum TTable { tSteps = 0, tOrders = 1, tLines = 2, tDocs = 3 };

// A row by its name and the slot it is stored in.
struct TRow {
  int32_t Key;
  int32_t Line;
  int32_t Slot;
};

struct TEffect {
  int Table;
  int32_t Key;
  int32_t Line;
  int32_t Tx;  // -1: deleted
};

class TLog {
 public:
  explicit TLog(const std::string& path)
      : FFile(open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644)) {
    if (FFile < 0) std::exit(2);
  }
  ~TLog() { close(FFile); }
  // One write per line: a line is in the file whole or not at all once the process dies.
  void Line(const std::string& text) {
    const std::string line = text + "\n";
    if (write(FFile, line.data(), line.size()) != static_cast<ssize_t>(line.size())) std::exit(2);
  }

 private:
  int FFile;
};

bool StopRequested() {
  pollfd p{0, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool IsLockConflict(uint16_t code) {
  switch (code) {
    case NORVEX_RECLOCKFAILED:
    case NORVEX_KEYORRECDELETED:
    case NORVEX_LOCKED:
    case NORVEX_READLOCK:
    case NORVEX_WRITELOCK:
    case NORVEX_TRANSLOCK:
    case NORVEX_LOCKREADLOCK:
    case NORVEX_LOCKWRITELOCK:
      return true;
    default:
      return false;
  }
}

class TWriter {
 public:
  TWriter(TNORVEXDatabaseManager& database, TLog& log) : FDatabase(database), FLog(log) {
    for (const char* name : test::kCrashTables) {
      TNORVEXCursor* cursor = TNORVEXCursor::Create(database);
      cursor->SetTableName(name);
      cursor->OpenCursor();
      FCursors.push_back(cursor);
    }
  }

  void Fill(int table, std::vector<uint8_t>& record, int32_t key, int32_t line, int32_t tx) {
    test::FillCrashRow(*FCursors[static_cast<size_t>(table)], table, record, key, line, tx);
  }

  // Every row of the table, in slot order.
  std::vector<TRow> Rows(int table) {
    TNORVEXCursor& cursor = *FCursors[static_cast<size_t>(table)];
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    std::vector<TRow> rows;
    cursor.SetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      TRow row{0, 0, cursor.GetPhysicalRecordNumber()};
      bool blank = false;
      cursor.GetField(kCrashKey, record.data(), &row.Key, blank);
      cursor.GetField(kCrashLine, record.data(), &row.Line, blank);
      rows.push_back(row);
    }
    return rows;
  }

  // Appends the row version; the slot it went into.
  int32_t Append(int table, int32_t key, int32_t line, int32_t tx) {
    TNORVEXCursor& cursor = *FCursors[static_cast<size_t>(table)];
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InitRecord(record.data());
    Fill(table, record, key, line, tx);
    try {
      cursor.AppendRecord(record.data(), false, true, false, false, false);
    } catch (...) {
      cursor.FreeAllBlobs(true);
      throw;
    }
    return GetI32(record.data() + NORVEX_RECORD_NEXTFREE_POS);
  }

  // Reads the row in the slot, locked for an edit with lockIt; 8708 (retried) when it is not the row named.
  std::vector<uint8_t> Read(int table, int32_t slot, int32_t key, int32_t line, bool lockIt) {
    TNORVEXCursor& cursor = *FCursors[static_cast<size_t>(table)];
    std::vector<uint8_t> record(cursor.RecordSize(), 0);
    cursor.InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetCurrentRecord(slot);
    if (cursor.GetCurrentRecord(record.data(), false) != 0) throw ENORVEXEngineError(NORVEX_KEYORRECDELETED);
    if (lockIt) cursor.GetCurrentRecord(record.data(), true);
    int32_t storedKey = 0, storedLine = 0;
    bool blank = false;
    cursor.GetField(kCrashKey, record.data(), &storedKey, blank);
    cursor.GetField(kCrashLine, record.data(), &storedLine, blank);
    if (storedKey != key || storedLine != line) {
      if (lockIt) cursor.CancelRecord();
      throw ENORVEXEngineError(NORVEX_KEYORRECDELETED);
    }
    return record;
  }

  void Rewrite(int table, int32_t slot, int32_t key, int32_t line, int32_t tx) {
    TNORVEXCursor& cursor = *FCursors[static_cast<size_t>(table)];
    std::vector<uint8_t> record = Read(table, slot, key, line, true);
    try {
      Fill(table, record, key, line, tx);
      cursor.ModifyRecord(record.data(), true, false, false);
    } catch (...) {
      cursor.CancelRecord();
      cursor.FreeAllBlobs(true);
      throw;
    }
  }

  void Delete(int table, int32_t slot, int32_t key, int32_t line) {
    TNORVEXCursor& cursor = *FCursors[static_cast<size_t>(table)];
    std::vector<uint8_t> record = Read(table, slot, key, line, false);
    cursor.DeleteRecord(record.data(), false);
  }

  void Begin(int32_t tx, const std::vector<TEffect>& effects) {
    std::string text = "BEGIN " + std::to_string(tx) + " " + std::to_string(effects.size());
    for (const TEffect& e : effects)
      text += " " + std::to_string(e.Table) + " " + std::to_string(e.Key) + " " + std::to_string(e.Line) +
              " " + std::to_string(e.Tx);
    FLog.Line(text);
  }

  // Runs the operation until it returns or fails with something other than a lock conflict: false then, with
  // the error logged. A running transaction is rolled back before a retry.
  template <class Operation>
  bool Run(int32_t tx, Operation operation) {
    for (int attempt = 0;; ++attempt) {
      try {
        operation();
        return true;
      } catch (const ENORVEXEngineError& e) {
        if (FDatabase.InTransaction()) {
          try {
            FDatabase.RollbackTransaction(false);
          } catch (const ENORVEXEngineError&) {
          }
        }
        if (IsLockConflict(e.FErrorCode) && attempt < 200) continue;
        FLog.Line("FAIL " + std::to_string(tx) + " " + std::to_string(e.FErrorCode));
        return false;
      }
    }
  }

  TNORVEXDatabaseManager& FDatabase;
  TLog& FLog;
  std::vector<TNORVEXCursor*> FCursors;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) return 2;
  const std::string directory = argv[1];
  const int kind = std::atoi(argv[2]);
  int32_t tx = std::atoi(argv[3]);
  std::mt19937 random(static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10)));
  TLog log(argv[5]);

  test::TTestEngine engine;
  engine.SetTimeouts(30);
  engine.Session.SetLockRetries(50);
  engine.Session.SetLockWait(2);
  std::unique_ptr<TWriter> opened;
  std::vector<TRow> ownRows;   // kind 0: the steps rows; kind 1: the orders rows but the totals row
  std::vector<TRow> lineRows;  // kind 1: the lines rows but the totals row
  try {
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Crash", directory, {});
    opened = std::make_unique<TWriter>(*database, log);
    if (kind == 0) ownRows = opened->Rows(tSteps);
    if (kind == 1) {
      for (const TRow& row : opened->Rows(tOrders))
        if (row.Key != 0) ownRows.push_back(row);
      for (const TRow& row : opened->Rows(tLines))
        if (row.Key != 0) lineRows.push_back(row);
    }
  } catch (const ENORVEXEngineError& e) {
    log.Line("GIVEUP " + std::to_string(e.FErrorCode));
    return 3;
  }
  TWriter& writer = *opened;
  TNORVEXDatabaseManager* database = &writer.FDatabase;
  int failures = 0;
  for (; !StopRequested(); ++tx) {
    if (failures >= 20) {
      log.Line("GIVEUP");
      char c;
      while (read(0, &c, 1) > 0 && c != '\n') {
      }
      break;
    }
    std::vector<TEffect> effects;
    bool returned = false;
    bool rolledBack = false;
    if (kind == 0) {
      // Appends outweigh deletes until the table holds about 60 rows, then they balance.
      const uint32_t choice = random() % 100;
      const uint32_t appends = ownRows.size() > 60 ? 35 : 55;
      if (choice < appends || ownRows.size() < 3) {
        effects = {{tSteps, tx, 0, tx}};
        writer.Begin(tx, effects);
        int32_t slot = 0;
        returned = writer.Run(tx, [&] { slot = writer.Append(tSteps, tx, 0, tx); });
        if (returned) ownRows.push_back({tx, 0, slot});
      } else {
        const size_t pick = random() % ownRows.size();
        const TRow row = ownRows[pick];
        const bool deleting = choice >= appends + 30;
        effects = {{tSteps, row.Key, 0, deleting ? -1 : tx}};
        writer.Begin(tx, effects);
        returned = writer.Run(tx, [&] {
          if (deleting)
            writer.Delete(tSteps, row.Slot, row.Key, 0);
          else
            writer.Rewrite(tSteps, row.Slot, row.Key, 0, tx);
        });
        if (returned && deleting) ownRows.erase(ownRows.begin() + static_cast<std::ptrdiff_t>(pick));
      }
    } else if (kind == 1) {
      const int32_t lines = 1 + static_cast<int32_t>(random() % 4);
      rolledBack = random() % 10 == 0;
      effects = {{tOrders, tx, 0, tx}, {tOrders, 0, 0, tx}, {tLines, 0, 0, tx}};
      for (int32_t line = 1; line <= lines; ++line) effects.push_back({tLines, tx, line, tx});
      // Past 30 orders the oldest goes with its lines, so that the tables keep their size over many rounds.
      std::vector<TRow> goneLines;
      const bool dropOldest = ownRows.size() > 30;
      if (dropOldest) {
        effects.push_back({tOrders, ownRows.front().Key, 0, -1});
        for (const TRow& row : lineRows) {
          if (row.Key != ownRows.front().Key) continue;
          goneLines.push_back(row);
          effects.push_back({tLines, row.Key, row.Line, -1});
        }
      }
      writer.Begin(tx, effects);
      std::vector<TRow> newOrders, newLines;
      TNORVEXStringList tables;
      tables.Add("orders");
      tables.Add("lines");
      returned = writer.Run(tx, [&] {
        database->StartTransaction(false, &tables);
        newOrders = {{tx, 0, writer.Append(tOrders, tx, 0, tx)}};
        newLines.clear();
        for (int32_t line = 1; line <= lines; ++line)
          newLines.push_back({tx, line, writer.Append(tLines, tx, line, tx)});
        writer.Rewrite(tOrders, 1, 0, 0, tx);
        writer.Rewrite(tLines, 1, 0, 0, tx);
        if (dropOldest) {
          writer.Delete(tOrders, ownRows.front().Slot, ownRows.front().Key, 0);
          for (const TRow& row : goneLines) writer.Delete(tLines, row.Slot, row.Key, row.Line);
        }
        if (rolledBack)
          database->RollbackTransaction(false);
        else
          database->CommitTransaction(false, true, false);
      });
      if (returned && !rolledBack) {
        if (dropOldest) {
          const int32_t oldest = ownRows.front().Key;
          ownRows.erase(ownRows.begin());
          std::erase_if(lineRows, [&](const TRow& row) { return row.Key == oldest; });
        }
        ownRows.insert(ownRows.end(), newOrders.begin(), newOrders.end());
        lineRows.insert(lineRows.end(), newLines.begin(), newLines.end());
      }
    } else if (kind == 2) {
      const int32_t key = 1 + static_cast<int32_t>(random() % (test::kCrashDocRows / 2));
      effects = {{tDocs, key, 0, tx}};
      writer.Begin(tx, effects);
      returned = writer.Run(tx, [&] { writer.Rewrite(tDocs, key, key, 0, tx); });
    } else {
      const int32_t half = test::kCrashDocRows / 2;
      const int32_t first = half + 1 + static_cast<int32_t>(random() % half);
      const int32_t second = half + 1 + (first - half + static_cast<int32_t>(random() % (half - 1))) % half;
      effects = {{tDocs, first, 0, tx}, {tDocs, second, 0, tx}};
      writer.Begin(tx, effects);
      TNORVEXStringList tables;
      tables.Add("docs");
      returned = writer.Run(tx, [&] {
        database->StartTransaction(false, &tables);
        writer.Rewrite(tDocs, first, first, 0, tx);
        writer.Rewrite(tDocs, second, second, 0, tx);
        database->CommitTransaction(false, true, false);
      });
    }
    if (returned) {
      failures = 0;
      log.Line((rolledBack ? "ROLLBACK " : "DONE ") + std::to_string(tx));
    } else {
      ++failures;
    }
  }
  return 0;
}
