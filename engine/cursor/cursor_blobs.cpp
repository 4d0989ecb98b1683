/*
 * Gives a cursor's BLOB fields an in-memory life between opening and writing. A field's 8-byte
 * value holds a block number and a signature; while the BLOB is open, the first half holds the
 * negated handle of a buffer in FBlobBuffers instead, so the sign tells the two states apart.
 * Opening reads the chain into a buffer and stores the handle, reads and writes then go through
 * that buffer, and the last free puts the block number back. Record writing collects the open
 * buffers, moves their block numbers and signatures into the record and flushes the dirty ones. A
 * remote cursor hands opening, freeing and flushing to its Remote counterparts.
 */
#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

namespace {

// Offsets and sizes are int32_t, so this is the largest end a BLOB can have. Range checks subtract
// the offset from it instead of adding the length, which could overflow.
constexpr int32_t kMaxBlobSize = std::numeric_limits<int32_t>::max();

// The table's field number behind a field: a cursor's field carries it as its origin, the table's own
// definitions (no origin) as their number.
int32_t TableFieldNumber(const TNORVEXFieldDefinition& field) {
  return field.OriginFieldNum != 0 ? field.OriginFieldNum : field.FieldNum;
}

}  // namespace

// ---- Fields ----

const TNORVEXFieldDefinition& TNORVEXCursor::BlobField(int32_t fieldNum, bool usePhysicalFields) const {
  // The same number can mean different fields in the two numberings, so a caller has to pass the
  // same usePhysicalFields for every call on one open BLOB.
  const TNORVEXFieldDefinition& field =
      usePhysicalFields ? GetPhysicalFieldDefinition(fieldNum) : GetFieldDefinition(fieldNum);
  // Only a BLOB field has the 8 bytes that hold a reference.
  if (field.DataType != NORVEX_BLOB) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE, field.FieldName);
  return field;
}

// The pointers refer to the cursor's or the table's own definitions and must not be kept beyond a
// change of the field mapping. The physical branch goes by position, counted from 1; the other
// takes BLOB expression fields along too.
std::vector<const TNORVEXFieldDefinition*> TNORVEXCursor::BlobFields(bool usePhysicalFields) const {
  std::vector<const TNORVEXFieldDefinition*> fields;
  if (usePhysicalFields) {
    const uint16_t count = GetPhysicalFieldCount();
    for (int32_t pos = 1; pos <= count; ++pos) {
      const TNORVEXFieldDefinition& field = GetPhysicalFieldDefinitionByPos(pos);
      if (field.DataType == NORVEX_BLOB) fields.push_back(&field);
    }
  } else {
    for (const auto& field : FFieldDefinitions)
      if (field && field->DataType == NORVEX_BLOB) fields.push_back(field.get());
  }
  return fields;
}

// The signature is the second half of the 8-byte value, so it can be read whether the first half
// holds a block number or a handle.
int32_t TNORVEXCursor::GetBlobSignature(int32_t fieldNum, const uint8_t* recordBuffer,
                                        bool usePhysicalFields) const {
  return GetI32(BlobValue(recordBuffer, BlobField(fieldNum, usePhysicalFields)) + 4);
}

// Changes the record only. The copy an open buffer keeps in FSignature is not touched.
void TNORVEXCursor::PutBlobSignature(int32_t fieldNum, uint8_t* recordBuffer, int32_t signature,
                                     bool usePhysicalFields) {
  PutI32(BlobValue(recordBuffer, BlobField(fieldNum, usePhysicalFields)) + 4, signature);
}

// Sets the field's not-null byte, which PutBlobHandle writes as 1 for a BLOB with contents and 0
// for an empty one. The reference and signature stay as they are.
void TNORVEXCursor::ResetBlobNull(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields) {
  recordBuffer[BlobField(fieldNum, usePhysicalFields).Offset] = 1;
}

