// A second process for the table managers' tests: one engine, one database manager of a directory and the
// staff table opened shared in it, driven by one command per line on standard input; each answers one line: 1
// done (or true), 0 false, a number asked for, or minus the engine error code raised. Lock time-outs are 1
// second; record and table locks are tried once; transactions cover the table alone.
//   open <directory>             opens the staff table: its record count
//   lockrecord|unlockrecord <n>  (a lock leaves the table read lock it took held)
//   readlock|readunlock|locktable|unlocktable
//   start|commit|commitkeep|rollback    the table's transaction (commitkeep writes and goes on)
//   append <id> <name>           appends a record under the write lock and writes it: its number
//   count                        the record count in memory
//   quit
#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/lock_manager.h"
#include "engine/storage/table_manager.h"
#include "engine/storage/table_manager_test_support.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(1);
  engine.Session.SetLockRetries(0);
  std::unique_ptr<test::TTestDatabase> database;
  std::unique_ptr<TNORVEXDatabaseLockManager> locks;
  std::unique_ptr<TNORVEXTableManager> table;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    long long result = 1;
    try {
      if (cmd == "open") {
        std::string directory;
        in >> directory;
        table.reset();
        locks.reset();
        database = std::make_unique<test::TTestDatabase>(engine, directory);
        database->RestrictedTransaction = true;
        locks = std::make_unique<TNORVEXDatabaseLockManager>(*database);
        database->LockManager = locks.get();
        locks->Open();
        table = std::make_unique<TNORVEXTableManager>(*database);
        table->SetTableName("staff");
        table->OpenTable(false, true);
        result = table->GetRecordCount();
      } else if (cmd == "lockrecord" || cmd == "unlockrecord") {
        int32_t n = 0;
        in >> n;
        if (cmd == "lockrecord")
          result = table->LockRecord(n);
        else
          table->UnlockRecord(n);
      } else if (cmd == "readlock") {
        result = table->ReadLockTable();
      } else if (cmd == "readunlock") {
        table->ReadUnlockTable();
      } else if (cmd == "locktable") {
        result = table->LockTable();
      } else if (cmd == "unlocktable") {
        table->UnlockTable();
      } else if (cmd == "start") {
        table->StartTransaction();
      } else if (cmd == "commit" || cmd == "commitkeep") {
        table->CommitTransaction(false, cmd == "commit");
      } else if (cmd == "rollback") {
        table->RollbackTransaction();
      } else if (cmd == "append") {
        int32_t id = 0;
        std::string name;
        in >> id >> name;
        table->WriteLockTable();
        result = test::AppendStaff(*table, id, name);
        table->FlushBuffers(false, false, false, false, false);
        table->WriteUnlockTable();
      } else if (cmd == "count") {
        result = table->GetRecordCount();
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
