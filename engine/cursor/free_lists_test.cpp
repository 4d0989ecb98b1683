/*
 * Checks how a cursor frees and hands out record slots, index pages and BLOB blocks, comparing its
 * answers with the raw bytes of the table's files. In the three files the header holds the head of
 * the free list at byte 25 and the next number at the end of the file at byte 29. A take pops the
 * head while it is not 0 and otherwise extends the file. The tests work through a cursor, flush or
 * close it, and only then read the file, because the readers see nothing but what is on disk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/blob_file.h"
#include "engine/storage/data_file.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/index_page.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;
using test::TCursorEnvironment;

// File positions written by hand from the file formats: a 512-byte header in every file; the data file's
// field definitions (768 bytes each) and the index file's 32 index definitions before the first block.
constexpr size_t kHeader = 512;
// Page 1 starts here, at byte 25088; with pages of 1024 bytes, page 3 starts at 27136.
constexpr size_t kIndexBlocks = 512 + 32 * 768;

// Builds the little-endian value from its highest byte down. A width of 4 comes back signed, so FF
// FF FF FF gives -1, while a width of 2 stays unsigned, so FE FF gives 65534. Reading past the end
// throws from at() instead of returning rubbish.
int64_t Le(const TBytes& b, size_t at, int width) {
  uint64_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | b.at(at + static_cast<size_t>(i));
  return width == 4 ? static_cast<int32_t>(v) : static_cast<int64_t>(v);
}

// The data file's free-list head, next ending slot, and per slot (from 1) status and next-free number.
struct TDataFile {
  // The bytes are copied once, here: a later flush shows only in a new TDataFile.
  explicit TDataFile(const std::string& path) : Bytes(test::ReadBytes(path)) {}
  int32_t Head() const { return static_cast<int32_t>(Le(Bytes, 25, 4)); }
  int32_t NextEnding() const { return static_cast<int32_t>(Le(Bytes, 29, 4)); }
  // Record length and field count come from the header itself, so this works for tables of other
  // shapes. With 2 fields and records of 100 bytes, slot 3 starts at 512 + 1536 + 200 = 2248.
  // Slots count from 1.
  size_t Slot(int32_t n) const {
    const size_t recordLength = static_cast<size_t>(Le(Bytes, 45, 2));
    const size_t fieldCount = static_cast<size_t>(Le(Bytes, 47, 2));
    return kHeader + fieldCount * 768 + static_cast<size_t>(n - 1) * recordLength;
  }
  // The status is the slot's first byte: the tests expect 1 in a free slot and 0 in a live one.
  int Status(int32_t n) const { return Bytes.at(Slot(n)); }
  int32_t NextFree(int32_t n) const { return static_cast<int32_t>(Le(Bytes, Slot(n) + 1, 4)); }
  TBytes Bytes;
};

// Needed before a file is read while its cursor is still open, as the changes may so far be only
// in the buffers.
void FlushAll(TNORVEXCursor& cursor) { cursor.FlushBuffers(true, false, true, true, true); }

TEST(FreeLists, FreedSlotsChainFromTheHeaderAndAreReusedLastFreedFirst) {
  TCursorEnvironment env;
  test::CreateStaffIn(*env.Database, "staff", false, 5);
  TNORVEXCursor* cursor = env.NewCursor("staff", true);
  cursor->OpenCursor();
  for (int32_t n : {3, 5}) {
    TNORVEXRecord* record = nullptr;
    ASSERT_TRUE(cursor->GetRecord(n, 1, TNORVEXReadDirection::rdNone, record, false));
    // Links the record to the present head and makes its slot the new head: freeing 3 moves the
    // head from 0 to 3, then freeing 5 stores 3 in slot 5 and moves the head to 5. The record must
    // still be put back for the link to reach the file.
    cursor->SetNextFreeRecord(record);
    cursor->PutRecord(record);
  }
  FlushAll(*cursor);
  {
    const TDataFile file(env.FilePath("staff.dat"));
    EXPECT_EQ(file.Head(), 5);
    // Freeing the last slot does not shorten the file: the end stays at 6 although slot 5 is free.
    EXPECT_EQ(file.NextEnding(), 6);
    EXPECT_EQ(file.Status(5), 1);
    EXPECT_EQ(file.NextFree(5), 3);
    EXPECT_EQ(file.Status(3), 1);
    EXPECT_EQ(file.NextFree(3), 0);  // the chain ends: the head was the end of the file
    EXPECT_EQ(file.Status(4), 0);
  }

  // Reused in chain order, then the slot at the end of the file; each knows its slot as original number.
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TNORVEXRecord* record = nullptr;
    ASSERT_TRUE(cursor->GetNextFreeRecord(record));
    taken.push_back(record->Number());
    EXPECT_EQ(record->GetOriginalNumber(), record->Number());
    // Marks the slot live before it is put back; the status is read from the file again below.
    record->SetStatus(0);
    cursor->PutRecord(record);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{5, 3, 6}));
  FlushAll(*cursor);
  const TDataFile file(env.FilePath("staff.dat"));
  EXPECT_EQ(file.Head(), 0);
  EXPECT_EQ(file.NextEnding(), 7);
  for (int32_t n : {3, 5, 6}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(file.Status(n), 0);
    // A live slot holds its own number in the four bytes that carry the link while it is free, so
    // slot 5 reads 5 here and read 3 above.
    EXPECT_EQ(file.NextFree(n), n);
  }
}

TEST(FreeLists, AHeadOnALiveSlotIsRefusedAndChangesNothing) {
  TCursorEnvironment env;
  test::CreateStaffIn(*env.Database, "staff", false, 3);
  {
    TBytes bytes = test::ReadBytes(env.FilePath("staff.dat"));
    test::Put(bytes, 25, 2, 4);  // slot 2 holds a record
    test::WriteBytes(env.FilePath("staff.dat"), bytes);
  }
  // Taken after the header is altered, so the final comparison expects the bad head to be still
  // there.
  const TBytes before = test::ReadBytes(env.FilePath("staff.dat"));
  TNORVEXCursor* cursor = env.NewCursor("staff", true);
  cursor->OpenCursor();
  TNORVEXRecord* record = nullptr;
  EXPECT_EQ(ErrorOf([&] { cursor->GetNextFreeRecord(record); }), NORVEX_FILECORRUPT);
  EXPECT_EQ(record, nullptr);
  EXPECT_EQ(cursor->GetNextFreeRecordNumber(), 2);
  // Closed before the files are compared, so that anything written on closing would show as a
  // difference.
  cursor->CloseCursor(false);
  EXPECT_EQ(test::ReadBytes(env.FilePath("staff.dat")), before);
}

// The index file: free-list head, next ending page, and per page (from 1) type, key count and right number.
struct TIndexFile {
  // The page size is passed in by the caller, not read from the file.
  TIndexFile(const std::string& path, size_t pageSize) : Bytes(test::ReadBytes(path)), PageSize(pageSize) {}
  int32_t Head() const { return static_cast<int32_t>(Le(Bytes, 25, 4)); }
  int32_t NextEnding() const { return static_cast<int32_t>(Le(Bytes, 29, 4)); }
  size_t Page(int32_t n) const { return kIndexBlocks + static_cast<size_t>(n - 1) * PageSize; }
  int Type(int32_t n) const { return Bytes.at(Page(n)); }
  int Keys(int32_t n) const { return static_cast<int>(Le(Bytes, Page(n) + 1, 2)); }
  int32_t Right(int32_t n) const { return static_cast<int32_t>(Le(Bytes, Page(n) + 7, 4)); }
  TBytes Bytes;
  size_t PageSize;
};

TEST(FreeLists, FreedPagesChainThroughTheirRightNumbersAndComeBackInitialised) {
  TCursorEnvironment env;
  env.CreateTable("contacts");  // index pages of 1024 bytes
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  ASSERT_EQ(cursor->GetDataRootPageNumber(), 1);  // the text index's parameters
  cursor->InternalSetIndexPos(1);
  const uint16_t keySize = cursor->KeySize();
  ASSERT_GT(keySize, 0);

  // Three new pages from the end of the file, 2 to 4, each a leaf with one key.
  std::vector<TNORVEXPage*> pages;
  for (int i = 0; i < 3; ++i) {
    TNORVEXPage* page = nullptr;
    ASSERT_TRUE(cursor->GetNextFreePage(page));
    EXPECT_EQ(page->Number(), i + 2);
    EXPECT_EQ(page->KeySize(), keySize);
    page->SetPageType(2);
    std::vector<uint8_t> key(keySize, static_cast<uint8_t>('a' + i));
    int32_t at = 0;
    page->InsertKey(key.data(), at);
    page->SetRecordNumber(at, i + 1);
    pages.push_back(page);
  }
  pages[0]->SetRightNumber(3);
  // The order sets the chain: page 3 goes onto an empty list and gets 0, then page 2 goes in front
  // of it. Page 4 is not freed and must keep its one key.
  cursor->SetNextFreePage(pages[1]);
  cursor->SetNextFreePage(pages[0]);
  for (TNORVEXPage* page : pages) cursor->PutPage(page);
  FlushAll(*cursor);
  {
    const TIndexFile file(env.FilePath("contacts.idx"), 1024);
    EXPECT_EQ(file.Head(), 2);
    EXPECT_EQ(file.NextEnding(), 5);
    EXPECT_EQ(file.Right(2), 3);
    EXPECT_EQ(file.Keys(2), 0);
    EXPECT_EQ(file.Right(3), 0);  // freed onto an empty list
    EXPECT_EQ(file.Keys(3), 0);
    EXPECT_EQ(file.Keys(4), 1);
  }

  // After a reopen: page 2 for the active index, page 3 as a data page of slot 31, then page 5.
  cursor->CloseCursor(false);
  cursor->OpenCursor();
  cursor->InternalSetIndexPos(1);
  TNORVEXPage* page = nullptr;
  ASSERT_TRUE(cursor->GetNextFreePage(page));
  EXPECT_EQ(page->Number(), 2);
  EXPECT_EQ(page->GetNumberOfKeys(), 0);
  EXPECT_EQ(page->GetRightNumber(), 0);
  EXPECT_EQ(page->KeySize(), keySize);
  EXPECT_TRUE(page->IsDirty());
  // Pages 2 and 3 get different types, so the file shows at the end which of them was put back as
  // what.
  page->SetPageType(3);
  cursor->PutPage(page);
  // Takes from the same list as GetNextFreePage, but sizes the page for the text index's key and
  // not for that of the active index.
  ASSERT_TRUE(cursor->GetNextFreeDataPage(page));
  EXPECT_EQ(page->Number(), 3);
  EXPECT_EQ(page->KeySize(), 68);  // the text index's key
  EXPECT_EQ(page->GetRightNumber(), 0);
  page->SetPageType(4);
  cursor->PutPage(page);
  // Only looks: the list is empty by now, so it names the end of the file, and the take that
  // follows gets the same page 5.
  EXPECT_EQ(cursor->GetNextFreePageNumber(), 5);
  ASSERT_TRUE(cursor->GetNextFreePage(page));
  EXPECT_EQ(page->Number(), 5);
  cursor->PutPage(page);
  FlushAll(*cursor);
  const TIndexFile file(env.FilePath("contacts.idx"), 1024);
  EXPECT_EQ(file.Head(), 0);
  EXPECT_EQ(file.NextEnding(), 6);
  EXPECT_EQ(file.Type(2), 3);
  EXPECT_EQ(file.Right(2), 0);
  EXPECT_EQ(file.Type(3), 4);
}

TEST(FreeLists, APageFreedAndTakenAgainBeforeAFlushIsWrittenOnce) {
  TCursorEnvironment env;
  env.CreateTable("contacts");
  TNORVEXCursor* cursor = env.NewCursor("contacts");  // shared: the write queue keeps its order
  cursor->OpenCursor();
  ASSERT_FALSE(cursor->WriteLockTable());
  TNORVEXPage* page = nullptr;
  ASSERT_TRUE(cursor->GetNextFreePage(page));
  const int32_t taken = page->Number();
  page->SetPageType(3);
  cursor->PutPage(page);
  // The page was already put back, so it is fetched again before it is freed.
  ASSERT_TRUE(cursor->GetPage(taken, page));
  cursor->SetNextFreePage(page);
  cursor->PutPage(page);
  ASSERT_TRUE(cursor->GetNextFreePage(page));
  EXPECT_EQ(page->Number(), taken);
  page->SetPageType(2);
  cursor->PutPage(page);
  // Only the difference counts, as earlier work may already have written to the index file.
  const int32_t writesBefore = cursor->TableManager()->GetIndexWrites();
  cursor->FlushBuffers(false, false, false, true, false);
  cursor->WriteUnlockTable();
  EXPECT_EQ(cursor->TableManager()->GetIndexWrites() - writesBefore, 1);
  const TIndexFile file(env.FilePath("contacts.idx"), 1024);
  // The single write must carry the last state, type 2, and not the earlier type 3 or the freed
  // page.
  EXPECT_EQ(file.Type(taken), 2);
  EXPECT_EQ(file.Head(), 0);
}

TEST(FreeLists, FreeBlocksChainThroughTheirNextNumbersAndComeBackEmpty) {
  TCursorEnvironment env;
  env.CreateTable("contacts");  // BLOB blocks of 512 bytes
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  cursor->OpenCursor();
  for (int i = 1; i <= 3; ++i) {
    TNORVEXBlock* block = nullptr;
    ASSERT_TRUE(cursor->GetNextFreeBlock(block));
    EXPECT_EQ(block->Number(), i);
    const std::string text = "block " + std::to_string(i);
    block->PutBlockData(0, static_cast<int32_t>(text.size()), text.data());
    block->SetSignature(100 + i);
    cursor->PutBlock(block);
  }
  EXPECT_EQ(cursor->GetNextFreeBlockNumber(), 4);
  cursor->CloseCursor(false);

  // A free chain 2 -> 3 written into the file by hand.
  TBytes bytes = test::ReadBytes(env.FilePath("contacts.blb"));
  test::Put(bytes, 25, 2, 4);
  // Block 2 starts at byte 1024 and its next number lies 4 bytes in. Block 3 is left as it was
  // written, so the chain ends there and the third take must extend the file with block 4.
  test::Put(bytes, kHeader + 512 + 4, 3, 4);
  test::WriteBytes(env.FilePath("contacts.blb"), bytes);

  cursor->OpenCursor();
  std::vector<int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TNORVEXBlock* block = nullptr;
    ASSERT_TRUE(cursor->GetNextFreeBlock(block));
    taken.push_back(block->Number());
    // Blocks 2 and 3 still held text and the signatures 102 and 103 on disk, so the zeros show
    // that a reused block is cleared when it is handed out.
    EXPECT_EQ(block->GetLength(), 0);
    EXPECT_EQ(block->GetSignature(), 0);
    EXPECT_EQ(block->Header().NextNumber, 0);
    cursor->PutBlock(block);
  }
  EXPECT_EQ(taken, (std::vector<int32_t>{2, 3, 4}));
  FlushAll(*cursor);
  cursor->CloseCursor(false);
  const TBytes file = test::ReadBytes(env.FilePath("contacts.blb"));
  EXPECT_EQ(Le(file, 25, 4), 0);
  EXPECT_EQ(Le(file, 29, 4), 5);
  for (int32_t n : {2, 3}) {
    SCOPED_TRACE(n);
    const size_t at = kHeader + static_cast<size_t>(n - 1) * 512;
    EXPECT_EQ(Le(file, at + 4, 4), 0);   // next
    EXPECT_EQ(Le(file, at + 8, 2), 0);   // length
    EXPECT_EQ(Le(file, at + 10, 4), 0);  // signature
    EXPECT_EQ(file.at(at + 18), 0);      // data
  }
  EXPECT_EQ(Le(file, kHeader + 10, 4), 101);  // block 1 untouched
}

}  // namespace
}  // namespace norvex
