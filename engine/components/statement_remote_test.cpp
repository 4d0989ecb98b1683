// Queries and server procedures of a client runtime on a remote session, against this library's server over
// loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/server/server_session.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

constexpr uint32_t kAllRights = 2047;
constexpr uint32_t kExecute = 1;

uint16_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const EAbort&) {
    return 1;
  }
  return 0;
}

// The database "Sales" (tables Customer, Orders and Big, each of ID and Name; Big with BigRows() rows) and the
// procedures "Echo" (answers its parameters and "Result") and "Progress" (reports half way) served to carol.
class StatementRemote : public test::TServerManagerTest {
 protected:
  virtual int BigRows() const { return 3; }

  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    std::filesystem::create_directories(Sales);
    {
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const char* name : {"Customer", "Orders"}) test::CreateStaffIn(*db, name);
      test::CreateStaffIn(*db, "Big", false, BigRows());
      local.Session.CloseDatabase(db, false);
    }
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 2;
    Engine.FWriteLockTimeout = 2;
    Engine.FTransLockTimeout = 2;
    Engine.SetServerProcedureCallback(this, &StatementRemote::Procedure);
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carol", kAllRights));
    for (const char* name : {"Echo", "Progress"}) {
      ASSERT_TRUE(Manager->Config().AddProcedure(name, ""));
      ASSERT_TRUE(Manager->Config().AddProcedureUser(name, "carol", kExecute));
    }
  }

  static void Procedure(void* self, TNORVEXSessionManager* session, const std::string& name, uint16_t count,
                        const TNORVEXFieldDefinition* definitions, const uint8_t* buffer, uint16_t& resultCount,
                        std::vector<TNORVEXFieldDefinition>& resultDefinitions, std::vector<uint8_t>& resultBuffer,
                        std::vector<std::vector<uint8_t>>& resultBlobs) {
    auto* test = static_cast<StatementRemote*>(self);
    if (name == "Progress") {
      test->ProcedureAbort = false;
      session->DoProcedureProgress("half way", 50, test->ProcedureAbort);
      return;
    }
    size_t area = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const TNORVEXFieldDefinition& d = definitions[i];
      const size_t width = d.DataType == NORVEX_BLOB ? 8 : d.DataSize;
      area = std::max(area, d.Offset + 1 + width);
      resultDefinitions.push_back(d);
      if (d.DataType != NORVEX_BLOB) continue;
      uint32_t size = 0;
      uint32_t handle = 0;
      std::memcpy(&size, buffer + d.Offset + 1, 4);
      std::memcpy(&handle, buffer + d.Offset + 5, 4);
      const auto* bytes = static_cast<const uint8_t*>(ResolveParamBlock(handle));
      resultBlobs.emplace_back(bytes, bytes + (bytes != nullptr ? size : 0));
    }
    resultBuffer.assign(buffer, buffer + area);
    TNORVEXFieldDefinition result;
    result.FieldNum = static_cast<uint16_t>(count + 1);
    result.FieldName = "Result";
    result.DataType = NORVEX_STRING;
    result.DataSize = 3;
    result.Offset = static_cast<uint16_t>(area);
    resultDefinitions.push_back(result);
    resultBuffer.insert(resultBuffer.end(), {uint8_t{1}, uint8_t{'o'}, uint8_t{'k'}, uint8_t{0}});
    resultCount = static_cast<uint16_t>(resultDefinitions.size());
  }

  void Configure(TNORVEXSession& s) {
    s.SetSessionName("Remote");
    s.SetSessionType(stRemote);
    s.SetRemotePort(Port);
    s.SetRemoteEncryptionPassword(kTransport);
    s.SetRemoteUser("carol");
    s.SetRemotePassword("pass word");
    s.SetRemotePing(false);
    s.SetRemoteTrace(true);
    s.SetOnRemoteTrace([this](TNORVEXBaseObject*, const TNORVEXTraceRecord& r) {
      if (r.EventType != teRequest) return;
      std::lock_guard<std::mutex> lock(TraceLock);
      Requests.push_back(r.RemoteRequestID);
    });
  }
  void Bind(TNORVEXDatabase& db) {
    db.SetSessionName("Remote");
    db.SetDatabaseName("SalesDB");
    db.SetRemoteDatabase("Sales");
  }
  void Bind(TNORVEXQuery& q, const std::string& sql) {
    q.SetSessionName("Remote");
    q.SetDatabaseName("SalesDB");
    q.SetSQLText(sql);
  }
  std::vector<uint16_t> TakeRequests() {
    std::lock_guard<std::mutex> lock(TraceLock);
    std::vector<uint16_t> taken;
    taken.swap(Requests);
    return taken;
  }
  // The server's copy of the client's database.
  TNORVEXDatabaseManager* ServerDatabase(TNORVEXSession& s, TNORVEXDatabase& db) {
    TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
    return session != nullptr ? session->FindDatabase(db.Handle()->RemoteID()) : nullptr;
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Sales = std::filesystem::path(Dir / "") / "sales";
  int Port = 0;
  std::mutex TraceLock;
  std::vector<uint16_t> Requests;
  bool ProcedureAbort = false;
};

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
