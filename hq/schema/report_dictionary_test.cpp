/*
 * Checks the report dictionary at two levels. The first test needs no folder: it holds the row
 * lists against the company table definitions in memory, so a misspelled table, field or index
 * fails here. The fixture's tests write the rows into a report library and read them back, once
 * into a new library and once into one that already holds rows of its own. The expected counts
 * there come from the row lists themselves, apart from the number of tables.
 */
#include "hq/schema/report_dictionary.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "hq/schema/company_tables.h"
#include "hq/schema/data_field_table.h"
#include "hq/schema/report_library_tables.h"
#include "hq/schema/schema_test_support.h"

namespace norvex {
namespace {

// Names are compared with their case, so a dictionary row that writes a table in other letters
// counts as naming no table.
const TCompanyTable* Definition(const std::string& name) {
  for (const TCompanyTable& table : CompanyTables())
    if (name == table.Name) return &table;
  return nullptr;
}

// Null stands for an unknown table as well as an unknown field, so callers need one check for
// both.
const TCompanyField* FieldOf(const std::string& table, const std::string& field) {
  if (const TCompanyTable* definition = Definition(table)) {
    for (const TCompanyField& f : definition->Fields)
      if (field == f.Name) return &f;
  }
  return nullptr;
}

// An unknown table simply has no index. The name must match in case too: "BY CODE" would not pass
// for "By Code".
bool HasIndex(const std::string& table, const std::string& name) {
  if (const TCompanyTable* definition = Definition(table)) {
    for (const TCompanyIndex& index : definition->Indexes)
      if (name == index.Name) return true;
  }
  return false;
}

// The rows name the company tables as they are made: what a join, a lookup or a search would otherwise find
// missing only when a report runs.
TEST(ReportDictionaryRows, NameTheCompanyTablesTheirFieldsAndKeys) {
  // Comparing the two lists whole checks the order as well as the names, and a table listed twice
  // or left out fails too.
  std::vector<std::string> tables;
  for (const TDictionaryTableRow& row : ReportDictionaryTables()) tables.push_back(row.Table);
  std::vector<std::string> made;
  for (const TCompanyTable& table : CompanyTables()) made.push_back(table.Name);
  EXPECT_EQ(tables, made);

  std::set<std::string> described;
  for (const TListFieldRow& row : ReportDictionaryFields()) {
    SCOPED_TRACE(row.Table + "." + row.Field);
    // The assertion after this must stop the test, because the next check reads the field's type
    // through the pointer.
    const TCompanyField* field = FieldOf(row.Table, row.Field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(row.DataType, FieldDataTypeText(field->Type));
    // The set refuses a pair it already holds, so a field described twice fails here; the loops
    // below then ask the set what is covered.
    EXPECT_TRUE(described.insert(row.Table + "." + row.Field).second);
  }
  // Every field but the secrets and BLOBs, so that a report offers what the table holds.
  for (const TCompanyTable& table : CompanyTables()) {
    for (const TCompanyField& field : table.Fields) {
      const std::string name = std::string(table.Name) + "." + field.Name;
      // The comparison works both ways: a withheld field that gets a row fails just as an ordinary
      // field without one does. BLOBs are recognised by type, the other three by their exact table
      // and field name.
      const bool withheld = name == "Staff.Password" || name == "Staff.Fingerprint Template" ||
                            name == "Staff.Social Security Number" || field.Type == ftBlob;
      EXPECT_EQ(described.count(name), withheld ? 0u : 1u) << name;
    }
  }
  for (const TListFieldRow& row : norvex::ListFieldRows()) {
    // The program's list rows may name tables that are not company tables; those have no place in
    // this dictionary and are passed over.
    if (Definition(row.Table) == nullptr) continue;
    EXPECT_EQ(described.count(row.Table + "." + row.Field), 1u);
  }

  for (const TDictionaryJoinRow& join : ReportDictionaryJoins()) {
    SCOPED_TRACE(std::string(join.Table1) + " to " + join.Table2);
    const TCompanyField* from = FieldOf(join.Table1, join.Field1);
    const TCompanyField* to = FieldOf(join.Table2, join.Field2);
    ASSERT_NE(from, nullptr);
    ASSERT_NE(to, nullptr);
    // A key of the joined table: its own index finds the row.
    EXPECT_TRUE(HasIndex(join.Table2, std::string("By ") + join.Field2));
    // Only text against non-text is refused. An integer field pointing at an auto-increment key
    // passes, since both sides are then not text.
    EXPECT_EQ(from->Type == ftString, to->Type == ftString);
  }

  for (const TDictionaryLookupRow& lookup : ReportDictionaryLookups()) {
    SCOPED_TRACE(std::string(lookup.Table) + "." + lookup.Field);
    ASSERT_NE(FieldOf(lookup.Table, lookup.Field), nullptr);
    // The lookup table opens on "By " + the lookup field, and the search popup lists it.
    EXPECT_TRUE(HasIndex(lookup.LookupTable, std::string("By ") + lookup.LookupField));
    EXPECT_TRUE(std::set<std::string>({"Store", "Staff", "ImportBatch"}).count(lookup.LookupTable));
    std::string columns = lookup.SelectedFields;
    // Each turn takes one "name,width;" entry. With "Code,10;Name,30;" the first semicolon is at
    // 7, which gives "Code"; the second turn starts at 8, finds the semicolon at 15 and gives
    // "Name"; start is then 16, the length, and the loop ends. An empty text names no columns and
    // passes.
    for (size_t start = 0; start < columns.size();) {
      const size_t end = columns.find(';', start);
      // Every entry needs its closing semicolon, the last one included. The assertion has to end
      // the test, since npos + 1 wraps to 0 and the loop would start over without end.
      ASSERT_NE(end, std::string::npos);
      const std::string column = columns.substr(start, columns.find(',', start) - start);
      EXPECT_NE(FieldOf(lookup.LookupTable, column), nullptr) << column;
      start = end + 1;
    }
  }
}

class ReportDictionary : public ::testing::Test, public test::TSchemaFolderFixture {
 protected:
  // The system folder's report library, as the data creator makes it.
  void SetUp() override {
    // The field table comes first, already filled with the list rows. The library creation after
    // it leaves existing tables alone, so those rows are still there when a test starts.
    ASSERT_TRUE(CreateDataFieldTableWithListFields(Data.Path(), Clock));
    CreateReportLibraryTables(Data.Path(), Clock);
  }
};

TEST_F(ReportDictionary, ANewLibraryGetsEveryRowOnceAndAnUpgradeOnlyWhatIsMissing) {
  const TReportDictionaryCount first = WriteReportDictionary(Data.Path(), Clock);
  EXPECT_EQ(first.Tables, 13);
  EXPECT_EQ(first.Joins, static_cast<int>(ReportDictionaryJoins().size()));
  EXPECT_EQ(first.Lookups, static_cast<int>(ReportDictionaryLookups().size()));
  const size_t fields = Rows("DataField", {"Table Name"}).size();
  // The list rows were in the table before the call, so only the remainder may be counted as
  // appended.
  EXPECT_EQ(static_cast<size_t>(first.Fields), fields - norvex::ListFieldRows().size());
  EXPECT_EQ(Rows("DataTable", {"Table Name", "Table Alias"}).back(), "Store|Stores");
  // Position 3 counts from zero, so this pins the fourth join and with it the order in which joins
  // are written.
  EXPECT_EQ(Rows("ReportJoin", {"Table 1 Name", "Table 2 Name", "Join Type", "Field 1 Names", "Field 2 Names",
                                "Operators"})
                .at(3),
            "CustomerOrder|Store|LEFT OUTER|Store Code|Code|=");
  // The two bars before "True" enclose an empty mask; the semicolon before them belongs to the
  // column list.
  EXPECT_EQ(Rows("ReportLookup", {"Table Name", "Field Name", "Lookup Table", "Lookup Field", "Selected Fields",
                                  "Mask", "Show Button"})
                .at(5),
            "CustomerOrder|Store Code|Store|Code|Code,10;Name,30;||True");
  const std::vector<std::string> dated = Rows("DataField", {"Table Name", "Field Name", "Date Modified"});
  // The last row comes from this call and the first from SetUp. Both were given the same clock, so
  // their dates must agree.
  EXPECT_EQ(dated.back(), "ProgramOptions|Value|" + Rows("DataField", {"Date Modified"}).front());

  // Written again: nothing is added.
  const TReportDictionaryCount second = WriteReportDictionary(Data.Path(), Clock);
  EXPECT_EQ(second.Tables + second.Fields + second.Joins + second.Lookups, 0);
}

TEST_F(ReportDictionary, RowsTheAdministratorChangedStayAndMissingOnesAreAdded) {
  // An older library: a table under another name, a join stored the other way round, a lookup of its own, and
  // a field row whose table is written in other letters; the rest missing.
  Sql("INSERT INTO \"DataTable\" VALUES ('store', 'Shops')");
  // The dictionary joins CustomerOrder to Store, so this reversed row stands for that join: one
  // fewer is added, and its INNER type stays.
  Sql("INSERT INTO \"ReportJoin\" VALUES ('Store', 'CustomerOrder', 'INNER', 'Code', 'Store Code', '=')");
  // The row names no lookup table, yet it still counts as the lookup of that field and keeps the
  // dictionary's own from being added.
  Sql("INSERT INTO \"ReportLookup\" (\"Table Name\", \"Field Name\", \"Lookup Table\", \"Lookup Field\") VALUES "
      "('CUSTOMERORDER', 'store code', '', '')");
  Sql("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\") VALUES ('groups', "
      "'DESCRIPTION', 'Group')");
  const TReportDictionaryCount count = WriteReportDictionary(Data.Path(), Clock);
  // One of the thirteen tables is already there as "store", which leaves twelve.
  EXPECT_EQ(count.Tables, 12);
  EXPECT_EQ(count.Joins, static_cast<int>(ReportDictionaryJoins().size()) - 1);
  EXPECT_EQ(count.Lookups, static_cast<int>(ReportDictionaryLookups().size()) - 1);
  EXPECT_EQ(Rows("DataTable", {"Table Name", "Table Alias"}).front(), "store|Shops");
  EXPECT_EQ(Rows("ReportJoin", {"Table 1 Name", "Join Type"}).front(), "Store|INNER");
  EXPECT_EQ(Rows("ReportLookup", {"Table Name", "Lookup Table"}).front(), "CUSTOMERORDER|");
  // Both spellings are collected because the old row keeps its small letters while the added ones
  // use the dictionary's. The bar in the prefix keeps out tables whose names merely begin the same
  // way. "Description" must not appear a second time.
  std::vector<std::string> groups;
  for (const std::string& row : Rows("DataField", {"Table Name", "Field Name", "Field Alias"}))
    if (row.rfind("groups|", 0) == 0 || row.rfind("Groups|", 0) == 0) groups.push_back(row);
  EXPECT_EQ(groups, (std::vector<std::string>{"groups|DESCRIPTION|Group", "Groups|Number|Number",
                                              "Groups|Date Modified|Date Modified"}));
}

}  // namespace
}  // namespace norvex
