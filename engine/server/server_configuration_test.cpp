/*
 * Checks a server configuration through its public calls: users, databases, procedures, events,
 * address lists, logins and connection counts. Tests mostly get their object from the fixture's
 * Make, which points it at a file in a temporary directory and reads that file, so a second Make
 * in the same test shows what was saved. Steps and table rows share one object, and later checks
 * often rest on state left by earlier ones. The last two tests go wider: one shares a
 * configuration between threads, the other reaches it through an engine manager with a stub
 * server.
 */
#include "engine/server/server_configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "engine/foundation/env_test_support.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_configuration_test_support.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using Configuration = test::TConfigurationTest;

// Copies the list by index into a vector, so that one comparison covers the number of names, their
// spelling and their order.
std::vector<std::string> Names(const TNORVEXStringList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
  return names;
}

TEST_F(Configuration, FreshServerStartsWithTheDefaults) {
  auto config = Make();
  TNORVEXStringList users;
  config->GetUserList(users);
  EXPECT_EQ(Names(users), std::vector<std::string>{"Admin"});
  std::string description;
  bool admin = false;
  int32_t maxConnections = 0;
  // The lookup says "admin" while the list holds "Admin", so this also shows that the search for a
  // user ignores case.
  ASSERT_TRUE(config->GetUser("admin", description, admin, maxConnections));
  EXPECT_TRUE(admin);
  EXPECT_EQ(maxConnections, 100);
  TNORVEXServerConfig values;
  TNORVEXStringList authorized, blocked;
  config->GetServer(values, authorized, blocked);
  EXPECT_EQ(Names(authorized), std::vector<std::string>{"*"});
  EXPECT_EQ(blocked.Count(), 0);
  EXPECT_FALSE(values.DenyLogins);
  EXPECT_EQ(values.MaxConnections, 100);
  EXPECT_EQ(values.ConnectTimeout, 300);
  EXPECT_EQ(values.DeadSessionInterval, 30);
  EXPECT_EQ(values.DeadSessionExpiry, 43200);
  EXPECT_EQ(values.MaxDeadSessions, 64);
  EXPECT_EQ(values.TempDirectory, OSGetTempDirectory());
  // Falling back to the defaults is not a change: nothing waits to be written, and the absent file
  // is not worth a log record.
  EXPECT_FALSE(config->IsDirty());
  EXPECT_FALSE(std::filesystem::exists(FileName())) << "no file until the first change";
  EXPECT_TRUE(Log().empty());
}

// The timeout a connection reads for every message is the server's value, old or changed.
TEST_F(Configuration, ConnectTimeoutFollowsTheServerValues) {
  auto config = Make();
  EXPECT_EQ(config->ConnectTimeout(), 300);
  TNORVEXServerConfig values;
  TNORVEXStringList authorized, blocked;
  config->GetServer(values, authorized, blocked);
  // ModifyServer takes the values together with both lists, so the test fills all three from
  // GetServer first and changes one field. Starting from empty lists would alter the address rules
  // as well.
  values.ConnectTimeout = 45;
  config->ModifyServer(values, authorized, blocked);
  EXPECT_EQ(config->ConnectTimeout(), 45);
  config->GetServer(values, authorized, blocked);
  EXPECT_EQ(values.ConnectTimeout, 45);
}

