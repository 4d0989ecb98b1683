/*
 * Runs the BLOB file against real files in a temporary directory: chains, byte ranges, damaged
 * headers, encryption and repair. The fixture creates or opens the file; WriteChain and ReadChain
 * then store and follow a value block by block, handing back the buffers they get. Several tests
 * flush the blocks, write the header, let the file object go and then look at the raw bytes or
 * open them with a new object. Damage is made by patching raw bytes before opening.
 */
#include "engine/storage/blob_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/table_services_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::TBytes;

// Stores the low bytes of the value, lowest first, as the file's numbers are laid out; pos + width
// must lie inside b.
void Put(TBytes& b, size_t pos, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) b[pos + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The file objects point to Files and Table. They are locals of the test bodies, so they are gone
// before these members are destroyed.
class BlobFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Table.Engine.Initialize("norvex.lck");  // limits
    Path = Dir / "staff.blb";
  }

  std::unique_ptr<TNORVEXBlobFile> NewFile(int32_t blockSize = 512) {
    auto file = std::make_unique<TNORVEXBlobFile>(Files.Services, &Table);
    file->SetFileName(Path);
    file->SetBlobBlockSize(blockSize);
    return file;
  }

  std::unique_ptr<TNORVEXBlobFile> Create(int32_t blockSize = 512) {
    auto file = NewFile(blockSize);
    file->CreateFile();
    file->WriteHeader(true);
    file->InitializeBuffers();
    return file;
  }

  std::unique_ptr<TNORVEXBlobFile> Open(int32_t blockSize = 512) {
    auto file = NewFile(blockSize);
    file->OpenFile();
    return file;
  }

  // The caller holds the buffer until it passes it to PutBuffer. A failed get is only recorded,
  // and the test goes on with what GetBuffer left in the pointer.
  TNORVEXBlock* Get(TNORVEXBlobFile& file, int32_t number) {
    TNORVEXBuffer* buffer = nullptr;
    EXPECT_TRUE(file.GetBuffer(nullptr, 0, number, false, TNORVEXReadDirection::rdNone, buffer));
    return static_cast<TNORVEXBlock*>(buffer);
  }

  // Stores a value as a new chain, the way the cursor fills one: full data areas, the rest in the last block.
  int32_t WriteChain(TNORVEXBlobFile& file, const TBytes& value, int32_t signature) {
    const int32_t area = file.GetDataAreaSize();
    int32_t first = 0;
    int32_t previous = 0;
    TNORVEXBlock* prior = nullptr;
    size_t done = 0;
    // The body runs once before the condition is tested, so an empty value still gets a first
    // block with its signature and a total length of 0.
    do {
      // This only names the number; getting the block below is what brings a new one into the
      // file.
      int32_t number = file.GetNextFreeBlockNumber();
      TNORVEXBlock* block = Get(file, number);
      // The prior block is held until now because its next number is not known earlier; at most
      // two blocks are held at once.
      if (prior != nullptr) {
        prior->SetNextNumber(number);
        file.PutBuffer(prior);
      } else {
        first = number;
        block->SetSignature(signature);
        block->SetTotalLength(static_cast<int32_t>(value.size()));
      }
      block->SetPrevNumber(previous);
      // With an area of 494, 1000 bytes go out as 494, 494 and 12.
      int32_t n = static_cast<int32_t>(std::min<size_t>(area, value.size() - done));
      block->PutBlockData(0, n, value.data() + done);
      done += static_cast<size_t>(n);
      previous = number;
      prior = block;
    } while (done < value.size());
    file.PutBuffer(prior);
    return first;
  }

  // Follows a chain from its first block and stops after its total length.
  TBytes ReadChain(TNORVEXBlobFile& file, int32_t first) {
    TBytes value;
    TNORVEXBlock* block = Get(file, first);
    const int32_t total = block->GetTotalLength();
    value.resize(static_cast<size_t>(total));
    int32_t done = 0;
    while (true) {
      // The first limit keeps the count within what GetBlockData accepts, the second keeps the
      // copy inside value.
      int32_t n = block->GetBlockData(0, std::min(file.GetDataAreaSize(), total - done), value.data() + done);
      done += n;
      // Read before PutBuffer, since the buffer may serve another block once it is given back.
      int32_t next = block->GetNextNumber();
      file.PutBuffer(block);
      // Reaching the total ends the walk even when a next block follows. A chain that ends early
      // leaves done below total, and value is cut to it.
      if (done >= total || next == 0) break;
      block = Get(file, next);
    }
    value.resize(static_cast<size_t>(done));
    return value;
  }

  test::TFileEngine Files;
  test::TTempDir Dir;
  test::TTestTable Table;
  std::string Path;
};

