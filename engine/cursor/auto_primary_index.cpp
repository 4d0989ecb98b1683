// The record-ID primary index filled from the records: after the index file went missing.
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"

namespace norvex {

void TNORVEXCursor::AddAutoPrimaryIndex() {
  FTableManager->SetRecordCount(0);
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  const int32_t used = GetPhysicalRecordsUsed();
  for (int32_t slot = 1; slot <= used; ++slot) {
    ReadStoredRecord(slot, *FScratchRecord);
    if (FScratchRecord->GetStatus() == NORVEX_RECORD_DELETED) continue;
    InternalSetIndexPos(0);
    FTableManager->IncRecordCount();
    GetKeyValues(FScratchRecord->Buffer(), key.data());
    AddIndexKey(key.data(), slot);
    InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  }
}

void TNORVEXCursor::RebuildMissingIndex() {
  WriteLockTable();
  try {
    AddAutoPrimaryIndex();
    // The rebuilt definitions and counts reach the files with the index header.
    FTableManager->UpdateIndexDefinition(0, FTableManager->GetIndexDefinition(0));
    FlushBuffers(true, false, true, true, false);
  } catch (...) {
    WriteUnlockTable();
    throw;
  }
  WriteUnlockTable();
}

}  // namespace norvex
