// A company table that another process holds open stops the run where it is met.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "maintenance/schema/schema_test_support.h"

namespace norvex {
namespace {

class HeldTables : public ::testing::Test, public test::TSchemaFixture {};

TEST_F(HeldTables, ATableHeldByAnotherProcessStopsTheRun) {
  Sql("CREATE TABLE \"Groups\" (\"Number\" AUTOINC, \"Description\" VarChar(25), \"Date Modified\" TIMESTAMP)");
  Sql("CREATE TABLE \"ProgramOptions\" (\"Property\" VarChar(30), \"Value\" VarChar(50))");
  Sql("CREATE UNIQUE NOCASE INDEX \"By Property\" ON \"ProgramOptions\" (\"Property\")");
  Sql("INSERT INTO \"ProgramOptions\" (\"Property\", \"Value\") VALUES ('CO Startup Delay', '45')");
  test::TOtherProcess other("table_holder_helper", "maintenance_schema_");
  ASSERT_EQ(other.Result("open Groups " + Data.Path()), 1);

  uint16_t code = 0;
  std::string table;
  code = test::ErrorOf([&] { RunSchema(); }, &table);
  EXPECT_EQ(code, NORVEX_OSEACCES);
  EXPECT_EQ(table, "Groups");

  // The tables before Groups are finished, the ones after it untouched.
  for (const char* name : {"AlertMessage", "Audit", "Company", "CustomerOrder", "FinancialResults"}) {
    EXPECT_TRUE(TableExists(name)) << name;
  }
  for (const char* name : {"ImportBatch", "Permissions", "ProductCategory", "ProductCategoryMatch", "Staff",
                           "Store"}) {
    EXPECT_FALSE(TableExists(name)) << name;
  }
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}), std::vector<std::string>{"CO Startup Delay|45"});

  // Let go, the next run finishes the folder.
  other.Kill();
  RunSchema();
  EXPECT_EQ(Rows("Groups", {"Description"}), (std::vector<std::string>{"Administrator", "Employee"}));
  EXPECT_EQ(Rows("Permissions", {"Group Number"}).size(), 4u);
  EXPECT_EQ(Rows("ProgramOptions", {"Property", "Value"}), std::vector<std::string>{"CO Startup Delay|30"});
  EXPECT_TRUE(TableExists("Store"));
}

}  // namespace
}  // namespace norvex
