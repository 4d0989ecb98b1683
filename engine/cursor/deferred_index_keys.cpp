#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <stop_token>
#include <system_error>
#include <thread>

#include "engine/cursor/cursor.h"
#include "engine/cursor/page_hold.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/large_block.h"
#include "engine/storage/data_file.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/data_types.h"
#include "engine/storage/index_page.h"

// The primary index of a work table filled by appends, built once at the end.
//
// Appends to a table that only one cursor opens may leave the primary index's keys aside; at the end they are
// sorted by the index's own order and an empty index is built from them bottom-up: leaves filled left to
// right until the next key would overflow them, then each upper level from the first keys of the level below,
// until one page is left, the root. The tree holds the same keys in the same order as inserting them one at a
// time would give; only the pages' fill and numbering differ, which nobody else sees. Keys beyond a memory
// bound are put in early, and an index that already holds keys takes the rest one by one, in order. Records
// written in the order they came put their keys in one by one in that order, as their appends would have.

namespace norvex {

namespace {

// Key bytes left aside before they are put into the index, so that a huge table needs bounded memory.
constexpr size_t kDeferredKeyBytes = size_t{64} << 20;
// Bytes of records and keys held to be written in key order.
constexpr size_t kHeldRecordBytes = size_t{64} << 20;
// A list of held bytes that outgrows this reserves its whole bound at once: the address space is taken but
// only the pages written are ever touched, and the list is not copied again as it doubles.
constexpr size_t kGrowInPlaceBytes = size_t{1} << 20;
// Bytes of held records written to the end of a data file in one write.
constexpr size_t kHeldWriteBytes = size_t{1} << 20;
// How many records ahead of the one written the next ones are fetched into the processor's cache.
constexpr size_t kPrefetchDistance = 8;
// Held records from this many on have their hashes worked out on a second thread; fewer are hashed in line.
constexpr size_t kHashAheadRecords = 2048;
// Records hashed ahead between two reports to the writer.
constexpr size_t kHashAheadStride = 64;

// Room for `count` entries; a large room is offered large pages.
template <typename T>
void ReserveLarge(std::vector<T>& list, size_t count) {
  if (count <= list.capacity()) return;
  list.reserve(count);
  AdviseLargePages(list.data(), list.capacity() * sizeof(T));
}

// Makes room for `count` more bytes in a list bounded by about `bound` bytes, reserving the bound once the list
// is large.
void MakeRoomBounded(std::vector<uint8_t>& list, size_t count, size_t bound) {
  if (list.size() + count > list.capacity() && list.capacity() >= kGrowInPlaceBytes)
    ReserveLarge(list, std::max(bound, list.size() + count));
}

// Appends bytes to a list bounded as above.
void AppendBounded(std::vector<uint8_t>& list, const uint8_t* bytes, size_t count, size_t bound) {
  MakeRoomBounded(list, count, bound);
  list.insert(list.end(), bytes, bytes + count);
}

// One entry of the level above: the first key of a page, its number and the keys below it.
struct TPageEntry {
  size_t KeyAt = 0;  // offset in the level's key bytes
  int32_t Page = 0;
  int64_t Count = 0;
};

// Writes one level of the tree from entries in key order, page after page, linked to their neighbours.
class TLevelWriter {
 public:
  TLevelWriter(TNORVEXCursor& cursor, bool upper)
      : FCursor(cursor), FUpper(upper), FPage(cursor, nullptr), FLeft(cursor, nullptr) {}

  void Add(const uint8_t* key, int32_t number, int64_t lowerCount) {
    if (FPage.get() == nullptr) StartPage();
    if (Put(key, number, lowerCount)) return;
    // The key does not fit: it starts the next page.
    StartPage();
    if (!Put(key, number, lowerCount)) FCursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
  }

  // Closes the last page; the entries of the level above, their keys in FirstKeys.
  std::vector<TPageEntry> Finish() {
    ClosePage();
    FLeft.Reset(nullptr);
    return std::move(FEntries);
  }
  const std::vector<uint8_t>& FirstKeys() const { return FFirstKeys; }

  // Makes the level's only page the root.
  void MarkRoot(int32_t number) {
    TNORVEXPage* page = nullptr;
    if (!FCursor.GetPage(number, page)) FCursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    page->SetPageType(FUpper ? NORVEX_PAGE_ROOT : NORVEX_PAGE_ROOT_LEAF);
    FCursor.PutPage(page);
  }

