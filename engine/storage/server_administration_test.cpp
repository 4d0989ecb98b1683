/*
 * Drives the server administration calls of an engine manager against a fake server and checks the
 * error codes, names and values that come back. The fixture makes the manager a server engine
 * whose factory builds the fake, then seeds the fake's configuration with one user, database,
 * procedure and event. Calls go in through the manager and their effect is read back from the
 * fake's public maps and call logs. A separate suite runs the same kind of calls on an engine that
 * was never made a server, where they must neither raise nor build anything.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/server_admin_test_support.h"

namespace norvex {
namespace {

using test::TFakeConfiguration;
using test::TFakeServer;

// The manager owns the server and fake only points at it, so the pointer is good from Initialize
// until Reset or the manager's destruction. A test that resets the engine must not touch fake
// again until a new Initialize has run the factory.
class ServerAdministration : public ::testing::Test {
 protected:
  // The server flag and the factory must both be in place before Initialize, because that call is
  // what makes the server. Without the flag the factory is not called at all, as the client test
  // at the end shows.
  void SetUp() override {
    em.FIsServer = true;
    em.SetServerFactory([this](const TNORVEXServerSettings& settings) {
      auto server = std::make_unique<TFakeServer>(settings);
      // Taken before the move below, which leaves the local unique_ptr null. The factory runs
      // again on a later Initialize, and this assignment then points fake at the new server.
      fake = server.get();
      return std::unique_ptr<TNORVEXServerManagerService>(std::move(server));
    });
    TNORVEXServerSettings settings;
    // This name comes back as the remote name of the errors and inside their message text.
    settings.ServerName = "HQSRV";
    em.Initialize("norvex.lck", settings);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the bodies can dereference
    // fake without checking it.
    ASSERT_NE(fake, nullptr);
    // The tests rely on these exact names: Admin, Stock, Nightly and Purge are the existing ones,
    // while Nobody, Sales, Weekly and Backup must stay absent for the missing cases to fail as
    // expected.
    fake->Config.Users["Admin"] = {"", true, 10};
    fake->Config.Databases["Stock"] = {"", "/srv/stock", {{"Admin", 0x7FF}}};
    fake->Config.Procedures["Nightly"] = {"", "", {{"Admin", 1}}};
    fake->Config.Events["Purge"] = TNORVEXServerEvent{};
  }

  TNORVEXEngineManager em;
  TFakeServer* fake = nullptr;
};

TEST_F(ServerAdministration, FailuresRaiseTheirCodesWithTheServerAsRemoteName) {
  std::string text;
  std::string text2;
  bool flag = false;
  int32_t number = 0;
  uint32_t rights = 0;
  TNORVEXServerEvent event;
  TNORVEXStringList list;
  // One failing call with the code and the four names its error must carry. An empty string is an
  // expectation too: the error must leave that name blank.
  struct Case {
    const char* what;
    std::function<void()> call;
    uint16_t code;
    const char* user;
    const char* database;
    const char* procedure;
    const char* event;
  };
  // Some rows fix the order of the checks. A blank user for the absent database Sales gives 11296,
  // not 11294, so the name rule runs before the lookup of the database. A named user for Sales
  // gives 11294, so the database is looked up before the user. The bad directory shares 11293 with
  // refused database names; the add expects no database name in its error, while the modify
  // expects Stock.
  const Case cases[] = {
      {"get missing user", [&] { em.GetServerUser("Nobody", text, text2, flag, number); }, 11291, "Nobody",
       "", "", ""},
      {"add blank user", [&] { em.AddServerUser("", "pw", "", false, 1); }, 11290, "", "", "", ""},
      {"add existing user", [&] { em.AddServerUser("Admin", "pw", "", false, 1); }, 11292, "Admin", "", "",
       ""},
      {"modify missing user", [&] { em.ModifyServerUser("Nobody", "pw", "", false, 1); }, 11291, "Nobody", "",
       "", ""},
      {"password of missing user", [&] { em.ModifyServerUserPassword("Nobody", "pw"); }, 11291, "Nobody", "",
       "", ""},
      {"delete missing user", [&] { em.DeleteServerUser("Nobody"); }, 11291, "Nobody", "", "", ""},
      {"get missing database", [&] { em.GetServerDatabase("Sales", text, text2); }, 11294, "", "Sales", "",
       ""},
      {"add existing database", [&] { em.AddServerDatabase("Stock", "", "/srv/x"); }, 11295, "", "Stock", "",
       ""},
      {"add database in bad directory", [&] { em.AddServerDatabase("Sales", "", "bad/dir"); }, 11293, "", "",
       "", ""},
      {"modify database to bad directory", [&] { em.ModifyServerDatabase("Stock", "", "bad/dir"); }, 11293,
       "", "Stock", "", ""},
      {"modify missing database", [&] { em.ModifyServerDatabase("Sales", "", "/srv/x"); }, 11294, "", "Sales",
       "", ""},
      {"delete missing database", [&] { em.DeleteServerDatabase("Sales"); }, 11294, "", "Sales", "", ""},
      {"users of missing database", [&] { em.GetServerDatabaseUserNames("Sales", list); }, 11294, "", "Sales",
       "", ""},
      {"user of missing database", [&] { em.GetServerDatabaseUser("Sales", "Admin", rights); }, 11294, "",
       "Sales", "", ""},
      {"missing database user", [&] { em.GetServerDatabaseUser("Stock", "Nobody", rights); }, 11297, "Nobody",
       "Stock", "", ""},
      {"add user to missing database", [&] { em.AddServerDatabaseUser("Sales", "Admin", 1); }, 11294, "",
       "Sales", "", ""},
      {"add existing database user", [&] { em.AddServerDatabaseUser("Stock", "Admin", 1); }, 11298, "Admin",
       "Stock", "", ""},
      {"add blank database user", [&] { em.AddServerDatabaseUser("Stock", "", 1); }, 11296, "", "Stock", "", ""},
      {"add blank user to missing database", [&] { em.AddServerDatabaseUser("Sales", "", 1); }, 11296, "",
       "Sales", "", ""},
      {"add blank procedure user", [&] { em.AddServerProcedureUser("Nightly", "", 1); }, 11302, "", "",
       "Nightly", ""},
      {"modify missing database user", [&] { em.ModifyServerDatabaseUser("Stock", "Nobody", 1); }, 11297,
       "Nobody", "Stock", "", ""},
      {"delete missing database user", [&] { em.DeleteServerDatabaseUser("Stock", "Nobody"); }, 11297,
       "Nobody", "Stock", "", ""},
      {"get missing procedure", [&] { em.GetServerProcedure("Weekly", text); }, 11300, "", "", "Weekly", ""},
      {"add blank procedure", [&] { em.AddServerProcedure("", ""); }, 11299, "", "", "", ""},
      {"add existing procedure", [&] { em.AddServerProcedure("Nightly", ""); }, 11301, "", "", "Nightly", ""},
      {"modify missing procedure", [&] { em.ModifyServerProcedure("Weekly", ""); }, 11300, "", "", "Weekly",
       ""},
      {"delete missing procedure", [&] { em.DeleteServerProcedure("Weekly"); }, 11300, "", "", "Weekly", ""},
      {"users of missing procedure", [&] { em.GetServerProcedureUserNames("Weekly", list); }, 11300, "", "",
       "Weekly", ""},
      {"user of missing procedure", [&] { em.GetServerProcedureUser("Weekly", "Admin", rights); }, 11300, "",
       "", "Weekly", ""},
      {"missing procedure user", [&] { em.GetServerProcedureUser("Nightly", "Nobody", rights); }, 11303,
       "Nobody", "", "Nightly", ""},
      {"add existing procedure user", [&] { em.AddServerProcedureUser("Nightly", "Admin", 1); }, 11304,
       "Admin", "", "Nightly", ""},
      {"modify missing procedure user", [&] { em.ModifyServerProcedureUser("Nightly", "Nobody", 1); }, 11303,
       "Nobody", "", "Nightly", ""},
      {"delete missing procedure user", [&] { em.DeleteServerProcedureUser("Nightly", "Nobody"); }, 11303,
       "Nobody", "", "Nightly", ""},
      {"get missing event", [&] { em.GetServerEvent("Backup", event); }, 11306, "", "", "", "Backup"},
      {"add blank event", [&] { em.AddServerEvent("", event); }, 11305, "", "", "", ""},
      {"add existing event", [&] { em.AddServerEvent("Purge", event); }, 11307, "", "", "", "Purge"},
      {"modify missing event", [&] { em.ModifyServerEvent("Backup", event); }, 11306, "", "", "", "Backup"},
      {"delete missing event", [&] { em.DeleteServerEvent("Backup"); }, 11306, "", "", "", "Backup"},
  };
  // The failure line is reached only when the call returns normally, and the trace then tells
  // which row it was. The rows share one fixture, which works because a call that raises is
  // expected to leave the seeded entries as they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, c.code);
      EXPECT_EQ(e.FErrorRemoteName, "HQSRV");
      EXPECT_EQ(e.FErrorUserName, c.user);
      EXPECT_EQ(e.FErrorDatabaseName, c.database);
      EXPECT_EQ(e.FErrorProcedureName, c.procedure);
      EXPECT_EQ(e.FErrorEventName, c.event);
    }
  }
  // The message names the server where the text has room for it.
  try {
    em.DeleteServerDatabase("Sales");
  } catch (const ENORVEXEngineError& e) {
    EXPECT_STREQ(
        e.what(),
        "NORVEX Engine Error # 11294 The database 'Sales' does not exist on the database server at 'HQSRV'");
  }
}

TEST_F(ServerAdministration, ReservedDatabaseNamesNeverReachTheConfiguration) {
  // The spellings in upper and lower case show that the reserved names match whatever their case.
  for (const char* name : {"", "Memory", "MEMORY", "memory", "Remote_Query", "REMOTE_QUERY"}) {
    SCOPED_TRACE(name);
    try {
      em.AddServerDatabase(name, "", "/srv/x");
      ADD_FAILURE() << "no error";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, 11293);
    }
  }
  // The refusal has to come before the configuration is asked anything, so its call log must still
  // be empty. This is checked before the add below, which does reach the configuration.
  EXPECT_TRUE(fake->Config.Calls.empty());
  // Only the whole name is reserved: Memory2 begins with a reserved word and is still added.
  em.AddServerDatabase("Memory2", "", "/srv/m2");
  EXPECT_EQ(fake->Config.Databases.count("Memory2"), 1u);
}

TEST_F(ServerAdministration, TheConnectTimeoutHasAFloorOf60Seconds) {
  TNORVEXStringList authorized;
  TNORVEXStringList blocked;
  // The pairs sit on both sides of the floor: 59 is raised to 60, 60 stays, 90 passes unchanged,
  // and a negative value is raised like any other low one. The last pair leaves 60 stored, which
  // the read after the loop expects.
  for (auto [given, stored] : {std::pair{30, 60}, {59, 60}, {60, 60}, {90, 90}, {-5, 60}}) {
    SCOPED_TRACE(given);
    TNORVEXServerConfig config;
    config.ConnectTimeout = given;
    config.DeadSessionInterval = 30;
    em.ModifyServerConfig(config, authorized, blocked);
    EXPECT_EQ(fake->Config.Config.ConnectTimeout, stored);
    // The interval is given in seconds and the timer is set in milliseconds, so 30 becomes 30000.
    // It is re-timed even when the time-out had to be raised.
    EXPECT_EQ(fake->DeadSessionTimerInterval, 30000u);
  }
  TNORVEXServerConfig read;
  em.GetServerConfig(read, authorized, blocked);
  EXPECT_EQ(read.ConnectTimeout, 60);
  // The list was empty when it was passed to the modify calls, so the one entry counted here was
  // put there by the read.
  EXPECT_EQ(authorized.Count(), 1);
}

TEST_F(ServerAdministration, SuccessfulCallsForwardTheirValues) {
  em.AddServerUser("Clerk", "pw", "front desk", false, 4);
  // The outputs start with values that differ from the expected ones, so a call that left them
  // untouched would fail the checks.
  std::string password = "stale";
  std::string description;
  bool admin = true;
  int32_t maxConnections = 0;
  em.GetServerUser("Clerk", password, description, admin, maxConnections);
  EXPECT_EQ(password, "") << "no password is ever handed back";
  EXPECT_EQ(description, "front desk");
  EXPECT_FALSE(admin);
  EXPECT_EQ(maxConnections, 4);

  em.AddServerDatabaseUser("Stock", "Clerk", 3);
  uint32_t rights = 0;
  em.GetServerDatabaseUser("Stock", "Clerk", rights);
  EXPECT_EQ(rights, 3u);

  TNORVEXStringList names;
  names.Add("stale");
  em.GetServerDatabaseUserNames("Stock", names);
  // Admin from the fixture and Clerk added above make two; a count of three would mean the stale
  // entry was not cleared first.
  EXPECT_EQ(names.Count(), 2);

  // An event's in-progress flag is not passed back.
  fake->Config.Events["Purge"].InProgress = true;
  fake->Config.Events["Purge"].Interval = 15;
  TNORVEXServerEvent event;
  em.GetServerEvent("Purge", event);
  EXPECT_EQ(event.Interval, 15);
  // The flag is set in the configuration but was false in the caller's event, and the read leaves
  // it that way while it does fill in the interval.
  EXPECT_FALSE(event.InProgress);

  em.StartAdminServer();
  em.StartMainServer();
  em.StopMainServer();
  EXPECT_EQ(fake->Calls, (std::vector<std::string>{"StartAdminServer", "StartMainServer", "StopMainServer"}));
  // These figures are the fake's own answers. They differ from the zeros a client engine returns,
  // which proves that the calls reached the server.
  EXPECT_EQ(em.GetServerUpTime(), -1);
  EXPECT_EQ(em.GetServerSessionCount(), 3);
  EXPECT_EQ(em.GetServerConnectedSessionCount(), 2);
  EXPECT_DOUBLE_EQ(em.GetServerUTCDateTime(), 46000.5);
  TNORVEXServerSessionInfo info;
  // Sessions are read by position but disconnected and removed by session ID: position 1 holds the
  // session with ID 77, which is then the value passed to disconnect.
  EXPECT_TRUE(em.GetServerSessionInfo(1, info));
  EXPECT_EQ(info.SessionID, 77);
  EXPECT_FALSE(em.GetServerSessionInfo(2, info));
  EXPECT_TRUE(em.DisconnectServerSession(77));
  EXPECT_FALSE(em.RemoveServerSession(78));
}

TEST_F(ServerAdministration, ResetFreesTheServerAndInitializeMakesANewOne) {
  em.Reset();
  EXPECT_EQ(em.Server(), nullptr);
  EXPECT_EQ(em.GetServerSessionCount(), 0);
  // The factory given in SetUp survives the reset, so it does not have to be set again. In
  // between, the manager has no server and the session count is 0 rather than an error.
  em.Initialize("norvex.lck");
  EXPECT_NE(em.Server(), nullptr);
  EXPECT_EQ(em.Server(), fake);
}

TEST_F(ServerAdministration, FreeingTheServerReportsItsStop) {
  int stops = 0;
  // A lambda without captures is used so that it converts to a plain function pointer; the counter
  // travels through the client data pointer instead.
  em.SetServerStopCallback(&stops, [](void* clientData) { ++*static_cast<int*>(clientData); });
  // The fake reports its stop while it is being freed, so the manager must accept ServerStop in
  // the middle of Reset and pass it on exactly once.
  fake->OnFree = [this] { em.ServerStop(); };
  // Freeing the server here also keeps the callback from running later, when the fixture is
  // destroyed and the local counter is already gone.
  em.Reset();
  EXPECT_EQ(stops, 1);
}

// This uses a suite name of its own because GoogleTest does not allow TEST and TEST_F in the same
// suite. The engine keeps its default role, so Initialize leaves the factory unused.
TEST(ServerAdministrationClient, AClientEngineDoesNothing) {
  TNORVEXEngineManager em;
  int made = 0;
  em.SetServerFactory([&made](const TNORVEXServerSettings& settings) {
    ++made;
    return std::unique_ptr<TNORVEXServerManagerService>(std::make_unique<TFakeServer>(settings));
  });
  em.Initialize("norvex.lck");
  EXPECT_EQ(made, 0);
  EXPECT_EQ(em.Server(), nullptr);

  TNORVEXStringList list;
  for (auto fill : std::vector<std::function<void()>>{
           [&] { em.GetServerUserNames(list); }, [&] { em.GetServerDatabaseNames(list); },
           [&] { em.GetServerProcedureNames(list); }, [&] { em.GetServerEventNames(list); },
           [&] { em.GetServerDatabaseUserNames("Stock", list); },
           [&] { em.GetServerProcedureUserNames("Nightly", list); }}) {
    // Each call gets a list with an old entry and must empty it, so a client's caller sees no
    // names rather than leftovers.
    list.Add("stale");
    fill();
    EXPECT_EQ(list.Count(), 0);
  }
  // No errors either, whatever the names.
  em.AddServerDatabase("Memory", "", "");
  // On a server engine this blank user would raise 11290, and the Memory database above it 11293.
  // A client engine skips even the name rules.
  em.AddServerUser("", "", "", false, 0);
  std::string text;
  em.GetServerProcedure("Nobody", text);
  TNORVEXServerConfig config;
  em.ModifyServerConfig(config, list, list);
  em.StartMainServer();
  em.StartAdminServer();
  EXPECT_EQ(em.GetServerSessionCount(), 0);
  EXPECT_EQ(em.GetServerConnectedSessionCount(), 0);
  // Zero here against -1 from the fake in the server test tells the client's default apart from a
  // server's answer.
  EXPECT_EQ(em.GetServerUpTime(), 0);
  EXPECT_EQ(em.GetServerUTCDateTime(), 0);
  EXPECT_EQ(em.GetServerMemoryUsage(), 0);
  TNORVEXServerSessionInfo info;
  EXPECT_FALSE(em.GetServerSessionInfo(1, info));
  EXPECT_FALSE(em.DisconnectServerSession(77));
  EXPECT_FALSE(em.RemoveServerSession(77));
}

}  // namespace
}  // namespace norvex
