// The remote form of a cursor's record operations, record and table locks and BLOBs. The server's cursor
// does the work; this cursor keeps the locks it was granted in its table manager's lists and holds the
// contents of every BLOB it has open, written back with the record that changes.
//
// A BLOB open here has a handle of this cursor (what the record buffer's field holds) and the handle of the
// server's buffer (FRemoteID). Record images sent to the server carry the server's handles, and those that
// come back have them put back to this cursor's own.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {


// ---- Record images ----

std::vector<uint8_t> TNORVEXCursor::RemoteRecordImage(const uint8_t* recordBuffer) const {
  std::vector<uint8_t> image(recordBuffer, recordBuffer + FRecordSize);
  for (const TNORVEXFieldDefinition* field : BlobFields(true)) {
    const int32_t value = GetI32(BlobValue(recordBuffer, *field));
    if (value >= 0) continue;
    const int32_t handle = FlipIntegerSign(value);
    if (handle <= 0 || !FBlobBuffers->ValidHandle(handle) || !FBlobBuffers->ObjectExists(handle)) continue;
    const auto* buffer = static_cast<const TNORVEXBlobBuffer*>(FBlobBuffers->FindObject(handle));
    if (buffer->FieldDefinition().Offset != field->Offset) continue;
    PutI32(BlobValue(image.data(), *field), FlipIntegerSign(buffer->FRemoteID));
  }
  return image;
}

// ---- Reading ----

int32_t TNORVEXCursor::RemoteEditCurrentRecord(uint8_t* recordBuffer, bool lockIt) {
  const int32_t result = RemoteGetCurrentRecord(recordBuffer, lockIt);
  if (result != 0 || !lockIt || !PessimisticLocking() || FExclusive || FMarkedReadOnly) return result;
  // The server holds the record's lock now: this session's list learns of it.
  const int32_t slot = FCurRecordNumber;
  try {
    FTableManager->LockRecord(slot);
  } catch (...) {
    // A lock the list cannot take is given back to the server: no lock is held that nobody knows of.
    try {
      RemoteRequest(REQUEST_UNLOCKRECORD, [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.PackValue<int32_t>(slot);
      });
    } catch (...) {
      // The first failure is the one the caller hears of.
    }
    throw;
  }
  FEditRecordNumber = slot;
  return result;
}

int32_t TNORVEXCursor::RemoteCloneCurrentRecord(uint8_t* recordBuffer) {
  int32_t result = 0;
  std::vector<uint8_t> record(FRecordSize);
  // Buffers opened from the reply so far: a failure frees them again, here and on the server.
  std::vector<TNORVEXBlobBuffer*> opened;
  std::vector<int32_t> openedFields;
  auto release = [&]() noexcept {
    for (TNORVEXBlobBuffer* buffer : opened) ReleaseBlobBuffer(buffer);
    opened.clear();
  };
  try {
    RemoteRequest(
        REQUEST_CLONECURRECORD, [this](TNORVEXRemoteChannel& c) { PackRemotePosition(c); },
        [&](TNORVEXMessageBuffer& reply) {
          result = reply.UnpackValue<uint16_t>();
          UnpackRemoteCursorInfo(reply);
          reply.Unpack(record.data(), FRecordSize);
          // The server's copies of the record's BLOBs follow, one per non-blank BLOB field in field order.
          for (int32_t pos = 1; pos <= FFieldCount; ++pos) {
            const TNORVEXFieldDefinition& field = GetFieldDefinition(pos);
            if (field.DataType != NORVEX_BLOB) continue;
            uint8_t* value = BlobValue(record.data(), field);
            if (record[field.Offset] == 0) {
              // A blank field names no BLOB here: whatever the server left in it is not sent on.
              std::memset(value, 0, 8);
              continue;
            }
            const int32_t size = UnpackRemoteBlobSize(reply);
            const int32_t remoteHandle = FlipIntegerSign(GetI32(value));
            auto owned = std::make_unique<TNORVEXBlobBuffer>(*this, field);
            TNORVEXBlobBuffer* buffer = owned.get();
            FBlobBuffers->AddObject(buffer);
            owned.release();
            opened.push_back(buffer);
            openedFields.push_back(pos);
            buffer->FBlockNumber = 0;
            buffer->FRecordNumber = GetI32(record.data() + NORVEX_RECORD_NEXTFREE_POS);
            buffer->FOpenMode = NORVEX_BLOB_READWRITE;
            buffer->FEngineAllocated = true;
            buffer->FRemoteID = remoteHandle > 0 ? remoteHandle : 0;
            buffer->SetSize(size);
            if (size > 0) reply.Unpack(buffer->Buffer(), size);
            // The copy is the clone's own: it is written with the record that takes it.
            buffer->FIsDirty = true;
            buffer->IncUseCount();
            PutBlobHandle(field, record.data(), *buffer, false);
          }
        });
  } catch (...) {
    release();
    throw;
  }
  if (result != 0) {
    release();
    return result;
  }
  if (recordBuffer == nullptr) {
    // Nobody takes the copies: they end here and on the server.
    for (const int32_t pos : openedFields) {
      try {
        RemoteFreeBlob(pos, record.data(), false, true);
      } catch (...) {
        // Freed here all the same; the server frees its copy with its next record write or the cursor.
      }
    }
    return result;
  }
  std::memcpy(recordBuffer, record.data(), FRecordSize);
  return result;
}