 private:
  // Appends the entry to the current page; false (the page as before) when it would overflow it.
  bool Put(const uint8_t* key, int32_t number, int64_t lowerCount) {
    TNORVEXPage& page = *FPage.get();
    int32_t position = page.GetNumberOfKeys();
    page.InsertKey(key, position);
    page.SetRecordNumber(position, number);
    if (FUpper) page.SetLowerKeyCount(position, static_cast<int32_t>(lowerCount));
    page.CalculateCompressedSize(position, true, false);
    if (!page.PageDataOverflowed()) {
      FCount += lowerCount;
      return true;
    }
    if (position == 1) FCursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    page.CalculateCompressedSize(position, false, false);
    page.DeleteKey(position);
    return false;
  }

  void StartPage() {
    ClosePage();
    TNORVEXPage* page = nullptr;
    if (!FCursor.GetNextFreePage(page)) FCursor.RaiseCursorError(NORVEX_INDEXCORRUPT);
    FPage.Reset(page);
    page->SetPageType(FUpper ? NORVEX_PAGE_INTERNAL : NORVEX_PAGE_LEAF);
    page->SetLeftNumber(0);
    page->SetRightNumber(0);
    if (FLeft.get() != nullptr) {
      FLeft->SetRightNumber(page->Number());
      page->SetLeftNumber(FLeft->Number());
    }
  }

  // The current page becomes the left neighbour of the next; its entry goes to the level above.
  void ClosePage() {
    if (FPage.get() == nullptr) return;
    TNORVEXPage* page = FPage.get();
    page->SetIsDirty(true);
    TPageEntry entry;
    entry.KeyAt = FFirstKeys.size();
    entry.Page = page->Number();
    entry.Count = FCount;
    FFirstKeys.insert(FFirstKeys.end(), page->GetKey(1), page->GetKey(1) + page->KeySize());
    FEntries.push_back(entry);
    FCount = 0;
    FLeft.Reset(FPage.Release());
  }

  TNORVEXCursor& FCursor;
  bool FUpper;
  TPageHold FPage;
  TPageHold FLeft;
  int64_t FCount = 0;
  std::vector<TPageEntry> FEntries;
  std::vector<uint8_t> FFirstKeys;
};

// The hashes of held records in the order they are written, worked out on a second thread while the writer
// lays out the blocks: a hash depends on its record's bytes alone, which nobody changes while the records are
// written. Without a thread to be had, or for a few records, all are hashed before the first is asked for.
class THashesAhead {
 public:
  // The held records lie recordSize bytes apart; each hash covers the physical record's hashSize bytes.
  THashesAhead(const std::vector<uint8_t>& held, size_t recordSize, int32_t hashSize,
               const std::vector<uint32_t>* order, size_t count, const TNORVEXCursor::THashedBytes& hashed)
      : FHeld(held),
        FRecordSize(recordSize),
        FHashSize(hashSize),
        FOrder(order),
        FCount(count),
        FHashed(hashed),
        FDigests(count),
        FWork(static_cast<size_t>(hashSize)) {
    if (count >= kHashAheadRecords) {
      try {
        FThread = std::jthread([this](std::stop_token stop) { Run(stop); });
        return;
      } catch (const std::system_error&) {
        // No thread: the hashes are worked out here.
      }
    }
    Run({});
  }
  THashesAhead(const THashesAhead&) = delete;
  THashesAhead& operator=(const THashesAhead&) = delete;
  // The thread stops at its next report and is joined.
  ~THashesAhead() = default;

  // The hash of the n-th record written (0-based), once it is worked out.
  const TMD5Digest& Get(size_t n) {
    size_t done = FDone.load(std::memory_order_acquire);
    while (done <= n) {
      FDone.wait(done, std::memory_order_acquire);
      done = FDone.load(std::memory_order_acquire);
    }
    return FDigests[n];
  }

 private:
  void Run(std::stop_token stop) {
    for (size_t n = 0; n < FCount && !stop.stop_requested();) {
      const size_t end = std::min(FCount, n + kHashAheadStride);
      for (; n < end; ++n) {
        const size_t k = FOrder != nullptr ? (*FOrder)[n] : n;
        const uint8_t* record = FHeld.data() + k * FRecordSize;
        TNORVEXCursor::HashRecordBytes(record, FHashSize, FHashed, FWork.data(), FDigests[n]);
      }
      FDone.store(end, std::memory_order_release);
      FDone.notify_one();
    }
  }

