/*
 * Converts the index file's header, its index definitions and the page headers between structs and
 * their byte images at fixed offsets. Each writer has a reader that mirrors it field by field, so
 * a change of layout has to be made in both and in the offsets they share. The code works on
 * buffers the caller provides at full size; it does no file access and no enciphering, and the
 * readers take values as they stand without judging them. It also supplies the default definition
 * for slot 0 and the rule for page sizes.
 */
#include "engine/storage/index_file_layout.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/foundation/bytes.h"

namespace norvex {

namespace {

// Definition offsets.
constexpr int kIndexName = 0;
// The name takes a length byte and 60 characters, bytes 0 to 60. The foreign table name at 65 has
// the same form and ends at 125.
constexpr int kKeySize = 61;
constexpr int kKeyForeign = 63;
constexpr int kKeyForeignRule = 64;
constexpr int kKeyForeignTable = 65;
constexpr int kKeyDescending = 126;
constexpr int kKeyCaseInsensitive = 127;
constexpr int kKeyUnique = 128;
constexpr int kKeyCompressionType = 129;
constexpr int kKeyFieldCount = 130;
// One byte per key field, 128 in all, so the flags fill bytes 131 to 258.
constexpr int kKeyDescendingFields = 131;
constexpr int kKeyFields = 259;
constexpr int kNoKeyStatistics = 515;
constexpr int kIndexChanged = 516;
constexpr int kRemoveIndex = 517;

// 259 + 2 x 128 = 515: the field numbers end exactly where the next member starts.
static_assert(kKeyFields + 2 * NORVEX_MAX_KEY_FIELDS == kNoKeyStatistics);
// A length byte can claim up to 255 characters. Even for the text that starts later, 65 + 1 + 255
// = 321 stays within the 768 bytes.
static_assert(kKeyForeignTable + 1 + 255 <= NORVEX_INDEX_DEFINITION_SIZE);
static_assert(NORVEX_INDEX_FILE_HEADER_SIZE == 25088);

// Header offsets.
constexpr int kRootPages = 34;
// 34 + 4 x 32 = 162, directly behind the root pages; the 32 data pages then end at 290.
constexpr int kDataRootPages = 162;
constexpr int kIsDirty = 290;
static_assert(kDataRootPages + 4 * NORVEX_INDEX_SLOTS == kIsDirty);

}  // namespace

// Clearing the page first gives bytes 4 to 7 and everything behind byte 290 a defined value of
// zero, as no field is stored there.
void WriteIndexHeader(uint8_t* page, const TNORVEXIndexHeader& h) {
  std::memset(page, 0, NORVEX_INDEX_HEADER_SIZE);
  PutI32(page + 0, h.UpdateStamp);
  PutU8(page + 8, h.VersionNum);
  std::memcpy(page + 9, h.FileSignature.v, 16);
  PutI32(page + 25, h.NextFreePage);
  PutI32(page + 29, h.NextEndingPage);
  PutU8(page + 33, h.IndexCount);
  for (int i = 0; i < NORVEX_INDEX_SLOTS; ++i) {
    PutI32(page + kRootPages + 4 * i, h.RootPages[static_cast<size_t>(i)]);
    PutI32(page + kDataRootPages + 4 * i, h.DataRootPages[static_cast<size_t>(i)]);
  }
  PutU8(page + kIsDirty, h.IsDirty ? 1 : 0);
}

void ReadIndexHeader(const uint8_t* page, TNORVEXIndexHeader& h) {
  h.UpdateStamp = GetI32(page + 0);
  h.VersionNum = GetU8(page + 8);
  std::memcpy(h.FileSignature.v, page + 9, 16);
  h.NextFreePage = GetI32(page + 25);
  h.NextEndingPage = GetI32(page + 29);
  h.IndexCount = GetU8(page + 33);
  for (int i = 0; i < NORVEX_INDEX_SLOTS; ++i) {
    h.RootPages[static_cast<size_t>(i)] = GetI32(page + kRootPages + 4 * i);
    h.DataRootPages[static_cast<size_t>(i)] = GetI32(page + kDataRootPages + 4 * i);
  }
  h.IsDirty = GetU8(page + kIsDirty) != 0;
}

void WriteDiskIndexDefinition(uint8_t* r, const TNORVEXIndexDefinition& d) {
  // Zeroes the unused tail and the room behind short texts, so equal definitions give equal bytes
  // whatever the buffer held before.
  std::memset(r, 0, NORVEX_INDEX_DEFINITION_SIZE);
  PutShortText(r + kIndexName, d.IndexName, NORVEX_MAX_INDEX_NAME);
  PutU16(r + kKeySize, d.KeySize);
  PutU8(r + kKeyForeign, d.KeyForeign);
  PutU8(r + kKeyForeignRule, d.KeyForeignRule);
  PutShortText(r + kKeyForeignTable, d.KeyForeignTable, NORVEX_MAX_INDEX_NAME);
  PutU8(r + kKeyDescending, d.KeyDescending ? 1 : 0);
  PutU8(r + kKeyCaseInsensitive, d.KeyCaseInsensitive ? 1 : 0);
  PutU8(r + kKeyUnique, d.KeyUnique ? 1 : 0);
  PutU8(r + kKeyCompressionType, d.KeyCompressionType);
  PutU8(r + kKeyFieldCount, d.KeyFieldCount);
  for (int i = 0; i < NORVEX_MAX_KEY_FIELDS; ++i) {
    // The two arrays advance at different widths: key field 1 has its flag at 132 and its number
    // at 261.
    PutU8(r + kKeyDescendingFields + i, d.KeyDescendingFields[static_cast<size_t>(i)] ? 1 : 0);
    PutI16(r + kKeyFields + 2 * i, d.KeyFields[static_cast<size_t>(i)]);
  }
  PutU8(r + kNoKeyStatistics, d.NoKeyStatistics ? 1 : 0);
  PutU8(r + kIndexChanged, d.IndexChanged ? 1 : 0);
  PutU8(r + kRemoveIndex, d.RemoveIndex ? 1 : 0);
}

void ReadDiskIndexDefinition(const uint8_t* r, TNORVEXIndexDefinition& d) {
  d = TNORVEXIndexDefinition();
  // With a damaged length byte the name runs on into the members behind it, while those are still
  // read from their own offsets.
  d.IndexName = GetShortText(r + kIndexName);
  d.KeySize = GetU16(r + kKeySize);
  d.KeyForeign = GetU8(r + kKeyForeign);
  d.KeyForeignRule = GetU8(r + kKeyForeignRule);
  d.KeyForeignTable = GetShortText(r + kKeyForeignTable);
  d.KeyDescending = GetU8(r + kKeyDescending) != 0;
  d.KeyCaseInsensitive = GetU8(r + kKeyCaseInsensitive) != 0;
  d.KeyUnique = GetU8(r + kKeyUnique) != 0;
  d.KeyCompressionType = GetU8(r + kKeyCompressionType);
  d.KeyFieldCount = GetU8(r + kKeyFieldCount);
  for (int i = 0; i < NORVEX_MAX_KEY_FIELDS; ++i) {
    d.KeyDescendingFields[static_cast<size_t>(i)] = GetU8(r + kKeyDescendingFields + i) != 0;
    d.KeyFields[static_cast<size_t>(i)] = GetI16(r + kKeyFields + 2 * i);
  }
  d.NoKeyStatistics = GetU8(r + kNoKeyStatistics) != 0;
  d.IndexChanged = GetU8(r + kIndexChanged) != 0;
  d.RemoveIndex = GetU8(r + kRemoveIndex) != 0;
}

TNORVEXIndexDefinition AutoPrimaryIndexDefinition() {
  TNORVEXIndexDefinition d;
  // 4 bytes of record ID and the 1 byte that each key field adds; CheckHeader computes the same
  // sum and refuses any other value.
  d.KeySize = 5;
  d.KeyUnique = true;
  d.KeyFieldCount = 1;
  d.KeyFields[0] = NORVEX_RECORD_ID_FIELD;
  return d;
}

bool ValidIndexPageSize(int32_t pageSize) {
  // Both conditions are needed: 1028 lies within the range but is not a multiple of 8.
  return pageSize >= NORVEX_MIN_INDEX_PAGE_SIZE && pageSize <= NORVEX_MAX_INDEX_PAGE_SIZE &&
         pageSize % 8 == 0;
}

void WritePageHeader(uint8_t* page, const TNORVEXPageHeader& h) {
  // The five fields cover all 13 bytes (1 + 2 + 4 + 4 + 2), so nothing has to be cleared first.
  // The data area starts right behind them.
  PutU8(page + 0, h.PageType);
  PutU16(page + 1, h.NumberOfKeys);
  PutI32(page + 3, h.LeftNumber);
  PutI32(page + 7, h.RightNumber);
  PutU16(page + 11, h.CompressedSize);
}

void ReadPageHeader(const uint8_t* page, TNORVEXPageHeader& h) {
  h.PageType = GetU8(page + 0);
  h.NumberOfKeys = GetU16(page + 1);
  h.LeftNumber = GetI32(page + 3);
  h.RightNumber = GetI32(page + 7);
  h.CompressedSize = GetU16(page + 11);
}

}  // namespace norvex
