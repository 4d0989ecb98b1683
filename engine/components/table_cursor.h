#pragma once

#include <cstdint>
#include <initializer_list>

#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"
#include "platform/base/code_page.h"

namespace norvex {

// The events a maintenance operation of a table reports through, each relayed from the cursor.
enum TTableRelay : uint8_t {
  rlIndexProgress, rlCopyProgress, rlOptimizeProgress, rlAlterProgress, rlDataLost,
  rlVerifyProgress, rlVerifyLog, rlRepairProgress, rlRepairLog, rlUpgradeProgress, rlUpgradeLog
};

// The cursor an operation of a table works on: the table's open cursor, or a temporary one on the table
// (opened or not, exclusive as asked, read-only as the table) that goes with the scope. A cursor of the
// table's own (own: true) is always temporary and writable, for the operations that make or restructure the
// table's files. The table's open cursor is never closed or freed here; the relays installed on it are
// removed again when the scope ends.
class TNORVEXTable::TTableCursor {
 public:
  TTableCursor(TNORVEXTable& table, bool open, bool exclusive, bool own = false) : FTable(table) {
    if (!own && table.Handle() != nullptr) {
      FCursor = table.Handle();
      FTablesCursor = true;
      return;
    }
    TNORVEXDatabaseManager* database = table.DBHandle();
    if (database == nullptr) throw EDatabaseError("Cannot perform this operation on a closed database");
    FCursor = TNORVEXCursor::Create(*database);
    FTemporary = true;
    try {
      FCursor->SetTableName(UTF8ToAnsi(table.TableName()));
      FCursor->SetExclusive(exclusive);
      FCursor->SetReadOnly(own ? false : table.ReadOnly());
      if (open) FCursor->OpenCursor();
    } catch (...) {
      FCursor->Free();
      throw;
    }
  }
  // Without Release (a cursor that only read, or an error on its way out) a temporary cursor is closed and
  // freed quietly: what it read is read, and an error on its way is the one to report.
  ~TTableCursor() {
    RemoveRelays();
    if (!FTemporary) return;
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
      // The error that ended the operation is already on its way; closing adds nothing to it.
    }
    FCursor->Free();
  }
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;

  // Ends a temporary cursor after a successful operation, passing on an error of the close (its writes
  // reaching the files).
  void Release() {
    RemoveRelays();
    if (!FTemporary) return;
    FTemporary = false;
    try {
      FCursor->CloseCursor(true);
    } catch (...) {
      FCursor->Free();
      throw;
    }
    FCursor->Free();
  }

  // Installs the table's relays of these events on the cursor: each is handed to the cursor, which is told
  // through Assigned whether the table's event is assigned (it calls only then).
  void InstallRelays(std::initializer_list<TTableRelay> relays);
  bool Assigned(TTableRelay relay) const { return (FAssigned & (1u << relay)) != 0; }

  // Whether this is the table's open cursor.
  bool TablesCursor() const { return FTablesCursor; }
  TNORVEXCursor& operator*() const { return *FCursor; }
  TNORVEXCursor* operator->() const { return FCursor; }

 private:
  void RemoveRelays() noexcept;

  TNORVEXTable& FTable;
  TNORVEXCursor* FCursor = nullptr;
  bool FTemporary = false;
  uint32_t FInstalled = 0;  // callback kinds set on the cursor
  uint32_t FAssigned = 0;   // relays whose event is assigned
  bool FTablesCursor = false;
};

}  // namespace norvex
