// The record requests of the main port: reading the current record (with or without its lock), cloning it,
// appending, modifying and deleting records with the BLOBs the client edited, table and record locks,
// semaphores, flushing and the text index's parameters.
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/text_index_wire.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/stored_records.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

// A cursor holds at most this many open BLOB buffers: a block naming more cannot be one of its own.
constexpr int32_t kMaxBlobEntries = 256;

// One entry of a client's BLOB buffer block, as read.
struct TBlobEntry {
  int32_t Handle = 0;
  bool EngineAllocated = false;
  std::vector<uint8_t> Bytes;
  TNORVEXBlobBuffer* Buffer = nullptr;
};

}  // namespace

std::vector<uint8_t> TNORVEXServerThread::UnpackRecord(TNORVEXCursor* cursor) {
  std::vector<uint8_t> record(cursor->RecordSize());
  Request().Unpack(record.data(), static_cast<int32_t>(record.size()));
  return record;
}

void TNORVEXServerThread::UnpackBlobBuffers(TNORVEXServerSession* session, TNORVEXCursor* cursor,
                                            uint8_t* record, int32_t ownSlot) {
  TNORVEXMessageBuffer& request = Request();
  const int32_t count = request.UnpackValue<int32_t>();
  if (count < 0 || count > kMaxBlobEntries) RaiseInvalidRequest(session);
  // The whole block is read and checked before any buffer changes: a bad entry leaves every buffer as it was.
  std::vector<TBlobEntry> entries(static_cast<size_t>(count));
  for (TBlobEntry& entry : entries) {
    entry.Handle = request.UnpackValue<int32_t>();
    entry.EngineAllocated = request.UnpackValue<uint8_t>() != 0;
    const int32_t size = request.UnpackValue<int32_t>();
    // A size the rest of the message cannot hold is refused before anything is allocated for it.
    if (size < 0 || size > request.RemainingSize()) FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
    if (size > 0) {
      entry.Bytes.resize(static_cast<size_t>(size));
      request.Unpack(entry.Bytes.data(), size);
    }
  }
  for (TBlobEntry& entry : entries) {
    entry.Buffer = cursor->FindBlobBuffer(entry.Handle);
    if (entry.Buffer->FOpenMode == NORVEX_BLOB_COPY) cursor->RaiseCursorError(NORVEX_INVALIDBLOBHANDLE);
  }
  if (ownSlot > 0) {
    // A record is written with its own chains only: a buffer of another record would point this record's
    // field at that record's chain.
    for (const TBlobEntry& entry : entries)
      if (entry.Buffer->FRecordNumber != ownSlot) cursor->RaiseCursorError(NORVEX_INVALIDBLOBHANDLE);
  }
  for (TBlobEntry& entry : entries) {
    TNORVEXBlobBuffer& buffer = *entry.Buffer;
    buffer.FEngineAllocated = entry.EngineAllocated;
    buffer.SetSize(0);
    const auto size = static_cast<int32_t>(entry.Bytes.size());
    buffer.SetSize(size);
    if (size > 0) std::memcpy(buffer.Buffer(), entry.Bytes.data(), entry.Bytes.size());
    const TNORVEXFieldDefinition& field = buffer.FieldDefinition();
    record[field.Offset] = size == 0 ? 0 : 1;
    PutI32(record + field.Offset + 1, FlipIntegerSign(buffer.Handle()));
    buffer.FIsDirty = true;
  }
}

void TNORVEXServerThread::PackBlobBuffers(TNORVEXCursor* cursor, const uint8_t* record) {
  TNORVEXMessageBuffer& reply = Reply();
  for (int32_t pos = 1; pos <= cursor->FieldCount(); ++pos) {
    const TNORVEXFieldDefinition& field = cursor->GetFieldDefinition(pos);
    if (field.DataType != NORVEX_BLOB || record[field.Offset] == 0) continue;
    const int32_t value = GetI32(record + field.Offset + 1);
    const TNORVEXBlobBuffer* buffer = nullptr;
    if (value < 0) {
      buffer = cursor->FindBlobBuffer(FlipIntegerSign(value));
      if (buffer->FieldDefinition().Offset != field.Offset) buffer = nullptr;
    }
    const int32_t size = buffer != nullptr ? buffer->Size() : 0;
    reply.PackValue<int32_t>(size);
    if (size > 0) reply.Pack(buffer->Buffer(), size);
  }
}