  const std::vector<uint8_t>& FHeld;
  const size_t FRecordSize;
  const int32_t FHashSize;
  const std::vector<uint32_t>* FOrder;
  const size_t FCount;
  const TNORVEXCursor::THashedBytes& FHashed;
  // Made here, so that the thread allocates nothing: nothing it does can fail.
  std::vector<TMD5Digest> FDigests;
  std::vector<uint8_t> FWork;
  std::atomic<size_t> FDone{0};
  std::jthread FThread;  // last: joined before the members it reads go
};

}  // namespace

bool TNORVEXCursor::DeferPrimaryKeys(size_t arrivalBytes) {
  if (FDeferKeys) return true;
  if (IsRemote() || !FExclusive || FTableManager == nullptr || !FTableManager->GetPrivate() ||
      GetIndexCount() != 0)
    return false;
  FDeferKeys = true;
  FDeferredKeys.clear();
  FDeferredSlots.clear();
  FHoldRecords = GetBlobFieldCount() == 0 && FSuppressTriggers && !FHasValidityChecks && !FCachedUpdates;
  FArrivalBytes = arrivalBytes;
  FHeldAsTheyCame = arrivalBytes > 0;
  FHeldRecords.clear();
  FHeldKeys.clear();
  return true;
}

void TNORVEXCursor::AppendInKeyOrder(uint8_t* recordBuffer) {
  if (!FHoldRecords) return AppendRecord(recordBuffer, false, true, false, true, false);
  CheckNotReadOnly();
  // The record ID the append would give now; the hash is computed when the record is written.
  SetRecordID(recordBuffer, false);
  SetRecordID(recordBuffer, true);
  const size_t bound =
      FArrivalBytes != 0 ? FArrivalBytes : (FHeldRecordBytes != 0 ? FHeldRecordBytes : kHeldRecordBytes);
  AppendBounded(FHeldRecords, recordBuffer, FRecordSize, bound + FRecordSize);
  const uint8_t previous = FIndexPos;
  InternalSetIndexPos(0);
  const size_t at = FHeldKeys.size();
  MakeRoomBounded(FHeldKeys, FKeySize, bound + FKeySize);
  FHeldKeys.resize(at + FKeySize);
  GetKeyValues(recordBuffer, FHeldKeys.data() + at);
  InternalSetIndexPos(previous);
  if (FHeldRecords.size() + FHeldKeys.size() >= bound) {
    // Past the bound the records go out in the order they came, a bound's worth at a time, as appending each
    // one as it comes would write them; the next ones are held in the same room.
    AppendHeldRecords(nullptr);
    FHoldRecords = true;
    FHeldAsTheyCame = true;
  }
}

void TNORVEXCursor::AppendHeldRecords(const std::vector<uint32_t>* order) {
  FHoldRecords = false;
  const size_t count = FRecordSize == 0 ? 0 : FHeldRecords.size() / FRecordSize;
  std::vector<uint8_t> held = std::move(FHeldRecords);
  FHeldRecords = {};
  std::vector<uint8_t> heldKeys = std::move(FHeldKeys);
  FHeldKeys = {};
  if (count == 0) return;
  // Once written, the lists' room is the cursor's again (cleared, so that nothing is written twice).
  struct TGiveRoomBack {
    TNORVEXCursor& Cursor;
    std::vector<uint8_t>& Held;
    std::vector<uint8_t>& HeldKeys;
    ~TGiveRoomBack() {
      Held.clear();
      HeldKeys.clear();
      Cursor.FHeldRecords = std::move(Held);
      Cursor.FHeldKeys = std::move(HeldKeys);
    }
  } giveRoomBack{*this, held, heldKeys};
  // The records carry the IDs they were given as they came; the last ID given stays the table's.
  const int32_t lastID = GetLastRecordID();
  const bool suppressed = FSuppressRecordIDs;
  FSuppressRecordIDs = true;
  struct TRestore {
    TNORVEXCursor& Cursor;
    bool Suppressed;
    int32_t LastID;
    ~TRestore() {
      Cursor.FSuppressRecordIDs = Suppressed;
      try {
        Cursor.SetLastRecordID(LastID);
      } catch (...) {
        // The append's own failure is what the caller hears of.
      }
    }
  } restore{*this, suppressed, lastID};
  // Each append gives its key to the deferred list: room for all of them (up to the list's bound) is taken
  // once.
  if (FDeferKeys) {
    const size_t keys = std::min(count, kDeferredKeyBytes / std::max<size_t>(FKeySize, 1) + 1);
    ReserveLarge(FDeferredKeys, FDeferredKeys.size() + keys * FKeySize);
    ReserveLarge(FDeferredSlots, FDeferredSlots.size() + keys);
  }
  if (CanWriteHeldRecordsAtEnd()) return WriteHeldRecordsAtEnd(held, heldKeys, order, count);
  const size_t recordSize = FRecordSize;
  for (size_t n = 0; n < count; ++n) {
    const size_t k = order != nullptr ? (*order)[n] : n;
    // Records in key order are read from all over the held bytes: the ones a few appends ahead are fetched
    // while this one is written.
    if (order != nullptr && n + kPrefetchDistance < count) {
      const uint8_t* ahead = held.data() + (*order)[n + kPrefetchDistance] * recordSize;
      __builtin_prefetch(ahead);
      __builtin_prefetch(ahead + recordSize - 1);
    }
    // The keys are unique: each ends in a record ID given as the records came.
    AppendRecord(held.data() + k * FRecordSize, false, true, true, true, false);
  }
}

bool TNORVEXCursor::CanWriteHeldRecordsAtEnd() {
  // A cursor that holds records has no BLOB fields, triggers, validity checks or cached updates (see
  // DeferPrimaryKeys); the primary index is its only one and its keys are deferred.
  return FDeferKeys && FExclusive && !IsRemote() && FTableManager->GetPrivate() && !FTableManager->InTransaction() &&
         FTableManager->DataFile().Exclusive() &&
         GetIndexCount() == 0 && TextIndexedFields().empty() &&
         GetNextFreeRecordNumber() == FTableManager->GetPhysicalRecordsUsed() + 1;
}

void TNORVEXCursor::WriteHeldRecordsAtEnd(const std::vector<uint8_t>& held, const std::vector<uint8_t>& heldKeys,
                                           const std::vector<uint32_t>* order, size_t count) {
  CheckNotReadOnly();
  DatabaseManager().CheckTransactionLost();
  WriteLockTable();
  struct TUnlock {
    TNORVEXCursor& Cursor;
    ~TUnlock() {
      try {
        Cursor.WriteUnlockTable();
      } catch (...) {
        // The write's own failure is what the caller hears of.
      }
    }
  } unlock{*this};
  TNORVEXDataFile& file = FTableManager->DataFile();
  const size_t blockSize = static_cast<size_t>(file.GetIOBlockSize());
  const size_t recordSize = FRecordSize;
  // Blocks go out a megabyte at a time; the block image of each record is made by a record buffer of the file,
  // as the cache makes it (zeros past the record, encrypted when the table is).
  const size_t perWrite = std::max<size_t>(1, kHeldWriteBytes / std::max<size_t>(blockSize, 1));
  std::vector<uint8_t> blocks(std::min(count, perWrite) * blockSize);
  std::unique_ptr<TNORVEXRecord> image = FTableManager->CreateRecord();
  uint8_t* record = image->Buffer();
  InternalSetIndexPos(0);
  THashedBytes hashed;
  HashedBytes(hashed);
  THashesAhead hashes(held, recordSize, GetPhysicalRecordSize(), order, count, hashed);
  const std::vector<int32_t> autoIncFields = AutoIncFieldPositions();
  const size_t keySize = FKeySize;
  int32_t slot = FTableManager->GetPhysicalRecordsUsed();
  for (size_t from = 0; from < count; from += perWrite) {
    const size_t to = std::min(count, from + perWrite);
    for (size_t n = from; n < to; ++n) {
      const size_t k = order != nullptr ? (*order)[n] : n;
      if (order != nullptr && n + kPrefetchDistance < count) {
        const uint8_t* ahead = held.data() + (*order)[n + kPrefetchDistance] * recordSize;
        __builtin_prefetch(ahead);
        __builtin_prefetch(ahead + recordSize - 1);
      }
      ++slot;
      // The record is made in the image itself, which Write stores (and enciphers) into the block.
      image->CopyBuffer(held.data() + k * recordSize);
      image->SetOriginalNumber(0);
      image->SetHash(hashes.Get(n));
      image->SetStatus(NORVEX_RECORD_ACTIVE);
      image->SetNumber(slot);
      for (int32_t pos : autoIncFields) FollowAutoIncField(record, pos);
      SetRecordID(record, true);
      // The key was taken as the record was held; neither step above changes the record.
      AddAppendedKey(heldKeys.data() + k * keySize, slot);
      image->Write(blocks.data() + (n - from) * blockSize);
    }
    file.AppendBlocks(blocks.data(), static_cast<int32_t>(to - from));
    for (size_t n = from; n < to; ++n) FTableManager->IncRecordCount();
  }
  // The last record written is the current one, as after an append.
  FCurrentRecord->Copy(*image);
  FCurrentRecord->SetSize(FRecordSize);
  FCurRecordNumber = slot;
}

void TNORVEXCursor::AddAppendedKey(const uint8_t* key, int32_t recordNumber) {
  if (!FDeferKeys) return AddIndexKey(key, recordNumber);
  AppendBounded(FDeferredKeys, key, FKeySize, kDeferredKeyBytes + FKeySize);
  FDeferredSlots.push_back(recordNumber);
  if (FDeferredKeys.size() >= kDeferredKeyBytes) PutSortedKeys();
}

void TNORVEXCursor::InsertDeferredKeys() {
  if (!FDeferKeys) return;
  // The deferral ends whatever happens: a failed build leaves nothing aside to be put in twice.
  struct TEnd {
    TNORVEXCursor& Cursor;
    ~TEnd() {
      Cursor.FDeferKeys = false;
      Cursor.FHoldRecords = false;
      Cursor.FHeldAsTheyCame = false;
      Cursor.FArrivalBytes = 0;
      Cursor.FHeldRecords = {};
      Cursor.FHeldKeys = {};
      Cursor.FDeferredKeys = {};
      Cursor.FDeferredSlots = {};
    }
  } end{*this};
  const uint8_t previous = FIndexPos;
  InternalSetIndexPos(0);
  try {
    if (FHoldRecords && FHeldAsTheyCame) {
      AppendHeldRecords(nullptr);
    } else if (FHoldRecords) {
      const std::vector<uint32_t> order = SortKeys(FHeldKeys.data(), FHeldKeys.size() / FKeySize);
      AppendHeldRecords(&order);
    }
    PutSortedKeys();
    FlushBuffers(false, false, true, true, false);
  } catch (...) {
    InternalSetIndexPos(previous);
    throw;
  }
  InternalSetIndexPos(previous);
}

void TNORVEXCursor::PutSortedKeys() {
  const size_t count = FDeferredSlots.size();
  if (count == 0) return;
  const uint8_t previous = FIndexPos;
  InternalSetIndexPos(0);
  if (FArrivalBytes != 0) {
    // Records kept in the order they came give their keys in that order too: the index pages are those that
    // appending the records one by one makes.
    for (size_t k = 0; k < count; ++k) AddIndexKey(FDeferredKeys.data() + k * FKeySize, FDeferredSlots[k]);
    FDeferredKeys.clear();
    FDeferredSlots.clear();
    InternalSetIndexPos(previous);
    return;
  }
  const std::vector<uint32_t> order = SortKeys(FDeferredKeys.data(), count);
  if (GetRootPageNumber() == 0) {
    BuildTreeFromSortedKeys(order);
  } else {
    for (uint32_t k : order) AddIndexKey(FDeferredKeys.data() + k * FKeySize, FDeferredSlots[k]);
  }
  FDeferredKeys.clear();
  FDeferredSlots.clear();
  InternalSetIndexPos(previous);
}

std::vector<uint32_t> TNORVEXCursor::SortKeys(const uint8_t* keys, size_t count) const {
  const size_t size = FKeySize;
  std::vector<uint32_t> order;
  ReserveLarge(order, count);
  order.resize(count);
  std::iota(order.begin(), order.end(), 0u);

  // Keys without a locale's strings compare as the index orders them by their bytes, once the bytes of each
  // descending field are turned over (a complemented byte orders the other way): such keys are sorted by those
  // bytes. A locale's strings need the index's own comparison.
  bool byBytes = FIndexPos != NORVEX_INDEX_POS_TEXT;
  std::vector<uint8_t> flip(size, 0);
  size_t offset = 0;
  for (int32_t i = 0; i < FKeyFieldCount && offset < size && byBytes; ++i) {
    const TNORVEXFieldDefinition* field = FKeyFieldDefinitions[static_cast<size_t>(i)];
    if (field == nullptr || (FLocaleID != 0 && field->DataType == NORVEX_STRING)) {
      byBytes = false;
      break;
    }
    const size_t cut = std::min<size_t>(GetIndexedSize(*field) + 1u, size - offset);
    if (FKeyDescendingFields[static_cast<size_t>(i)]) std::fill_n(flip.begin() + static_cast<ptrdiff_t>(offset), cut, 0xFF);
    offset += cut;
  }
  // Bytes that every key has alike at its start (a column of one value, texts that begin alike) order
  // nothing: the comparison starts behind them.
  size_t start = 0;
  if (byBytes && count > 1) {
    start = size;
    for (size_t n = 1; n < count && start > 0; ++n)
      start = static_cast<size_t>(std::mismatch(keys, keys + start, keys + n * size).first - keys);
  }
  const size_t headSize = std::min<size_t>(size - start, 8);
  const size_t restAt = start + headSize;
  const size_t restSize = size - restAt;
  const bool restFlipped = std::any_of(flip.begin() + static_cast<ptrdiff_t>(restAt), flip.end(),
                                       [](uint8_t b) { return b != 0; });
  // The order of the turned-over bytes after the first eight that differ.
  auto restBefore = [keys, size, restAt, restSize, restFlipped, &flip](uint32_t a, uint32_t b) {
    const uint8_t* x = keys + a * size + restAt;
    const uint8_t* y = keys + b * size + restAt;
    if (!restFlipped) return std::memcmp(x, y, restSize) < 0;
    for (size_t n = 0; n < restSize; ++n) {
      const uint8_t p = x[n] ^ flip[restAt + n];
      const uint8_t q = y[n] ^ flip[restAt + n];
      if (p != q) return p < q;
    }
    return false;
  };
  // The first eight (turned-over) bytes that differ, as one number, decide most comparisons without reaching
  // the keys.
  auto headOf = [keys, size, start, headSize, &flip](size_t n) {
    uint64_t head = 0;
    for (size_t b = 0; b < 8; ++b)
      head = (head << 8) | (b < headSize ? keys[n * size + start + b] ^ flip[start + b] : 0);
    return head;
  };
  auto before = [&](size_t a, size_t b) {
    if (!byBytes) return CompareKeys(keys + a * size, keys + b * size, FKeySize) < 0;
    const uint64_t x = headOf(a);
    const uint64_t y = headOf(b);
    if (x != y) return x < y;
    return restBefore(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  };
  // Keys that came in their order (the records written in key order give theirs so) keep it: with each key
  // below the next there is no other order to find.
  bool ordered = true;
  for (size_t n = 1; n < count && ordered; ++n) ordered = before(n - 1, n);
  if (ordered) return order;
  if (byBytes) {
    struct TEntry {
      uint64_t Head;
      uint32_t Index;
    };
    std::vector<TEntry> entries;
    ReserveLarge(entries, count);
    entries.resize(count);
    for (size_t n = 0; n < count; ++n) entries[n] = {headOf(n), static_cast<uint32_t>(n)};
    std::sort(entries.begin(), entries.end(), [&restBefore](const TEntry& a, const TEntry& b) {
      if (a.Head != b.Head) return a.Head < b.Head;
      return restBefore(a.Index, b.Index);
    });
    for (size_t n = 0; n < count; ++n) order[n] = entries[n].Index;
  } else {
    std::sort(order.begin(), order.end(), [this, keys, size](uint32_t a, uint32_t b) {
      return CompareKeys(keys + a * size, keys + b * size, FKeySize) < 0;
    });
  }
  return order;
}

void TNORVEXCursor::BuildTreeFromSortedKeys(const std::vector<uint32_t>& order) {
  const size_t size = FKeySize;
  TLevelWriter leaves(*this, false);
  for (uint32_t k : order) leaves.Add(FDeferredKeys.data() + k * size, FDeferredSlots[k], 1);
  std::vector<TPageEntry> entries = leaves.Finish();
  std::vector<uint8_t> firstKeys = leaves.FirstKeys();
  bool upper = false;
  while (entries.size() > 1) {
    TLevelWriter level(*this, true);
    for (const TPageEntry& entry : entries)
      level.Add(firstKeys.data() + entry.KeyAt, entry.Page, entry.Count);
    entries = level.Finish();
    firstKeys = level.FirstKeys();
    upper = true;
  }
  TLevelWriter root(*this, upper);
  root.MarkRoot(entries.front().Page);
  SetRootPageNumber(entries.front().Page);
}

}  // namespace norvex