// ---- Changes ----

void TNORVEXCursor::RemoteAppendRecord(uint8_t* recordBuffer, bool refreshFilter) {
  const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
  RemoteRequest(
      REQUEST_APPENDRECORD,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(image.data(), FRecordSize);
        c.PackValue<uint8_t>(refreshFilter ? 1 : 0);
        FlushBlobBuffers();
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  // The server freed what it wrote and what it had opened itself: so does this cursor.
  if (GetBlobFieldCount() > 0) FreeAllBlobs(false, true);
}

void TNORVEXCursor::RemoteModifyRecord(uint8_t* recordBuffer, bool unlockIt, bool refreshFilter) {
  const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
  RemoteRequest(
      REQUEST_MODIFYRECORD,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(image.data(), FRecordSize);
        c.PackValue<uint8_t>(unlockIt ? 1 : 0);
        c.PackValue<uint8_t>(refreshFilter ? 1 : 0);
        FlushBlobBuffers();
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  if (GetBlobFieldCount() > 0) FreeAllBlobs(false, true);
  // The server let go of the edit's lock: so does the list, without asking again.
  if (unlockIt && PessimisticLocking() && FEditRecordNumber != 0) {
    const int32_t lock = FEditRecordNumber;
    FEditRecordNumber = 0;
    UnlockRecord(lock, true);
  }
}

void TNORVEXCursor::RemoteDeleteRecord(uint8_t* recordBuffer, bool refreshFilter) {
  const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
  RemoteRequest(
      REQUEST_DELETERECORD,
      [&](TNORVEXRemoteChannel& c) {
        PackRemotePosition(c);
        c.Pack(image.data(), FRecordSize);
        c.PackValue<uint8_t>(refreshFilter ? 1 : 0);
      },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
}

void TNORVEXCursor::RemoteCancelRecord() {
  RemoteRequest(REQUEST_CANCELRECORD, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); });
  if (PessimisticLocking() && FEditRecordNumber != 0) {
    const int32_t lock = FEditRecordNumber;
    FEditRecordNumber = 0;
    UnlockRecord(lock, true);
  }
}

// ---- Flushing ----

void TNORVEXCursor::RemoteFlushBuffers(bool forceFlush, bool adjustBuffers, bool forceDataHeader,
                                       bool forceIndexHeader, bool forceBlobHeader) {
  RemoteRequest(REQUEST_FLUSHBUFFERS, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackValue<uint8_t>(forceFlush ? 1 : 0);
    c.PackValue<uint8_t>(adjustBuffers ? 1 : 0);
    c.PackValue<uint8_t>(forceDataHeader ? 1 : 0);
    c.PackValue<uint8_t>(forceIndexHeader ? 1 : 0);
    c.PackValue<uint8_t>(forceBlobHeader ? 1 : 0);
  });
}

