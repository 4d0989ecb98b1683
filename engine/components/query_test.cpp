#include "engine/components/query.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query_test_support.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TQueryFixture;

class Query : public ::testing::Test, public TQueryFixture {};

TEST_F(Query, ASelectOpensOverItsResult) {
  Exec("CREATE TABLE a (n INTEGER, s VARCHAR(10))");
  EXPECT_EQ(Exec("INSERT INTO a VALUES (1, 'one')"), 1);
  EXPECT_EQ(Exec("INSERT INTO a VALUES (2, 'two')"), 1);
  auto query = NewQuery("SELECT n, s FROM a ORDER BY n DESC");
  query->Open();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->FieldCount(), 2);
  EXPECT_EQ(query->FieldByName("s")->AsString(), "two");
  query->Next();
  EXPECT_EQ(query->FieldByName("n")->AsInteger(), 1);
  EXPECT_EQ(query->SQLStatementType(), stSelect);
  query->Close();
  EXPECT_FALSE(query->Prepared());
}

TEST_F(Query, ExecuteReturnsTheRowsAffectedWithAndWithoutAQuery) {
  Exec("CREATE TABLE a (n INTEGER)");
  Exec("INSERT INTO a VALUES (1)");
  Exec("INSERT INTO a VALUES (2)");
  Exec("INSERT INTO a VALUES (3)");
  EXPECT_EQ(Exec("UPDATE a SET n = n + 10 WHERE n > 1"), 2);

  auto query = std::make_unique<TNORVEXQuery>(nullptr);
  TNORVEXParams params;
  params.CreateParam(ftInteger, "limit")->SetAsInteger(12);
  EXPECT_EQ(Database->Execute("DELETE FROM a WHERE n >= :limit", &params, query.get()), 2);
  EXPECT_EQ(query->SQL().Text(), "DELETE FROM a WHERE n >= :limit\r\n");
  EXPECT_EQ(query->ParamByName("limit")->AsInteger(), 12);
  EXPECT_EQ(query->DatabaseName(), "Work");
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(Column("SELECT n FROM a"), "1");
}

TEST_F(Query, ExecSqlOpensOnALastSelectAndStaysClosedOtherwise) {
  Exec("CREATE TABLE a (n INTEGER)");
  auto query = NewQuery("INSERT INTO a VALUES (7)");
  query->ExecSQL();
  EXPECT_FALSE(query->Active());
  EXPECT_FALSE(query->Prepared());
  EXPECT_EQ(query->RowsAffected(), 1);
  EXPECT_EQ(query->Database(), nullptr);

  query->SetSQLText("SELECT n FROM a");
  query->ExecSQL();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->FieldByName("n")->AsInteger(), 7);
  EXPECT_NE(query->Database(), nullptr);
}

}  // namespace
}  // namespace norvex
