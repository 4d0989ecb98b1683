// The server program and clients that go away or wait while it stops: a client killed inside a transaction
// holds the database only for the transaction grace; a client whose connection broke finds its transaction
// rolled back when it comes back; a stop ends the lock waits of its clients.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

// The message of the last error ErrorCodeOf caught.
std::string gLastError;

// The engine error code a call raised; 0 when it raised nothing, -1 for any other exception.
int ErrorCodeOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    gLastError = e.what();
    return e.FErrorCode;
  } catch (...) {
    return -1;
  }
  return 0;
}

class SkelderClients : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_clients_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Data = Dir / "data";
    std::filesystem::create_directories(Data);
    TNORVEXTable table(nullptr);
    table.SetDatabaseName(Data.string());
    table.SetTableName("Items");
    table.FieldDefs().Add("ID", ftAutoInc, 0);
    table.FieldDefs().Add("Name", ftString, 20);
    table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | (1u << ixUnique));
    table.IndexDefs().Add("ByID", "ID", 1u << ixUnique, {}, icNone, false);
    table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  }
  void TearDown() override {
    Databases.clear();
    Sessions.clear();
    Server.reset();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // Starts the server with the switches; the user "Clerk" (no connection limit to speak of) has every right on
  // the database "Shared".
  void StartServer(const std::vector<std::string>& words) {
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start(words)) << Server->Errors();
    auto admin = test::OpenSkelderSession(Server->AdminPort, "Admino", "Admin", "kwm5394Q640713");
    admin->AddRemoteDatabase("Shared", "Shared data", Data.string());
    TDatabaseRights all;
    for (int r = 0; r < 11; ++r) all.Include(static_cast<TDatabaseRight>(r));
    admin->AddRemoteUser("Clerk", "clerk word", "A till", false, 64);
    admin->AddRemoteDatabaseUser("Shared", "Clerk", all);
    admin->SetActive(false);
  }

  // A client session named so, and its open database "Shared".
  TNORVEXDatabase& Connect(const std::string& name) {
    Sessions.push_back(test::OpenSkelderSession(Server->MainPort, "Clerk", name, "clerk word"));
    auto database = std::make_unique<TNORVEXDatabase>(nullptr);
    database->SetSessionName(name);
    database->SetDatabaseName(name + "DB");
    database->SetRemoteDatabase("Shared");
    database->Open();
    Databases.push_back(std::move(database));
    return *Databases.back();
  }
  static void Insert(TNORVEXDatabase& database, const std::string& name) {
    TNORVEXQuery query(nullptr);
    query.SetSessionName(database.SessionName());
    query.SetDatabaseName(database.DatabaseName());
    query.SetSQLText("INSERT INTO \"Items\" (\"Name\") VALUES ('" + name + "')");
    query.ExecSQL();
  }
  int Count() {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Data.string());
    query.SetSQLText("SELECT COUNT(*) AS n FROM \"Items\"");
    query.Open();
    const int n = query.Fields(0)->AsInteger();
    query.Close();
    return n;
  }

  std::filesystem::path Dir, Data;
  TNORVEXRuntime Runtime;
  std::unique_ptr<SkelderProcess> Server;
  std::vector<std::unique_ptr<TNORVEXSession>> Sessions;
  std::vector<std::unique_ptr<TNORVEXDatabase>> Databases;
};

// A client process killed inside a transaction: after the grace (1 s) its transaction is rolled back and
// another writer gets the database, long before the 90 s lock time-out.
TEST_F(SkelderClients, AClientKilledInsideATransactionHoldsTheDatabaseOnlyForTheGrace) {
  StartServer({"/TG1"});
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    char state = 'E';
    try {
      TNORVEXDatabase& database = Connect("Doomed");
      database.StartTransaction();
      Insert(database, "Doomed");
      state = 'R';
    } catch (...) {
    }
    (void)!write(fds[1], &state, 1);
    for (;;) pause();
  }
  close(fds[1]);
  char state = '?';
  (void)!read(fds[0], &state, 1);
  close(fds[0]);
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(state, 'R') << "the child could not start its transaction";

  TNORVEXDatabase& database = Connect("Writer");
  EXPECT_EQ(ErrorCodeOf([&] { database.StartTransaction(); }), 0);
  Insert(database, "Writer");
  database.Commit();
  EXPECT_EQ(Count(), 1) << "only the writer's row: the killed client's insert was rolled back";
}

