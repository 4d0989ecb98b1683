// scripts/run-skelder, the script behind make run, with the test's program in place of an optimised build.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "norvex_source_dir.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::FreeLoopbackPort;
using test::LoopbackAccepts;
using test::SkelderProcess;

// Two runs of the script share one root. The first keeps serving while the second is checked, so
// the order of the steps matters: stopping the first any earlier would let the second start a
// server of its own.
TEST(RunSkelder, ForegroundServerOnALoopbackRoot) {
  std::string pattern = (std::filesystem::temp_directory_path() / "run_skelder_XXXXXX").string();
  // mkdtemp fills in the six X's within the string itself, so the pattern is the name of a real
  // folder only after this call.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string script = std::string(NORVEX_SOURCE_DIR) + "/scripts/run-skelder";
  const std::string root = (dir / "data" / "corvessa").string();

  // Used for both servers. A run picks two free ports of its own, so the second run cannot end
  // merely because its ports are taken.
  const auto run = [&](SkelderProcess& server) {
    server.Environment["CORVESSA_ROOT"] = "";  // the root comes from XDG_DATA_HOME
    server.Environment["CORVESSA_SKELDER"] = NORVEX_PROGRAM_PATH;
    server.MainPort = FreeLoopbackPort(SOCK_STREAM);
    server.AdminPort = FreeLoopbackPort(SOCK_STREAM);
    // The script takes the ports as one string, such as "/SP4000 /AP4001" for ports 4000 and 4001.
    server.Environment["ARGS"] = "/SP" + std::to_string(server.MainPort) + " /AP" + std::to_string(server.AdminPort);
    return server.SpawnCommand({"/bin/bash", script});
  };

  SkelderProcess first(dir, "scratch");
  ASSERT_TRUE(run(first));
  ASSERT_TRUE(first.WaitReady()) << first.Output() << first.Errors();
  EXPECT_TRUE(std::filesystem::is_regular_file(root + "/Skelder/skelder"));
  const std::string printed = first.Output();
  const std::string main = std::to_string(first.MainPort);
  const std::string admin = std::to_string(first.AdminPort);
  // The pieces are looked for one by one, so text between them and their order are not checked.
  // The plain literals are wrapped in std::string because the braced list needs one element type.
  for (const std::string& line :
       {"Database server root: " + root + "\n",
        "Connect to 127.0.0.1 port " + main + " (main) and 127.0.0.1 port " + admin + " (administration).\n",
        std::string("Users: Admino (administrator) and SUser;"), std::string("Stop with Ctrl-C (or SIGTERM).\n")}) {
    SCOPED_TRACE(line);
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
  }
  // The administrator's password must not show up in what the script prints.
  EXPECT_EQ(printed.find("kwm5394Q640713"), std::string::npos);

  // A second run on the same root says that the server runs.
  SkelderProcess second(dir, "scratch");
  ASSERT_TRUE(run(second));
  EXPECT_EQ(second.WaitExit(), 0);
  // The whole output is compared, so a further line from the second run would fail here.
  EXPECT_EQ(second.Output(), "The database server already runs from " + root + "/Skelder\n");

  first.Signal(SIGINT);
  EXPECT_EQ(first.WaitExit(), 0);
  // The exit code alone speaks for the spawned command; the closed port shows that no server was
  // left listening behind it.
  EXPECT_FALSE(LoopbackAccepts(first.MainPort));
  EXPECT_TRUE(std::filesystem::exists(root + "/Skelder/skelder.scf.scf"));
  std::filesystem::remove_all(dir);
}

TEST(RunSkelder, ExistingRootIsReused) {
  std::string pattern = (std::filesystem::temp_directory_path() / "run_skelder_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string root = (dir / "given").string();
  std::filesystem::create_directories(root + "/Skelder");
  // The unnamed stream is closed at the end of this statement, so the settings are on disk before
  // the script runs.
  std::ofstream(root + "/Skelder/skelder.ini") << "[Server Parameters]\nServer Name=Kept\n";

  SkelderProcess server(dir, "scratch");
  server.Environment["CORVESSA_ROOT"] = root;
  server.Environment["CORVESSA_SKELDER"] = NORVEX_PROGRAM_PATH;
  server.MainPort = FreeLoopbackPort(SOCK_STREAM);
  server.AdminPort = FreeLoopbackPort(SOCK_STREAM);
  server.Environment["ARGS"] = "/SP" + std::to_string(server.MainPort) + " /AP" + std::to_string(server.AdminPort);
  ASSERT_TRUE(server.SpawnCommand({"/bin/bash", std::string(NORVEX_SOURCE_DIR) + "/scripts/run-skelder"}));
  ASSERT_TRUE(server.WaitReady()) << server.Output() << server.Errors();
  EXPECT_NE(server.Output().find("Database server root: " + root + "\n"), std::string::npos) << server.Output();
  server.Signal(SIGINT);
  EXPECT_EQ(server.WaitExit(), 0);
  // The settings file of the root was read: the log is named after the server name it gives.
  EXPECT_TRUE(std::filesystem::exists(root + "/Skelder/kept.log"));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norvex