TEST_F(BlobFileTest, AThousandBytesTakeThreeBlocksOf512) {
  const TBytes value = test::SampleBytes(1000);
  {
    auto file = Create();
    EXPECT_EQ(file->GetDataAreaSize(), 494);
    EXPECT_EQ(WriteChain(*file, value, 77), 1);
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), 512u + 3 * 512);
  // Header: stamp 2 (created, then written with the new blocks), version 6, no free block, next ending 4.
  TBytes header(512, 0);
  Put(header, 0, 2, 4);
  header[8] = 6;
  std::copy(std::begin(NORVEX_DEFAULT_SIGNATURE_DIGEST.v), std::end(NORVEX_DEFAULT_SIGNATURE_DIGEST.v),
            header.begin() + 9);
  Put(header, 29, 4, 4);
  header[33] = 1;
  EXPECT_EQ(TBytes(bytes.begin(), bytes.begin() + 512), header);
  // Block headers: previous, next, length, signature, total length.
  struct Expected {
    uint32_t prev, next, length, signature, total;
  };
  const Expected blocks[] = {{0, 2, 494, 77, 1000}, {1, 3, 494, 0, 0}, {2, 0, 12, 0, 0}};
  size_t done = 0;
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k + 1);
    // Starting from zeros also requires the unused 482 bytes of the last block to be zero.
    TBytes expected(512, 0);
    Put(expected, 0, blocks[k].prev, 4);
    Put(expected, 4, blocks[k].next, 4);
    Put(expected, 8, blocks[k].length, 2);
    Put(expected, 10, blocks[k].signature, 4);
    Put(expected, 14, blocks[k].total, 4);
    std::copy(value.begin() + static_cast<long>(done), value.begin() + static_cast<long>(done + blocks[k].length),
              expected.begin() + 18);
    done += blocks[k].length;
    const auto start = bytes.begin() + 512 + k * 512;
    EXPECT_EQ(TBytes(start, start + 512), expected);
  }
  // A new object has nothing cached, so the chain must come from the disk.
  auto file = Open();
  EXPECT_EQ(ReadChain(*file, 1), value);
}

