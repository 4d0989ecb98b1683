// A second process for the B-tree tests: opens a table afresh and checks one index against the keys it must
// hold. One command per line on standard input, each answered by one line:
//   check <directory> <table> <index position> <password or -> <expected file>
//     the expected file holds one key per line in index order: the record slot, a blank, the key in hex.
//     Answers 1 when the tree is sound, 0 otherwise (the fault is written to <expected file>.fault), or minus
//     the engine error code raised.
//   quit
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/index_tree_checker.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table, password, expectedFile;
    int slot = 0;
    in >> cmd;
    if (cmd == "quit") break;
    long long result = 0;
    try {
      if (cmd == "check") {
        in >> directory >> table >> slot >> password >> expectedFile;
        if (password != "-") engine.Session.AddPassword(password);
        std::vector<test::TExpectedKey> expected;
        std::ifstream keys(expectedFile);
        int32_t record = 0;
        std::string hex;
        while (keys >> record >> hex) {
          test::TExpectedKey key;
          key.Record = record;
          for (size_t i = 0; i + 1 < hex.size(); i += 2)
            key.Key.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
          expected.push_back(key);
        }
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Check", directory, {});
        TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->SetExclusive(true);
        cursor->OpenCursor();
        cursor->InternalSetIndexPos(static_cast<uint8_t>(slot));
        const std::string fault = test::CheckIndexTree(*cursor, expected);
        cursor->Free();
        std::ofstream(expectedFile + ".fault") << fault;
        result = fault.empty() ? 1 : 0;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  return 0;
}
