#include "maintenance/schema/company_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "hq/schema/data_field_table.h"
#include "hq/schema/report_library_tables.h"
#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

class CompanySchema : public ::testing::Test, public test::TSchemaFixture {};

// Every company table as its definitions read back: fields in order with their types, then the indexes from
// the primary on (options, and "packed"/"no stats" when an index is compressed or keeps no key statistics).
// Written from the table listings of the company schema, not from the code.
const char* const kGoldenStructure = R"(AlertMessage
  Number: auto-increment
  Import Batch: integer
  Location: text 15
  Type: text 30
  Description: text 100
  Date Created: date
  index "" on RecordID: primary unique
  index "By Number" on Number: unique
  index "By Import Batch" on Import Batch: plain
Audit
  Number: auto-increment
  Type: text 10
  Change Date: timestamp
  Table: text 30
  Item ID: text 20
  Description: memo
  User Code: text 10
  Override By: text 10
  Deleted Amount: money
  index "" on RecordID: primary unique
  index "By User Code" on User Code: plain
Company
  Name: text 30
  Street 1: text 60
  Street 2: text 60
  City: text 20
  State: text 20
  Zip Code: text 10
  Country: text 30
  Web Site: text 40
  Sales Phone: text 20
  Support Phone: text 20
  Customer Service Phone: text 20
  Fax: text 20
  Store Code: text 10
  Date Modified: timestamp
  index "" on RecordID: primary unique
CustomerOrder
  Number: auto-increment
  Import Batch: integer
  Store Code: text 10
  Customer Code: text 10
  Customer Name: text 30
  Street 1: text 60
  Street 2: text 60
  City: text 20
  State: text 20
  Zip Code: text 12
  Phone: text 20
  Email: text 40
  Business Day: date
  Order Amount: money
  Service Type: text 10
  Customer Since: date
  Date Created: timestamp
  index "" on RecordID: primary unique
  index "By Number" on Number: unique
  index "By Import Batch" on Import Batch: plain
  index "By Store Code" on Store Code: plain
  index "By Customer Code" on Customer Code: plain
  index "By Business Day" on Business Day: plain
FinancialResults
  Number: auto-increment
  Import Batch: integer
  Business Day: date
  Store Code: text 10
  Type: text 15
  Product Category: text 20
  Gross Amount: money
  Total Discount: money
  Net Amount: money
  Date Created: timestamp
  index "" on RecordID: primary unique
  index "By Number" on Number: unique
  index "By Import Batch" on Import Batch: plain
  index "By Business Day" on Business Day: plain
  index "By Store Code" on Store Code: plain
Groups
  Number: auto-increment
  Description: text 25
  Date Modified: timestamp
  index "" on RecordID: primary unique
  index "By Number" on Number: unique
ImportBatch
  Number: auto-increment
  Store Code: text 10
  Remote Batch: integer
  Business Day From: date
  Business Day To: date
  Remote Transmitted: timestamp
  Status: text 25
  Highlighted: boolean
  Import Data: BLOB
  Notes: memo
  Date Created: timestamp
  User Code: text 20
  index "" on RecordID: primary unique
  index "By Number" on Number: unique
  index "By Store Code" on Store Code: plain
  index "By Status" on Status: plain
Permissions
  Group Number: integer
  Operation: integer
  Date Modified: timestamp
  index "" on RecordID: primary unique
  index "By Group" on Group Number: plain
  index "By Operation" on Operation: plain
ProductCategory
  Description: text 20
  Date Modified: timestamp
  User Code: text 20
  index "" on RecordID: primary unique
  index "By Description" on Description: unique NOCASE
ProductCategoryMatch
  Headquarters Category: text 20
  Remote Category: text 20
  Date Modified: timestamp
  User Code: text 20
  index "" on RecordID: primary unique
  index "By Remote Category" on Remote Category: unique NOCASE
  index "By Headquarters Category" on Headquarters Category: NOCASE
ProgramOptions
  Property: text 30
  Value: text 50
  index "" on RecordID: primary unique
  index "By Property" on Property: unique NOCASE
Staff
  Code: text 10
  Last Name: text 20
  First Name: text 20
  Middle Initial: text 1
  Nickname: text 20
  Street 1: text 60
  Street 2: text 60
  City: text 25
  State: text 20
  Zip Code: text 10
  Country: text 20
  Home Phone: text 20
  Email: text 40
  Cell Phone: text 20
  Pager: text 20
  Birth Date: date
  Social Security Number: text 11
  Title: text 30
  Title 2: text 30
  Title 3: text 30
  Password: text 30
  Security Group: integer
  Status: text 15
  Notes: memo
  Fingerprint Template: BLOB
  Last Login: timestamp
  Date Modified: timestamp
  User Code: text 10
  index "" on RecordID: primary unique
  index "By Code" on Code: unique NOCASE
  index "By Last Name" on Last Name: NOCASE
  index "By First Name" on First Name: NOCASE
  index "By Password" on Password: NOCASE
  index "By Last Login" on Last Login: plain
