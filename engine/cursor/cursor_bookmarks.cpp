// Bookmarks: where a cursor stands, kept as the current key of its active index or, in physical order, as the
// slot number; going back to one, ordering two, and putting a cursor on another cursor's record.
#include <array>
#include <cstring>

#include "engine/cursor/change_detection_scope.h"
#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"

namespace norvex {

int32_t TNORVEXCursor::GetBookmarkSize() const {
  return FIndexPos == NORVEX_INDEX_POS_PHYSICAL ? 4 : FKeySize;
}

void TNORVEXCursor::GetBookmark(uint8_t* bookmarkBuffer) const {
  if (IsRemote()) {
    // The server's bookmark, as last reported.
    std::memcpy(bookmarkBuffer, FBookmarkBuffer.data(), static_cast<size_t>(GetBookmarkSize()));
    return;
  }
  if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
    PutI32(bookmarkBuffer, FCurRecordNumber);
    return;
  }
  const uint8_t* key = GetKey();
  if (key != nullptr)
    std::memcpy(bookmarkBuffer, key, FKeySize);
  else
    std::memset(bookmarkBuffer, 0, FKeySize);
}

void TNORVEXCursor::ClearBookmark(uint8_t* bookmarkBuffer) const {
  std::memset(bookmarkBuffer, 0, static_cast<size_t>(GetBookmarkSize()));
}

bool TNORVEXCursor::SetToBookmark(const uint8_t* bookmarkBuffer, bool nearSet, bool suppressChangeDetection) {
  if (IsRemote()) return RemoteSetToBookmark(bookmarkBuffer, nearSet, suppressChangeDetection);
  auto work = [&] {
    if (bookmarkBuffer == nullptr) return false;
    const size_t size = static_cast<size_t>(GetBookmarkSize());
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> wanted{};
    std::memcpy(wanted.data(), bookmarkBuffer, size);
    if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL)
      GotoPhysicalRecordNumber(GetI32(wanted.data()));
    else
      FindIndexKey(wanted.data(), nearSet, false);
    RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
    VerifyCurrentRecord(1);
    if (nearSet) return true;
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> reached{};
    GetBookmark(reached.data());
    return std::memcmp(reached.data(), wanted.data(), size) == 0;
  };
  if (!suppressChangeDetection) return RunUnderChangeDetection(*this, work);
  // Without change detection a cache miss may still take the read lock: it ends with the call all the same.
  const bool heldBefore = TableIsReadLocked();
  bool result = false;
  try {
    result = work();
  } catch (...) {
    try {
      if (!heldBefore && TableIsReadLocked()) ReadUnlockTable();
    } catch (...) {
      // The move's own failure is the one the caller hears of.
    }
    throw;
  }
  if (!heldBefore && TableIsReadLocked()) ReadUnlockTable();
  return result;
}

void TNORVEXCursor::VerifyBookmarkPosition(const uint8_t* bookmarkBuffer, bool bof, bool eof) {
  if (FServerSynched) return;
  const size_t size = static_cast<size_t>(GetBookmarkSize());
  std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> current{};
  GetBookmark(current.data());
  if (std::memcmp(current.data(), bookmarkBuffer, size) != 0) SetToBookmark(bookmarkBuffer, true, false);
  // The flags are the client's after the move too: a move clears them, and a client standing at BOF on the
  // first record must get that record from its next move, not the one after it.
  // The client's flags are ends of its order: turned over for a cursor read backwards.
  FBOF = ReadsBackwards() ? eof : bof;
  FEOF = ReadsBackwards() ? bof : eof;
  FServerSynched = true;
}

int TNORVEXCursor::CompareBookmarks(const uint8_t* firstBuffer, const uint8_t* secondBuffer) const {
  const int order = FIndexPos == NORVEX_INDEX_POS_PHYSICAL ? CompareNumbers(GetI32(firstBuffer), GetI32(secondBuffer))
                                                           : CompareKeys(firstBuffer, secondBuffer, FKeySize);
  // The order of the reader, also on a remote cursor, whose bookmarks are its server's keys.
  return FReverseOrder ? -order : order;
}

void TNORVEXCursor::SetToCursor(TNORVEXCursor& sourceCursor) {
  if (IsRemote()) {
    RemoteSetToCursor(sourceCursor);
    return;
  }
  RunUnderChangeDetection(*this, [&] {
    // The source's record is read with this table's layout; a record of another layout is not this table's.
    if (!sourceCursor.FIsOpen || sourceCursor.FCurrentRecord == nullptr ||
        sourceCursor.GetPhysicalRecordSize() != GetPhysicalRecordSize())
      RaiseCursorError(NORVEX_RECNOTFOUND);
    const TNORVEXRecord& source = *sourceCursor.FCurrentRecord;
    if (FIndexPos == NORVEX_INDEX_POS_PHYSICAL) {
      // Physical order has no key: the record is the source's slot.
      const int32_t slot = source.Number();
      GotoPhysicalRecordNumber(slot);
      RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
      VerifyCurrentRecord(1);
      if (slot == 0 || CurrentPositionSlot() != slot || FCurrentRecord->Number() != slot)
        RaiseCursorError(NORVEX_RECNOTFOUND);
      return;
    }
    std::array<uint8_t, NORVEX_KEY_BUFFER_SIZE> key{};
    GetKeyValues(source.Buffer(), key.data());
    const bool found = FindIndexKey(key.data(), false, false);
    RefreshCurrentRecord(TNORVEXReadDirection::rdForward);
    VerifyCurrentRecord(1);
    if (!found || !CompareCurrentRecordToKey(key.data(), FKeySize)) RaiseCursorError(NORVEX_RECNOTFOUND);
  });
}

}  // namespace norvex
