// A second process for the maintenance-copy tests, driven by one command per line on standard input; each
// answers one line: a number, or minus the engine error code raised.
//   build <directory> <table>   opens the table exclusively and adds a secondary index on its first field. At
//                               the build's first progress report it answers 1 and waits there to be killed.
//   rebuild <directory> <table> <private directory>
//                               the same through a restructure that adds that index; the copy of the index
//                               file lies in the session's private directory, set to the one given
//   hold <file>                 opens the file shared and keeps it open: 1, or 0 when it cannot be opened
//   quit
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/table_maintenance.h"
#include "engine/foundation/os_files.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

namespace {

using namespace norvex;

// Tells the test that the build is under way, then never returns: the test kills the process here.
void StopHere(void*, uint16_t) {
  std::cout << 1 << std::endl;
  for (;;) pause();
}

TNORVEXIndexDefinition FirstFieldIndex() {
  TNORVEXIndexDefinition d;
  d.IndexName = "ByFirst";
  d.KeyFields[0] = 1;
  return d;
}

}  // namespace

int main() {
  test::TTestEngine engine;
  engine.SetTimeouts(5);
  engine.Session.SetProgress(1);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table;
    in >> cmd;
    long long result = 1;
    try {
      if (cmd == "build" || cmd == "rebuild") {
        in >> directory >> table;
        std::string privateDirectory;
        in >> privateDirectory;
        engine.Session.SetPrivateDirectory(privateDirectory.empty() ? directory : privateDirectory);
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        TNORVEXCursor* cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->SetExclusive(true);
        TNORVEXIndexDefinition d = FirstFieldIndex();
        if (cmd == "build") {
          cursor->OpenCursor();
          cursor->SetProgressCallback(nullptr, StopHere);
          cursor->AddSecondaryIndex(d, false, true, false);
        } else {
          cursor->OpenCursor();
          TNORVEXTableStructure structure = CurrentTableStructure(*cursor);
          cursor->CloseCursor(false);
          cursor->SetProgressCallback(nullptr, StopHere);
          structure.Indexes[static_cast<size_t>(++structure.IndexCount)] = d;
          cursor->AlterTable(structure, false, true, false);
        }
        result = 0;  // the build ended without a progress report
      } else if (cmd == "hold") {
        std::string path;
        in >> path;
        result = OSFileOpen(path, true, false) >= 0 ? 1 : 0;
      } else if (cmd == "quit") {
        return 0;
      } else {
        result = -1;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<long long>(e.FErrorCode);
    }
    std::cout << result << std::endl;
  }
  return 0;
}
