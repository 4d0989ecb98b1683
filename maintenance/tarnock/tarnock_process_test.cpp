#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <filesystem>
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

 private:
  std::unique_ptr<test::ScopedEnv> FRunDir;
};

TEST_F(TarnockProcess, ASecondCopyBringsTheFirstToTheFrontAndEnds) {
  // This process plays the running copy: it holds the program's place and shows its window when asked.
  QWidget first;
  first.setObjectName("firstCopy");
  int raised = 0;
  TCheckPrevious running;
  ASSERT_FALSE(running.RestoreIfRunning(TarnockFile(), 1, [&] {
    ++raised;
    BringToFront(first);
  }));
  ASSERT_FALSE(first.isVisible());

  auto second = Runner();
  ASSERT_TRUE(second->SpawnCommand({TarnockFile()}));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (second->Running() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(second->WaitExit(std::chrono::seconds(5)), 0) << second->Errors();
  for (int i = 0; i < 20 && raised == 0; ++i) {
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(raised, 1);
  EXPECT_TRUE(first.isVisible());
  running.Release();
}

}  // namespace
}  // namespace norvex
