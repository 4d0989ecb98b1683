/*
 * Drives table components against table files created under the fixture's Dir: index selection,
 * information read from closed tables, table names, and positioning between two components. SetUp
 * creates an items table without rows for each test, and tests that need records call Fill on a
 * component they have opened. A question put to a closed table holds the database only for that
 * call, so several checks expect Database() to be null again afterwards.
 */
#include "engine/components/table_component.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "engine/components/dataset_test_support.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::MessageOf;

class TableComponentTest : public ::testing::Test, public test::TDataSetFixture {
 protected:
  void SetUp() override { CreateTable("items"); }

  // The table must be open. The rows are chosen so that the orders differ: appended as pear,
  // Apple, fig, banana; by name Apple, banana, fig, pear; by quantity banana 1, Apple 3, pear 5,
  // fig 9.
  void Fill(TNORVEXTable& table) {
    const std::vector<std::pair<std::string, int>> items = {{"pear", 5}, {"Apple", 3}, {"fig", 9}, {"banana", 1}};
    for (const auto& [name, qty] : items) {
      table.Append();
      table.FieldByName("Name")->SetAsString(name);
      table.FieldByName("Qty")->SetAsInteger(qty);
      table.Post();
    }
  }
};

TEST_F(TableComponentTest, SwitchingTheIndexRebuildsBuffersAndKeepsTheRecord) {
  auto table = NewTable("items");
  table->Open();
  Fill(*table);
  const int32_t primarySize = table->BookmarkSize();
  EXPECT_EQ(primarySize, table->Handle()->GetBookmarkSize());
  table->First();
  table->Next();  // Apple
  // Apple is second in the primary order but first under ByName, so the Next further down must
  // reach banana, where the old order would give fig.
  table->SetIndexName("ByName");
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "Apple");
  EXPECT_EQ(table->BookmarkSize(), table->Handle()->GetBookmarkSize());
  // The bookmark size follows the active index, so a size taken before the switch must not be used
  // for buffers after it.
  EXPECT_NE(table->BookmarkSize(), primarySize);
  EXPECT_EQ(table->IndexFieldCount(), 1);
  EXPECT_EQ(table->IndexFields(0)->FieldName(), "Name");
  EXPECT_TRUE(table->GetIsIndexField(table->FieldByName("Name")));
  EXPECT_FALSE(table->GetIsIndexField(table->FieldByName("Qty")));
  EXPECT_EQ(MessageOf([&] { table->IndexFields(1); }), "Field index out of range");
  table->Next();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "banana");
  const TBookmark mark = table->GetBookmark();
  EXPECT_EQ(static_cast<int32_t>(mark.size()), table->BookmarkSize());

  // A field list selects the index whose fields begin with it; an empty list returns to the primary index.
  table->SetIndexFieldNames("qty");
  EXPECT_EQ(table->IndexFieldNames(), "qty");
  // Choosing an index by its fields clears the name set earlier; only one of the two properties
  // selects the index at a time.
  EXPECT_EQ(table->IndexName(), "");
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "banana");
  // The switch itself stayed on banana, so First is needed to show the new order, which starts at
  // the lowest quantity, 1.
  table->First();
  EXPECT_EQ(table->FieldByName("Qty")->AsInteger(), 1);
  table->SetIndexFieldNames("");
  table->First();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "pear");

  std::vector<std::string> names;
  table->GetIndexNames(names);
  // The primary index is listed too, first and under an empty name.
  EXPECT_EQ(names, (std::vector<std::string>{"", "ByName", "ByQty", "ByBornAt"}));

  // The first field of a two-field index selects it.
  table->SetIndexFieldNames("born");
  // Only Born was asked for, but the whole index Born;At becomes active, so its second field
  // counts as an index field as well.
  EXPECT_EQ(table->IndexFieldCount(), 2);
  EXPECT_EQ(table->IndexFields(1)->FieldName(), "At");
}

TEST_F(TableComponentTest, AFieldWithoutAnIndexLeavesTheTableClosed) {
  auto table = NewTable("items");
  table->SetIndexFieldNames("Price");
  // Setting the field list on a closed table checks nothing; the missing index shows only when
  // Open looks for it.
  EXPECT_EQ(MessageOf([&] { table->Open(); }), "No index for fields 'Price'");
  EXPECT_FALSE(table->Active());
  // A failed open must give back both the cursor and the database, or the component would look
  // half open.
  EXPECT_EQ(table->Handle(), nullptr);
  EXPECT_EQ(table->Database(), nullptr);
  table->SetIndexName("Nothing");
  EXPECT_NE(MessageOf([&] { table->Open(); }), "");
  EXPECT_FALSE(table->Active());
  // The same component opens once a valid index is named, so the two failures left nothing behind
  // that blocks it.
  table->SetIndexName("ByQty");
  table->Open();
  EXPECT_TRUE(table->Active());
}

