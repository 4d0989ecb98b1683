/*
 * Exercises the structure checks through a real cursor on a contacts table whose unchanged
 * structure passes. Each case takes a fresh copy of that structure, spoils or adjusts it, runs the
 * verification and compares the error code, the names carried by the error or the values written
 * back into the copy. The last test needs no cursor: it calls the static page size choice with
 * definitions built by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/cursor/cursor.h"
#include "engine/cursor/cursor_test_support.h"
#include "engine/foundation/error_codes.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::MakeField;
using test::TCursorEnvironment;

// One row of the table below: a change applied to an otherwise valid structure, and the error code
// it must lead to, with 0 standing for no error.
struct TVerifyCase {
  const char* name;
  std::function<void(TNORVEXTableStructure&)> change;
  uint16_t code;
};

// The structure is passed by reference because the verification rewrites it: after a 0 the caller
// can look at the normalised names, offsets and key sizes.
uint16_t Verify(TNORVEXCursor& cursor, TNORVEXTableStructure& s, bool allowExpressions = false) {
  return ErrorOf([&] {
    cursor.VerifyStructureInformation(s.LocaleID, s.Encrypted, s.Password, s.IndexPageSize, s.BlobBlockSize,
                                      s.LastAutoIncID, static_cast<uint16_t>(s.Fields.size()), s.Fields.data(),
                                      s.IndexCount, s.Indexes.data(), allowExpressions);
  });
}

// Limits are mostly tested in pairs, the last value that passes and one beyond it, such as a
// password of 128 and of 129 characters. The rows named "before" carry two faults at once and
// expect the code of the one checked first; reordering the checks breaks them even if each check
// still works.
TEST(StructureVerification, LimitsAndTheFirstFaultWins) {
  const TVerifyCase cases[] = {
      {"the contacts table passes", [](TNORVEXTableStructure&) {}, 0},
      {"blank password of an encrypted table", [](auto& s) { s.Encrypted = true, s.Password = "   "; },
       NORVEX_INVALIDPASSWORD},
      {"password of 129 characters", [](auto& s) { s.Encrypted = true, s.Password = std::string(129, 'p'); },
       NORVEX_INVALIDPASSWORD},
      {"password of 128 characters", [](auto& s) { s.Encrypted = true, s.Password = std::string(128, 'p'); }, 0},
      {"a password is not checked for a plain table", [](auto& s) { s.Password = ""; }, 0},
      {"unknown locale", [](auto& s) { s.LocaleID = 0x7fff7fff; }, NORVEX_CANNOTLOADLDDRV},
      {"no fields", [](auto& s) { s.Fields.clear(); }, NORVEX_FLDLIMIT},
      {"1025 fields", [](auto& s) {
         s.Fields.clear();
         // Names and numbers are all distinct, so the count is the only thing wrong with these
         // fields.
         for (uint16_t i = 1; i <= 1025; ++i) s.Fields.push_back(MakeField(i, "F" + std::to_string(i), NORVEX_INTEGER));
         s.IndexCount = 0;
       },
       NORVEX_FLDLIMIT},
      {"page size 1000", [](auto& s) { s.IndexPageSize = 1000; }, NORVEX_INDEXLIMIT},
      {"page size 16392", [](auto& s) { s.IndexPageSize = 16392; }, NORVEX_INDEXLIMIT},
      {"page size 16384", [](auto& s) { s.IndexPageSize = 16384; }, 0},
      {"31 secondary indexes", [](auto& s) { s.IndexCount = 31; }, NORVEX_INDEXLIMIT},
      {"block size 56", [](auto& s) { s.BlobBlockSize = 56; }, NORVEX_BLOBLIMIT},
      {"block size 65544", [](auto& s) { s.BlobBlockSize = 65544; }, NORVEX_BLOBLIMIT},
      {"block size 64", [](auto& s) { s.BlobBlockSize = 64; }, 0},
      {"password before locale", [](auto& s) { s.Encrypted = true, s.Password = "", s.LocaleID = 0x7fff7fff; },
       NORVEX_INVALIDPASSWORD},
      {"field count before page size", [](auto& s) { s.Fields.clear(), s.IndexPageSize = 1000; }, NORVEX_FLDLIMIT},
      {"page size before index count", [](auto& s) { s.IndexPageSize = 1000, s.IndexCount = 31; },
       NORVEX_INDEXLIMIT},
      {"index count before block size", [](auto& s) { s.IndexCount = 31, s.BlobBlockSize = 8; }, NORVEX_INDEXLIMIT},
      {"block size before fields", [](auto& s) { s.BlobBlockSize = 8, s.Fields[0].FieldName = ""; },
       NORVEX_BLOBLIMIT},
      {"fields before indexes", [](auto& s) { s.Fields[0].DataType = 0, s.Indexes[1].IndexName = "1x"; },
       NORVEX_INVALIDFLDTYPE},
      {"empty field name", [](auto& s) { s.Fields[1].FieldName = "  "; }, NORVEX_INVALIDFIELDNAME},
      {"field named recordid", [](auto& s) { s.Fields[1].FieldName = "recordID"; }, NORVEX_INVALIDFIELDNAME},
      {"field named RECORDHASH", [](auto& s) { s.Fields[1].FieldName = "RECORDHASH"; }, NORVEX_INVALIDFIELDNAME},
      {"field name starting with a digit", [](auto& s) { s.Fields[1].FieldName = "1Name"; },
       NORVEX_INVALIDFIELDNAME},
      {"field name starting with a Windows-1252 letter", [](auto& s) { s.Fields[1].FieldName = "\xC9tat"; }, 0},
      {"names differing in case only", [](auto& s) { s.Fields[2].FieldName = " NAME "; }, NORVEX_INVALIDFIELDNAME},
      {"two fields with one number", [](auto& s) { s.Fields[2].FieldNum = 1; }, NORVEX_INVALIDFLDTYPE},
      {"data type 0", [](auto& s) { s.Fields[0].DataType = 0; }, NORVEX_INVALIDFLDTYPE},
      {"string of 513", [](auto& s) { s.Fields[1].Length = 513; }, NORVEX_INVALIDFLDTYPE},
      {"string of 512", [](auto& s) { s.Fields[1].Length = 512, s.IndexPageSize = 2048; }, 0},
      {"string of 0", [](auto& s) { s.Fields[1].Length = 0; }, NORVEX_INVALIDFLDTYPE},
      {"wide string of 257", [](auto& s) { s.Fields[1].Length = 257, s.Fields[1].SubType = 32; },
       NORVEX_INVALIDFLDTYPE},
      {"bytes of 513", [](auto& s) { s.Fields.push_back(MakeField(4, "Raw", NORVEX_BYTES, 513)); },
       NORVEX_INVALIDFLDTYPE},
      {"default that is not an integer", [](auto& s) { s.Fields[0].Default = "abc"; }, NORVEX_INVALIDVCHKSTRUCT},
      {"maximum that is not an integer", [](auto& s) { s.Fields[0].Maximum = "1.5x"; }, NORVEX_INVALIDVCHKSTRUCT},
      {"compression on an integer", [](auto& s) { s.Fields[0].Compression = 1; }, NORVEX_INVALIDFLDTYPE},
      {"BLOB compression 10", [](auto& s) { s.Fields[2].Compression = 10; }, NORVEX_INVALIDFLDTYPE},
      {"BLOB compression 9", [](auto& s) { s.Fields[2].Compression = 9; }, 0},
      {"expression field in a stored table", [](auto& s) { s.Fields[0].ExpressionField = true; },
       NORVEX_INVALIDFLDTYPE},
      {"index name starting with a digit", [](auto& s) { s.Indexes[1].IndexName = "1x"; }, NORVEX_INVALIDINDEXNAME},
      {"two indexes of one name", [](auto& s) {
         s.IndexCount = 2;
         // The clash is found while slot 1 is being checked, before slot 2 has been normalised. It
         // therefore depends on the comparison trimming the other name itself and ignoring case: "
         // BYNAME" has to equal "ByName". The key field given next keeps the name the only fault
         // of slot 2.
         s.Indexes[2].IndexName = " BYNAME";
         s.Indexes[2].KeyFields[0] = 1;
       },
       NORVEX_INDEXEXISTS},
      {"a gap in the key fields", [](auto& s) { s.Indexes[1].KeyFields[2] = 1; }, NORVEX_INVALIDIDXDESC},
      {"an unknown key field", [](auto& s) { s.Indexes[1].KeyFields[0] = 9; }, NORVEX_INVALIDIDXDESC},
      {"an unknown primary key field", [](auto& s) { s.Indexes[0].KeyFields[0] = 9; }, NORVEX_INVALIDIDXDESC},
      {"a BLOB key field", [](auto& s) { s.Indexes[1].KeyFields[0] = 3; }, NORVEX_SEARCHCOLREQD},
      {"a key above a third of the page", [](auto& s) {
         s.IndexPageSize = 4096;
         // A string of 466 counts 468 bytes in a key: one more than its length as data, and one
         // more again in front of it.
         for (uint16_t i = 4; i <= 6; ++i) s.Fields.push_back(MakeField(i, "S" + std::to_string(i), NORVEX_STRING, 466));
         s.Indexes[1].KeyFields = {4, 5, 6};  // 3 x 468 = 1404 > (4096 - 13) div 3 = 1361
       },
       NORVEX_INVALIDKEY},
      {"a record-ID key field counts 5 bytes", [](auto& s) {
         s.IndexPageSize = 4096;
         for (uint16_t i = 4; i <= 6; ++i) s.Fields.push_back(MakeField(i, "S" + std::to_string(i), NORVEX_STRING, 452));
         s.Indexes[1].KeyFields = {4, 5, 6, 1};  // 3 x 454 + 5 = 1367 > 1361
       },
       NORVEX_INVALIDKEY},
      {"a key one byte above a third of the page", [](auto& s) {
         s.IndexPageSize = 4096;
         for (uint16_t i = 4; i <= 6; ++i) s.Fields.push_back(MakeField(i, "S" + std::to_string(i), NORVEX_STRING, 452));
         // Each string of 452 counts 454, and 3 x 454 = 1362 is the smallest size that has to fail
         // at this page size.
         s.Indexes[1].KeyFields = {4, 5, 6};  // 1362 > 1361
       },
       NORVEX_INVALIDKEY},
      {"a key of exactly a third of the page", [](auto& s) {
         s.IndexPageSize = 4096;
         for (uint16_t i = 4; i <= 6; ++i) s.Fields.push_back(MakeField(i, "S" + std::to_string(i), NORVEX_STRING, 451));
         s.Indexes[1].KeyFields = {4, 5, 6, -2};  // 3 x 453 + 17 = 1376 > 1361
       },
       NORVEX_INVALIDKEY},
      {"a key of exactly a third of the page with the record hash", [](auto& s) {
         s.IndexPageSize = 4096;
         for (uint16_t i = 4; i <= 6; ++i) s.Fields.push_back(MakeField(i, "S" + std::to_string(i), NORVEX_STRING, 446));
         // The limit itself still passes. This index is non-unique, so the 4 bytes of the record
         // ID come on top of the 1361; the case would fail if they were added before the size is
         // tested.
         s.Indexes[1].KeyFields = {4, 5, 6, -2};  // 3 x 448 + 17 = 1361
       },
       0},
      {"a text index over an integer", [](auto& s) { s.Indexes[31].KeyFields[0] = 1; }, NORVEX_SEARCHCOLREQD},
      {"a text index over an unknown field", [](auto& s) { s.Indexes[31].KeyFields[0] = 8; }, NORVEX_INVALIDIDXDESC},
      {"a text index over a string and a memo", [](auto& s) { s.Indexes[31].KeyFields = {2, 3}; }, 0},
  };
  TCursorEnvironment env;
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  for (const TVerifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken anew for each case, since both the change and the verification write into it; the
    // cursor is shared by all cases.
    TNORVEXTableStructure s = test::ContactsStructure();
    c.change(s);
    EXPECT_EQ(Verify(*cursor, s), c.code);
  }
}

TEST(StructureVerification, ErrorsNameTheFieldOrIndex) {
  TCursorEnvironment env;
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  // Gives table, field and index name of the raised error joined by bars, or "none" when nothing
  // was raised. An empty part means that the error did not name that item.
  auto raised = [&](const std::function<void(TNORVEXTableStructure&)>& change) {
    TNORVEXTableStructure s = test::ContactsStructure();
    change(s);
    try {
      cursor->VerifyStructureInformation(s.LocaleID, s.Encrypted, s.Password, s.IndexPageSize, s.BlobBlockSize,
                                         s.LastAutoIncID, static_cast<uint16_t>(s.Fields.size()), s.Fields.data(),
                                         s.IndexCount, s.Indexes.data(), false);
    } catch (const ENORVEXEngineError& e) {
      return std::string(e.FErrorTableName) + "|" + e.FErrorFieldName + "|" + e.FErrorIndexName;
    }
    return std::string("none");
  };
  // The name is already trimmed when the error is raised, so the leading blank is gone from the
  // report.
  EXPECT_EQ(raised([](auto& s) { s.Fields[1].FieldName = " 2Name"; }), "contacts|2Name|");
  // No field carries number 9, so the number itself stands where the field name would be.
  EXPECT_EQ(raised([](auto& s) { s.Indexes[1].KeyFields[0] = 9; }), "contacts|9|ByName");
  // Slot 0 has its stored name cleared; the error still has to call it something a user can
  // recognise.
  EXPECT_EQ(raised([](auto& s) { s.Indexes[0].KeyFields[0] = 9; }), "contacts|9|Primary");
  EXPECT_EQ(raised([](auto& s) { s.Indexes[1].KeyFields[0] = 3; }), "contacts|Notes|ByName");
}

TEST(StructureVerification, NormalisesNamesOffsetsAndKeys) {
  TCursorEnvironment env;
  TNORVEXCursor* cursor = env.NewCursor("contacts", true);
  TNORVEXTableStructure s = test::ContactsStructure();
  s.Fields[1].FieldName = "  Name  ";
  // Decimals and a length mean nothing for an integer, and both must come back as 0. The BCD field
  // added below is the counterpart that keeps its decimals.
  s.Fields[0].Decimals = 3;
  s.Fields[0].Length = 9;
  s.Fields.push_back(MakeField(4, "Amount", NORVEX_BCD, 0));
  s.Fields[3].Decimals = 2;
  // A name and a non-unique setting on the primary are not errors: the verification overrides
  // both.
  s.Indexes[0].IndexName = "ignored";
  s.Indexes[0].KeyUnique = false;
  s.IndexCount = 2;
  s.Indexes[1].IndexName = "  ByName ";
  s.Indexes[2].IndexName = "ByID";
  // The integer field counts 4 + 1 = 5, the record ID (-1) 5 and the record hash (-2) 17, together
  // 27. Being unique, the index adds nothing to that.
  s.Indexes[2].KeyFields = {1, -1, -2};
  s.Indexes[2].KeyUnique = true;
  // An assertion rather than an expectation: after an error the values below would be only partly
  // filled in.
  ASSERT_EQ(Verify(*cursor, s), 0);

  EXPECT_EQ(s.Fields[1].FieldName, "Name");
  EXPECT_EQ(s.Fields[0].Decimals, 0);
  EXPECT_EQ(s.Fields[0].Length, 0);
  EXPECT_EQ(s.Fields[3].Decimals, 2);
  // Offsets run from the 25-byte record header: not-null byte plus data for each stored field.
  EXPECT_EQ(s.Fields[0].Offset, 25);                // ID: 4 bytes
  EXPECT_EQ(s.Fields[1].Offset, 25 + 5);            // Name: 31 bytes
  EXPECT_EQ(s.Fields[2].Offset, 25 + 5 + 32);       // Notes: 8 bytes
  EXPECT_EQ(s.Fields[3].Offset, 25 + 5 + 32 + 9);   // Amount

  // The primary without key fields becomes the automatic index on the record ID, unique and unnamed.
  EXPECT_EQ(s.Indexes[0].IndexName, "");
  EXPECT_TRUE(s.Indexes[0].KeyUnique);
  EXPECT_EQ(s.Indexes[0].KeyFieldCount, 1);
  EXPECT_EQ(s.Indexes[0].KeyFields[0], -1);
  EXPECT_EQ(s.Indexes[0].KeySize, 5);
  // A non-unique index carries the record ID behind its key.
  EXPECT_EQ(s.Indexes[1].IndexName, "ByName");
  EXPECT_EQ(s.Indexes[1].KeyFieldCount, 1);
  // Name has 31 data bytes, which count 32 in the key; the 4 are the record ID.
  EXPECT_EQ(s.Indexes[1].KeySize, 32 + 4);
  EXPECT_EQ(s.Indexes[2].KeyFieldCount, 3);
  EXPECT_EQ(s.Indexes[2].KeySize, 5 + 5 + 17);
  // The text index always has its fixed form.
  EXPECT_EQ(s.Indexes[31].IndexName, "Sys Text");
  EXPECT_EQ(s.Indexes[31].KeySize, 68);
  EXPECT_EQ(s.Indexes[31].KeyCompressionType, 3);
  EXPECT_TRUE(s.Indexes[31].NoKeyStatistics);
  EXPECT_FALSE(s.Indexes[31].KeyUnique);
}

// Walks both thresholds from either side. With 251 bytes a non-unique key is 251 + 1 + 4 = 256 and
// still gets 4096; with 252 it is 257 and gets 8192, although the same field in a unique index
// would stay at 4096.
TEST(StructureVerification, TheLongestKeyChoosesThePageSize) {
  struct Case {
    uint16_t bytes;
    bool unique;
    int32_t pageSize;
  };
  // A bytes field of n bytes makes a key of n + 1; a non-unique secondary index adds 4.
  const Case cases[] = {
      {255, true, 4096}, {256, true, 8192}, {511, true, 8192}, {512, true, 16384},
      {251, false, 4096}, {252, false, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + (c.unique ? " unique" : " non-unique"));
    TNORVEXFieldDefinition fields[2] = {MakeField(1, "ID", NORVEX_INTEGER), MakeField(2, "Raw", NORVEX_BYTES, c.bytes)};
    // Set by hand, because the verification that would work out the sizes does not run in this
    // test.
    fields[0].DataSize = 4;
    fields[1].DataSize = c.bytes;
    // All slots start zeroed, so the primary has no key fields and counts as the automatic 5
    // bytes, never the longest key here.
    TNORVEXIndexDefinition indexes[32] = {};
    indexes[1].KeyFields[0] = 2;
    indexes[1].KeyUnique = c.unique;
    EXPECT_EQ(TNORVEXCursor::GetMaxPageSize(2, fields, 1, indexes), c.pageSize);
  }
  TNORVEXFieldDefinition field = MakeField(1, "ID", NORVEX_INTEGER);
  TNORVEXIndexDefinition indexes[32] = {};
  EXPECT_EQ(TNORVEXCursor::GetMaxPageSize(1, &field, 0, indexes), 4096) << "the automatic primary alone";
}

}  // namespace
}  // namespace norvex
