#pragma once

// One server program for a whole test suite (its start is the slow part), the folders and environment this
// process shares with it, and a fresh client folder for each test. The programs' server fixtures build on it.
//
// The includer names the server program: NORVEX_PROGRAM_PATH, as for skelder_process_test_support.h, must be
// the server's path where this header is first included.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/foundation/env_test_support.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace test {

class SkelderSuiteFixture : public ::testing::Test {
 protected:
  // Makes the suite's folder <temp>/<prefix>_<pid>_<suite> afresh and the server in it, in its folder
  // programFolder, not yet started; this process maps the "c:\" folders below the server's root too, so that it
  // finds the same files.
  static SkelderProcess& PrepareSuiteServer(const std::string& prefix, const std::string& programFolder) {
    SuiteFolder() = std::filesystem::temp_directory_path() /
                    (prefix + "_" + std::to_string(getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_suite()->name());
    std::filesystem::remove_all(SuiteFolder());
    Server() = std::make_unique<SkelderProcess>(SuiteFolder() / "server", programFolder);
    SuiteEnv().push_back(
        std::make_unique<ScopedEnv>("CORVESSA_ROOT", Server()->Environment["CORVESSA_ROOT"].c_str()));
    return *Server();
  }

  // Starts the prepared server with the words; once it listens, this process's programs reach it through the
  // server ports and discovery settings. False, and no server, when it did not start.
  static bool StartSuiteServer(const std::vector<std::string>& words) {
    if (!Server()->Start(words)) {
      Server().reset();
      return false;
    }
    const std::string ports = std::to_string(Server()->MainPort) + ":" + std::to_string(Server()->AdminPort);
    SuiteEnv().push_back(std::make_unique<ScopedEnv>("CORVESSA_SERVER_PORTS", ports.c_str()));
    SuiteEnv().push_back(
        std::make_unique<ScopedEnv>("CORVESSA_DISCOVERY", Server()->Environment["CORVESSA_DISCOVERY"].c_str()));
    return true;
  }

  static void TearDownTestSuite() {
    Server().reset();
    while (!SuiteEnv().empty()) SuiteEnv().pop_back();
    std::filesystem::remove_all(SuiteFolder());
  }

  // Each test's folder test<n> below the suite's, with the client's data and settings folders.
  void SetUp() override {
    ASSERT_TRUE(Server() != nullptr) << "the server did not start";
    static int tests = 0;
    FTestNumber = ++tests;
    Folder = SuiteFolder() / ("test" + std::to_string(FTestNumber));
    std::filesystem::create_directories(Folder / "client");
    FDataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (Folder / "client" / "data").c_str());
    FConfigHome = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (Folder / "client" / "config").c_str());
    // This test's clients pin the suite server's certificate in its own client folder, where discovery keeps
    // them too (an earlier test's folder is gone).
    TNORVEXTlsClientSettings tls = TlsClientSettings();
    tls.PinFolder = (Folder / "client").string();
    SetTlsClientSettings(tls);
    FRuntime = std::make_unique<TNORVEXRuntime>();
  }

  void TearDown() override {
    FRuntime.reset();
    FConfigHome.reset();
    FDataHome.reset();
    std::error_code error;
    std::filesystem::remove_all(Folder, error);
  }

  // Runs SQL on a local folder (the test process's default session).
  static void Sql(const std::string& folder, const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(folder);
    query.SetSQLText(text);
    query.ExecSQL();
  }

  static std::unique_ptr<SkelderProcess>& Server() {
    static std::unique_ptr<SkelderProcess> server;
    return server;
  }
  static std::filesystem::path& SuiteFolder() {
    static std::filesystem::path folder;
    return folder;
  }
  int TestNumber() const { return FTestNumber; }

  std::filesystem::path Folder;

 private:
  static std::vector<std::unique_ptr<ScopedEnv>>& SuiteEnv() {
    static std::vector<std::unique_ptr<ScopedEnv>> env;
    return env;
  }

  int FTestNumber = 0;
  std::unique_ptr<ScopedEnv> FDataHome, FConfigHome;
  std::unique_ptr<TNORVEXRuntime> FRuntime;
};

}  // namespace test
}  // namespace norvex
