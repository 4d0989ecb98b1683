// The remote forms of the record block operations: one request each. Every count and area of a reply is
// checked against the caller's buffers before anything is copied into them; a reply that does not fit is
// refused as malformed (NORVEX_UNCOMPRESS) and nothing past its items is read.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/message_codec.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"

namespace norvex {

namespace {

// A BLOB value in a parameter buffer: not-null byte, 32-bit size, 32-bit handle of the bytes.
constexpr int32_t kBlobParamSize = 9;
constexpr uint8_t kStatusFailed = 2;

// The bytes of count items of the width as one area; false when no single item can hold them.
bool AreaSize(int32_t count, int32_t width, int32_t& size) {
  const int64_t bytes = int64_t{count} * width;
  if (bytes > INT32_MAX) return false;
  size = static_cast<int32_t>(bytes);
  return true;
}

}  // namespace

void TNORVEXCursor::RaiseMalformedReply() {
  FDatabaseManager.GetEngineManager().RaiseError(NORVEX_UNCOMPRESS);
}

// ---- Reads ----

int32_t TNORVEXCursor::RemoteReadRecordBlock(uint16_t code, int32_t readOffset, const uint8_t* bookmarkBuffer,
                                             bool resetPosition, int32_t& numRecords, uint8_t* recordsBuffer,
                                             uint8_t* bookmarksBuffer) {
  // No bookmark leads nowhere, as it does here: nothing is read.
  if (code == REQUEST_READBOOKMARKRECORDBLOCK && bookmarkBuffer == nullptr) {
    numRecords = 0;
    return NORVEX_EOF;
  }
  const int32_t wanted = std::max(numRecords, 0);
  const int32_t bookmarkSize = GetBookmarkSize();
  int32_t result = 0;
  int32_t count = 0;
  RemoteRequest(
      code,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        if (code == REQUEST_READABSOLUTERECORDBLOCK || code == REQUEST_READBOOKMARKRECORDBLOCK)
          c.PackValue<int32_t>(readOffset);
        if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
          c.Pack(bookmarkBuffer, bookmarkSize);
          c.PackValue<uint8_t>(resetPosition ? 1 : 0);
        }
        c.PackValue<int32_t>(wanted);
      },
      [&](TNORVEXMessageBuffer& reply) {
        result = reply.UnpackValue<uint16_t>();
        UnpackRemoteCursorInfo(reply);
        count = reply.UnpackValue<int32_t>();
        // The server reads no more than was asked for: a larger count would run past the caller's buffers.
        int32_t recordsSize = 0;
        int32_t bookmarksSize = 0;
        if (count < 0 || count > wanted || !AreaSize(count, FRecordSize, recordsSize) ||
            !AreaSize(count, bookmarkSize, bookmarksSize))
          RaiseMalformedReply();
        reply.Unpack(recordsBuffer, recordsSize);
        reply.Unpack(bookmarksBuffer, bookmarksSize);
      });
  numRecords = count;
  return result;
}

// ---- Refresh and delete by bookmark ----

void TNORVEXCursor::PackRecordBlockAreas(TNORVEXRemoteChannel& channel, int32_t numRecords,
                                         const uint8_t* recordsBuffer, const uint8_t* bookmarksBuffer) {
  int32_t recordsSize = 0;
  int32_t bookmarksSize = 0;
  if (!AreaSize(numRecords, FRecordSize, recordsSize) ||
      !AreaSize(numRecords, GetBookmarkSize(), bookmarksSize))
    RaiseCursorError(NORVEX_REMOTEINVREQUEST);
  channel.PackValue<int32_t>(numRecords);
  channel.Pack(recordsBuffer, recordsSize);
  channel.Pack(bookmarksBuffer, bookmarksSize);
}

void TNORVEXCursor::RemoteRefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer,
                                             uint8_t* bookmarksBuffer) {
  const int32_t count = std::max(numRecords, 0);
  std::vector<uint8_t> records;
  std::vector<uint8_t> bookmarks;
  RemoteRequest(
      REQUEST_REFRESHRECORDBLOCK,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        PackRecordBlockAreas(c, count, recordsBuffer, bookmarksBuffer);
      },
      [&](TNORVEXMessageBuffer& reply) {
        UnpackRemoteCursorInfo(reply);
        // Both areas come back whole, or the caller's block stays as it was.
        records.resize(static_cast<size_t>(count) * FRecordSize);
        bookmarks.resize(static_cast<size_t>(count) * static_cast<size_t>(GetBookmarkSize()));
        reply.Unpack(records.data(), static_cast<int32_t>(records.size()));
        reply.Unpack(bookmarks.data(), static_cast<int32_t>(bookmarks.size()));
      });
  if (!records.empty()) std::memcpy(recordsBuffer, records.data(), records.size());
  if (!bookmarks.empty()) std::memcpy(bookmarksBuffer, bookmarks.data(), bookmarks.size());
}