// Who may do what, one table over one configuration.
TEST_F(Configuration, AccessDecisions) {
  auto config = Make();
  ASSERT_TRUE(config->AddUser("Bob", "pw", "", false, 5));
  ASSERT_TRUE(config->AddUser("Root", "pw", "", true, 5));
  bool dirError = false;
  ASSERT_TRUE(config->AddDatabase("Stock", "", "", dirError));
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "Bob", NORVEX_ADMIN_RIGHTS));
  // Bob now has two matching entries in Stock. Rights are not merged: the first match decides, so
  // his own entry with all rights never counts here and he gets drRead alone.
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "*", 1u << drRead));
  ASSERT_TRUE(config->AddDatabase("Sales", "", "", dirError));
  // The mask is 3, the value the table expects, so drRead and drInsert are bits 0 and 1. The star
  // also matches nothing at all, which is why plain "sales" fits the pattern.
  ASSERT_TRUE(config->AddDatabaseUser("Sales", "sales*", (1u << drRead) | (1u << drInsert)));
  ASSERT_TRUE(config->AddDatabase("Closed", "", "", dirError));
  ASSERT_TRUE(config->AddDatabaseUser("Closed", "Bob", 1u << drInsert));
  ASSERT_TRUE(config->AddProcedure("Backup", ""));
  ASSERT_TRUE(config->AddProcedureUser("Backup", "Bob", 1u << prExecute));
  // Restore gets no user entry, so that only an administrator can pass its check below.
  ASSERT_TRUE(config->AddProcedure("Restore", ""));

  struct Case {
    const char* user;
    const char* database;
    uint32_t rights;
    bool opens;
  };
  const Case cases[] = {
      {"Bob", "Stock", 1u << drRead, true},  // "*" sorts first and is the first match
      {"Anyone", "Stock", 1u << drRead, true},
      {"SalesClerk", "Sales", 3, true},
      {"sales", "Sales", 3, true},
      {"SALES", "Sales", 3, true},
      {"Clerk", "Sales", 0, false},
      {"Bob", "Closed", 1u << drInsert, false},  // rights without drRead do not open it
      {"Bob", "Nowhere", 0, false},
      {"Root", "Nowhere", 2047, false},  // administrators: every right, but no database that does not exist
      {"Root", "Closed", 2047, true},
      {"root", "Sales", 2047, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " on " + c.database);
    // Rights and opening are asked separately because they can differ: Root has 2047 on Nowhere,
    // yet CheckForDatabase refuses the name since no such database exists.
    EXPECT_EQ(config->GetDatabaseRights(c.user, c.database), c.rights);
    std::string path = "unset";
    EXPECT_EQ(config->CheckForDatabase(c.user, c.database, path), c.opens);
    // The path is compared just for databases that open. All of them were added with an empty
    // directory, which resolves to the current directory at this point.
    if (c.opens) {
      EXPECT_EQ(path, OSGetCurrentDirectory());
    }
  }

  TNORVEXStringList list;
  // With true the list is narrowed to what Bob can open. Closed gives him drInsert without drRead
  // and Sales has no entry matching him, so Stock remains. With false all three names come back,
  // sorted rather than in the order they were added.
  config->GetDatabaseList("Bob", true, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Stock"}));
  // Cleared before each reuse, so the checks do not depend on whether the call appends to the list
  // or replaces it.
  list.Clear();
  config->GetDatabaseList("Bob", false, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Closed", "Sales", "Stock"}));
  list.Clear();
  config->GetDatabaseUserList("Stock", list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"*", "Bob"}));

  // Procedures follow the same pattern as databases: names ignore case, a user needs an entry, an
  // administrator does not, and a missing procedure is refused even to an administrator.
  EXPECT_TRUE(config->CheckForProcedure("bob", "Backup"));
  EXPECT_FALSE(config->CheckForProcedure("Bob", "Restore"));
  EXPECT_TRUE(config->CheckForProcedure("Root", "Restore"));
  EXPECT_FALSE(config->CheckForProcedure("Root", "Missing"));
  list.Clear();
  config->GetProcedureList("Bob", true, list);
  EXPECT_EQ(Names(list), (std::vector<std::string>{"Backup"}));
  // 2047 is 2^11 - 1, the eleven lowest bits set, and the same mask the Root rows expect.
  EXPECT_EQ(config->GetAdminRights(), 2047u);
}

