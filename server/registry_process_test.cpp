// The server program with an application registry: its discovery answers for registered codes and the Install
// database it prepares at each start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/env_test_support.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_configuration.h"
#include "server/app_registry.h"
#include "server/procedures.h"
#include "server/server_log.h"
#include "server/settings.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::DiscoveryClient;
using test::SkelderProcess;

// Gives each test a fresh directory of its own, in which the server program's files and the "root"
// folder for its data are placed.
class SkelderRegistryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in the buffer itself, so the pattern is a modifiable string and
    // holds the real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_registry_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    // With an error code, a failed removal is ignored and does not throw out of TearDown.
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }
  std::filesystem::path Dir;
};

// Registers the code in the registry below the root, as a registering call would leave it, in this process.
void RegisterInProcess(const std::filesystem::path& root, const std::string& code,
                       const std::string& password = "586") {
  // Declared first and so destroyed last: the changed root stays in force until the runtime below
  // is gone. The tests call this helper while no server process is running on the directory.
  test::ScopedEnv corvessaRoot("CORVESSA_ROOT", root.c_str());
  TNORVEXRuntime runtime;
  TNORVEXEngine& engine = Engine();
  TSkelderLog log;
  TSkelderSettings settings;
  settings.RegistryPassword = password;
  const TProcedureHost host{engine, log, &settings, nullptr};
  const std::string folder = SkelderSupportingFolder();
  std::filesystem::create_directories(folder);
  // A failed assertion here leaves only this helper; the calling test goes on with the failure
  // recorded.
  ASSERT_TRUE(CreateAppRegistryTable(host, folder));
  // The registry was created with the same password through the host's settings, and the session
  // must know it before the table is opened.
  Session().AddPassword(password);
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName("AppRegistry");
  table.Open();
  table.Append();
  table.FieldByName("Code")->SetAsString(code);
  table.FieldByName("Description")->SetAsString("Zulu");
  // On disk this folder is "root/Corvessa" in the test's directory, so the backups of "ZUL Data"
  // are expected in "root/Corvessa/Backup/ZUL Data".
  table.FieldByName("Root Directory")->SetAsString("c:\\Corvessa");
  table.FieldByName("Backup Directory")->SetAsString("Backup");
  table.FieldByName("System Data Directory")->SetAsString("System");
  table.Post();
  table.Close();
}

// A table of one text column with one row, made in this process.
void MakeTableInProcess(const std::filesystem::path& folder, const std::string& name) {
  std::filesystem::create_directories(folder);
  TNORVEXRuntime runtime;
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder.string());
  table.SetTableName(name);
  table.FieldDefs().Add("Name", ftString, 20);
  table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  table.Open();
  table.Append();
  table.FieldByName("Name")->SetAsString("row");
  table.Post();
  table.Close();
}

// Reads the configuration file the server left on disk and counts the entries, because a mere
// search would not notice "Install" being added a second time.
int InstallDatabases(const SkelderProcess& server) {
  TNORVEXServerConfiguration config;
  config.SetFileName((server.ProgramDir() / "skelder.scf.scf").string());
  config.SetPassword("pyrnfelt");
  config.ReadFromFile();
  TNORVEXStringList names;
  config.GetAllDatabaseList(names);
  int count = 0;
  for (int i = 0; i < names.Count(); ++i) count += names.Get(i) == "Install" ? 1 : 0;
  return count;
}

TEST_F(SkelderRegistryProgram, RegisteredCodesAreFoundAndInstallIsPreparedOnce) {
  SkelderProcess server(Dir);
  RegisterInProcess(Dir / "root", "zul");
  // The second pass starts the server on the files left by the first, so "Install" exists already
  // and the count must still be 1.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(server.Start()) << server.Errors();
    DiscoveryClient client(server.ReplyPort);
    ASSERT_TRUE(client.Bound);
    struct Case {
      const char* code;
      const char* answer;
    };
    // The code was registered as "zul", so both spellings must be found. "ZULEXTRACODE" shows that
    // a registered code at the beginning of a longer one is not enough.
    for (const Case& c : {Case{"ZUL", "dbsFound:"}, Case{"zul", "dbsFound:"}, Case{"ZULEXTRACODE", "dbsFoundX:"},
                          Case{"ABC", "dbsFoundX:"}}) {
      SCOPED_TRACE(c.code);
      client.Send("127.0.0.1", server.HelloPort, std::string("Helloooo skelder:") + c.code);
      const std::string reply = client.Receive();
      // rfind from position 0 tests only the beginning of the reply. The colon in the expected
      // text matters: without it "dbsFound" would also match "dbsFoundX:".
      EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply;
    }
    server.Signal(SIGTERM);
    // The configuration is read only after the process has ended, when the server can no longer
    // write to it.
    ASSERT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(InstallDatabases(server), 1);
    EXPECT_TRUE(std::filesystem::exists(Dir / "root" / "Skelder Supporting Files" / "Installables.dat"));
  }
}

