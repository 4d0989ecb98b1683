// A second process for the cursor tests: one engine and one session, driven by one command per line on
// standard input; each answers one line: a number, or minus the engine error code raised.
//   open <directory> <table>    opens a shared cursor on the table and keeps it open: 1
//   flush <directory> <table>   opens a shared cursor, writes the data header (a forced flush), closes: 1
//   held <file> <offset> <length>  1 when another open file description holds a byte of the range, else 0
//   lock <directory> <table>    the table lock through this process's kept shared cursor on the table: 1
//   unlock <directory> <table>  gives the table lock back: 1
//   sem <directory> <table> <n>    1 when semaphore n was granted, else 0
//   unsem <directory> <table> <n>  1 when semaphore n was released, else 0
//   protocol <0|1>              the session's lock protocol (0 pessimistic, 1 optimistic): 1
//   retries <count> <wait>      the session's lock retries and wait in milliseconds: 1
// On the cursor opened last (people table of the record tests):
//   go <slot>                   makes the slot current in physical order and reads it: GetCurrentRecord's result
//   edit                        starts an edit of the current record: 0
//   set <field> <integer>       writes an integer field of the edited record: 1
//   post | cancel | delete      ModifyRecord (unlocking) | CancelRecord | DeleteRecord: 1
//   reclock <n> | recunlock <n> record lock of slot n: 1
//   run <seed> <count> <first ID> <log file>
//                               count seeded operations: appends of IDs first ID, first ID + 1, ... and
//                               increments of the counter of random records (retried on 10258 and 8708); logs
//                               "A <id> <slot>", "V <id>" (refused as a key violation) and "I <slot>"; answers
//                               the number of operations that succeeded
//   churn <count> <first ID>   count edits of the ID of the records in slots 1, 8, 15, ... (mod the slots in
//                               use), to first ID, -(first ID + 1), first ID + 2, ... (retried on 10258 and
//                               8708); answers the number of edits made
//   pairs <count>               count edits of the records in slots 1, 8, 15, ... (mod the slots in use), each
//                               setting Salary and Counter both to the edit's number from 1 (retried on 10258
//                               and 8708); answers the number of edits made
//   namesappend <directory> <table> <id> <text> <text>  appends a row of the names table ("-" a blank text): 1
//   namesdelete <directory> <table> <id> deletes the row of the names table with that ID: 1, or 0 when none
//   quit
// Locks are tried twice, 10 ms apart, unless set otherwise.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/record_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