TEST_F(BlobFileTest, BlockDataStaysInsideTheDataArea) {
  auto file = Create();
  TNORVEXBlock* block = Get(*file, 1);
  const TBytes full = test::SampleBytes(495);
  EXPECT_EQ(block->PutBlockData(0, 494, full.data()), 494);
  EXPECT_EQ(block->GetLength(), 494);
  EXPECT_EQ(block->Size(), 494);
  EXPECT_EQ(ErrorOf([&] { block->PutBlockData(0, 495, full.data()); }), NORVEX_INVALIDBLOBLEN);
  // 10 + 485 = 495, one past the area, though the count alone would fit.
  EXPECT_EQ(ErrorOf([&] { block->PutBlockData(10, 485, full.data()); }), NORVEX_INVALIDBLOBLEN);
  TBytes out(495);
  EXPECT_EQ(ErrorOf([&] { block->GetBlockData(0, 495, out.data()); }), NORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(block->GetBlockData(0, 494, out.data()), 494);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 494, full.begin()));

  // A count above the length in use copies the length.
  block->TruncateBlockData(100);
  EXPECT_EQ(block->GetLength(), 100);
  EXPECT_EQ(block->GetBlockData(0, 300, out.data()), 100);
  EXPECT_EQ(block->GetBlockData(40, 300, out.data()), 60);
  // 494 is the end of the area and not inside it: offsets 0 to 493 are accepted.
  EXPECT_EQ(ErrorOf([&] { block->TruncateBlockData(494); }), NORVEX_INVALIDBLOBLEN);
  EXPECT_EQ(ErrorOf([&] { block->TruncateBlockData(-1); }), NORVEX_INVALIDBLOBLEN);
  block->TruncateBlockData(0);
  EXPECT_EQ(block->GetBlockData(0, 494, out.data()), 0);
  file->PutBuffer(block);

  // Truncation zeroes the rest of the area on disk too.
  file->FlushBuffers();
  TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), 1024u);
  EXPECT_TRUE(std::all_of(bytes.begin() + 512, bytes.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(BlobFileTest, HandBuiltChainsReadBack) {
  // Four blocks of 64 bytes (data area 46): a 60-byte BLOB in blocks 3 -> 1 -> 4, where block 4 is kept from an
  // earlier, longer value; an empty BLOB in block 2.
  const TBytes value = test::SampleBytes(60, 7);
  TBytes bytes(512 + 4 * 64, 0);
  Put(bytes, 0, 9, 4);
  bytes[8] = 6;
  std::copy(std::begin(NORVEX_DEFAULT_SIGNATURE_DIGEST.v), std::end(NORVEX_DEFAULT_SIGNATURE_DIGEST.v),
            bytes.begin() + 9);
  Put(bytes, 29, 5, 4);
  auto block = [&](int n, uint32_t prev, uint32_t next, uint32_t length, uint32_t signature, uint32_t total,
                   const uint8_t* data) {
    size_t at = 512 + static_cast<size_t>(n - 1) * 64;
    Put(bytes, at + 0, prev, 4);
    Put(bytes, at + 4, next, 4);
    Put(bytes, at + 8, length, 2);
    Put(bytes, at + 10, signature, 4);
    Put(bytes, at + 14, total, 4);
    std::copy(data, data + length, bytes.begin() + static_cast<long>(at + 18));
  };
  const TBytes stale(46, 0xEE);
  block(3, 0, 1, 46, 1234, 60, value.data());
  block(1, 3, 4, 14, 0, 0, value.data() + 46);
  block(4, 1, 0, 46, 0, 0, stale.data());
  block(2, 0, 0, 0, 1235, 0, stale.data());
  test::WriteBytes(Path, bytes);

  auto file = Open(64);
  EXPECT_EQ(file->GetIOBlocksUsed(), 4);
  // 46 bytes from block 3 and 14 from block 1 make 60, so the walk ends without getting block 4.
  EXPECT_EQ(ReadChain(*file, 3), value);
  TNORVEXBlock* first = Get(*file, 3);
  EXPECT_EQ(first->GetSignature(), 1234);
  file->PutBuffer(first);
  TNORVEXBlock* empty = Get(*file, 2);
  EXPECT_EQ(empty->GetTotalLength(), 0);
  EXPECT_EQ(empty->GetSignature(), 1235);
  file->PutBuffer(empty);
  EXPECT_TRUE(ReadChain(*file, 2).empty());
}

TEST_F(BlobFileTest, NumbersAndLengthsFromTheFileAreChecked) {
  {
    auto file = Create(64);
    WriteChain(*file, test::SampleBytes(100), 1);  // blocks 1 to 3
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  const TBytes good = test::ReadBytes(Path);
  struct Case {
    const char* what;
    size_t pos;
    std::vector<uint8_t> bytes;
    std::function<void(TNORVEXBlock&)> use;
  };
  // The patches hit block 1, at 512. The file has blocks 1 to 3 and an area of 46, so 4 and 47 are
  // the first bad values. Byte 17 is the top byte of the total, and 0x80 there makes it negative.
  const Case cases[] = {
      {"next beyond the file", 512 + 4, {4}, [](TNORVEXBlock& b) { b.GetNextNumber(); }},
      {"negative previous", 512 + 0, {0xFF, 0xFF, 0xFF, 0xFF}, [](TNORVEXBlock& b) { b.GetPrevNumber(); }},
      {"length beyond the area", 512 + 8, {47}, [](TNORVEXBlock& b) { b.GetLength(); }},
      {"length beyond the area, read as data", 512 + 8, {47},
       [](TNORVEXBlock& b) {
         uint8_t out[46];
         b.GetBlockData(0, 46, out);
       }},
      {"negative total", 512 + 17, {0x80}, [](TNORVEXBlock& b) { b.GetTotalLength(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.pos));
    test::WriteBytes(Path, bytes);
    auto file = Open(64);
    // Opening the file and getting the block succeed; the error comes only when the bad field is
    // used.
    TNORVEXBlock* block = Get(*file, 1);
    EXPECT_EQ(ErrorOf([&] { c.use(*block); }), NORVEX_MEMOCORRUPT);
    // The buffer's size must not follow a Length beyond the area.
    EXPECT_LE(block->Size(), 46);
    file->PutBuffer(block);
  }

  // The free-block head.
  TBytes bytes = good;
  Put(bytes, 25, 4, 4);
  test::WriteBytes(Path, bytes);
  auto file = Open(64);
  // A head of 4 lies one past the last block. The same value raises different codes, depending on
  // the call that meets it.
  EXPECT_EQ(ErrorOf([&] { file->GetNextFreeBlockNumber(); }), NORVEX_MEMOCORRUPT);
  EXPECT_EQ(ErrorOf([&] { file->CheckHeader(); }), NORVEX_HEADERCORRUPT);
  // Block 3 exists, so the head is valid again and is given out before a new number at the end.
  file->SetNextFreeBlockNumber(3);
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 3);
  EXPECT_NO_THROW(file->CheckHeader());
}

TEST_F(BlobFileTest, OpenRefusesHeadersItCannotUse) {
  Create().reset();
  const TBytes good = test::ReadBytes(Path);
  struct Case {
    const char* what;
    size_t pos;
    std::vector<uint8_t> bytes;
    int32_t blockSize;
    uint16_t code;
  };
  // Older and newer versions get different codes. The size 56 is a multiple of 8, so it fails on
  // the minimum alone; an empty patch leaves the file as created.
  const Case cases[] = {
      {"version 5", 8, {5}, 512, NORVEX_OLDVERSION},
      {"version 7", 8, {7}, 512, NORVEX_BADSIGNATURE},
      {"unknown signature", 12, {0}, 512, NORVEX_BADSIGNATURE},
      {"no block count", 29, {0}, 512, NORVEX_HEADERCORRUPT},
      {"block size below 64", 0, {}, 56, NORVEX_HEADERCORRUPT},
      {"a valid file", 0, {}, 512, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TBytes bytes = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<long>(c.pos));
    test::WriteBytes(Path, bytes);
    auto file = NewFile(c.blockSize);
    EXPECT_EQ(ErrorOf([&] { file->OpenFile(); }), c.code);
  }
  // 65544 is the first multiple of 8 above 65536, so only the upper limit can refuse it.
  auto file = NewFile(65544);
  EXPECT_EQ(ErrorOf([&] { file->CreateFile(); }), NORVEX_BLOBLIMIT);
}

TEST_F(BlobFileTest, EncryptedBlobFile) {
  TMD5Digest key = MD5String("Secret");
  // The length is given because the digest is raw bytes, in which a zero would otherwise end the
  // string.
  const std::string keyText(reinterpret_cast<const char*>(key.v), 16);
  Table.SetKey(keyText);
  // One repeated letter would stand out as a run if a block were stored in plain text.
  TBytes value(600, 'Q');
  {
    auto file = Create();
    WriteChain(*file, value, 5);
    file->FlushBuffers();
    file->WriteHeader(false);
  }
  const TBytes bytes = test::ReadBytes(Path);
  ASSERT_EQ(bytes.size(), 512u + 2 * 512);
  EXPECT_NE(bytes[8], 6);  // the header is enciphered
  const std::string run(8, 'Q');
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), run.begin(), run.end()), bytes.end());

  // The header is one chain, each block another.
  void* state = nullptr;
  int32_t size = 0;
  Table.Engine.CryptoInit(key.v, 16, state, size);
  TBytes header(bytes.begin(), bytes.begin() + 512);
  // Block 2 is deciphered without block 1 and with the state already used for the header, which
  // works only if each call begins a new chain.
  TBytes block2(bytes.begin() + 1024, bytes.end());
  Table.Engine.Decrypt(state, header.data(), 512);
  Table.Engine.Decrypt(state, block2.data(), 512);
  DeAllocMem(state);
  TNORVEXBlobHeader h;
  ReadBlobHeader(header.data(), h);
  EXPECT_EQ(h.VersionNum, 6);
  EXPECT_EQ(h.NextEndingBlock, 3);
  TNORVEXBlockHeader b;
  ReadBlockHeader(block2.data(), b);
  EXPECT_EQ(b.PrevNumber, 1);
  EXPECT_EQ(b.Length, 106);
  EXPECT_EQ(block2[18], 'Q');

  // Read back with the key; without it the header does not even pass the version check.
  auto file = Open();
  EXPECT_EQ(ReadChain(*file, 1), value);
  file.reset();
  Table.SetKey("");
  file = NewFile();
  // The undeciphered version byte decides which error is raised, so the test accepts any.
  EXPECT_NE(ErrorOf([&] { file->OpenFile(); }), 0);
}