TEST_F(Configuration, AddressChecks) {
  auto config = Make();
  struct Case {
    std::vector<std::string> authorized, blocked;
    const char* address;
    bool allowed;
  };
  const Case cases[] = {
      {{"*"}, {}, "192.168.0.1", true},
      {{"10.0.*"}, {"10.0.0.7"}, "10.0.0.8", true},
      {{"10.0.*"}, {"10.0.0.7"}, "10.0.0.7", false},
      {{"10.0.*"}, {"10.0.0.7"}, "192.168.0.1", false},
      {{}, {}, "10.0.0.8", false},  // an empty authorised list refuses all
      {{"192.168.1.*", "10.*"}, {"10.1.*"}, "10.2.3.4", true},
      {{"192.168.1.*", "10.*"}, {"10.1.*"}, "10.1.3.4", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TNORVEXServerConfig values;
    TNORVEXStringList authorized, blocked;
    config->GetServer(values, authorized, blocked);
    authorized.Clear();
    for (const std::string& a : c.authorized) authorized.Add(a);
    blocked.Clear();
    for (const std::string& b : c.blocked) blocked.Add(b);
    // Both lists are replaced as a whole. If the "*" of the first row survived, the fourth row
    // would wrongly be allowed.
    config->ModifyServer(values, authorized, blocked);
    EXPECT_EQ(config->CheckIPAddress(c.address), c.allowed);
  }
}

TEST_F(Configuration, Logins) {
  auto config = Make();
  ASSERT_TRUE(config->AddUser("Clerk", "Front", "desk", false, 3));
  EXPECT_FALSE(config->AddUser("CLERK", "x", "", false, 3)) << "names ignore case";
  struct Case {
    const char* user;
    const char* password;
    bool ok;
  };
  // User names ignore case while passwords must match exactly. An empty password does not log in a
  // user who has one, and an unknown user is refused even with a password that is valid for
  // someone else.
  const Case before[] = {
      {"ADMIN", "GtRoven", true}, {"Admin", "gtroven", false}, {"Nobody", "GtRoven", false},
      {"clerk", "Front", true},   {"Clerk", "front", false},   {"Clerk", "", false},
  };
  for (const Case& c : before) {
    SCOPED_TRACE(std::string(c.user) + " / " + c.password);
    EXPECT_EQ(config->LoginUser(c.user, c.password), c.ok);
  }
  // An empty password keeps the stored one; the other values change.
  ASSERT_TRUE(config->ModifyUser("Clerk", "", "counter", true, 4));
  EXPECT_TRUE(config->LoginUser("Clerk", "Front"));
  std::string description;
  bool admin = false;
  int32_t maxConnections = 0;
  ASSERT_TRUE(config->GetUser("Clerk", description, admin, maxConnections));
  EXPECT_EQ(description, "counter");
  EXPECT_TRUE(admin);
  EXPECT_EQ(maxConnections, 4);
  // A password that is not empty replaces the stored one at once: "Front" stops working as soon as
  // "Back" starts.
  ASSERT_TRUE(config->ModifyUser("Clerk", "Back", "counter", false, 4));
  EXPECT_FALSE(config->LoginUser("Clerk", "Front"));
  EXPECT_TRUE(config->LoginUser("Clerk", "Back"));
  ASSERT_TRUE(config->ModifyUserPassword("Clerk", "Side"));
  EXPECT_TRUE(config->LoginUser("Clerk", "Side"));
  EXPECT_FALSE(config->ModifyUserPassword("Nobody", "x"));
  EXPECT_FALSE(config->ModifyUser("Nobody", "", "", false, 1));
  // Read back from the file, the logins hold.
  config.reset();
  // Make uses the same file name and password as before. Nothing here calls WriteToFile, so the
  // last password, "Side", must have been saved by the changes themselves or when the old object
  // ended.
  config = Make();
  EXPECT_TRUE(config->LoginUser("Clerk", "Side"));
  EXPECT_TRUE(config->LoginUser("Admin", "GtRoven"));
}

TEST_F(Configuration, TheDefaultAdministratorPasswordIsASetting) {
  // Built by hand because Make reads the file before it returns, which leaves no place to set the
  // default password ahead of the read.
  auto config = std::make_unique<TNORVEXServerConfiguration>();
  config->SetFileName(FileName());
  config->SetVerifierIterations(10);
  config->SetDefaultAdminPassword("Other");
  config->ReadFromFile();
  EXPECT_TRUE(config->LoginUser("Admin", "Other"));
  EXPECT_FALSE(config->LoginUser("Admin", "GtRoven"));
}

TEST_F(Configuration, ConnectionCounting) {
  auto config = Make();
  ASSERT_TRUE(config->AddUser("Clerk", "pw", "", false, 2));
  // A limit of 0 admits nobody; it does not mean unlimited.
  ASSERT_TRUE(config->AddUser("Never", "pw", "", false, 0));
  // The check is not a pure question: a true answer also takes one connection. With a limit of 2
  // the first two calls bring the count to 2 and the third is refused without being counted, so a
  // single DisconnectUser is enough for the next call to pass.
  EXPECT_TRUE(config->CheckUserMaxConnections("Clerk"));
  EXPECT_TRUE(config->CheckUserMaxConnections("clerk"));
  EXPECT_FALSE(config->CheckUserMaxConnections("Clerk")) << "a third login is refused";
  config->DisconnectUser("Clerk");
  EXPECT_TRUE(config->CheckUserMaxConnections("Clerk"));
  EXPECT_FALSE(config->CheckUserMaxConnections("Never"));
  EXPECT_FALSE(config->CheckUserMaxConnections("Nobody"));
  config->DisconnectUser("Never");  // nothing below 0
  // Had the count gone to -1, it would now be below the limit of 0 and the login would be let in.
  EXPECT_FALSE(config->CheckUserMaxConnections("Never"));
}

TEST_F(Configuration, DatabaseDirectories) {
  auto config = Make();
  const std::string existing = Dir / "existing";
  std::filesystem::create_directory(existing);
  // No directory can be made below a plain file, which makes "plainfile/sub" a reliably bad path
  // without any play with permissions.
  test::TConfigurationTest::WriteBytes(Dir / "plainfile", "x");
  bool dirError = false;
  ASSERT_TRUE(config->AddDatabase("Stock", "", existing, dirError));

  struct Case {
    const char* name;
    std::string directory;
    bool added;
    bool dirError;
  };
  const Case cases[] = {
      {"Stock", Dir / "plainfile/sub", false, false},  // an existing name wins over a bad directory
      {"Empty", "", true, false},
      {"Made", Dir / "new/deeper", true, false},
      {"Bad", Dir / "plainfile/sub", false, true},
      {"Back", Dir.Path() + "\\back\\slashes", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Preset to the opposite of what is expected, so each row proves that the call writes the
    // flag, on success as well as on failure.
    dirError = !c.dirError;
    EXPECT_EQ(config->AddDatabase(c.name, "d", c.directory, dirError), c.added);
    EXPECT_EQ(dirError, c.dirError);
  }
  // Neither "new" nor "deeper" existed before, so adding a database creates the missing parents
  // too.
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "new/deeper"));
  std::string description, path;
  ASSERT_TRUE(config->GetDatabase("Empty", description, path));
  // The empty directory is stored as it is. It turns into the current directory when
  // CheckForDatabase resolves it, as AccessDecisions shows.
  EXPECT_EQ(path, "");
  ASSERT_TRUE(config->GetDatabase("Back", description, path));
  EXPECT_EQ(path, Dir / "back/slashes") << "stored with / separators";
  // A directory failure leaves no half-added entry behind.
  EXPECT_FALSE(config->GetDatabase("Bad", description, path));

  // A false result has two possible causes and dirError tells them apart: true for a directory
  // that cannot be made, false for an unknown name. The second call starts with the flag still
  // true from the first, so it has to reset it.
  EXPECT_FALSE(config->ModifyDatabase("Stock", "x", Dir / "plainfile/sub", dirError));
  EXPECT_TRUE(dirError);
  EXPECT_FALSE(config->ModifyDatabase("Missing", "x", "", dirError));
  EXPECT_FALSE(dirError);
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "Bob", 1));
  ASSERT_TRUE(config->ModifyDatabase("Stock", "moved", "", dirError));
  uint32_t rights = 0;
  EXPECT_TRUE(config->GetDatabaseUser("Stock", "Bob", rights)) << "rights stay";
}

