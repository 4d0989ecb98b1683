// A second process for the cursor tests: one engine and one session, driven by one command per line on
// standard input; each answers one line: a number, or minus the engine error code raised.
//   open <directory> <table>    opens a shared cursor on the table and keeps it open: 1
//   flush <directory> <table>   opens a shared cursor, writes the data header (a forced flush), closes: 1
//   held <file> <offset> <length>  1 when another open file description holds a byte of the range, else 0
//   append <directory> <table> <id> <text> <text>  appends a row of the names table ("-" a blank text): 1
//   delete <directory> <table> <id>   deletes the row of the names table with that ID: 1, or 0 when none
//   quit
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  // The names table's cursor, opened at its first use and kept.
  TNORVEXCursor* names = nullptr;
  auto namesCursor = [&](const std::string& directory, const std::string& table) {
    if (names == nullptr) {
      TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Names", directory, {});
      names = TNORVEXCursor::Create(*database);
      names->SetTableName(table);
      names->OpenCursor();
    }
    names->Refresh();
    return names;
  };
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table;
    in >> cmd >> directory >> table;
    long long result = 1;
    try {
      if (cmd == "open" || cmd == "flush") {
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->OpenCursor();
        if (cmd == "flush") {
          cursor->FlushBuffers(true, false, true, false, false);
          cursor->Free();
        }
      } else if (cmd == "held") {
        const std::string path = directory;
        const long long offset = std::stoll(table);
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
      } else if (cmd == "append") {
        TNORVEXCursor* cursor = namesCursor(directory, table);
        int32_t id = 0;
        std::string texts[2];
        in >> id >> texts[0] >> texts[1];
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        cursor->InitRecord(record.data());
        cursor->PutField(1, record.data(), &id, false, false);
        for (int i = 0; i < 2; ++i) {
          if (texts[i] == "-") texts[i].clear();
          cursor->PutField(2 + i, record.data(), texts[i].c_str(), false, false);
        }
        cursor->AppendRecord(record.data(), true, true, false, false, false);
      } else if (cmd == "delete") {
        TNORVEXCursor* cursor = namesCursor(directory, table);
        int32_t id = 0;
        in >> id;
        std::vector<uint8_t> record(cursor->RecordSize(), 0);
        result = 0;
        cursor->SetToBegin();
        while (cursor->GetNextRecord(record.data()) == 0) {
          int32_t value = 0;
          bool blank = false;
          cursor->GetField(1, record.data(), &value, blank);
          if (value != id) continue;
          cursor->DeleteRecord(record.data(), true);
          result = 1;
          break;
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
