/*
 * Tests the field and index definitions through the collections of a table that is not opened, and
 * the decoding of an index record through a real table. The definition tests build up one
 * collection step by step, so later checks depend on the items, positions and counts left by
 * earlier ones. Where a lookup would read the table first, the test marks the collection as
 * updated beforehand. Expected errors are compared by their message text.
 */
#include "engine/components/definition_collections.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/components/dataset_test_support.h"

namespace norvex {
namespace {

using test::MessageOf;

class DefinitionCollectionsTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  // Has no owner and is destroyed with the fixture, so each test starts with empty collections.
  TNORVEXTable Table{nullptr};
};

TEST_F(DefinitionCollectionsTest, DataTypeSetsTheDefaultSize) {
  struct Case { TFieldType type; int32_t size; };
  const Case cases[] = {{ftString, 20}, {ftFixedChar, 20}, {ftWideString, 20}, {ftBCD, 4}, {ftBytes, 16},
                        {ftVarBytes, 16}, {ftArray, 10}, {ftGuid, 38}, {ftInteger, 0}, {ftMemo, 0}};
  TNORVEXFieldDefs& defs = Table.FieldDefs();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    TNORVEXFieldDef* def = defs.AddFieldDef();
    // Gives a starting size that differs from the expected one wherever the default is not 0: 7 %
    // 21 is 7 for ftString and 7 % 5 is 2 for ftBCD. The type is still ftUnknown, so no size check
    // applies.
    def->SetSize(7 % (c.size + 1));
    def->SetDataType(c.type);
    EXPECT_EQ(def->Size(), c.size);
  }
  // Item 0 is the ftString definition from the first case.
  TNORVEXFieldDef* text = defs.Items(0);
  text->SetSize(40);
  EXPECT_EQ(text->DataType(), ftString);
  EXPECT_EQ(MessageOf([&] { text->SetSize(513); }), "Invalid field size");
  EXPECT_EQ(MessageOf([&] { defs.Add("", ftInteger); }), "Field name missing");
  EXPECT_EQ(MessageOf([&] { defs.Find("Nope"); }), "Field 'Nope' not found");
  EXPECT_EQ(MessageOf([&] { defs.Add("Bad", ftInteger, 4); }), "Invalid field size");
  // Ten items come from the cases above. The Add refused for its size had already created an item,
  // so this count shows that it was removed again.
  const int count = defs.Count();
  EXPECT_EQ(count, 10);

  TNORVEXFieldDef* added = defs.Add("Total", ftBCD, 2, true, "0", "0", "100", "Sum", fcUpperCase, 3);
  // The lookup ignores case.
  EXPECT_EQ(defs.Find("total"), added);
  EXPECT_TRUE(added->Required());
  EXPECT_EQ(added->FieldNo(), 0);
  EXPECT_EQ(added->Size(), 2);
  // Position 0 makes the collection take out and put back the existing items; the next checks show
  // that text moved to 1 as the same object.
  TNORVEXFieldDef* inserted = defs.Insert(0, 7, "First", ftInteger, 0, false, "", "", "", "", fcNoChange, 0);
  EXPECT_EQ(defs.Items(0), inserted);
  EXPECT_EQ(defs.Items(1), text);
  EXPECT_EQ(inserted->FieldNo(), 7);

  // Copies to and from the platform's definitions.
  TFieldDefs plain(nullptr);
  TFieldDef* target = plain.AddFieldDef();
  added->AssignTo(*target);
  EXPECT_EQ(target->Name(), "Total");
  EXPECT_EQ(target->DataType(), ftBCD);
  EXPECT_EQ(target->Size(), 2);
  EXPECT_TRUE(target->Required());
  TNORVEXFieldDef* back = defs.AddFieldDef();
  back->Assign(*target);
  EXPECT_EQ(back->Name(), "Total");
  // The platform definition carries no description, so the "Sum" of the original is lost on the
  // way back.
  EXPECT_EQ(back->Description(), "");
  TNORVEXFieldDef* full = defs.AddFieldDef();
  full->Assign(*added);
  EXPECT_EQ(full->Description(), "Sum");
  EXPECT_EQ(full->CharCase(), fcUpperCase);
  EXPECT_EQ(full->Compression(), 3);

  // ftCursor can be stored in a definition, but no field can be made from it.
  TNORVEXFieldDef* unknown = defs.Add("Odd", ftCursor);
  EXPECT_EQ(MessageOf([&] { unknown->CreateField(nullptr); }), "Field 'Odd' is of an unknown type");
  TNORVEXFieldDef fixed(nullptr, "Code", ftFixedChar, 4, true, "", "", "", "", fcNoChange, 0, 3);
  EXPECT_EQ(fixed.FieldClass(), nullptr);  // outside a field definition collection
  // The constructor refuses size 0 for a string, which SetSize would accept.
  EXPECT_EQ(MessageOf([] { TNORVEXFieldDef bad(nullptr, "B", ftString, 0, false, "", "", "", "", fcNoChange, 0, 0); }),
            "Invalid field size");
}

