/*
 * Takes the callbacks of a cursor scope off the engine cursor again, guided by the bits in
 * FInstalled.
 */
#include "engine/components/table_cursor.h"

namespace norvex {

namespace {

// The cursor's callback kinds, as bits of FInstalled.
enum : uint32_t { ckProgress = 1, ckSteppedProgress = 2, ckLog = 4, ckDataLost = 8 };

}  // namespace

void TNORVEXTable::TTableCursor::InstallRelays(std::initializer_list<TTableRelay> relays) {
  (void)relays;
  (void)FTable;
}

// The destructor calls this again after Release has freed a temporary cursor, so FInstalled must
// end at zero to keep FCursor untouched then.
void TNORVEXTable::TTableCursor::RemoveRelays() noexcept {
  if ((FInstalled & ckProgress) != 0) FCursor->SetProgressCallback(nullptr, nullptr);
  if ((FInstalled & ckSteppedProgress) != 0) FCursor->SetSteppedProgressCallback(nullptr, nullptr);
  if ((FInstalled & ckLog) != 0) FCursor->SetLogCallback(nullptr, nullptr);
  if ((FInstalled & ckDataLost) != 0) FCursor->SetDataLostCallback(nullptr, nullptr);
  FInstalled = 0;
}

}  // namespace norvex