// Expects the table's field number, not the cursor's, which is why the open converts with
// TableFieldNumber first. The count is capped at NORVEX_MAX_KEY_FIELDS so that the loop stays
// within that limit whatever the definition says.
bool TNORVEXCursor::IsTextIndexed(int32_t fieldNum) const {
  const TNORVEXIndexDefinition& text = FTableManager->GetIndexDefinition(NORVEX_INDEX_POS_TEXT);
  const int count = std::min<int>(text.KeyFieldCount, NORVEX_MAX_KEY_FIELDS);
  for (int i = 0; i < count; ++i)
    if (text.KeyFields[static_cast<size_t>(i)] == fieldNum) return true;
  return false;
}

// ---- Handles ----

void TNORVEXCursor::VerifyBlobHandle(int32_t& value) const {
  // Turns the stored reference into a handle in place: -5 becomes 5. Zero or a positive number is
  // a block number, meaning that the BLOB is not open.
  if (value >= 0) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE);
  value = FlipIntegerSign(value);
  // The most negative value has no positive counterpart.
  if (value <= 0) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE);
}

// ValidHandle comes first, so FindObject is asked only about handles that passed it. Either way of
// finding nothing raises, so callers never get a null pointer.
TNORVEXBlobBuffer* TNORVEXCursor::FindBlobBuffer(int32_t handle) const {
  TNORVEXHandleObject* object = FBlobBuffers->ValidHandle(handle) ? FBlobBuffers->FindObject(handle) : nullptr;
  if (object == nullptr) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE);
  return static_cast<TNORVEXBlobBuffer*>(object);
}

TNORVEXBlobBuffer& TNORVEXCursor::OpenBlobOfField(const TNORVEXFieldDefinition& field,
                                                  const uint8_t* recordBuffer) const {
  // The way in for each operation that needs an open BLOB: a field still holding a block number, a
  // handle no longer in use and a handle of another field all raise here.
  int32_t handle = GetI32(BlobValue(recordBuffer, field));
  VerifyBlobHandle(handle);
  TNORVEXBlobBuffer* buffer = FindBlobBuffer(handle);
  // Handles are reused: a stale handle left in a record buffer may name another field's BLOB by now.
  if (buffer->FieldDefinition().Offset != field.Offset) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE, field.FieldName);
  return *buffer;
}

// Answers false where OpenBlobOfField would raise over the handle. A field that is not a BLOB
// still raises, through BlobField.
bool TNORVEXCursor::ValidBlobHandle(int32_t fieldNum, const uint8_t* recordBuffer, bool usePhysicalFields) {
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  const int32_t value = GetI32(BlobValue(recordBuffer, field));
  if (value >= 0) return false;
  const int32_t handle = FlipIntegerSign(value);
  if (!FBlobBuffers->ValidHandle(handle) || !FBlobBuffers->ObjectExists(handle)) return false;
  return static_cast<TNORVEXBlobBuffer*>(FBlobBuffers->FindObject(handle))->FieldDefinition().Offset == field.Offset;
}

void TNORVEXCursor::ReleaseBlobBuffer(TNORVEXBlobBuffer* buffer) noexcept {
  // Taken out of the table before it is deleted, so no lookup can return a dead buffer. Records
  // that still hold the handle are not updated. Being noexcept, this can run in a catch block.
  FBlobBuffers->RemoveObject(buffer);
  delete buffer;
}

void TNORVEXCursor::PutBlobHandle(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer,
                                  const TNORVEXBlobBuffer& buffer, bool recalculate) {
  // Also needed after each change of size, because the not-null byte follows the size: an emptied
  // BLOB becomes null. Recalculation is left out for an expression field, which is itself a result
  // of that calculation.
  PutI32(BlobValue(recordBuffer, field), FlipIntegerSign(buffer.Handle()));
  recordBuffer[field.Offset] = buffer.Size() == 0 ? 0 : 1;
  if (recalculate && !field.ExpressionField) CalculateExpressionFields(recordBuffer);
}

// ---- Open and free ----

