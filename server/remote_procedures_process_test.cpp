// The server program's procedures called over the wire by a client's session, as the head office and the
// maintenance programs call them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/file_test_support.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

class SkelderRemoteProcedures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_remote_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
  }
  void TearDown() override {
    // Stopped by a signal while our sessions are still connected: the program ends without asking whether to
    // disconnect them (nobody would answer).
    if (Server != nullptr) {
      Server->Signal(SIGTERM);
      EXPECT_EQ(Server->WaitExit(), 0);
    }
    Sessions.clear();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // A session logged in as the user at the first try: the server has its users in place before its port opens.
  TNORVEXSession& Open(const std::string& name, const std::string& user, const std::string& password,
                       int port) {
    auto s = std::make_unique<TNORVEXSession>(nullptr);
    s->SetSessionName(name);
    s->SetSessionType(stRemote);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(port);
    s->SetRemoteEncryption(true);
    s->SetRemoteEncryptionPassword("qelmax7395");
    s->SetRemoteUser(user);
    s->SetRemotePassword(password);
    s->SetRemotePing(false);
    s->SetActive(true);
    Sessions.push_back(std::move(s));
    return *Sessions.back();
  }
  static TNORVEXParam* Call(TNORVEXSession& s, const std::string& procedure,
                            const std::map<std::string, std::string>& inputs = {}) {
    s.RemoteParams().Clear();
    for (const auto& [name, value] : inputs) s.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
    s.CallRemoteProcedure(procedure);
    return s.RemoteParams().FindParam("Result");
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
  std::unique_ptr<SkelderProcess> Server;
  std::vector<std::unique_ptr<TNORVEXSession>> Sessions;
};

TEST_F(SkelderRemoteProcedures, TheProceduresAnswerTheirCallers) {
  TNORVEXSession& suser = Open("SUserSession", "SUser", "grobuck", Server->MainPort);

  for (const char* name : {"GetDateTime", "gEtDaTeTiMe"}) {
    SCOPED_TRACE(name);
    TNORVEXParam* result = Call(suser, name);
    ASSERT_NE(result, nullptr);
    EXPECT_LT(std::fabs(result->AsDateTime() - LocalDateTimeNow()) * 86400.0, 1.0);
  }

  // ClearLog empties the text log and leaves the engine's binary log alone.
  std::map<std::filesystem::path, uintmax_t> binaryLogs;
  for (const auto& entry : std::filesystem::directory_iterator(Server->ProgramDir())) {
    if (entry.path().extension() == ".lgb") binaryLogs[entry.path()] = entry.file_size();
  }
  TNORVEXParam* cleared = Call(suser, "ClearLog");
  ASSERT_NE(cleared, nullptr);
  EXPECT_TRUE(cleared->AsBoolean());
  EXPECT_EQ(std::filesystem::file_size(Server->LogFile()), 0u);
  for (const auto& [path, size] : binaryLogs) EXPECT_EQ(std::filesystem::file_size(path), size) << path;

  // DeleteDB is the caller's right: refused to SUser, granted to the administrator while the flag holds.
  TNORVEXParam* refused = Call(suser, "DeleteDB", {{"DataName", "Nowhere"}});
  ASSERT_NE(refused, nullptr);
  EXPECT_FALSE(refused->AsBoolean());
  TNORVEXSession& admino = Open("AdminoSession", "Admino", "kwm5394Q640713", Server->MainPort);
  TNORVEXParam* granted = Call(admino, "DeleteDB", {{"DataName", "Nowhere"}});
  ASSERT_NE(granted, nullptr);
  EXPECT_TRUE(granted->AsBoolean());
  TNORVEXSession& admin = Open("AdminPortSession", "Admino", "kwm5394Q640713", Server->AdminPort);
  admin.ModifyRemoteUser("Admino", "", "Administrator", false, 2);
  TNORVEXParam* revoked = Call(admino, "DeleteDB", {{"DataName", "Nowhere"}});
  ASSERT_NE(revoked, nullptr);
  EXPECT_FALSE(revoked->AsBoolean());

  // An empty name answers the caller's own parameters.
  Call(suser, "DeleteDB", {{"DataName", ""}, {"Extra", "kept"}});
  EXPECT_EQ(suser.RemoteParams().FindParam("Result"), nullptr);
  ASSERT_NE(suser.RemoteParams().FindParam("Extra"), nullptr);
  EXPECT_EQ(suser.RemoteParams().FindParam("Extra")->AsString(), "kept");
}

// "RegApp" as the data creator sends it makes the application's user, who logs in with the setting's password
// and may not run the procedures kept for SUser.
TEST_F(SkelderRemoteProcedures, TheApplicationUserOfARegistrationLogsInWithoutSUsersProcedures) {
  TNORVEXSession& suser = Open("SUserSession", "SUser", "grobuck", Server->MainPort);
  TNORVEXParam* registered = Call(suser, "RegApp",
                                  {{"Code", "zul"},
                                   {"Description", "Zulu Retail"},
                                   {"Root Directory", "c:\\Corvessa"},
                                   {"System Data Directory", "System"},
                                   {"Backup Directory", "Backup"},
                                   {"Sample Data Directory", ""}});
  ASSERT_NE(registered, nullptr);
  EXPECT_EQ(registered->AsInteger(), 1);
  TNORVEXSession& zul = Open("ZulSession", "ZUL User", "grobuck", Server->MainPort);
  EXPECT_EQ(test::ErrorOf([&] { Call(zul, "ClearLog"); }), NORVEX_REMOTENOPROCEDURE);
  EXPECT_NE(Call(zul, "GetDateTime"), nullptr);
}

// Two clients (SUser holds two connections at most) call at the same moment, each on a connection served by a
// worker thread of its own: each registers an application of its own, then round after round registers, lists and
// prepares one that both share, and at last removes its own. The shared code is new to exactly one of them and no
// call fails: no duplicate record, no registry found half made, no database defined twice.
TEST_F(SkelderRemoteProcedures, TwoClientsRegisterAndPrepareAtOnce) {
  constexpr int kRounds = 2;
  TNORVEXSession* clients[2] = {&Open("Client0", "SUser", "grobuck", Server->MainPort),
                                &Open("Client1", "SUser", "grobuck", Server->MainPort)};
  std::mutex failuresLock;
  std::vector<std::string> failures;
  const auto fail = [&](const std::string& text) {
    std::lock_guard<std::mutex> hold(failuresLock);
    failures.push_back(text);
  };
  const auto regApp = [](TNORVEXSession& s, const std::string& code) {
    return Call(s, "RegApp",
                {{"Code", code},
                 {"Description", code + " Retail"},
                 {"Root Directory", "c:\\Corvessa\\" + code},
                 {"System Data Directory", "System"},
                 {"Backup Directory", "Backup"},
                 {"Sample Data Directory", "Sample"}})
        ->AsInteger();
  };
  std::atomic<int> sharedAdded{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 2; ++c) {
    threads.emplace_back([&, c] {
      TNORVEXSession& s = *clients[c];
      const std::string own = "OW" + std::to_string(c);
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      try {
        if (regApp(s, own) != 1) fail(own + " was not new");
        for (int round = 0; round < kRounds; ++round) {
          const std::string trace = own + " round " + std::to_string(round);
          const int32_t shared = regApp(s, "SHR");
          if (shared == 1) ++sharedAdded;
          else if (shared != 3) fail(trace + ": RegApp SHR answered " + std::to_string(shared));
          const std::string list = Call(s, "GetAppRegList")->AsString();
          for (const std::string& code : {own, std::string("SHR")})
            if (list.find("\t" + code + "\r\n") == std::string::npos) fail(trace + ": " + code + " not listed");
          if (!Call(s, "SetupDB", {{"Code", "SHR"}, {"DataName", "SHR Data"}, {"Description", "Data"},
                                   {"Directory", "Data"}})
                   ->AsBoolean())
            fail(trace + ": SetupDB SHR");
        }
        if (Call(s, "UnRegApp", {{"Code", own}})->AsInteger() != 1) fail(own + " was not found");
      } catch (const std::exception& e) {
        fail(own + ": " + e.what());
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, std::vector<std::string>{});
  EXPECT_EQ(sharedAdded.load(), 1);
  EXPECT_EQ(Call(*clients[0], "GetAppRegList")->AsString(), "SHR Retail\tSHR\r\n");
}

}  // namespace
}  // namespace norvex