void TNORVEXCursor::RemoteFlushOSBuffers() {
  RemoteRequest(REQUEST_FLUSHOSBUFFERS, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); });
}

// ---- Locks ----

bool TNORVEXCursor::RemoteLockRecord(int32_t recordToLock) {
  // The server takes a record's lock when an edit reads it; here the lock is only listed.
  FTableManager->LockRecord(recordToLock == 0 ? FCurRecordNumber : recordToLock);
  return false;
}

void TNORVEXCursor::RemoteUnlockRecord(int32_t recordToUnlock, bool noRemoteCall) {
  if (!noRemoteCall) {
    RemoteRequest(REQUEST_UNLOCKRECORD, [&](TNORVEXRemoteChannel& c) {
      PackRemotePosition(c);
      c.PackValue<int32_t>(recordToUnlock);
    });
  }
  FTableManager->UnlockRecord(recordToUnlock);
  if (recordToUnlock == FEditRecordNumber) FEditRecordNumber = 0;
}

bool TNORVEXCursor::RemoteLockTable() {
  RemoteRequest(
      REQUEST_LOCKTABLE, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); },
      [this](TNORVEXMessageBuffer& reply) { UnpackRemoteCursorInfo(reply); });
  FTableManager->LockTable();
  return false;
}

void TNORVEXCursor::RemoteUnlockTable() {
  RemoteRequest(REQUEST_UNLOCKTABLE, [this](TNORVEXRemoteChannel& c) { c.PackValue<int32_t>(FRemoteID); });
  FTableManager->UnlockTable();
}

// ---- BLOBs ----

int32_t TNORVEXCursor::UnpackRemoteBlobSize(TNORVEXMessageBuffer& reply) const {
  const int32_t size = reply.UnpackValue<int32_t>();
  // A size the rest of the reply cannot hold is refused before anything is allocated for it; the item's own
  // length must then be exactly the size.
  if (size < 0 || size > reply.RemainingSize())
    FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
  return size;
}

void TNORVEXCursor::PackRemoteBlob(const TNORVEXBlobBuffer& buffer, bool withContents) {
  TNORVEXRemoteChannel& channel = FDatabaseManager.SessionManager().Channel();
  const int32_t size = withContents ? buffer.Size() : 0;
  channel.PackValue<int32_t>(buffer.FRemoteID);
  channel.PackValue<uint8_t>(buffer.FEngineAllocated ? 1 : 0);
  channel.PackValue<int32_t>(size);
  if (size > 0) channel.Pack(buffer.Buffer(), size);
}

bool TNORVEXCursor::RemoteFlushBlobBuffers() {
  std::vector<TNORVEXBlobBuffer*> dirty;
  int32_t number = 0;
  TNORVEXHandleObject* object = nullptr;
  while (FBlobBuffers->NextObject(number, object)) {
    auto* buffer = static_cast<TNORVEXBlobBuffer*>(object);
    if (buffer->FIsDirty && buffer->FOpenMode != NORVEX_BLOB_COPY) dirty.push_back(buffer);
  }
  // BLOBs of two records in one write would cross: refused before anything is packed.
  for (const TNORVEXBlobBuffer* buffer : dirty)
    if (buffer->FRecordNumber != dirty.front()->FRecordNumber) RaiseCursorError(NORVEX_MEMOCORRUPT);
  FDatabaseManager.SessionManager().Channel().PackValue<int32_t>(static_cast<int32_t>(dirty.size()));
  for (TNORVEXBlobBuffer* buffer : dirty) {
    if (buffer->Size() <= 0)
      RemoveBlob(*buffer);
    else
      WriteBlob(*buffer);
  }
  return !dirty.empty();
}

