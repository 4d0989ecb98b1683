// Record blocks: reads that fill many records and their bookmarks at once, and writes by field values or by
// bookmark that report per record in the record's header instead of failing the block.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/foundation/native_types.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {

namespace {

// The status byte of a block record and the record-number field behind it.
constexpr uint8_t kStatusDone = 0;
constexpr uint8_t kStatusGone = 1;
constexpr uint8_t kStatusFailed = 2;
// A BLOB value in a parameter buffer: not-null byte, 32-bit size, 32-bit handle of the bytes.
constexpr int32_t kBlobParamSize = 9;

uint8_t* Slot(uint8_t* buffer, int32_t index, int32_t size) {
  return buffer + static_cast<size_t>(index) * static_cast<size_t>(size);
}

void PutStatus(uint8_t* record, uint8_t status, int32_t code) {
  record[NORVEX_RECORD_STATUS_POS] = status;
  std::memcpy(record + NORVEX_RECORD_NEXTFREE_POS, &code, 4);
}

void PutStatus(uint8_t* record, uint8_t status) { record[NORVEX_RECORD_STATUS_POS] = status; }

// The code a failed record reports: the engine's, or 11047 for any other failure.
int32_t FailureCode(const std::exception& error) {
  const auto* engine = dynamic_cast<const ENORVEXEngineError*>(&error);
  return engine != nullptr ? engine->FErrorCode : NORVEX_OSUNKNOWN;
}

int32_t StepsBefore(int32_t readOffset) {
  // readOffset - 1 without overflow: a skip stops at either end, so any larger count walks no further.
  return readOffset == INT32_MIN ? INT32_MIN + 1 : readOffset - 1;
}

// The writes: change detection first, as every block operation, but the table read lock strict detection
// takes is given back before the first record is written, since a session that holds the read lock cannot
// take the write lock a write needs. Each record's own steps take and give back the locks they need.
template <typename TWork>
void RunWritesAfterChangeDetection(TNORVEXCursor& cursor, TWork&& work) {
  const bool heldBefore = cursor.TableIsReadLocked();
  auto release = [&] {
    if (!heldBefore && cursor.TableIsReadLocked()) cursor.ReadUnlockTable();
  };
  try {
    cursor.CheckForChangeDetection();
    release();
    work();
    release();
  } catch (...) {
    try {
      release();
    } catch (...) {
      // The operation's own failure is the one the caller hears of.
    }
    throw;
  }
}

}  // namespace

// ---- Reads ----

int32_t TNORVEXCursor::FillRecordBlock(bool forward, int32_t& numRecords, uint8_t* recordsBuffer,
                                       uint8_t* bookmarksBuffer) {
  const int32_t wanted = std::max(numRecords, 0);
  const int32_t bookmarkSize = GetBookmarkSize();
  int32_t filled = 0;
  int32_t result = 0;
  // forward is the reader's direction; a cursor read backwards steps the other way through its index.
  const bool step = forward != ReadsBackwards();
  for (int32_t i = 0; i < wanted; ++i) {
    const int32_t slot = forward ? i : wanted - 1 - i;
    uint8_t* record = Slot(recordsBuffer, slot, FRecordSize);
    uint8_t* bookmark = Slot(bookmarksBuffer, slot, bookmarkSize);
    MoveOneRecord(step, true);
    VerifyCurrentRecord(step ? 0 : 2);
    if (step ? FEOF : FBOF) {
      ClearRecord(record);
      std::memset(bookmark, 0, static_cast<size_t>(bookmarkSize));
      result = forward ? NORVEX_EOF : NORVEX_BOF;
      break;
    }
    std::memcpy(record, FCurrentRecord->Buffer(), FRecordSize);
    GetBookmark(bookmark);
    ++filled;
  }
  if (!forward && filled < wanted && filled > 0) {
    // The records stand at the end of the buffers: the block always starts at the first slot.
    const int32_t first = wanted - filled;
    std::memmove(recordsBuffer, Slot(recordsBuffer, first, FRecordSize),
                 static_cast<size_t>(filled) * FRecordSize);
    std::memmove(bookmarksBuffer, Slot(bookmarksBuffer, first, bookmarkSize),
                 static_cast<size_t>(filled) * static_cast<size_t>(bookmarkSize));
  }
  numRecords = filled;
  return result;
}