namespace {

using namespace norvex;

// Edits the record in the slot with `change` (given the record's bytes) until the edit is posted; false when
// the slot holds no record. A refused record lock or a record changed meanwhile makes it try again.
bool EditUntilDone(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t slot,
                   const std::function<void(uint8_t*)>& change) {
  for (;;) {
    cursor.InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
    cursor.SetCurrentRecord(slot);
    if (cursor.GetCurrentRecord(record.data(), false) != 0 || record[0] != 0) return false;
    try {
      cursor.GetCurrentRecord(record.data(), true);
    } catch (const ENORVEXEngineError& e) {
      if (e.FErrorCode == NORVEX_RECLOCKFAILED || e.FErrorCode == NORVEX_KEYORRECDELETED) continue;
      throw;
    }
    change(record.data());
    try {
      cursor.ModifyRecord(record.data(), true, false, false);
      return true;
    } catch (const ENORVEXEngineError& e) {
      cursor.CancelRecord();
      if (e.FErrorCode == NORVEX_KEYORRECDELETED) continue;
      throw;
    }
  }
}

// Increments the counter of the record in the slot until it succeeds; false when the slot holds no record.
bool Increment(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t slot) {
  return EditUntilDone(cursor, record, slot, [&](uint8_t* bytes) {
    int32_t counter = 0;
    bool blank = false;
    cursor.GetField(5, bytes, &counter, blank);
    ++counter;
    cursor.PutField(5, bytes, &counter, false, false);
  });
}

// Gives the record in the slot a new ID until it succeeds; false when the slot holds no record.
bool ChangeID(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t slot, int32_t id) {
  return EditUntilDone(cursor, record, slot,
                       [&](uint8_t* bytes) { cursor.PutField(1, bytes, &id, false, false); });
}

// Sets Salary and Counter of the record in the slot both to the value until it succeeds; false when the slot
// holds no record.
bool SetPair(TNORVEXCursor& cursor, std::vector<uint8_t>& record, int32_t slot, int32_t value) {
  return EditUntilDone(cursor, record, slot, [&](uint8_t* bytes) {
    cursor.PutField(4, bytes, &value, false, false);
    cursor.PutField(5, bytes, &value, false, false);
  });
}

long long Churn(TNORVEXCursor& cursor, int count, int32_t firstID) {
  std::vector<uint8_t> record(cursor.RecordSize());
  long long done = 0;
  const int32_t used = cursor.GetPhysicalRecordsUsed();
  for (int i = 0; i < count && used > 0; ++i) {
    const int32_t slot = static_cast<int32_t>(int64_t{i} * 7 % used) + 1;
    const int32_t id = i % 2 == 0 ? firstID + i : -(firstID + i);
    if (ChangeID(cursor, record, slot, id)) ++done;
  }
  return done;
}

long long Pairs(TNORVEXCursor& cursor, int count) {
  std::vector<uint8_t> record(cursor.RecordSize());
  long long done = 0;
  const int32_t used = cursor.GetPhysicalRecordsUsed();
  for (int i = 0; i < count && used > 0; ++i) {
    const int32_t slot = static_cast<int32_t>(int64_t{i} * 7 % used) + 1;
    if (SetPair(cursor, record, slot, i + 1)) ++done;
  }
  return done;
}

long long Run(TNORVEXCursor& cursor, uint32_t seed, int count, int32_t firstID, const std::string& logFile) {
  std::ofstream log(logFile);
  std::mt19937 random(seed);
  std::vector<uint8_t> record(cursor.RecordSize());
  int32_t nextID = firstID;
  long long done = 0;
  for (int i = 0; i < count; ++i) {
    const int32_t used = cursor.GetPhysicalRecordsUsed();
    if (random() % 2 == 0 || used == 0) {
      const int32_t id = nextID++;
      test::PutPerson(cursor, record.data(), {id, "P" + std::to_string(id), "D", id, 0});
      try {
        cursor.AppendRecord(record.data(), false, true, false, false, false);
      } catch (const ENORVEXEngineError& e) {
        if (e.FErrorCode != NORVEX_KEYVIOL) throw;
        log << "V " << id << "\n";
        continue;
      }
      log << "A " << id << " " << test::TRawDataFile::U32(record.data() + 1) << "\n";
      ++done;
    } else {
      const int32_t slot = static_cast<int32_t>(random() % static_cast<uint32_t>(used)) + 1;
      if (!Increment(cursor, record, slot)) continue;
      log << "I " << slot << "\n";
      ++done;
    }
  }
  return done;
}

}  // namespace

