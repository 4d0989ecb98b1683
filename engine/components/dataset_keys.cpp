// Key buffers: the keys a table searches for and the ranges it hands to the cursor.
#include <array>
#include <cstring>

#include "engine/components/dataset.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/exceptions.h"

namespace norvex {

namespace {

// Keeps each search key or range bound in a block of its own: byte 0 tells whether it was
// modified, an int32 field count follows, and a record image starts at kKeyBufferHeaderSize.
// SetKeyBuffer opens a block for editing in state dsSetKey, and Post or Cancel ends that through
// PostKeyBuffer; SetKeyFields and SetLinkRanges fill blocks in one go. SetCursorRange then turns
// the two range blocks into index keys for the cursor and remembers them, so that an unchanged
// range is not set twice.
bool BlockModified(const std::vector<uint8_t>& block) { return block[0] != 0; }

// The count sits at offset 1 and is not aligned for an int32, so it is copied bytewise.
int32_t BlockFieldCount(const uint8_t* block) {
  int32_t count = 0;
  std::memcpy(&count, block + 1, sizeof(count));
  return count;
}

void SetBlockFieldCount(uint8_t* block, int32_t count) { std::memcpy(block + 1, &count, sizeof(count)); }

}  // namespace

void TNORVEXDataSet::AllocKeyBuffers() {
  // FRecordSize must already be final, because the blocks are not resized later.
  const size_t size = kKeyBufferHeaderSize + FRecordSize;
  for (int i = 0; i < kKeyIndexCount; ++i) {
    FKeyBuffers[i].assign(size, 0);
    FSaveKeyBuffers[i].assign(size, 0);
    InitKeyBuffer(static_cast<TKeyIndex>(i));
  }
  // FKeyBuffer points into one of the vectors just reassigned, so the old address must not
  // survive.
  FKeyBuffer = nullptr;
}

void TNORVEXDataSet::FreeKeyBuffers() {
  for (int i = 0; i < kKeyIndexCount; ++i) {
    FKeyBuffers[i].clear();
    FSaveKeyBuffers[i].clear();
  }
  FKeyBuffer = nullptr;
}

// Zeroes flag and count, then lets the cursor blank the record image. Without a cursor the image
// stays all zero, and an empty block is left alone.
void TNORVEXDataSet::InitKeyBuffer(TKeyIndex index) {
  std::vector<uint8_t>& block = FKeyBuffers[index];
  std::fill(block.begin(), block.end(), 0);
  if (FHandle != nullptr && !block.empty()) FHandle->ClearRecord(block.data() + kKeyBufferHeaderSize);
}

void TNORVEXDataSet::SetKeyBuffer(TKeyIndex index, bool clear) {
  CheckBrowseMode();
  FKeyBuffer = FKeyBuffers[index].data();
  // Saved before the clearing, so that Cancel brings back the key as it was. InitKeyBuffer fills
  // the block in place, which keeps FKeyBuffer valid.
  FKeyBuffers[kiSave] = FKeyBuffers[index];
  if (clear) InitKeyBuffer(index);
  SetState(dsSetKey);
  // A key reopened without clearing keeps its earlier flag, so posting it untouched does not turn
  // it into an unmodified one.
  SetModified(FKeyBuffer[0] != 0);
  DataEvent(deDataSetChange, 0);
}

void TNORVEXDataSet::PostKeyBuffer(bool commit) {
  DataEvent(deCheckBrowseMode, 0);
  if (commit) {
    // A key posted without a change gets 0, and SetCursorRange then passes no key for that bound.
    FKeyBuffer[0] = Modified() ? 1 : 0;
  } else {
    // Copies into the existing block, so FKeyBuffer stays valid; kiSave was copied from this block
    // and has the same size.
    std::memcpy(FKeyBuffer, FKeyBuffers[kiSave].data(), FKeyBuffers[kiSave].size());
  }
  SetState(dsBrowse);
  DataEvent(deDataSetChange, 0);
}

void TNORVEXDataSet::Post() {
  if (State() != dsSetKey) {
    TDataSet::Post();
    return;
  }
  // Comes before PostKeyBuffer, which stores Modified() and leaves dsSetKey.
  UpdateRecord();
  PostKeyBuffer(true);
}

void TNORVEXDataSet::Cancel() {
  if (State() != dsSetKey) {
    TDataSet::Cancel();
    return;
  }
  PostKeyBuffer(false);
}

int32_t TNORVEXDataSet::KeyFieldCount() const {
  // Outside dsSetKey no key is being edited, and FKeyBuffer may be null.
  if (State() != dsSetKey) throw EDatabaseError("Dataset is not in edit or insert mode");
  return BlockFieldCount(FKeyBuffer);
}

void TNORVEXDataSet::SetKeyFieldCount(int32_t value) {
  if (State() != dsSetKey) throw EDatabaseError("Dataset is not in edit or insert mode");
  SetBlockFieldCount(FKeyBuffer, value);
}

void TNORVEXDataSet::SetKeyFields(TKeyIndex index, const std::vector<Variant>& values) {
  if (FIndexFieldCount == 0) throw EDatabaseError("No fields defined for the current index");
  TTempState keyState = SetTempState(dsSetKey);
  InitKeyBuffer(index);
  FKeyBuffer = FKeyBuffers[index].data();
  for (size_t i = 0; i < values.size(); ++i) {
    TField* field = IndexFields(static_cast<int32_t>(i));
    if (values[i].VarType() == varInt64 && field->DataType() == ftLargeint) {
      field->SetAsLargeInt(values[i].AsInt64());
    } else {
      field->SetValue(values[i]);
    }
  }
  // Fewer values than index fields make a partial key: two values on a three-field index give a
  // count of 2.
  SetBlockFieldCount(FKeyBuffer, static_cast<int32_t>(values.size()));
  FKeyBuffer[0] = Modified() ? 1 : 0;
}

void TNORVEXDataSet::SetLinkRanges(const std::vector<TField*>& masterFields) {
  {
    TTempState keyState = SetTempState(dsSetKey);
    InitKeyBuffer(kiRangeStart);
    FKeyBuffer = FKeyBuffers[kiRangeStart].data();
    // Set directly, so the bound counts whatever the master values are.
    FKeyBuffer[0] = 1;
    for (size_t i = 0; i < masterFields.size(); ++i) {
      IndexFields(static_cast<int32_t>(i))->SetValue(masterFields[i]->Value());
    }
    SetBlockFieldCount(FKeyBuffer, static_cast<int32_t>(masterFields.size()));
  }
  // Equal bounds limit the range to records whose leading index fields match the master: a master
  // value of 3 gives a range from 3 to 3.
  FKeyBuffers[kiRangeEnd] = FKeyBuffers[kiRangeStart];
}

bool TNORVEXDataSet::SetCursorRange() {
  if (FHandle == nullptr) return false;
  // Whole blocks are compared, so a change of flag or field count alone also sets the range again.
  if (FKeyBuffers[kiRangeStart] == FKeyBuffers[kiCurRangeStart] &&
      FKeyBuffers[kiRangeEnd] == FKeyBuffers[kiCurRangeEnd]) {
    return false;
  }
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> startKey{};
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> endKey{};
  const uint8_t* start = FKeyBuffers[kiRangeStart].data();
  const uint8_t* end = FKeyBuffers[kiRangeEnd].data();
  if (BlockModified(FKeyBuffers[kiRangeStart])) FHandle->GetKeyValues(start + kKeyBufferHeaderSize, startKey.data());
  if (BlockModified(FKeyBuffers[kiRangeEnd])) FHandle->GetKeyValues(end + kKeyBufferHeaderSize, endKey.data());
  FHandle->SetRange(true, BlockModified(FKeyBuffers[kiRangeStart]) ? startKey.data() : nullptr,
                    BlockFieldCount(start), BlockModified(FKeyBuffers[kiRangeEnd]) ? endKey.data() : nullptr,
                    BlockFieldCount(end));
  FKeyBuffers[kiCurRangeStart] = FKeyBuffers[kiRangeStart];
  FKeyBuffers[kiCurRangeEnd] = FKeyBuffers[kiRangeEnd];
  return true;
}

bool TNORVEXDataSet::ResetCursorRange() {
  if (FHandle == nullptr || !FHandle->RangeInEffect()) return false;
  FHandle->ResetRange();
  InitKeyBuffer(kiRangeStart);
  InitKeyBuffer(kiRangeEnd);
  // The remembered blocks are blanked too; otherwise asking for the same range again would look
  // unchanged and be skipped.
  InitKeyBuffer(kiCurRangeStart);
  InitKeyBuffer(kiCurRangeEnd);
  return true;
}

}  // namespace norvex
