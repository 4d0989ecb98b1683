/*
 * Checks the query component against a real database in a fresh directory: opening, executing,
 * several statements in one text, progress and error events, and text without a statement. Tables
 * are made through the fixture's Exec, which runs SQL on the database component, while the queries
 * under test come from NewQuery and find that database by its name. Results are read from the
 * query's own fields or through Column, which opens a second query and joins the first column with
 * commas. The fixture is built anew for each test, so no table carries over.
 */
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
  // Open prepared the query by itself, so Close must undo that as well.
  EXPECT_FALSE(query->Prepared());
}

TEST_F(Query, ANewStatementBringsItsOwnColumns) {
  Exec("CREATE TABLE a (n INTEGER, s VARCHAR(10), d DATE)");
  Exec("INSERT INTO a VALUES (1, 'one', NULL)");
  auto query = NewQuery("SELECT n FROM a");
  query->Open();
  EXPECT_EQ(query->FieldCount(), 1);
  query->Close();
  // Each statement's columns, whichever came first: the definitions of the last one never stay behind.
  for (const auto& [sql, columns] : std::vector<std::pair<std::string, int>>{
           {"SELECT n, s FROM a", 2}, {"SELECT * FROM a", 3}, {"SELECT s FROM a", 1}}) {
    SCOPED_TRACE(sql);
    query->SetSQLText(sql);
    query->Open();
    EXPECT_EQ(query->FieldCount(), columns);
    EXPECT_EQ(query->FieldDefs().Count(), columns);
    // The third statement has s as its first column, hence "one"; the other two begin with n,
    // which reads as "1".
    EXPECT_EQ(query->Fields(0)->AsString(), sql == "SELECT s FROM a" ? "one" : "1");
    query->Close();
  }
}

// An open that fails after the result is there (a filter the engine refuses) leaves nothing behind: the query
// opens again once the filter is off.
TEST_F(Query, AnOpenThatFailsOverItsResultOpensAgain) {
  Exec("CREATE TABLE a (n INTEGER)");
  Exec("INSERT INTO a VALUES (1)");
  auto query = NewQuery("SELECT n FROM a");
  // Setting the malformed filter on a closed query raises nothing; it is refused only when the
  // query opens.
  query->SetFilter("n = = (");
  query->SetFiltered(true);
  EXPECT_ANY_THROW(query->Open());
  EXPECT_FALSE(query->Active());
  query->SetFiltered(false);
  query->Open();
  EXPECT_EQ(query->Fields(0)->AsInteger(), 1);
  query->Close();
}

TEST_F(Query, ExecuteReturnsTheRowsAffectedWithAndWithoutAQuery) {
  Exec("CREATE TABLE a (n INTEGER)");
  Exec("INSERT INTO a VALUES (1)");
  Exec("INSERT INTO a VALUES (2)");
  Exec("INSERT INTO a VALUES (3)");
  // Rows 2 and 3 become 12 and 13 while row 1 stays, which is what the DELETE with limit 12 below
  // relies on.
  EXPECT_EQ(Exec("UPDATE a SET n = n + 10 WHERE n > 1"), 2);

  auto query = std::make_unique<TNORVEXQuery>(nullptr);
  TNORVEXParams params;
  params.CreateParam(ftInteger, "limit")->SetAsInteger(12);
  // The caller's query does the work and afterwards still holds the text, the parameter value and
  // the database name, though it is closed.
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
  // A query left closed and unprepared also lets go of its database.
  EXPECT_EQ(query->Database(), nullptr);

  query->SetSQLText("SELECT n FROM a");
  query->ExecSQL();
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->FieldByName("n")->AsInteger(), 7);
  EXPECT_NE(query->Database(), nullptr);
}

TEST_F(Query, AProgressAbortEndsOnlyItsStatement) {
  Exec("CREATE TABLE a (n INTEGER)");
  for (int i = 1; i <= 20; ++i) Exec("INSERT INTO a VALUES (" + std::to_string(i) + ")");
  auto query = NewQuery("SELECT n FROM a WHERE n > 0;\nINSERT INTO a VALUES (99)");
  int reports = 0;
  query->OnQueryProgress = [&](TNORVEXBaseObject*, uint16_t, bool& abort) {
    // Only the SELECT is aborted. Aborting the INSERT's reports too would lose the row 99 that
    // proves the run went on.
    if (query->SQLStatementType() == stSelect) abort = true;
    ++reports;
  };
  bool failed = false;
  query->OnQueryError = [&](TNORVEXBaseObject*, const std::exception&, TAbortAction&) { failed = true; };
  query->ExecSQL();
  // An abort from the progress handler is not an error: OnQueryError stays silent and the SELECT
  // merely gives no cursor.
  EXPECT_FALSE(failed);
  EXPECT_GE(reports, 1);
  EXPECT_FALSE(query->Active());
  EXPECT_EQ(Column("SELECT n FROM a WHERE n = 99"), "99");
}

TEST_F(Query, FailuresOutsideTheHandlersReach) {
  Exec("CREATE TABLE a (n INTEGER)");
  auto query = NewQuery("INSERT INTO nowhere VALUES (1);\nINSERT INTO a VALUES (2)");
  int offered = 0;
  query->OnQueryError = [&](TNORVEXBaseObject*, const std::exception&, TAbortAction& action) {
    ++offered;
    action = aaContinue;
  };
  // Being designed, the handler is not asked.
  query->SetDesigning(true);
  // DoQueryError declines while designing, so the engine's own exception comes out unchanged.
  EXPECT_THROW(query->ExecSQL(), ENORVEXEngineError);
  EXPECT_EQ(offered, 0);
  query->SetDesigning(false);
  // What is not an exception of the platform's kind passes through untouched: the first statement's failure
  // is offered, the second's is not.
  query->BeforeExecute = [](TNORVEXBaseObject*) { throw 42; };
  EXPECT_THROW(query->ExecSQL(), int);
  EXPECT_EQ(offered, 1);
  EXPECT_EQ(query->Database(), nullptr);
  // Even this exit rewinds the run, so the text is the first statement again and not the second.
  EXPECT_EQ(query->Text(), "INSERT INTO nowhere VALUES (1)\r\n");
}

TEST_F(Query, AnEmptyTextHasNoStatement) {
  auto query = NewQuery();
  // Both ways of running must refuse an empty text with the same message and hold no database
  // afterwards.
  for (bool open : {false, true}) {
    try {
      open ? query->Open() : query->ExecSQL();
      ADD_FAILURE() << "ran nothing";
    } catch (const EDatabaseError& e) {
      EXPECT_STREQ(e.what(), "No SQL statement available");
    }
    EXPECT_EQ(query->Database(), nullptr);
  }
  // Text that is not empty but holds only a comment counts as no statement too.
  query->SetSQLText("-- only a comment");
  EXPECT_THROW(query->Prepare(), EDatabaseError);
  query->UnPrepare();
  EXPECT_EQ(query->Database(), nullptr);
  EXPECT_EQ(TNORVEXQuery::EngineVersion(), "4.45 Build 5");
}

}  // namespace
}  // namespace norvex
