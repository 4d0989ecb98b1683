/*
 * Checks the list rows against real tables made in a test folder. The first test compares the
 * listed columns with what each list needs, runs the query a list would start with, and holds
 * every data type against the made field. The second follows "DataField" through its life: created
 * with rows, edited, run again, dropped, made empty and filled for one table. The fixture supplies
 * the folder, the clock and the helpers that read rows back as text.
 */
#include "hq/schema/list_field_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "hq/schema/data_field_table.h"
#include "hq/schema/report_library_tables.h"
#include "hq/schema/schema_test_support.h"

namespace norvex {
namespace {

// Every column of DataField but the date, which a test reads as a date.
const std::vector<std::string> kAllColumns{
    "Table Name", "Field Name", "Field Alias",   "Data Type",    "Selectable",     "Searchable", "Sortable",
    "Autosearch", "Mandatory",  "Width Default", "View Default", "Query Requires", "Hidden"};

class ListFieldRows : public ::testing::Test, public test::TSchemaFolderFixture {
 public:
  // The company tables and the report library in one folder, as made new.
  void MakeTables() {
    // ReportItem is defined outside the company tables, so the report library has to be made too
    // before every listed table exists.
    MakeNewCompanyTables();
    CreateReportLibraryTables(Data.Path(), Clock);
  }

  std::vector<const TListFieldRow*> RowsOf(const std::string& table) {
    std::vector<const TListFieldRow*> rows;
    // In here the plain name means the fixture class, so the function needs its namespace. The
    // pointers stay valid because they point into the vector that function keeps for the whole
    // run.
    for (const TListFieldRow& row : norvex::ListFieldRows())
      if (row.Table == table) rows.push_back(&row);
    return rows;
  }
};

TEST_F(ListFieldRows, EachListSelectsWhatItsOwnerReadsAndOffersTheFieldsGoTosFind) {
  // Required must name exactly the columns flagged QueryRequires, in any order. Found names
  // columns that must merely be present and searchable, whether shown or not.
  struct Case {
    const char* Table;
    std::vector<std::string> Required;  // the key, the name the list sorts by, what the owner reads
    std::vector<std::string> Found;     // fields other lists hand a find to
  };
  const Case cases[] = {
      {"Store", {"Code", "Name"}, {}},
      {"Staff", {"Code", "Last Name"}, {}},
      {"ImportBatch", {"Number", "Store Code", "Status", "Highlighted"}, {"Store Code", "User Code"}},
      {"FinancialResults", {"Number", "Import Batch"}, {"Store Code", "Import Batch"}},
      {"CustomerOrder", {"Number", "Customer Name"}, {"Store Code", "Import Batch"}},
      {"ReportItem", {"Number", "Name", "Folder Number", "Favorite"}, {"Folder Number", "Favorite"}},
      {"ProductCategoryMatch", {"Remote Category"}, {}},
  };
  // A set counts each table once, so the sizes agree only when there are as many listed tables as
  // cases. Together with the check that no case is without rows, this makes a newly listed table
  // fail here until it gets a case.
  std::set<std::string> listed;
  for (const TListFieldRow& row : norvex::ListFieldRows()) listed.insert(row.Table);
  EXPECT_EQ(listed.size(), std::size(cases));

  MakeTables();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Table);
    const std::vector<const TListFieldRow*> rows = RowsOf(c.Table);
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> required, findable, shown;
    for (const TListFieldRow* row : rows) {
      if (row->QueryRequires) required.push_back(row->Field);
      // Memo columns are written with "Searchable" as "F", so a find cannot be handed one.
      if (row->DataType != "dtMemo") findable.push_back(row->Field);
      // A column is selected when it is shown or required. ImportBatch's "Highlighted" is hidden,
      // yet it belongs in the statement because its owner reads it.
      if (row->ViewDefault || row->QueryRequires) shown.push_back(row->Field);
      EXPECT_GT(row->Width, 0) << row->Field;
    }
    // Both sides are sorted copies, so only the names count. A flag too many fails as surely as
    // one missing.
    std::vector<std::string> wanted = c.Required;
    std::sort(wanted.begin(), wanted.end());
    std::sort(required.begin(), required.end());
    EXPECT_EQ(required, wanted);
    for (const std::string& field : c.Found)
      EXPECT_NE(std::find(findable.begin(), findable.end(), field), findable.end()) << field;

