// A second process for the database managers' tests: one engine and one session, driven by one command per
// line on standard input; each answers one line: a number, or minus the engine error code raised.
//   transactions <directory> <count> <table>...   runs count restricted transactions over the tables, listed
//                                                in that order, each changing nothing: the number completed
//   open <directory> <table>                     opens the table shared and keeps it open: 1
//   held <file> <offset> <length>                1 when another open file description holds a byte of the
//                                                range (F_OFD_GETLK), else 0
//   quit
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    long long result = 1;
    try {
      if (cmd == "transactions") {
        std::string directory;
        int count = 0;
        in >> directory >> count;
        TNORVEXStringList tables;
        std::string table;
        while (in >> table) tables.Add(table);
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        result = 0;
        for (int i = 0; i < count; ++i) {
          database->StartTransaction(false, &tables);
          database->CommitTransaction(false, true, false);
          ++result;
        }
        engine.Session.CloseDatabase(database, false);
      } else if (cmd == "open") {
        std::string directory, table;
        in >> directory >> table;
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        database->OpenTable(table, table, {});
      } else if (cmd == "held") {
        std::string path;
        long long offset = 0, length = 0;
        in >> path >> offset >> length;
        result = 0;
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd >= 0) {
          struct flock fl {};
          fl.l_type = F_RDLCK;
          fl.l_whence = SEEK_SET;
          fl.l_start = offset;
          fl.l_len = length;
          if (fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) result = 1;
          close(fd);
        }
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