// The password of a plain table is empty, closed as open.
TEST_F(TableComponentTest, APlainTableAnswersNoPasswordClosedOrOpen) {
  auto table = NewTable("items");
  EXPECT_EQ(table->Password(), "");
  EXPECT_FALSE(table->Active());
  table->Open();
  EXPECT_EQ(table->Password(), "");
}

TEST_F(TableComponentTest, InformationOfAClosedTable) {
  auto table = NewTable("items");
  // The table is not opened for any of these answers, which Active() confirms further down.
  EXPECT_EQ(table->IndexPageSize(), 2048);
  EXPECT_EQ(table->BlobBlockSize(), 1024);
  EXPECT_EQ(table->UserMajorVersion(), 3);
  EXPECT_EQ(table->UserMinorVersion(), 7);
  EXPECT_EQ(table->Description(), "Stock items");
  EXPECT_EQ(table->LocaleID(), 0u);
  EXPECT_EQ(table->LastAutoIncValue(), 41);
  EXPECT_FALSE(table->Encrypted());
  EXPECT_EQ(table->TextIndexFields(), "");
  EXPECT_FALSE(table->TextIndexStopWords().empty());
  EXPECT_FALSE(table->Active());
  EXPECT_EQ(table->Database(), nullptr);  // the database hold ended with each call
  EXPECT_TRUE(table->Exists());

  // Structure read from the closed table.
  table->FieldDefs().Update();
  ASSERT_EQ(table->FieldDefs().Count(), 10);
  EXPECT_EQ(table->FieldDefs().Find("amount")->Size(), 2);
  EXPECT_EQ(table->FieldDefs().Find("Name")->Description(), "Item name");
  EXPECT_EQ(table->FieldDefs().Find("Name")->FieldNo(), 1);
  EXPECT_EQ(table->FieldDefs().Find("Notes")->DataType(), ftMemo);
  table->IndexDefs().Update();
  ASSERT_EQ(table->IndexDefs().Count(), 4);
  EXPECT_EQ(table->IndexDefs().Items(3)->Fields(), "Born;At");
  EXPECT_EQ(table->IndexDefs().Items(1)->Fields(), "Name");
  // Options are a set of bits, one for each ix value. The positions match the list of index names:
  // 0 is the primary index, 1 ByName, 2 ByQty and 3 ByBornAt.
  EXPECT_EQ(table->IndexDefs().Items(1)->Options(), (1u << ixCaseInsensitive));
  EXPECT_EQ(table->IndexDefs().Items(2)->Options(), (1u << ixUnique));
  EXPECT_TRUE(table->IndexDefs().Items(0)->Options() & (1u << ixPrimary));
  // Definitions loaded by Update do not count as the component's own, so StoreDefs stays false;
  // adding one by hand sets it.
  EXPECT_FALSE(table->StoreDefs());

  table->Open();
  EXPECT_GT(table->TableSize(), 0);
  EXPECT_EQ(table->FullTableName(), Dir.Path() + "/items");
  EXPECT_EQ(table->PhysicalRecordCount(), 0);
  EXPECT_EQ(table->FieldDefList().Find("Name")->Size(), 30);
  // Find answers an unknown name with null instead of throwing, so a result may be used unchecked
  // only where the name is known to exist.
  EXPECT_EQ(table->FieldDefList().Find("Missing"), nullptr);
  table->Close();

  auto nameless = std::make_unique<TNORVEXTable>(nullptr);
  nameless->SetDatabaseName(Dir.Path());
  EXPECT_FALSE(nameless->Exists());
  EXPECT_EQ(MessageOf([&] { nameless->Open(); }), "Missing table name");
  auto missing = NewTable("nothing");
  EXPECT_FALSE(missing->Exists());
}

