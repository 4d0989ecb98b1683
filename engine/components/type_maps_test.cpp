/*
 * Checks the conversions between the engine's stored codes and the data set's types: field types
 * both ways, size limits, decoded field definitions, rights and statement kinds, and the text and
 * code of engine errors. The table-driven tests name the current case with SCOPED_TRACE, so a
 * failure shows which row broke while the other rows still run. The two field type maps have
 * separate tables because they are not inverses of each other.
 */
#include "engine/components/type_maps.h"

#include <gtest/gtest.h>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/error_texts.h"

namespace norvex {
namespace {

// The subtype matters only for some pairs: 1/31 is ftFixedChar, while 1/32 falls back to the plain
// ftString of type 1. Types without a counterpart, such as 14 or 255, give ftUnknown rather than
// an error.
TEST(TypeMaps, NativeToFieldType) {
  struct Case {
    uint8_t type, sub;
    TFieldType expected;
  };
  const Case cases[] = {
      {0, 0, ftUnknown},    {1, 0, ftString},      {1, 31, ftFixedChar}, {1, 50, ftGuid},      {1, 32, ftString},
      {2, 0, ftDate},       {3, 0, ftBlob},        {3, 22, ftMemo},      {3, 23, ftBlob},      {3, 24, ftMemo},
      {3, 25, ftBlob},      {3, 26, ftGraphic},    {3, 27, ftBlob},      {3, 32, ftBlob},      {3, 33, ftMemo},
      {3, 36, ftBlob},      {3, 21, ftBlob},       {3, 37, ftBlob},      {4, 0, ftBoolean},    {5, 0, ftSmallint},
      {6, 0, ftInteger},    {6, 29, ftAutoInc},    {7, 0, ftFloat},      {7, 21, ftCurrency},  {8, 0, ftBCD},
      {9, 0, ftBytes},      {9, 31, ftFixedChar},  {9, 50, ftGuid},      {10, 0, ftTime},      {11, 0, ftDateTime},
      {12, 0, ftWord},      {13, 0, ftInteger},    {14, 0, ftUnknown},   {15, 0, ftVarBytes},  {15, 31, ftFixedChar},
      {16, 0, ftUnknown},   {17, 0, ftUnknown},    {18, 0, ftLargeint},  {19, 0, ftLargeint},  {20, 0, ftADT},
      {21, 0, ftArray},     {22, 0, ftReference},  {23, 0, ftDataSet},   {24, 0, ftUnknown},   {30, 0, ftUnknown},
      {255, 0, ftUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sub));
    EXPECT_EQ(NativeToFieldType(c.type, c.sub), c.expected);
  }
}

// Several field types share one native pair, so a round trip can lose the kind: ftFmtMemo becomes
// 3/22, which reads back as ftMemo. Field types with no native form, such as ftVariant, give 0/0.
TEST(TypeMaps, FieldTypeToNative) {
  struct Case {
    TFieldType field;
    uint8_t type, sub;
  };
  const Case cases[] = {
      {ftString, 1, 0},     {ftSmallint, 5, 0},   {ftInteger, 6, 0},     {ftWord, 12, 0},      {ftBoolean, 4, 0},
      {ftFloat, 7, 0},      {ftCurrency, 7, 21},  {ftBCD, 8, 0},         {ftDate, 2, 0},       {ftTime, 10, 0},
      {ftDateTime, 11, 0},  {ftBytes, 9, 0},      {ftVarBytes, 15, 0},   {ftAutoInc, 6, 29},   {ftBlob, 3, 0},
      {ftMemo, 3, 22},      {ftGraphic, 3, 26},   {ftFmtMemo, 3, 22},    {ftParadoxOle, 3, 0}, {ftDBaseOle, 3, 0},
      {ftTypedBinary, 3, 0}, {ftCursor, 17, 0},   {ftFixedChar, 1, 31},  {ftWideString, 1, 0}, {ftLargeint, 18, 0},
      {ftADT, 20, 0},       {ftArray, 21, 0},     {ftReference, 22, 0},  {ftDataSet, 23, 0},   {ftOraBlob, 3, 0},
      {ftOraClob, 3, 0},    {ftGuid, 1, 50},      {ftUnknown, 0, 0},     {ftVariant, 0, 0},    {ftInterface, 0, 0},
      {ftIDispatch, 0, 0},  {ftTimeStamp, 0, 0},  {ftFMTBcd, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.field));
    // No case expects 99, so an output that the call leaves unwritten fails the comparison.
    uint8_t type = 99, sub = 99;
    FieldTypeToNative(c.field, type, sub);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(sub, c.sub);
  }
}

// The cases pin both edges of the ranges: ftString takes 1 to 512 and ftBCD 0 to 32, while
// ftInteger and ftMemo accept 0 and refuse even a small size.
TEST(TypeMaps, CheckTypeSize) {
  struct Case {
    TFieldType type;
    uint16_t size;
    bool ok;
  };
  const Case cases[] = {
      {ftString, 0, false},    {ftString, 1, true},     {ftString, 512, true},   {ftString, 513, false},
      {ftFixedChar, 512, true}, {ftGuid, 38, true},     {ftBytes, 513, false},   {ftVarBytes, 1, true},
      {ftWideString, 0, false}, {ftBCD, 0, true},       {ftBCD, 32, true},       {ftBCD, 33, false},
      {ftInteger, 0, true},    {ftInteger, 4, false},   {ftMemo, 0, true},       {ftMemo, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " size " + std::to_string(c.size));
    if (c.ok) {
      EXPECT_NO_THROW(CheckTypeSize(c.type, c.size));
    } else {
      try {
        CheckTypeSize(c.type, c.size);
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "Invalid field size");
      }
    }
  }
}

