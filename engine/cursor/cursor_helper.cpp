// A second process for the cursor tests: one engine and one session, driven by one command per line on
// standard input; each answers one line: a number, or minus the engine error code raised.
//   open <directory> <table>    opens a shared cursor on the table and keeps it open: 1
//   flush <directory> <table>   opens a shared cursor, writes the data header (a forced flush), closes: 1
//   held <file> <offset> <length>  1 when another open file description holds a byte of the range, else 0
//   lock <directory> <table>    the table lock through this process's kept shared cursor on the table: 1
//   unlock <directory> <table>  gives the table lock back: 1
//   sem <directory> <table> <n>    1 when semaphore n was granted, else 0
//   unsem <directory> <table> <n>  1 when semaphore n was released, else 0
//   quit
// Locks are tried twice, 10 ms apart.
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  engine.Session.SetLockRetries(2);
  engine.Session.SetLockWait(10);
  std::map<std::string, TNORVEXCursor*> kept;  // by table, open
  auto keptCursor = [&](const std::string& directory, const std::string& table) {
    TNORVEXCursor*& cursor = kept[table];
    if (cursor == nullptr) {
      TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
      TNORVEXCursor* opened = TNORVEXCursor::Create(*database);
      opened->SetTableName(table);
      opened->OpenCursor();
      cursor = opened;
    }
    return cursor;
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
      } else if (cmd == "lock") {
        keptCursor(directory, table)->LockTable();
      } else if (cmd == "unlock") {
        keptCursor(directory, table)->UnlockTable();
      } else if (cmd == "sem" || cmd == "unsem") {
        int semaphore = 0;
        in >> semaphore;
        TNORVEXCursor* cursor = keptCursor(directory, table);
        result = (cmd == "sem" ? cursor->LockSemaphore(semaphore) : cursor->UnlockSemaphore(semaphore)) ? 1 : 0;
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
