// A second process for the schema tests: it holds company tables open, as a running head-office program
// would. One command per line on standard input; each answers one line: 1, or minus the engine error code.
//   open <table> <folder>   opens the table of the folder, shared, and keeps it open
//   quit
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/table_component.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  TNORVEXRuntime runtime;
  std::vector<std::unique_ptr<TNORVEXTable>> open;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string command, table, folder;
    in >> command >> table;
    std::getline(in >> std::ws, folder);
    if (command == "quit") break;
    long long result = 1;
    try {
      if (command == "open") {
        auto t = std::make_unique<TNORVEXTable>(nullptr);
        t->SetDatabaseName(folder);
        t->SetTableName(table);
        t->Open();
        open.push_back(std::move(t));
      } else {
        result = 0;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  open.clear();
  return 0;
}
