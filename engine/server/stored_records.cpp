#include "engine/server/stored_records.h"

#include <algorithm>
#include <cstring>

#include "engine/cursor/cursor.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"

namespace norvex {

namespace {

// Gives back a read lock that the reads took; one the caller held stays.
class TReadLockScope {
 public:
  explicit TReadLockScope(TNORVEXCursor& cursor) : FCursor(cursor), FHeldBefore(cursor.TableIsReadLocked()) {}
  ~TReadLockScope() {
    try {
      if (!FHeldBefore && FCursor.TableIsReadLocked()) FCursor.ReadUnlockTable();
    } catch (...) {
      // The read's own failure is the one its caller hears of.
    }
  }
  TReadLockScope(const TReadLockScope&) = delete;
  TReadLockScope& operator=(const TReadLockScope&) = delete;

 private:
  TNORVEXCursor& FCursor;
  bool FHeldBefore;
};

}  // namespace

bool ReadStoredRecord(TNORVEXCursor* cursor, int32_t slot, int32_t recordID, uint8_t* record) {
  TReadLockScope lock(*cursor);
  cursor->CheckForChangeDetection();
  if (slot < 1 || slot > cursor->GetPhysicalRecordsUsed()) return false;
  TNORVEXRecord* stored = nullptr;
  // A first fetch that finds the table changed leaves the read lock held: the second is served.
  if (!cursor->GetRecord(slot, 1, TNORVEXReadDirection::rdNone, stored, false) &&
      !cursor->GetRecord(slot, 1, TNORVEXReadDirection::rdNone, stored, false))
    cursor->RaiseCursorError(NORVEX_MEMOCORRUPT);
  const uint8_t* image = stored->Buffer();
  const bool same = image[NORVEX_RECORD_STATUS_POS] != NORVEX_RECORD_DELETED &&
                    GetI32(image + NORVEX_RECORD_ID_POS) == recordID;
  if (same) {
    const int32_t size = std::min<int32_t>(stored->Size(), cursor->RecordSize());
    std::memset(record, 0, cursor->RecordSize());
    std::memcpy(record, image, static_cast<size_t>(size));
  }
  cursor->PutRecord(stored);
  return same;
}

}  // namespace norvex
