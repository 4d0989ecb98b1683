// Several clients calling the server program's procedures at the same moment, each on a connection of its own
// served by a worker thread of its own: the registry, the configuration and the sessions the handlers make are
// shared by those threads. A fault between them shows as an error answer, a crash of the server, or a sanitizer's
// report on its standard error (the server's exit status then is not 0).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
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
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

// SUser may hold two connections at once.
constexpr int kClients = 2;

class SkelderConcurrentClients : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_clients_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
  }
  void TearDown() override {
    if (Server != nullptr) {
      Server->Signal(SIGTERM);
      EXPECT_EQ(Server->WaitExit(), 0) << Server->Errors();
      const std::string errors = Server->Errors();
      for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "runtime error"})
        EXPECT_EQ(errors.find(report), std::string::npos) << errors;
    }
    Server.reset();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // The procedure's answer, its string parameters given; an error of the call is kept in Failures.
  TNORVEXParam* Call(TNORVEXSession& s, const std::string& procedure,
                     const std::map<std::string, std::string>& inputs = {}) {
    s.RemoteParams().Clear();
    for (const auto& [name, value] : inputs) s.RemoteParams().CreateParam(ftString, name)->SetAsString(value);
    try {
      s.CallRemoteProcedure(procedure);
    } catch (const std::exception& e) {
      Fail(s.SessionName() + " " + procedure + ": " + e.what());
      return nullptr;
    }
    TNORVEXParam* result = s.RemoteParams().FindParam("Result");
    if (result == nullptr) Fail(s.SessionName() + " " + procedure + ": no result");
    return result;
  }
  int32_t RegApp(TNORVEXSession& s, const std::string& code) {
    TNORVEXParam* result = Call(s, "RegApp",
                                {{"Code", code},
                                 {"Description", code + " Retail"},
                                 {"Root Directory", "c:\\Corvessa\\" + code},
                                 {"System Data Directory", "System"},
                                 {"Backup Directory", "Backup"},
                                 {"Sample Data Directory", "Sample"}});
    return result != nullptr ? result->AsInteger() : -1;
  }
  int32_t UnRegApp(TNORVEXSession& s, const std::string& code) {
    TNORVEXParam* result = Call(s, "UnRegApp", {{"Code", code}});
    return result != nullptr ? result->AsInteger() : -1;
  }
  bool SetupDB(TNORVEXSession& s, const std::string& code, const std::string& dataName) {
    TNORVEXParam* result =
        Call(s, "SetupDB", {{"Code", code}, {"DataName", dataName}, {"Description", "Data"}, {"Directory", "Data"}});
    return result != nullptr && result->AsBoolean();
  }
  std::string RegList(TNORVEXSession& s) {
    TNORVEXParam* result = Call(s, "GetAppRegList");
    return result != nullptr ? result->AsString() : std::string();
  }

  void Fail(const std::string& text) {
    std::lock_guard<std::mutex> hold(FailuresLock);
    Failures.push_back(text);
  }

  // Runs the body once per client, all at once, each with a session of its own as SUser.
  template <typename TBody>
  void RunClients(TBody body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&, c] {
        try {
          auto s = test::OpenSkelderSession(Server->MainPort, "SUser", "Client" + std::to_string(c));
          // The clients start their calls together.
          ++ready;
          while (ready.load() < kClients) std::this_thread::yield();
          body(*s, c);
          s->SetActive(false);
        } catch (const std::exception& e) {
          ++ready;
          Fail("client " + std::to_string(c) + ": " + e.what());
        }
      });
    }
    for (std::thread& t : clients) t.join();
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
  std::unique_ptr<SkelderProcess> Server;
  std::mutex FailuresLock;
  std::vector<std::string> Failures;
};

// Every client registers an application of its own, then round after round registers, lists and prepares one
// that they all share, and at last removes its own. The shared code is new to exactly one of them; no call fails.
TEST_F(SkelderConcurrentClients, RegistrationsAndDatabasesOfManyClientsAtOnce) {
  constexpr int kRounds = 2;
  std::atomic<int> sharedAdded{0};
  RunClients([&](TNORVEXSession& s, int c) {
    const std::string own = "OW" + std::to_string(c);
    if (RegApp(s, own) != 1) Fail(s.SessionName() + ": RegApp " + own + " was not new");
    for (int round = 0; round < kRounds; ++round) {
      const std::string trace = s.SessionName() + " round " + std::to_string(round);
      const int32_t shared = RegApp(s, "SHR");
      if (shared == 1) ++sharedAdded;
      else if (shared != 3) Fail(trace + ": RegApp SHR answered " + std::to_string(shared));
      const std::string list = RegList(s);
      for (const std::string& code : {own, std::string("SHR")})
        if (list.find("\t" + code + "\r\n") == std::string::npos) Fail(trace + ": " + code + " not listed");
      if (!SetupDB(s, "SHR", "SHR Data")) Fail(trace + ": SetupDB SHR");
    }
    if (UnRegApp(s, own) != 1) Fail(s.SessionName() + ": UnRegApp " + own + " was not found");
  });
  EXPECT_EQ(Failures, std::vector<std::string>{});
  EXPECT_EQ(sharedAdded.load(), 1);
  auto s = test::OpenSkelderSession(Server->MainPort, "SUser", "Reader");
  EXPECT_EQ(RegList(*s), "SHR Retail\tSHR\r\n");
  s->SetActive(false);
}

}  // namespace
}  // namespace norvex