namespace {

// The table's read lock for one BLOB operation: whatever the operation took (its change detection, or a
// block fetch that had to read) is given back at the end; a lock its caller held stays.
class TBlobReadLock {
 public:
  // Has to be built before anything in the operation can take the lock, or FHeldBefore would count
  // the operation's own lock as the caller's and it would never be given back.
  explicit TBlobReadLock(TNORVEXCursor& cursor) : FCursor(cursor), FHeldBefore(cursor.TableIsReadLocked()) {}
  // Runs the release only when End was not reached, that is, when an exception is on its way. A
  // second exception leaving the destructor would end the program.
  ~TBlobReadLock() {
    if (FEnded) return;
    try {
      Release();
    } catch (...) {
      // The operation's own failure is the one its caller hears of.
    }
  }
  TBlobReadLock(const TBlobReadLock&) = delete;
  TBlobReadLock& operator=(const TBlobReadLock&) = delete;
  // The flag is set before the release so that the destructor does not try again if unlocking
  // fails. Unlike the destructor, this lets the failure reach the caller.
  void End() {
    FEnded = true;
    Release();
  }

 private:
  void Release() {
    if (!FHeldBefore && FCursor.TableIsReadLocked()) FCursor.ReadUnlockTable();
  }

  TNORVEXCursor& FCursor;
  bool FHeldBefore;
  bool FEnded = false;
};

}  // namespace

void TNORVEXCursor::OpenBlob(int32_t fieldNum, uint8_t* recordBuffer, uint8_t mode, bool usePhysicalFields,
                             bool systemBlob, int32_t& newSize) {
  // Set before either path, so a caller sees 0 if the open raises.
  newSize = 0;
  if (IsRemote()) return RemoteOpenBlob(fieldNum, recordBuffer, mode, usePhysicalFields, systemBlob, newSize);
  InternalOpenBlob(BlobField(fieldNum, usePhysicalFields), recordBuffer, mode, systemBlob, newSize);
}

int32_t TNORVEXCursor::OpenBlobAgain(const TNORVEXFieldDefinition& field, int32_t reference, uint8_t mode,
                                     bool systemBlob) {
  // The sign check catches the most negative reference, which stays negative when flipped.
  const int32_t handle = FlipIntegerSign(reference);
  auto* open = handle > 0 && FBlobBuffers->ValidHandle(handle)
                   ? static_cast<TNORVEXBlobBuffer*>(FBlobBuffers->FindObject(handle))
                   : nullptr;
  // A handle that is no longer open (or by now another field's) cannot be opened again.
  if (open == nullptr || open->FieldDefinition().Offset != field.Offset)
    RaiseCursorError(NORVEX_INVALIDBLOBOFFSET, field.FieldName);
  // A takeover leaves the use count alone, because the engine's open becomes the user's: a count
  // of 1 stays 1 and one free closes the BLOB. Any other open raises it to 2, and the buffer then
  // lives until the second free.
  if (mode == NORVEX_BLOB_READWRITE && open->FEngineAllocated && !systemBlob)
    open->FEngineAllocated = false;  // the user takes over what the engine opened
  else
    open->IncUseCount();
  return open->Size();
}

TNORVEXBlobBuffer* TNORVEXCursor::AddBlobBuffer(const TNORVEXFieldDefinition& field, const uint8_t* recordBuffer,
                                                uint8_t mode, bool systemBlob) {
  // Owned here until the table has it, so a failing AddObject does not leak the buffer. From then
  // on ReleaseBlobBuffer is what deletes it.
  auto owned = std::make_unique<TNORVEXBlobBuffer>(*this, field);
  TNORVEXBlobBuffer* buffer = owned.get();
  FBlobBuffers->AddObject(buffer);
  owned.release();
  const uint8_t* value = BlobValue(recordBuffer, field);
  // Kept in the buffer because the handle is about to overwrite it in the record. InternalFreeBlob
  // restores it from here.
  buffer->FBlockNumber = GetI32(value);
  // The record's number, which RereadBlobReference uses to find the slot again and
  // FlushBlobBuffers to refuse buffers of different records.
  buffer->FRecordNumber = GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS);
  buffer->FOpenMode = mode;
  buffer->FEngineAllocated = systemBlob;
  buffer->FSignature = GetI32(value + 4);
  return buffer;
}