TEST_F(BlobFileTest, RepairCutsAHalfWrittenBlock) {
  {
    auto file = Create(64);
    WriteChain(*file, test::SampleBytes(50), 1);  // blocks 1 and 2
    file->FlushBuffers();
    file->SetNextFreeBlockNumber(9);
    file->WriteHeader(false);
  }
  TBytes bytes = test::ReadBytes(Path);
  // The file grows from 640 to 660 bytes. The header's count still fits the two whole blocks, so
  // no wrong block count is reported below.
  bytes.resize(bytes.size() + 20);  // a third block, half written
  test::WriteBytes(Path, bytes);

  test::TTestCursor cursor;
  auto file = Open(64);
  EXPECT_FALSE(file->RepairHeader(&cursor, true));
  EXPECT_EQ(cursor.Log, (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries",
                                                  "Invalid free BLOB block pointer in header"}));
  EXPECT_EQ(test::ReadBytes(Path), bytes);  // verifying changes nothing

  cursor.Log.clear();
  // The result tells what the pass found, so it is false even though both faults are now fixed.
  EXPECT_FALSE(file->RepairHeader(&cursor, false));
  EXPECT_EQ(cursor.Log,
            (std::vector<std::string>{"BLOB blocks not aligned on even block size boundaries, error fixed",
                                      "Invalid free BLOB block pointer in header, error fixed"}));
  EXPECT_EQ(test::ReadBytes(Path).size(), 512u + 2 * 64);
  // The free chain is empty again, so the next number at the end is given: 3 after two blocks.
  // Asking does not add the block, and the last pass finds the count right.
  EXPECT_EQ(file->GetNextFreeBlockNumber(), 3);
  EXPECT_TRUE(file->HeaderIsDirty());
  cursor.Log.clear();
  EXPECT_TRUE(file->RepairHeader(&cursor, true));
  EXPECT_TRUE(cursor.Log.empty());
}

}  // namespace
}  // namespace norvex
