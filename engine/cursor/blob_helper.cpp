// A second process for the BLOB tests: one engine, one session and one shared cursor per table, driven by one
// command per line on standard input; each answers one line: a number, or minus the engine error code raised.
//   rewrite <directory> <table> <slot> <text>   edits the record, writing the text into its Notes: 1
//   delete <directory> <table> <slot>           deletes the record: 1
//   quit
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/cursor/blob_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"

int main() {
  using namespace norvex;
  test::TTestEngine engine;
  engine.SetTimeouts(20);
  std::map<std::string, TNORVEXCursor*> cursors;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd, directory, table;
    int32_t slot = 0;
    in >> cmd >> directory >> table >> slot;
    long long result = 1;
    try {
      if (cmd == "quit") break;
      TNORVEXCursor*& cursor = cursors[directory + "/" + table];
      if (cursor == nullptr) {
        TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Test", directory, {});
        cursor = TNORVEXCursor::Create(*database);
        cursor->SetTableName(table);
        cursor->OpenCursor();
      }
      std::vector<uint8_t> record(cursor->RecordSize(), 0);
      cursor->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      cursor->SetCurrentRecord(slot);
      cursor->GetCurrentRecord(record.data(), false);
      if (cmd == "rewrite") {
        std::string text;
        in >> text;
        cursor->GetCurrentRecord(record.data(), true);
        test::WriteBlobText(*cursor, record, test::kDocNotes, text);
        cursor->ModifyRecord(record.data(), true, false, false);
      } else if (cmd == "delete") {
        cursor->DeleteRecord(record.data(), false);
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