// System folders are stored as given and mapped below the root each time the database is opened.
TEST_F(Configuration, DriveDirectoriesMapBelowTheRoot) {
  // The root is the test's own directory, so the drive path below is created there.
  // "c:\Corvessa\AppData" loses its drive and becomes Corvessa/AppData under the root.
  test::ScopedEnv root("CORVESSA_ROOT", Dir.Path().c_str());
  auto config = Make();
  bool dirError = false;
  EXPECT_TRUE(config->AddDatabase("App", "", "c:\\Corvessa\\AppData", dirError));
  EXPECT_TRUE(std::filesystem::is_directory(Dir / "Corvessa/AppData"));
  std::string description, path;
  ASSERT_TRUE(config->GetDatabase("App", description, path));
  // Storing changes the separators only; the drive letter stays, and the root does not show up in
  // the stored text.
  EXPECT_EQ(path, "c:/Corvessa/AppData");
  // Admin needs no database entry to open it. The path is overwritten with the mapped directory,
  // which is the one really used.
  ASSERT_TRUE(config->CheckForDatabase("Admin", "App", path));
  EXPECT_EQ(path, Dir / "Corvessa/AppData");
}

TEST_F(Configuration, DeletedUsersLeaveTheirRightsBehind) {
  auto config = Make();
  bool dirError = false;
  ASSERT_TRUE(config->AddUser("Bob", "pw", "", false, 1));
  ASSERT_TRUE(config->AddDatabase("Stock", "", "", dirError));
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "Bob", 5));
  ASSERT_TRUE(config->DeleteUser("bob"));
  EXPECT_FALSE(config->DeleteUser("Bob"));
  ASSERT_TRUE(config->AddUser("Bob", "pw2", "", false, 1));
  // Rights entries hold a user's name, not a link to the user. Deleting Bob leaves his entry in
  // Stock, and a new Bob, even with another password, gets mask 5 back.
  EXPECT_EQ(config->GetDatabaseRights("Bob", "Stock"), 5u);
  // Fails as a duplicate: the surviving entry for Bob matches "BOB" because names ignore case.
  EXPECT_FALSE(config->AddDatabaseUser("Stock", "BOB", 1));
  EXPECT_FALSE(config->AddDatabaseUser("Missing", "Bob", 1));
  EXPECT_TRUE(config->ModifyDatabaseUser("Stock", "Bob", 7));
  EXPECT_FALSE(config->ModifyDatabaseUser("Stock", "Nobody", 7));
  EXPECT_TRUE(config->DeleteDatabaseUser("Stock", "Bob"));
  EXPECT_FALSE(config->DeleteDatabaseUser("Stock", "Bob"));
  EXPECT_TRUE(config->DeleteDatabase("STOCK"));
  EXPECT_FALSE(config->DeleteDatabase("Stock"));
}