int32_t TNORVEXCursor::ReadFirstRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer,
                                            uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READFIRSTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer,
                                 bookmarksBuffer);
  return RunUnderChangeDetection(*this, [&] {
    PlaceAtReaderEnd(true);
    return FillRecordBlock(true, numRecords, recordsBuffer, bookmarksBuffer);
  });
}

int32_t TNORVEXCursor::ReadNextRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer,
                                           uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READNEXTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer,
                                 bookmarksBuffer);
  return RunUnderChangeDetection(
      *this, [&] { return FillRecordBlock(true, numRecords, recordsBuffer, bookmarksBuffer); });
}

int32_t TNORVEXCursor::ReadPriorRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer,
                                            uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READPRIORRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer,
                                 bookmarksBuffer);
  return RunUnderChangeDetection(
      *this, [&] { return FillRecordBlock(false, numRecords, recordsBuffer, bookmarksBuffer); });
}

int32_t TNORVEXCursor::ReadLastRecordBlock(int32_t& numRecords, uint8_t* recordsBuffer,
                                           uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READLASTRECORDBLOCK, 0, nullptr, false, numRecords, recordsBuffer,
                                 bookmarksBuffer);
  return RunUnderChangeDetection(*this, [&] {
    PlaceAtReaderEnd(false);
    return FillRecordBlock(false, numRecords, recordsBuffer, bookmarksBuffer);
  });
}

int32_t TNORVEXCursor::ReadAbsoluteRecordBlock(int32_t readOffset, int32_t& numRecords,
                                               uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READABSOLUTERECORDBLOCK, readOffset, nullptr, false, numRecords,
                                 recordsBuffer, bookmarksBuffer);
  return RunUnderChangeDetection(*this, [&] {
    // Onto record number readOffset (below the first: the first, at BOF; past the last: EOF), then one back,
    // so that the forward fill starts with it. Under filters numbers have gaps: the record reached is the
    // first with a number not below readOffset, as SetToRecordNumber reaches it.
    // Read backwards the reader's number n is the index's count + 1 - n, and one back is one on in the index.
    const bool backwards = ReadsBackwards();
    const int32_t count = GetRecordCount();
    GotoRecordNumber(backwards ? count + 1 - std::clamp(readOffset, 1, count + 1) : std::max(readOffset, 0));
    RefreshCurrentRecord(backwards ? TNORVEXReadDirection::rdBackward : TNORVEXReadDirection::rdForward);
    VerifyCurrentRecord(backwards ? 2 : 0);
    if (!FBOF && !FEOF) {
      SkipIndexKeys(backwards ? 1 : -1);
      RefreshCurrentRecord(backwards ? TNORVEXReadDirection::rdForward : TNORVEXReadDirection::rdBackward);
      VerifyCurrentRecord(backwards ? 0 : 2);
    }
    return FillRecordBlock(true, numRecords, recordsBuffer, bookmarksBuffer);
  });
}

int32_t TNORVEXCursor::ReadBookmarkRecordBlock(int32_t readOffset, const uint8_t* bookmarkBuffer,
                                               bool resetPosition, int32_t& numRecords,
                                               uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (IsRemote())
    return RemoteReadRecordBlock(REQUEST_READBOOKMARKRECORDBLOCK, readOffset, bookmarkBuffer, resetPosition,
                                 numRecords, recordsBuffer, bookmarksBuffer);
  return RunUnderChangeDetection(*this, [&] {
    if (!SetToBookmark(bookmarkBuffer, false, true) || (FBOF && FEOF)) {
      numRecords = 0;
      return int32_t{NORVEX_EOF};
    }
    // The bookmark is copied: the caller may pass one of the buffers being filled.
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> start{};
    std::memcpy(start.data(), bookmarkBuffer, static_cast<size_t>(GetBookmarkSize()));
    const bool backwards = ReadsBackwards();
    const int32_t steps = StepsBefore(readOffset);
    SkipIndexKeys(backwards ? -steps : steps);
    const bool onward = (readOffset > 0) != backwards;
    RefreshCurrentRecord(onward ? TNORVEXReadDirection::rdForward : TNORVEXReadDirection::rdBackward);
    VerifyCurrentRecord(onward ? 0 : 2);
    (backwards ? FBOF : FEOF) = false;
    const int32_t result = FillRecordBlock(true, numRecords, recordsBuffer, bookmarksBuffer);
    if (resetPosition) SetToBookmark(start.data(), true, true);
    return result;
  });
}

