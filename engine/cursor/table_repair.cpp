// The fixes that only a repair makes: new record IDs, default text index parameters and the rebuild of the
// indexes from the records. The passes that find the faults are the verifier's (table_verification.cpp).

#include <array>
#include <bitset>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/progress_percent.h"
#include "engine/cursor/repair_log_texts.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

void TNORVEXCursor::TakeRepairedLayout() {
  FRecordSize = static_cast<uint16_t>(FTableManager->GetRecordSize());
  GetPhysicalFields();
  CreateRecordBuffers();
}

void TNORVEXCursor::InstallDefaultTextIndexParams() {
  TNORVEXLocaleStringList words;
  words.SetLocaleID(FTableManager->GetLocaleID());
  TNORVEXCharSet spaces;
  TNORVEXCharSet includes;
  TNORVEXEngineManager::GetDefaultTextIndexParams(words, spaces, includes);
  SetTextIndexParams(&words, spaces, includes);
}

void TNORVEXCursor::CollectSlotRecordIDs(TNORVEXSparseBitmap& ids) {
  ids.ClearBits();
  for (int32_t n = 1; n <= GetPhysicalRecordsUsed(); ++n) {
    TNORVEXRecord* record = nullptr;
    try {
      GetRecord(n, 0, TNORVEXReadDirection::rdNone, record, false);
    } catch (const std::exception&) {
      // An unreadable slot carries no ID; the record pass reports it.
      continue;
    }
    const int32_t id = GetI32(record->Buffer() + 5);
    PutRecord(record);
    if (id != 0) ids.SetBit(id);
  }
}

int32_t TNORVEXCursor::NewRepairRecordID(const TNORVEXSparseBitmap& carriedIDs) {
  // The table's counter may itself be damaged (low): the IDs it hands out are taken only when no slot carries
  // them, so that no valid record ever has to be renumbered in turn.
  for (;;) {
    const int32_t id = GetNextRecordID();
    if (id != 0 && !carriedIDs.BitSet(id) && !FRecordIDBitmap->BitSet(id)) return id;
  }
}

void TNORVEXCursor::RebuildIndexesForRepair(bool forced, int32_t& liveCount, bool& result) {
  FTextParamsDirty = true;
  EmptyIndex();
  InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  const uint8_t indexCount = GetIndexCount();
  const std::string text = forced ? "Rebuilding indexes" : "Repairing indexes";
  TNORVEXProgressSteps progress(DatabaseManager().GetProgressPercent(),
                                [this, &text](uint16_t percent) { DoSteppedProgress(text, percent); });
  std::vector<uint8_t> record(FRecordSize);
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  for (int32_t n = 1; n <= GetPhysicalRecordsUsed(); ++n) {
    int32_t id = 0;
    bool duplicate = false;
    try {
      {
        TNORVEXRecord* slot = nullptr;
        GetRecord(n, 0, TNORVEXReadDirection::rdNone, slot, false);
        std::memcpy(record.data(), slot->Buffer(), FRecordSize);
        PutRecord(slot);
      }
      id = GetI32(record.data() + 5);
      if (record[0] != NORVEX_RECORD_DELETED) {
        for (uint8_t p = 0; p <= indexCount && !duplicate; ++p) {
          if (!IsUniqueIndex(p)) continue;
          InternalSetIndexPos(p);
          GetKeyValues(record.data(), key.data());
          duplicate = CheckForKeyViolation(key.data());
        }
        if (!duplicate) {
          for (uint8_t p = 0; p <= indexCount; ++p) {
            InternalSetIndexPos(p);
            GetKeyValues(record.data(), key.data());
            AddIndexKey(key.data(), n);
          }
          InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
          CreateTextIndexes(record.data(), n);
        }
      }
      InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      if (duplicate) {
        // The first record in physical order keeps the key; this one goes, its BLOB chains emptied and kept
        // with the slot for the next record that takes it.
        DoLog("Error rebuilding index keys" + OfRecord(n, id) + ", error fixed but physical record deleted");
        RemoveDuplicateRecord(n, std::bitset<32>());
        --liveCount;
        result = false;
      }
    } catch (const std::exception& e) {
      InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
      DoLog("Unexpected error '" + std::string(e.what()) + "' during rebuild of index keys" + OfRecord(n, id) +
            ", continuing with repair");
      result = false;
    }
    progress.Progress(n, GetPhysicalRecordsUsed());
  }
  progress.Finish();
}

}  // namespace norvex
