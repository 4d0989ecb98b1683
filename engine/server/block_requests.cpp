// The record block requests of the main port: blocks of records read from a position, an end or a bookmark,
// refreshed or deleted by bookmark, and single records added or updated from field values. None carries the
// client's position: each states where it starts, or works by bookmark.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/value_items.h"

namespace norvex {

namespace {

// Bytes of a BLOB value's place in a parameter buffer: not-null byte, size, handle of the bytes.
constexpr int32_t kBlobPlaceSize = 9;

// The BLOB bytes of a parameter buffer, registered in the in-process block registry for as long as the
// request runs: the cursor finds them by the handles in their places.
class TRegisteredBlobs {
 public:
  TRegisteredBlobs() = default;
  TRegisteredBlobs(const TRegisteredBlobs&) = delete;
  TRegisteredBlobs& operator=(const TRegisteredBlobs&) = delete;
  ~TRegisteredBlobs() {
    for (uint32_t handle : FHandles) ReleaseParamBlock(handle);
  }
  uint32_t Register(const void* bytes) {
    FHandles.reserve(FHandles.size() + 1);
    const uint32_t handle = RegisterParamBlock(bytes);
    FHandles.push_back(handle);
    return handle;
  }

 private:
  std::vector<uint32_t> FHandles;
};

// The places of the cursor's fields in a parameter buffer, in field order. The cursor's fields bound the
// list, never a count from the peer.
std::vector<TNORVEXValueSlot> ParameterPlaces(TNORVEXCursor& cursor) {
  std::vector<TNORVEXValueSlot> places;
  places.reserve(cursor.FieldCount());
  for (int32_t position = 1; position <= cursor.FieldCount(); ++position) {
    const TNORVEXFieldDefinition& field = cursor.GetFieldDefinition(position);
    places.push_back({field.DataType == NORVEX_BLOB, field.DataType == NORVEX_BLOB ? 0 : field.DataSize});
  }
  return places;
}

// A received record starts with blank BLOB fields: first-block numbers or open-buffer handles a peer put
// there would make the record's BLOBs open some other chain or buffer.
void BlankBlobFields(TNORVEXCursor& cursor, uint8_t* record) {
  for (int32_t position = 1; position <= cursor.GetPhysicalFieldCount(); ++position) {
    const TNORVEXFieldDefinition& field = cursor.GetPhysicalFieldDefinitionByPos(position);
    if (field.DataType == NORVEX_BLOB) std::memset(record + field.Offset, 0, kBlobPlaceSize);
  }
}

size_t AreaSize(int32_t count, int32_t width) {
  return static_cast<size_t>(count) * static_cast<size_t>(width);
}

}  // namespace

int32_t TNORVEXServerThread::UnpackBlockCount(TNORVEXServerSession* session, TNORVEXCursor* cursor) {
  const int32_t count = Request().UnpackValue<int32_t>();
  const int64_t areas = int64_t{count} * (int64_t{cursor->RecordSize()} + cursor->GetBookmarkSize());
  if (count < 0 || areas > Settings().MaxMessageSize) RaiseInvalidRequest(session);
  return count;
}

// ---- Reads ----

void TNORVEXServerThread::ReadRecordBlock(TNORVEXServerSession* session, uint16_t code) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  int32_t readOffset = 0;
  std::vector<uint8_t> bookmark;
  bool resetPosition = false;
  if (code == REQUEST_READABSOLUTERECORDBLOCK || code == REQUEST_READBOOKMARKRECORDBLOCK)
    readOffset = request.UnpackValue<int32_t>();
  if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
    bookmark = UnpackExact(cursor->GetBookmarkSize());
    resetPosition = request.UnpackValue<uint8_t>() != 0;
  }
  const int32_t wanted = UnpackBlockCount(session, cursor);
  const int32_t recordSize = cursor->RecordSize();
  const int32_t bookmarkSize = cursor->GetBookmarkSize();
  std::vector<uint8_t> records(AreaSize(wanted, recordSize));
  std::vector<uint8_t> bookmarks(AreaSize(wanted, bookmarkSize));
  int32_t count = wanted;
  int32_t result = 0;
  cursor->SetServerSynched(false);
  switch (code) {
    case REQUEST_READNEXTRECORDBLOCK:
      result = cursor->ReadNextRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READPRIORRECORDBLOCK:
      result = cursor->ReadPriorRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READFIRSTRECORDBLOCK:
      result = cursor->ReadFirstRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READLASTRECORDBLOCK:
      result = cursor->ReadLastRecordBlock(count, records.data(), bookmarks.data());
      break;
    case REQUEST_READABSOLUTERECORDBLOCK:
      result = cursor->ReadAbsoluteRecordBlock(readOffset, count, records.data(), bookmarks.data());
      break;
    default:
      result = cursor->ReadBookmarkRecordBlock(readOffset, bookmark.data(), resetPosition, count,
                                               records.data(), bookmarks.data());
      break;
  }
  // Only what was read travels.
  BeginPack(0);
  Reply().PackValue<uint16_t>(static_cast<uint16_t>(result));
  PackCursorInfo(cursor);
  Reply().PackValue<int32_t>(count);
  Reply().Pack(records.data(), static_cast<int32_t>(AreaSize(count, recordSize)));
  Reply().Pack(bookmarks.data(), static_cast<int32_t>(AreaSize(count, bookmarkSize)));
  EndPack();
}

void TNORVEXServerThread::DoReadNextRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READNEXTRECORDBLOCK);
}