TEST_F(Configuration, EventsKeepTheirLastRun) {
  auto config = Make();
  TNORVEXServerEvent event;
  event.Description = "nightly";
  event.RunType = rtDaily;
  event.Interval = 1;
  ASSERT_TRUE(config->AddEvent("Backup", event));
  EXPECT_FALSE(config->AddEvent("backup", event));
  // This call and ModifyEventLastRun together must leave LastRun at 45000.5, the time passed here;
  // the two reads below depend on it.
  ASSERT_TRUE(config->ModifyEventInProgress("Backup", true, 45000.5));
  ASSERT_TRUE(config->ModifyEventLastRun("Backup"));
  event.Description = "changed";
  // This event object was never given a last run or a progress mark. ModifyEvent must keep the
  // stored ones and take over just the definition, or editing an event would make it look as if it
  // had not run.
  ASSERT_TRUE(config->ModifyEvent("Backup", event));
  TNORVEXServerEvent read;
  ASSERT_TRUE(config->GetEvent("Backup", read));
  EXPECT_EQ(read.Description, "changed");
  EXPECT_EQ(read.LastRun, 45000.5);
  EXPECT_TRUE(read.InProgress);
  // Ending a run clears the progress mark; the 0 passed along does not replace the recorded last
  // run.
  ASSERT_TRUE(config->ModifyEventInProgress("Backup", false, 0));
  ASSERT_TRUE(config->GetEvent("Backup", read));
  EXPECT_FALSE(read.InProgress);
  EXPECT_EQ(read.LastRun, 45000.5);
  EXPECT_FALSE(config->ModifyEventInProgress("Missing", true, 1));
  EXPECT_FALSE(config->ModifyEvent("Missing", event));
  EXPECT_TRUE(config->DeleteEvent("BACKUP"));
  EXPECT_FALSE(config->GetEvent("Backup", read));
}

