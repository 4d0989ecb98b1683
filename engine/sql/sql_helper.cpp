// A second process for the SQL tests: one engine and one session, driven by one command per line on standard
// input; each answers one line: a number, or minus the engine error code raised.
//   open <directory> <table>   opens a shared cursor on the table and keeps it open: 1
//   reclock <slot>             locks the record in the slot through that cursor: 1
//   recunlock <slot>           gives the lock back: 1
//   rows <directory> <statement text to the end of the line>
//                              prepares and runs the statement on the database of the directory: its rows
//                              affected
//   quit
// Locks are tried twice, 10 ms apart.
#include <iostream>
#include <sstream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(1);
  engine.Session.SetLockRetries(2);
  engine.Session.SetLockWait(10);
  TNORVEXCursor* cursor = nullptr;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command;
    in >> command;
    if (command == "quit") break;
    long long answer = 1;
    try {
      if (command == "open") {
        std::string directory, table;
        in >> directory >> table;
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("", directory, {});
        cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->OpenCursor();
      } else if (command == "reclock" || command == "recunlock") {
        int32_t slot = 0;
        in >> slot;
        if (command == "reclock") {
          cursor->LockRecord(slot);
        } else {
          cursor->UnlockRecord(slot);
        }
      } else if (command == "rows") {
        std::string directory;
        in >> directory;
        std::string text;
        std::getline(in, text);
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("", directory, {});
        engine.Session.SetPrivateDirectory(directory);
        TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*database);
        try {
          statement->PrepareStatement(text, 1, 1);
          TNORVEXCursor* result = nullptr;
          std::string plan;
          statement->ExecuteStatement(result, 0, nullptr, nullptr, false, plan, false, false, false);
          answer = statement->FRowsAffected;
        } catch (...) {
          statement->Free();
          throw;
        }
        statement->Free();
      } else {
        answer = -1;
      }
    } catch (const ENORVEXEngineError& e) {
      answer = -static_cast<long long>(e.FErrorCode);
    } catch (const std::exception&) {
      answer = -1;
    }
    std::cout << answer << std::endl;
  }
  if (cursor != nullptr) cursor->Free();
  return 0;
}