// ---- Reading ----

void TNORVEXServerThread::DoGetCurrentRecord(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  // The caller's image: an edit compares its hash with the stored record's.
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool lockIt = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  const int32_t result = cursor->GetCurrentRecord(record.data(), lockIt);
  BeginPack(0);
  Reply().PackValue<uint16_t>(static_cast<uint16_t>(result));
  PackCursorInfo(cursor);
  Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  EndPack();
}

void TNORVEXServerThread::DoCloneCurrentRecord(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  VerifyPosition(cursor);
  std::vector<uint8_t> record(cursor->RecordSize());
  const int32_t result = cursor->CloneCurrentRecord(record.data());
  BeginPack(0);
  Reply().PackValue<uint16_t>(static_cast<uint16_t>(result));
  PackCursorInfo(cursor);
  Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  PackBlobBuffers(cursor, record.data());
  EndPack();
}

// ---- Changes ----

void TNORVEXServerThread::DoAppendRecord(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckInsert(&cursor->DatabaseManager());
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool refreshFilter = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  // A new record takes its slot's chains: a buffer opened on another record is written into them.
  UnpackBlobBuffers(session, cursor, record.data(), 0);
  cursor->AppendRecord(record.data(), refreshFilter, true, false, false, false);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoModifyRecord(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckUpdate(&cursor->DatabaseManager());
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool unlockIt = request.UnpackValue<uint8_t>() != 0;
  const bool refreshFilter = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  // The record's BLOB fields are never the caller's to point: a field without an open buffer keeps the chain
  // of the stored record, and every buffer written must have been opened from that record. The record is the
  // one the modification writes: the one its edit started on, else the current one.
  const TNORVEXRecord* edited =
      cursor->LastRecord()->Number() != 0 ? cursor->LastRecord() : cursor->CurrentRecord();
  const int32_t slot = edited->Number();
  UnpackBlobBuffers(session, cursor, record.data(), slot > 0 ? slot : -1);
  // The stored chains are read under the table's write lock, and the lock is held until the record is
  // written: a session that changed the record's BLOBs in between would otherwise have its chain and
  // signature written over with the ones read before.
  const bool keepsStoredChains = slot > 0 && cursor->GetBlobFieldCount() > 0;
  if (keepsStoredChains) cursor->WriteLockTable();
  try {
    ModifyWithStoredChains(cursor, record.data(), edited, slot, keepsStoredChains, unlockIt, refreshFilter);
  } catch (...) {
    try {
      if (keepsStoredChains) cursor->WriteUnlockTable();
    } catch (...) {
      // The modification's failure is the one the client hears of.
    }
    throw;
  }
  // The modification gave the lock back with its own end; this releases it only where it did not.
  if (keepsStoredChains) cursor->WriteUnlockTable();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::ModifyWithStoredChains(TNORVEXCursor* cursor, uint8_t* record,
                                                 const TNORVEXRecord* edited, int32_t slot,
                                                 bool keepsStoredChains, bool unlockIt, bool refreshFilter) {
  if (keepsStoredChains) {
    std::vector<uint8_t> stored(cursor->RecordSize());
    if (!ReadStoredRecord(cursor, slot, GetI32(edited->Buffer() + NORVEX_RECORD_ID_POS), stored.data()))
      cursor->RaiseCursorError(NORVEX_KEYORRECDELETED);
    for (int32_t pos = 1; pos <= cursor->GetPhysicalFieldCount(); ++pos) {
      const TNORVEXFieldDefinition& field = cursor->GetPhysicalFieldDefinitionByPos(pos);
      if (field.DataType != NORVEX_BLOB) continue;
      uint8_t* value = record + field.Offset + 1;
      const int32_t reference = GetI32(value);
      if (reference >= 0) {
        std::memcpy(value, stored.data() + field.Offset + 1, 8);
        continue;
      }
      const TNORVEXBlobBuffer* buffer = cursor->FindBlobBuffer(FlipIntegerSign(reference));
      if (buffer->FRecordNumber != slot) cursor->RaiseCursorError(NORVEX_INVALIDBLOBHANDLE, field.FieldName);
    }
  }
  cursor->ModifyRecord(record, unlockIt, refreshFilter, false);
}

void TNORVEXServerThread::DoDeleteRecord(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  session->CheckDelete(&cursor->DatabaseManager());
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool refreshFilter = request.UnpackValue<uint8_t>() != 0;
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  cursor->DeleteRecord(record.data(), refreshFilter);
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoCancelRecord(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  cursor->CancelRecord();
  Answer(0);
}

// ---- Flushing ----

void TNORVEXServerThread::DoFlushBuffers(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  // The order the client's cursor sends them in; the operating system's flush is a request of its own.
  const bool forceFlush = request.UnpackValue<uint8_t>() != 0;
  const bool adjustBuffers = request.UnpackValue<uint8_t>() != 0;
  const bool forceDataHeader = request.UnpackValue<uint8_t>() != 0;
  const bool forceIndexHeader = request.UnpackValue<uint8_t>() != 0;
  const bool forceBlobHeader = request.UnpackValue<uint8_t>() != 0;
  cursor->FlushBuffers(forceFlush, adjustBuffers, forceDataHeader, forceIndexHeader, forceBlobHeader);
  Answer(0);
}

void TNORVEXServerThread::DoFlushOSBuffers(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  cursor->FlushOSBuffers();
  Answer(0);
}

// ---- Locks and semaphores ----

void TNORVEXServerThread::DoLockTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  cursor->LockTable();
  BeginPack(0);
  PackCursorInfo(cursor);
  EndPack();
}

void TNORVEXServerThread::DoUnlockTable(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  cursor->UnlockTable();
  Answer(0);
}

void TNORVEXServerThread::DoUnlockRecord(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  const bool bof = request.UnpackValue<uint8_t>() != 0;
  const bool eof = request.UnpackValue<uint8_t>() != 0;
  const int32_t recordNumber = request.UnpackValue<int32_t>();
  cursor->VerifyBookmarkPosition(bookmark.data(), bof, eof);
  cursor->UnlockRecord(recordNumber, false);
  Answer(0);
}

void TNORVEXServerThread::DoLockSemaphore(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const bool result = cursor->LockSemaphore(Request().UnpackValue<int32_t>());
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  EndPack();
}

void TNORVEXServerThread::DoUnlockSemaphore(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const bool result = cursor->UnlockSemaphore(Request().UnpackValue<int32_t>());
  BeginPack(0);
  Reply().PackValue<uint8_t>(result ? 1 : 0);
  EndPack();
}

// ---- Text index ----

void TNORVEXServerThread::DoTextIndexParams(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  TNORVEXTextIndexParams params;
  const TNORVEXLocaleStringList& words = cursor->GetTextStopWords();
  params.StopWords.emplace();
  for (int i = 0; i < words.Count(); ++i) params.StopWords->push_back(words.Get(i));
  params.SpaceChars = cursor->GetTextSpaceChars();
  params.IncludeChars = cursor->GetTextIncludeChars();
  std::vector<uint8_t> bytes;
  PackTextIndexParams(params, bytes);
  BeginPack(0);
  // The block is a run of items already: each goes into the reply as it is.
  for (size_t at = 0; at + 4 <= bytes.size();) {
    const int32_t length = GetI32(bytes.data() + at);
    Reply().Pack(bytes.data() + at + 4, length);
    at += 4 + static_cast<size_t>(length);
  }
  EndPack();
}

}  // namespace norvex
