// The BLOB requests of the main port: opening a BLOB (its whole contents travel with the reply), freeing one
// or all, and reading, writing, truncating and sizing an open BLOB of the server's cursor.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/server/server_manager.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/server/stored_records.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

namespace {

constexpr int32_t kMaxBlobSize = std::numeric_limits<int32_t>::max();

const TNORVEXFieldDefinition& RequestField(TNORVEXCursor* cursor, int32_t fieldNum, bool usePhysicalFields) {
  return usePhysicalFields ? cursor->GetPhysicalFieldDefinition(fieldNum) : cursor->GetFieldDefinition(fieldNum);
}

}  // namespace

void TNORVEXServerThread::DoOpenBlob(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const uint8_t mode = request.UnpackValue<uint8_t>();
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  // The client's system-BLOB byte is not read: a client's open is always an ordinary one.
  const TNORVEXFieldDefinition& field = RequestField(cursor, fieldNum, usePhysicalFields);
  if (field.DataType == NORVEX_BLOB) {
    uint8_t* value = record.data() + field.Offset + 1;
    if (GetI32(value) >= 0) {
      // The chain is the stored record's, never what the client's image says: a forged block number would
      // read, and later write, another record's BLOB.
      const int32_t slot = GetI32(record.data() + NORVEX_RECORD_NEXTFREE_POS);
      if (slot == 0) {
        // A record not stored yet has no BLOB.
        std::memset(value, 0, 8);
      } else {
        std::vector<uint8_t> stored(cursor->RecordSize());
        if (!ReadStoredRecord(cursor, slot, GetI32(record.data() + NORVEX_RECORD_ID_POS), stored.data()))
          cursor->RaiseCursorError(NORVEX_KEYORRECDELETED, field.FieldName);
        std::memcpy(value, stored.data() + field.Offset + 1, 8);
      }
    }
  }
  int32_t size = 0;
  cursor->OpenBlob(fieldNum, record.data(), mode, usePhysicalFields, false, size);
  try {
    const TNORVEXBlobBuffer* buffer =
        cursor->FindBlobBuffer(FlipIntegerSign(GetI32(record.data() + field.Offset + 1)));
    BeginPack(0);
    Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
    Reply().PackValue<int32_t>(size);
    // The whole BLOB in one item (empty for an empty BLOB); a reply past the message cap fails whole.
    Reply().Pack(buffer->Buffer(), size);
    EndPack();
  } catch (...) {
    // The client learns of no handle: the open is ended again.
    try {
      cursor->FreeBlob(fieldNum, record.data(), usePhysicalFields, false);
    } catch (...) {
      // The first failure is the one the client hears of.
    }
    throw;
  }
}

void TNORVEXServerThread::DoFreeBlob(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  // A trailing system-BLOB byte is not read: only a client's own opens are ended.
  cursor->FreeBlob(fieldNum, record.data(), usePhysicalFields, false);
  Answer(0);
}

void TNORVEXServerThread::DoFreeAllBlobs(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const bool forceFree = Request().UnpackValue<uint8_t>() != 0;
  cursor->FreeAllBlobs(forceFree);
  Answer(0);
}

void TNORVEXServerThread::DoGetBlob(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  const std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t offset = request.UnpackValue<int32_t>();
  const int32_t wanted = request.UnpackValue<int32_t>();
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  int32_t size = 0;
  cursor->GetBlobSize(fieldNum, record.data(), size, usePhysicalFields);
  // Offset and count are checked before anything is allocated, and only what lies beyond the offset is.
  const std::string& name = RequestField(cursor, fieldNum, usePhysicalFields).FieldName;
  if (offset < 0) cursor->RaiseCursorError(NORVEX_INVALIDBLOBOFFSET, name);
  if (wanted < 0 || wanted > kMaxBlobSize - offset) cursor->RaiseCursorError(NORVEX_INVALIDBLOBLEN, name);
  std::vector<uint8_t> bytes(offset < size ? static_cast<size_t>(std::min(wanted, size - offset)) : 0);
  int32_t read = 0;
  cursor->GetBlob(fieldNum, record.data(), offset, bytes.data(), static_cast<int32_t>(bytes.size()), read,
                  usePhysicalFields);
  BeginPack(0);
  Reply().PackValue<int32_t>(read);
  Reply().Pack(bytes.data(), read);
  EndPack();
}

void TNORVEXServerThread::DoPutBlob(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t offset = request.UnpackValue<int32_t>();
  const int32_t count = request.UnpackValue<int32_t>();
  if (offset < 0) cursor->RaiseCursorError(NORVEX_INVALIDBLOBOFFSET);
  if (count < 0 || count > kMaxBlobSize - offset) cursor->RaiseCursorError(NORVEX_INVALIDBLOBLEN);
  // The count must be the data item's length; one the rest of the message cannot hold is refused unallocated.
  if (count > request.RemainingSize()) FManager->Engine().RaiseError(NORVEX_UNCOMPRESS);
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  request.Unpack(bytes.data(), count);
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  cursor->PutBlob(fieldNum, record.data(), offset, bytes.data(), count, usePhysicalFields);
  BeginPack(0);
  Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  EndPack();
}

void TNORVEXServerThread::DoTruncateBlob(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  std::vector<uint8_t> record = UnpackRecord(cursor);
  const int32_t newSize = request.UnpackValue<int32_t>();
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  cursor->TruncateBlob(fieldNum, record.data(), newSize, usePhysicalFields);
  BeginPack(0);
  Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  EndPack();
}

void TNORVEXServerThread::DoGetBlobSize(TNORVEXServerSession* session) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  const int32_t fieldNum = request.UnpackValue<uint16_t>();
  const std::vector<uint8_t> record = UnpackRecord(cursor);
  const bool usePhysicalFields = request.UnpackValue<uint8_t>() != 0;
  int32_t size = 0;
  cursor->GetBlobSize(fieldNum, record.data(), size, usePhysicalFields);
  BeginPack(0);
  Reply().PackValue<int32_t>(size);
  EndPack();
}

}  // namespace norvex
