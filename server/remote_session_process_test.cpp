// A client's remote session against the server program in a process of its own: names beyond ASCII made on the
// administration port and used to log in and open, refusals that name where the server is, a delimited
// import into a remote table that skips a column, and many busy clients beside the server's session sweeps.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/error_codes.h"
#include "engine/server/server_configuration.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/server_admin.h"
#include "platform/base/strings.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

constexpr const char* kAdminUser = "Admino";
constexpr const char* kAdminPassword = "kwm5394Q640713";

// What a refused call raised: its code, the server's location it names and its message.
struct TRefusal {
  uint16_t Code = 0;
  std::string RemoteName;
  std::string Message;
};

TRefusal RefusalOf(const std::function<void()>& call) {
  TRefusal refusal;
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    refusal = {e.FErrorCode, e.FErrorRemoteName, e.what()};
  }
  return refusal;
}

class SkelderRemoteSession : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_session_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
  }
  void TearDown() override {
    if (Server != nullptr && Server->Running()) {
      Server->Signal(SIGTERM);
      EXPECT_EQ(Server->WaitExit(), 0);
    }
    Sessions.clear();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // A remote session as the user on the port, not yet started.
  TNORVEXSession& Make(const std::string& name, const std::string& user, const std::string& password, int port) {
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
    Sessions.push_back(std::move(s));
    return *Sessions.back();
  }
  TNORVEXSession& Open(const std::string& name, const std::string& user, const std::string& password, int port) {
    TNORVEXSession& s = Make(name, user, password, port);
    s.SetActive(true);
    return s;
  }
  TNORVEXSession& Administrator() { return Open("Administration", kAdminUser, kAdminPassword, Server->AdminPort); }

  // A database of the server in a new folder of the test, every right of it given to the user.
  std::filesystem::path AddDatabase(TNORVEXSession& admin, const std::string& name, const std::string& user) {
    const std::filesystem::path folder = Dir / ("db " + std::to_string(++Databases));
    std::filesystem::create_directories(folder);
    admin.AddRemoteDatabase(name, "", folder.string());
    TDatabaseRights rights;
    for (int r = drRead; r <= drRestore; ++r) rights.Include(static_cast<TDatabaseRight>(r));
    admin.AddRemoteDatabaseUser(name, user, rights);
    return folder;
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
  std::unique_ptr<SkelderProcess> Server;
  std::vector<std::unique_ptr<TNORVEXSession>> Sessions;
  int Databases = 0;
};

// A user, password and database named beyond ASCII through the administration port log in and open on the main
// port, and the server keeps them in its own code page; the administrator who gives himself such a password logs
// in with it again.
TEST_F(SkelderRemoteSession, NamesBeyondAsciiWorkBothWays) {
  TNORVEXSession& admin = Administrator();
  admin.AddRemoteUser("Jürgen", "pässwort", "Bäcker", false, 5);
  AddDatabase(admin, "Bäckerei", "Jürgen");

  TNORVEXSession& baker = Open("Baker", "Jürgen", "pässwort", Server->MainPort);
  EXPECT_EQ(baker.GetCurrentRemoteUser(), "Jürgen");
  std::vector<std::string> names;
  baker.GetRemoteDatabaseNames(names);
  EXPECT_EQ(names, std::vector<std::string>{"Bäckerei"});
  TNORVEXDatabase shop(nullptr);
  shop.SetSessionName("Baker");
  shop.SetDatabaseName("Shop");
  shop.SetRemoteDatabase("Bäckerei");
  EXPECT_NO_THROW(shop.Open());
  EXPECT_TRUE(shop.Connected());
  shop.Close();

  admin.ModifyRemoteUser(kAdminUser, "Schlüssel", "Administrator", true, 2);
  EXPECT_NO_THROW(Open("Administration again", kAdminUser, "Schlüssel", Server->AdminPort));

  Sessions.clear();
  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);
  TNORVEXServerConfiguration config;
  config.SetFileName((Server->ProgramDir() / "skelder.scf.scf").string());
  config.SetPassword("pyrnfelt");
  config.ReadFromFile();
  EXPECT_TRUE(config.LoginUser("J\xFCrgen", "p\xE4sswort"));
  EXPECT_TRUE(config.LoginUser(kAdminUser, "Schl\xFCssel"));
  std::string description;
  std::string path;
  EXPECT_TRUE(config.GetDatabase("B\xE4""ckerei", description, path));
}

