#pragma once

// A runtime over a fresh directory holding the "items" table with a field of every kind the data sets map,
// created through the cursor from definitions written here, and the tables that read it.

#include <memory>
#include <string>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/file_test_support.h"

namespace norvex {
namespace test {

// items: Name (string 30, case-insensitive index "ByName"), Qty (integer, unique index "ByQty"), Born (date),
// At (time; index "ByBornAt" on Born and At), Stamp (date-time), Price (money), Amount (BCD, 2 places), Active
// (Boolean), Notes (memo), Data (BLOB). The primary index is the engine's default.
inline TNORVEXTableStructure ItemsStructure() {
  TNORVEXTableStructure s;
  s.Description = "Stock items";
  s.UserMajorVersion = 3;
  s.UserMinorVersion = 7;
  s.IndexPageSize = 2048;
  s.BlobBlockSize = 1024;
  s.LastAutoIncID = 41;
  s.Fields = {MakeField(1, "Name", NORVEX_STRING, 30),
              MakeField(2, "Qty", NORVEX_INTEGER),
              MakeField(3, "Born", NORVEX_DATE),
              MakeField(4, "At", NORVEX_TIME),
              MakeField(5, "Stamp", NORVEX_TIMESTAMP),
              MakeField(6, "Price", NORVEX_FLOAT, 0, NORVEX_SUBTYPE_MONEY),
              MakeField(7, "Amount", NORVEX_BCD),
              MakeField(8, "Active", NORVEX_BOOLEAN),
              MakeField(9, "Notes", NORVEX_BLOB, 0, NORVEX_SUBTYPE_MEMO),
              MakeField(10, "Data", NORVEX_BLOB)};
  s.Fields[6].Decimals = 2;
  s.Fields[0].Description = "Item name";
  s.IndexCount = 3;
  s.Indexes[1].IndexName = "ByName";
  s.Indexes[1].KeyFields[0] = 1;
  s.Indexes[1].KeyFieldCount = 1;
  s.Indexes[1].KeyCaseInsensitive = true;
  s.Indexes[2].IndexName = "ByQty";
  s.Indexes[2].KeyFields[0] = 2;
  s.Indexes[2].KeyFieldCount = 1;
  s.Indexes[2].KeyUnique = true;
  s.Indexes[3].IndexName = "ByBornAt";
  s.Indexes[3].KeyFields[0] = 3;
  s.Indexes[3].KeyFields[1] = 4;
  s.Indexes[3].KeyFieldCount = 2;
  return s;
}

class TDataSetFixture {
 public:
  TDataSetFixture() {
    Session().SetLockRetryCount(1);
    Session().SetLockWaitTime(1);
  }
  ~TDataSetFixture() = default;

  // Creates a table in the directory through an exclusive cursor of the default session.
  void CreateTable(const std::string& name, TNORVEXTableStructure structure = ItemsStructure()) {
    TNORVEXDatabase* db = Session().OpenDatabase(Dir.Path());
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*db->Handle());
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    try {
      cursor->CreateTable(structure, false, false);
    } catch (...) {
      cursor->Free();
      Session().CloseDatabase(db);
      throw;
    }
    cursor->Free();
    Session().CloseDatabase(db);
  }

  // A closed table component on a table of the directory.
  std::unique_ptr<TNORVEXTable> NewTable(const std::string& name, const std::string& sessionName = {}) {
    auto table = std::make_unique<TNORVEXTable>(nullptr);
    if (!sessionName.empty()) table->SetSessionName(sessionName);
    table->SetDatabaseName(Dir.Path());
    table->SetTableName(name);
    return table;
  }

  TNORVEXRuntime Runtime;
  TTempDir Dir;
};

// A persistent field of a closed data set, which owns it; a size for string fields.
template <typename TFieldClass>
TFieldClass* AddField(TDataSet& dataSet, const std::string& name, TFieldKind kind = fkData, int32_t size = 0) {
  auto* field = new TFieldClass(&dataSet);
  field->SetFieldName(name);
  field->SetFieldKind(kind);
  if (size > 0) field->SetSize(size);
  field->SetDataSet(&dataSet);
  return field;
}

template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace test
}  // namespace norvex
