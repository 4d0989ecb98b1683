/*
 * Checks adding and deleting indexes on closed and open tables, and the refusals that must leave
 * the table's files unchanged. SetUp builds an items table of six rows with a primary index on
 * Code and a case-insensitive index ByName. Rows reads the table back as code:name strings in the
 * order of the index asked for, so an expected list states both content and order. Files captures
 * the table's files for comparison before and after.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/components/table_structure_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::kDescending;
using test::kNoCase;
using test::kPrimary;
using test::kUnique;
using test::MessageOf;

class TableIndexesTest : public ::testing::Test, public test::TTableStructureFixture {
 protected:
  void SetUp() override {
    auto table = NewSimpleTable("items");
    table->IndexDefs().Add("", "Code", kPrimary);
    table->IndexDefs().Add("ByName", "Name", kNoCase);
    test::CreateCompanyStyle(*table);
    table->Open();
    // The name fig occurs three times, at codes 2, 4 and 6, to give the unique index duplicates
    // and the two-field indexes ties to order.
    AppendRows(*table, {{1, "pear"}, {2, "fig"}, {3, "apple"}, {4, "fig"}, {5, "kiwi"}, {6, "fig"}});
  }
};

TEST_F(TableIndexesTest, AUniqueIndexOverDuplicatesDropsTheLaterOnesWithoutAHandler) {
  auto table = NewTable("items");
  table->AddIndex("ByNameUnique", "Name", kUnique);
  // The duplicates leave the table itself, not just the new index: 2:fig comes first and stays,
  // while 4:fig and 6:fig are missing from the primary order too.
  EXPECT_EQ(Rows("items"), (std::vector<std::string>{"1:pear", "2:fig", "3:apple", "5:kiwi"}));
  EXPECT_EQ(Rows("items", "ByNameUnique"), (std::vector<std::string>{"3:apple", "2:fig", "5:kiwi", "1:pear"}));
  table->IndexDefs().Update();
  EXPECT_EQ(table->IndexDefs().Find("ByNameUnique")->Options(), kUnique);
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(TableIndexesTest, DescendingWithoutDescendingFieldsMakesEveryFieldDescending) {
  auto table = NewTable("items");
  table->AddIndex("Down", "Name;Code", kDescending);
  // Here the option is absent and the field list alone decides, so Name ascends and only Code
  // descends.
  table->AddIndex("HalfDown", "Name;Code", 0, "Code");
  table->IndexDefs().Update();
  EXPECT_EQ(table->IndexDefs().Find("Down")->DescFields(), "Name;Code");
  EXPECT_EQ(table->IndexDefs().Find("HalfDown")->DescFields(), "Code");
  EXPECT_EQ(Rows("items", "Down"),
            (std::vector<std::string>{"1:pear", "5:kiwi", "6:fig", "4:fig", "2:fig", "3:apple"}));
  // Names run upwards from apple to pear, but within fig the codes still run 6, 4, 2.
  EXPECT_EQ(Rows("items", "HalfDown"),
            (std::vector<std::string>{"3:apple", "6:fig", "4:fig", "2:fig", "5:kiwi", "1:pear"}));
}

TEST_F(TableIndexesTest, IndexesOnAnOpenTable) {
  auto table = NewTable("items");
  // Changing indexes needs the table to itself, so exclusive use is set before the open.
  table->SetExclusive(true);
  table->Open();
  table->Last();
  table->AddIndex("ByCodeDown", "Code", kDescending);
  table->SetIndexName("ByCodeDown");
  table->First();
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 6);

  // Deleting the active index returns the table to the primary index.
  table->DeleteIndex("bycodedown");
  EXPECT_EQ(table->IndexName(), "");
  table->First();
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 1);
  std::vector<std::string> names;
  table->GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"", "ByName"}));

  // Another primary index on the open table, which stands on the primary index, then all indexes gone: the
  // record-ID order.
  table->DeleteIndex("");
  table->AddIndex("", "Name;Code", kPrimary);
  table->First();
  EXPECT_EQ(table->FieldByName("Name")->AsString(), "apple");
  // The new primary index orders by Name and then Code, so after apple comes the fig with the
  // lowest code, 2.
  table->Next();
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 2);
  table->SetIndexName("ByName");
  table->DeleteAllIndexes();
  EXPECT_EQ(table->IndexName(), "");
  table->GetIndexNames(names);
  // The empty name is still listed with every index deleted, since an order by record ID takes the
  // primary index's place.
  EXPECT_EQ(names, (std::vector<std::string>{""}));
  table->First();
  // Record IDs follow the order of appending, so the codes run from 1 to 6 again.
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 1);
  table->Last();
  EXPECT_EQ(table->FieldByName("Code")->AsInteger(), 6);
  table->Close();
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(TableIndexesTest, DeletingIndexesOfAClosedTable) {
  auto table = NewTable("items");
  table->DeleteIndex("ByName");
  table->IndexDefs().Update();
  EXPECT_EQ(table->IndexDefs().Count(), 1);
  EXPECT_EQ(ErrorOf([&] { table->DeleteIndex("Nothing"); }), NORVEX_INVALIDINDEXNAME);
  // The deleted name is free again and can be reused with other options.
  table->AddIndex("ByName", "Name", 0);
  table->DeleteAllIndexes();
  table->IndexDefs().Update();
  // One definition remains after deleting all indexes: the order on RecordID, which stands in for
  // a primary index.
  ASSERT_EQ(table->IndexDefs().Count(), 1);
  EXPECT_EQ(table->IndexDefs().Items(0)->Fields(), "RecordID");
  EXPECT_EQ(table->Database(), nullptr);
}

TEST_F(TableIndexesTest, AddIndexRefusesBeforeTouchingTheTable) {
  auto table = NewTable("items");
  const test::TTableFiles before = Files("items");
  std::string wide = "Code";
  // One Code and 128 more make 129 columns, one over the limit.
  for (int i = 1; i < 129; ++i) wide += ";Code";
  EXPECT_EQ(MessageOf([&] { table->AddIndex("Wide", wide, 0); }), "Maximum number of index columns (128) exceeded");
  EXPECT_EQ(MessageOf([&] { table->AddIndex("ByX", "X", 0); }), "Field 'X' not found");
  // Both refusals come before anything is written, so the files must match the earlier capture
  // exactly.
  EXPECT_TRUE(Files("items") == before);
}

// Another session holding the table open keeps every operation that needs the table to itself out.
TEST_F(TableIndexesTest, ExclusiveOperationsWaitForTheOtherSession) {
  TNORVEXSession other(nullptr);
  other.SetSessionName("Other");
  auto holder = NewTable("items", "Other");
  holder->Open();
  const test::TTableFiles before = Files("items");
  auto table = NewTable("items");
  table->FieldDefs().Update();  // read through a shared cursor
  table->IndexDefs().Update();
  // Each operation is refused, so one component can serve them all in turn, even those that would
  // rename or delete the table.
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"AddIndex", [&] { table->AddIndex("ByCode", "Code", 0); }},
      {"DeleteIndex", [&] { table->DeleteIndex("ByName"); }},
      {"DeleteAllIndexes", [&] { table->DeleteAllIndexes(); }},
      {"AlterTable", [&] { test::AlterCompanyStyle(*table); }},
      {"EmptyTable", [&] { table->EmptyTable(); }},
      {"OptimizeTable", [&] { table->OptimizeTable(); }},
      {"VerifyTable", [&] { table->VerifyTable(); }},
      {"RepairTable", [&] { table->RepairTable(); }},
      {"UpgradeTable", [&] { table->UpgradeTable(); }},
      {"RenameTable", [&] { table->RenameTable("moved"); }},
      {"DeleteTable", [&] { table->DeleteTable(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf(operation), NORVEX_OSEACCES);
    // A refused operation must also let go of the database it took hold of.
    EXPECT_EQ(table->Database(), nullptr);
  }
  // The refused rename must not have changed the component's own table name either.
  EXPECT_EQ(table->TableName(), "items");
  holder->Close();
  EXPECT_TRUE(Files("items") == before);
}

}  // namespace
}  // namespace norvex