// Logins, connection counts, changes and questions from several threads at once: every answer stays right and
// the file written last reads back.
TEST_F(Configuration, ThreadsShareOneConfiguration) {
  auto config = Make();
  // The limit of 4 leaves room: the two counting threads hold at most one connection each, so a
  // refusal during the run means a wrong count.
  ASSERT_TRUE(config->AddUser("Clerk", "pw", "", false, 4));
  bool dirError = false;
  ASSERT_TRUE(config->AddDatabase("Stock", "", "", dirError));
  ASSERT_TRUE(config->AddDatabaseUser("Stock", "Cl*", 3));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i)
      if (!config->LoginUser("Clerk", "pw") || config->LoginUser("Clerk", "PW")) ++wrong;
  });
  for (int t = 0; t < 2; ++t)
    threads.emplace_back([&] {
      // Each round takes one connection and gives it back, so the count must return to 0 once both
      // threads end.
      for (int i = 0; i < 100; ++i) {
        if (!config->CheckUserMaxConnections("Clerk")) ++wrong;
        config->DisconnectUser("Clerk");
      }
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      // Only this thread touches procedures and it deletes each one before adding the next. A
      // reader can therefore see no procedure or one, and more than one counts as wrong below.
      const std::string name = "P" + std::to_string(i);
      if (!config->AddProcedure(name, "") || !config->DeleteProcedure(name)) ++wrong;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // The expected 3 comes from the "Cl*" entry, and the address passes because a fresh
      // configuration authorises "*".
      if (config->GetDatabaseRights("Clerk", "Stock") != 3 || !config->CheckIPAddress("10.1.2.3")) ++wrong;
      TNORVEXStringList names;
      config->GetAllProcedureList(names);
      if (names.Count() > 1) ++wrong;
    }
  });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Four logins must pass and the fifth must fail, which pins the count to exactly 0 beforehand: a
  // lost release would refuse one of the four, and one release too many would admit the fifth.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(config->CheckUserMaxConnections("Clerk")) << "every connection released";
  EXPECT_FALSE(config->CheckUserMaxConnections("Clerk"));
  EXPECT_FALSE(config->IsDirty());
  // Make runs before the assignment destroys the old object, so the file read here was written by
  // the changes themselves and not by a destructor.
  config = Make();
  EXPECT_TRUE(config->LoginUser("Clerk", "pw"));
  EXPECT_EQ(config->GetDatabaseRights("Clerk", "Stock"), 3u);
}

// The engine manager's administration operations reach the configuration; no password ever comes back.
class TConfigurationServer : public TNORVEXServerManagerService {
 public:
  // Holds a reference and owns nothing; the configuration must outlive this server.
  explicit TConfigurationServer(TNORVEXServerConfiguration& config) : FConfig(config) {}
  std::string Name() const override { return "HQSRV"; }
  // The one override with substance: administration calls on the engine manager reach the test's
  // configuration through it. The rest do nothing or return empty answers.
  TNORVEXServerConfigurationService& Configuration() override { return FConfig; }
  void SetDeadSessionTimerInterval(uint32_t) override {}
  void StartAdminServer() override {}
  void StopAdminServer() override {}
  void StartMainServer() override {}
  void StopMainServer() override {}
  double GetUTCDateTime() override { return 0; }
  int64_t GetUpTime() override { return 0; }
  double GetMemoryUsage() override { return 0; }
  int32_t GetServerSessionCount() override { return 0; }
  int32_t GetConnectedServerSessionCount() override { return 0; }
  bool GetServerSessionInfo(int32_t, TNORVEXServerSessionInfo&) override { return false; }
  bool DisconnectServerSession(int32_t) override { return false; }
  bool RemoveServerSession(int32_t) override { return false; }

 private:
  TNORVEXServerConfiguration& FConfig;
};

TEST_F(Configuration, EngineManagerHandsOutNoPassword) {
  auto config = Make();
  // Declared after config and so destroyed before it, which keeps the reference inside the stub
  // server valid.
  TNORVEXEngineManager em;
  em.FIsServer = true;
  em.SetServerFactory([&](const TNORVEXServerSettings&) {
    return std::unique_ptr<TNORVEXServerManagerService>(std::make_unique<TConfigurationServer>(*config));
  });
  em.Initialize("norvex.lck", TNORVEXServerSettings());
  em.AddServerUser("Clerk", "secret", "desk", false, 3);
  // Starts out non-empty, so that the empty result below proves the call clears it.
  std::string password = "stale";
  std::string description;
  bool admin = true;
  int32_t maxConnections = 0;
  em.GetServerUser("Clerk", password, description, admin, maxConnections);
  EXPECT_EQ(password, "");
  EXPECT_EQ(description, "desk");
  // Passes back exactly what GetServerUser returned, as a caller that reads a user, edits one
  // field and saves would do.
  em.ModifyServerUser("Clerk", password, "counter", false, 3);
  EXPECT_TRUE(config->LoginUser("Clerk", "secret")) << "the empty password handed back keeps the login";
  em.Reset();
}

}  // namespace
}  // namespace norvex