// The decoded size comes from a different member by type: Length for 9/0 with 16, Decimals for 8/0
// with 2, and 0 for an integer even when both are set, as in 6/0 with 99 and 9.
TEST(TypeMaps, DecodeFieldDefinition) {
  struct Case {
    uint8_t type, sub;
    uint16_t length;
    uint8_t decimals;
    TFieldType expected;
    uint16_t size;
  };
  const Case cases[] = {
      {3, 26, 0, 0, ftGraphic, 0},  {1, 31, 20, 0, ftFixedChar, 20}, {8, 0, 0, 2, ftBCD, 2},
      {6, 29, 0, 0, ftAutoInc, 0},  {19, 0, 0, 0, ftLargeint, 0},    {30, 0, 0, 0, ftUnknown, 0},
      {9, 0, 16, 0, ftBytes, 16},   {15, 0, 40, 0, ftVarBytes, 40},   {6, 0, 99, 9, ftInteger, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.sub));
    TNORVEXFieldDefinition f;
    f.DataType = c.type;
    f.SubType = c.sub;
    f.Length = c.length;
    f.Decimals = c.decimals;
    const TDecodedFieldDefinition d = DecodeFieldDefinition(f);
    EXPECT_EQ(d.DataType, c.expected);
    EXPECT_EQ(d.Size, c.size);
  }
  TNORVEXFieldDefinition f;
  f.FieldNum = 7;
  f.FieldName = "Caf\xE9";
  f.Description = "Price \x80";
  f.Minimum = "1";
  f.Maximum = "9";
  f.Default = "5";
  f.Required = true;
  f.CharCase = fcUpperCase;
  f.Compression = 6;
  const TDecodedFieldDefinition d = DecodeFieldDefinition(f);
  EXPECT_EQ(d.FieldNo, 7);
  EXPECT_EQ(d.Name, "Caf\xC3\xA9");
  // Byte 80 becomes the euro sign, as in Windows-1252. Latin-1 has a control character there, so
  // this case tells the two code pages apart, which E9 in the name cannot.
  EXPECT_EQ(d.Description, "Price \xE2\x82\xAC");
  // Joined in this order, the three values are checked at once; a swapped pair would give another
  // string.
  EXPECT_EQ(d.Minimum + d.Maximum + d.Default, "195");
  EXPECT_TRUE(d.Required);
  EXPECT_EQ(d.CharCase, fcUpperCase);
  EXPECT_EQ(d.Compression, 6);
}

// Each right is one bit: reading and updating give 1 + 4 = 5, and all eleven database rights fill
// the low bits, 2^11 - 1 = 2047.
TEST(TypeMaps, Rights) {
  EXPECT_EQ(DatabaseRightsTypeToInternal({drRead, drUpdate}), 5u);
  EXPECT_EQ(DatabaseRightsTypeToInternal({drRead, drInsert, drUpdate, drDelete, drCreate, drAlter, drDrop,
                                          drRename, drMaintain, drBackup, drRestore}),
            2047u);
  EXPECT_EQ(InternalToDatabaseRightsType(5), (TDatabaseRights{drRead, drUpdate}));
  EXPECT_EQ(InternalToDatabaseRightsType(0xFFFFF800u | 1024u), (TDatabaseRights{drRestore}));  // high bits ignored
  EXPECT_EQ(ProcedureRightsTypeToInternal({prExecute}), 1u);
  EXPECT_EQ(ProcedureRightsTypeToInternal({}), 0u);
  EXPECT_EQ(InternalToProcedureRightsType(3), (TProcedureRights{prExecute}));
  EXPECT_EQ(InternalToProcedureRightsType(2), TProcedureRights{});
}

TEST(TypeMaps, StatementKinds) {
  const TSQLStatementType expected[] = {
      stUnknown,       stSelect,      stInsert,      stUpdate,           stDelete,
      stCreateTable,   stAlterTable,  stEmptyTable,  stOptimizeTable,    stExportTable,
      stImportTable,   stVerifyTable, stRepairTable, stUpgradeTable,     stDropTable,
      stRenameTable,   stCreateIndex, stDropIndex,   stStartTransaction, stRollbackTransaction,
      stCommitTransaction, stBackup,  stRestore,
  };
  for (int kind = 0; kind <= 22; ++kind) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(InternalToStatementType(static_cast<uint8_t>(kind)), expected[kind]);
  }
  // The enum's own numbers differ from the engine's kinds: stAlterTable is 7 but comes from kind
  // 6, and stDropTable is 16 but comes from kind 14. A plain cast would therefore name the wrong
  // statement.
  EXPECT_EQ(stAlterTable, 7);
  EXPECT_EQ(stDropTable, 16);
  EXPECT_EQ(stCreateIndex, 6);
  EXPECT_EQ(InternalToStatementType(23), stUnknown);
  EXPECT_EQ(InternalToStatementType(255), stUnknown);
}

TEST(EngineErrors, AreDatabaseErrors) {
  try {
    // The handler below names the base class, so if engine errors stopped deriving from it, the
    // exception would escape and fail the test.
    throw ENORVEXEngineError(NORVEX_KEYVIOL);
  } catch (const EDatabaseError& e) {
    const std::string text = GetErrorString(NORVEX_KEYVIOL, TNORVEXErrorContext());
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(std::string(e.what()), "NORVEX Engine Error # 9729 " + text);
    // Engine errors stay recognisable when caught as general exceptions.
    const Exception& general = e;
    EXPECT_EQ(ConvertExceptionToCode(general), NORVEX_KEYVIOL);
  }
  // A database error raised from text alone carries no engine code, so it converts to the general
  // one.
  EXPECT_EQ(ConvertExceptionToCode(EDatabaseError("Invalid field size")), NORVEX_OSUNKNOWN);
}

}  // namespace
}  // namespace norvex