    // The list's default statement runs on the table as the set-up makes it.
    std::string select;
    // Names hold spaces and so need quotes. The opening quote comes with the separator: "Code" and
    // "Name" give "Code", "Name" with no comma in front.
    for (const std::string& field : shown) select += (select.empty() ? "\"" : ", \"") + field + "\"";
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Data.Path());
    query.SetSQLText("SELECT " + select + " FROM \"" + c.Table + "\"");
    EXPECT_NO_THROW(query.Open());
    EXPECT_EQ(query.FieldCount(), static_cast<int>(shown.size()));
    query.Close();
  }

  // Every data type as the made tables have it: a find writes its condition by that type.
  struct TypeCase {
    TFieldType Type;
    const char* DataType;
  };
  // Written out again here instead of calling FieldDataTypeText, so that a wrong mapping there
  // cannot confirm itself. A listed column of a type without an entry, such as ftFloat, fails the
  // search below.
  const TypeCase types[] = {{ftString, "dtString"},   {ftInteger, "dtInteger"}, {ftAutoInc, "dtInteger"},
                            {ftCurrency, "dtDouble"}, {ftDate, "dtDate"},       {ftDateTime, "dtDateTime"},
                            {ftBoolean, "dtBoolean"}, {ftMemo, "dtMemo"}};
  for (const TListFieldRow& row : norvex::ListFieldRows()) {
    SCOPED_TRACE(row.Table + "." + row.Field);
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(Data.Path());
    table.SetTableName(row.Table);
    // Reads the fields from the table as it was made, which also catches a table that differs from
    // its definition.
    table.FieldDefs().Update();
    const TNORVEXFieldDef* def = table.FieldDefs().Find(row.Field);
    ASSERT_NE(def, nullptr);
    const TFieldType type = def->DataType();
    const auto found =
        std::find_if(std::begin(types), std::end(types), [&](const TypeCase& t) { return t.Type == type; });
    ASSERT_NE(found, std::end(types));
    EXPECT_EQ(row.DataType, found->DataType);
  }
}

TEST_F(ListFieldRows, ANewFieldTableGetsTheRowsOnceAndAnExistingOneKeepsItsOwn) {
  ASSERT_TRUE(CreateDataFieldTableWithListFields(Data.Path(), Clock));
  const std::vector<std::string> rows = Rows("DataField", kAllColumns);
  ASSERT_EQ(rows.size(), norvex::ListFieldRows().size());
  // The values stand in the order of kAllColumns. Between them the four rows cover a shown key, a
  // memo with "F" for Searchable and Sortable, a hidden but required column, and a money column
  // typed "dtDouble".
  for (const char* expected :
       {"Store|Code|Code|dtString|T|T|T|F|F|8|True|True|False",
        "Store|Notes|Notes|dtMemo|T|F|F|F|F|30|False|False|False",
        "ReportItem|Folder Number|Folder Number|dtInteger|T|T|T|F|F|6|False|True|False",
        "CustomerOrder|Order Amount|Order Amount|dtDouble|T|T|T|F|F|12|True|False|False"})
    EXPECT_NE(std::find(rows.begin(), rows.end(), expected), rows.end()) << expected;
  {
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(Data.Path());
    table.SetTableName("DataField");
    table.Open();
    for (table.First(); !table.Eof(); table.Next())
      ASSERT_EQ(table.FieldByName("Date Modified")->AsDateTime(), ClockTime());
    table.Close();
  }

  // The administrator's changes stay through a second run.
  Sql("UPDATE \"DataField\" SET \"View Default\" = FALSE "
      "WHERE \"Table Name\" = 'Store' AND \"Field Name\" = 'City'");
  // One edit and one deletion, because a second run could do harm in two ways: by resetting a
  // changed row or by bringing back a deleted one.
  Sql("DELETE FROM \"DataField\" WHERE \"Table Name\" = 'Staff'");
  const std::vector<std::string> edited = Rows("DataField", kAllColumns);
  Clock.Value += 1;
  EXPECT_FALSE(CreateDataFieldTableWithListFields(Data.Path(), Clock));
  EXPECT_EQ(Rows("DataField", kAllColumns), edited);

  // A field table that exists empty is left empty; the report library makes none over it.
  Sql("DROP TABLE \"DataField\"");
  // Makes the table without rows. The next call must then return false and write nothing, since it
  // goes by whether the table exists and not by whether it is empty.
  ASSERT_TRUE(CreateDataFieldTable(Data.Path()));
  EXPECT_FALSE(CreateDataFieldTableWithListFields(Data.Path(), Clock));
  CreateReportLibraryTables(Data.Path(), Clock);
  EXPECT_TRUE(Rows("DataField", {"Field Name"}).empty());

  // One table's rows alone, for a folder set up by hand.
  AppendListFieldRows(Data.Path(), ClockTime(), "ReportItem");
  // The table was empty before, so the count shows that only ReportItem's rows were added.
  EXPECT_EQ(Rows("DataField", {"Field Name"}).size(), RowsOf("ReportItem").size());
  EXPECT_EQ(Rows("DataField", {"Table Name"}, "BY TABLE NAME").front(), "ReportItem");
}

}  // namespace
}  // namespace norvex
