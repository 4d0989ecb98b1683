/*
 * Tests BLOB storage below the record operations: the memory buffer, the handles a record's fields
 * hold while open, the block chains in the file, and what happens when those are damaged or
 * changed by another process. Most tests write slots through TBlobPoster, which locks the table,
 * flushes the open BLOBs into chains, stores the slot image and frees the buffers. ReadSlot then
 * gives the stored image for the next open. File contents are checked through snapshots that an
 * independent reader examines, so an error shared by the engine's writing and reading would still
 * show.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine/cursor/blob_buffer.h"
#include "engine/cursor/blob_reader_test_support.h"
#include "engine/cursor/blob_test_support.h"
#include "engine/cursor/cursor.h"
#include "engine/cursor/record_edits_test_support.h"
#include "engine/foundation/bytes.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/expr_token.h"
#include "engine/foundation/memory.h"
#include "engine/storage/blob_file.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::kDocNotes;
using test::kDocPacked;
using test::ReadBlobText;
using test::TBlobPoster;
using test::WriteBlobText;

using test::Md5Hex;
using test::OpenBufferCount;
using test::Pattern;
using test::TReaderView;

// A documents table with a shared cursor open on it.
class Blobs : public ::testing::Test {
 public:
  void SetUp() override { Open(); }
  // Creates the table and opens the cursor on it. The block size decides how many data bytes a
  // block carries, and the block counts in the tests rest on the default of 512.
  void Open(int32_t blockSize = 512) {
    Env.CreateTable("docs", test::DocumentsStructure(blockSize));
    Cursor = Env.NewCursor("docs");
    Cursor->OpenCursor();
  }
  void Snapshot() { FSnapshots.Take(); }
  // Starts the reader over the copies taken so far; the tests call it once, after the last
  // Snapshot.
  std::vector<TReaderView> Snapshots() { return FSnapshots.Read(); }
  // The sign tells the field's state: above 0 it is the first block of the chain, 0 means no
  // chain, and below 0 the BLOB is open and the value is its negated handle.
  int32_t FieldValue(const std::vector<uint8_t>& record, int32_t field) {
    return test::StoredBlock(*Cursor, record, field);
  }

  test::TCursorEnvironment Env;
  TNORVEXCursor* Cursor = nullptr;

 private:
  // Refers to Env and is therefore declared after it.
  test::TFileSnapshots FSnapshots{Env, "docs"};
};

// ---- The buffer ----

TEST_F(Blobs, ABufferGrowsWithZerosShrinksAndCompressesAsStockZlib) {
  // The buffer is used on its own here, without a record or a handle; the field definition decides
  // whether Compress and Decompress do anything.
  TNORVEXFieldDefinition packed = Cursor->GetFieldDefinition(kDocPacked);
  TNORVEXBlobBuffer buffer(*Cursor, packed);
  EXPECT_FALSE(buffer.FIsDirty);
  buffer.SetSize(5);
  EXPECT_TRUE(buffer.FIsDirty);
  std::memcpy(buffer.Buffer(), "abcde", 5);
  // Growing from 5 to 8 keeps "abcde" and fills the three new bytes with zeros, so no stale memory
  // can reach the file.
  buffer.SetSize(8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Buffer()), 8), std::string("abcde\0\0\0", 8));
  buffer.SetSize(2);
  EXPECT_EQ(buffer.Size(), 2);
  // The saved contents are a separate copy: "ab" is still there after the buffer itself has been
  // emptied.
  buffer.SaveBuffer();
  buffer.SetSize(0);
  EXPECT_EQ(buffer.Buffer(), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.OldBuffer()), 2), "ab");
  buffer.DecUseCount();
  EXPECT_EQ(buffer.UseCount(), 0) << "never below 0";

  // The compressed form inflates with stock zlib; stock zlib's stream inflates through the buffer.
  const std::string text = std::string(3000, 'x') + Pattern(500, 7);
  buffer.SetSize(static_cast<int32_t>(text.size()));
  std::memcpy(buffer.Buffer(), text.data(), text.size());
  void* stored = nullptr;
  int32_t storedSize = 0;
  // Compress hands out newly allocated memory that the caller must release with DeAllocMem, and
  // leaves the buffer's own contents alone.
  buffer.Compress(stored, storedSize);
  ASSERT_NE(stored, nullptr);
  EXPECT_LT(storedSize, static_cast<int32_t>(text.size()));
  std::string inflated(text.size(), '\0');
  uLongf inflatedSize = inflated.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(inflated.data()), &inflatedSize, static_cast<Bytef*>(stored),
                       static_cast<uLong>(storedSize)),
            Z_OK);
  EXPECT_EQ(inflated, text);
  DeAllocMem(stored);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Buffer()), text.size()), text) << "contents stay";

  // compressBound gives the largest size the stream can take; compress2 then sets deflatedSize to
  // the size it used.
  std::string deflated(compressBound(text.size()), '\0');
  uLongf deflatedSize = deflated.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                      reinterpret_cast<const Bytef*>(text.data()), text.size(), 6),
            Z_OK);
  buffer.SetSize(static_cast<int32_t>(deflatedSize));
  std::memcpy(buffer.Buffer(), deflated.data(), deflatedSize);
  // Inflates in place: the buffer goes in holding the stream and comes out with the text and its
  // size.
  buffer.Decompress();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.Buffer()), static_cast<size_t>(buffer.Size())), text);

  // A field without compression keeps its bytes as they are.
  TNORVEXBlobBuffer plain(*Cursor, Cursor->GetFieldDefinition(kDocNotes));
  plain.SetSize(4);
  // stored still holds the pointer released above, so the null expected next shows that Compress
  // sets it for an uncompressed field too.
  plain.Compress(stored, storedSize);
  EXPECT_EQ(stored, nullptr);
  plain.Decompress();
  EXPECT_EQ(plain.Size(), 4);
}

// ---- The worked case, read back by an independent reader ----

TEST_F(Blobs, ChainsKeepTheirBlocksAndTheReaderAgrees) {
  // The blocks can be followed by hand: 10000 bytes need 21 blocks (20 x 494 = 9880), 100 bytes
  // stay in the same 21, and 988 bytes need exactly 2 more, which makes 23 blocks used.
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> first = poster.NewRecord(1);
  int32_t size = -1;
  Cursor->OpenBlob(kDocNotes, first.data(), NORVEX_BLOB_READONLY, false, false, size);
  EXPECT_EQ(size, 0) << "a BLOB never written opens empty";
  Cursor->FreeBlob(kDocNotes, first.data(), false, false);
  // Opening and freeing an unwritten BLOB gives the field its old 0 back: a block is taken when
  // something is written, not at the open.
  EXPECT_EQ(FieldValue(first, kDocNotes), 0);

  const std::string big = Pattern(10000, 1);
  WriteBlobText(*Cursor, first, kDocNotes, big);
  const int32_t slot = poster.Append(first);
  // The engine's own count is noted before each snapshot and compared at the end with the count
  // the reader makes from the files.
  std::vector<int64_t> space{Cursor->GetBlobSpaceUsed()};
  Snapshot();

  // Rewritten smaller: the 21 blocks stay chained, nothing is allocated, the signature is new.
  std::vector<uint8_t> stored = poster.ReadSlot(slot);
  EXPECT_EQ(ReadBlobText(*Cursor, stored, kDocNotes), big);
  const std::string small = Pattern(100, 2);
  WriteBlobText(*Cursor, stored, kDocNotes, small);
  poster.Modify(stored);
  space.push_back(Cursor->GetBlobSpaceUsed());
  Snapshot();
  std::vector<uint8_t> again = poster.ReadSlot(slot);
  EXPECT_EQ(ReadBlobText(*Cursor, again, kDocNotes), small);

  // Exactly two data areas take two blocks, no trailing empty one.
  std::vector<uint8_t> second = poster.NewRecord(2);
  const std::string two = Pattern(988, 3);
  WriteBlobText(*Cursor, second, kDocNotes, two);
  const int32_t slot2 = poster.Append(second);
  space.push_back(Cursor->GetBlobSpaceUsed());
  Snapshot();
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);

  const std::vector<TReaderView> views = Snapshots();
  auto line = views[0].Field(slot, kDocNotes);
  EXPECT_EQ(line["chain"], "21") << views[0].Raw;  // ceil(10000 / 494)
  EXPECT_EQ(line["total"], "10000");
  EXPECT_EQ(line["md5"], Md5Hex(big));
  EXPECT_EQ(line["blocksignature"], line["signature"]);
  EXPECT_NE(line["signature"], "0");
  EXPECT_EQ(views[0].Number("blocksused"), 21);
  // Space counts whole blocks with their headers, 512 bytes each, not the 494 that hold data.
  EXPECT_EQ(views[0].Number("space"), 21 * 512);

  // Copied now because line is reused for the next view. The signature has to change with the
  // rewrite, as that is how a reader holding the old record can notice it although the block
  // number is the same.
  const std::string firstSignature = line["signature"];
  line = views[1].Field(slot, kDocNotes);
  EXPECT_EQ(line["chain"], "21") << views[1].Raw;
  EXPECT_EQ(line["total"], "100");
  EXPECT_EQ(line["md5"], Md5Hex(small));
  EXPECT_EQ(line["blocksignature"], line["signature"]);
  EXPECT_NE(line["signature"], firstSignature);
  EXPECT_EQ(views[1].Number("blocksused"), 21);
  EXPECT_EQ(views[1].Number("space"), 512) << "a 100-byte BLOB occupies one block";

  EXPECT_EQ(views[2].Field(slot2, kDocNotes)["chain"], "2") << views[2].Raw;
  EXPECT_EQ(views[2].Number("blocksused"), 23);
  // One block for the 100 bytes and two for the 988. The other 20 blocks chained to the first
  // record count as used, but not as space.
  EXPECT_EQ(views[2].Number("space"), 3 * 512);
  for (size_t i = 0; i < views.size(); ++i) EXPECT_EQ(space[i], views[i].Number("space")) << i;
}

// Compression shows at two levels: the cursor hands back the plain text, while the total length
// and the bytes in the chain are those of the compressed stream.
TEST_F(Blobs, ACompressedFieldStoresOneZlibStreamOfItsContents) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  std::string text;
  // The lines repeat after 37, so the stream comes out much shorter than the text and the two
  // sizes cannot be confused.
  for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i % 37) + " of the packed text\n";
  WriteBlobText(*Cursor, record, kDocPacked, text);
  const int32_t slot = poster.Append(record);
  std::vector<uint8_t> stored = poster.ReadSlot(slot);
  EXPECT_EQ(ReadBlobText(*Cursor, stored, kDocPacked), text);
  const int64_t space = Cursor->GetBlobSpaceUsed();
  Snapshot();
  const TReaderView view = Snapshots()[0];
  auto line = view.Field(slot, kDocPacked);
  EXPECT_EQ(line["inflated"], Md5Hex(text)) << view.Raw;
  // The stored total is the compressed size: stock zlib at the same level gives the same stream.
  std::string deflated(compressBound(text.size()), '\0');
  uLongf deflatedSize = deflated.size();
  ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(deflated.data()), &deflatedSize,
                      reinterpret_cast<const Bytef*>(text.data()), text.size(), 6),
            Z_OK);
  EXPECT_EQ(line["total"], std::to_string(deflatedSize));
  EXPECT_EQ(line["md5"], Md5Hex(deflated.substr(0, deflatedSize)));
  EXPECT_EQ(space, view.Number("space"));
}

TEST_F(Blobs, AChainIsReadOneBlockPerReadAskingAheadForWhatIsMissing) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  const std::string text = Pattern(4900, 14);  // 10 blocks
  WriteBlobText(*Cursor, record, kDocNotes, text);
  poster.Append(record);
  // Closing and reopening the cursor drops the blocks kept from the write, so the chain has to be
  // read from the file.
  Cursor->CloseCursor(false);
  Cursor->OpenCursor();
  std::vector<uint8_t> stored = poster.ReadSlot(1);
  // The counter runs on from earlier reads, so the difference is what counts: 4900 bytes lie in 10
  // blocks (9 x 494 = 4446).
  const int32_t before = Cursor->TableManager()->GetBlobReads();
  EXPECT_EQ(ReadBlobText(*Cursor, stored, kDocNotes), text);
  EXPECT_EQ(Cursor->TableManager()->GetBlobReads() - before, 10) << "the BLOB file allows one block per read";
  // The last block was asked for with one block still missing.
  EXPECT_EQ(Cursor->GetNumReadAheadBlocks(100, TNORVEXReadDirection::rdForward), 1);
}

// ---- Handles and modes ----

TEST_F(Blobs, OneFieldOpenedTwiceIsOneBufferFreedAtTheSecondFree) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  WriteBlobText(*Cursor, record, kDocNotes, "first text");
  const int32_t slot = poster.Append(record);
  std::vector<uint8_t> stored = poster.ReadSlot(slot);
  // Kept from before the open, because the field will hold a handle until the last free puts this
  // number back.
  const int32_t block = FieldValue(stored, kDocNotes);
  ASSERT_GT(block, 0);

  int32_t size = 0;
  Cursor->OpenBlob(kDocNotes, stored.data(), NORVEX_BLOB_READONLY, false, false, size);
  const int32_t handle = -FieldValue(stored, kDocNotes);
  ASSERT_GT(handle, 0);
  // The field already holds a handle, so this open finds the same buffer and raises its use count
  // to 2 instead of reading the chain again.
  Cursor->OpenBlob(kDocNotes, stored.data(), NORVEX_BLOB_READONLY, false, false, size);
  EXPECT_EQ(size, 10);
  EXPECT_EQ(-FieldValue(stored, kDocNotes), handle);
  EXPECT_EQ(OpenBufferCount(*Cursor), 1);
  EXPECT_EQ(Cursor->FindBlobBuffer(handle)->UseCount(), 2);
  EXPECT_TRUE(Cursor->ValidBlobHandle(kDocNotes, stored.data(), false));

  // Read-only: writes change nothing.
  Cursor->PutBlob(kDocNotes, stored.data(), 0, "XXXXXXXXXXXXXXXX", 16, false);
  Cursor->TruncateBlob(kDocNotes, stored.data(), 0, false);
  Cursor->GetBlobSize(kDocNotes, stored.data(), size, false);
  EXPECT_EQ(size, 10);
  EXPECT_FALSE(Cursor->FindBlobBuffer(handle)->FIsDirty);

  struct Read {
    int32_t offset, count, actual;
    const char* text;
  };
  // Reads stop at the end of the 10 bytes: from offset 6 a request for 100 gives 4. Starting at
  // the end (10) or beyond it (50) gives 0 bytes and no error.
  for (const Read& r : {Read{0, 5, 5, "first"}, Read{6, 100, 4, "text"}, Read{10, 3, 0, ""}, Read{50, 3, 0, ""}}) {
    SCOPED_TRACE(r.offset);
    char out[128] = {};
    int32_t actual = -1;
    Cursor->GetBlob(kDocNotes, stored.data(), r.offset, out, r.count, actual, false);
    EXPECT_EQ(actual, r.actual);
    EXPECT_EQ(std::string(out, static_cast<size_t>(actual)), r.text);
  }

  Cursor->FreeBlob(kDocNotes, stored.data(), false, false);
  EXPECT_EQ(-FieldValue(stored, kDocNotes), handle) << "the first free leaves it open";
  Cursor->FreeBlob(kDocNotes, stored.data(), false, false);
  EXPECT_EQ(FieldValue(stored, kDocNotes), block) << "the second puts the block number back";
  EXPECT_EQ(stored[Cursor->GetFieldDefinition(kDocNotes).Offset], 1) << "not-null byte as it was";
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  EXPECT_FALSE(Cursor->ValidBlobHandle(kDocNotes, stored.data(), false));
}

// The cases live in the shared support header and run here on the fixture's cursor.
TEST_F(Blobs, BadHandlesOffsetsAndCountsAreRefused) { test::RunBadBlobCallCases(*Cursor); }

TEST_F(Blobs, TheHandleTableHoldsTwoHundredFiftySixBlobs) {
  TBlobPoster poster(*Cursor);
  std::vector<std::vector<uint8_t>> records;
  // 128 records with two BLOB fields each fill the 256 places exactly. The buffers are kept in the
  // vector because each open's handle lives in its record.
  for (int i = 0; i < 128; ++i) records.push_back(poster.NewRecord(i));
  int32_t size = 0;
  for (auto& record : records) {
    Cursor->OpenBlob(kDocNotes, record.data(), NORVEX_BLOB_READONLY, false, false, size);
    Cursor->OpenBlob(kDocPacked, record.data(), NORVEX_BLOB_READONLY, false, false, size);
  }
  EXPECT_EQ(OpenBufferCount(*Cursor), 256);
  std::vector<uint8_t> extra = poster.NewRecord(999);
  // Caught by hand because the full table raises a plain Exception, recognised by its text, not by
  // an engine error code.
  try {
    Cursor->OpenBlob(kDocNotes, extra.data(), NORVEX_BLOB_READONLY, false, false, size);
    ADD_FAILURE() << "the 257th open succeeded";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("capacity (256) exceeded"), std::string::npos) << e.what();
  }
  // The field must not be left with a handle that was never given out; at 0 the record can still
  // be opened later.
  EXPECT_EQ(FieldValue(extra, kDocNotes), 0) << "the refused open left the record as it was";
  EXPECT_EQ(OpenBufferCount(*Cursor), 256);
  // Closing the cursor frees them all.
  Cursor->CloseCursor(false);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

TEST_F(Blobs, TheUserTakesOverWhatTheEngineOpened) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  int32_t size = 0;
  // The fifth argument, true here, marks the open as the engine's own; the second open passes
  // false and clears the mark on the same buffer.
  Cursor->OpenBlob(kDocNotes, record.data(), NORVEX_BLOB_READWRITE, false, true, size);
  TNORVEXBlobBuffer* buffer = Cursor->FindBlobBuffer(-FieldValue(record, kDocNotes));
  EXPECT_TRUE(buffer->FEngineAllocated);
  Cursor->OpenBlob(kDocNotes, record.data(), NORVEX_BLOB_READWRITE, false, false, size);
  EXPECT_FALSE(buffer->FEngineAllocated);
  EXPECT_EQ(buffer->UseCount(), 1) << "taken over, not opened twice";
  // With false, FreeAllBlobs passes over this buffer: it is unchanged and, since the takeover, no
  // longer the engine's.
  Cursor->FreeAllBlobs(false);
  EXPECT_EQ(OpenBufferCount(*Cursor), 1) << "an unchanged user BLOB stays for its opener";
}

// CancelAllBlobs closes an unchanged BLOB even though the user opened it, where
// FreeAllBlobs(false) leaves such a one open. A changed BLOB survives both the cancel and its loss
// of the record edit, so its text can still be read.
TEST_F(Blobs, CancellingFreesUnchangedBlobsAndKeepsChangedOnes) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  WriteBlobText(*Cursor, record, kDocNotes, "notes");
  WriteBlobText(*Cursor, record, kDocPacked, "packed");
  const int32_t slot = poster.Append(record);
  std::vector<uint8_t> edit = poster.ReadSlot(slot);
  const int32_t packedBlock = FieldValue(edit, kDocPacked);
  int32_t size = 0;
  Cursor->OpenBlob(kDocNotes, edit.data(), NORVEX_BLOB_READWRITE, false, false, size);
  Cursor->OpenBlob(kDocPacked, edit.data(), NORVEX_BLOB_READWRITE, false, false, size);
  // Written at offset 5, the end of "notes", the 8 bytes extend the BLOB to 13.
  Cursor->PutBlob(kDocNotes, edit.data(), 5, " changed", 8, false);
  Cursor->CancelAllBlobs(edit.data());
  EXPECT_TRUE(Cursor->ValidBlobHandle(kDocNotes, edit.data(), false)) << "the changed BLOB stays open";
  EXPECT_EQ(FieldValue(edit, kDocPacked), packedBlock) << "the unchanged one is closed";
  EXPECT_EQ(OpenBufferCount(*Cursor), 1);
  int32_t actual = 0;
  char out[32] = {};
  Cursor->GetBlob(kDocNotes, edit.data(), 0, out, 32, actual, false);
  EXPECT_EQ(std::string(out, static_cast<size_t>(actual)), "notes changed");
}

// Uses an environment of its own because the text index has to be in the structure before the
// table is created.
TEST(BlobsOfTextIndexes, ATextIndexedMemoKeepsItsContentsAtOpen) {
  test::TCursorEnvironment env;
  TNORVEXTableStructure s = test::DocumentsStructure();
  // The fields listed in index definition 31 are the text-indexed ones; naming Notes here is what
  // makes IsTextIndexed true for it.
  s.Indexes[31].KeyFields[0] = kDocNotes;
  env.CreateTable("docs", s);
  TNORVEXCursor* cursor = env.NewCursor("docs");
  cursor->OpenCursor();
  EXPECT_TRUE(cursor->IsTextIndexed(kDocNotes));
  EXPECT_FALSE(cursor->IsTextIndexed(kDocPacked));
  TBlobPoster poster(*cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  WriteBlobText(*cursor, record, kDocNotes, "old words");
  WriteBlobText(*cursor, record, kDocPacked, "packed words");
  poster.Append(record);
  std::vector<uint8_t> edit = poster.ReadSlot(1);
  // WriteBlobText empties the BLOB right after opening it, so the old words can be found later
  // only because the open saved them.
  WriteBlobText(*cursor, edit, kDocNotes, "new words");
  WriteBlobText(*cursor, edit, kDocPacked, "new packed");
  const TNORVEXBlobBuffer* notes = cursor->FindBlobBuffer(-test::StoredBlock(*cursor, edit, kDocNotes));
  const TNORVEXBlobBuffer* packed = cursor->FindBlobBuffer(-test::StoredBlock(*cursor, edit, kDocPacked));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(notes->OldBuffer()), static_cast<size_t>(notes->OldSize())),
            "old words");
  EXPECT_EQ(packed->OldSize(), 0) << "only text-indexed fields keep their old contents";
}

// ---- Record writing ----

TEST_F(Blobs, TwoRecordsInOneFlushWriteNothing) {
  // One flush may write the BLOBs of a single record. With changed BLOBs of two records open it
  // has to fail before the first byte is written, or one of them would be left half done.
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> a = poster.NewRecord(1);
  std::vector<uint8_t> b = poster.NewRecord(2);
  WriteBlobText(*Cursor, a, kDocNotes, "a");
  WriteBlobText(*Cursor, b, kDocNotes, "b");
  poster.Append(a);
  poster.Append(b);
  const test::TBytes dataBefore = test::ReadBytes(Env.FilePath("docs.dat"));
  const test::TBytes blobsBefore = test::ReadBytes(Env.FilePath("docs.blb"));
  std::vector<uint8_t> first = poster.ReadSlot(1);
  std::vector<uint8_t> second = poster.ReadSlot(2);
  // 2000 bytes need 5 blocks while the stored one-letter texts have 1 each, so a write that got
  // through would take new blocks and lengthen the file.
  WriteBlobText(*Cursor, first, kDocNotes, Pattern(2000, 4));
  WriteBlobText(*Cursor, second, kDocNotes, Pattern(2000, 5));
  Cursor->WriteLockTable();
  EXPECT_EQ(ErrorOf([&] { Cursor->FlushBlobBuffers(); }), NORVEX_MEMOCORRUPT);
  // Flushed although the BLOB write failed, so that anything it had changed in memory would reach
  // the files and show in the comparison.
  Cursor->FlushBuffers(true, false, true, false, true);
  Cursor->WriteUnlockTable();
  // Slots, blocks, the free chain, the block count and the signature counter are as they were; only the
  // headers' stamps, times and dirty flags moved.
  const test::TBytes data = test::ReadBytes(Env.FilePath("docs.dat"));
  const test::TBytes blobs = test::ReadBytes(Env.FilePath("docs.blb"));
  // The sizes are asserted first because the comparisons below run to the end of one file and
  // index the other with the same range.
  ASSERT_EQ(data.size(), dataBefore.size());
  ASSERT_EQ(blobs.size(), blobsBefore.size()) << "no block was taken";
  // Compares the bytes from "from" up to but not including "to".
  auto same = [](const test::TBytes& a, const test::TBytes& b, size_t from, size_t to) {
    return std::equal(a.begin() + static_cast<ptrdiff_t>(from), a.begin() + static_cast<ptrdiff_t>(to),
                      b.begin() + static_cast<ptrdiff_t>(from));
  };
  // Both files begin with a 512-byte header; the slots, and in the BLOB file the blocks, lie
  // behind it.
  EXPECT_TRUE(same(data, dataBefore, 512, data.size()));
  EXPECT_TRUE(same(data, dataBefore, 55, 59)) << "no signature was taken";
  EXPECT_TRUE(same(blobs, blobsBefore, 512, blobs.size()));
  EXPECT_TRUE(same(blobs, blobsBefore, 25, 33));
}

TEST_F(Blobs, RecordsTakeOverTheirSlotsChainsAndNeverStoreAHandle) {
  TBlobPoster poster(*Cursor);
  std::vector<int64_t> space;
  // Count and copy are taken together after each write, so entry i of both describes step i:
  // appended, grown, shrunk, deleted, reused.
  auto step = [&] {
    space.push_back(Cursor->GetBlobSpaceUsed());
    Snapshot();
  };
  std::vector<uint8_t> record = poster.NewRecord(1);
  WriteBlobText(*Cursor, record, kDocNotes, Pattern(1500, 6));  // 4 blocks
  WriteBlobText(*Cursor, record, kDocPacked, Pattern(300, 7));
  const int32_t slot = poster.Append(record);
  step();

  // Larger, then smaller.
  std::vector<uint8_t> edit = poster.ReadSlot(slot);
  WriteBlobText(*Cursor, edit, kDocNotes, Pattern(3000, 8));  // 7 blocks
  poster.Modify(edit);
  step();
  edit = poster.ReadSlot(slot);
  WriteBlobText(*Cursor, edit, kDocNotes, "short");
  poster.Modify(edit);
  step();

  // Deleted: the chains stay with the free slot, empty; the slot counts nothing.
  poster.Delete(slot);
  step();

  // A record appended into the freed slot takes its chain; a field it leaves blank stays blank.
  std::vector<uint8_t> next = poster.NewRecord(2);
  // 2500 bytes need 6 blocks (5 x 494 = 2470), so the 7 inherited from the slot are enough and
  // nothing is allocated.
  const std::string text = Pattern(2500, 9);
  WriteBlobText(*Cursor, next, kDocNotes, text);
  EXPECT_EQ(poster.Append(next), slot);
  step();
  std::vector<uint8_t> stored = poster.ReadSlot(slot);
  EXPECT_EQ(ReadBlobText(*Cursor, stored, kDocNotes), text);
  int32_t size = -1;
  Cursor->OpenBlob(kDocPacked, stored.data(), NORVEX_BLOB_READONLY, false, false, size);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(stored[Cursor->GetFieldDefinition(kDocPacked).Offset], 0) << "still blank";
  Cursor->FreeBlob(kDocPacked, stored.data(), false, false);

  const std::vector<TReaderView> views = Snapshots();
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE("step " + std::to_string(i));
    // A handle is stored in a field as a negative number, so a block below 0 would be a handle
    // written to disk, meaningless once the cursor is closed.
    for (const auto& line : views[i].Lines) EXPECT_GE(std::stoll(line.at("block")), 0) << views[i].Raw;
    EXPECT_EQ(space[i], views[i].Number("space"));
  }
  EXPECT_EQ(views[1].Field(slot, kDocNotes)["chain"], "7");
  const long long grown = views[1].Number("blocksused");
  EXPECT_EQ(views[2].Number("blocksused"), grown);
  EXPECT_EQ(views[2].Field(slot, kDocNotes)["total"], "5");
  EXPECT_EQ(views[3].Field(slot, kDocNotes)["status"], "1");
  EXPECT_EQ(views[3].Field(slot, kDocNotes)["total"], "0");
  EXPECT_EQ(views[3].Field(slot, kDocNotes)["blank"], "1");
  EXPECT_EQ(views[3].Number("space"), 0);
  EXPECT_EQ(views[4].Number("blocksused"), grown) << "no new block";
  EXPECT_EQ(views[4].Field(slot, kDocNotes)["chain"], "7");
  EXPECT_EQ(views[4].Field(slot, kDocPacked)["blank"], "1");
  // Blank and without a chain are different things: the not-null byte says whether there are
  // contents, and the block number may be set all the same.
  EXPECT_NE(views[4].Field(slot, kDocPacked)["block"], "0") << "the chain stays with the slot";
}

TEST_F(Blobs, WritesFreeTheBuffersTheyWroteAndEngineOpenedOnes) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  const int32_t slot = poster.Append(record);
  // More rounds than the 256 places of the handle table, so a buffer left behind by each write
  // would stop the loop with an error.
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> edit = poster.ReadSlot(slot);
    WriteBlobText(*Cursor, edit, kDocNotes, "version " + std::to_string(i));
    poster.Modify(edit);
  }
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  std::vector<uint8_t> stored = poster.ReadSlot(slot);
  EXPECT_EQ(ReadBlobText(*Cursor, stored, kDocNotes), "version 299");

  // Private copies stay for an after-trigger; unchanged user opens stay for their opener.
  int32_t size = 0;
  std::vector<uint8_t> before = poster.ReadSlot(slot);
  // Copies are made for both BLOB fields, also for Packed, which was never written. They belong to
  // the before buffer and are not tied to the chain that the write below replaces.
  Cursor->CreateBlobCopies(before.data(), false);
  std::vector<uint8_t> edit = poster.ReadSlot(slot);
  Cursor->OpenBlob(kDocPacked, edit.data(), NORVEX_BLOB_READWRITE, false, false, size);
  WriteBlobText(*Cursor, edit, kDocNotes, "changed");
  poster.Modify(edit);
  EXPECT_EQ(OpenBufferCount(*Cursor), 3) << "two copies and the unchanged open";
  // ReadBlobText opens and frees once on top of the copy's own open, so the copy is still there
  // for FreeBlobCopies.
  EXPECT_EQ(ReadBlobText(*Cursor, before, kDocNotes), "version 299") << "the copy keeps the old text";
  Cursor->FreeBlobCopies(before.data(), false);
  Cursor->FreeBlob(kDocPacked, edit.data(), false, false);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

TEST_F(Blobs, ACloneGetsItsOwnCopyOfEveryBlob) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  const std::string text = Pattern(1200, 10);
  WriteBlobText(*Cursor, record, kDocNotes, text);
  const int32_t slot = poster.Append(record);
  std::vector<uint8_t> source = poster.ReadSlot(slot);
  std::vector<uint8_t> clone = poster.NewRecord(2);
  // Opens the source, puts its contents into a BLOB of the clone's buffer and closes the source
  // again. The clone's BLOB stays open until the append writes it into a new chain.
  Cursor->CopyBlobContents(kDocNotes, source.data(), clone.data());
  // A value above 0 is a block number again, where an open field would show a negative one.
  EXPECT_GT(FieldValue(source, kDocNotes), 0) << "the source is closed again";
  const int32_t cloneSlot = poster.Append(clone);
  Snapshot();
  const TReaderView view = Snapshots()[0];
  EXPECT_NE(view.Field(cloneSlot, kDocNotes)["block"], view.Field(slot, kDocNotes)["block"]);
  EXPECT_EQ(view.Field(cloneSlot, kDocNotes)["md5"], Md5Hex(text));
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

// ---- Damage ----

// Changes a block of the BLOB file through the block primitives and writes it.
void PatchBlock(TNORVEXCursor& cursor, int32_t number, const std::function<void(TNORVEXBlock&)>& patch) {
  TNORVEXBlock* block = nullptr;
  ASSERT_TRUE(cursor.GetBlock(number, false, block, 1));
  patch(*block);
  // Marked before the block is handed back, so that the flush below, whose last argument takes in
  // the BLOB file, writes the change to disk.
  block->SetIsDirty(true);
  cursor.PutBlock(block);
  cursor.FlushBuffers(true, false, true, false, true);
}

TEST_F(Blobs, DamagedChainsFailWithTheirErrorsWithoutHangingOrHugeAllocations) {
  TBlobPoster poster(*Cursor);
  // Record 1: 3 blocks of notes (1 .. 3); record 2: packed text.
  std::vector<uint8_t> record = poster.NewRecord(1);
  // 1200 bytes take 3 blocks (2 x 494 = 988).
  WriteBlobText(*Cursor, record, kDocNotes, Pattern(1200, 11));
  WriteBlobText(*Cursor, record, kDocPacked, std::string(5000, 'z'));
  const int32_t slot = poster.Append(record);
  const std::vector<uint8_t> stored = poster.ReadSlot(slot);
  const int32_t first = FieldValue(stored, kDocNotes);
  const int32_t packed = FieldValue(stored, kDocPacked);
  // The cases below name blocks 1 and 2 by number, so the notes' chain has to start at block 1.
  ASSERT_EQ(first, 1);
  const int32_t used = Cursor->GetPhysicalBlocksUsed();

  struct Case {
    const char* what;
    int32_t block;
    std::function<void(TNORVEXBlock&)> patch;
    int32_t field;
    uint16_t code;
  };
  // In the shortened chain block 2 becomes the last: 988 bytes can be found of the 1200 the length
  // promises, which is reported as the end of the BLOB and not as damage. The lengths are refused
  // as such, before memory is allocated for them.
  const Case cases[] = {
      {"next beyond the blocks used", 2, [&](TNORVEXBlock& b) { b.SetNextNumber(used + 5); }, kDocNotes,
       NORVEX_MEMOCORRUPT},
      {"a loop 1-2-1", 2, [](TNORVEXBlock& b) { b.SetNextNumber(1); }, kDocNotes, NORVEX_MEMOCORRUPT},
      {"a chain shorter than its length", 2, [](TNORVEXBlock& b) { b.SetNextNumber(0); }, kDocNotes,
       NORVEX_ENDOFBLOB},
      {"a huge length", 1, [](TNORVEXBlock& b) { b.SetTotalLength(2147483647); }, kDocNotes, NORVEX_MEMOCORRUPT},
      {"a negative length", 1, [](TNORVEXBlock& b) { b.SetTotalLength(-4); }, kDocNotes, NORVEX_MEMOCORRUPT},
      {"bad zlib data", packed, [](TNORVEXBlock& b) { std::memcpy(b.Buffer(), "junk", 4); }, kDocPacked,
       NORVEX_UNCOMPRESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TNORVEXBlock* block = nullptr;
    ASSERT_TRUE(Cursor->GetBlock(c.block, false, block, 1));
    // A private copy of the block as it was. It is written back after the open has failed, so
    // every case starts from an undamaged file.
    TNORVEXBlock saved(&Cursor->TableManager()->BlobFile());
    saved.Copy(*block);
    Cursor->PutBlock(block);
    PatchBlock(*Cursor, c.block, c.patch);
    // Opened on a copy so that the comparison with stored can show a handle or other trace left by
    // the failed open.
    std::vector<uint8_t> copy = stored;
    int32_t size = 0;
    EXPECT_EQ(ErrorOf([&] { Cursor->OpenBlob(c.field, copy.data(), NORVEX_BLOB_READONLY, false, false, size); }),
              c.code);
    EXPECT_EQ(copy, stored) << "the record buffer is as it was";
    EXPECT_EQ(OpenBufferCount(*Cursor), 0);
    // Puts back the header fields one by one and then the data, as a case may have changed either.
    PatchBlock(*Cursor, c.block, [&](TNORVEXBlock& b) {
      const TNORVEXBlockHeader& h = saved.Header();
      b.SetPrevNumber(h.PrevNumber);
      b.SetNextNumber(h.NextNumber);
      b.SetSignature(h.Signature);
      b.SetTotalLength(h.TotalLength);
      b.PutBlockData(0, saved.GetLength(), saved.Buffer());
    });
  }
  std::vector<uint8_t> intact = stored;
  EXPECT_EQ(ReadBlobText(*Cursor, intact, kDocPacked), std::string(5000, 'z')) << "restored";

  // Writing into a looping chain stops at the block met twice instead of overwriting the chain's start. The
  // loop lies behind what a 900-byte read needs, so the open succeeds.
  PatchBlock(*Cursor, 2, [](TNORVEXBlock& b) { b.SetNextNumber(1); });
  // 900 bytes end inside block 2 (2 x 494 = 988), so the open never follows the link back to block
  // 1.
  PatchBlock(*Cursor, 1, [](TNORVEXBlock& b) { b.SetTotalLength(900); });
  std::vector<uint8_t> edit = stored;
  int32_t size = 0;
  Cursor->OpenBlob(kDocNotes, edit.data(), NORVEX_BLOB_READWRITE, false, false, size);
  EXPECT_EQ(size, 900);
  // 2000 bytes need 5 blocks, and the third one along the chain 1, 2, 1 is the first again.
  // Without the check its new contents would be overwritten.
  const std::string longer = Pattern(2000, 12);
  Cursor->PutBlob(kDocNotes, edit.data(), 0, longer.data(), static_cast<int32_t>(longer.size()), false);
  Cursor->WriteLockTable();
  Cursor->UpdateBlobSignatures(edit.data());
  EXPECT_EQ(ErrorOf([&] { Cursor->FlushBlobBuffers(); }), NORVEX_MEMOCORRUPT);
  Cursor->WriteUnlockTable();
  EXPECT_EQ(Cursor->GetPhysicalBlocksUsed(), used) << "nothing was allocated";
  // The failed flush leaves the changed buffer open; true frees that one too, so the count of 0
  // further down starts clean.
  Cursor->FreeAllBlobs(true);

  // A slot whose first block lies beyond the blocks in use: read again under the read lock, then refused.
  TNORVEXRecord* slotBuffer = nullptr;
  ASSERT_TRUE(Cursor->GetRecord(slot, 1, TNORVEXReadDirection::rdNone, slotBuffer, true));
  // Overwrites the block number in the stored slot, behind the not-null byte, with one past the
  // last block in use.
  PutI32(slotBuffer->Buffer() + Cursor->GetFieldDefinition(kDocNotes).Offset + 1, used + 7);
  slotBuffer->SetIsDirty(true);
  Cursor->PutRecord(slotBuffer);
  Cursor->FlushBuffers(true, false, true, false, false);
  std::vector<uint8_t> beyond = poster.ReadSlot(slot);
  EXPECT_EQ(ErrorOf([&] { Cursor->OpenBlob(kDocNotes, beyond.data(), NORVEX_BLOB_READONLY, false, false, size); }),
            NORVEX_MEMOCORRUPT);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
  // The second look at the slot takes a read lock, which has to be given back on the failing path
  // as well, or other processes could not write the table.
  EXPECT_FALSE(Cursor->TableIsReadLocked());
}

TEST_F(Blobs, ALoopInTheFreeChainFailsTheSpaceCount) {
  TBlobPoster poster(*Cursor);
  std::vector<uint8_t> record = poster.NewRecord(1);
  WriteBlobText(*Cursor, record, kDocNotes, Pattern(1200, 13));
  poster.Append(record);
  // The free chain made to start at block 1, whose chain loops back from block 2.
  Cursor->TableManager()->SetNextFreeBlockNumber(1);
  PatchBlock(*Cursor, 2, [](TNORVEXBlock& b) { b.SetNextNumber(1); });
  EXPECT_EQ(ErrorOf([&] { Cursor->GetBlobSpaceUsed(); }), NORVEX_MEMOCORRUPT);
}

// ---- Expression fields ----

TEST_F(Blobs, AnExpressionFieldReadsAMemoThroughItsBlob) {
  // A single token makes up the whole expression: the value of the Notes field. The field
  // definition below gets the bare pointer, and token keeps the ownership until the test ends.
  auto token = std::make_unique<TNORVEXExprToken>();
  token->FTokenType = etFIELD;
  token->FFieldNumber = kDocNotes;
  token->FDataType = NORVEX_BLOB;
  token->FSubType = NORVEX_SUBTYPE_MEMO;
  std::vector<TNORVEXFieldDefinition> fields;
  // Field positions count from 1 and include FieldCount. The mapping set below replaces the field
  // list, so the four real fields are passed along with the new one.
  for (int32_t pos = 1; pos <= Cursor->FieldCount(); ++pos) fields.push_back(Cursor->GetFieldDefinition(pos));
  TNORVEXFieldDefinition copy = test::MakeField(5, "NotesText", NORVEX_STRING, 40);
  copy.ExpressionField = true;
  copy.ExpressionTokens = token.get();
  fields.push_back(copy);
  Cursor->SetFieldMapping(static_cast<uint16_t>(fields.size()), fields.data());

  TBlobPoster poster(*Cursor);
  // Sized after the mapping, because the calculated fifth field has its place in the record buffer
  // too.
  std::vector<uint8_t> record(Cursor->RecordSize(), 0);
  WriteBlobText(*Cursor, record, kDocNotes, "memo words");
  // 40 characters and the closing zero.
  char value[41] = {};
  bool blank = true;
  Cursor->GetField(5, record.data(), value, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(value, "memo words");
  // The 1 is the open made by WriteBlobText. The calculation reads through the same buffer and
  // must free just its own use, or the pending text would be lost before the append.
  EXPECT_EQ(Cursor->FindBlobBuffer(-FieldValue(record, kDocNotes))->UseCount(), 1) << "the calculation freed its open";

  // From a stored record: opened, read and freed again.
  poster.Append(record);
  std::vector<uint8_t> stored = poster.ReadSlot(1);
  // Clears the calculated field so that the words found afterwards come from the calculation and
  // not from the slot.
  std::memset(stored.data() + Cursor->GetFieldDefinition(5).Offset, 0, 41);
  Cursor->CalculateExpressionFields(stored.data());
  Cursor->GetField(5, stored.data(), value, blank);
  EXPECT_STREQ(value, "memo words");
  EXPECT_GT(FieldValue(stored, kDocNotes), 0);
  EXPECT_EQ(OpenBufferCount(*Cursor), 0);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// A holds records whose BLOBs another process then rewrites in place and deletes: A reads the new contents
// and learns of the deletion, also when it had read (and cached) the BLOBs before, under strict change
// detection.
void ReadAfterAnotherProcessWrote(bool strict) {
  // The reader holds record images from before the other process writes, with the old block number
  // and signature in them. Opening a BLOB through such an image has to notice the change, take the
  // new contents, or report that the record is gone.
  test::TCursorEnvironment env;
  env.CreateTable("docs", test::DocumentsStructure());
  {
    TNORVEXCursor* writer = env.NewCursor("docs");
    writer->OpenCursor();
    std::vector<uint8_t> record(writer->RecordSize(), 0);
    for (int32_t i = 1; i <= 2; ++i) {
      writer->InitRecord(record.data());
      writer->PutField(test::kDocID, record.data(), &i, false, false);
      // Over 600 characters, so the original fills two blocks and the short rewrite goes into the
      // start of the same chain.
      WriteBlobText(*writer, record, kDocNotes, "original " + std::to_string(i) + " " + Pattern(600, 20));
      writer->AppendRecord(record.data(), false, true, false, false, false);
    }
    writer->Free();  // the table is closed: nothing of it stays cached
  }
  TNORVEXCursor* reader = env.NewCursor("docs");
  reader->OpenCursor();
  reader->InternalSetIndexPos(NORVEX_INDEX_POS_PHYSICAL);
  std::vector<uint8_t> first(reader->RecordSize(), 0);
  std::vector<uint8_t> second(reader->RecordSize(), 0);
  reader->SetCurrentRecord(1);
  ASSERT_EQ(reader->GetCurrentRecord(first.data(), false), 0);
  reader->SetCurrentRecord(2);
  ASSERT_EQ(reader->GetCurrentRecord(second.data(), false), 0);
  // Reading both BLOBs first brings their blocks into this process, so the later open has cached
  // contents it must not use. Strict detection is switched on after that.
  if (strict) {
    EXPECT_EQ(ReadBlobText(*reader, first, kDocNotes).substr(0, 10), "original 1");
    EXPECT_EQ(ReadBlobText(*reader, second, kDocNotes).substr(0, 10), "original 2");
    env.Engine.Session.SetStrictChangeDetection(true);
  }
  test::TOtherProcess other("blob_helper", "norvex_cursor_");
  // The helper reads the text as one word, hence the hyphens. It answers 1 for success and an
  // engine error as a negative number.
  ASSERT_EQ(other.Result("rewrite " + env.Dir.Path() + " docs 1 rewritten-by-the-other-process"), 1);
  EXPECT_EQ(ReadBlobText(*reader, first, kDocNotes), "rewritten-by-the-other-process");
  ASSERT_EQ(other.Result("delete " + env.Dir.Path() + " docs 2"), 1);
  int32_t size = 0;
  // The buffer still shows the record as active. The open must find the deletion in the file and
  // not return the emptied BLOB as if it were the record's.
  EXPECT_EQ(ErrorOf([&] { reader->OpenBlob(kDocNotes, second.data(), NORVEX_BLOB_READONLY, false, false, size); }),
            NORVEX_KEYORRECDELETED);
  EXPECT_EQ(OpenBufferCount(*reader), 0);
  EXPECT_FALSE(reader->TableIsReadLocked()) << "the open gave back the read lock it took";
}

// Without strict detection the BLOBs are first read after the rewrite, so what is stale here is
// the record image and not cached blocks.
TEST(BlobsBetweenProcesses, AReaderSeesAnotherProcesssRewriteAndDelete) { ReadAfterAnotherProcessWrote(false); }

TEST(BlobsBetweenProcesses, UnderStrictDetectionAlsoAfterReadingTheBlobsBefore) {
  ReadAfterAnotherProcessWrote(true);
}

}  // namespace
}  // namespace norvex