Store
  Code: text 10
  Name: text 30
  Street 1: text 30
  Street 2: text 30
  City: text 20
  State: text 2
  Zip Code: text 12
  Country: text 30
  Contact: text 30
  Phone: text 20
  Fax: text 20
  Email: text 40
  Notes: memo
  User Code: text 20
  Date Modified: timestamp
  index "" on RecordID: primary unique
  index "By Code" on Code: unique NOCASE
)";

const char* const kTableOrder[] = {"AlertMessage", "Audit",          "Company",         "CustomerOrder",
                                   "FinancialResults", "Groups",     "ImportBatch",     "Permissions",
                                   "ProductCategory", "ProductCategoryMatch", "ProgramOptions", "Staff",
                                   "Store"};

std::string TypeText(const TNORVEXFieldDef& d) {
  switch (d.DataType()) {
    case ftString: return "text " + std::to_string(d.Size());
    case ftInteger: return "integer";
    case ftFloat: return "float";
    case ftAutoInc: return "auto-increment";
    case ftDate: return "date";
    case ftDateTime: return "timestamp";
    case ftCurrency: return "money";
    case ftMemo: return "memo";
    case ftBlob: return "BLOB";
    case ftBoolean: return "boolean";
    default: return "type " + std::to_string(static_cast<int>(d.DataType()));
  }
}

std::string OptionsText(const TNORVEXIndexDef& d) {
  std::string text;
  auto add = [&](const char* word) { text += (text.empty() ? "" : " ") + std::string(word); };
  if (d.Options() & (1u << ixPrimary)) add("primary");
  if (d.Options() & (1u << ixUnique)) add("unique");
  if (d.Options() & (1u << ixCaseInsensitive)) add("NOCASE");
  if (d.Options() & ~((1u << ixPrimary) | (1u << ixUnique) | (1u << ixCaseInsensitive))) add("other");
  if (d.Compression() != icNone) add("packed");
  if (d.NoKeyStatistics()) add("no stats");
  return text.empty() ? "plain" : text;
}

// The structure listing of one table, read back through a table component of its own.
std::string Listing(const std::string& folder, const std::string& name) {
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName(name);
  table.FieldDefs().Update();
  table.IndexDefs().Update();
  std::string text = name + "\n";
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TNORVEXFieldDef& d = *table.FieldDefs().Items(i);
    text += "  " + d.Name() + ": " + TypeText(d) + "\n";
    EXPECT_FALSE(d.Required()) << name << "." << d.Name();
    EXPECT_EQ(d.DefaultValue() + d.MinValue() + d.MaxValue() + d.Description(), "") << name << "." << d.Name();
    EXPECT_EQ(d.CharCase(), fcNoChange) << name << "." << d.Name();
    EXPECT_EQ(d.Compression(), 0) << name << "." << d.Name();
  }
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const TNORVEXIndexDef& d = *table.IndexDefs().Items(i);
    text += "  index \"" + d.Name() + "\" on " + d.Fields() + ": " + OptionsText(d) + "\n";
  }
  // The table's own settings.
  EXPECT_EQ(table.LocaleID(), 0u) << name;
  EXPECT_EQ(table.UserMajorVersion(), 1) << name;
  EXPECT_EQ(table.UserMinorVersion(), 0) << name;
  EXPECT_FALSE(table.Encrypted()) << name;
  EXPECT_EQ(table.Description(), "") << name;
  EXPECT_EQ(table.IndexPageSize(), 4096) << name;
  EXPECT_EQ(table.BlobBlockSize(), 512) << name;
  EXPECT_EQ(table.TextIndexFields(), "") << name;
  return text;
}