int main() {
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  // The names table's cursor, opened at its first use and kept.
  TNORVEXCursor* namesTable = nullptr;
  auto namesCursor = [&](const std::string& directory, const std::string& table) {
    if (namesTable == nullptr) {
      TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Names", directory, {});
      namesTable = TNORVEXCursor::Create(*database);
      namesTable->SetTableName(table);
      namesTable->OpenCursor();
    }
    namesTable->Refresh();
    return namesTable;
  };
  engine.Session.SetLockRetries(2);
  engine.Session.SetLockWait(10);
  std::map<std::string, TNORVEXCursor*> kept;  // by table, open
  auto keptCursor = [&](const std::string& directory, const std::string& table) {
    TNORVEXCursor*& keptOne = kept[table];
    if (keptOne == nullptr) {
      TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
      TNORVEXCursor* opened = TNORVEXCursor::Create(*database);
      opened->SetTableName(table);
      opened->OpenCursor();
      keptOne = opened;
    }
    return keptOne;
  };
  TNORVEXCursor* cursor = nullptr;
  std::vector<uint8_t> record;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table;
    in >> cmd;
    long long result = 1;
    try {
      if (cmd == "open" || cmd == "flush") {
        in >> directory >> table;
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->OpenCursor();
        record.assign(cursor->RecordSize(), 0);
        if (cmd == "flush") {
          cursor->FlushBuffers(true, false, true, false, false);
          cursor->Free();
          cursor = nullptr;
        }
      } else if (cmd == "held") {
        std::string path, offsetText;
        in >> path >> offsetText;
        const long long offset = std::stoll(offsetText);
        long long length = 0;
        in >> length;
        result = 0;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          struct flock fl {};
          fl.l_type = F_WRLCK;
          fl.l_whence = SEEK_SET;
          fl.l_start = offset;
          fl.l_len = length;
          if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) result = 1;
          close(fd);
        }
      } else if (cmd == "namesappend") {
        in >> directory >> table;
        TNORVEXCursor* names = namesCursor(directory, table);
        int32_t id = 0;
        std::string texts[2];
        in >> id >> texts[0] >> texts[1];
        std::vector<uint8_t> record(names->RecordSize(), 0);
        names->InitRecord(record.data());
        names->PutField(1, record.data(), &id, false, false);
        for (int i = 0; i < 2; ++i) {
          if (texts[i] == "-") texts[i].clear();
          names->PutField(2 + i, record.data(), texts[i].c_str(), false, false);
        }
        names->AppendRecord(record.data(), true, true, false, false, false);
      } else if (cmd == "namesdelete") {
        in >> directory >> table;
        TNORVEXCursor* names = namesCursor(directory, table);
        int32_t id = 0;
        in >> id;
        std::vector<uint8_t> record(names->RecordSize(), 0);
        result = 0;
        names->SetToBegin();
        while (names->GetNextRecord(record.data()) == 0) {
          int32_t value = 0;
          bool blank = false;
          names->GetField(1, record.data(), &value, blank);
          if (value != id) continue;
          names->DeleteRecord(record.data(), true);
          result = 1;
          break;
        }
      } else if (cmd == "protocol") {
        int value = 0;
        in >> value;
        engine.Session.SetLockProtocol(value == 0 ? TLockProtocol::lpPessimistic : TLockProtocol::lpOptimistic);
      } else if (cmd == "retries") {
        int retries = 0, wait = 0;
        in >> retries >> wait;
        engine.Session.SetLockRetries(static_cast<uint8_t>(retries));
        engine.Session.SetLockWait(static_cast<uint16_t>(wait));
      } else if (cmd == "go") {
        int32_t slot = 0;
        in >> slot;
        cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
        cursor->SetCurrentRecord(slot);
        result = cursor->GetCurrentRecord(record.data(), false);
      } else if (cmd == "edit") {
        result = cursor->GetCurrentRecord(record.data(), true);
      } else if (cmd == "set") {
        int32_t field = 0, value = 0;
        in >> field >> value;
        cursor->PutField(field, record.data(), &value, false, false);
      } else if (cmd == "post") {
        cursor->ModifyRecord(record.data(), true, false, false);
      } else if (cmd == "cancel") {
        cursor->CancelRecord();
      } else if (cmd == "delete") {
        cursor->DeleteRecord(record.data(), false);
      } else if (cmd == "lock") {
        in >> directory >> table;
        keptCursor(directory, table)->LockTable();
      } else if (cmd == "unlock") {
        in >> directory >> table;
        keptCursor(directory, table)->UnlockTable();
      } else if (cmd == "sem" || cmd == "unsem") {
        in >> directory >> table;
        int semaphore = 0;
        in >> semaphore;
        TNORVEXCursor* semCursor = keptCursor(directory, table);
        result = (cmd == "sem" ? semCursor->LockSemaphore(semaphore) : semCursor->UnlockSemaphore(semaphore)) ? 1 : 0;
      } else if (cmd == "reclock" || cmd == "recunlock") {
        int32_t slot = 0;
        in >> slot;
        if (cmd == "reclock")
          cursor->LockRecord(slot);
        else
          cursor->UnlockRecord(slot);
      } else if (cmd == "run") {
        uint32_t seed = 0;
        int count = 0;
        int32_t firstID = 0;
        std::string logFile;
        in >> seed >> count >> firstID >> logFile;
        result = Run(*cursor, seed, count, firstID, logFile);
      } else if (cmd == "churn") {
        int count = 0;
        int32_t firstID = 0;
        in >> count >> firstID;
        result = Churn(*cursor, count, firstID);
      } else if (cmd == "pairs") {
        int count = 0;
        in >> count;
        result = Pairs(*cursor, count);
      } else if (cmd == "quit") {
        break;
      } else {
        result = 0;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  return 0;
}
