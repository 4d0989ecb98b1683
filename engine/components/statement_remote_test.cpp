// Queries and server procedures of a client runtime on a remote session, against this library's server over
// loopback.

#include "engine/components/statement_remote_test_support.h"

namespace norvex {
namespace {

using test::ErrorOf;
using test::StatementRemote;

// A statement lives on the server from 790 to 820; its parameters travel with 810.
TEST_F(StatementRemote, AStatementRunsOnTheServerWithItsParameters) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TakeRequests();
  {
    TNORVEXQuery insert(nullptr);
    Bind(insert, "INSERT INTO Customer (ID, Name) VALUES (:id, :name)");
    insert.Params().ParamByName("id")->SetAsInteger(44);
    insert.Params().ParamByName("name")->SetAsString("Remote row");
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
    insert.Params().ParamByName("id")->SetAsInteger(45);
    insert.ExecSQL();
    EXPECT_EQ(insert.RowsAffected(), 1);
  }
  EXPECT_EQ(TakeRequests(), (std::vector<uint16_t>{790, 800, 810, 820, 790, 800, 810, 820}));
  TNORVEXQuery remove(nullptr);
  Bind(remove, "DELETE FROM Customer WHERE Name = 'Remote row'");
  remove.ExecSQL();
  EXPECT_EQ(remove.RowsAffected(), 2);
  // The server's refusal comes back with its code; the statement is freed all the same.
  TNORVEXQuery wrong(nullptr);
  Bind(wrong, "DELETE FROM Nowhere");
  EXPECT_NE(ErrorOf([&] { wrong.ExecSQL(); }), 0);
  TakeRequests();
  db.Close();
  s.Close();
}

// The client's transaction state follows what START TRANSACTION, COMMIT and ROLLBACK did on the server.
TEST_F(StatementRemote, TransactionStatementsKeepTheClientsStateEqualToTheServers) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TNORVEXDatabaseManager* server = ServerDatabase(s, db);
  ASSERT_NE(server, nullptr);
  struct Step {
    const char* Sql;
    bool InTransaction;
    bool Restricted;
  };
  for (const Step& step : {Step{"START TRANSACTION WITH Customer, Orders", true, true}, Step{"COMMIT", false, false},
                           Step{"START TRANSACTION", true, false}, Step{"ROLLBACK", false, false}}) {
    SCOPED_TRACE(step.Sql);
    TNORVEXQuery q(nullptr);
    Bind(q, step.Sql);
    q.ExecSQL();
    EXPECT_EQ(db.Handle()->InTransaction(), step.InTransaction);
    EXPECT_EQ(server->InTransaction(), step.InTransaction);
    if (!step.InTransaction) continue;
    EXPECT_EQ(db.Handle()->RestrictedTransaction(), step.Restricted);
    EXPECT_EQ(server->RestrictedTransaction(), step.Restricted);
  }
  db.Close();
  s.Close();
}

// A remote SELECT leaves its result on the server: a canned one is filed under the session's "Remote_Query"
// database, a live one under the client's database of its name; executing reports the rows, and the release
// lets the result's database go.
TEST_F(StatementRemote, ASelectsResultIsFiledUnderItsDatabase) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TNORVEXSessionManager& session = *s.Handle();
  const auto openDatabases = [&] {
    int count = 0;
    int32_t number = 0;
    TNORVEXHandleObject* object = nullptr;
    while (session.DatabaseManagers().NextObject(number, object)) ++count;
    return count;
  };
  struct Case {
    const char* Name;
    const char* Sql;
    bool Live;
  };
  for (const Case& k : {Case{"canned", "SELECT * FROM Customer ORDER BY Name", false},
                        Case{"live", "SELECT * FROM Customer WHERE ID > 0", true}}) {
    SCOPED_TRACE(k.Name);
    TNORVEXStatementManager* statement = TNORVEXStatementManager::Create(*db.Handle());
    EXPECT_NE(statement->FRemoteID, 0);
    statement->FWantLiveResult = k.Live;
    statement->PrepareStatement(k.Sql, 1, 1);
    EXPECT_EQ(statement->FStatementType, 1);
    EXPECT_EQ(statement->FIsLiveResult, k.Live);
    EXPECT_NE(statement->RemoteResultSet().CursorID, 0);
    TNORVEXDatabaseManager* result = statement->RemoteResultDatabaseManager();
    ASSERT_NE(result, nullptr);
    if (k.Live) {
      EXPECT_EQ(result, db.Handle());
    } else {
      EXPECT_EQ(result->Name(), "Remote_Query");
    }
    TNORVEXCursor* cursor = nullptr;
    std::string plan;
    EXPECT_TRUE(statement->ExecuteStatement(cursor, 0, nullptr, nullptr, false, plan, false, false, false));
    EXPECT_EQ(statement->FRowsAffected, 3);
    statement->Free();
    EXPECT_EQ(openDatabases(), 1);
  }
  db.Close();
  s.Close();
}

