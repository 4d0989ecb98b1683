// In-memory tables while a table component is designed: the table is made from the component's
// definitions when it opens and goes away when it closes, so that a form shows the table as designed.

#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/storage/database_manager.h"

namespace norvex {

void TNORVEXTable::DestroyHandle() {
  TNORVEXDBDataSet::DestroyHandle();
  CheckForMemoryTable(false);
}

void TNORVEXTable::CheckForMemoryTable(bool opening) {
  if (!Designing()) return;
  TNORVEXDatabaseManager* database = DBHandle();
  if (database == nullptr || !database->GetInMemory()) return;
  if (opening) {
    if (FFieldDefs->Count() == 0) {
      throw Exception("You must define at least one field before you can open an in-memory table at design-time");
    }
    if (Exists()) return;
    try {
      CreateTable(0, 1, 0, false, {}, {}, 4096, 512, -1, {}, std::nullopt, {}, {});
    } catch (const std::exception&) {
      // A table that cannot be made fails to open just after, with the error that says why it is missing.
    }
    return;
  }
  try {
    if (Exists()) DeleteTable();
  } catch (const std::exception&) {
    // The table stays in memory until the engine goes; the designer has closed the component all the same.
  }
}

}  // namespace norvex
