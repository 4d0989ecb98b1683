// The session manager's databases, settings and callbacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/file_names.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::TTempDir;
using test::TTestEngine;

TEST(SessionDatabases, SharingFollowsTheDirectoryAndOptionallyTheName) {
  TTempDir dir;
  TTestEngine engine;
  TNORVEXSessionManager& session = engine.Session;
  TNORVEXDatabaseManager* a = session.OpenDatabase("Main", dir.Path(), {});
  EXPECT_EQ(a->Directory(), dir.Path() + "/");
  // The same directory padded with spaces, in other letters and with a trailing separator.
  std::string other = dir.Path() + "/";
  // std::toupper needs the value of an unsigned char; a negative char would be undefined
  // behaviour.
  for (char& c : other) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(session.OpenDatabase("Other", "  " + dir.Path() + "  ", {}), a);
  EXPECT_EQ(session.OpenDatabase("Other", other, {}), a);
  // Three opens reached the same manager, and each of them owes a close.
  EXPECT_EQ(a->UseCount(), 3);
  // Compared by name as well, another name is another database.
  TNORVEXDatabaseManager* b = session.OpenDatabase("Other", dir.Path(), {.CompareNames = true});
  EXPECT_NE(b, a);
  EXPECT_EQ(session.OpenDatabase(" main ", dir.Path(), {.CompareNames = true}), a);
  EXPECT_EQ(session.OpenDatabase("MAIN", dir.Path(), {.CompareNames = true}), a);
  // The earlier three uses plus the two opens by name; the separate manager of "Other" has its own
  // count.
  EXPECT_EQ(a->UseCount(), 5);

  // A directory with spaces inside.
  TTempDir parent;
  std::filesystem::create_directory(parent / "my data");
  TNORVEXDatabaseManager* spaced = session.OpenDatabase("Spaced", parent / "my data", {});
  EXPECT_EQ(spaced->Directory(), parent / "my data/");
  EXPECT_EQ(session.OpenDatabase("x", " " + (parent / "my data/") + " ", {}), spaced);

  // The in-memory database, whatever the letters.
  TNORVEXDatabaseManager* memory = session.OpenDatabase("memory", "", {.KeepSharedTablesOpen = true});
  EXPECT_EQ(memory->Directory(), "");
  EXPECT_TRUE(memory->GetInMemory());
  EXPECT_TRUE(memory->GetKeepTablesOpen());
  EXPECT_EQ(session.OpenDatabase("MEMORY", "", {}), memory);
  // The second open passed default options, but a manager that is found keeps the setting it was
  // created with.
  EXPECT_TRUE(memory->GetKeepTablesOpen());
  // With a path it is another in-memory database.
  TNORVEXDatabaseManager* client = session.OpenDatabase("Memory", "Temp", {});
  // "Temp" becomes "Temp/", which differs from the empty directory of the first one.
  EXPECT_NE(client, memory);
  EXPECT_EQ(client->Directory(), "Temp/");
  EXPECT_TRUE(client->GetInMemory());
  EXPECT_TRUE(session.GetHasOpenDirectories());
}

TEST(SessionDatabases, AnEmptyPathIsTheCurrentDirectory) {
  // The database's lock file goes into the current directory: make it a fresh one for the test.
  TTempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  // The current directory belongs to the whole process, so it is put back below, after the inner
  // block has destroyed the engine and before the temporary directory goes.
  std::filesystem::current_path(dir.Path());
  {
    TTestEngine engine;
    TNORVEXDatabaseManager* database = engine.Session.OpenDatabase("Here", "", {});
    EXPECT_EQ(database->Directory(), AddBS(OSGetCurrentDirectory()));
    // An explicit path equal to the current directory finds the same manager, as the empty path
    // was resolved before the comparison.
    EXPECT_EQ(engine.Session.OpenDatabase("There", dir.Path(), {}), database);
  }
  std::filesystem::current_path(previous);
}

TEST(SessionDatabases, CloseCountsDownAndTheLastUseFreesTheDatabase) {
  TTempDir dir;
  TTestEngine engine;
  TNORVEXSessionManager& session = engine.Session;
  TNORVEXDatabaseManager* a = session.OpenDatabase("Main", dir.Path(), {});
  session.OpenDatabase("Main", dir.Path(), {});
  // Taken while the manager exists: the second close frees it, and from then on just the number
  // may be used.
  const int32_t handle = a->Handle();
  EXPECT_EQ(handle, 1);
  session.CloseDatabase(a, false);
  EXPECT_EQ(a->UseCount(), 1);
  EXPECT_EQ(session.DatabaseManagers().FindObject(handle), a);
  session.CloseDatabase(a, false);
  EXPECT_EQ(session.DatabaseManagers().FindObject(handle), nullptr);
  EXPECT_FALSE(session.GetHasOpenDirectories());
  // A manager nobody registered is left alone.
  session.CloseDatabase(nullptr, false);
}

TEST(SessionDatabases, The513thDatabaseIsRefused) {
  TTestEngine engine;
  // Distinct paths m0 to m511 make 512 separate managers; with one path the opens would share a
  // single one. The name "Memory" makes them in-memory databases.
  for (int i = 0; i < 512; ++i) engine.Session.OpenDatabase("Memory", "m" + std::to_string(i), {});
  try {
    // Registering raises before the use is counted, and the new manager is freed on the way out.
    engine.Session.OpenDatabase("Memory", "m512", {});
    FAIL() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Handle objects container capacity (512) exceeded");
  }
  // The failed open left nothing behind: a closed database frees a number for the next one.
  auto* first = static_cast<TNORVEXDatabaseManager*>(engine.Session.DatabaseManagers().FindObject(1));
  engine.Session.CloseDatabase(first, false);
  // Numbers 2 to 512 are still taken, so the new database gets the freed 1.
  EXPECT_EQ(engine.Session.OpenDatabase("Memory", "m512", {})->Handle(), 1);
}

