/*
 * Runs the whole company schema against a real folder and reads the result back from disk. The
 * first test starts from nothing and checks structure, files and default rows; the second reruns
 * the schema over its own output to show what is kept, reset and converted. The fixture supplies
 * the folder, a fixed clock and a recording progress object, which is how statements and backups
 * are counted.
 */
#include "maintenance/schema/company_schema.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

using test::Listing;

// The test framework makes a new object for each test, so the folder and the recorded progress are
// not shared between tests.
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

// The listings are joined in this order and compared as one string, so it has to match the order
// of the tables in kGoldenStructure. A table added to the schema needs an entry in both.
const char* const kTableOrder[] = {"AlertMessage", "Audit",          "Company",         "CustomerOrder",
                                   "FinancialResults", "Groups",     "ImportBatch",     "Permissions",
                                   "ProductCategory", "ProductCategoryMatch", "ProgramOptions", "Staff",
                                   "Store"};

TEST_F(CompanySchema, AnEmptyFolderGetsEveryTableWithItsDefaultRows) {
  RunSchema();

  std::string listing;
  for (const char* table : kTableOrder) listing += Listing(Data.Path(), table);
  // Field order, types, index order and index options all count, since a single differing
  // character fails the comparison.
  EXPECT_EQ(listing, kGoldenStructure);
  // A data and an index file per table, and a BLOB file for each table with a memo or BLOB field.
  std::map<std::string, std::vector<std::string>> files;
  // Files are grouped by extension, with the dot included in the key. The iterator gives no fixed
  // order, hence the sorting before the lists are compared.
  for (const auto& entry : std::filesystem::directory_iterator(Data.Path())) {
    files[entry.path().extension().string()].push_back(entry.path().stem().string());
  }
  for (auto& [extension, names] : files) std::sort(names.begin(), names.end());
  std::vector<std::string> all(std::begin(kTableOrder), std::end(kTableOrder));
  std::sort(all.begin(), all.end());
  EXPECT_EQ(files[".dat"], all);
  EXPECT_EQ(files[".idx"], all);
  // These four are the tables with a memo or BLOB field in the listing above: Audit has
  // Description, ImportBatch has Import Data and Notes, Staff has Notes and Fingerprint Template,
  // and Store has Notes. Adding such a field to another table changes this list.
  EXPECT_EQ(files[".blb"], (std::vector<std::string>{"Audit", "ImportBatch", "Staff", "Store"}));

  // Company has the engine's default primary index, the same as the one the other tables name.
  TNORVEXTable company(nullptr), alerts(nullptr);
  // Update has to run before Items(0) is read below, because the definitions come from the tables
  // just made and not from anything set here.
  for (auto [table, name] : {std::pair{&company, "Company"}, std::pair{&alerts, "AlertMessage"}}) {
    table->SetDatabaseName(Data.Path());
    table->SetTableName(name);
    table->IndexDefs().Update();
  }
  const TNORVEXIndexDef& a = *alerts.IndexDefs().Items(0);
  const TNORVEXIndexDef& c = *company.IndexDefs().Items(0);
  // Comparing tuples checks six properties of the primary index together, including compression
  // and key statistics, where a default could differ without changing the name or fields.
  EXPECT_EQ(std::tuple(a.Name(), a.Fields(), a.Options(), a.DescFields(), a.Compression(), a.NoKeyStatistics()),
            std::tuple(c.Name(), c.Fields(), c.Options(), c.DescFields(), c.Compression(), c.NoKeyStatistics()));

  // Number is auto-increment and starts after 0, so the order of insertion decides the numbers:
  // Administrator gets 1 and Employee 2. The permission rows below refer to these numbers.
  EXPECT_EQ(Rows("Groups", {"Number", "Description"}), (std::vector<std::string>{"1|Administrator", "2|Employee"}));
  // Each row is group number, then operation. All four belong to group 2, Employee; group 1 gets
  // no rows.
  EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}),
            (std::vector<std::string>{"2|3", "2|6", "2|7", "2|8"}));
  // The bar at the end of each entry is followed by an empty User Code. The rows are expected in
  // the order shown, which is not alphabetical.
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
    // Exact equality works because the default rows are stamped from the clock passed to the run;
    // a row stamped from the computer's own time would fail here.
    for (t.First(); !t.Eof(); t.Next()) EXPECT_EQ(t.FieldByName("Date Modified")->AsDateTime(), ClockTime());
  }
  // With the four tables checked above, these nine make up all thirteen. No field names are passed
  // since only the absence of rows matters.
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

// Three runs share one folder and their order matters: the first makes the tables, the second
// meets changed options and an unconverted Staff table, and the third finds nothing left to do.
TEST_F(CompanySchema, ASecondRunAddsNothingAndResetsTheStartupDelay) {
  RunSchema("");
  // The value is moved away from 30 first, so that finding 30 again proves the second run wrote
  // it. The extra property shows that rows the schema does not own are left alone.
  Sql("UPDATE \"ProgramOptions\" SET \"Value\" = '45' WHERE \"Property\" = 'CO Startup Delay'");
  Sql("INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Other', 'x')");
  // Clears what the first run recorded, so the counts below belong to the second run alone.
  Progress = {};
  // Taken before the conversion, because the expected column list is built from it further down.
  const std::vector<std::string> staffBefore = Columns("Staff");
  RunSchema();

  // The same two rows with the same numbers: the defaults were neither inserted twice nor deleted
  // and made again under new numbers.
  EXPECT_EQ(Rows("Groups", {"Number", "Description"}), (std::vector<std::string>{"1|Administrator", "2|Employee"}));
  EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}),
            (std::vector<std::string>{"2|3", "2|6", "2|7", "2|8"}));
  EXPECT_EQ(Rows("ProductCategory", {"Description"}).size(), 7u);
  // Reading through the index fixes the order by property name, so the result does not depend on
  // how the rows are stored.
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}, "By Property"),
            (std::vector<std::string>{"CO Startup Delay|30", "Other|x"}));
  // The one conversion: a Staff table made new lacks the two columns the conversion adds to older ones. It is
  // the run's first, so the folder is backed up before it.
  ASSERT_EQ(Progress.Statements.size(), 1u);
  // Both columns are added by one ALTER TABLE, its clauses separated by a comma, so the table is
  // altered once and not once per column.
  EXPECT_EQ(Progress.Statements[0],
            (std::vector<std::string>{"ALTER TABLE \"Staff\"", "ADD COLUMN \"Target Work Minutes\" INTEGER,",
                                      "ADD COLUMN \"Delivery Pay Amount\" MONEY", "NOBACKUP"}));
  // The new columns are expected at the end, in the order of their clauses, with every earlier
  // column still in its place.
  std::vector<std::string> staffAfter = staffBefore;
  staffAfter.push_back("Target Work Minutes");
  staffAfter.push_back("Delivery Pay Amount");
  EXPECT_EQ(Columns("Staff"), staffAfter);
  EXPECT_EQ(Progress.BackupsStarted, 1);
  // Exactly one archive, made by the second run; the first run created its tables and had nothing
  // to back up.
  EXPECT_EQ(Archives(), std::vector<std::string>{"ZUL Data 2024-0203 140509.dbz"});

  // From then on the tables are current.
  Progress = {};
  // The added columns now exist, so the Staff check finds no work, and without a conversion no
  // backup starts.
  RunSchema();
  EXPECT_TRUE(Progress.Statements.empty());
  EXPECT_EQ(Progress.BackupsStarted, 0);
  EXPECT_EQ(Rows("Groups", {"Number"}).size(), 2u);
}

}  // namespace
}  // namespace norvex