void TNORVEXCursor::RemoteDeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted,
                                            uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  recordsDeleted = 0;
  const int32_t count = std::max(numRecords, 0);
  std::vector<uint8_t> records;
  int32_t deleted = 0;
  RemoteRequest(
      REQUEST_DELETERECORDBLOCK,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        PackRecordBlockAreas(c, count, recordsBuffer, bookmarksBuffer);
      },
      [&](TNORVEXMessageBuffer& reply) {
        UnpackRemoteCursorInfo(reply);
        deleted = reply.UnpackValue<int32_t>();
        if (deleted < 0 || deleted > count) RaiseMalformedReply();
        records.resize(static_cast<size_t>(count) * FRecordSize);
        reply.Unpack(records.data(), static_cast<int32_t>(records.size()));
      });
  if (!records.empty()) std::memcpy(recordsBuffer, records.data(), records.size());
  recordsDeleted = deleted;
}

// ---- Add and update by field values ----

void TNORVEXCursor::RemoteWriteRecordBlock(uint16_t code, int32_t& written, const uint8_t* paramRecordBuffer,
                                           uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  written = 0;
  // The BLOB values travel as their bytes: each one is found before anything is sent. A value that cannot be
  // sent fails the record as it would fail writing it here.
  struct TBlobValue {
    int32_t Size = 0;
    const void* Bytes = nullptr;
  };
  std::vector<TBlobValue> blobs;
  int32_t offset = 0;
  for (int32_t position = 1; position <= FFieldCount; ++position) {
    const TNORVEXFieldDefinition& field = GetFieldDefinition(position);
    if (field.DataType != NORVEX_BLOB) {
      offset += 1 + field.DataSize;
      continue;
    }
    const uint8_t* value = paramRecordBuffer + offset;
    offset += kBlobParamSize;
    TBlobValue blob;
    std::memcpy(&blob.Size, value + 1, 4);
    uint32_t handle = 0;
    std::memcpy(&handle, value + 5, 4);
    int32_t failure = 0;
    if (value[0] == 0 || blob.Size == 0) {
      blob.Size = 0;
    } else if (blob.Size < 0) {
      failure = NORVEX_INVALIDBLOBLEN;
    } else {
      blob.Bytes = ResolveParamBlock(handle);
      if (blob.Bytes == nullptr) failure = NORVEX_INVALIDBLOBHANDLE;
    }
    if (failure != 0) {
      recordBuffer[NORVEX_RECORD_STATUS_POS] = kStatusFailed;
      std::memcpy(recordBuffer + NORVEX_RECORD_NEXTFREE_POS, &failure, 4);
      return;
    }
    blobs.push_back(blob);
  }
  const int32_t bookmarkSize = GetBookmarkSize();
  std::vector<uint8_t> record(FRecordSize);
  std::vector<uint8_t> bookmark(static_cast<size_t>(bookmarkSize));
  int32_t count = 0;
  RemoteRequest(
      code,
      [&](TNORVEXRemoteChannel& c) {
        c.PackValue<int32_t>(FRemoteID);
        c.Pack(recordBuffer, FRecordSize);
        c.Pack(bookmarkBuffer, bookmarkSize);
        int32_t at = 0;
        size_t blob = 0;
        for (int32_t position = 1; position <= FFieldCount; ++position) {
          const TNORVEXFieldDefinition& field = GetFieldDefinition(position);
          const uint8_t* value = paramRecordBuffer + at;
          if (field.DataType != NORVEX_BLOB) {
            c.Pack(value, 1 + field.DataSize);
            at += 1 + field.DataSize;
            continue;
          }
          at += kBlobParamSize;
          const TBlobValue& bytes = blobs[blob++];
          // The last four bytes name the bytes only in this process: they travel as zeros.
          uint8_t place[kBlobParamSize] = {};
          place[0] = value[0];
          std::memcpy(place + 1, &bytes.Size, 4);
          c.Pack(place, kBlobParamSize);
          c.Pack(bytes.Bytes, bytes.Size);
        }
      },
      [&](TNORVEXMessageBuffer& reply) {
        UnpackRemoteCursorInfo(reply);
        count = reply.UnpackValue<int32_t>();
        if (count < 0 || count > 1) RaiseMalformedReply();
        reply.Unpack(record.data(), FRecordSize);
        reply.Unpack(bookmark.data(), bookmarkSize);
      });
  std::memcpy(recordBuffer, record.data(), record.size());
  if (bookmarkSize > 0) std::memcpy(bookmarkBuffer, bookmark.data(), bookmark.size());
  written = count;
}

}  // namespace norvex