TEST_F(CompanySchema, AnEmptyFolderGetsEveryTableWithItsDefaultRows) {
  RunSchema();

  std::string listing;
  for (const char* table : kTableOrder) listing += Listing(Data.Path(), table);
  EXPECT_EQ(listing, kGoldenStructure);
  // A data and an index file per table, and a BLOB file for each table with a memo or BLOB field.
  std::map<std::string, std::vector<std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(Data.Path())) {
    files[entry.path().extension().string()].push_back(entry.path().stem().string());
  }
  for (auto& [extension, names] : files) std::sort(names.begin(), names.end());
  std::vector<std::string> all(std::begin(kTableOrder), std::end(kTableOrder));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(files[".dat"], all);
  EXPECT_EQ(files[".idx"], all);
  EXPECT_EQ(files[".blb"], (std::vector<std::string>{"Audit", "ImportBatch", "Staff", "Store"}));

  // Company has the engine's default primary index, the same as the one the other tables name.
  TNORVEXTable company(nullptr), alerts(nullptr);
  for (auto [table, name] : {std::pair{&company, "Company"}, std::pair{&alerts, "AlertMessage"}}) {
    table->SetDatabaseName(Data.Path());
    table->SetTableName(name);
    table->IndexDefs().Update();
  }
  const TNORVEXIndexDef& a = *alerts.IndexDefs().Items(0);
  const TNORVEXIndexDef& c = *company.IndexDefs().Items(0);
  EXPECT_EQ(std::tuple(a.Name(), a.Fields(), a.Options(), a.DescFields(), a.Compression(), a.NoKeyStatistics()),
            std::tuple(c.Name(), c.Fields(), c.Options(), c.DescFields(), c.Compression(), c.NoKeyStatistics()));

  EXPECT_EQ(Rows("Groups", {"Number", "Description"}), (std::vector<std::string>{"1|Administrator", "2|Employee"}));
  EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}),
            (std::vector<std::string>{"2|3", "2|6", "2|7", "2|8"}));
  EXPECT_EQ(Rows("ProductCategory", {"Description", "User Code"}),
            (std::vector<std::string>{"Beverages|", "Entrees|", "Appetizers|", "Ingredient|", "Desserts|",
                                      "A La Carte|", "Side Dish|"}));
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}), std::vector<std::string>{"CO Startup Delay|30"});
  for (const char* table : {"Groups", "Permissions", "ProductCategory"}) {
    SCOPED_TRACE(table);
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(Data.Path());
    t.SetTableName(table);
    t.Open();
    for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.FieldByName("Date Modified")->AsDateTime(), ClockTime());
  }
  for (const char* table : {"AlertMessage", "Audit", "Company", "CustomerOrder", "FinancialResults", "ImportBatch",
                            "ProductCategoryMatch", "Staff", "Store"}) {
    EXPECT_TRUE(Rows(table, {}).empty()) << table;
  }

  // Nothing existed, so nothing was converted or backed up.
  EXPECT_TRUE(Progress.Statements.empty());
  EXPECT_EQ(Progress.BackupsStarted, 0);
  EXPECT_TRUE(Progress.Notices.empty());
  EXPECT_TRUE(Archives().empty());
}

TEST_F(CompanySchema, ASecondRunAddsNothingAndResetsTheStartupDelay) {
  RunSchema("");
  Sql("UPDATE \"ProgramOptions\" SET \"Value\" = '45' WHERE \"Property\" = 'CO Startup Delay'");
  Sql("INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Other', 'x')");
  Progress = {};
  const std::vector<std::string> staffBefore = Columns("Staff");
  RunSchema();

  EXPECT_EQ(Rows("Groups", {"Number", "Description"}), (std::vector<std::string>{"1|Administrator", "2|Employee"}));
  EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}),
            (std::vector<std::string>{"2|3", "2|6", "2|7", "2|8"}));
  EXPECT_EQ(Rows("ProductCategory", {"Description"}).size(), 7u);
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}, "By Property"),
            (std::vector<std::string>{"CO Startup Delay|30", "Other|x"}));
  // The one conversion: a Staff table made new lacks the two columns the conversion adds to older ones. It is
  // the run's first, so the folder is backed up before it.
  ASSERT_EQ(Progress.Statements.size(), 1u);
  EXPECT_EQ(Progress.Statements[0],
            (std::vector<std::string>{"ALTER TABLE \"Staff\"", "ADD COLUMN \"Target Work Minutes\" INTEGER,",
                                      "ADD COLUMN \"Delivery Pay Amount\" MONEY", "NOBACKUP"}));
  std::vector<std::string> staffAfter = staffBefore;
  staffAfter.push_back("Target Work Minutes");
  staffAfter.push_back("Delivery Pay Amount");
  EXPECT_EQ(Columns("Staff"), staffAfter);
  EXPECT_EQ(Progress.BackupsStarted, 1);
  EXPECT_EQ(Archives(), std::vector<std::string>{"ZUL Data 2024-0203 140509.dbz"});

  // From then on the tables are current.
  Progress = {};
  RunSchema();
  EXPECT_TRUE(Progress.Statements.empty());
  EXPECT_EQ(Progress.BackupsStarted, 0);
  EXPECT_EQ(Rows("Groups", {"Number"}).size(), 2u);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

class DataFieldSchema : public ::testing::Test, public test::TSchemaFixture {};

