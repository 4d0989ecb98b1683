/*
 * Keeps one index page in memory as an array of fixed-size entries and converts it to and from its
 * packed disk form. Read decrypts a block, checks and unpacks it; Write packs, adds the header and
 * encrypts. In between, callers insert, update and delete keys by number, counted from 1. Each
 * entry remembers how far its key can be shortened, and CalculateCompressedSize keeps those counts
 * and the packed total current; it has to run after InsertKey but before DeleteKey.
 * PageDataOverflowed then tells from the total or the key count whether the page still fits its
 * block.
 */
#include "engine/storage/index_page.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/bytes.h"
#include "engine/foundation/numeric_utils.h"
#include "engine/storage/index_file.h"

namespace norvex {

namespace {

// Entry offsets behind the key.
constexpr int32_t kNumber = 0;
// Present in each entry in memory, but written to disk just for pages above the leaves whose index
// keeps key statistics.
constexpr int32_t kLowerCount = 4;
// How many leading bytes the key shares with the key before it. Packing may leave them out, and
// unpacking copies them from that previous entry.
constexpr int32_t kDuplicates = 8;
// How many bytes packing may cut from the end of the key or, in an index that is not unique, from
// just before its last four bytes.
constexpr int32_t kTrailing = 9;

}  // namespace

// The entry area is allocated by the first key or unpacking, at the size the entries need (SizeEntries), so
// that a new page does not first take a block-sized area only to trade it for a larger one.
TNORVEXPage::TNORVEXPage(TNORVEXIndexFile* indexFile) : TNORVEXBuffer(indexFile, TUnsized{}) {}

// The cast holds because the constructor accepts nothing but a TNORVEXIndexFile.
TNORVEXIndexFile* TNORVEXPage::IndexFile() const { return static_cast<TNORVEXIndexFile*>(FBufferedFile); }

int32_t TNORVEXPage::DataAreaSize() const { return IndexFile()->GetBufferSize(); }

// The checks in this class count on this call not returning: Entry, for one, would go on to
// compute an address from the number it has just refused.
void TNORVEXPage::Corrupt() const { IndexFile()->CorruptError(); }

uint8_t* TNORVEXPage::Entry(int32_t n) const {
  // A data page holds no entries whatever its key count says (a damaged one may be met in a B-tree walk).
  if (n < 1 || n > FHeader.NumberOfKeys || FHeader.PageType == NORVEX_PAGE_DATA) Corrupt();
  // The header's count may come from disk before the area is sized for it, so the area is checked
  // too. The product is 64 bits wide because 65535 long entries exceed 32 bits.
  if (static_cast<int64_t>(n) * EntrySize() > FSize) Corrupt();
  return FBuffer + static_cast<int64_t>(n - 1) * EntrySize();
}

// Sets the used size to count entries and grows the allocation when needed. With 5-byte keys in a
// 1011-byte data area a leaf takes 1011 / 9 = 112 keys unpacked, so the first insertion makes room
// for 113.
void TNORVEXPage::SizeEntries(uint16_t count) {
  const int32_t n = count * EntrySize();
  if (n <= 0) {
    FSize = 0;  // keeps the allocation for the next key
    return;
  }
  if (n > FBufferSize) {
    // The key area is allocated once for the entries a page holds before the cursor splits it (one more than
    // the data area takes unpacked, the key whose insertion overflows it), so that inserting keys one at a
    // time does not reallocate for each; a compressed leaf that packs more keys than that doubles its area.
    const int64_t full = (static_cast<int64_t>(GetMaximumKeys()) + 1) * EntrySize();
    const int64_t grown = std::max<int64_t>({n, full, 2 * int64_t{FBufferSize}});
    // Nothing beyond 65535 entries is useful, since the key count has 16 bits.
    ResizeFileBuffer(static_cast<int32_t>(std::min<int64_t>(grown, int64_t{UINT16_MAX} * EntrySize())));
  }
  SetSize(n);
}

// The key layout is copied along with the entries, because their offsets depend on the key size.
// The file this page belongs to is not changed here.
void TNORVEXPage::Copy(const TNORVEXBuffer& other) {
  const auto* page = dynamic_cast<const TNORVEXPage*>(&other);
  if (page == nullptr) {
    TNORVEXBuffer::Copy(other);
    return;
  }
  FIsDirty = page->FIsDirty;
  FNumber = page->FNumber;
  FHeader = page->FHeader;
  FCompressedSize = page->FCompressedSize;
  FKeySize = page->FKeySize;
  FKeyUnique = page->FKeyUnique;
  FKeyCompressionType = page->FKeyCompressionType;
  FNoKeyStatistics = page->FNoKeyStatistics;
  if (page->FSize > 0) {
    SetSize(page->FSize);
    std::memcpy(FBuffer, page->FBuffer, static_cast<size_t>(page->FSize));
  } else {
    FSize = 0;
  }
  NoteReplaceable();
}

// Takes the key properties from the definition in that slot. They are copies, so a later change to
// the definition does not reach the page until it is initialized again. A position beyond the
// slots gives a page without keys.
void TNORVEXPage::Initialize(uint8_t definitionPosition) {
  TNORVEXBuffer::Initialize(definitionPosition);
  FSize = 0;
  FHeader = TNORVEXPageHeader();
  FCompressedSize = 0;
  if (definitionPosition < NORVEX_INDEX_SLOTS) {
    const TNORVEXIndexDefinition& d = IndexFile()->GetIndexDefinition(definitionPosition);
    FKeySize = d.KeySize;
    FKeyUnique = d.KeyUnique;
    FKeyCompressionType = d.KeyCompressionType;
    FNoKeyStatistics = d.NoKeyStatistics;
  } else {
    FKeySize = 0;
    FKeyUnique = false;
    FKeyCompressionType = 0;
    FNoKeyStatistics = false;
  }
}

// Used for data pages, which hold raw bytes filling the whole data area instead of entries.
void TNORVEXPage::AllocateBuffer() { SetSize(DataAreaSize()); }

// ---- Disk form ----

void TNORVEXPage::Read(uint8_t* source) {
  // A page that is in use or has unsaved changes keeps its contents, so reading never overwrites
  // them.
  if (FUseCount > 0 || FIsDirty) return;
  if (FReadFlag) {
    FReadFlag = false;
    return;
  }
  TNORVEXIndexFile* file = IndexFile();
  // Decryption works in place on the caller's block and covers the page header, so it must come
  // before ReadPageHeader.
  if (file->TableManager()->GetEncrypted()) file->TableManager()->Decrypt(source, file->GetIOBlockSize());
  TNORVEXPageHeader header;
  ReadPageHeader(source, header);
  // Unpacking takes the type and key count from FHeader, so the new header goes in first. If the
  // checks refuse the page, the old header is put back and still fits the old entries, because
  // nothing is placed before the checks are done.
  const TNORVEXPageHeader kept = FHeader;
  FHeader = header;
  try {
    UnCompressPageData(source + NORVEX_PAGE_HEADER_SIZE);
  } catch (...) {
    FHeader = kept;
    throw;
  }
  // The packed size is taken from the keys themselves, so that a damaged header cannot mislead the split.
  RecalculateTotalCompressedSize();
  FIsDirty = false;
}

void TNORVEXPage::Write(uint8_t* destination) {
  TNORVEXIndexFile* file = IndexFile();
  const int32_t packed = CompressPageData(destination + NORVEX_PAGE_HEADER_SIZE);
  // The unused rest is zeroed so that the block carries no leftovers of earlier contents. One
  // uncompressed 5-byte key packs to 9 bytes, leaving 1002 zeros in a 1011-byte area.
  std::memset(destination + NORVEX_PAGE_HEADER_SIZE + packed, 0,
              static_cast<size_t>(DataAreaSize() - packed));
  TNORVEXPageHeader header = FHeader;
  header.CompressedSize =
      IsLeaf() && FKeyCompressionType != NORVEX_KEY_COMPRESS_NONE ? static_cast<uint16_t>(packed) : 0;
  WritePageHeader(destination, header);
  if (file->TableManager()->GetEncrypted())
    file->TableManager()->Encrypt(destination, file->GetIOBlockSize());
  // Reached after packing and encryption have succeeded, so a page that fails on the way stays
  // marked as dirty.
  FWriteFlag = false;
  FIsDirty = false;
}

// Packs the entries one after another and returns the bytes used; a data page is copied as it is
// and counts as the full area. The layout must stay in step with UnCompressPageData and
// PackedEntrySize.
int32_t TNORVEXPage::CompressPageData(uint8_t* destination) const {
  const int32_t area = DataAreaSize();
  if (FHeader.PageType == NORVEX_PAGE_DATA) {
    const int32_t n = std::min(FSize, area);
    if (n > 0) std::memcpy(destination, FBuffer, static_cast<size_t>(n));
    std::memset(destination + n, 0, static_cast<size_t>(area - n));
    return area;
  }
  const int32_t k = FKeySize;
  int32_t at = 0;
  // Each piece is checked against the room that is left before it is placed.
  auto put = [&](const uint8_t* bytes, int32_t count) {
    // A count turns negative when the duplicate and trailing bytes together exceed the key.
    // Without the check, the cast to size_t would make it enormous.
    if (count < 0 || count > area - at) Corrupt();
    std::memcpy(destination + at, bytes, static_cast<size_t>(count));
    at += count;
  };
  auto putByte = [&](uint8_t value) { put(&value, 1); };
  for (int32_t n = 1; n <= FHeader.NumberOfKeys; ++n) {
    const uint8_t* e = Entry(n);
    if (!IsLeaf()) {
      // Key and record number go out in one copy, since the number lies directly behind the key.
      put(e, k + 4);
      if (!FNoKeyStatistics) put(e + k + kLowerCount, 4);
      continue;
    }
    // The first key has no predecessor on the page to take bytes from, so it is written in full
    // whatever its entry says.
    const int32_t d = n == 1 ? 0 : e[k + kDuplicates];
    const int32_t t = e[k + kTrailing];
    switch (FKeyCompressionType) {
      case NORVEX_KEY_COMPRESS_DUPLICATE:
        putByte(static_cast<uint8_t>(d));
        // With keys 1 0 0 0 7 and 1 0 0 0 9 the second has d = 4: it packs to the count, the byte
        // 9 and the record number, 6 bytes instead of 9.
        put(e + d, k - d);
        break;
      case NORVEX_KEY_COMPRESS_TRAILING:
        putByte(static_cast<uint8_t>(t));
        // The last four bytes of a key that is not unique are kept whole, and the cut is made just
        // before them.
        if (FKeyUnique) {
          put(e, k - t);
        } else {
          put(e, k - 4 - t);
          put(e + k - 4, 4);
        }
        break;
      case NORVEX_KEY_COMPRESS_FULL:
        putByte(static_cast<uint8_t>(d));
        putByte(static_cast<uint8_t>(t));
        // With fewer than five bytes left after the shared ones, there is nothing to cut before
        // the last four, so the rest is stored in one piece. The reader decides with the same
        // limit.
        if (FKeyUnique || k - d < 5) {
          put(e + d, k - d - t);
        } else {
          put(e + d, k - 4 - t - d);
          put(e + k - 4, 4);
        }
        break;
      default:
        put(e, k);
        break;
    }
    put(e + k + kNumber, 4);
  }
  return at;
}

void TNORVEXPage::UnCompressPageData(const uint8_t* source) {
  const int32_t area = DataAreaSize();
  const uint8_t type = FHeader.PageType;
  if (type > NORVEX_PAGE_DATA) Corrupt();
  if (type == NORVEX_PAGE_DATA) {
    AllocateBuffer();
    std::memcpy(FBuffer, source, static_cast<size_t>(area));
    return;
  }
  const int32_t k = FKeySize;
  const int32_t count = FHeader.NumberOfKeys;
  const bool leaf = IsLeaf();
  const uint8_t c = leaf ? FKeyCompressionType : NORVEX_KEY_COMPRESS_NONE;
  if (leaf && c > NORVEX_KEY_COMPRESS_FULL) Corrupt();

  // The fewest bytes a key can take packed: the key count must fit the data area before anything is sized.
  int64_t least = k + 4;
  if (!leaf && !FNoKeyStatistics) least += 4;
  if (c == NORVEX_KEY_COMPRESS_DUPLICATE || c == NORVEX_KEY_COMPRESS_TRAILING) least = 5;
  if (c == NORVEX_KEY_COMPRESS_FULL) least = 6;
  // This stops an absurd count before memory is taken for it: at 9 bytes a key, 112 keys need 1008
  // of 1011 bytes and pass, while 113 need 1017 and are refused.
  if (count * least > area) Corrupt();

  // The shape of each packed key: its counts, and the key bytes stored before the record ID's 4.
  struct TShape {
    int32_t d, t, stored;
    // True when the last four bytes of the key are stored apart, behind the shortened part.
    bool id;
  };
  // Reads the count bytes of packed key n and rejects combinations that would give a negative
  // length. Both passes use it, so what was checked is also what gets placed.
  auto shape = [&](int32_t n, const uint8_t* p) {
    TShape s{0, 0, k, false};
    if (c == NORVEX_KEY_COMPRESS_DUPLICATE) {
      s.d = n == 1 ? 0 : p[0];
      if (s.d > k) Corrupt();
      s.stored = k - s.d;
    } else if (c == NORVEX_KEY_COMPRESS_TRAILING) {
      s.t = p[0];
      if (s.t > k || (!FKeyUnique && s.t > k - 4)) Corrupt();
      s.id = !FKeyUnique;
      s.stored = FKeyUnique ? k - s.t : k - 4 - s.t;
    } else if (c == NORVEX_KEY_COMPRESS_FULL) {
      s.d = n == 1 ? 0 : p[0];
      s.t = p[1];
      if (s.d > k || s.t > k || s.d + s.t > k) Corrupt();
      // For k = 10 and d = 4 in an index that is not unique, six bytes remain, so the last four
      // are stored apart and t may be at most 2.
      s.id = !FKeyUnique && k - s.d >= 5;
      if (s.id && s.d + s.t > k - 4) Corrupt();
      s.stored = s.id ? k - 4 - s.t - s.d : k - s.d - s.t;
    }
    return s;
  };
  const int32_t countBytes = c == NORVEX_KEY_COMPRESS_FULL ? 2 : (c == NORVEX_KEY_COMPRESS_NONE ? 0 : 1);
  const int32_t tail = leaf ? 4 : (FNoKeyStatistics ? 4 : 8);
  auto packedSize = [&](const TShape& s) { return countBytes + s.stored + (s.id ? 4 : 0) + tail; };

  // First pass: every count and every entry checked against what is left, nothing placed.
  int32_t at = 0;
  for (int32_t n = 1; n <= count; ++n) {
    // The count bytes must be known to lie inside the area before shape reads them.
    if (countBytes > area - at) Corrupt();
    const TShape s = shape(n, source + at);
    const int32_t size = packedSize(s);
    if (size > area - at) Corrupt();
    at += size;
  }

  // Second pass: the entries. A page read from the file takes an area for the keys it holds: most are only
  // read, and the first key inserted grows it to a full page's area (SizeEntries).
  if (const int32_t needed = count * EntrySize(); needed > FBufferSize) ResizeFileBuffer(needed);
  SizeEntries(static_cast<uint16_t>(count));
  // Fields that the packed form lacks, such as the lower count in a leaf, read as zero instead of
  // old contents.
  if (FSize > 0) std::memset(FBuffer, 0, static_cast<size_t>(FSize));
  at = 0;
  for (int32_t n = 1; n <= count; ++n) {
    const uint8_t* p = source + at;
    const TShape s = shape(n, p);
    p += countBytes;
    uint8_t* e = FBuffer + static_cast<int64_t>(n - 1) * EntrySize();
    // The shared bytes come from the entry before, already complete in this pass, so entries must
    // be built in ascending order. The first key has d = 0 and never reaches in front of the area.
    if (s.d > 0) std::memcpy(e, e - EntrySize(), static_cast<size_t>(s.d));
    std::memcpy(e + s.d, p, static_cast<size_t>(s.stored));
    p += s.stored;
    // Puts the cut bytes back behind the stored ones. When the last four were stored apart, this
    // fills exactly up to k - 4.
    FillTrail(e + s.d + s.stored, s.t);
    if (s.id) {
      std::memcpy(e + k - 4, p, 4);
      p += 4;
    }
    std::memcpy(e + k + kNumber, p, 4);
    p += 4;
    if (!leaf && !FNoKeyStatistics) std::memcpy(e + k + kLowerCount, p, 4);
    // The counts stay with the entry because PackedEntrySize and the next Write use them without
    // comparing keys again.
    e[k + kDuplicates] = static_cast<uint8_t>(s.d);
    e[k + kTrailing] = static_cast<uint8_t>(s.t);
    at += packedSize(s);
  }
}

// ---- Header fields ----

void TNORVEXPage::SetPageType(uint8_t value) {
  if (FHeader.PageType == value) return;
  FHeader.PageType = value;
  FIsDirty = true;
}

// Also resizes the entries, so a smaller number drops the keys at the end of the page.
void TNORVEXPage::SetNumberOfKeys(uint16_t value) {
  if (FHeader.NumberOfKeys != value) FIsDirty = true;
  FHeader.NumberOfKeys = value;
  SizeEntries(value);
}

void TNORVEXPage::SetLeftNumber(int32_t value) {
  if (FHeader.LeftNumber == value) return;
  FHeader.LeftNumber = value;
  FIsDirty = true;
}

void TNORVEXPage::SetRightNumber(int32_t value) {
  if (FHeader.RightNumber == value) return;
  FHeader.RightNumber = value;
  FIsDirty = true;
}

// ---- Entries ----

uint8_t* TNORVEXPage::GetKey(int32_t n) const { return Entry(n); }

// An empty page answers 0 for whatever n is asked; otherwise n must lie from 1 to the number of
// keys.
int32_t TNORVEXPage::GetRecordNumber(int32_t n) const {
  if (FHeader.NumberOfKeys == 0) return 0;
  return GetI32(Entry(n) + FKeySize + kNumber);
}

void TNORVEXPage::SetRecordNumber(int32_t n, int32_t value) {
  if (FHeader.NumberOfKeys == 0) return;
  PutI32(Entry(n) + FKeySize + kNumber, value);
  FIsDirty = true;
}

// On entry position is the number of keys that stay in front of the new one; on return it is the
// new key's own number. With three keys and position 1, two entries move up and the new key
// becomes number 2.
void TNORVEXPage::InsertKey(const void* key, int32_t& position) {
  const int32_t count = FHeader.NumberOfKeys;
  if (position < 0 || position > count || count == UINT16_MAX) Corrupt();
  SizeEntries(static_cast<uint16_t>(count + 1));
  // The count is raised before Entry is called, because Entry refuses a number above it and a key
  // added at the end would fail.
  FHeader.NumberOfKeys = static_cast<uint16_t>(count + 1);
  uint8_t* e = Entry(position + 1);
  const size_t after = static_cast<size_t>(count - position) * static_cast<size_t>(EntrySize());
  std::memmove(e + EntrySize(), e, after);
  // Record number, lower count and compression counts start at zero; the caller sets them
  // afterwards.
  std::memset(e, 0, static_cast<size_t>(EntrySize()));
  std::memcpy(e, key, FKeySize);
  ++position;
  FIsDirty = true;
}

// Replaces the key bytes alone. The record number, lower count and compression counts of the entry
// stay as they were.
void TNORVEXPage::UpdateKey(const void* key, int32_t n) {
  std::memcpy(Entry(n), key, FKeySize);
  FIsDirty = true;
}

// Afterwards position names the key that followed the deleted one. Deleting the last of three
// gives 2, and deleting the sole key gives 0. On an empty page Entry reports corruption.
void TNORVEXPage::DeleteKey(int32_t& position) {
  const int32_t count = FHeader.NumberOfKeys;
  uint8_t* e = Entry(position);
  const size_t after = static_cast<size_t>(count - position) * static_cast<size_t>(EntrySize());
  std::memmove(e, e + EntrySize(), after);
  FHeader.NumberOfKeys = static_cast<uint16_t>(count - 1);
  SizeEntries(FHeader.NumberOfKeys);
  if (position > FHeader.NumberOfKeys) position = FHeader.NumberOfKeys;
  FIsDirty = true;
}

// ---- Key statistics ----

int32_t TNORVEXPage::GetLowerKeyCount(int32_t n) const {
  if (FHeader.PageType > NORVEX_PAGE_INTERNAL) return 1;
  if (FHeader.NumberOfKeys == 0) return 0;
  return GetI32(Entry(n) + FKeySize + kLowerCount);
}

// Does nothing on a page that keeps no statistics, so callers need not ask first.
void TNORVEXPage::SetLowerKeyCount(int32_t n, int32_t value) {
  if (!KeepsStatistics()) return;
  PutI32(Entry(n) + FKeySize + kLowerCount, value);
  FIsDirty = true;
}

void TNORVEXPage::IncLowerKeyCount(int32_t n) {
  if (KeepsStatistics()) SetLowerKeyCount(n, GetLowerKeyCount(n) + 1);
}

void TNORVEXPage::DecLowerKeyCount(int32_t n) {
  if (KeepsStatistics()) SetLowerKeyCount(n, GetLowerKeyCount(n) - 1);
}

// The sum is 64 bits wide because each of the counts it adds may use 32.
int64_t TNORVEXPage::GetTotalLowerKeyCount() const {
  if (FHeader.PageType > NORVEX_PAGE_INTERNAL) return FHeader.NumberOfKeys;
  int64_t total = 0;
  for (int32_t n = 1; n <= FHeader.NumberOfKeys; ++n) total += GetLowerKeyCount(n);
  return total;
}

// Counts the keys that come before entry n. With lower counts 10, 20 and 30, entry 3 has 30 keys
// before it and entry 1 has none; on a leaf it is simply n - 1.
int64_t TNORVEXPage::GetPageKeyCount(int32_t n) const {
  if (FHeader.PageType > NORVEX_PAGE_INTERNAL) return n - 1;
  int64_t total = 0;
  for (int32_t i = 1; i < n; ++i) total += GetLowerKeyCount(i);
  return total;
}

// ---- Compression bookkeeping ----

uint8_t TNORVEXPage::GetDuplicateByteCount(int32_t n) const { return Entry(n)[FKeySize + kDuplicates]; }

// Does not mark the page dirty: the count is derived from the keys, and the methods that change
// keys do the marking.
void TNORVEXPage::SetDuplicateByteCount(int32_t n, uint8_t value) {
  Entry(n)[FKeySize + kDuplicates] = value;
}

uint8_t TNORVEXPage::GetTrailingByteCount(int32_t n) const { return Entry(n)[FKeySize + kTrailing]; }

void TNORVEXPage::SetTrailingByteCount(int32_t n, uint8_t value) { Entry(n)[FKeySize + kTrailing] = value; }

uint8_t TNORVEXPage::CalculateDuplicateByteCount(int32_t a, int32_t b) const {
  if (a == 0) return 0;
  return GetDuplicateCount(GetKey(a), GetKey(b), FKeySize);
}

// The shared leading bytes are left out of the search, so the two counts cannot overlap. For a key
// of 10 that is not unique and has 3 shared bytes, the search starts at offset 5 and covers 7 - 4
// = 3 bytes.
uint8_t TNORVEXPage::CalculateTrailingByteCount(int32_t n, uint8_t duplicates) const {
  const int32_t rest = FKeySize - duplicates;
  const uint8_t* key = GetKey(n);
  if (FKeyUnique) return rest <= 0 ? 0 : GetTrailingCount(key + FKeySize - 1, static_cast<uint16_t>(rest));
  if (rest < 5) return 0;
  return GetTrailingCount(key + FKeySize - 5, static_cast<uint16_t>(rest - 4));
}

// Gives the size CompressPageData will produce, going by the stored counts. The 5 is one count
// byte plus the record number, and the 6 has two count bytes.
int32_t TNORVEXPage::PackedEntrySize(int32_t n) const {
  const int32_t d = n == 1 ? 0 : GetDuplicateByteCount(n);
  const int32_t t = GetTrailingByteCount(n);
  switch (FKeyCompressionType) {
    case NORVEX_KEY_COMPRESS_DUPLICATE:
      return FKeySize - d + 5;
    case NORVEX_KEY_COMPRESS_TRAILING:
      return FKeySize - t + 5;
    case NORVEX_KEY_COMPRESS_FULL:
      return FKeySize - d - t + 6;
    default:
      return FKeySize + 4;
  }
}

// For an insertion p is the new key, already in place; for a deletion it is the key about to go,
// still in place. In a duplicate-compressed leaf, a first key 1 0 0 0 7 adds 10 bytes, and 1 0 0 0
// 9 behind it adds 6.
void TNORVEXPage::CalculateCompressedSize(int32_t p, bool inserted, bool countsOnly) {
  const uint8_t c = FKeyCompressionType;
  if (!IsLeaf() || c == NORVEX_KEY_COMPRESS_NONE || c > NORVEX_KEY_COMPRESS_FULL) {
    FCompressedSize = 0;
    return;
  }
  // The counts of key n against the key before it (none: 0).
  auto recount = [&](int32_t n, int32_t previous) {
    const uint8_t d = c == NORVEX_KEY_COMPRESS_TRAILING ? 0 : CalculateDuplicateByteCount(previous, n);
    SetDuplicateByteCount(n, d);
    if (c != NORVEX_KEY_COMPRESS_DUPLICATE) SetTrailingByteCount(n, CalculateTrailingByteCount(n, d));
  };
  // A key's shared bytes depend on the key before it, so the following key must be measured again.
  // Trailing counts depend on no neighbour.
  const bool neighbour = c != NORVEX_KEY_COMPRESS_TRAILING && p + 1 <= FHeader.NumberOfKeys;
  int32_t change = 0;
  if (inserted) {
    recount(p, p - 1);
    change += PackedEntrySize(p);
    if (neighbour) {
      // The old size is taken off while the entry still has its old counts; recounting first would
      // lose the figure to subtract.
      change -= PackedEntrySize(p + 1);
      recount(p + 1, p);
      change += PackedEntrySize(p + 1);
    }
  } else {
    change -= PackedEntrySize(p);
    if (neighbour) {
      change -= PackedEntrySize(p + 1);
      // Once p is gone the following key stands behind p - 1, so it is measured against that one;
      // 0 means it becomes the first and shares nothing.
      recount(p + 1, p - 1);
      change += PackedEntrySize(p + 1);
    }
  }
  // With countsOnly the entries get their new counts but the page total stays as it is.
  if (!countsOnly) FCompressedSize += change;
}

void TNORVEXPage::RecalculateTotalCompressedSize() {
  FCompressedSize = 0;
  if (!IsLeaf() || FKeyCompressionType == NORVEX_KEY_COMPRESS_NONE ||
      FKeyCompressionType > NORVEX_KEY_COMPRESS_FULL)
    return;
  for (int32_t n = 1; n <= FHeader.NumberOfKeys; ++n) FCompressedSize += PackedEntrySize(n);
}

// Counts uncompressed entries. In 1011 bytes with 5-byte keys a leaf takes 1011 / 9 = 112, and an
// upper page with statistics 1011 / 13 = 77.
int32_t TNORVEXPage::GetMaximumKeys() const {
  const int32_t per = IsUpper() && !FNoKeyStatistics ? FKeySize + 8 : FKeySize + 4;
  return DataAreaSize() / per;
}

// A page may hold too much in memory for a while, and this tells the caller after an insertion. An
// exactly full page still fits. A data page has no entries and never overflows here.
bool TNORVEXPage::PageDataOverflowed() const {
  if (IsUpper() || (IsLeaf() && FKeyCompressionType == NORVEX_KEY_COMPRESS_NONE))
    return FHeader.NumberOfKeys > GetMaximumKeys();
  if (IsLeaf()) return FCompressedSize > DataAreaSize();
  return false;
}

}  // namespace norvex
