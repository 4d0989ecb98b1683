/*
 * Checks the encoders against expected values written out by hand. The record tests encode a
 * definition, write it in its disk form and compare the whole buffer with a zeroed one in which
 * only the expected bytes are set, so a stray or misplaced byte fails too. The other tests look at
 * single members, at the messages of unknown names and at how name lists are counted.
 */
#include "engine/components/field_definition_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/index_file_layout.h"

namespace norvex {
namespace {

using test::MessageOf;
using test::Put;
using test::TBytes;

// A stored text by hand: the length byte, then the 8-bit characters.
void PutText(TBytes& bytes, size_t pos, const std::string& text) {
  // One byte holds the length, so a text here can have at most 255 characters.
  bytes[pos] = static_cast<uint8_t>(text.size());
  for (size_t i = 0; i < text.size(); ++i) bytes[pos + 1 + i] = static_cast<uint8_t>(text[i]);
}

TEST(FieldDefinitionEncoding, EveryMemberAtItsOffsetTextsCutAfterConversion) {
  TNORVEXTable table(nullptr);
  // 70 characters of name, of which 60 stay; 100 two-byte characters of description, which are 100
  // characters of 8-bit text and all stay.
  const std::string name = "Größe" + std::string(65, 'n');
  std::string description;
  // These are 110 characters in 220 bytes of UTF-8; conversion gives 110 single bytes, of which
  // the cut keeps 100.
  for (int i = 0; i < 110; ++i) description += "é";
  TNORVEXFieldDef* def = table.FieldDefs().Add(7, name, ftString, 30, true, "'dflt'", "'a'", "'zz'", description,
                                               fcUpperCase, 0);
  TBytes record(768, 0);
  WriteDiskFieldDefinition(record.data(), EncodeFieldDefinition(*def));

  TBytes golden(768, 0);
  Put(golden, 0, 7, 2);
  // The literal is split before the e because e is a hex digit and would otherwise be read as part
  // of the \xDF escape. Five characters and 55 more make the 60 that stay.
  PutText(golden, 2, "Gr\xF6\xDF" "e" + std::string(55, 'n'));
  // A text takes its length byte and its full width, used or not: the name at 2 ends at 2 + 1 + 60
  // = 63, and this one at 63 + 1 + 100 = 164.
  PutText(golden, 63, std::string(100, '\xE9'));
  golden[164] = 1;  // string
  golden[165] = 0;
  Put(golden, 166, 30, 2);
  golden[174] = 1;  // required
  golden[175] = 2;  // upper case
  // The record stores minimum, maximum and default in this order, while Add takes the default
  // first.
  PutText(golden, 176, "'a'");
  PutText(golden, 277, "'zz'");
  PutText(golden, 378, "'dflt'");
  EXPECT_EQ(record, golden);
}

TEST(FieldDefinitionEncoding, TypesLengthsAndPlaces) {
  struct Case {
    TFieldType type;
    int32_t size;
    uint8_t compression;
    uint8_t dataType, subType;
    uint16_t length;
    uint8_t decimals;
  };
  // The BCD row has its size of 4 come out as decimals with length 0, and the memo and blob rows
  // show that compression is passed on whatever the type.
  const Case cases[] = {
      {ftString, 12, 0, 1, 0, 12, 0},      {ftFixedChar, 3, 0, 1, 31, 3, 0}, {ftWideString, 9, 0, 1, 0, 9, 0},
      {ftGuid, 38, 0, 1, 50, 38, 0},       {ftBytes, 16, 0, 9, 0, 16, 0},    {ftVarBytes, 40, 0, 15, 0, 40, 0},
      {ftBCD, 4, 0, 8, 0, 0, 4},           {ftAutoInc, 0, 0, 6, 29, 0, 0},   {ftCurrency, 0, 0, 7, 21, 0, 0},
      {ftMemo, 0, 6, 3, 22, 0, 0},         {ftGraphic, 0, 0, 3, 26, 0, 0},   {ftBlob, 0, 9, 3, 0, 0, 0},
      {ftDateTime, 0, 0, 11, 0, 0, 0},     {ftBoolean, 0, 0, 4, 0, 0, 0},    {ftLargeint, 0, 0, 18, 0, 0, 0},
      {ftOraClob, 0, 0, 3, 0, 0, 0},       {ftCursor, 0, 0, 17, 0, 0, 0},    {ftDataSet, 0, 0, 23, 0, 0, 0},
  };
  TNORVEXTable table(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    // The cases share one table, so the definition of the previous case has to go before the next
    // F is added.
    table.FieldDefs().Clear();
    TNORVEXFieldDef* def = table.FieldDefs().AddFieldDef();
    def->SetName("F");
    def->SetDataType(c.type);
    def->SetSize(c.size);
    def->SetCompression(c.compression);
    const TNORVEXFieldDefinition field = EncodeFieldDefinition(*def);
    EXPECT_EQ(field.DataType, c.dataType);
    EXPECT_EQ(field.SubType, c.subType);
    EXPECT_EQ(field.Length, c.length);
    EXPECT_EQ(field.Decimals, c.decimals);
    EXPECT_EQ(field.Compression, c.compression);
    EXPECT_EQ(field.DataSize, 0);
    EXPECT_EQ(field.Offset, 0);
  }
}

// The field numbers 4, 9 and 2 differ from the positions 0, 1 and 2, so an encoder that stored
// positions would be caught.
class IndexDefinitionEncoding : public ::testing::Test {
 protected:
  IndexDefinitionEncoding() {
    Table.FieldDefs().Add(4, "Code", ftInteger, 0, false, {}, {}, {}, {}, fcNoChange, 0);
    Table.FieldDefs().Add(9, "Name", ftString, 20, false, {}, {}, {}, {}, fcNoChange, 0);
    Table.FieldDefs().Add(2, "Born", ftDate, 0, false, {}, {}, {}, {}, fcNoChange, 0);
  }
  TNORVEXTable Table{nullptr};
};

TEST_F(IndexDefinitionEncoding, KeyFieldsByNameAtTheirOffsets) {
  // The list mixes letter case and blanks around a name to show that neither hinders the lookup.
  // The primary option is passed as well, yet no expected byte stands for it.
  const TNORVEXIndexDefinition index = EncodeIndexDefinition(
      Table.FieldDefs(), "By Every Thing", "name;recordid; RECORDHASH ;Code", (1u << ixUnique) | (1u << ixDescending) |
      (1u << ixCaseInsensitive) | (1u << ixPrimary), "Code;RecordID", icTrailingByte, true);
  TBytes record(768, 0);
  WriteDiskIndexDefinition(record.data(), index);

  TBytes golden(768, 0);
  PutText(golden, 0, "By Every Thing");
  golden[126] = 1;  // descending
  golden[127] = 1;  // case-insensitive
  golden[128] = 1;  // unique
  golden[129] = 2;  // trailing-byte compression
  golden[130] = 4;  // key fields
  // Code and RecordID are the descending names; they sit at key positions 3 and 1, whatever their
  // order in the descending list.
  golden[131 + 1] = 1;
  golden[131 + 3] = 1;
  // One flag byte for each of 128 positions puts the key numbers at 131 + 128 = 259; at two bytes
  // each they end at 259 + 256 = 515, where the next flag lies.
  Put(golden, 259 + 0, 9, 2);
  Put(golden, 259 + 2, 0xFFFF, 2);  // -1
  Put(golden, 259 + 4, 0xFFFE, 2);  // -2
  Put(golden, 259 + 6, 4, 2);
  golden[515] = 1;  // no key statistics
  EXPECT_EQ(record, golden);
}

TEST_F(IndexDefinitionEncoding, NamesAndFailures) {
  // Converted, then cut to 60 characters.
  std::string name;
  for (int i = 0; i < 70; ++i) name += "ü";
  TNORVEXIndexDefinition index = EncodeIndexDefinition(Table.FieldDefs(), name, "Born", 0, {}, icNone, false);
  // Cutting to 60 bytes before the conversion would leave only 30 characters, as each ü takes two
  // bytes in UTF-8.
  EXPECT_EQ(index.IndexName, std::string(60, '\xFC'));
  EXPECT_EQ(index.KeyFieldCount, 1);
  EXPECT_EQ(index.KeyFields[0], 2);
  EXPECT_FALSE(index.KeyDescending || index.KeyUnique || index.KeyCaseInsensitive || index.NoKeyStatistics);

  // An empty list is no error: the loop does not run and the count stays 0.
  index = EncodeIndexDefinition(Table.FieldDefs(), "None", "", 0, {}, icNone, false);
  EXPECT_EQ(index.KeyFieldCount, 0);

  EXPECT_EQ(MessageOf([&] { EncodeIndexDefinition(Table.FieldDefs(), "X", "Code;Nope", 0, {}, icNone, false); }),
            "Field 'Nope' not found");
  // The key list is valid here, so the message can only come from the descending list.
  EXPECT_EQ(MessageOf([&] { EncodeIndexDefinition(Table.FieldDefs(), "X", "Code", 0, "Gone", icNone, false); }),
            "Field 'Gone' not found");
}

TEST(FieldNameCount, AsTheIndexRecordsCountThem) {
  struct Case {
    const char* list;
    int count;
  };
  // A separator at the end adds no name, since reading stops at the end of the text, but an empty
  // name between two separators counts: A;;B gives A, an empty name and B.
  const Case cases[] = {{"", 0}, {"A", 1}, {"A;B", 2}, {"A;", 1}, {"A;;B", 3}, {" A ; B ", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(CountFieldNames(c.list), c.count);
  }
}

}  // namespace
}  // namespace norvex