TEST_F(DataFieldSchema, TheSystemFolderGetsTheFieldTableOnce) {
  ASSERT_TRUE(CreateDataFieldTable(Data.Path()));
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
  Sql("INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\") VALUES ('Staff', 'Code')");
  EXPECT_FALSE(CreateDataFieldTable(Data.Path()));
  EXPECT_EQ(Rows("DataField", {"Table Name", "Field Name"}), std::vector<std::string>{"Staff|Code"});
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

class ReportLibrarySchema : public ::testing::Test, public test::TSchemaFixture {
 public:
  bool Run() {
    test::TFixedClock clock(ClockTime());
    return CreateReportLibraryTables(Data.Path(), clock);
  }

  // Each folder row as "Number|Name|Parent Number" in natural order.
  std::vector<std::string> Folders() { return Rows("ReportFolder", {"Number", "Name", "Parent Number"}); }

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

const char* const kLibraryTables[] = {"ReportItem", "DataTable", "DataField", "ReportJoin", "ReportLookup",
                                      "ReportFolder"};

TEST_F(ReportLibrarySchema, AnEmptySystemFolderGetsEveryTableAndTheTwoFoldersOnce) {
  ASSERT_TRUE(Run());
  std::string listing;
  for (const char* table : {"ReportItem", "ReportFolder", "DataTable", "DataField", "ReportJoin", "ReportLookup"})
    listing += Listing(Data.Path(), table);
  EXPECT_EQ(listing, kGoldenLibrary);
  EXPECT_EQ(Folders(), (std::vector<std::string>{"1|My Reports|0", "2|Favorites|0"}));
  EXPECT_EQ(FolderDates(), (std::vector<double>{ClockTime(), ClockTime()}));

  // A second run finds everything in place and changes nothing.
  Sql("INSERT INTO \"ReportItem\" (\"Folder Number\", \"Name\") VALUES (1, 'Sales')");
  EXPECT_FALSE(Run());
  EXPECT_EQ(Folders(), (std::vector<std::string>{"1|My Reports|0", "2|Favorites|0"}));
  EXPECT_EQ(Rows("ReportItem", {"Number", "Folder Number", "Name"}), std::vector<std::string>{"1|1|Sales"});
}

TEST_F(ReportLibrarySchema, TheNameIndexesIgnoreCase) {
  ASSERT_TRUE(Run());
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('b')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('Sales')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('A')");
  Sql("INSERT INTO \"ReportItem\" (\"Name\") VALUES ('sales')");
  EXPECT_EQ(Rows("ReportItem", {"Name"}, "BY NAME"), (std::vector<std::string>{"A", "b", "Sales", "sales"}));
  Sql("INSERT INTO \"ReportFolder\" (\"Name\") VALUES ('archive')");
  EXPECT_EQ(Rows("ReportFolder", {"Name"}, "By Name"),
            (std::vector<std::string>{"archive", "Favorites", "My Reports"}));
  // "BY NUMBER" refuses a second row of a number.
  EXPECT_ANY_THROW(Sql("INSERT INTO \"ReportItem\" (\"Number\", \"Name\") VALUES (1, 'again')"));
}

TEST_F(ReportLibrarySchema, OnlyMissingTablesAndFoldersAreMade) {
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
    for (const char* table : kLibraryTables) Sql("DROP TABLE IF EXISTS \"" + std::string(table) + "\"");
    // A system folder that has some of the library already: its rows stay as they are.
    Sql("CREATE TABLE \"ReportFolder\" (\"Number\" AUTOINC, \"Name\" VARCHAR(60), \"Parent Number\" INTEGER, "
        "\"Date Modified\" TIMESTAMP)");
    for (const std::string& name : c.existingFolders)
      Sql("INSERT INTO \"ReportFolder\" (\"Name\", \"Parent Number\") VALUES ('" + name + "', 7)");
    ASSERT_TRUE(CreateDataFieldTable(Data.Path()));
    Sql("INSERT INTO \"DataField\" (\"Table Name\") VALUES ('Staff')");

    EXPECT_TRUE(Run());
    for (const char* table : kLibraryTables) EXPECT_TRUE(TableExists(table)) << table;
    EXPECT_EQ(Rows("ReportFolder", {"Number", "Name"}), c.after);
    EXPECT_EQ(Rows("DataField", {"Table Name"}), std::vector<std::string>{"Staff"});
    const std::vector<std::string> parents = Rows("ReportFolder", {"Parent Number"});
    for (size_t i = 0; i < parents.size(); ++i)
      EXPECT_EQ(parents[i], i < c.existingFolders.size() ? "7" : "0") << i;
    EXPECT_FALSE(Run());
  }
}

}  // namespace
}  // namespace norvex