void TNORVEXCursor::InternalOpenBlob(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer, uint8_t mode,
                                     bool systemBlob, int32_t& newSize) {
  newSize = 0;
  // Comes before the change detection, which may take the read lock, so that the lock state is
  // noted first.
  TBlobReadLock lock(*this);
  CheckForChangeDetection();
  uint8_t* value = BlobValue(recordBuffer, field);
  const int32_t reference = GetI32(value);
  // A negative reference means this record already has the BLOB open. It shares that buffer and
  // nothing is read from the file.
  if (reference < 0) {
    newSize = OpenBlobAgain(field, reference, mode, systemBlob);
    lock.End();
    return;
  }

  TNORVEXBlobBuffer* buffer = AddBlobBuffer(field, recordBuffer, mode, systemBlob);
  try {
    bool restart = false;
    ReadBlob(*buffer, restart);
    // The chain could not be read from the reference in the record. The reference is fetched anew
    // from the slot and tried once more; a second restart counts as corruption, so this cannot
    // loop.
    if (restart) {
      RereadBlobReference(field, recordBuffer, *buffer);
      ReadBlob(*buffer, restart);
      if (restart) RaiseCursorError(NORVEX_MEMOCORRUPT, field.FieldName);
    }
    // Counted only after a successful read. On failure the buffer is released outright, whatever
    // its count.
    buffer->IncUseCount();
    newSize = buffer->Size();
    // Done before the buffer can be reached through the record, so it works on the contents as
    // read, before any change.
    if (IsTextIndexed(TableFieldNumber(field))) buffer->SaveBuffer();
    // The last step of the open: a read that fails before this leaves a block number in the
    // record, not the handle of a buffer that is then deleted.
    PutBlobHandle(field, recordBuffer, *buffer, false);
  } catch (...) {
    ReleaseBlobBuffer(buffer);
    throw;
  }
  lock.End();
}

void TNORVEXCursor::RereadBlobReference(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer,
                                        TNORVEXBlobBuffer& buffer) {
  // Record numbers run from 1 to the physical records in use. A record outside that range has no
  // slot to read a newer reference from.
  const int32_t number = buffer.FRecordNumber;
  if (number < 1 || number > GetPhysicalRecordsUsed()) RaiseCursorError(NORVEX_KEYORRECDELETED, field.FieldName);
  TNORVEXRecord* slot = nullptr;
  // A first fetch that finds the table changed leaves the read lock held: the second is served.
  if (!GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, false) &&
      !GetRecord(number, 1, TNORVEXReadDirection::rdNone, slot, false))
    RaiseCursorError(NORVEX_MEMOCORRUPT, field.FieldName);
  const uint8_t* image = slot->Buffer();
  // A slot may have been emptied or given to another record since the buffer was read. The record
  // id tells the latter, so that the BLOB of a different record is never attached to this one.
  const bool replaced = image[NORVEX_RECORD_STATUS_POS] == NORVEX_RECORD_DELETED ||
                        GetI32(image + NORVEX_RECORD_ID_POS) != GetI32(recordBuffer + NORVEX_RECORD_ID_POS);
  // Copied out while the slot is held, because its image must not be used after PutRecord. The
  // slot is given back before the check can raise, so neither outcome leaves it in use.
  uint8_t reference[8];
  std::memcpy(reference, BlobValue(image, field), sizeof reference);
  PutRecord(slot);
  if (replaced) RaiseCursorError(NORVEX_KEYORRECDELETED, field.FieldName);
  // Block number and signature are replaced together, in the record and in the buffer, so that the
  // retry does not pair a new chain with an old signature.
  std::memcpy(BlobValue(recordBuffer, field), reference, sizeof reference);
  buffer.FBlockNumber = GetI32(reference);
  buffer.FSignature = GetI32(reference + 4);
}

void TNORVEXCursor::FreeBlob(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields,
                             [[maybe_unused]] bool systemBlob) {
  if (IsRemote()) return RemoteFreeBlob(fieldNum, recordBuffer, usePhysicalFields, systemBlob);
  // systemBlob tells a server which of its opens ends; a local buffer counts opens alike.
  InternalFreeBlob(BlobField(fieldNum, usePhysicalFields), recordBuffer);
}