// A refused connection, login and reconnection name the server by its address and port; the reconnection is
// refused because the server was restarted and no longer knows the session.
TEST_F(SkelderRemoteSession, RefusalsNameTheServersAddressAndPort) {
  const std::string location = "127.0.0.1:" + std::to_string(Server->MainPort);
  TNORVEXSession& admin = Administrator();
  bool denyLogins = false;
  uint16_t maxConnections = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string temporary;
  std::vector<std::string> authorized, blocked;
  admin.GetRemoteConfig(denyLogins, maxConnections, timeout, deadInterval, deadExpires, maxDead, temporary,
                        authorized, blocked);
  const auto setMaxConnections = [&](uint16_t count) {
    admin.ModifyRemoteConfig(denyLogins, count, timeout, deadInterval, deadExpires, maxDead, temporary, authorized,
                             blocked);
  };

  setMaxConnections(1);
  TNORVEXSession& first = Open("First", "SUser", "grobuck", Server->MainPort);
  TNORVEXSession& second = Make("Second", "SUser", "grobuck", Server->MainPort);
  const TRefusal connection = RefusalOf([&] { second.Open(); });
  setMaxConnections(maxConnections);

  TNORVEXSession& wrong = Make("Wrong", "SUser", "not it", Server->MainPort);
  wrong.SetOnRemoteLogin([](TNORVEXBaseObject*, std::string& user, std::string& password, bool& continueIt) {
    user = "SUser";
    password = "still not it";
    continueIt = true;
  });
  const TRefusal login = RefusalOf([&] { wrong.Open(); });

  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);
  ASSERT_TRUE(Server->Spawn({"/SP" + std::to_string(Server->MainPort), "/AP" + std::to_string(Server->AdminPort),
                             "/SA127.0.0.1", "/AA127.0.0.1"},
                            false));
  ASSERT_TRUE(Server->WaitReady()) << Server->Errors();
  std::vector<std::string> names;
  const TRefusal reconnection = RefusalOf([&] { first.GetRemoteDatabaseNames(names); });

  struct Case {
    const char* what;
    const TRefusal& refusal;
    uint16_t code;
  };
  for (const Case& c : {Case{"connection", connection, NORVEX_REMOTEMAXCONNECT},
                        Case{"login", login, NORVEX_REMOTEINVLOGIN},
                        Case{"reconnection", reconnection, NORVEX_REMOTECONNECT}}) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.refusal.Code, c.code);
    EXPECT_EQ(c.refusal.RemoteName, location);
    EXPECT_NE(c.refusal.Message.find("the database server at '" + location + "'"), std::string::npos)
        << c.refusal.Message;
  }
}

