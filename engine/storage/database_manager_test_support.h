#pragma once

#include <string>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/table_manager_test_support.h"

namespace norvex {
namespace test {

// Creates the staff table under a name through the database manager, with a few records, and closes it.
inline void CreateStaffIn(TNORVEXDatabaseManager& database, const std::string& name, bool withNotes = false,
                          int records = 3) {
  TNORVEXDataHeaderValues header;
  header.Description = "Staff list";
  header.IndexPageSize = 1024;
  header.BlobBlockSize = 512;
  const std::vector<TNORVEXFieldDefinition> fields = StaffTableFields(withNotes);
  TNORVEXIndexDefinitions indexes{};
  TNORVEXTableManager* table = database.CreateTable(name, header, static_cast<uint16_t>(fields.size()),
                                                    fields.data(), 0, indexes, {});
  for (int i = 1; i <= records; ++i) AppendStaff(*table, i, name + std::to_string(i));
  database.CloseTable(table, {});
}

// A list of table names written in place: TNames{"a", "b"}.
struct TNames : TNORVEXStringList {
  TNames(std::initializer_list<const char*> names) {
    for (const char* name : names) Add(name);
  }
};

}  // namespace test
}  // namespace norvex
