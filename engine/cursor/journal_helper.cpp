// A second process for the commit journal tests: runs the scripted transaction of journal_test_support.h over
// the tables of a directory and stops inside its commit, to be killed there. One command per line on standard
// input, each answered with one line: a number, or minus the engine error code raised.
//   commit <directory> <step> <restricted 0|1>   runs the transaction; at the commit step named ("journaled":
//                                               the journal complete, no table file overwritten; "written":
//                                               every table file written, the journal still there) answers 2
//                                               and waits to be killed; a commit that ends answers 1
//   open <directory> <table>                    opens the table; when it meets a dead writer's journal, answers
//                                               3 before locking the journal's tables and waits for a line
//                                               ("go"); answers 1 once the table is open
//   hold <directory>                            opens both tables and keeps them open
//   append <directory> <table>                  appends a record to the table held open, pausing as open does
//   quit
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/journal_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(5);
  // The tables of "hold", open until the end.
  std::unique_ptr<test::TJournalTables> held;
  const auto pauseToRecover = [](const char* at) {
    if (std::string(at) != "recovering") return;
    std::cout << 3 << std::endl;
    std::string go;
    std::getline(std::cin, go);
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, step;
    int restricted = 0;
    in >> cmd >> directory >> step >> restricted;
    long long result = 1;
    try {
      if (cmd == "quit") break;
      if (cmd == "hold") {
        held = std::make_unique<test::TJournalTables>(*engine.Session.OpenDatabase("Test", directory, {}));
        held->Open();
      } else if (cmd == "append" && held == nullptr) {
        result = 0;
      } else if (cmd == "append") {
        engine.Engine.FCommitHook = pauseToRecover;
        TNORVEXCursor& cursor = step == "docs" ? *held->Docs : *held->Contacts;
        std::vector<uint8_t> record(cursor.RecordSize(), 0);
        cursor.InitRecord(record.data());
        const int32_t id = 99;
        cursor.PutField(1, record.data(), &id, false, false);
        cursor.AppendRecord(record.data(), false, true, false, false, false);
      } else if (cmd == "open") {
        const std::string table = step;
        engine.Engine.FCommitHook = pauseToRecover;
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        try {
          cursor->OpenCursor();
        } catch (...) {
          cursor->Free();
          throw;
        }
        cursor->Free();
      } else if (cmd != "commit") {
        result = 0;
      } else {
        engine.Engine.FCommitHook = [step](const char* at) {
          if (step != at) return;
          std::cout << 2 << std::endl;
          for (;;) pause();
        };
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        test::TJournalTables tables(*database);
        tables.Open();
        tables.Run(restricted != 0, false);
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  held.reset();
  return 0;
}