void TNORVEXCursor::RemoteOpenBlob(int32_t fieldNum, uint8_t* recordBuffer, uint8_t mode,
                                   bool usePhysicalFields, bool systemBlob, int32_t& newSize) {
  newSize = 0;
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  uint8_t* value = BlobValue(recordBuffer, field);
  const int32_t reference = GetI32(value);
  if (reference < 0) {
    // Open here already: one more open of it.
    newSize = OpenBlobAgain(field, reference, mode, systemBlob);
    return;
  }

  // The buffer comes first: when this cursor cannot hold another, the server opens nothing.
  TNORVEXBlobBuffer* buffer = AddBlobBuffer(field, recordBuffer, mode, systemBlob);
  try {
    const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
    std::vector<uint8_t> record(FRecordSize);
    RemoteRequest(
        REQUEST_OPENBLOB,
        [&](TNORVEXRemoteChannel& c) {
          c.PackValue<int32_t>(FRemoteID);
          c.PackValue<uint16_t>(static_cast<uint16_t>(fieldNum));
          c.Pack(image.data(), FRecordSize);
          c.PackValue<uint8_t>(mode);
          c.PackValue<uint8_t>(usePhysicalFields ? 1 : 0);
          c.PackValue<uint8_t>(systemBlob ? 1 : 0);
        },
        [&](TNORVEXMessageBuffer& reply) {
          reply.Unpack(record.data(), FRecordSize);
          const int32_t remoteHandle = FlipIntegerSign(GetI32(BlobValue(record.data(), field)));
          if (remoteHandle <= 0) FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
          buffer->FRemoteID = remoteHandle;
          const int32_t size = UnpackRemoteBlobSize(reply);
          buffer->SetSize(size);
          if (size > 0) reply.Unpack(buffer->Buffer(), size);
          buffer->FIsDirty = false;
        });
    // The record as the server left it, except the BLOBs open here: their fields keep this cursor's handles.
    for (const TNORVEXFieldDefinition* other : BlobFields(true)) {
      if (other->Offset == field.Offset || GetI32(BlobValue(recordBuffer, *other)) >= 0) continue;
      std::memcpy(record.data() + other->Offset, recordBuffer + other->Offset, 9);
    }
    std::memcpy(recordBuffer, record.data(), FRecordSize);
    buffer->IncUseCount();
    newSize = buffer->Size();
    PutBlobHandle(field, recordBuffer, *buffer, false);
  } catch (...) {
    ReleaseBlobBuffer(buffer);
    throw;
  }
}

void TNORVEXCursor::RemoteFreeBlob(int32_t fieldNum, uint8_t* recordBuffer, bool usePhysicalFields,
                                   bool systemBlob) {
  const TNORVEXFieldDefinition& field = BlobField(fieldNum, usePhysicalFields);
  TNORVEXBlobBuffer& buffer = OpenBlobOfField(field, recordBuffer);
  buffer.DecUseCount();
  if (buffer.UseCount() > 0) return;
  uint8_t* value = BlobValue(recordBuffer, field);
  PutI32(value, FlipIntegerSign(buffer.FRemoteID));
  const std::vector<uint8_t> image = RemoteRecordImage(recordBuffer);
  // The field gets its block number back and the buffer goes whatever the server answers: a lost connection
  // must not leave a buffer here that nothing can free.
  const int32_t blockNumber = buffer.FBlockNumber;
  struct TFinish {
    TNORVEXCursor& Cursor;
    TNORVEXBlobBuffer& Buffer;
    uint8_t* Value;
    int32_t BlockNumber;
    ~TFinish() {
      PutI32(Value, BlockNumber);
      Cursor.ReleaseBlobBuffer(&Buffer);
    }
  } finish{*this, buffer, value, blockNumber};
  if (buffer.FRemoteID <= 0) return;
  RemoteRequest(REQUEST_FREEBLOB, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackValue<uint16_t>(static_cast<uint16_t>(fieldNum));
    c.Pack(image.data(), FRecordSize);
    c.PackValue<uint8_t>(usePhysicalFields ? 1 : 0);
    c.PackValue<uint8_t>(systemBlob ? 1 : 0);
  });
}

void TNORVEXCursor::RemoteFreeAllBlobs(bool forceFree) {
  RemoteRequest(REQUEST_FREEALLBLOBS, [&](TNORVEXRemoteChannel& c) {
    c.PackValue<int32_t>(FRemoteID);
    c.PackValue<uint8_t>(forceFree ? 1 : 0);
  });
}

}  // namespace norvex
