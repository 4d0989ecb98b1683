// Scripts of several statements: the loop's order, the sums, the plan, OnQueryError's three answers with the
// transaction rule, the events of each statement and the positions of a parse error.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/query_test_support.h"
#include "engine/foundation/error_codes.h"
#include "engine/sql/statement_manager.h"

namespace norvex {
namespace {

using test::TQueryFixture;

// Each test starts with a holding 1, 2, 3 and b holding (10, 'x') and (20, 'x').
class QueryScript : public ::testing::Test, public TQueryFixture {
 protected:
  void SetUp() override {
    Exec("CREATE TABLE a (n INTEGER)");
    Exec("CREATE TABLE b (m INTEGER, t VARCHAR(10))");
    for (int i = 1; i <= 3; ++i) Exec("INSERT INTO a VALUES (" + std::to_string(i) + ")");
    for (int i = 1; i <= 2; ++i) Exec("INSERT INTO b VALUES (" + std::to_string(i * 10) + ", 'x')");
  }
};

TEST_F(QueryScript, TwoSelectsOpenOnTheSecondAndComeBackToTheFirst) {
  auto query = NewQuery("SELECT n FROM a;\nSELECT m FROM b WHERE m > 10");
  query->SetGeneratePlan(true);
  // A statement keeps the line end after its ";" (the list ends every line with one).
  EXPECT_EQ(query->Text(), "SELECT n FROM a\r\n");
  query->ExecSQL();
  // After the run the open result belongs to the last SELECT, while Text and SQLStatementType are
  // back at the first statement. The fields and the text therefore describe different statements.
  ASSERT_TRUE(query->Active());
  EXPECT_EQ(query->FieldCount(), 1);
  EXPECT_EQ(query->Fields(0)->FieldName(), "m");
  EXPECT_EQ(query->FieldByName("m")->AsInteger(), 20);
  // The counts of all statements are added up: three rows of a and the one row of b above 10.
  EXPECT_EQ(query->RowsAffected(), 3 + 1);
  const std::string plan = query->Plan().Text();
  EXPECT_NE(plan.find("b"), std::string::npos) << plan;
  // The plan covers the last statement alone. The name is searched with its quotes because a bare
  // a would turn up in ordinary words.
  EXPECT_EQ(plan.find("\"a\""), std::string::npos) << plan;
  EXPECT_EQ(query->Text(), "SELECT n FROM a\r\n");
  EXPECT_EQ(query->SQLStatementType(), stSelect);
  // The next run starts from the top again.
  query->Close();
  query->ExecSQL();
  EXPECT_EQ(query->FieldByName("m")->AsInteger(), 20);
  // The sum starts from zero with every run; carried over, it would be 8.
  EXPECT_EQ(query->RowsAffected(), 4);
}

// The script's second statement reads a table that does not exist.
const char* const kScript =
    "INSERT INTO a VALUES (100);\n"
    "INSERT INTO missing SELECT n FROM a;\n"
    "INSERT INTO a VALUES (300)";

TEST_F(QueryScript, ErrorAnswersRetryContinueAbort) {
  struct Case {
    TAbortAction action;
    bool startTransaction;
    const char* rowsAfter;  // a's rows above 3
  };
  // Retry and continue both reach the third statement, so 100 and 300 are there. Abort stops
  // before it: without a transaction the 100 already stands, while inside the script's own
  // transaction it is rolled back and nothing is left.
  const Case cases[] = {
      {aaRetry, false, "100,300"},
      {aaContinue, false, "100,300"},
      {aaAbort, false, "100"},
      {aaAbort, true, ""},
      {aaContinue, true, "100,300"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.action) + (c.startTransaction ? " in a transaction of the script" : ""));
    Exec("DELETE FROM a WHERE n > 3");
    // The retry case creates this table. Left in place, it would keep the later cases from failing
    // at all.
    Exec("DROP TABLE IF EXISTS missing");
    // COMMIT is added where the script runs to its end. An aborted script never gets that far, and
    // its transaction is ended by the rollback.
    const std::string script = std::string(c.startTransaction ? "START TRANSACTION;\n" : "") + kScript +
                               (c.startTransaction && c.action != aaAbort ? ";\nCOMMIT" : "");
    auto query = NewQuery(script);
    int failures = 0;
    std::vector<TAbortAction> seenActions;
    query->OnQueryError = [&](TNORVEXBaseObject* sender, const std::exception& e, TAbortAction& action) {
      EXPECT_EQ(sender, static_cast<TNORVEXBaseObject*>(query.get()));
      // Noted before the handler changes it, to show that a new query offers aaContinue as its
      // first answer.
      seenActions.push_back(action);
      ++failures;
      if (c.action == aaRetry) {
        // The handler mends the cause; the statement runs again.
        Database->Execute("CREATE TABLE missing (n INTEGER)");
      }
      action = c.action;
    };
    if (c.action == aaAbort) {
      // Abort surfaces as EAbort, not as the engine's own error, which the handler has already
      // been given.
      EXPECT_THROW(query->ExecSQL(), EAbort);
    } else {
      query->ExecSQL();
    }
    // One failure in the retry case as well: the second attempt finds the table and succeeds.
    EXPECT_EQ(failures, 1);
    EXPECT_EQ(seenActions, std::vector<TAbortAction>{aaContinue});
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(Database->InTransaction());
    EXPECT_EQ(Column("SELECT n FROM a WHERE n > 3 ORDER BY n"), c.rowsAfter);
    EXPECT_EQ(query->Text(), c.startTransaction ? "START TRANSACTION\r\n" : "INSERT INTO a VALUES (100)\r\n");
    // The retried statement ran once, after the handler made its table.
    if (c.action == aaRetry) {
      // The statement copies 1, 2, 3 and the 100 inserted before it. Running it twice would leave
      // 8 rows.
      EXPECT_EQ(Column("SELECT COUNT(*) FROM missing"), "4");
    }
  }
}

TEST_F(QueryScript, TheActionStartsAsThePreviousFailureLeftIt) {
  auto query = NewQuery("INSERT INTO nothing1 VALUES (1);\nINSERT INTO nothing2 VALUES (2);\nINSERT INTO a VALUES (9)");
  std::vector<TAbortAction> seen;
  query->OnQueryError = [&](TNORVEXBaseObject*, const std::exception&, TAbortAction& action) {
    seen.push_back(action);
    // The first answer is kept for the second failure.
    if (seen.size() == 1) {
      action = aaContinue;
    } else {
      // The handler leaves the action alone here, so the script reaches its third statement only
      // because the earlier aaContinue still holds.
      EXPECT_EQ(action, aaContinue);
    }
  };
  query->ExecSQL();
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(Column("SELECT n FROM a WHERE n = 9"), "9");
}

TEST_F(QueryScript, AnUnhandledFailureRollsBackOnlyTheScriptsOwnTransaction) {
  // The script began the transaction: its rows go.
  auto query = NewQuery(std::string("START TRANSACTION;\n") + kScript);
  try {
    query->ExecSQL();
    ADD_FAILURE() << "the missing table went unnoticed";
  } catch (const ENORVEXEngineError& e) {
    // With no handler the engine's error comes through as it is, with the table that failed, and
    // not as EAbort.
    EXPECT_EQ(e.FErrorTableName, "missing");
  }
  EXPECT_FALSE(Database->InTransaction());
  // The 100 was inserted after START TRANSACTION and before the failure, so it goes with the
  // rollback.
  EXPECT_EQ(Column("SELECT n FROM a WHERE n > 3"), "");
}

TEST_F(QueryScript, ATransactionOfTheProgramIsNeverRolledBackByAScript) {
  for (bool scriptStarts : {false, true}) {
    SCOPED_TRACE(scriptStarts ? "the script says START TRANSACTION" : "no START TRANSACTION");
    Exec("DELETE FROM a WHERE n > 3");
    // Begun on the database by the program, outside the query, so no answer to a script error may
    // end it.
    Database->StartTransaction();
    Exec("INSERT INTO a VALUES (50)");
    auto query = NewQuery(std::string(scriptStarts ? "START TRANSACTION;\n" : "") + kScript);
    for (TAbortAction answer : {aaAbort, aaContinue}) {
      SCOPED_TRACE(answer);
      // The handler refers to the loop's own variable, so it is replaced on each pass and must be
      // cleared after the loop, before the query runs again.
      query->OnQueryError = [&](TNORVEXBaseObject*, const std::exception& e, TAbortAction& action) {
        action = answer;
      };
      try {
        query->ExecSQL();
        // A normal return belongs to aaContinue and EAbort to aaAbort; each path checks that it
        // was taken for the right answer. With aaContinue the script's refused START TRANSACTION
        // is passed over too.
        EXPECT_EQ(answer, aaContinue);
      } catch (const EAbort&) {
        EXPECT_EQ(answer, aaAbort);
      }
      EXPECT_TRUE(Database->InTransaction());
    }
    // Without a handler the START TRANSACTION itself fails.
    query->OnQueryError = nullptr;
    if (scriptStarts) {
      try {
        query->ExecSQL();
        ADD_FAILURE() << "a second transaction started";
      } catch (const ENORVEXEngineError& e) {
        EXPECT_EQ(e.FErrorCode, NORVEX_SQLEXEC);
        EXPECT_NE(std::string(e.what()).find("Transaction already in progress"), std::string::npos) << e.what();
      }
    }
    EXPECT_TRUE(Database->InTransaction());
    Database->Commit();
    // The row inserted before the scripts survives all of their failures and is committed by the
    // program.
    EXPECT_EQ(Column("SELECT n FROM a WHERE n = 50"), "50");
  }
}

TEST_F(QueryScript, EventsOfEachStatement) {
  auto query = NewQuery(
      "SELECT n FROM a WHERE n > :low;\n"
      "SELEC oops;\n"
      "UPDATE a SET n = n WHERE n < :high;\n"
      "OPTIMIZE TABLE b");
  // Only :low can be set now, as it belongs to the first statement; :high belongs to the third and
  // gets its value in OnGetParams when that statement's turn comes.
  query->ParamByName("low")->SetAsInteger(0);
  std::vector<std::string> events;
  // True while the statement manager holds at least one of its callbacks; no manager counts as
  // none held. They must already be released when AfterExecute fires, and still be so after the
  // run.
  auto callbacksHeld = [&query] {
    TNORVEXStatementManager* s = query->StmtHandle();
    return s != nullptr && (s->FAbortProgressCallback.Assigned() || s->FProgressCallback.Assigned() ||
                            s->FSteppedProgressCallback.Assigned() || s->FDataLostCallback.Assigned() ||
                            s->FLogCallback.Assigned());
  };
  query->BeforeExecute = [&](TNORVEXBaseObject*) { events.push_back("BeforeExecute " + query->Text()); };
  query->AfterExecute = [&](TNORVEXBaseObject*) {
    events.push_back("AfterExecute");
    EXPECT_FALSE(callbacksHeld());
  };
  query->OnGetParams = [&](TNORVEXBaseObject*) {
    events.push_back("OnGetParams");
    // The event also fires for the first statement, which has no :high, so the parameter is looked
    // up before it is set.
    if (query->Params().FindParam("high") != nullptr) query->ParamByName("high")->SetAsInteger(100);
  };
  query->OnQueryProgress = [&](TNORVEXBaseObject*, uint16_t percent, bool&) {
    // Intermediate percentages are ignored, so the expected list does not depend on how many
    // reports a statement makes.
    if (percent == 100) events.push_back("QueryProgress 100");
  };
  query->OnOptimizeProgress = [&](TNORVEXBaseObject*, uint16_t percent) {
    if (percent == 100) events.push_back("OptimizeProgress 100");
  };
  query->OnQueryError = [&](TNORVEXBaseObject*, const std::exception& e, TAbortAction& action) {
    events.push_back("OnQueryError");
    action = aaContinue;
  };
  query->ExecSQL();
  // Markers show as ? in the text. The failed statement still gets its AfterExecute, and OPTIMIZE
  // has no parameters, so no OnGetParams comes before it.
  const std::vector<std::string> expected = {
      "OnGetParams",  "BeforeExecute SELECT n FROM a WHERE n > ?\r\n",
      "QueryProgress 100",
      "AfterExecute",
      "OnQueryError",  // the prepare failed: no BeforeExecute
      "AfterExecute",
      "OnGetParams",  "BeforeExecute UPDATE a SET n = n WHERE n < ?\r\n",
      "QueryProgress 100",
      "AfterExecute",
      "BeforeExecute OPTIMIZE TABLE b\r\n",
      "OptimizeProgress 100",
      "AfterExecute",
  };
  EXPECT_EQ(events, expected);
  // Three rows selected with n > 0, three updated with n < 100 and two copied from b; the failed
  // statement adds nothing.
  EXPECT_EQ(query->RowsAffected(), 3 + 3 + 2);  // OPTIMIZE counts the records it copied
  EXPECT_FALSE(callbacksHeld());
}

TEST_F(QueryScript, AParseErrorReportsTheScriptsLineAndColumn) {
  auto query = NewQuery(
      "SELECT n FROM a;\n"
      "SELECT m\n"
      "  FROM b\n"
      "  WHERE m >> 1");
  try {
    query->ExecSQL();
    ADD_FAILURE() << "the error went unnoticed";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_SQLPARSE);
    // Counted from the start of the script: within its own statement the line would be the third.
    EXPECT_EQ(e.FErrorLine, 4) << e.what();
    EXPECT_EQ(e.FErrorColumn, 12) << e.what();  // the second ">"
  }
  // A failed run also goes back to the first statement.
  EXPECT_EQ(query->Text(), "SELECT n FROM a\r\n");
}

}  // namespace
}  // namespace norvex