// A remote import whose field list names a column without a field leaves that column out, as a local import
// does.
TEST_F(SkelderRemoteSession, ARemoteImportSkipsAColumnWithoutAField) {
  TNORVEXSession& admin = Administrator();
  const std::filesystem::path folder = AddDatabase(admin, "Shop", "SUser");
  Open("Clerk", "SUser", "grobuck", Server->MainPort);
  TNORVEXDatabase shop(nullptr);
  shop.SetSessionName("Clerk");
  shop.SetDatabaseName("ShopDB");
  shop.SetRemoteDatabase("Shop");
  shop.Open();
  shop.Execute("CREATE TABLE Fruit (Name VARCHAR(20), Qty INTEGER)");
  {
    std::ofstream out(folder / "fruit.csv", std::ios::binary);
    out << "kiwi,junk,7\r\n\"fig, dried\",\"more junk\",8\r\n";
  }
  TNORVEXTable fruit(nullptr);
  fruit.SetSessionName("Clerk");
  fruit.SetDatabaseName("ShopDB");
  fruit.SetTableName("Fruit");
  fruit.Open();
  TStringList fields;
  for (const char* name : {"Name", "", "Qty"}) fields.Add(name);
  fruit.ImportTable("fruit.csv", ',', false, &fields, "", "", '.');
  std::vector<std::string> rows;
  for (fruit.First(); !fruit.Eof(); fruit.Next())
    rows.push_back(fruit.FieldByName("Name")->AsString() + "=" + std::to_string(fruit.FieldByName("Qty")->AsInteger()));
  EXPECT_EQ(rows, (std::vector<std::string>{"kiwi=7", "fig, dried=8"}));
  fruit.Close();
  shop.Close();
}

// Gives every thread of the process the processor set; threads it starts later inherit it.
bool SetProcessors(pid_t pid, const cpu_set_t& set) {
  bool any = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    if (sched_setaffinity(std::stoi(task.path().filename().string()), sizeof(set), &set) != 0) return false;
    any = true;
  }
  return any;
}

// The server's sweeps (lost transactions every second, dead sessions every second here) pass over every
// session while many clients keep their own busy, the server crowded onto one processor so that a sweep often
// loses it. A sweep must never keep a client's request from its session: each request is answered, none
// refused with 10243 "Cannot lock the session".
TEST_F(SkelderRemoteSession, SweepsNeverRefuseBusyClients) {
  constexpr int kClients = 16;
  constexpr auto kRun = std::chrono::milliseconds(2500);
  TNORVEXSession& admin = Administrator();
  bool denyLogins = false;
  uint16_t maxConnections = 0, timeout = 0, deadInterval = 0, deadExpires = 0, maxDead = 0;
  std::string temporary;
  std::vector<std::string> authorized, blocked;
  admin.GetRemoteConfig(denyLogins, maxConnections, timeout, deadInterval, deadExpires, maxDead, temporary,
                        authorized, blocked);
  admin.ModifyRemoteConfig(denyLogins, kClients + 8, timeout, 1, deadExpires, maxDead, temporary, authorized,
                           blocked);
  admin.AddRemoteUser("Busy", "qorpelt", "", false, kClients + 8);
  std::vector<TNORVEXSession*> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(&Make("Busy " + std::to_string(c), "Busy", "qorpelt", Server->MainPort));
  {
    // The logins check the password the slow way: side by side they take a fraction of the time.
    std::vector<std::thread> logins;
    for (TNORVEXSession* client : clients) logins.emplace_back([client] { client->SetActive(true); });
    for (std::thread& login : logins) login.join();
  }
  for (TNORVEXSession* client : clients) ASSERT_TRUE(client->Active());
  // The server and its clients share one processor, so that a sweep often loses it.
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof(all), &all), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&one) == 0; ++cpu)
    if (CPU_ISSET(cpu, &all)) CPU_SET(cpu, &one);
  ASSERT_TRUE(SetProcessors(Server->Pid(), one));
  ASSERT_TRUE(SetProcessors(getpid(), one));

  std::atomic<int64_t> answered{0};
  std::vector<std::string> failures(kClients);
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  const auto end = std::chrono::steady_clock::now() + kRun;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      try {
        while (std::chrono::steady_clock::now() < end) {
          clients[c]->GetRemoteUTCDateTime();
          ++answered;
        }
      } catch (const std::exception& e) {
        failures[c] = e.what();
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_TRUE(SetProcessors(getpid(), all));
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
  EXPECT_GT(answered.load(), kClients);
}

}  // namespace
}  // namespace norvex