void TNORVEXCursor::InternalFreeBlob(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer) {
  // Ends one open. While others remain, the record keeps its handle; the last one puts the block
  // number back. The signature half is not touched.
  TNORVEXBlobBuffer& buffer = OpenBlobOfField(field, recordBuffer);
  buffer.DecUseCount();
  if (buffer.UseCount() > 0) return;
  // The not-null byte stays as the open left it.
  PutI32(BlobValue(recordBuffer, field), buffer.FBlockNumber);
  // Has to come last: the line above still reads the block number from the buffer, and the
  // reference dangles after this.
  ReleaseBlobBuffer(&buffer);
}

// ---- Reading and writing an open BLOB ----

void TNORVEXCursor::GetBlob(int32_t fieldNum, const uint8_t* recordBuffer, int32_t offset, void* buffer,
                            int32_t readBytes, int32_t& actualBytes, bool usePhysicalFields) {
  actualBytes = 0;
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TNORVEXBlobBuffer& blob = OpenBlobOfField(field, recordBuffer);
  if (offset < 0) RaiseCursorError(NORVEX_INVALIDBLOBOFFSET, field.FieldName);
  // With offset 10 the limit is 2147483637, so a length of 2147483640 is refused, whereas offset +
  // readBytes would have overflowed.
  if (readBytes < 0 || readBytes > kMaxBlobSize - offset) RaiseCursorError(NORVEX_INVALIDBLOBLEN, field.FieldName);
  // Reading at or past the end is no error and gives 0 bytes. A read across the end is cut: size
  // 100, offset 90 and 20 bytes asked for give 10.
  if (offset >= blob.Size()) return;
  actualBytes = std::min(readBytes, blob.Size() - offset);
  if (actualBytes > 0) std::memcpy(buffer, blob.Buffer() + offset, static_cast<size_t>(actualBytes));
}

void TNORVEXCursor::PutBlob(int32_t fieldNum, uint8_t* recordBuffer, int32_t offset, const void* buffer,
                            int32_t writeBytes, bool usePhysicalFields) {
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TNORVEXBlobBuffer& blob = OpenBlobOfField(field, recordBuffer);
  // A BLOB opened for reading or as a copy ignores the write without an error, and before the
  // offset and length are looked at.
  if (blob.FOpenMode != NORVEX_BLOB_READWRITE) return;
  if (offset < 0) RaiseCursorError(NORVEX_INVALIDBLOBOFFSET, field.FieldName);
  if (writeBytes < 0 || writeBytes > kMaxBlobSize - offset)
    RaiseCursorError(NORVEX_INVALIDBLOBLEN, field.FieldName);
  blob.FIsDirty = true;
  // Grows only: with size 10, 5 bytes at offset 8 make it 13, while 2 bytes at offset 0 leave it
  // at 10. Shortening is the work of TruncateBlob.
  if (blob.Size() < offset + writeBytes) blob.SetSize(offset + writeBytes);
  if (writeBytes > 0) std::memcpy(blob.Buffer() + offset, buffer, static_cast<size_t>(writeBytes));
  // Written again because the size may have gone from 0 to more, which changes the not-null byte.
  // Physical access skips recalculation, as the expression fields belong to the cursor's own
  // mapping.
  PutBlobHandle(field, recordBuffer, blob, !usePhysicalFields);
}

void TNORVEXCursor::TruncateBlob(int32_t fieldNum, uint8_t* recordBuffer, int32_t newBytes,
                                 bool usePhysicalFields) {
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TNORVEXBlobBuffer& blob = OpenBlobOfField(field, recordBuffer);
  if (blob.FOpenMode != NORVEX_BLOB_READWRITE) return;
  if (newBytes < 0) RaiseCursorError(NORVEX_INVALIDBLOBLEN, field.FieldName);
  blob.FIsDirty = true;
  // The new size is set as given, without comparing it with the current one. With 0 the field
  // becomes null, and FlushBlobBuffers then removes the stored BLOB instead of writing it.
  blob.SetSize(newBytes);
  PutBlobHandle(field, recordBuffer, blob, !usePhysicalFields);
}