TEST_F(TableComponentTest, TextIndexFieldsComeFromTheStoredDefinition) {
  // The text index is written straight into the structure, not through component properties, so
  // the answers below can come only from the stored table. Key field number 9 in slot 31 must read
  // back as the field name Notes.
  TNORVEXTableStructure s = test::ItemsStructure();
  s.Indexes[31].IndexName = "Sys Text";
  s.Indexes[31].KeyFields[0] = 9;
  s.Indexes[31].KeyFieldCount = 1;
  s.Indexes[31].KeyCompressionType = 3;
  s.TextStopWords = std::vector<std::string>{"and", "the"};
  s.TextSpaceChars = StringToCharSet(" ,.");
  s.TextIncludeChars = StringToCharSet("abc");
  CreateTable("texts", s);
  auto table = NewTable("texts");
  EXPECT_EQ(table->TextIndexFields(), "Notes");
  EXPECT_EQ(table->TextIndexStopWords(), (std::vector<std::string>{"and", "the"}));
  EXPECT_EQ(table->TextIndexSpaceChars(), " ,.");
  EXPECT_EQ(table->TextIndexIncludeChars(), "abc");
}

TEST_F(TableComponentTest, TableNamesWithADirectoryAndReadOnlyFiles) {
  auto table = std::make_unique<TNORVEXTable>(nullptr);
  // A backslash separates directories just as a slash does. The directory part goes to the
  // database name, and only the last part stays as the table name.
  table->SetTableName(Dir.Path() + "\\items");
  EXPECT_EQ(table->TableName(), "items");
  EXPECT_EQ(table->DatabaseName(), Dir.Path());
  table->Open();
  EXPECT_FALSE(table->ReadOnly());
  EXPECT_TRUE(table->CanModify());
  EXPECT_EQ(MessageOf([&] { table->SetTableName("other"); }), "Cannot perform this operation on an open dataset");
  table->Close();
  struct Case { const char* name; const char* database; const char* table; };
  // The name is split after its last separator, and a drive colon also ends the directory. A
  // single relative directory gets ./ in front, so rel/staff gives ./rel and ./staff gives ./.,
  // while a\b\staff gives a/b with its backslash turned.
  const Case cases[] = {{"rel/staff", "./rel", "staff"}, {"./staff", "./.", "staff"}, {"/staff", "/", "staff"},
                        {"c:staff", "c:", "staff"}, {"a\\b\\staff", "a/b", "staff"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXTable named(nullptr);
    named.SetTableName(c.name);
    EXPECT_EQ(named.DatabaseName(), c.database);
    EXPECT_EQ(named.TableName(), c.table);
  }
  table->SetTableName(Dir.Path() + "/items");

  // Files without write permission open read-only, whoever opens them.
  for (const char* file : {"items.dat", "items.idx", "items.blb"}) chmod((Dir / file).c_str(), 0444);
  table->Open();
  // The earlier open of this same component was writable and nothing has set ReadOnly since; the
  // state is taken from the files at each open.
  EXPECT_TRUE(table->ReadOnly());
  EXPECT_FALSE(table->CanModify());
  table->Close();
}

TEST_F(TableComponentTest, GotoCurrentBetweenTwoComponentsOnOneTable) {
  auto a = NewTable("items");
  a->Open();
  Fill(*a);
  auto b = std::make_unique<TNORVEXTable>(nullptr);
  // The name differs in case and carries a directory, yet it reaches the same table, so
  // GotoCurrent accepts the pair.
  b->SetTableName(Dir.Path() + "/ITEMS");
  b->SetIndexName("ByName");
  b->Open();
  b->Last();  // pear
  a->First();
  a->GotoCurrent(*b);
  EXPECT_EQ(a->FieldByName("Name")->AsString(), "pear");
  b->First();  // Apple
  // Apple stands first under ByName but second in the primary order of a, so the match shows that
  // the record is carried over, not its position.
  a->GotoCurrent(*b);
  EXPECT_EQ(a->FieldByName("Name")->AsString(), "Apple");

  CreateTable("other");
  auto other = NewTable("other");
  other->Open();
  // The other table comes from the same fixture call as items, so being a different table is
  // enough for the refusal.
  EXPECT_EQ(MessageOf([&] { a->GotoCurrent(*other); }), "Source and destination tables are incompatible");
}

TEST_F(TableComponentTest, APropertyChangeMarksBothCollectionsOutOfDate) {
  auto table = NewTable("items");
  table->IndexDefs().Update();
  table->FieldDefs().Update();
  EXPECT_TRUE(table->IndexDefs().Updated());
  EXPECT_TRUE(table->FieldDefs().Updated());
  // Both collections describe the table named before, so a new name must make them stale even
  // while the component is closed.
  table->SetTableName("other");
  EXPECT_FALSE(table->IndexDefs().Updated());
  EXPECT_FALSE(table->FieldDefs().Updated());
  table->FieldDefs().Add("Extra", ftInteger);
  EXPECT_TRUE(table->StoreDefs());
}

}  // namespace
}  // namespace norvex
