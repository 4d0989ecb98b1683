/*
 * Tests the byte layout of the data file by writing structs into buffers, looking at single bytes,
 * and reading the structs back. Buffers are often filled with a nonzero pattern first, so a zero
 * found later proves that the writer cleared the byte. Byte positions are spelled out as numbers
 * instead of taken from the implementation's constants, so a shifted field fails here even if
 * writer and reader still agree with each other. The remaining tests cover the limits of the
 * layout checks, the rounding of record lengths and the password digest.
 */
#include "engine/storage/data_file_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using TBytes = std::vector<uint8_t>;

// Sets every kind of unstored member before writing, then looks for traces of them both in the
// bytes and in the definition read back.
TEST(DataFileLayout, DefinitionCarriesOnlyTheStoredFields) {
  TNORVEXFieldDefinition f;
  f.FieldNum = 3;
  f.FieldName = "Name";
  f.DataType = 1;
  f.Length = 20;
  f.DataSize = 21;
  f.Offset = 30;
  f.Default = "x";
  f.Hidden = true;
  // Members that only result sets and memory know.
  f.ExpressionField = true;
  // Any non-null pointer will do; the test never follows it.
  f.ExpressionTokens = &f;
  f.FieldOrigin = "origin";
  f.OriginFieldNum = 7;
  f.FieldPos = 9;
  f.FieldDatabaseOrigin = "db";

  // With 0xEE everywhere beforehand, the zeros expected below can only come from the writer.
  TBytes r(NORVEX_FIELD_DEFINITION_SIZE, 0xEE);
  WriteDiskFieldDefinition(r.data(), f);
  EXPECT_EQ(r[480], 0);  // ExpressionField
  for (int i = 481; i < 485; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[485], 1);  // Hidden
  // ASSERT stops at the first wrong byte, so a missing clear does not print hundreds of failures.
  for (int i = 486; i < NORVEX_FIELD_DEFINITION_SIZE; ++i) ASSERT_EQ(r[i], 0) << i;

  // Read back from a record whose unstored bytes are all set: they are ignored.
  for (int i = 480; i < 485; ++i) r[i] = 0x5A;
  // Starts at 486 because byte 485 holds Hidden, which must still read back as true.
  for (int i = 486; i < NORVEX_FIELD_DEFINITION_SIZE; ++i) r[i] = 0x5A;
  TNORVEXFieldDefinition g;
  // A leftover value that the reader has to reset; it is expected to be 0 below.
  g.FieldPos = 4;
  ReadDiskFieldDefinition(r.data(), g);
  EXPECT_EQ(g.FieldNum, 3);
  EXPECT_EQ(g.FieldName, "Name");
  EXPECT_EQ(g.DataSize, 21);
  EXPECT_EQ(g.Offset, 30);
  EXPECT_EQ(g.Default, "x");
  EXPECT_TRUE(g.Hidden);
  EXPECT_FALSE(g.ExpressionField);
  EXPECT_EQ(g.ExpressionTokens, nullptr);
  EXPECT_EQ(g.FieldOrigin, "");
  EXPECT_EQ(g.OriginFieldNum, 0);
  EXPECT_EQ(g.FieldPos, 0);
  EXPECT_EQ(g.FieldDatabaseOrigin, "");
}

// Checks the wire form byte by byte, then as a round trip, where the token pointer alone is
// expected to be lost.
TEST(DataFileLayout, WireDefinitionCarriesEveryFieldButTheTokens) {
  TNORVEXFieldDefinition f;
  f.FieldNum = 3;
  f.FieldName = "Name";
  f.DataType = 1;
  f.DataSize = 21;
  f.Offset = 30;
  f.Hidden = true;
  f.ExpressionField = true;
  f.ExpressionTokens = &f;
  f.FieldOrigin = std::string(120, 'o');  // cut to 100
  // The two bytes of each number differ, so a swapped byte order would show: 0x0107 has to appear
  // as 07 at 587 and 01 at 588.
  f.OriginFieldNum = 0x0107;
  f.FieldPos = 0x0209;
  f.FieldDatabaseOrigin = "db";

  TBytes r(NORVEX_FIELD_DEFINITION_SIZE, 0xEE);
  WriteWireFieldDefinition(r.data(), f);
  // Offsets as the record layout fixes them, little-endian.
  EXPECT_EQ(r[480], 1);
  for (int i = 481; i < 485; ++i) EXPECT_EQ(r[i], 0) << i;
  EXPECT_EQ(r[485], 1);
  EXPECT_EQ(r[486], 100);
  // The last character of the cut text. It fills 487 to 586, right up to the number at 587.
  EXPECT_EQ(r[486 + 100], 'o');
  EXPECT_EQ(r[587], 0x07);
  EXPECT_EQ(r[588], 0x01);
  EXPECT_EQ(r[589], 0x09);
  EXPECT_EQ(r[590], 0x02);
  EXPECT_EQ(r[591], 2);
  EXPECT_EQ(r[592], 'd');
  // The last text has its length at 591 and its two characters at 592 and 593, so everything from
  // 594 on must be zero.
  for (int i = 594; i < NORVEX_FIELD_DEFINITION_SIZE; ++i) ASSERT_EQ(r[i], 0) << i;

  TNORVEXFieldDefinition g;
  ReadWireFieldDefinition(r.data(), g);
  EXPECT_EQ(g.FieldName, "Name");
  EXPECT_TRUE(g.ExpressionField);
  EXPECT_EQ(g.ExpressionTokens, nullptr);
  EXPECT_EQ(g.FieldOrigin, std::string(100, 'o'));
  EXPECT_EQ(g.OriginFieldNum, 0x0107);
  EXPECT_EQ(g.FieldPos, 0x0209);
  EXPECT_EQ(g.FieldDatabaseOrigin, "db");
  // A length byte above the room reads no further than the room.
  r[591] = 255;
  ReadWireFieldDefinition(r.data(), g);
  // The text was only two characters long; the other 98 are the zero bytes behind it, taken in
  // because the length byte said so.
  EXPECT_EQ(g.FieldDatabaseOrigin.size(), 100u);
}