void TNORVEXCursor::GetBlobSize(int32_t fieldNum, const uint8_t* recordBuffer, int32_t& size,
                                bool usePhysicalFields) {
  size = 0;
  // Needs an open BLOB, since the size is taken from its buffer. If the lookup raises, size has
  // already been set to 0.
  size = OpenBlobOfField(BlobField(fieldNum, usePhysicalFields), recordBuffer).Size();
}

// ---- Record writing ----

namespace {

// The open buffers in handle order.
std::vector<TNORVEXBlobBuffer*> OpenBuffers(const TNORVEXHandleObjects& table) {
  // A snapshot, so that callers such as FreeAllBlobs can release buffers while they go through the
  // list without disturbing the walk over the table.
  std::vector<TNORVEXBlobBuffer*> buffers;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (table.NextObject(number, object)) buffers.push_back(static_cast<TNORVEXBlobBuffer*>(object));
  return buffers;
}

}  // namespace

std::vector<TNORVEXBlobBuffer*> TNORVEXCursor::RecordBlobBuffers(const uint8_t* ownerBuffer) const {
  std::vector<TNORVEXBlobBuffer*> buffers;
  for (TNORVEXBlobBuffer* buffer : OpenBuffers(*FBlobBuffers)) {
    // Copies are never part of a record write. With an owner given, a buffer counts only if the
    // owner's field holds its negated handle: handle 3 matches a stored -3. Without an owner,
    // buffers of every record qualify.
    if (buffer->FOpenMode == NORVEX_BLOB_COPY) continue;
    if (ownerBuffer != nullptr &&
        GetI32(BlobValue(ownerBuffer, buffer->FieldDefinition())) != FlipIntegerSign(buffer->Handle()))
      continue;
    buffers.push_back(buffer);
  }
  return buffers;
}

void TNORVEXCursor::UpdateBlobBlocks(uint8_t* recordBuffer, bool reuseBlockNumbers, const uint8_t* ownerBuffer) {
  for (TNORVEXBlobBuffer* buffer : RecordBlobBuffers(ownerBuffer)) {
    uint8_t* value = BlobValue(recordBuffer, buffer->FieldDefinition());
    // A buffer with block 12 puts 12 into the record. With block 0 and reuse allowed it goes the
    // other way: a 9 found in the record becomes the buffer's block, so the write can use the old
    // chain again.
    if (buffer->FBlockNumber != 0 || !reuseBlockNumbers) {
      PutI32(value, buffer->FBlockNumber);
    } else {
      // The slot's old chain, unless the field holds a handle.
      const int32_t slotBlock = GetI32(value);
      buffer->FBlockNumber = slotBlock > 0 ? slotBlock : 0;
    }
  }
}

// The owner is passed separately because UpdateBlobBlocks replaces handles in recordBuffer with
// block numbers. Looking for the handles there afterwards would find none.
void TNORVEXCursor::UpdateBlobSignatures(uint8_t* recordBuffer, const uint8_t* ownerBuffer) {
  for (TNORVEXBlobBuffer* buffer : RecordBlobBuffers(ownerBuffer)) {
    if (!buffer->FIsDirty) continue;
    // Each changed BLOB gets a signature of its own, stored in the buffer and in the record so
    // that the two agree. Unchanged ones keep theirs.
    buffer->FSignature = GetNextBlobSignature();
    PutI32(BlobValue(recordBuffer, buffer->FieldDefinition()) + 4, buffer->FSignature);
  }
}

bool TNORVEXCursor::FlushBlobBuffers() {
  if (IsRemote()) return RemoteFlushBlobBuffers();
  std::vector<TNORVEXBlobBuffer*> dirty;
  for (TNORVEXBlobBuffer* buffer : OpenBuffers(*FBlobBuffers))
    if (buffer->FIsDirty && buffer->FOpenMode != NORVEX_BLOB_COPY) dirty.push_back(buffer);
  // Chains of two records in one write would cross: refuse before anything is written.
  for (const TNORVEXBlobBuffer* buffer : dirty)
    if (buffer->FRecordNumber != dirty.front()->FRecordNumber) RaiseCursorError(NORVEX_MEMOCORRUPT);
  for (TNORVEXBlobBuffer* buffer : dirty) {
    // An emptied BLOB has no contents to store, so its blocks are removed instead.
    if (buffer->Size() <= 0)
      RemoveBlob(*buffer);
    else
      WriteBlob(*buffer);
  }
  // True when there was anything to write or remove.
  return !dirty.empty();
}

