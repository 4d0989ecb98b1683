#pragma once

#include <cstdint>

#include "engine/storage/buffered_file.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {

class TNORVEXIndexFile;

// The buffer of one index page. In memory a B-tree page is an array of NumberOfKeys fixed-size entries that
// the cursor addresses by number (from 1); entry n starts at (n - 1) x (KeySize + 10):
//
//   0            KeySize bytes  the key (for a non-unique index its last 4 bytes are the record ID)
//   KeySize      4              leaf: the record's slot; root and internal pages: the child page
//   KeySize + 4  4              root and internal pages with key statistics: keys in the subtree below
//   KeySize + 8  1              duplicate byte count: leading bytes shared with the previous key
//   KeySize + 9  1              trailing byte count: zero bytes ending the key's significant part
//
// On disk a page is the 13-byte page header, then the keys packed by the index's compression type in the data
// area (page size - 13); the whole page is enciphered for an encrypted table. A data page (type 4) holds no
// entries: its buffer is the whole data area, stored as it stands.
//
// Compressed leaves keep CompressedSize, the bytes their keys take packed, current one key at a time
// (CalculateCompressedSize), so that the cursor's split decision never packs the page.
class TNORVEXPage : public TNORVEXBuffer {
 public:
  explicit TNORVEXPage(TNORVEXIndexFile* indexFile);

  // Takes size, dirty flag, number, entries, header and key parameters of the source page.
  void Copy(const TNORVEXBuffer& other) override;
  // Zeroes the entries, the flags and the header; takes the key parameters of the index definition at the
  // position (slot 31 for data pages), or zeroes them for a position past the slots (128 and 255: no index).
  void Initialize(uint8_t definitionPosition) override;
  // Unless held, dirty or read-flagged: deciphers the page in place (encrypted table) and unpacks it. A page
  // that cannot be unpacked (a page type above 4, more keys than the data area holds, a count byte that
  // reaches outside its key, an entry running past the data area) raises 8965 before any key is placed. The
  // packed size is counted from the keys read, not taken from the stored header.
  void Read(uint8_t* source) override;
  // Stores the header and the packed keys (zeros after them) and enciphers the page (encrypted table). Keys
  // that do not fit the data area raise 8965.
  void Write(uint8_t* destination) override;

  // Sizes the buffer to the whole data area (data pages).
  void AllocateBuffer();

  const TNORVEXPageHeader& Header() const { return FHeader; }
  uint8_t GetPageType() const { return FHeader.PageType; }
  void SetPageType(uint8_t value);
  uint16_t GetNumberOfKeys() const { return FHeader.NumberOfKeys; }
  // Also sizes the buffer to the entries.
  void SetNumberOfKeys(uint16_t value);
  int32_t GetLeftNumber() const { return FHeader.LeftNumber; }
  void SetLeftNumber(int32_t value);
  int32_t GetRightNumber() const { return FHeader.RightNumber; }
  void SetRightNumber(int32_t value);
  int32_t GetCompressedSize() const { return FCompressedSize; }

  uint16_t KeySize() const { return FKeySize; }
  bool KeyUnique() const { return FKeyUnique; }
  uint8_t KeyCompressionType() const { return FKeyCompressionType; }
  bool NoKeyStatistics() const { return FNoKeyStatistics; }

  // The address of key n (1 .. NumberOfKeys; any other n, and any n on a data page, raises 8965).
  uint8_t* GetKey(int32_t n) const;
  // The entry's slot or child page; 0 (get) or nothing (set) on a page without keys.
  int32_t GetRecordNumber(int32_t n) const;
  void SetRecordNumber(int32_t n, int32_t value);
  // Inserts the key's KeySize bytes after entry `position` (0: first) and advances the position to the new
  // entry, whose numbers and counts are 0.
  void InsertKey(const void* key, int32_t& position);
  void UpdateKey(const void* key, int32_t n);
  // Removes entry `position`; the position is lowered to the new count when it passes it.
  void DeleteKey(int32_t& position);

  // Key statistics: 1 per key on leaf and data pages, 0 on a page without keys, else the entry's count.
  int32_t GetLowerKeyCount(int32_t n) const;
  // Only on root and internal pages with key statistics and keys.
  void SetLowerKeyCount(int32_t n, int32_t value);
  void IncLowerKeyCount(int32_t n);
  void DecLowerKeyCount(int32_t n);
  // Leaves: the key count; else the sum of the lower key counts.
  int64_t GetTotalLowerKeyCount() const;
  // Leaves: n - 1; else the lower key counts of entries 1 to n - 1.
  int64_t GetPageKeyCount(int32_t n) const;

  // The compression counts of entry n (no dirty marking).
  uint8_t GetDuplicateByteCount(int32_t n) const;
  void SetDuplicateByteCount(int32_t n, uint8_t value);
  uint8_t GetTrailingByteCount(int32_t n) const;
  void SetTrailingByteCount(int32_t n, uint8_t value);
  // Leading bytes keys a and b share (0 when a is 0), at most KeySize and 254.
  uint8_t CalculateDuplicateByteCount(int32_t a, int32_t b) const;
  // Zero bytes ending key n's significant part given its duplicate count: for a non-unique index they end
  // before the record ID, and there are none when the prefix reaches into it. At most 254.
  uint8_t CalculateTrailingByteCount(int32_t n, uint8_t duplicates) const;
  // Keeps the counts and CompressedSize current after the key at p was inserted (inserted: called after
  // InsertKey) or before it is removed (called before DeleteKey); touches p and p + 1 only. With countsOnly
  // the counts are stored and CompressedSize stays. Root and internal pages and uncompressed indexes: 0.
  void CalculateCompressedSize(int32_t p, bool inserted, bool countsOnly);
  // CompressedSize from the stored counts of all keys (after keys were moved in bulk).
  void RecalculateTotalCompressedSize();
  // Entries the data area holds unpacked (keys with their numbers, and counts on upper pages with
  // statistics).
  int32_t GetMaximumKeys() const;
  // The cursor splits the page when true.
  bool PageDataOverflowed() const;

  // Packs the keys into the destination (the data area) and returns the bytes written; keys that do not fit
  // raise 8965.
  int32_t CompressPageData(uint8_t* destination) const;
  // Unpacks a data area as read; see Read.
  void UnCompressPageData(const uint8_t* source);

 private:
  TNORVEXIndexFile* IndexFile() const;
  int32_t DataAreaSize() const;
  int32_t EntrySize() const { return FKeySize + 10; }
  uint8_t* Entry(int32_t n) const;
  bool IsLeaf() const {
    return FHeader.PageType == NORVEX_PAGE_LEAF || FHeader.PageType == NORVEX_PAGE_ROOT_LEAF;
  }
  bool IsUpper() const { return FHeader.PageType <= NORVEX_PAGE_INTERNAL; }
  bool KeepsStatistics() const { return IsUpper() && !FNoKeyStatistics && FHeader.NumberOfKeys > 0; }
  // Bytes entry n takes packed in a compressed leaf, from its counts (the first key shares nothing).
  int32_t PackedEntrySize(int32_t n) const;
  void SizeEntries(uint16_t count);
  [[noreturn]] void Corrupt() const;

  TNORVEXPageHeader FHeader;
  int32_t FCompressedSize = 0;  // in memory may pass the 16 bits of the header before a split
  uint16_t FKeySize = 0;
  bool FKeyUnique = false;
  uint8_t FKeyCompressionType = 0;
  bool FNoKeyStatistics = false;
};

}  // namespace norvex