// Each text is longer than its room, so a missing cut would spill into the next field, whose first
// byte is tested.
TEST(DataFileLayout, TextsAreCutToTheirRoomAndReadWithinTheRecord) {
  TNORVEXFieldDefinition f;
  f.FieldName = std::string(70, 'n');
  f.Description = std::string(120, 'd');
  f.Maximum = std::string(150, 'm');
  TBytes r(NORVEX_FIELD_DEFINITION_SIZE);
  WriteDiskFieldDefinition(r.data(), f);
  EXPECT_EQ(r[2], 60);
  EXPECT_EQ(r[63], 100);
  EXPECT_EQ(r[277], 100);
  EXPECT_EQ(r[63 + 1], 'd');  // the name did not run into the description
  EXPECT_EQ(r[378], 0);       // nor the maximum into the default

  // A damaged length byte reads on into the following bytes (so the header check can see a name longer
  // than 60), never past the definition.
  r[2] = 255;
  // The default is the last disk text, so its damaged length reaches furthest: characters 379 to
  // 633, still inside the 768 bytes.
  r[378] = 255;
  TNORVEXFieldDefinition g;
  ReadDiskFieldDefinition(r.data(), g);
  EXPECT_EQ(g.FieldName.size(), 255u);
  EXPECT_EQ(g.Default.size(), 255u);

  TNORVEXDataHeader h;
  // One character over the limit, the smallest excess that has to be cut.
  h.Description = std::string(101, 'x');
  TBytes page(NORVEX_DATA_HEADER_SIZE);
  WriteDataHeader(page.data(), h);
  EXPECT_EQ(page[71], 100);
  // The Encrypted flag directly follows the description, so a 0 here shows that the 101st
  // character was not written.
  EXPECT_EQ(page[172], 0);
  page[71] = 200;  // a header description never reads beyond its 100 characters
  ReadDataHeader(page.data(), h);
  EXPECT_EQ(h.Description, std::string(100, 'x'));
}

TEST(DataFileLayout, HeaderChecks) {
  struct Case {
    uint16_t fields, blobFields, recordLength;
    uint16_t code;
  };
  // Values on both sides of each limit. Length 24 is a multiple of 8 but under 32, and 36 is over
  // 32 but no multiple. The rows with 300 fields test the BLOB limit of 256 alone, while 2 fields
  // with 3 BLOBs test the comparison with the field count.
  const Case cases[] = {
      {0, 0, 32, 0},        {1024, 0, 65528, 0},  {1025, 0, 64, NORVEX_HEADERCORRUPT},
      {3, 0, 24, NORVEX_HEADERCORRUPT},           {3, 0, 0, NORVEX_HEADERCORRUPT},
      {3, 0, 36, NORVEX_HEADERCORRUPT},           {3, 0, 65535, NORVEX_HEADERCORRUPT},
      {300, 256, 4096, 0},  {300, 257, 4096, NORVEX_HEADERCORRUPT}, {2, 3, 64, NORVEX_HEADERCORRUPT},
  };
  for (const Case& c : cases) {
    // Names the failing row, as the expectation in the loop is the same line for all of them.
    SCOPED_TRACE(testing::Message() << c.fields << " fields, " << c.blobFields << " BLOB fields, length "
                                    << c.recordLength);
    TNORVEXDataHeader h;
    h.FieldCount = c.fields;
    h.BlobFieldCount = c.blobFields;
    h.RecordLength = c.recordLength;
    EXPECT_EQ(CheckDataHeaderLayout(h), c.code);
  }
}

