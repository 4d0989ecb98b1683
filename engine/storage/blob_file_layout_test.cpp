/*
 * Pins down the byte layout of both headers and the limits of the header checks, without touching
 * a file. The first test writes each header into a pre-filled buffer, compares it with bytes
 * spelled out by hand, then reads it back. The second runs a table of block headers through
 * CheckBlockHeader and tries block sizes on either side of the limits.
 */
#include "engine/storage/blob_file_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using TBytes = std::vector<uint8_t>;

TEST(BlobFileLayout, HeaderAndBlockHeaderOffsets) {
  TNORVEXBlobHeader h;
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  for (int i = 0; i < 16; ++i) h.FileSignature.v[i] = static_cast<uint8_t>(0x10 + i);
  h.NextFreeBlock = 5;
  h.NextEndingBlock = 0x0100;
  h.IsDirty = true;
  // The filler shows up any byte the write leaves alone; the whole page must match, zeros
  // included.
  TBytes page(NORVEX_BLOB_HEADER_SIZE, 0xEE);
  WriteBlobHeader(page.data(), h);
  TBytes expected(NORVEX_BLOB_HEADER_SIZE, 0);
  // These are the 34 bytes up to the dirty flag, low byte first: 0x01020304 is stored as 4, 3, 2,
  // 1, and bytes 4 to 7 stay zero.
  const uint8_t front[] = {4, 3, 2, 1, 0, 0, 0, 0, 6,  0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                           0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 5, 0, 0, 0, 0, 1, 0, 0, 1};
  std::copy(std::begin(front), std::end(front), expected.begin());
  EXPECT_EQ(page, expected);
  TNORVEXBlobHeader g;
  ReadBlobHeader(page.data(), g);
  EXPECT_EQ(g.UpdateStamp, h.UpdateStamp);
  EXPECT_EQ(g.NextFreeBlock, 5);
  EXPECT_EQ(g.NextEndingBlock, 256);
  EXPECT_TRUE(g.IsDirty);

  TNORVEXBlockHeader b;
  b.PrevNumber = 2;
  b.NextNumber = 0x00030000;
  b.Length = 494;
  b.Signature = -1;
  b.TotalLength = 1000;
  // Two bytes longer than the header, so the last 0x77 pair proves that the write stops at 18 and
  // spares the data area.
  TBytes block(20, 0x77);
  WriteBlockHeader(block.data(), b);
  // 494 is 0x01EE and 1000 is 0x03E8, hence EE 01 and E8 03; a signature of -1 gives four FF
  // bytes.
  const TBytes blockExpected = {2, 0, 0, 0, 0, 0, 3, 0, 0xEE, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xE8, 0x03, 0, 0,
                                0x77, 0x77};
  EXPECT_EQ(block, blockExpected);
  TNORVEXBlockHeader c;
  ReadBlockHeader(block.data(), c);
  EXPECT_EQ(c.NextNumber, 0x00030000);
  EXPECT_EQ(c.Length, 494);
  EXPECT_EQ(c.Signature, -1);
  EXPECT_EQ(c.TotalLength, 1000);
}

TEST(BlobFileLayout, BlockHeaderChecks) {
  struct Case {
    int32_t prev, next;
    uint16_t length;
    int32_t total;
    uint16_t code;
  };
  // A file of 10 blocks with a data area of 494 bytes.
  const Case cases[] = {
      {0, 0, 0, 0, 0},                           // an empty BLOB's first block
      {0, 2, 494, 1000, 0},                      // a first block
      {1, 0, 12, 0, 0},                          // a last block
      {0, 3, 494, 100, 0},                       // a chain going on past its total length
      {0, 0, 495, 495, NORVEX_MEMOCORRUPT},      // longer than the data area
      {0, 11, 10, 10, NORVEX_MEMOCORRUPT},       // next beyond the file
      {-1, 0, 10, 10, NORVEX_MEMOCORRUPT},       // negative previous
      {0, 0, 10, -5, NORVEX_MEMOCORRUPT},        // negative total
      {10, 10, 494, 0, 0},                       // the last block of the file
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.prev << " " << c.next << " " << c.length << " " << c.total);
    TNORVEXBlockHeader h;
    h.PrevNumber = c.prev;
    h.NextNumber = c.next;
    h.Length = c.length;
    h.TotalLength = c.total;
    EXPECT_EQ(CheckBlockHeader(h, 494, 10), c.code);
  }
  EXPECT_FALSE(ValidBlobBlockSize(63));
  EXPECT_TRUE(ValidBlobBlockSize(64));
  EXPECT_TRUE(ValidBlobBlockSize(65536));
  EXPECT_FALSE(ValidBlobBlockSize(65537));
  EXPECT_FALSE(ValidBlobBlockSize(500));  // creation rounds to 504
  EXPECT_TRUE(ValidBlobBlockSize(504));
}

}  // namespace
}  // namespace norvex
