/*
 * Runs session components against a server manager living in the same process, so a request made
 * through a session can be checked against the server's own configuration and session list. The
 * fixture starts a main port and an administration port before each test, and sessions are
 * configured first and opened afterwards. Expected errors are compared as one line of text holding
 * the code and the names the error carries. Time comes from a test clock that the tests move
 * themselves, which lets them compare times exactly. The configuration outlives a manager, so a
 * test can drop the manager, make another and find the same users.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// The error a call raises: code and the names it carries ("user/database/procedure/event"); "0" for none.
std::string AdminErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    // Empty names keep their slashes, so the position tells which name was set: "11298
    // dora/Sales//" carries a user and a database, "11301 //Tally/" only a procedure.
    return std::to_string(e.FErrorCode) + " " + e.FErrorUserName + "/" + e.FErrorDatabaseName + "/" +
           e.FErrorProcedureName + "/" + e.FErrorEventName;
  } catch (const EAbort&) {
    // A silent end has no code or names to show, so it gets a word that no expected code can
    // equal.
    return "abort";
  }
  return "0";
}

// Remote session components against this library's server: administration sessions on its administration
// port, keyed with the transport password of the server's settings.
class SessionAdmin : public test::TServerManagerTest {
 protected:
  // The order matters: Make gives the Manager that the later lines use, and the administration
  // port can be read from its socket only once that server has started. A failed ASSERT here keeps
  // the test body from running.
  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    Make();
    MainPort = StartMain();
    Manager->StartAdminServer();
    AdminPort = Manager->AdminServer().ServerSocketWrapper()->GetLocalPort();
    // With the built-in "Admin" this makes two users, the number that the user counts in the tests
    // below start from.
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
  }

  // Call this before Open, because changing the encryption, user or password settings of an active
  // session raises an error.
  void Configure(TNORVEXSession& s, const std::string& name, int port, const std::string& user,
                 const std::string& password, bool encrypted = true) {
    s.SetSessionName(name);
    s.SetSessionType(stRemote);
    s.SetRemotePort(port);
    s.SetRemoteEncryption(encrypted);
    s.SetRemoteEncryptionPassword(kTransport);
    s.SetRemoteUser(user);
    s.SetRemotePassword(password);
    // A ping reconnects a session whose connection was closed. With pings off, a disconnected
    // client stays so until the test itself makes a request.
    s.SetRemotePing(false);
  }
  // The session is enciphered, through the default of Configure. The name is a parameter so that
  // two administrators open at once can carry different ones.
  void ConfigureAdmin(TNORVEXSession& s, const std::string& name = "Admin") {
    Configure(s, name, AdminPort, "Admin", "admin secret");
  }

  // Sessions are locals of the test bodies, so they are destroyed before this runtime, which
  // belongs to the fixture.
  TNORVEXRuntime Runtime;
  // Both ports are read from the running servers. A test that makes a new Manager must set them
  // again before it configures a session.
  int MainPort = 0;
  int AdminPort = 0;
};

// Fills the server through the session, reads everything back, then deletes it again. The three
// parts share one server state, so a step moved or removed changes what the later ones find.
TEST_F(SessionAdmin, TheRequestTableThroughTheSession) {
  TNORVEXSession s(nullptr);
  ConfigureAdmin(s);
  s.Open();
  ASSERT_TRUE(s.Active());
  EXPECT_EQ(s.GetRemoteEngineVersion(), "4.45 Build 5");
  const std::string salesDir = Dir / "sales";
  const std::string stockDir = Dir / "stock";
  const TEventDays days = {true, false, false, false, false, false, true};
  TEventMonths months{};
  months[0] = months[11] = true;
  // The enumeration counts from zero, so 2 is the third day of the month. The server stores it as
  // 3 and the session turns it back into 2.
  const auto third = static_cast<TEventDayOfMonth>(2);
  // Only the name varies, so the repeated and the blank case below can fail for no other reason.
  auto addEvent = [&](const std::string& name) {
    s.AddRemoteEvent(name, "Nightly backup", rtWeekly, 46000, 46365, 0.25, 0.5, 15, days, third, wdSunday,
                     months);
  };
  // The calls are stored here and run later by the loop. They capture by reference, so the locals
  // they use must live until that loop ends.
  struct Step {
    const char* name;
    std::function<void()> call;
    std::string error;
  };
  // The steps build on each other: "add user again" raises 11292 only because "add user" went
  // through, and the database and procedure users need "dora", "Sales" and "Tally" from earlier
  // steps.
  const std::vector<Step> steps = {
      {"add user", [&] { s.AddRemoteUser("dora", "pw", "Dora", false, 7); }, "0"},
      {"add user again", [&] { s.AddRemoteUser("dora", "pw", "", false, 7); }, "11292 dora///"},
      {"add blank user", [&] { s.AddRemoteUser("", "pw", "", false, 7); }, "11290 ///"},
      {"modify user", [&] { s.ModifyRemoteUser("dora", "", "Dora D", true, 9); }, "0"},
      {"modify missing user", [&] { s.ModifyRemoteUser("nobody", "", "", false, 1); }, "11291 nobody///"},
      {"delete missing user", [&] { s.DeleteRemoteUser("nobody"); }, "11291 nobody///"},
      {"add database", [&] { s.AddRemoteDatabase("Sales", "Sales data", salesDir); }, "0"},
      {"add database again", [&] { s.AddRemoteDatabase("Sales", "", salesDir); }, "11295 /Sales//"},
      {"add Memory", [&] { s.AddRemoteDatabase("MEMORY", "", salesDir); }, "11293 ///"},
      {"modify database", [&] { s.ModifyRemoteDatabase("Sales", "Sales 2", stockDir); }, "0"},
      {"modify missing database", [&] { s.ModifyRemoteDatabase("None", "", stockDir); }, "11294 /None//"},
      {"add database user",
       [&] {
         // Two rights are given at once so that the stored mask, checked further down, shows how a
         // set is packed into a number.
         s.AddRemoteDatabaseUser("Sales", "dora", {drRead, drUpdate});
       },
       "0"},
      {"add database user again", [&] { s.AddRemoteDatabaseUser("Sales", "dora", {drRead}); },
       "11298 dora/Sales//"},
      {"add blank database user", [&] { s.AddRemoteDatabaseUser("Sales", "", {drRead}); }, "11296 /Sales//"},
      {"add user of missing database", [&] { s.AddRemoteDatabaseUser("None", "dora", {drRead}); },
       "11294 /None//"},
      {"modify missing database user", [&] { s.ModifyRemoteDatabaseUser("Sales", "eve", {drRead}); },
       "11297 eve/Sales//"},
      {"delete missing database user", [&] { s.DeleteRemoteDatabaseUser("Sales", "eve"); },
       "11297 eve/Sales//"},
      {"add procedure", [&] { s.AddRemoteProcedure("Tally", "Counts"); }, "0"},
      {"add procedure again", [&] { s.AddRemoteProcedure("Tally", ""); }, "11301 //Tally/"},
      {"add blank procedure", [&] { s.AddRemoteProcedure("", ""); }, "11299 ///"},
      {"modify procedure", [&] { s.ModifyRemoteProcedure("Tally", "Counts all"); }, "0"},
      {"modify missing procedure", [&] { s.ModifyRemoteProcedure("None", ""); }, "11300 //None/"},
      {"add procedure user", [&] { s.AddRemoteProcedureUser("Tally", "dora", {prExecute}); }, "0"},
      {"add procedure user again", [&] { s.AddRemoteProcedureUser("Tally", "dora", {prExecute}); },
       "11304 dora//Tally/"},
      {"add blank procedure user", [&] { s.AddRemoteProcedureUser("Tally", "", {prExecute}); },
       "11302 //Tally/"},
      {"modify missing procedure user", [&] { s.ModifyRemoteProcedureUser("Tally", "eve", {}); },
       "11303 eve//Tally/"},
      {"delete missing procedure user", [&] { s.DeleteRemoteProcedureUser("Tally", "eve"); },
       "11303 eve//Tally/"},
      {"add event", [&] { addEvent("Backup"); }, "0"},
      {"add event again", [&] { addEvent("Backup"); }, "11307 ///Backup"},
      {"add blank event", [&] { addEvent(""); }, "11305 ///"},
      {"modify missing event",
       [&] { s.ModifyRemoteEvent("None", "", rtOnce, 0, 0, 0, 0, 0, days, md1st, wdMonday, months); },
       "11306 ///None"},
      {"delete missing event", [&] { s.DeleteRemoteEvent("None"); }, "11306 ///None"},
      {"main thread cache size", [&] { s.GetRemoteMainThreadCacheSize(); }, "11308 ///"},
      {"admin thread cache size", [&] { s.GetRemoteAdminThreadCacheSize(); }, "11308 ///"},
  };
  // A wrong result does not stop the loop, so one failed step can make those that rely on it fail
  // too. The first reported name is the one to look at.
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(AdminErrorOf(step.call), step.error);
  }

  // The old entry must vanish: the call replaces the list's contents and does not append to them.
  std::vector<std::string> list = {"stale"};
  s.GetRemoteUserNames(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Admin", "carol", "dora"}));
  // The out values start unlike the expected ones, so each check proves that the call wrote them.
  // The password comes back empty although "pw" is stored.
  std::string password = "x";
  std::string description;
  bool admin = false;
  uint16_t connections = 0;
  s.GetRemoteUser("dora", password, description, admin, connections);
  EXPECT_EQ(password, "");
  EXPECT_EQ(description, "Dora D");
  EXPECT_TRUE(admin);
  EXPECT_EQ(connections, 9);
  EXPECT_TRUE(Manager->Config().LoginUser("dora", "pw")) << "an empty password keeps the stored one";

  // The list still holds the user names from the call above, which the database names must
  // replace. "MEMORY" is absent because its step was refused.
  s.GetRemoteDatabaseNames(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Sales"}));
  std::string path;
  s.GetRemoteDatabase("Sales", description, path);
  EXPECT_EQ(description, "Sales 2");
  EXPECT_EQ(path, stockDir);
  s.GetRemoteDatabaseUserNames("Sales", list);
  EXPECT_EQ(list, (std::vector<std::string>{"dora"}));
  uint32_t mask = 0;
  // Reads the server's own record to see the packed form: 5 is 1 + 4, one bit for each of the two
  // rights. It also shows that the refused second add, with drRead alone, changed nothing.
  ASSERT_TRUE(Manager->Config().GetDatabaseUser("Sales", "dora", mask));
  EXPECT_EQ(mask, 5u) << "{drRead, drUpdate} travel as 5";
  TDatabaseRights rights;
  s.GetRemoteDatabaseUser("Sales", "dora", rights);
  EXPECT_EQ(rights, (TDatabaseRights{drRead, drUpdate}));
  // Modifying replaces the whole set: the two earlier rights are gone and drBackup stands alone.
  s.ModifyRemoteDatabaseUser("Sales", "dora", {drBackup});
  s.GetRemoteDatabaseUser("Sales", "dora", rights);
  EXPECT_EQ(rights, (TDatabaseRights{drBackup}));

  s.GetRemoteProcedureNames(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Tally"}));
  s.GetRemoteProcedure("Tally", description);
  EXPECT_EQ(description, "Counts all");
  s.GetRemoteProcedureUserNames("Tally", list);
  EXPECT_EQ(list, (std::vector<std::string>{"dora"}));
  ASSERT_TRUE(Manager->Config().GetProcedureUser("Tally", "dora", mask));
  EXPECT_EQ(mask, 1u) << "{prExecute} travels as 1";
  TProcedureRights procedureRights;
  s.GetRemoteProcedureUser("Tally", "dora", procedureRights);
  EXPECT_EQ(procedureRights, (TProcedureRights{prExecute}));

  s.GetRemoteEventNames(list);
  EXPECT_EQ(list, (std::vector<std::string>{"Backup"}));
  // Looks at the stored event first, because the session converts the day numbers both ways and an
  // equal error in both directions would cancel out in the round trip.
  TNORVEXServerEvent stored;
  ASSERT_TRUE(Manager->Config().GetEvent("Backup", stored));
  EXPECT_EQ(stored.DayOfWeek, 1) << "Sunday travels as 1";
  EXPECT_EQ(stored.DayOfMonth, 3);
  // As above, the starting values differ from what was stored, down to lastRun at -1, since 0 is
  // the answer for an event that has not run.
  TEventRunType runType = rtOnce;
  double startDate = 0, endDate = 0, startTime = 0, endTime = 0, lastRun = -1;
  uint16_t interval = 0;
  TEventDays gotDays{};
  TEventMonths gotMonths{};
  TEventDayOfMonth dayOfMonth = md1st;
  TEventDayOfWeek dayOfWeek = wdSaturday;
  s.GetRemoteEvent("Backup", description, runType, startDate, endDate, startTime, endTime, interval, gotDays,
                   dayOfMonth, dayOfWeek, gotMonths, lastRun);
  EXPECT_EQ(description, "Nightly backup");
  EXPECT_EQ(runType, rtWeekly);
  EXPECT_EQ(startDate, 46000);
  EXPECT_EQ(endDate, 46365);
  EXPECT_EQ(startTime, 0.25);
  EXPECT_EQ(endTime, 0.5);
  EXPECT_EQ(interval, 15);
  EXPECT_EQ(gotDays, days);
  EXPECT_EQ(dayOfMonth, third);
  EXPECT_EQ(dayOfWeek, wdSunday);
  EXPECT_EQ(gotMonths, months);
  EXPECT_EQ(lastRun, 0);

  // Deletions, each once.
  const std::vector<Step> deletions = {
      {"delete event", [&] { s.DeleteRemoteEvent("Backup"); }, "0"},
      {"delete procedure user", [&] { s.DeleteRemoteProcedureUser("Tally", "dora"); }, "0"},
      {"delete procedure", [&] { s.DeleteRemoteProcedure("Tally"); }, "0"},
      {"get deleted procedure", [&] { s.GetRemoteProcedure("Tally", description); }, "11300 //Tally/"},
      {"delete database user", [&] { s.DeleteRemoteDatabaseUser("Sales", "dora"); }, "0"},
      {"delete database", [&] { s.DeleteRemoteDatabase("Sales"); }, "0"},
      {"get deleted database", [&] { s.GetRemoteDatabase("Sales", description, path); }, "11294 /Sales//"},
      {"delete user", [&] { s.DeleteRemoteUser("dora"); }, "0"},
      {"get deleted user", [&] { s.GetRemoteUser("dora", password, description, admin, connections); },
       "11291 dora///"},
  };
  // Users of a database or procedure are deleted before the thing they belong to. Each "get
  // deleted" step expects the same code as a name that was never added.
  for (const Step& step : deletions) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(AdminErrorOf(step.call), step.error);
  }

  // Settings: the time-out floor, and address lists emptied first.
  s.ModifyRemoteConfig(false, 25, 10, 30, 600, 5, "/tmp", {"127.0.0.*", "10.*"}, {"10.0.0.9"});
  // Starts as true because false was sent, so the check below shows that the value was read from
  // the server.
  bool deny = true;
  uint16_t maxConnections = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string temp;
  std::vector<std::string> authorized = {"stale"};
  std::vector<std::string> blocked = {"stale"};
  s.GetRemoteConfig(deny, maxConnections, timeout, deadInterval, deadExpires, maxDead, temp, authorized,
                    blocked);
  EXPECT_FALSE(deny);
  EXPECT_EQ(maxConnections, 25);
  // The 10 sent above comes back as 60, while the other numbers return as they were given.
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(deadInterval, 30);
  EXPECT_EQ(deadExpires, 600);
  EXPECT_EQ(maxDead, 5);
  EXPECT_EQ(temp, "/tmp");
  EXPECT_EQ(authorized, (std::vector<std::string>{"127.0.0.*", "10.*"}));
  EXPECT_EQ(blocked, (std::vector<std::string>{"10.0.0.9"}));

  EXPECT_EQ(s.GetRemoteServerName(), s.GetRemoteServerDescription());
  EXPECT_EQ(s.GetRemoteMainAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteAdminAddress(), "127.0.0.1");
  EXPECT_EQ(s.GetRemoteMainPort(), 0) << "the configured port";
  // Exact equality holds because the test clock stands still unless a test moves it.
  EXPECT_EQ(s.GetRemoteUTCDateTime(), Now.load());
  EXPECT_EQ(s.GetRemoteMemoryUsage(), 0.0);
  // The administration session making this request is open, yet it is not counted: the number
  // covers main-port sessions.
  EXPECT_EQ(s.GetRemoteSessionCount(), 0);
  EXPECT_EQ(s.GetRemoteLogCount(), 0) << "the host keeps no log to count";
  s.Close();
}

// Before Open a remote request raises an error; after it, a session that was never made remote
// answers with empty or zero values and raises nothing.
TEST_F(SessionAdmin, ALocalSessionAnswersEmpty) {
  TNORVEXSession s(nullptr);
  s.SetSessionName("Local");
  try {
    s.GetRemoteServerName();
    ADD_FAILURE() << "an inactive session answered";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot perform this operation on an inactive session");
  }
  s.Open();
  std::vector<std::string> list = {"stale"};
  s.GetRemoteUserNames(list);
  EXPECT_TRUE(list.empty());
  list = {"stale"};
  s.GetRemoteDatabaseUserNames("Sales", list);
  EXPECT_TRUE(list.empty());
  // Everything starts filled, so empty results show that the call clears its out values even
  // though there is no server to ask.
  std::string password = "p", description = "d";
  bool admin = true;
  uint16_t connections = 5;
  s.GetRemoteUser("Admin", password, description, admin, connections);
  EXPECT_EQ(password + description, "");
  EXPECT_FALSE(admin);
  EXPECT_EQ(connections, 0);
  TDatabaseRights rights{drRead};
  s.GetRemoteDatabaseUser("Sales", "dora", rights);
  EXPECT_EQ(rights, TDatabaseRights{});
  EXPECT_EQ(s.GetRemoteEngineVersion(), "");
  // A local session reports 0 here, unlike a remote server whose main port is stopped, which
  // reports -1.
  EXPECT_EQ(s.GetRemoteUpTime(), 0);
  EXPECT_EQ(s.GetRemoteServerDescription(), "");
  EXPECT_EQ(s.GetRemoteLogRecord(1).Bytes, TNORVEXLogRecord{}.Bytes);
  int32_t id = 7;
  double created = 0, connected = 0;
  std::string user = "u", address = "a", last = "l";
  bool encrypted = false;
  EXPECT_FALSE(s.GetRemoteSessionInfo(1, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(user + address + last, "");
  EXPECT_FALSE(s.RemoveRemoteSession(1));
  EXPECT_NO_THROW(s.StopRemoteServer());
  s.Close();
}

// A main-port session as the administrator sees it: listed with its address, disconnected (its client
// reconnects by itself), then removed (its client's reconnection is refused).
TEST_F(SessionAdmin, MainPortSessionsListedDisconnectedAndRemoved) {
  TNORVEXSession admin(nullptr);
  ConfigureAdmin(admin);
  admin.Open();
  TNORVEXSession client(nullptr);
  // The client connects without encryption, so the flag that starts as true below has to come back
  // false.
  Configure(client, "Client", MainPort, "carol", "pass word", false);
  client.Open();
  const int32_t clientID = client.GetCurrentRemoteID();
  // This must hold before going on, because the next query reads the entry at position 1.
  ASSERT_EQ(admin.GetRemoteSessionCount(), 1);
  EXPECT_EQ(admin.GetRemoteConnectedSessionCount(), 1);
  int32_t id = 0;
  double created = 0, connected = 0;
  std::string user, address, last;
  bool encrypted = true;
  // The first argument is a position in the list, counted from 1. Disconnecting and removing take
  // the session's ID instead, which is why clientID is compared here.
  ASSERT_TRUE(admin.GetRemoteSessionInfo(1, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(id, clientID);
  EXPECT_EQ(user, "carol");
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_FALSE(encrypted);
  EXPECT_EQ(created, Now.load());
  // Position 2 lies past the single entry: the call returns false and clears the user left over
  // from the query before.
  EXPECT_FALSE(admin.GetRemoteSessionInfo(2, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(user, "");

  // Disconnecting keeps the session in the list. Its current address becomes empty and the same
  // address moves to the last-known one.
  ASSERT_TRUE(admin.DisconnectRemoteSession(clientID));
  ASSERT_TRUE(admin.GetRemoteSessionInfo(1, id, created, connected, user, address, encrypted, last));
  EXPECT_EQ(address, "");
  EXPECT_EQ(last, "127.0.0.1");
  EXPECT_EQ(admin.GetRemoteConnectedSessionCount(), 0);
  // A closed connection makes the socket readable, so this waits up to five seconds for the close
  // to arrive. Without it the next request could go out before the client can tell that its
  // connection is gone.
  ASSERT_TRUE(client.Handle()->Channel().Socket()->WaitForData(5000));
  EXPECT_EQ(client.GetRemoteServerName(), "TESTSRV") << "the client reconnects";
  EXPECT_EQ(admin.GetRemoteConnectedSessionCount(), 1);

  ASSERT_TRUE(admin.RemoveRemoteSession(clientID));
  EXPECT_EQ(admin.GetRemoteSessionCount(), 0);
  // The ID is no longer known after the first removal, so a second one returns false.
  EXPECT_FALSE(admin.RemoveRemoteSession(clientID));
  ASSERT_TRUE(client.Handle()->Channel().Socket()->WaitForData(5000));
  // Only the code and the space after it are compared, six characters, which leaves out the names
  // that follow.
  EXPECT_EQ(AdminErrorOf([&] { client.GetRemoteServerName(); }).substr(0, 6), "11280 ");
  admin.Close();
}

// Stopping the main server from the administration port closes the main port's connections and leaves this
// port alone; starting it reopens the same port.
TEST_F(SessionAdmin, StopAndStartTheMainServer) {
  // A fixed main port, which the restart must get back.
  int fixed = 0;
  {
    // Binding with port 0 lets the system choose a free port. The number is read back and the
    // socket closed, so that the server can take the port.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    socklen_t length = sizeof(addr);
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &length);
    fixed = ntohs(addr.sin_port);
    ::close(probe);
  }
  // The old manager must be gone before a new one is made. The users are kept in the
  // configuration, so carol is not added again.
  Manager.reset();
  TNORVEXServerSettings settings = Settings();
  settings.MainPort = fixed;
  Make(4096, settings);
  MainPort = StartMain();
  ASSERT_EQ(MainPort, fixed);
  Manager->StartAdminServer();
  // The new manager has its own administration server, so the port saved by SetUp no longer
  // applies.
  AdminPort = Manager->AdminServer().ServerSocketWrapper()->GetLocalPort();
  TNORVEXSession client(nullptr);
  Configure(client, "Client", MainPort, "carol", "pass word", false);
  client.Open();
  TNORVEXSession admin(nullptr);
  ConfigureAdmin(admin);
  admin.Open();
  // Moves the test clock by 30 seconds with no waiting; the server's up time then reads exactly
  // 30.
  Now = Now.load() + test::Seconds(30);
  EXPECT_EQ(admin.GetRemoteUpTime(), 30);
  admin.StopRemoteServer();
  EXPECT_EQ(admin.GetRemoteUpTime(), -1);
  // The main port's connection is closed; its session stays, disconnected.
  ASSERT_TRUE(client.Handle()->Channel().Socket()->WaitForData(5000));
  EXPECT_EQ(admin.GetRemoteSessionCount(), 1);
  // Polled, because the server may count the connection as closed only a little after the client
  // sees it close.
  EXPECT_TRUE(WaitFor([&] { return Manager->GetConnectedServerSessionCount() == 0; }));
  std::vector<std::string> users;
  admin.GetRemoteUserNames(users);
  EXPECT_EQ(users.size(), 2u) << "this port still serves";
  admin.StartRemoteServer();
  // The up time counts from the restart, and the clock has not moved since, so it is 0 and not 30.
  EXPECT_EQ(admin.GetRemoteUpTime(), 0);
  EXPECT_EQ(Manager->MainServer().ServerSocketWrapper()->GetLocalPort(), MainPort);
  EXPECT_EQ(client.GetRemoteServerName(), "TESTSRV") << "the client reconnects to the reopened port";
  admin.Close();
}

// Two administrators change users and events at once: every change reaches the configuration file.
TEST_F(SessionAdmin, TwoAdministratorsAtOnce) {
  constexpr int kEach = 8;
  // One list for each thread, so no lock is needed. The lists are read only after both joins.
  std::vector<std::string> failures[2];
  auto work = [&](int who) {
    // An exception leaving a thread's function would end the whole process, so it is kept as text
    // and checked by the main thread.
    try {
      TNORVEXSession s(nullptr);
      ConfigureAdmin(s, "Admin" + std::to_string(who));
      s.Open();
      const TEventDays days{};
      const TEventMonths months{};
      for (int i = 0; i < kEach; ++i) {
        // The thread number comes first, as in "1_6", so the two administrators never add the same
        // name and no add can fail as a duplicate.
        const std::string suffix = std::to_string(who) + "_" + std::to_string(i);
        s.AddRemoteUser("user" + suffix, "pw", "", false, 3);
        s.AddRemoteEvent("event" + suffix, "", rtDaily, 46000, 46001, 0, 0, 0, days, md1st, wdMonday, months);
        // True for i = 0, 3 and 6, which mixes changes to existing users in with the additions.
        if (i % 3 == 0) s.ModifyRemoteUser("user" + suffix, "", "changed", false, 4);
      }
      s.Close();
    } catch (const std::exception& e) {
      failures[who].push_back(e.what());
    }
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_TRUE(failures[0].empty() && failures[1].empty());
  // Dropping the manager first means the counts below come from the file and not from memory.
  Manager.reset();
  Make();  // reads the configuration file back
  TNORVEXStringList users;
  TNORVEXStringList events;
  Manager->Config().GetUserList(users);
  Manager->Config().GetEventList(events);
  // Admin and carol plus 2 * 8 added users make 18; there were no events before, so those come to
  // 16.
  EXPECT_EQ(users.Count(), 2 + 2 * kEach);
  EXPECT_EQ(events.Count(), 2 * kEach);
  std::string description;
  bool admin = false;
  int32_t connections = 0;
  // This is the last user that the second thread modified, as 6 is divisible by 3. Its connections
  // went from 3 to 4.
  ASSERT_TRUE(Manager->Config().GetUser("user1_6", description, admin, connections));
  EXPECT_EQ(description, "changed");
  EXPECT_EQ(connections, 4);
}

// The version is an integer with four decimal places: 41234 is 4.1234. Trailing zeros are dropped,
// but at least two decimals stay, so 44000 gives 4.40, and leading zeros are kept, so 40010 gives
// 4.001.
TEST(EngineVersionText, DecimalsPaddedAndBuild) {
  const std::pair<int64_t, const char*> cases[] = {{44500, "4.45 Build 5"},
                                                   {44000, "4.40 Build 5"},
                                                   {41234, "4.1234 Build 5"},
                                                   {40000, "4.00 Build 5"},
                                                   {40010, "4.001 Build 5"}};
  for (const auto& [version, text] : cases) {
    SCOPED_TRACE(version);
    EXPECT_EQ(FormatEngineVersion(version, 5), text);
  }
}

}  // namespace
}  // namespace norvex