TEST(DataFileLayout, FieldsMustLieInsideTheSlot) {
  struct Case {
    uint16_t offset, dataSize, recordLength;
    bool inside;
  };
  // A field ends at offset + 1 + size. Offset 25 with size 6 ends exactly at 32 and fits; size 7
  // ends at 33 and does not. Offset 24 would overlap the record header. At offset 63 a size of 0
  // still fits, its null flag taking the last byte of 64. The last row would pass if the sum
  // wrapped at 16 bits.
  const Case cases[] = {
      {25, 6, 32, true},   {25, 7, 32, false},  {24, 1, 32, false},  {0, 0, 32, false},
      {40, 8, 64, true},   {60, 4, 64, false},  {63, 0, 64, true},   {64, 0, 64, false},
      {25, 65535, 65528, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.dataSize << " length "
                                    << c.recordLength);
    TNORVEXFieldDefinition f;
    f.Offset = c.offset;
    f.DataSize = c.dataSize;
    EXPECT_EQ(CheckFieldInRecord(f, c.recordLength), c.inside ? 0 : NORVEX_HEADERCORRUPT);
  }
}

TEST(DataFileLayout, RecordLengthRoundsUpToEightBytes) {
  // Fields beyond the end of the computed list count as stored, so most calls can leave that list
  // out.
  auto lengthOf = [](std::vector<uint16_t> sizes, std::vector<bool> computed = {}) {
    // Sized once and never grown, which keeps the pointers collected below valid.
    std::vector<TNORVEXFieldDefinition> fields(sizes.size());
    std::vector<const TNORVEXFieldDefinition*> pointers;
    for (size_t i = 0; i < sizes.size(); ++i) {
      fields[i].DataSize = sizes[i];
      fields[i].ExpressionField = i < computed.size() && computed[i];
      pointers.push_back(&fields[i]);
    }
    return CalculateRecordLength(pointers.data(), static_cast<int32_t>(pointers.size()));
  };
  EXPECT_EQ(lengthOf({}), 32);                    // the record header alone
  EXPECT_EQ(lengthOf({4, 8}), 40);                // 25 + 5 + 9 = 39
  EXPECT_EQ(lengthOf({4, 8}, {false, true}), 32);  // a computed field takes no room
  // Running lengths 65528 (accepted) and 65529 (rounds to 65536, above the limit).
  EXPECT_EQ(lengthOf({65502}), 65528);
  EXPECT_EQ(lengthOf({65503}), 65536);
  // The running length is 25 + 2 * 65536 = 131097, which rounds up to 131104.
  EXPECT_EQ(lengthOf({65535, 65535}), 131104);  // no 16-bit overflow
}

TEST(DataFileLayout, RecordHeaderOffsets) {
  TNORVEXRecordHeader h;
  h.StatusFlag = 1;
  // Gives the bytes 1, 2, 3, 4 in little-endian order. The ID of -2 becomes FE FF FF FF, which
  // also covers the sign.
  h.NextFreeNumber = 0x04030201;
  h.ID = -2;
  for (int i = 0; i < 16; ++i) h.Hash.v[i] = static_cast<uint8_t>(0xA0 + i);
  // The filler must survive behind the header: the 26th byte is expected to be 0x77 still, so the
  // writer stops after 25 bytes.
  TBytes slot(32, 0x77);
  WriteRecordHeader(slot.data(), h);
  const TBytes expected = {1, 1, 2, 3, 4, 0xFE, 0xFF, 0xFF, 0xFF, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6,
                           0xA7, 0xA8, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0x77};
  EXPECT_EQ(TBytes(slot.begin(), slot.begin() + 26), expected);
  TNORVEXRecordHeader g;
  ReadRecordHeader(slot.data(), g);
  EXPECT_EQ(g.StatusFlag, 1);
  EXPECT_EQ(g.NextFreeNumber, 0x04030201);
  EXPECT_EQ(g.ID, -2);
  EXPECT_TRUE(MD5DigestCompare(g.Hash, h.Hash));
}

// Checks the stored digest from both directions: by computing it again from a password, and by
// deciphering it with the key made from the right one.
TEST(DataFileLayout, PasswordDigestOpensOnlyWithItsPassword) {
  TNORVEXEngineManager cipher;
  TMD5Digest stored = TablePasswordDigest(cipher, "Secret");
  TMD5Digest plain = MD5String("Secret");
  EXPECT_FALSE(MD5DigestCompare(stored, plain));  // the header never holds the key itself
  EXPECT_TRUE(MatchesTablePasswordDigest(cipher, "Secret", stored));
  // Differs only in the case of one letter, so passwords are case-sensitive.
  EXPECT_FALSE(MatchesTablePasswordDigest(cipher, "secret", stored));
  EXPECT_FALSE(MatchesTablePasswordDigest(cipher, "", stored));

  // Deciphering with the state keyed by the password's digest gives that digest back.
  void* state = nullptr;
  int32_t size = 0;
  cipher.CryptoInit(plain.v, 16, state, size);
  // Decrypt overwrites its buffer, so it works on a copy.
  TMD5Digest back = stored;
  cipher.Decrypt(state, back.v, 16);
  // CryptoInit hands the state to its caller, so the test releases it itself.
  DeAllocMem(state);
  EXPECT_TRUE(MD5DigestCompare(back, plain));
}

}  // namespace
}  // namespace norvex