// With noRemoteCall a remote cursor drops its local buffers without involving the server.
void TNORVEXCursor::FreeAllBlobs(bool forceFree, bool noRemoteCall) {
  if (IsRemote() && !noRemoteCall) RemoteFreeAllBlobs(forceFree);
  for (TNORVEXBlobBuffer* buffer : OpenBuffers(*FBlobBuffers)) {
    const bool written = buffer->FIsDirty || buffer->FEngineAllocated;
    // Without forceFree, copies and unchanged BLOBs opened by the user survive. Use counts are
    // ignored and no block number goes back into a record, so a handle left in one is stale from
    // here on.
    if (forceFree || (buffer->FOpenMode != NORVEX_BLOB_COPY && written)) ReleaseBlobBuffer(buffer);
  }
}

void TNORVEXCursor::CancelAllBlobs(uint8_t* recordBuffer) {
  for (const TNORVEXFieldDefinition* field : BlobFields(false)) {
    const int32_t value = GetI32(BlobValue(recordBuffer, *field));
    // Fields that are not open, or whose handle is stale or belongs to another field by now, are
    // passed over, where InternalFreeBlob would raise.
    if (value >= 0) continue;
    const int32_t handle = FlipIntegerSign(value);
    if (handle <= 0 || !FBlobBuffers->ValidHandle(handle) || !FBlobBuffers->ObjectExists(handle)) continue;
    const auto* buffer = static_cast<const TNORVEXBlobBuffer*>(FBlobBuffers->FindObject(handle));
    if (buffer->FieldDefinition().Offset != field->Offset) continue;
    // Ends one open of each unchanged or engine-opened BLOB. Those the user has changed stay open.
    if (!buffer->FIsDirty || buffer->FEngineAllocated) InternalFreeBlob(*field, recordBuffer);
  }
}

void TNORVEXCursor::DeleteAllBlobs(uint8_t* recordBuffer) {
  for (const TNORVEXFieldDefinition* field : BlobFields(true)) {
    int32_t size = 0;
    // Opened first so that the buffer knows the chain to remove. If the BLOB was open already, the
    // buffer keeps its first mode, which is why the mode is checked afterwards.
    InternalOpenBlob(*field, recordBuffer, NORVEX_BLOB_READWRITE, true, size);
    TNORVEXBlobBuffer& buffer = OpenBlobOfField(*field, recordBuffer);
    if (buffer.FOpenMode != NORVEX_BLOB_READWRITE) {
      // Already open for reading only: that open is not this one's to change.
      InternalFreeBlob(*field, recordBuffer);
      continue;
    }
    // The deletion is only prepared here: the buffer stays open, dirty and empty, which makes
    // FlushBlobBuffers remove the chain.
    buffer.FIsDirty = true;
    buffer.SetSize(0);
    PutBlobHandle(*field, recordBuffer, buffer, false);
  }
}

void TNORVEXCursor::CopyBlobBlocks(const uint8_t* sourceBuffer, uint8_t* destBuffer, bool usePhysicalFields) {
  // Copies reference and signature but not the not-null byte. If the source is open, its handle is
  // copied too, so both records name the same buffer without its use count being raised.
  for (const TNORVEXFieldDefinition* field : BlobFields(usePhysicalFields))
    std::memcpy(BlobValue(destBuffer, *field), BlobValue(sourceBuffer, *field), 8);
}

