#include "hq/schema/default_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

class DefaultRows : public ::testing::Test, public test::TSchemaFixture {};

// Groups that already have rows keep them, and their rights too: whatever the groups are called, the default
// denials of an empty Permissions table go to Group Number 0, which no group has. Only the "Employee" group
// written in the same run gets them.
TEST_F(DefaultRows, PermissionsOfExistingGroupsGoToGroupZero) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> groups;  // Number and Description, in the order written
    bool permissionsExist;                            // an empty Permissions table is there already
  };
  const Case cases[] = {
      {"an employee group", {{1, "Administrator"}, {2, "Managers"}, {5, "Employee"}}, false},
      {"several, any case", {{7, "Employee"}, {1, "Administrator"}, {4, "EMPLOYEE"}}, true},
      {"no employee group", {{1, "Administrator"}}, true},
  };
  const std::vector<std::string> denials = {"0|3", "0|6", "0|7", "0|8"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* table : {"Groups", "Permissions"}) Sql(std::string("DROP TABLE IF EXISTS \"") + table + "\"");
    // An older Groups table whose numbers were given by hand.
    Sql("CREATE TABLE \"Groups\" (\"Number\" INTEGER, \"Description\" VarChar(25), \"Date Modified\" TIMESTAMP)");
    for (const auto& [number, description] : c.groups) {
      Sql("INSERT INTO \"Groups\" (\"Number\", \"Description\") VALUES (" + std::to_string(number) + ", '" +
          description + "')");
    }
    if (c.permissionsExist) {
      Sql("CREATE TABLE \"Permissions\" (\"Group Number\" INTEGER, \"Operation\" INTEGER, \"Date Modified\" "
          "TIMESTAMP)");
    }
    Progress = {};
    RunSchema();
    EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}), denials);
    EXPECT_TRUE(Progress.Notices.empty());
    EXPECT_EQ(Rows("Groups", {"Number"}).size(), c.groups.size());
  }
}

// An administrator who allowed the employees everything (no Permissions rows) keeps that over later runs.
TEST_F(DefaultRows, ALaterRunGivesNoDenialToTheEmployees) {
  RunSchema();
  const std::vector<std::string> groups = Rows("Groups", {"Number", "Description"});
  ASSERT_EQ(groups.size(), 2u);
  const std::string employee = groups[1].substr(0, groups[1].find('|'));
  EXPECT_EQ(groups[1], employee + "|Employee");
  EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}),
            (std::vector<std::string>{employee + "|3", employee + "|6", employee + "|7", employee + "|8"}));
  Sql("DELETE FROM \"Permissions\"");
  RunSchema();
  for (const std::string& row : Rows("Permissions", {"Group Number"})) EXPECT_EQ(row, "0");
  EXPECT_EQ(Rows("Permissions", {"Group Number"}).size(), 4u);
}

TEST_F(DefaultRows, AnExistingProductCategoryTableGetsNoCategories) {
  Sql("CREATE TABLE \"ProductCategory\" (\"Description\" VarChar(20), \"Date Modified\" TIMESTAMP, \"User Code\" "
      "VarChar(20))");
  RunSchema();
  EXPECT_TRUE(Rows("ProductCategory", {"Description"}).empty());
  // The other defaults are written as for a new folder.
  EXPECT_EQ(Rows("Groups", {"Description"}), (std::vector<std::string>{"Administrator", "Employee"}));
  EXPECT_EQ(Rows("Permissions", {"Group Number"}).size(), 4u);
}

TEST_F(DefaultRows, ProgramOptionsAreFoundIgnoringCaseOrAppended) {
  Sql("CREATE TABLE \"ProgramOptions\" (\"Property\" VarChar(30), \"Value\" VarChar(50), UNIQUE NOCASE "
      "PRIMARY KEY (\"RecordID\"))");
  Sql("CREATE UNIQUE NOCASE INDEX \"By Property\" ON \"ProgramOptions\" (\"Property\")");
  Sql("INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('co startup delay', '45')");
  Sql("INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('Logo', 'T')");
  TNORVEXTable options(nullptr);
  options.SetDatabaseName(Data.Path());
  options.SetTableName("ProgramOptions");
  options.Open();
  SetProgramOption(options, "CO Startup Delay", "30");
  SetProgramOption(options, "Mail Interval", "15");
  SetProgramOption(options, "LOGO", "F");
  options.Close();
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}),
            (std::vector<std::string>{"co startup delay|30", "Logo|F", "Mail Interval|15"}));
}

}  // namespace
}  // namespace norvex