// A connection that breaks inside a transaction (the administrator disconnects the session; no grace): the
// client comes back to its session; its next write and its commit say that the server rolled the transaction
// back; its rollback is quiet, and the next transaction works.
TEST_F(SkelderClients, AReconnectedClientLearnsThatItsTransactionWasRolledBack) {
  StartServer({"/TG0"});
  TNORVEXDatabase& lost = Connect("Lost");
  lost.StartTransaction();
  Insert(lost, "Lost");
  {
    auto admin = test::OpenSkelderSession(Server->AdminPort, "Admino", "Admin", "kwm5394Q640713");
    ASSERT_TRUE(admin->DisconnectRemoteSession(Sessions[0]->GetCurrentRemoteID()));
    admin->SetActive(false);
  }
  TNORVEXDatabase& other = Connect("Other");
  EXPECT_EQ(ErrorCodeOf([&] { other.StartTransaction(); }), 0);
  Insert(other, "Other");
  other.Commit();

  // The first request after the break may find the connection gone; the client is connected again after it.
  const int first = ErrorCodeOf([&] { Sessions[0]->GetRemoteUTCDateTime(); });
  EXPECT_TRUE(first == 0 || first == NORVEX_REMOTECOMMLOST) << first;
  EXPECT_EQ(ErrorCodeOf([&] { Insert(lost, "After"); }), NORVEX_TRANSACTIONLOST);
  EXPECT_EQ(ErrorCodeOf([&] { lost.Commit(); }), NORVEX_TRANSACTIONLOST);
  EXPECT_EQ(ErrorCodeOf([&] { lost.Rollback(); }), 0);
  EXPECT_FALSE(lost.InTransaction());
  lost.StartTransaction();
  Insert(lost, "Again");
  lost.Commit();
  EXPECT_EQ(Count(), 2) << "the other client's row and the new transaction's";
}

// SIGTERM while ten requests wait for the database's transaction lock: the server ends, and every wait fails
// with the error that says the server is stopping.
TEST_F(SkelderClients, AStopEndsTheLockWaitsOfItsClients) {
  StartServer({});
  TNORVEXDatabase& holder = Connect("Holder");
  holder.StartTransaction();
  constexpr int kWaiters = 10;
  std::vector<TNORVEXDatabase*> waiters;
  for (int i = 0; i < kWaiters; ++i) waiters.push_back(&Connect("Waiter" + std::to_string(i)));
  std::vector<int> codes(kWaiters, 1);
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      ++started;
      codes[i] = ErrorCodeOf([&] { waiters[i]->StartTransaction(); });
    });
  }
  while (started.load() < kWaiters) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Time for every request to reach the server (a loaded machine may take a while); the stop lets each one
  // under way give its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  Server->Signal(SIGTERM);
  EXPECT_EQ(Server->WaitExit(std::chrono::seconds(30)), 0);
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(codes[i], NORVEX_SERVERSTOPPING) << "waiter " << i;
}

// A session that holds a prepared live SELECT by key (executed or not) starts, commits and rolls back
// transactions on the server, by the database and by a prepared START TRANSACTION; and its transactions leave
// the database to the next writer.
TEST_F(SkelderClients, APreparedLiveSelectLeavesTransactionsWorking) {
  StartServer({});
  TNORVEXDatabase& database = Connect("Live");
  Insert(database, "First");
  TNORVEXQuery select(nullptr);
  select.SetSessionName("Live");
  select.SetDatabaseName(database.DatabaseName());
  select.SetRequestLive(true);
  select.SetSQLText("SELECT * FROM \"Items\" WHERE \"ID\" = :id");
  select.Prepare();
  TNORVEXQuery start(nullptr);
  start.SetSessionName("Live");
  start.SetDatabaseName(database.DatabaseName());
  start.SetSQLText("START TRANSACTION");
  start.Prepare();
  TNORVEXDatabase& other = Connect("Other");
  for (const bool executed : {false, true}) {
    SCOPED_TRACE(executed ? "executed" : "prepared only");
    if (executed) {
      select.Params().ParamByName("id")->SetAsInteger(1);
      select.Open();
      EXPECT_TRUE(select.ResultIsLive());
      EXPECT_EQ(select.FieldByName("Name")->AsString(), "First");
    }
    ASSERT_EQ(ErrorCodeOf([&] { database.StartTransaction(); }), 0) << gLastError;
    Insert(database, "ByDatabase");
    database.Commit();
    ASSERT_EQ(ErrorCodeOf([&] { start.ExecSQL(); }), 0) << gLastError;
    EXPECT_TRUE(database.InTransaction());
    Insert(database, "ByStatement");
    database.Rollback();
    // Nothing of the session's transactions holds the database.
    ASSERT_EQ(ErrorCodeOf([&] { other.StartTransaction(); }), 0);
    other.Rollback();
    if (executed) select.Close();
  }
  EXPECT_EQ(Count(), 3);
}

}  // namespace
}  // namespace norvex
