// A second process for the lock managers' tests: one engine of its own and one database lock manager, driven
// by one command per line on standard input; each answers one line with its result: 1 done (or true), 0 false,
// a number asked for, or minus the engine error code raised.
//   open <directory> [timeout]   opens the directory's lock file (time-outs in seconds, default 1): the number
//                                of listed tables
//   add <table>                  the table's ID
//   read|readunlock|trans|transunlock <table>          the table lock manager's lock (1 or 0 as it answers)
//   write|writeunlock <table> <1|0>                    with or without the transaction byte
//   transdb|transdbunlock|transwritedb|transwritedbunlock   the database locks
//   count                        the update count last read or written
//   quit
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/lock_manager.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(1);
  std::unique_ptr<test::TTestDatabase> database;
  std::unique_ptr<TNORVEXDatabaseLockManager> locks;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    std::string table;
    in >> cmd;
    long long result = 0;
    try {
      const auto tableLocks = [&]() -> TNORVEXTableLockManager& {
        in >> table;
        return *locks->AddTable(table);
      };
      if (cmd == "open") {
        std::string directory;
        int timeout = 1;
        in >> directory >> timeout;
        engine.SetTimeouts(static_cast<int16_t>(timeout));
        locks.reset();
        database = std::make_unique<test::TTestDatabase>(engine, directory);
        locks = std::make_unique<TNORVEXDatabaseLockManager>(*database);
        locks->Open();
        result = locks->TableCount();
      } else if (cmd == "add") {
        result = tableLocks().TableID();
      } else if (cmd == "read") {
        result = tableLocks().ReadLock();
      } else if (cmd == "readunlock") {
        tableLocks().ReadUnlock();
        result = 1;
      } else if (cmd == "write" || cmd == "writeunlock") {
        TNORVEXTableLockManager& t = tableLocks();
        int trans = 0;
        in >> trans;
        if (cmd == "write") {
          result = t.WriteLock(trans != 0);
        } else {
          t.WriteUnlock(trans != 0);
          result = 1;
        }
      } else if (cmd == "trans") {
        result = tableLocks().TransLock();
      } else if (cmd == "transunlock") {
        tableLocks().TransUnlock();
        result = 1;
      } else if (cmd == "transdb") {
        locks->TransLockDatabase();
        result = 1;
      } else if (cmd == "transdbunlock") {
        locks->TransUnlockDatabase();
        result = 1;
      } else if (cmd == "transwritedb") {
        locks->TransWriteLockDatabase();
        result = 1;
      } else if (cmd == "transwritedbunlock") {
        locks->TransWriteUnlockDatabase();
        result = 1;
      } else if (cmd == "count") {
        result = locks->UpdateCount();
      } else if (cmd == "quit") {
        return 0;
      } else {
        result = -2;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  return 0;
}