TEST_F(DefinitionCollectionsTest, IndexOptionsAndDescendingFields) {
  TNORVEXIndexDefs& defs = Table.IndexDefs();
  TNORVEXIndexDef* a = defs.Add("ByAB", "A;B", 0);
  EXPECT_EQ(a->Options(), 0);
  a->SetDescFields("B");
  EXPECT_EQ(a->Options(), 1u << ixDescending);
  TNORVEXIndexDef* c = defs.Add("ByC", "C;D", 1u << ixUnique);
  c->SetOptions((1u << ixUnique) | (1u << ixDescending));
  // The field list was copied because no descending fields had been given.
  EXPECT_EQ(c->DescFields(), "C;D");
  TNORVEXIndexDef* d = defs.Add("ByDesc", "E", 0, "E", icFull, true);
  // The options argument was 0; the flag comes from the descending fields and survives the later
  // SetOptions.
  EXPECT_EQ(d->Options(), 1u << ixDescending);
  EXPECT_EQ(d->Compression(), icFull);
  EXPECT_TRUE(d->NoKeyStatistics());
  EXPECT_EQ(MessageOf([&] { defs.Add("byab", "X", 0); }), "Duplicate index name 'byab'");
  EXPECT_EQ(MessageOf([&] { defs.Find("None"); }), "Index 'None' not found");

  TNORVEXIndexDef* expression = defs.AddIndexDef();
  expression->SetFields("X");
  expression->SetOptions(1u << ixExpression);
  EXPECT_EQ(expression->Fields(), "");
  EXPECT_EQ(expression->FieldExpression(), "X");
  // The text is the same as before, yet the call must end the expression form.
  expression->SetFields("X");
  EXPECT_EQ(expression->Options(), 0);
  EXPECT_EQ(expression->Fields(), "X");

  TNORVEXIndexDef* primary = defs.AddIndexDef();
  primary->SetOptions(1u << ixPrimary);
  EXPECT_EQ(primary->GetDisplayName(), "Primary");

  // A copy from a plain index definition has no compression and keeps key statistics.
  TIndexDefs plain(nullptr);
  TIndexDef* source = plain.Add("Plain", "A", (1u << ixCaseInsensitive));
  // This definition had icFull and no key statistics, so the checks below show that the copy
  // resets both.
  d->Assign(*source);
  EXPECT_EQ(d->Name(), "Plain");
  EXPECT_EQ(d->Fields(), "A");
  EXPECT_EQ(d->Compression(), icNone);
  EXPECT_FALSE(d->NoKeyStatistics());
  TIndexDef* target = plain.Add("T", "", 0);
  c->AssignTo(*target);
  EXPECT_EQ(target->Name(), "ByC");
  EXPECT_EQ(target->DescFields(), "C;D");
}

TEST_F(DefinitionCollectionsTest, IndexForFieldsTakesExactThenPrefixMatches) {
  TNORVEXIndexDefs& defs = Table.IndexDefs();
  // Stands first so that a plain prefix comparison for "name" would wrongly stop here.
  defs.Add("ByNamex", "Namex", 0);
  defs.Add("ByNameQty", "Name;Qty", 1u << ixCaseInsensitive);
  // Its raw text equals "Name" exactly, which shows that expression indexes are skipped in the
  // exact pass too.
  defs.Add("ByExpr", "Name", 1u << ixExpression);
  // Keeps the lookups from reading the table's definitions in place of the ones added here.
  defs.SetUpdated(true);
  EXPECT_EQ(defs.GetIndexForFields("name", false)->Name(), "ByNameQty");
  EXPECT_EQ(defs.GetIndexForFields("NAMEX", false)->Name(), "ByNamex");
  // The text matches, but the index is case-sensitive and the call asks for a case-insensitive
  // one.
  EXPECT_EQ(defs.GetIndexForFields("Namex", true), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("Nam", false), nullptr);
  EXPECT_EQ(defs.GetIndexForFields("name;qty", true)->Name(), "ByNameQty");
  // Qty is the second field of an index, and only leading fields count.
  EXPECT_EQ(MessageOf([&] { defs.FindIndexForFields("Qty"); }), "No index for fields 'Qty'");
  // Added last, so finding it shows that an exact match beats an earlier prefix match.
  defs.Add("ByName", "Name", 0);
  defs.SetUpdated(true);
  EXPECT_EQ(defs.FindIndexForFields("Name")->Name(), "ByName");
}

TEST_F(DefinitionCollectionsTest, IndexRecordsDecodeRecordIDAndRecordHash) {
  CreateTable("items");
  auto table = NewTable("items");
  table->Open();
  TNORVEXIndexDefinition record;
  record.IndexName = "Pseudo";
  record.KeyFieldCount = 4;
  // The negative numbers stand for the pseudo fields: -1 decodes to RecordID and -2 to RecordHash.
  record.KeyFields[0] = -1;
  record.KeyFields[1] = -2;
  record.KeyFields[2] = 2;
  record.KeyFields[3] = 99;  // past the fields: left out
  // The flag goes by key position, not field number, so position 1 makes RecordHash descending.
  record.KeyDescendingFields[1] = true;
  record.KeyUnique = true;
  record.KeyCompressionType = 2;
  const TDecodedIndexDefinition d = DecodeIndexDefinition(*table->Handle(), record, 0);
  EXPECT_EQ(d.Name, "Pseudo");
  EXPECT_EQ(d.Fields, "RecordID;RecordHash;Qty");
  EXPECT_EQ(d.DescFields, "RecordHash");
  EXPECT_EQ(d.Options, (1u << ixPrimary) | (1u << ixUnique));
  EXPECT_EQ(d.Compression, icTrailingByte);
}

}  // namespace
}  // namespace norvex