TEST(SessionSettings, ProgressPercentAndPrivateDirectory) {
  TTestEngine engine;
  TNORVEXSessionManager& session = engine.Session;
  EXPECT_EQ(session.GetProgress(), 20);
  struct Case {
    uint16_t steps;
    uint16_t percent;
  };
  // The percentage is the whole part of 100 divided by the steps: 3 gives 33 and 101 gives 0. Zero
  // steps give 100, without a division by zero.
  for (const Case c : {Case{0, 100}, Case{1, 100}, Case{20, 5}, Case{3, 33}, Case{101, 0}}) {
    session.SetProgress(c.steps);
    EXPECT_EQ(session.GetProgressPercent(), c.percent) << c.steps;
  }
  EXPECT_EQ(session.GetPrivateDirectory(), OSGetTempDirectory());
  session.SetPrivateDirectory("  /var/tmp/work  ");
  EXPECT_EQ(session.GetPrivateDirectory(), "/var/tmp/work/");
  session.SetPrivateDirectory("");
  // An empty value clears the setting, and the getter then falls back to the current directory.
  EXPECT_EQ(session.GetPrivateDirectory(), AddBS(OSGetCurrentDirectory()));
  EXPECT_EQ(session.GetLockRetries(), 15);
  EXPECT_EQ(session.GetLockWait(), 100);
  EXPECT_EQ(session.GetLockProtocol(), TLockProtocol::lpPessimistic);
  EXPECT_FALSE(session.GetIsRemote());
  EXPECT_FALSE(session.GetIsServer());
}

// The tests compare the addresses of these two; what they return plays no part.
bool PasswordA(void*) { return true; }
bool PasswordB(void*) { return false; }

TEST(SessionSettings, InsideTheEngineSavesAndRestoresThePasswordPair) {
  TTestEngine engine;
  TNORVEXSessionManager& session = engine.Session;
  int a = 0, b = 0;
  session.SetPasswordCallback(&a, &PasswordA);
  session.SetInsideEngine(true);
  // A repeated value returns early, so the pair is saved once.
  session.SetInsideEngine(true);
  session.SetPasswordCallback(&b, &PasswordB);
  // Leaving puts back pair A and drops pair B, which was set while inside.
  session.SetInsideEngine(false);
  EXPECT_EQ(session.PasswordCallback().Func(), &PasswordA);
  EXPECT_EQ(session.PasswordCallback().Data(), &a);
  EXPECT_FALSE(session.SavePasswordCallback().Assigned());
}

TEST(SessionSettings, CallbacksAreRepointedAndInvokersWithoutOneChangeNothing) {
  TTestEngine engine;
  TNORVEXSessionManager& session = engine.Session;
  std::string path = "kept";
  session.DoGetPath("db", path);
  EXPECT_EQ(path, "kept");
  uint32_t rights = 7;
  session.DoGetRights("db", rights);
  EXPECT_EQ(rights, 7u);
  bool abort = true;
  // Starts as true so that an invoker that cleared it without a callback would be noticed.
  session.DoProcedureProgress("x", 5, abort);
  EXPECT_TRUE(abort);
  // Has no expectation of its own: without a callback the call just has to return, even with a
  // null manager.
  session.DoCheckRights(nullptr, 3);

  int oldData = 0, newData = 0;
  session.SetGetPathCallback(&oldData, [](void*, const std::string& name, std::string& p) {
    p = "/srv/" + name;
    return true;
  });
  session.DoGetPath("db", path);
  EXPECT_EQ(path, "/srv/db");
  session.SetLoginCallback(&oldData, [](void*, std::string&, std::string&) { return true; });
  session.SetPasswordCallback(&oldData, &PasswordA);
  // Changes the data pointers and leaves the functions as they are.
  session.CheckCallbacks(&newData);
  EXPECT_EQ(session.LoginCallback().Data(), &newData);
  EXPECT_EQ(session.PasswordCallback().Data(), &newData);
  // GetPath is the server's own and is not re-pointed.
  EXPECT_EQ(session.GetPathCallback().Data(), &oldData);
  // Inside the engine the saved pair is the application's: it is the one re-pointed.
  session.SetInsideEngine(true);
  // The pair was saved with &newData, is re-pointed to &oldData here and comes back with &oldData
  // below.
  session.CheckCallbacks(&oldData);
  EXPECT_EQ(session.SavePasswordCallback().Data(), &oldData);
  session.SetInsideEngine(false);
  EXPECT_EQ(session.PasswordCallback().Data(), &oldData);
}

TEST(SessionSettings, TheRequestLockIsReentrant) {
  TTestEngine engine;
  engine.Session.StartRemoteRequest();
  // A second start on the same thread would block for ever if the lock were not reentrant; each
  // start needs its own end.
  engine.Session.StartRemoteRequest();
  engine.Session.EndRemoteRequest();
  engine.Session.EndRemoteRequest();
}

}  // namespace
}  // namespace norvex