void TNORVEXCursor::CreateBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
  const std::vector<const TNORVEXFieldDefinition*> fields = BlobFields(usePhysicalFields);
  // Counts the opens that succeeded. If the third of four fails, it is 2 and the handler frees
  // fields 0 and 1; the failed open has already cleaned up after itself.
  size_t opened = 0;
  try {
    for (; opened < fields.size(); ++opened) {
      int32_t size = 0;
      InternalOpenBlob(*fields[opened], recordBuffer, NORVEX_BLOB_COPY, true, size);
    }
  } catch (...) {
    // The copies made so far go with the failure.
    for (size_t i = 0; i < opened; ++i) {
      try {
        InternalFreeBlob(*fields[i], recordBuffer);
      } catch (...) {
        // The open's failure is the one reported.
      }
    }
    throw;
  }
}

// The counterpart of CreateBlobCopies: ends one open per field. Fields without a live handle are
// skipped, so a record whose copies are already gone can be passed.
void TNORVEXCursor::FreeBlobCopies(uint8_t* recordBuffer, bool usePhysicalFields) {
  for (const TNORVEXFieldDefinition* field : BlobFields(usePhysicalFields)) {
    const int32_t value = GetI32(BlobValue(recordBuffer, *field));
    if (value >= 0) continue;
    const int32_t handle = FlipIntegerSign(value);
    if (handle <= 0 || !FBlobBuffers->ValidHandle(handle) || !FBlobBuffers->ObjectExists(handle)) continue;
    InternalFreeBlob(*field, recordBuffer);
  }
}

void TNORVEXCursor::CopyBlobContents(int32_t fieldNum, uint8_t* sourceBuffer, uint8_t* targetBuffer) {
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, false);
  int32_t size = 0;
  InternalOpenBlob(field, sourceBuffer, NORVEX_BLOB_READONLY, true, size);
  // Built only after the source is open, so a failed open is not followed by a free. It ends the
  // source's open on each way out, including a failure to open the target.
  struct TFreeSource {
    TNORVEXCursor& Cursor;
    const TNORVEXFieldDefinition& Field;
    uint8_t* Record;
    ~TFreeSource() {
      try {
        Cursor.InternalFreeBlob(Field, Record);
      } catch (...) {
        // The copy's own failure is the one reported.
      }
    }
  } freeSource{*this, field, sourceBuffer};
  int32_t targetSize = 0;
  InternalOpenBlob(field, targetBuffer, NORVEX_BLOB_READWRITE, true, targetSize);
  const TNORVEXBlobBuffer& source = OpenBlobOfField(field, sourceBuffer);
  TNORVEXBlobBuffer& target = OpenBlobOfField(field, targetBuffer);
  // The target stays open and dirty after the return, and its contents reach the file with a later
  // FlushBlobBuffers.
  target.FIsDirty = true;
  target.SetSize(source.Size());
  if (source.Size() > 0) std::memcpy(target.Buffer(), source.Buffer(), static_cast<size_t>(source.Size()));
  PutBlobHandle(field, targetBuffer, target, true);
}

// ---- Expression fields ----

void TNORVEXCursor::ReadBlobIntoToken(const TNORVEXFieldDefinition& field, uint8_t* recordBuffer,
                                      TNORVEXExprToken* token, bool memo) {
  int32_t size = 0;
  InternalOpenBlob(field, recordBuffer, NORVEX_BLOB_READONLY, true, size);
  try {
    const TNORVEXBlobBuffer& blob = OpenBlobOfField(field, recordBuffer);
    // A memo gets one byte more for its closing zero: 5 characters give a data size of 6, with the
    // zero at index 5. Other BLOBs take exactly their size.
    token->SetDataSize(memo ? blob.Size() + 1 : blob.Size());
    if (blob.Size() > 0) std::memcpy(token->Value(), blob.Buffer(), static_cast<size_t>(blob.Size()));
    if (memo) token->Value()[blob.Size()] = 0;
  } catch (...) {
    try {
      InternalFreeBlob(field, recordBuffer);
    } catch (...) {
      // The read's own failure is the one reported.
    }
    throw;
  }
  // Outside the try block, so that a failure of this free is reported and does not lead to a
  // second one. The token holds its own copy, so it does not depend on the buffer afterwards.
  InternalFreeBlob(field, recordBuffer);
}

}  // namespace norvex
