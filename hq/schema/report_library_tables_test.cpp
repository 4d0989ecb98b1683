/*
 * Runs the creation of the report library in a test folder and compares the result with what is
 * written out here. Table structures are compared as one text listing, so a changed width, column
 * order or index flag shows up as a difference. Rows are put in by SQL between or before runs, to
 * show that creation adds what is missing and leaves the rest alone. The return value is checked
 * along with the contents, since it must be true only when something was made.
 */
#include "hq/schema/report_library_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hq/schema/data_field_table.h"
#include "hq/schema/schema_test_support.h"

namespace norvex {
namespace {

using test::Listing;

class DataFieldSchema : public ::testing::Test, public test::TSchemaFolderFixture {};

TEST_F(DataFieldSchema, TheSystemFolderGetsTheFieldTableOnce) {
  ASSERT_TRUE(CreateDataFieldTable(Data.Path()));
  // The whole listing is compared, so a new or altered column of the field table has to be entered
  // here and in the library listing below.
  EXPECT_EQ(Listing(Data.Path(), "DataField"), R"(DataField
  Table Name: text 60
  Field Name: text 60
  Field Alias: text 60
  Data Type: text 60
  Selectable: text 1
  Searchable: text 1
  Sortable: text 1
  Autosearch: text 1
  Mandatory: text 1
  Width Default: integer
  View Default: boolean
  Query Requires: boolean
  Date Modified: timestamp
  Hidden: boolean
  index "" on RecordID: primary unique
  index "BY TABLE NAME" on Table Name: NOCASE
)");
  // A row put in between the two calls shows that the second one did not make the table anew; the
  // false result alone would not prove that.
  Sql("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\") VALUES ('Staff', 'Code')");
  EXPECT_FALSE(CreateDataFieldTable(Data.Path()));
  EXPECT_EQ(Rows("DataField", {"Table Name", "Field Name"}), std::vector<std::string>{"Staff|Code"});
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Each run gets a new clock set to the same ClockTime(), so the dates it writes can be foretold
// exactly, whichever run wrote them.
class ReportLibrarySchema : public ::testing::Test, public test::TSchemaFolderFixture {
 public:
  bool Run() {
    test::TFixedClock clock(ClockTime());
    return CreateReportLibraryTables(Data.Path(), clock);
  }

  // Each folder row as "Number|Name|Parent Number" in natural order.
  std::vector<std::string> Folders() { return Rows("ReportFolder", {"Number", "Name", "Parent Number"}); }

  // No index is chosen, so the dates come in the table's natural order, the same as the rows of
  // Folders().
  std::vector<double> FolderDates() {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(Data.Path());
    t.SetTableName("ReportFolder");
    t.Open();
    std::vector<double> dates;
    for (t.First(); !t.Eof(); t.Next()) dates.push_back(t.FieldByName("Date Modified")->AsDateTime());
    return dates;
  }
};

// Written from the table descriptions of the report library and its search lookups.
const char* const kGoldenLibrary = R"(ReportItem
  Number: auto-increment
  Folder Number: integer
  Name: text 60
  Size: integer
  Item Type: integer
  Deleted: float
  Template: BLOB
  Favorite: boolean
  Author: text 30
  Version: text 10
  Category: text 30
  Description: text 250
  Password: text 15
  Date Modified: timestamp
  Date Created: timestamp
  Factory Report: integer
  index "" on RecordID: primary unique
  index "BY NUMBER" on Number: unique
  index "BY NAME" on Name: NOCASE
ReportFolder
  Number: auto-increment
  Name: text 60
  Parent Number: integer
  Date Modified: timestamp
  index "" on RecordID: primary unique
  index "By Name" on Name: NOCASE
DataTable
  Table Name: text 60
  Table Alias: text 60
  index "" on RecordID: primary unique
DataField
  Table Name: text 60
  Field Name: text 60
  Field Alias: text 60
  Data Type: text 60
  Selectable: text 1
  Searchable: text 1
  Sortable: text 1
  Autosearch: text 1
  Mandatory: text 1
  Width Default: integer
  View Default: boolean
  Query Requires: boolean
  Date Modified: timestamp
  Hidden: boolean
  index "" on RecordID: primary unique
  index "BY TABLE NAME" on Table Name: NOCASE
ReportJoin
  Table 1 Name: text 60
  Table 2 Name: text 60
  Join Type: text 20
  Field 1 Names: text 250
  Field 2 Names: text 250
  Operators: text 250
  index "" on RecordID: primary unique
ReportLookup
  Table Name: text 60
  Field Name: text 60
  Lookup Table: text 60
  Lookup Field: text 60
  Selected Fields: text 250
  Mask: text 60
  Show Button: boolean
  index "" on RecordID: primary unique
  index "By Table Field" on Table Name;Field Name: plain
)";

// Used only to drop tables and to check that they exist, so the order here has no meaning, unlike
// that of the golden listing.
const char* const kLibraryTables[] = {"ReportItem", "DataTable", "DataField", "ReportJoin", "ReportLookup",
                                      "ReportFolder"};

TEST_F(ReportLibrarySchema, AnEmptySystemFolderGetsEveryTableAndTheTwoFoldersOnce) {
  ASSERT_TRUE(Run());
  std::string listing;
  // The names must stand in the order of the golden text, because the listings are joined into one
  // string before comparing.
  for (const char* table : {"ReportItem", "ReportFolder", "DataTable", "DataField", "ReportJoin", "ReportLookup"})
    listing += Listing(Data.Path(), table);
  EXPECT_EQ(listing, kGoldenLibrary);
  EXPECT_EQ(Folders(), (std::vector<std::string>{"1|My Reports|0", "2|Favorites|0"}));
  // The doubles are compared exactly, so the clock's time must come back from the timestamp column
  // unrounded.
  EXPECT_EQ(FolderDates(), (std::vector<double>{ClockTime(), ClockTime()}));

  // A second run finds everything in place and changes nothing.
  Sql("INSERT INTO \"ReportItem\" (\"Folder Number\", \"Name\") VALUES (1, 'Sales')");
  // False here needs both halves to find nothing to do: every table present and both folders
  // recognised.
  EXPECT_FALSE(Run());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"1|My Reports|0", "2|Favorites|0"}));
  EXPECT_EQ(Rows("ReportItem", {"Number", "Folder Number", "Name"}), std::vector<std::string>{"1|1|Sales"});
}

