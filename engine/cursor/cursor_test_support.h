#pragma once

#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace test {

inline TNORVEXFieldDefinition MakeField(uint16_t number, const std::string& name, TNORVEXNativeDataType type,
                                        uint16_t length = 0, TNORVEXNativeSubType subType = 0) {
  TNORVEXFieldDefinition field;
  field.FieldNum = number;
  field.FieldName = name;
  field.DataType = type;
  field.SubType = subType;
  field.Length = length;
  return field;
}

// The contacts table: ID (integer), Name (string 30), Notes (memo); a secondary index "ByName" on Name.
inline TNORVEXTableStructure ContactsStructure() {
  TNORVEXTableStructure s;
  s.Description = "Contacts";
  s.IndexPageSize = 1024;
  s.BlobBlockSize = 512;
  s.Fields = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Name", NORVEX_STRING, 30),
              MakeField(3, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO)};
  s.IndexCount = 1;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 2;
  return s;
}

// A session over a fresh directory with one open database.
class TCursorEnvironment {
 public:
  TCursorEnvironment() {
    Engine.SetTimeouts(1);
    Database = Engine.Session.OpenDatabase("Test", Dir.Path(), {});
  }
  // A closed cursor on the table.
  TNORVEXCursor* NewCursor(const std::string& table, bool exclusive = false) {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*Database);
    cursor->SetTableName(table);
    cursor->SetExclusive(exclusive);
    return cursor;
  }
  // Creates the table (closed) through an exclusive cursor.
  void CreateTable(const std::string& table, TNORVEXTableStructure structure = ContactsStructure()) {
    TNORVEXCursor* cursor = NewCursor(table, true);
    cursor->CreateTable(structure, false, false);
    cursor->Free();
  }
  std::string FilePath(const std::string& name) const { return Dir / name; }

  TTempDir Dir;
  TTestEngine Engine;
  TNORVEXDatabaseManager* Database = nullptr;
};

}  // namespace test
}  // namespace norvex
