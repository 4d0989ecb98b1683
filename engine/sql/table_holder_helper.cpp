// A second process for the statement tests: it holds tables open, as another program would. One command per
// line on standard input; each answers one line: 1, or minus the engine error code raised.
//   open <directory> <table>   opens a shared cursor on the table and keeps it open
//   quit
#include <iostream>
#include <sstream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table;
    in >> cmd;
    if (cmd == "quit") break;
    long long result = 1;
    try {
      if (cmd == "open") {
        in >> directory >> table;
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->OpenCursor();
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
