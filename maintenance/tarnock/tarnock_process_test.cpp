#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "hq/check_previous.h"
#include "maintenance/tarnock/core/tarnock_server_test_support.h"
#include "maintenance/tarnock/main_window.h"

namespace norvex {
namespace {

// The administrator program itself, beside the suite's server.
class TarnockProcess : public test::TarnockServerFixture {
 protected:
  static void SetUpTestSuite() { StartSuite(); }

  std::string TarnockFile() const { return (TheServer().ProgramDir() / "tarnock").string(); }

  void SetUp() override {
    test::TarnockServerFixture::SetUp();
    std::error_code error;
    std::filesystem::create_hard_link(NORVEX_PROGRAM_PATH, TarnockFile(), error);
    if (error && !std::filesystem::exists(TarnockFile()))
      std::filesystem::copy_file(NORVEX_PROGRAM_PATH, TarnockFile());
    std::filesystem::create_directories(Folder / "run");
    std::filesystem::permissions(Folder / "run", std::filesystem::perms::owner_all);
    FRunDir = std::make_unique<test::ScopedEnv>("XDG_RUNTIME_DIR", (Folder / "run").c_str());
  }

  void TearDown() override {
    FRunDir.reset();
    test::TarnockServerFixture::TearDown();
  }

  // A runner of the program with the server's environment, this test's folders and no display.
  std::unique_ptr<test::SkelderProcess> Runner() {
    auto runner = std::make_unique<test::SkelderProcess>(Folder / "runner", "Runner");
    runner->Environment = TheServer().Environment;
    runner->Environment["CORVESSA_SERVER_PORTS"] =
        std::to_string(TheServer().MainPort) + ":" + std::to_string(TheServer().AdminPort);
    runner->Environment["XDG_RUNTIME_DIR"] = (Folder / "run").string();
    runner->Environment["XDG_DATA_HOME"] = (Folder / "client" / "data").string();
    runner->Environment["XDG_CONFIG_HOME"] = (Folder / "client" / "config").string();
    runner->Environment["QT_QPA_PLATFORM"] = "offscreen";
    return runner;
  }

  // Runs the program while this process plays its running copy (it holds the program's place and shows its window
  // when asked): a copy that connected to the server brings the first to the front and ends with 0; one that
  // found no server ends with 1 first, and one still searching is stopped at the wait's end.
  void ExpectConnectsThenDefersToTheRunningCopy(const std::string& program, test::SkelderProcess& runner) {
    QWidget first;
    first.setObjectName("firstCopy");
    int raised = 0;
    TCheckPrevious running;
    ASSERT_FALSE(running.RestoreIfRunning(std::filesystem::canonical(program).string(), 1, [&] {
      ++raised;
      BringToFront(first);
    }));
    ASSERT_FALSE(first.isVisible());

    ASSERT_TRUE(runner.SpawnCommand({program}));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runner.Running() && std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(runner.WaitExit(std::chrono::seconds(5)), 0) << runner.Errors();
    for (int i = 0; i < 20 && raised == 0; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(raised, 1);
    EXPECT_TRUE(first.isVisible());
    running.Release();
  }

 private:
  std::unique_ptr<test::ScopedEnv> FRunDir;
};

TEST_F(TarnockProcess, ASecondCopyBringsTheFirstToTheFrontAndEnds) {
  ExpectConnectsThenDefersToTheRunningCopy(TarnockFile(), *Runner());
}

// Started by hand from a folder without the server, the administrator reaches the server on this computer that
// its discovery settings name ("LocalServer" in "DS.ini" of its per-user data folder), with no search.
TEST_F(TarnockProcess, ByHandItReachesTheLocalServerItsSettingsName) {
  const std::filesystem::path folder = Folder / "byhand";
  std::filesystem::create_directories(folder);
  std::filesystem::create_hard_link(TarnockFile(), folder / "tarnock");
  const std::filesystem::path settings = Folder / "client" / "data" / "byhand" / "DS.ini";
  std::filesystem::create_directories(settings.parent_path());
  std::ofstream(settings) << "[Database]\nLocalServer=1\n";
  auto runner = Runner();
  runner->SetDiscoveryTarget("127.0.0.1");  // a search would reach no server
  ExpectConnectsThenDefersToTheRunningCopy((folder / "tarnock").string(), *runner);
}

// cmake --install puts the programs and their files in one folder, linked from bin/: the administrator
// started through its link finds the server beside it and reaches the running one.
TEST_F(TarnockProcess, InstalledItFindsTheServerBesideIt) {
  const std::filesystem::path prefix = Folder / "prefix";
  test::SkelderProcess install(Folder / "installer", "Installer");
  ASSERT_TRUE(
      install.SpawnCommand({NORVEX_CMAKE_COMMAND, "--install", NORVEX_BUILD_DIR, "--prefix", prefix.string()}));
  ASSERT_EQ(install.WaitExit(std::chrono::seconds(60)), 0) << install.Output() << install.Errors();

  const std::filesystem::path folder = prefix / "lib" / "corvessa-hq";
  for (const char* file : {"skelder", "skelder.html", "corvessahq", "Pages/HomePage.htm", "Pages/ToolsPage.htm",
                           "Help/1598.htm", "morlish", "tarnock"}) {
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / file)) << file;
  }
  for (const char* program : {"skelder", "corvessahq", "morlish", "tarnock"}) {
    EXPECT_EQ(std::filesystem::canonical(prefix / "bin" / program), std::filesystem::canonical(folder / program))
        << program;
  }
  auto runner = Runner();
  runner->SetDiscoveryTarget("127.0.0.1");  // a search would reach no server
  ExpectConnectsThenDefersToTheRunningCopy((prefix / "bin" / "tarnock").string(), *runner);
}

}  // namespace
}  // namespace norvex