TEST_F(SkelderRegistryProgram, TheRegistryPasswordComesFromTheSettings) {
  SkelderProcess server(Dir);
  RegisterInProcess(Dir / "root", "ZUL", "n3w-key");
  struct Case {
    const char* settings;
    const char* answer;
  };
  // Both cases use the registry made above. Without the password entry the server falls back on
  // its default, which does not fit, and the code counts as unknown; with the entry the same code
  // is found.
  const Case cases[] = {{"", "dbsFoundX:"}, {"[Server Parameters]\nRegistry Password=n3w-key\n", "dbsFound:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Opening the stream empties the file of the previous case, and the temporary closes it before
    // the server starts.
    std::ofstream(server.ProgramDir() / "skelder.ini") << c.settings;
    ASSERT_TRUE(server.Start()) << server.Errors();
    DiscoveryClient client(server.ReplyPort);
    ASSERT_TRUE(client.Bound);
    client.Send("127.0.0.1", server.HelloPort, "Helloooo skelder:ZUL");
    const std::string reply = client.Receive();
    EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply;
    server.Signal(SIGTERM);
    ASSERT_EQ(server.WaitExit(), 0);
    // The password does not reach the log.
    EXPECT_EQ(SkelderProcess::ReadText(server.LogFile()).find("n3w-key"), std::string::npos);
  }
}

// The engine's scheduler (its period shortened) runs the backup events of the configuration; a stop while a
// backup that does not complete is being retried waits for it before the engine goes.
TEST_F(SkelderRegistryProgram, ScheduledBackupsRunOnTheServer) {
  SkelderProcess server(Dir);
  // This first run serves only to make the server write its configuration file, which is edited
  // below once the process has ended.
  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  RegisterInProcess(Dir / "root", "ZUL");
  const std::filesystem::path data = Dir / "root" / "Corvessa" / "Data";
  MakeTableInProcess(data, "Store");
  // The folder exists but holds no table, which brings about the "No files were found" error
  // awaited below.
  std::filesystem::create_directories(Dir / "root" / "Corvessa" / "Empty");
  {
    TNORVEXServerConfiguration config;
    config.SetFileName((server.ProgramDir() / "skelder.scf.scf").string());
    config.SetPassword("pyrnfelt");
    // The existing content is loaded first, so that WriteToFile adds to what the server wrote and
    // does not replace it.
    config.ReadFromFile();
    bool directoryError = false;
    ASSERT_TRUE(config.AddDatabase("ZUL Data", "ZUL: Retail", data.string(), directoryError));
    ASSERT_TRUE(config.AddDatabase("ZUL Empty", "ZUL: Empty", (Dir / "root" / "Corvessa" / "Empty").string(),
                                   directoryError));
    TNORVEXServerEvent once;
    once.RunType = rtOnce;
    once.EndDate = 100000;
    once.EndTime = 0.99999;
    // The text after "Backup:" is the name of a database added above. The events differ only in
    // name and description, so one object serves them all.
    for (const char* event : {"Backup:ZUL Data", "Backup:ZUL Empty", "Cleanup:x"}) {
      once.Description = event;
      ASSERT_TRUE(config.AddEvent(event, once));
    }
    config.WriteToFile();
  }
  // Set before Start, because a process receives its environment when it is launched.
  server.Environment["CORVESSA_SCHEDULER_PERIOD_MS"] = "200";
  ASSERT_TRUE(server.Start()) << server.Errors();
  const std::filesystem::path backups = Dir / "root" / "Corvessa" / "Backup" / "ZUL Data";
  // The user "Server" and the empty address tell an entry of the scheduler from one caused by a
  // client's call.
  const auto failureLogged = [&] {
    for (const TNORVEXLogEntry& e : server.LogEntries())
      if (e.Text == "Backup Error: No files were found to backup for database \"ZUL Empty\"." &&
          e.ClientUser == "Server" && e.ClientAddress.empty())
        return true;
    return false;
  };
  const auto archives = [&] {
    size_t count = 0;
    // The backup folder may not exist yet while the test is polling. With an error code the
    // iterator is then simply at its end, and the count is 0.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(backups, error))
      count += entry.path().extension() == ".dbz" ? 1 : 0;
    return count;
  };
  // Waits for both results, in whichever order they come, for at most 200 steps of 50 ms, about 10
  // seconds plus the time of the checks.
  for (int i = 0; i < 200 && (archives() == 0 || !failureLogged()); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Exactly one archive: a second would mean that the rtOnce event had run again in a later
  // scheduler period.
  EXPECT_EQ(archives(), 1u);
  EXPECT_TRUE(failureLogged());
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
}

}  // namespace
}  // namespace norvex
