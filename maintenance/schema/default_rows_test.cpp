#include "hq/schema/default_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

class DefaultRows : public ::testing::Test, public test::TSchemaFixture {};

// Groups that already have rows keep them; the employees' denials go to the group described as "Employee".
TEST_F(DefaultRows, PermissionsOfExistingGroupsGoToTheEmployeeGroup) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, const char*>> groups;  // Number and Description, in the order written
    bool permissionsExist;                            // an empty Permissions table is there already
    std::vector<std::string> permissions;             // Group Number|Operation read back
    std::vector<std::string> notices;
  };
  const std::string noGroup = "Default permissions not written: there is no group \"Employee\"";
  const Case cases[] = {
      {"one employee group", {{1, "Administrator"}, {2, "Managers"}, {5, "Employee"}}, false,
       {"5|3", "5|6", "5|7", "5|8"}, {}},
      {"several, any case: the lowest number", {{7, "Employee"}, {1, "Administrator"}, {4, "EMPLOYEE"}, {9, "employee"}},
       true, {"4|3", "4|6", "4|7", "4|8"}, {}},
      {"a name that only begins alike", {{3, "Employees"}, {6, "Employee group"}}, false, {}, {noGroup}},
      {"no employee group", {{1, "Administrator"}}, true, {}, {noGroup}},
  };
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
    EXPECT_EQ(Rows("Permissions", {"Group Number", "Operation"}), c.permissions);
    EXPECT_EQ(Progress.Notices, c.notices);
    EXPECT_EQ(Rows("Groups", {"Number"}).size(), c.groups.size());
  }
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