// The server's progress, stepped progress, log and data-lost reports reach the query's events while the
// statement runs; the data-lost answer goes back to the server.
TEST_F(StatementRemote, TheServersReportsReachTheQuerysEvents) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  std::vector<std::string> seen;
  {
    TNORVEXQuery verify(nullptr);
    Bind(verify, "VERIFY TABLE Customer");
    verify.OnVerifyProgress = [&](TNORVEXBaseObject*, const std::string&, uint16_t) { seen.push_back("step"); };
    verify.OnVerifyLog = [&](TNORVEXBaseObject*, const std::string&) { seen.push_back("log"); };
    verify.ExecSQL();
  }
  EXPECT_NE(std::find(seen.begin(), seen.end(), "step"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "log"), seen.end());
  seen.clear();
  {
    TNORVEXQuery alter(nullptr);
    // Cut to two letters every name is "Or": the new key keeps only the first record.
    Bind(alter, "ALTER TABLE Orders REDEFINE Name VARCHAR(2), ADD PRIMARY KEY (Name)");
    alter.OnAlterProgress = [&](TNORVEXBaseObject*, uint16_t) { seen.push_back("progress"); };
    alter.OnDataLost = [&](TNORVEXBaseObject*, TDataLossCause, const std::string&, bool& continueWork, bool&) {
      seen.push_back("lost");
      continueWork = false;
    };
    const uint16_t code = ErrorOf([&] { alter.ExecSQL(); });
    EXPECT_NE(std::find(seen.begin(), seen.end(), "lost"), seen.end()) << code;
  }
  // The session goes on.
  TNORVEXQuery next(nullptr);
  Bind(next, "UPDATE Orders SET ID = ID WHERE ID = 1");
  next.ExecSQL();
  EXPECT_EQ(next.RowsAffected(), 1);
  db.Close();
  s.Close();
}

// A parameter block with a string and a 1,000-byte BLOB goes to the procedure and comes back with "Result";
// a refused call leaves the parameters as they were sent.
TEST_F(StatementRemote, AServerProcedureAnswersItsParameters) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  std::string blob(1000, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 + 3);
  s.RemoteParams().CreateParam(ftString, "Name")->SetAsString("Hello");
  s.RemoteParams().CreateParam(ftBlob, "Picture")->SetAsBlob(blob);
  s.CallRemoteProcedure("Echo");
  ASSERT_EQ(s.RemoteParams().Count(), 3);
  EXPECT_EQ(s.RemoteParamByName("Name")->AsString(), "Hello");
  EXPECT_EQ(s.RemoteParamByName("Picture")->AsBlob(), blob);
  EXPECT_EQ(s.RemoteParamByName("Result")->AsString(), "ok");

  EXPECT_EQ(ErrorOf([&] { s.CallRemoteProcedure("Nowhere"); }), NORVEX_REMOTENOPROCEDURE);
  ASSERT_EQ(s.RemoteParams().Count(), 3);
  EXPECT_EQ(s.RemoteParamByName("Picture")->AsBlob(), blob);
  s.Close();
}

// The procedure's progress reaches OnRemoteProcedureProgress, whose abort reaches the procedure; another
// procedure call from inside the report is refused by the server.
TEST_F(StatementRemote, ProcedureProgressReachesTheClientWhichMayAbort) {
  TNORVEXSession s(nullptr);
  Configure(s);
  std::vector<std::string> reports;
  uint16_t nested = 0;
  s.SetOnRemoteProcedureProgress([&](TNORVEXBaseObject*, const std::string& status, uint16_t percent, bool& abort) {
    reports.push_back(status + " " + std::to_string(percent));
    nested = ErrorOf([&] { s.CallRemoteProcedure("Echo"); });
    abort = true;
  });
  s.Open();
  s.CallRemoteProcedure("Progress");
  EXPECT_EQ(reports, (std::vector<std::string>{"half way 50"}));
  EXPECT_EQ(nested, NORVEX_REMOTEINVREQUEST);
  EXPECT_TRUE(ProcedureAbort);
  // Outside the report the same call is served.
  EXPECT_EQ(ErrorOf([&] { s.CallRemoteProcedure("Echo"); }), 0);
  s.Close();
}

// On a client engine a procedure's progress has nowhere to go.
TEST_F(StatementRemote, SendProcedureProgressDoesNothingOnAClientEngine) {
  TNORVEXSession s(nullptr);
  Configure(s);
  bool called = false;
  s.SetOnRemoteProcedureProgress([&](TNORVEXBaseObject*, const std::string&, uint16_t, bool&) { called = true; });
  s.Open();
  bool abort = false;
  s.SendProcedureProgress("step", 10, abort);
  EXPECT_FALSE(abort);
  EXPECT_FALSE(called);
  s.Close();
}

// Statements over a table of 10,000 rows, long enough to report progress.
class LongStatementRemote : public StatementRemote {
 protected:
  int BigRows() const override { return 10000; }
};

// An abort answered to the server's progress ends the UPDATE early; the client reads on to the final reply
// and the session goes on.
TEST_F(LongStatementRemote, AnAbortAnswerEndsAnUpdateEarly) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TNORVEXQuery update(nullptr);
  Bind(update, "UPDATE Big SET Name = 'changed'");
  int reports = 0;
  update.OnQueryProgress = [&](TNORVEXBaseObject*, uint16_t, bool& abort) {
    ++reports;
    abort = true;
  };
  update.ExecSQL();
  EXPECT_GE(reports, 1);
  EXPECT_LT(update.RowsAffected(), 10000);
  TNORVEXQuery next(nullptr);
  Bind(next, "UPDATE Orders SET Name = 'next' WHERE ID = 2");
  next.ExecSQL();
  EXPECT_EQ(next.RowsAffected(), 1);
  db.Close();
  s.Close();
}

}  // namespace
}  // namespace norvex