// ---- Refresh ----

void TNORVEXCursor::RefreshRecordBlock(int32_t numRecords, uint8_t* recordsBuffer, uint8_t* bookmarksBuffer) {
  if (IsRemote()) return RemoteRefreshRecordBlock(numRecords, recordsBuffer, bookmarksBuffer);
  RunUnderChangeDetection(*this, [&] {
    if (!FDatabaseManager.SessionManager().GetStrictChangeDetection()) Refresh();
    const int32_t bookmarkSize = GetBookmarkSize();
    for (int32_t i = 0; i < numRecords; ++i) {
      uint8_t* record = Slot(recordsBuffer, i, FRecordSize);
      uint8_t* bookmark = Slot(bookmarksBuffer, i, bookmarkSize);
      try {
        if (SetToBookmark(bookmark, false, true) && !FBOF && !FEOF && GetCurrentRecord(record, false) == 0) {
          PutStatus(record, kStatusDone);
          GetBookmark(bookmark);
          continue;
        }
        ClearRecord(record);
        PutStatus(record, kStatusGone, NORVEX_KEYORRECDELETED);
      } catch (const std::exception& error) {
        PutStatus(record, kStatusFailed, FailureCode(error));
      }
    }
  });
}

// ---- Writes by field values ----

void TNORVEXCursor::PutRecordBlockFields(const uint8_t* paramRecordBuffer, uint8_t* recordBuffer,
                                         std::vector<int32_t>& opened) {
  int32_t offset = 0;
  for (int32_t position = 1; position <= FFieldCount; ++position) {
    const TNORVEXFieldDefinition& field = GetFieldDefinition(position);
    const uint8_t* value = paramRecordBuffer + offset;
    if (field.DataType != NORVEX_BLOB) {
      PutField(position, recordBuffer, value[0] == 0 ? nullptr : value + 1, false, false);
      offset += 1 + field.DataSize;
      continue;
    }
    offset += kBlobParamSize;
    int32_t size = 0;
    std::memcpy(&size, value + 1, 4);
    uint32_t handle = 0;
    std::memcpy(&handle, value + 5, 4);
    int32_t current = 0;
    OpenBlob(position, recordBuffer, NORVEX_BLOB_READWRITE, false, false, current);
    opened.push_back(position);
    TruncateBlob(position, recordBuffer, 0, false);
    if (value[0] == 0 || size == 0) continue;
    if (size < 0) RaiseCursorError(NORVEX_INVALIDBLOBLEN, field.FieldName);
    const void* bytes = ResolveParamBlock(handle);
    if (bytes == nullptr) RaiseCursorError(NORVEX_INVALIDBLOBHANDLE, field.FieldName);
    PutBlob(position, recordBuffer, 0, bytes, size, false);
  }
}

void TNORVEXCursor::CancelRecordBlockBlobs(uint8_t* recordBuffer, std::vector<int32_t>& opened) noexcept {
  for (const int32_t position : opened) {
    try {
      if (ValidBlobHandle(position, recordBuffer, false)) FreeBlob(position, recordBuffer, false, false);
    } catch (...) {
      // Freeing an open buffer does not fail; the record's own outcome is the one reported.
    }
  }
  opened.clear();
}

