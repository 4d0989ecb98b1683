/*
 * Pins the byte layout of the index file's header, definitions and page headers. Expected images
 * are built by hand from literal offsets, not from the code's own constants, so an offset that
 * moves in writer and reader alike still fails. Written bytes are compared with these images, and
 * reading is then checked against the original values. The last test also covers the limits of the
 * page size rule.
 */
#include "engine/storage/index_file_layout.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/storage/file_test_support.h"

namespace norvex {
namespace {

using test::Put;
using test::TBytes;


// Fills slots 0, 2 and 31 so that the first, an inner and the last place of the page arrays are
// all checked.
TEST(IndexFileLayout, HeaderBytes) {
  TNORVEXIndexHeader h;
  h.UpdateStamp = 0x01020304;
  h.VersionNum = 6;
  // Sixteen different bytes, so a shifted or reordered signature would show.
  for (int i = 0; i < 16; ++i) h.FileSignature.v[i] = static_cast<uint8_t>(0xA0 + i);
  h.NextFreePage = 7;
  h.NextEndingPage = 9;
  h.IndexCount = 2;
  h.RootPages[0] = 1;
  h.RootPages[2] = 0x11223344;
  h.RootPages[31] = 5;
  h.DataRootPages[31] = 8;
  h.IsDirty = true;

  TBytes expected(512, 0);
  Put(expected, 0, 0x01020304, 4);
  expected[8] = 6;
  for (int i = 0; i < 16; ++i) expected[9 + i] = static_cast<uint8_t>(0xA0 + i);
  Put(expected, 25, 7, 4);
  Put(expected, 29, 9, 4);
  expected[33] = 2;
  Put(expected, 34, 1, 4);               // root of slot 0
  Put(expected, 34 + 8, 0x11223344, 4);  // root of slot 2
  // Slot 31 lies at 4 x 31 = 124 bytes into its array.
  Put(expected, 34 + 124, 5, 4);         // root of slot 31
  Put(expected, 162 + 124, 8, 4);        // data root of slot 31
  expected[290] = 1;

  // Filled with 0xEE so that a byte the writer neither sets nor clears makes the comparison fail.
  TBytes actual(512, 0xEE);
  WriteIndexHeader(actual.data(), h);
  EXPECT_EQ(actual, expected);

  TNORVEXIndexHeader back;
  // Reads the hand-built image rather than the writer's output, which keeps the two directions
  // independent.
  ReadIndexHeader(expected.data(), back);
  EXPECT_EQ(back.UpdateStamp, 0x01020304);
  EXPECT_EQ(back.NextFreePage, 7);
  EXPECT_EQ(back.NextEndingPage, 9);
  EXPECT_EQ(back.IndexCount, 2);
  EXPECT_EQ(back.RootPages, h.RootPages);
  EXPECT_EQ(back.DataRootPages, h.DataRootPages);
  EXPECT_TRUE(back.IsDirty);
  EXPECT_TRUE(MD5DigestCompare(back.FileSignature, h.FileSignature));
}

// Everything outside the three members set here has to be zero, including the name's length byte
// and the compression type.
TEST(IndexFileLayout, AutoPrimaryDefinitionBytes) {
  TBytes expected(768, 0);
  Put(expected, 61, 5, 2);        // KeySize
  expected[128] = 1;              // KeyUnique
  expected[130] = 1;              // KeyFieldCount
  Put(expected, 259, 0xFFFF, 2);  // KeyFields[0] = -1, the record ID

  TBytes actual(768, 0xEE);
  WriteDiskIndexDefinition(actual.data(), AutoPrimaryIndexDefinition());
  EXPECT_EQ(actual, expected);
}

TEST(IndexFileLayout, DefinitionRoundTripsAndTextsStayInside) {
  TNORVEXIndexDefinition d;
  d.IndexName = "ByName";
  d.KeySize = 0x1234;
  d.KeyDescending = true;
  d.KeyCaseInsensitive = true;
  d.KeyCompressionType = 3;
  d.KeyFieldCount = 2;
  d.KeyFields[0] = 2;
  // A negative number checks that the sign survives the two bytes: -2 is stored as 0xFFFE.
  d.KeyFields[1] = -2;
  // Position 127 lies far beyond the KeyFieldCount of 2: all 128 places are stored whatever the
  // count says. Its bytes, 513 and 514, are the last before NoKeyStatistics.
  d.KeyFields[127] = 1000;
  d.KeyDescendingFields[1] = true;
  d.NoKeyStatistics = true;
  d.IndexChanged = true;
  d.RemoveIndex = true;

  TBytes r(768);
  WriteDiskIndexDefinition(r.data(), d);
  TBytes expected(768, 0);
  expected[0] = 6;
  for (int i = 0; i < 6; ++i) expected[1 + i] = static_cast<uint8_t>("ByName"[i]);
  Put(expected, 61, 0x1234, 2);
  expected[126] = 1;
  expected[127] = 1;
  expected[129] = 3;
  expected[130] = 2;
  expected[131 + 1] = 1;
  Put(expected, 259, 2, 2);
  Put(expected, 261, 0xFFFE, 2);
  Put(expected, 259 + 254, 1000, 2);
  expected[515] = 1;
  expected[516] = 1;
  expected[517] = 1;
  EXPECT_EQ(r, expected);

  TNORVEXIndexDefinition back;
  ReadDiskIndexDefinition(r.data(), back);
  EXPECT_EQ(back.IndexName, "ByName");
  EXPECT_EQ(back.KeySize, 0x1234);
  EXPECT_EQ(back.KeyFields, d.KeyFields);
  EXPECT_EQ(back.KeyDescendingFields, d.KeyDescendingFields);
  // KeyUnique was never set, so it shows that a zero byte between set flags reads back as false.
  EXPECT_TRUE(back.KeyDescending && back.KeyCaseInsensitive && !back.KeyUnique);
  EXPECT_TRUE(back.NoKeyStatistics && back.IndexChanged && back.RemoveIndex);

  // A name longer than 60 is cut when written; a damaged length byte reads on inside the record.
  d.IndexName = std::string(70, 'x');
  WriteDiskIndexDefinition(r.data(), d);
  EXPECT_EQ(r[0], 60);
  // The low byte of KeySize 0x1234 directly follows the name's room; finding it intact shows that
  // the cut name did not run over it.
  EXPECT_EQ(r[61], 0x34);
  r[0] = 255;
  ReadDiskIndexDefinition(r.data(), back);
  // The length byte is taken as it stands, so the name comes back with 255 characters instead of
  // being cut to 60.
  EXPECT_EQ(back.IndexName.size(), 255u);
}

TEST(IndexFileLayout, PageHeaderBytesAndPageSizes) {
  TNORVEXPageHeader h;
  h.PageType = 3;
  h.NumberOfKeys = 0x0102;
  h.LeftNumber = 4;
  h.RightNumber = -1;
  h.CompressedSize = 0x0A0B;
  uint8_t bytes[13];
  WritePageHeader(bytes, h);
  // Low bytes come first: 0x0102 keys are stored as 02 01, and a right neighbour of -1 as four
  // 0xFF bytes.
  const uint8_t expected[13] = {3, 0x02, 0x01, 4, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0B, 0x0A};
  EXPECT_TRUE(std::equal(bytes, bytes + 13, expected));
  TNORVEXPageHeader back;
  ReadPageHeader(expected, back);
  EXPECT_EQ(back.NumberOfKeys, 0x0102);
  EXPECT_EQ(back.RightNumber, -1);
  EXPECT_EQ(back.CompressedSize, 0x0A0B);

  struct Case {
    int32_t size;
    bool valid;
  };
  // 1016 and 16392 are multiples of 8 just outside the range, 1024 and 16384 are the limits
  // themselves, and 1020 breaks both conditions.
  for (const Case& c : {Case{1016, false}, Case{1024, true}, Case{1020, false}, Case{4096, true},
                        Case{16384, true}, Case{16392, false}, Case{0, false}}) {
    // Adds the page size to a failure message, as all cases share one expectation.
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ValidIndexPageSize(c.size), c.valid);
  }
}

}  // namespace
}  // namespace norvex
