/*
 * Creates tables through the table component from field and index definitions, then reads them
 * back through a second component of the same name, so the comparison is with what reached the
 * disk and not with what the first one still holds in memory. The tests cover definitions read
 * back value by value, the place of the primary index, refused creations, a table that already
 * exists, definitions derived from fields, and the text index. Expected errors are captured by
 * ErrorOf as an engine code or by MessageOf as a text. Most tables use the settings of
 * CreateCompanyStyle; a direct CreateTable call appears where a test needs other parameters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/field_definition_encoding.h"
#include "engine/components/table_structure_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/data_file_layout.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::kDescending;
using test::kNoCase;
using test::kPrimary;
using test::kUnique;
using test::MessageOf;
using test::TBytes;

// GoogleTest builds a new fixture object for each test, so tables made through it are not shared
// between tests by way of the object. Within one test the names must differ, because creating a
// table whose name exists fails with NORVEX_TABLEEXISTS.
class TableStructureTest : public ::testing::Test, public test::TTableStructureFixture {};

// One expected field. Size is the length for the string field and 0 for the types that take no
// size, and the same value serves as input to Add and as the expected result after reading back.
struct TFieldSpec {
  const char* Name;
  TFieldType Type;
  int32_t Size;
};

// Every kind of field the company tables use.
const std::vector<TFieldSpec> kCompanyFields = {
    {"Number", ftAutoInc, 0},       {"Street 1", ftString, 60},     {"Import Batch", ftInteger, 0},
    {"Business Day", ftDate, 0},    {"Date Created", ftDateTime, 0}, {"Order Amount", ftCurrency, 0},
    {"Notes", ftMemo, 0},           {"Import Data", ftBlob, 0},     {"Highlighted", ftBoolean, 0},
};

// The primary index is added first here, so creation has nothing to reorder and the slots of the
// given and the read definitions can be compared one to one.
TEST_F(TableStructureTest, ACompanyStyleTableReadsBackAsDefined) {
  auto table = NewTable("Store");
  for (const TFieldSpec& f : kCompanyFields) table->FieldDefs().Add(f.Name, f.Type, f.Size);
  table->IndexDefs().Add("", "RecordID", kPrimary | kUnique);
  table->IndexDefs().Add("By Street", "Street 1", kUnique | kNoCase);
  test::CreateCompanyStyle(*table);
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Database(), nullptr);  // the database hold ended with the call

  // Numbered 1, 2, ... in order; one of them as the record the cursor got, by hand at its offsets.
  for (int i = 0; i < table->FieldDefs().Count(); ++i) EXPECT_EQ(table->FieldDefs().Items(i)->FieldNo(), i + 1);
  // Both buffers start zeroed and are compared whole, so a stray nonzero byte anywhere in the 768
  // fails the test, not only a wrong value at the offsets set below. Street 1 is the second
  // definition, hence number 2 at offset 0; its name has 8 characters, hence the 8 at offset 2
  // with the text from offset 3.
  TBytes record(768, 0);
  WriteDiskFieldDefinition(record.data(), EncodeFieldDefinition(*table->FieldDefs().Find("Street 1")));
  TBytes golden(768, 0);
  golden[0] = 2;
  golden[2] = 8;
  for (size_t i = 0; i < 8; ++i) golden[3 + i] = static_cast<uint8_t>("Street 1"[i]);
  golden[164] = 1;   // string
  golden[166] = 60;  // length
  EXPECT_EQ(record, golden);

  auto again = NewTable("Store");
  again->FieldDefs().Update();
  // A fatal check, because the loop below uses the same index into kCompanyFields and would run
  // past its end if more definitions came back.
  ASSERT_EQ(again->FieldDefs().Count(), static_cast<int>(kCompanyFields.size()));
  for (int i = 0; i < again->FieldDefs().Count(); ++i) {
    const TNORVEXFieldDef& d = *again->FieldDefs().Items(i);
    SCOPED_TRACE(d.Name());
    EXPECT_EQ(d.Name(), kCompanyFields[static_cast<size_t>(i)].Name);
    EXPECT_EQ(d.DataType(), kCompanyFields[static_cast<size_t>(i)].Type);
    EXPECT_EQ(d.Size(), kCompanyFields[static_cast<size_t>(i)].Size);
    EXPECT_EQ(d.FieldNo(), i + 1);
    EXPECT_FALSE(d.Required());
    // The joined text is empty only if each of the four parts is, so one comparison covers them.
    EXPECT_EQ(d.DefaultValue() + d.MinValue() + d.MaxValue() + d.Description(), "");
  }
  again->IndexDefs().Update();
  ASSERT_EQ(again->IndexDefs().Count(), 2);
  for (int i = 0; i < 2; ++i) {
    const TNORVEXIndexDef& given = *table->IndexDefs().Items(i);
    const TNORVEXIndexDef& read = *again->IndexDefs().Items(i);
    SCOPED_TRACE(given.Name());
    EXPECT_EQ(read.Name(), given.Name());
    EXPECT_EQ(read.Fields(), given.Fields());
    EXPECT_EQ(read.Options(), given.Options());
    EXPECT_EQ(read.DescFields(), "");
    EXPECT_EQ(read.Compression(), icNone);
    EXPECT_FALSE(read.NoKeyStatistics());
  }
  EXPECT_EQ(again->LocaleID(), 0u);
  EXPECT_EQ(again->UserMajorVersion(), 1);
  EXPECT_EQ(again->UserMinorVersion(), 0);
  EXPECT_FALSE(again->Encrypted());
  EXPECT_EQ(again->Description(), "");
  EXPECT_EQ(again->IndexPageSize(), 4096);
  EXPECT_EQ(again->BlobBlockSize(), 512);
  EXPECT_EQ(again->LastAutoIncValue(), 0);
  EXPECT_EQ(again->TextIndexFields(), "");

  // The unique case-insensitive index holds.
  again->Open();
  // Number is left unset. The table was created with a last auto-increment value of 0, so the
  // first posted row gets 1.
  again->Append();
  again->FieldByName("Street 1")->SetAsString("Main Street");
  again->Post();
  EXPECT_EQ(again->FieldByName("Number")->AsInteger(), 1);
  again->Append();
  again->FieldByName("Street 1")->SetAsString("MAIN STREET");
  EXPECT_EQ(ErrorOf([&] { again->Post(); }), NORVEX_KEYVIOL);
  // The failed Post leaves the new row pending in the component, and Cancel drops it.
  again->Cancel();
}

// Creation moves a primary definition to slot 0 and keeps the others in their relative order. With
// ByName, primary on Code, ByBoth given, the component afterwards lists the primary, ByName,
// ByBoth. Without a primary, the created table gets an unnamed one on RecordID, which shows up on
// reading back but is not added to the component's own definitions; that is why order and readBack
// are separate expectations.
TEST_F(TableStructureTest, ThePrimaryIndexGoesFirst) {
  struct Case {
    const char* name;
    std::vector<std::tuple<const char*, const char*, TIndexOptions>> indexes;
    std::vector<std::string> order;                             // the component's names after the call
    std::vector<std::pair<std::string, std::string>> readBack;  // name and fields from slot 0 on
  };
  const Case cases[] = {
      {"second primary",
       {{"ByName", "Name", kNoCase}, {"", "Code", kPrimary}, {"ByBoth", "Name;Code", 0}},
       {"", "ByName", "ByBoth"},
       {{"", "Code"}, {"ByName", "Name"}, {"ByBoth", "Name;Code"}}},
      {"no primary", {{"ByName", "Name", 0}}, {"ByName"}, {{"", "RecordID"}, {"ByName", "Name"}}},
      {"no index", {}, {}, {{"", "RecordID"}}},
      {"first primary", {{"", "Name;RecordHash", kPrimary}}, {""}, {{"", "Name;RecordHash"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh name per case (t1, t2, ...) keeps a case from meeting the table of the one before
    // it.
    const std::string name = "t" + std::to_string(++n);
    auto table = NewSimpleTable(name);
    for (const auto& [index, fields, options] : c.indexes) table->IndexDefs().Add(index, fields, options);
    test::CreateCompanyStyle(*table);
    std::vector<std::string> order;
    for (int i = 0; i < table->IndexDefs().Count(); ++i) order.push_back(table->IndexDefs().Items(i)->Name());
    EXPECT_EQ(order, c.order);
    auto again = NewTable(name);
    again->IndexDefs().Update();
    std::vector<std::pair<std::string, std::string>> read;
    for (int i = 0; i < again->IndexDefs().Count(); ++i)
      read.emplace_back(again->IndexDefs().Items(i)->Name(), again->IndexDefs().Items(i)->Fields());
    EXPECT_EQ(read, c.readBack);
    // Holds for the supplied RecordID index as well, so slot 0 is primary whether or not the case
    // defined one.
    EXPECT_TRUE(again->IndexDefs().Items(0)->Options() & kPrimary);
  }
  // The moved definition keeps all it had.
  auto table = NewSimpleTable("kept");
  table->IndexDefs().Add("ByCode", "Code", 0);
  // Each property differs from a plain definition, so a move that dropped one of them would show.
  // Only Code is descending, which also tells DescFields apart from Fields.
  table->IndexDefs().Add("Main", "Name;Code", kPrimary | kNoCase | kDescending, "Code", icFull, true);
  test::CreateCompanyStyle(*table);
  const TNORVEXIndexDef& moved = *table->IndexDefs().Items(0);
  EXPECT_EQ(moved.Name(), "Main");
  EXPECT_EQ(moved.Fields(), "Name;Code");
  EXPECT_EQ(moved.DescFields(), "Code");
  EXPECT_EQ(moved.Options(), kPrimary | kNoCase | kDescending);
  EXPECT_EQ(moved.Compression(), icFull);
  EXPECT_TRUE(moved.NoKeyStatistics());
  auto again = NewTable("kept");
  again->IndexDefs().Update();
  EXPECT_EQ(again->IndexDefs().Items(0)->DescFields(), "Code");
  EXPECT_EQ(again->IndexDefs().Items(0)->Compression(), icFull);
  EXPECT_TRUE(again->IndexDefs().Items(0)->NoKeyStatistics());
}

// Each case must fail without leaving a .dat, .idx or .blb file and must let go of the database
// although the call throws. The second part then creates a table with the highest allowed counts,
// so the limits are tested from both sides.
TEST_F(TableStructureTest, RefusalsLeaveNoFiles) {
  struct Case {
    const char* name;
    std::function<void(TNORVEXTable&)> define;
    uint16_t code;          // the engine error, or 0 for the message
    const char* message;
  };
  const Case cases[] = {
      {"two primary indexes",
       [](TNORVEXTable& t) {
         t.IndexDefs().Add("", "Code", kPrimary);
         t.IndexDefs().Add("Other", "Name", kPrimary);
       },
       0, "Only one primary index allowed per table"},
      {"a later second primary",
       [](TNORVEXTable& t) {
         t.IndexDefs().Add("ByName", "Name", 0);
         t.IndexDefs().Add("P1", "Code", kPrimary);
         t.IndexDefs().Add("P2", "Name", kPrimary);
       },
       0, "Only one primary index allowed per table"},
      {"1025 fields",
       [](TNORVEXTable& t) {
         // NewSimpleTable has already defined three fields, so counting from 4 to 1025 adds 1022
         // and ends at 1025, one over the limit.
         for (int i = 4; i <= 1025; ++i) t.FieldDefs().Add("F" + std::to_string(i), ftBoolean);
       },
       NORVEX_FLDLIMIT, ""},
      {"31 secondary indexes",
       [](TNORVEXTable& t) {
         // No primary is defined, so the supplied RecordID index comes on top of these. 30
         // secondary indexes plus that one make the 31 that the last part of this test accepts;
         // the 31st secondary is one too many.
         for (int i = 1; i <= 31; ++i) t.IndexDefs().Add("I" + std::to_string(i), "Code", 0);
       },
       NORVEX_INDEXLIMIT, ""},
      {"129 key fields",
       [](TNORVEXTable& t) {
         std::string fields = "Code";
         // One name before the loop and 128 in it make 129. Repeating Code is enough, since the
         // refusal expected here is about the number of columns.
         for (int i = 1; i < 129; ++i) fields += ";Code";
         t.IndexDefs().Add("Wide", fields, 0);
       },
       0, "Maximum number of index columns (128) exceeded"},
      {"129 text index fields", nullptr, 0, "Maximum number of index columns (128) exceeded"},
      {"an unknown key field", [](TNORVEXTable& t) { t.IndexDefs().Add("ByX", "Code;X", 0); }, 0,
       "Field 'X' not found"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "r" + std::to_string(++n);
    auto table = NewSimpleTable(name);
    std::string textFields;
    // The text index fields are a parameter of CreateTable and not a definition, so that case has
    // no define function; an empty std::function tests false and the list of 129 names is built
    // here instead.
    if (c.define) {
      c.define(*table);
    } else {
      textFields = "Name";
      for (int i = 1; i < 129; ++i) textFields += ";Name";
    }
    auto create = [&] {
      table->CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, textFields, std::nullopt, "", "");
    };
    // Limits reported by the engine are compared by error code, the remaining refusals by their
    // message text.
    if (c.code != 0) {
      EXPECT_EQ(ErrorOf(create), c.code);
    } else {
      EXPECT_EQ(MessageOf(create), c.message);
    }
    EXPECT_FALSE(AnyFile(name));
    EXPECT_EQ(table->Database(), nullptr);
  }
  // Exactly at the limits the table is made.
  auto table = NewSimpleTable("limits");
  for (int i = 4; i <= 1024; ++i) table->FieldDefs().Add("F" + std::to_string(i), ftBoolean);
  // Index I1 is on F4 and I30 on F33, so each has a key field of its own among those added above.
  for (int i = 1; i <= 30; ++i) table->IndexDefs().Add("I" + std::to_string(i), "F" + std::to_string(i + 3), 0);
  test::CreateCompanyStyle(*table);
  auto again = NewTable("limits");
  again->IndexDefs().Update();
  EXPECT_EQ(again->IndexDefs().Count(), 31);
  again->FieldDefs().Update();
  EXPECT_EQ(again->FieldDefs().Count(), 1024);
}

TEST_F(TableStructureTest, AnExistingTableStaysAsItWas) {
  auto table = NewSimpleTable("kept");
  test::CreateCompanyStyle(*table);
  table->Open();
  AppendRows(*table, {{1, "one"}});
  table->Close();
  const test::TTableFiles before = Files("kept");
  // If nothing had been read, the later comparisons could succeed on empty contents and prove
  // nothing.
  ASSERT_FALSE(before.Data.empty());
  // Makes the definitions differ from the table on disk, so a creation that overwrote it would
  // change the files.
  table->FieldDefs().Add("More", ftInteger);
  EXPECT_EQ(ErrorOf([&] { test::CreateCompanyStyle(*table); }), NORVEX_TABLEEXISTS);
  EXPECT_TRUE(Files("kept") == before);
  EXPECT_EQ(table->Database(), nullptr);
  // A method for a closed table refuses an open one before anything changes.
  table->Open();
  EXPECT_EQ(MessageOf([&] { test::CreateCompanyStyle(*table); }), "Cannot perform this operation on an open dataset");
  EXPECT_EQ(MessageOf([&] { test::AlterCompanyStyle(*table); }), "Cannot perform this operation on an open dataset");
  table->Close();
  EXPECT_TRUE(Files("kept") == before);
}

// With no definitions of its own, the component derives them on creation. Field objects are tried
// first, and the definitions of the base data set serve when there are none.
TEST_F(TableStructureTest, EmptyDefinitionsComeFromTheFields) {
  // Persistent data fields first (a calculated one is left out) ...
  auto table = NewTable("fromfields");
  test::AddField<TStringField>(*table, "Title", fkData, 12);
  test::AddField<TIntegerField>(*table, "Pages");
  test::AddField<TIntegerField>(*table, "Twice", fkCalculated);
  test::CreateCompanyStyle(*table);
  auto again = NewTable("fromfields");
  again->FieldDefs().Update();
  ASSERT_EQ(again->FieldDefs().Count(), 2);
  EXPECT_EQ(again->FieldDefs().Items(0)->Name(), "Title");
  EXPECT_EQ(again->FieldDefs().Items(0)->Size(), 12);
  EXPECT_EQ(again->FieldDefs().Items(1)->DataType(), ftInteger);

  // ... else the platform field definitions.
  auto other = NewTable("fromdefs");
  // The qualified call reaches the base class list; plain FieldDefs() on the table gives the
  // component's own definitions, which must stay empty for this path. The last argument sets
  // Required, checked after reading back.
  other->TDataSet::FieldDefs().Add("Flag", ftBoolean, 0, true);
  test::CreateCompanyStyle(*other);
  auto read = NewTable("fromdefs");
  read->FieldDefs().Update();
  ASSERT_EQ(read->FieldDefs().Count(), 1);
  EXPECT_EQ(read->FieldDefs().Items(0)->Name(), "Flag");
  EXPECT_TRUE(read->FieldDefs().Items(0)->Required());
}

TEST_F(TableStructureTest, TextIndexAndItsParameters) {
  auto table = NewSimpleTable("text");
  // Version 2.5, description Texts, 1024-byte index pages, 64-byte BLOB blocks and last
  // auto-increment value 7, unlike the company settings, so a default returned in place of a
  // stored value would be noticed.
  table->CreateTable(0, 2, 5, false, "", "Texts", 1024, 64, 7, "Name;Notes", std::vector<std::string>{"cat", "dog"},
                     "-", "é");
  auto again = NewTable("text");
  // These properties are read without opening the table or updating its definitions first.
  EXPECT_EQ(again->TextIndexFields(), "Name;Notes");
  EXPECT_EQ(again->TextIndexStopWords(), (std::vector<std::string>{"cat", "dog"}));
  EXPECT_EQ(again->TextIndexSpaceChars(), "-");
  EXPECT_EQ(again->TextIndexIncludeChars(), "é");
  EXPECT_EQ(again->Description(), "Texts");
  EXPECT_EQ(again->UserMinorVersion(), 5);
  EXPECT_EQ(again->LastAutoIncValue(), 7);
  again->IndexDefs().Update();
  EXPECT_EQ(again->IndexDefs().Count(), 1);  // the text index is not among the index definitions

  // Stop words not given: the engine's default list.
  auto plain = NewSimpleTable("plain");
  test::CreateCompanyStyle(*plain);
  // CreateCompanyStyle passes std::nullopt for the stop words, which is how the default list is
  // requested.
  EXPECT_EQ(NewTable("plain")->TextIndexStopWords().size(), 22u);
}

}  // namespace
}  // namespace norvex