void TNORVEXCursor::AddRecordBlock(int32_t& recordsAdded, const uint8_t* paramRecordBuffer,
                                   uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  if (IsRemote())
    return RemoteWriteRecordBlock(REQUEST_ADDRECORDBLOCK, recordsAdded, paramRecordBuffer, recordBuffer,
                                  bookmarkBuffer);
  recordsAdded = 0;
  RunWritesAfterChangeDetection(*this, [&] {
    std::vector<int32_t> opened;
    try {
      PutRecordBlockFields(paramRecordBuffer, recordBuffer, opened);
      AppendRecord(recordBuffer, true, true, false, false, false);
      CancelRecordBlockBlobs(recordBuffer, opened);
      // The caller gets the record as stored: its hash and BLOB blocks serve a later update or delete.
      const int32_t slot = GetI32(recordBuffer + NORVEX_RECORD_NEXTFREE_POS);
      if (FCurrentRecord->Number() == slot) {
        std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
      } else {
        ReadStoredRecord(slot, *FScratchRecord);
        std::memcpy(recordBuffer, FScratchRecord->Buffer(), FRecordSize);
      }
      PutStatus(recordBuffer, kStatusDone);
      GetBookmark(bookmarkBuffer);
      recordsAdded = 1;
    } catch (const std::exception& error) {
      CancelRecordBlockBlobs(recordBuffer, opened);
      try {
        CancelRecord();
      } catch (...) {
        // The append's failure is the one reported.
      }
      PutStatus(recordBuffer, kStatusFailed, FailureCode(error));
    }
  });
}

void TNORVEXCursor::UpdateRecordBlock(int32_t& recordsUpdated, const uint8_t* paramRecordBuffer,
                                      uint8_t* recordBuffer, uint8_t* bookmarkBuffer) {
  if (IsRemote())
    return RemoteWriteRecordBlock(REQUEST_UPDATERECORDBLOCK, recordsUpdated, paramRecordBuffer, recordBuffer,
                                  bookmarkBuffer);
  recordsUpdated = 0;
  RunWritesAfterChangeDetection(*this, [&] {
    std::vector<int32_t> opened;
    bool editing = false;
    try {
      if (!SetToBookmark(bookmarkBuffer, false, true) || FBOF || FEOF) {
        ClearRecord(recordBuffer);
        PutStatus(recordBuffer, kStatusGone, NORVEX_KEYORRECDELETED);
        return;
      }
      // Raises 8708 when the record changed since the caller read it; then no edit is open.
      GetCurrentRecord(recordBuffer, true);
      editing = true;
      PutRecordBlockFields(paramRecordBuffer, recordBuffer, opened);
      ModifyRecord(recordBuffer, true, true, false);
      editing = false;
      CancelRecordBlockBlobs(recordBuffer, opened);
      std::memcpy(recordBuffer, FCurrentRecord->Buffer(), FRecordSize);
      PutStatus(recordBuffer, kStatusDone);
      GetBookmark(bookmarkBuffer);
      recordsUpdated = 1;
    } catch (const std::exception& error) {
      CancelRecordBlockBlobs(recordBuffer, opened);
      // A failed edit keeps no record lock: the caller has no edit to cancel.
      if (editing) {
        try {
          CancelRecord();
        } catch (...) {
          // The update's failure is the one reported.
        }
      }
      PutStatus(recordBuffer, kStatusFailed, FailureCode(error));
    }
  });
}

// ---- Deletes by bookmark ----

void TNORVEXCursor::DeleteRecordBlock(int32_t numRecords, int32_t& recordsDeleted, uint8_t* recordsBuffer,
                                      uint8_t* bookmarksBuffer) {
  if (IsRemote()) return RemoteDeleteRecordBlock(numRecords, recordsDeleted, recordsBuffer, bookmarksBuffer);
  recordsDeleted = 0;
  RunWritesAfterChangeDetection(*this, [&] {
    const int32_t bookmarkSize = GetBookmarkSize();
    for (int32_t i = 0; i < numRecords; ++i) {
      uint8_t* record = Slot(recordsBuffer, i, FRecordSize);
      const uint8_t* bookmark = Slot(bookmarksBuffer, i, bookmarkSize);
      try {
        if (!SetToBookmark(bookmark, false, true) || FBOF || FEOF) {
          ClearRecord(record);
          PutStatus(record, kStatusGone, NORVEX_KEYORRECDELETED);
          continue;
        }
        DeleteRecord(record, true);
      } catch (const std::exception& error) {
        PutStatus(record, kStatusFailed, FailureCode(error));
        continue;
      }
      PutStatus(record, kStatusGone);
      ++recordsDeleted;
      // Off the deleted record, as a delete through the cursor leaves it; a failure here is no record's.
      SkipIndexKeys(-1);
    }
  });
}

}  // namespace norvex