void TNORVEXServerThread::DoReadPriorRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READPRIORRECORDBLOCK);
}

void TNORVEXServerThread::DoReadFirstRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READFIRSTRECORDBLOCK);
}

void TNORVEXServerThread::DoReadLastRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READLASTRECORDBLOCK);
}

void TNORVEXServerThread::DoReadAbsoluteRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READABSOLUTERECORDBLOCK);
}

void TNORVEXServerThread::DoReadBookmarkRecordBlock(TNORVEXServerSession* session) {
  ReadRecordBlock(session, REQUEST_READBOOKMARKRECORDBLOCK);
}

// ---- Refresh and delete by bookmark ----

namespace {

// The two areas of a refresh or delete: each one item of exactly count times its width (15002 otherwise),
// checked against the bytes left before either is allocated.
void UnpackAreas(TNORVEXMessageBuffer& request, int32_t count, int32_t recordSize, int32_t bookmarkSize,
                 std::vector<uint8_t>& records, std::vector<uint8_t>& bookmarks) {
  constexpr int64_t kItemLength = 4;
  const int64_t needed = 2 * kItemLength + int64_t{count} * recordSize + int64_t{count} * bookmarkSize;
  if (needed > request.RemainingSize()) throw ENORVEXEngineError(NORVEX_UNCOMPRESS);
  records.resize(AreaSize(count, recordSize));
  bookmarks.resize(AreaSize(count, bookmarkSize));
  request.Unpack(records.data(), static_cast<int32_t>(records.size()));
  request.Unpack(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
}

}  // namespace

void TNORVEXServerThread::DoRefreshRecordBlock(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  const int32_t count = UnpackBlockCount(session, cursor);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  UnpackAreas(Request(), count, cursor->RecordSize(), cursor->GetBookmarkSize(), records, bookmarks);
  cursor->SetServerSynched(false);
  cursor->RefreshRecordBlock(count, records.data(), bookmarks.data());
  BeginPack(0);
  PackCursorInfo(cursor);
  Reply().Pack(records.data(), static_cast<int32_t>(records.size()));
  Reply().Pack(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
  EndPack();
}

void TNORVEXServerThread::DoDeleteRecordBlock(TNORVEXServerSession* session) {
  TNORVEXCursor* cursor = FindOpenCursor(session, Request().UnpackValue<int32_t>());
  // Deleting by block is deleting: the right is checked as for a single record, before the rest is read.
  session->CheckDelete(&cursor->DatabaseManager());
  const int32_t count = UnpackBlockCount(session, cursor);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  UnpackAreas(Request(), count, cursor->RecordSize(), cursor->GetBookmarkSize(), records, bookmarks);
  cursor->SetServerSynched(false);
  int32_t deleted = 0;
  cursor->DeleteRecordBlock(count, deleted, records.data(), bookmarks.data());
  BeginPack(0);
  PackCursorInfo(cursor);
  Reply().PackValue<int32_t>(deleted);
  Reply().Pack(records.data(), static_cast<int32_t>(records.size()));
  EndPack();
}

// ---- Add and update by field values ----

void TNORVEXServerThread::WriteRecordBlock(TNORVEXServerSession* session, bool update) {
  TNORVEXMessageBuffer& request = Request();
  TNORVEXCursor* cursor = FindOpenCursor(session, request.UnpackValue<int32_t>());
  if (update)
    session->CheckUpdate(&cursor->DatabaseManager());
  else
    session->CheckInsert(&cursor->DatabaseManager());
  std::vector<uint8_t> record(cursor->RecordSize());
  request.Unpack(record.data(), static_cast<int32_t>(record.size()));
  std::vector<uint8_t> bookmark = UnpackExact(cursor->GetBookmarkSize());
  TNORVEXValueItems values;
  const std::vector<TNORVEXValueSlot> places = ParameterPlaces(*cursor);
  values.Unpack(request, places);
  // The BLOB places name their bytes by number in the reader's list: the cursor takes a registered handle.
  std::vector<uint8_t> parameters = values.Buffer();
  TRegisteredBlobs blobs;
  for (size_t place = 0; place < places.size(); ++place) {
    if (!places[place].IsBlob) continue;
    uint8_t* slot = parameters.data() + values.Offset(static_cast<int32_t>(place));
    const std::vector<uint8_t>& bytes = values.Blob(GetI32(slot + 5));
    PutU32(slot + 5, bytes.empty() ? 0 : blobs.Register(bytes.data()));
  }
  cursor->SetServerSynched(false);
  int32_t written = 0;
  if (update) {
    cursor->UpdateRecordBlock(written, parameters.data(), record.data(), bookmark.data());
  } else {
    BlankBlobFields(*cursor, record.data());
    cursor->AddRecordBlock(written, parameters.data(), record.data(), bookmark.data());
  }
  BeginPack(0);
  PackCursorInfo(cursor);
  Reply().PackValue<int32_t>(written);
  Reply().Pack(record.data(), static_cast<int32_t>(record.size()));
  Reply().Pack(bookmark.data(), cursor->GetBookmarkSize());
  EndPack();
}

void TNORVEXServerThread::DoAddRecordBlock(TNORVEXServerSession* session) {
  WriteRecordBlock(session, false);
}

void TNORVEXServerThread::DoUpdateRecordBlock(TNORVEXServerSession* session) {
  WriteRecordBlock(session, true);
}

}  // namespace norvex