TEST_F(ReportLibrarySchema, TheNameIndexesIgnoreCase) {
  ASSERT_TRUE(Run());
  // The names go in out of order and in mixed case. An order by character code would give "A",
  // "Sales", "b", "sales"; ignoring case puts "b" second. "Sales" and "sales" are equal to the
  // index and both are accepted, which shows that it is not unique.
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('b')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('Sales')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('A')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('sales')");
  EXPECT_EQ(Rows("ReportItem", {"Name"}, "BY NAME"), (std::vector<std::string>{"A", "b", "Sales", "sales"}));
  Sql("INSERT INTO \"ReportFolder\" (\"Name\") VALUES ('archive')");
  // "archive" tells the two orders apart: by character code its small letter would put it last.
  EXPECT_EQ(Rows("ReportFolder", {"Name"}, "By Name"),
            (std::vector<std::string>{"archive", "Favorites", "My Reports"}));
  // "BY NUMBER" refuses a second row of a number.
  EXPECT_ANY_THROW(Sql("INSERT INTO \"ReportItem\" (\"Number\", \"Name\") VALUES (1, 'again')"));
}

TEST_F(ReportLibrarySchema, OnlyMissingTablesAndFoldersAreMade) {
  // The existing names are inserted in the order given, so they take the numbers from 1 up;
  // "after" lists the entire table once the run is over. With "my reports" and "favorites" neither
  // name matches because of case, so both standard folders follow as 3 and 4.
  struct Case {
    std::vector<std::string> existingFolders;
    std::vector<std::string> after;
  };
  // "My Reports" is matched exactly; the favorites folder is any name containing "Favorite", with case.
  const Case cases[] = {
      {{"My Reports", "Favorites"}, {"1|My Reports", "2|Favorites"}},
      {{"Favorite Reports"}, {"1|Favorite Reports", "2|My Reports"}},
      {{"My Reports"}, {"1|My Reports", "2|Favorites"}},
      {{"my reports", "favorites"}, {"1|my reports", "2|favorites", "3|My Reports", "4|Favorites"}},
      {{"My Reports (old)", "Old Favorites"}, {"1|My Reports (old)", "2|Old Favorites", "3|My Reports"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existingFolders.front());
    // The cases share one folder, so each has to clear away what the one before it made. Dropping
    // "ReportFolder" also starts its numbering at 1 again, which the expected rows rely on.
    for (const char* table : kLibraryTables) Sql("DROP TABLE IF EXISTS \"" + std::string(table) + "\"");
    // A system folder that has some of the library already: its rows stay as they are.
    Sql("CREATE TABLE \"ReportFolder\" (\"Number\" AUTOINC, \"Name\" VARCHAR(60), \"Parent Number\" INTEGER, "
        "\"Date Modified\" TIMESTAMP)");
    // Parent number 7 marks the rows that were there before; folders added by the run get 0, so
    // the two kinds can be told apart below.
    for (const std::string& name : c.existingFolders)
      Sql("INSERT INTO \"ReportFolder\" (\"Name\", \"Parent Number\") VALUES ('" + name + "', 7)");
    // True here also confirms that the drop above removed the field table of the previous case.
    ASSERT_TRUE(CreateDataFieldTable(Data.Path()));
    Sql("INSERT INTO \"DataField\" (\"Table Name\") VALUES ('Staff')");

    // True is due even in the first case, where both folders exist already: tables such as
    // "ReportItem" are still missing.
    EXPECT_TRUE(Run());
    for (const char* table : kLibraryTables) EXPECT_TRUE(TableExists(table)) << table;
    EXPECT_EQ(Rows("ReportFolder", {"Number", "Name"}), c.after);
    EXPECT_EQ(Rows("DataField", {"Table Name"}), std::vector<std::string>{"Staff"});
    // Rows come back in the order they were added, so the old ones lead. For the case with only
    // "My Reports", row 0 must still hold 7 and row 1, the new "Favorites", 0.
    const std::vector<std::string> parents = Rows("ReportFolder", {"Parent Number"});
    for (size_t i = 0; i < parents.size(); ++i)
      EXPECT_EQ(parents[i], i < c.existingFolders.size() ? "7" : "0") << i;
    // The folders just added must satisfy the same matching that found them missing, or each run
    // would add another pair.
    EXPECT_FALSE(Run());
  }
}

}  // namespace
}  // namespace norvex
