// The table's key searches and ranges over the dataset's key buffers.
#include <array>
#include <cstring>

#include "engine/components/table_component.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {

namespace {

// The cursor's search over the lookup buffer's record and field count.
bool FindLookupKey(TNORVEXCursor& cursor, const std::vector<uint8_t>& block, bool softSeek) {
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
  cursor.GetKeyValues(block.data() + kKeyBufferHeaderSize, key.data());
  int32_t fieldCount = 0;
  std::memcpy(&fieldCount, block.data() + 1, sizeof(fieldCount));
  return cursor.Find(true, key.data(), fieldCount, softSeek, 0, nullptr);
}

}  // namespace

bool TNORVEXTable::GotoKey() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  if (!FindLookupKey(*FHandle, GetKeyBuffer(kiLookup), false)) {
    // A partial key is searched to the nearest key: the data set stays on its record, the cursor goes back.
    ReturnToRecord(false);
    return false;
  }
  bool result = true;
  try {
    Resync(true, true);
  } catch (const ENORVEXEngineError& e) {
    if (e.FErrorCode != NORVEX_NOCURRREC) throw;
    result = false;
    ReturnToRecord(false);
  }
  DoAfterScroll();
  return result;
}

void TNORVEXTable::GotoNearest() {
  CheckBrowseMode();
  DoBeforeScroll();
  CursorPosChanged();
  FindLookupKey(*FHandle, GetKeyBuffer(kiLookup), true);
  // Not exact: an empty table (or range) has no record to stand on.
  Resync(false, true);
  DoAfterScroll();
}

bool TNORVEXTable::FindKey(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  return GotoKey();
}

void TNORVEXTable::FindNearest(const std::vector<Variant>& values) {
  CheckBrowseMode();
  SetKeyFields(kiLookup, values);
  GotoNearest();
}

void TNORVEXTable::ApplyRange() {
  CheckBrowseMode();
  if (SetCursorRange()) First();
}

void TNORVEXTable::CancelRange() {
  CheckBrowseMode();
  UpdateCursorPos();
  if (ResetCursorRange()) Resync(false, false);
}

void TNORVEXTable::SetRange(const std::vector<Variant>& startValues, const std::vector<Variant>& endValues) {
  CheckBrowseMode();
  SetKeyFields(kiRangeStart, startValues);
  SetKeyFields(kiRangeEnd, endValues);
  ApplyRange();
}

}  // namespace norvex
