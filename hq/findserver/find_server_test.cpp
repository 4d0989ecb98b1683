/*
 * Tests the discovery of a data server from end to end, with the network, clock, dialogs and
 * settings folder replaced. Each Execute test fills an ExecuteRig, passes its seams to the call,
 * and then compares the returned address, the recorded questions, warnings and unregister calls,
 * and the files left in the folder. The search runs only inside the RunModal seam, where the
 * script moves the fake clock and delivers replies, so a test must set its script before the call.
 * The last tests cover the connection after an abort, the secrets provider and the computer's real
 * adapters.
 */
#include "hq/findserver/find_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/env_test_support.h"
#include "hq/findserver/discovery_settings.h"
#include "hq/findserver/discovery_test_support.h"
#include "platform/base/profile.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every "\r\n", so the comparisons are byte for byte. A file that cannot be
// opened reads as an empty string, which is why a test that must tell missing from empty asks
// fs::exists first.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Execute with the window replaced by a script that drives the search through fake datagrams and a fake clock.
class ExecuteRig {
 public:
  ExecuteRig() {
    // The process id separates test programs running at the same time, and the counter separates
    // several rigs within one process. Clearing the folder first removes leftovers of an earlier
    // process that had the same id.
    Folder = fs::temp_directory_path() /
             ("findserver_" + std::to_string(getpid()) + "_" + std::to_string(++FCount));
    fs::remove_all(Folder);
    fs::create_directories(Folder);
  }
  ~ExecuteRig() { fs::remove_all(Folder); }

  void WriteSettings(const std::string& code, const std::string& text) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // Execute reads the file. An empty code gives "DS.ini".
    std::ofstream(Folder / (code + "DS.ini"), std::ios::binary) << text;
  }
  TProfile Settings(const std::string& code) const { return TProfile((Folder / (code + "DS.ini")).string()); }

  // The lambdas hold the rig's address, so the rig must outlive the seams. They read the fields
  // when called, so a later change to Answer or Script still takes effect.
  TFindServerSeams Seams() {
    TFindServerSeams seams;
    seams.Folder = Folder.string();
    seams.Adapters = [this] { return Adapters; };
    seams.LocalComputerName = [] { return std::string("THISPC"); };
    seams.Clock = [this] { return Rig.Clock.Now; };
    // Stands in for the window's modal loop. Transport and timer must be in place before Start,
    // and the search must be closed once the script returns, because no further events will come.
    seams.RunModal = [this](TDiscoverySearch& search) {
      ++Windows;
      // The transport gets the address of the clock's time rather than a copy, so it follows every
      // advance.
      Rig.Transport.Now = &Rig.Clock.Now;
      search.Host.Transport = &Rig.Transport;
      search.Host.Timer = &Rig.Clock;
      search.Host.CloseWindow = [] {};
      search.Start();
      if (Script) Script(search);
      EXPECT_TRUE(search.Closed) << "the window did not close";
      Search = &search;
    };
    seams.ShowMessage = [this](const std::string& text) { Messages.push_back(text); };
    seams.ShowWarning = [this](const std::string& text) { Warnings.push_back(text); };
    seams.AskYesNo = [this](const std::string& text) {
      Questions.push_back(text);
      return Answer;
    };
    seams.Unregister = [this](const std::string& address, int32_t port, const std::string& code) {
      // Recorded before the throw, so a failing call still appears in Unregistered.
      Unregistered.emplace_back(address, port, code);
      if (address == FailingAddress) throw std::runtime_error("Cannot connect to the server");
    };
    return seams;
  }

  // Replies at 1 s; then, when choose >= 0, the list's row is chosen with a double click.
  void ReplyThenChoose(std::vector<std::pair<std::string, std::string>> replies, int choose) {
    // The replies are captured by value because the script runs later, inside Execute, when the
    // caller's temporary list is gone. The wait of 750 ms after the replies lets the search finish
    // by itself. With a single reply it closes without a click, so the click is made only if it is
    // still open.
    Script = [this, replies, choose](TDiscoverySearch& search) {
      Rig.Clock.Advance(1000, search);
      for (const auto& [sender, text] : replies) search.ReplyArrived(text, sender);
      Rig.Clock.Advance(750, search);
      if (!search.Closed && choose >= 0) search.DoubleClickRow(choose);
    };
  }

  fs::path Folder;
  test::SearchRig Rig;
  std::vector<std::string> Adapters;
  std::function<void(TDiscoverySearch&)> Script;
  TDiscoverySearch* Search = nullptr;
  // Counts the runs of the modal seam; 0 proves that the search was skipped.
  int Windows = 0;
  // The reply given to every yes/no question of the rig.
  bool Answer = true;
  std::string FailingAddress;
  std::vector<std::string> Messages, Warnings, Questions;
  std::vector<std::tuple<std::string, int32_t, std::string>> Unregistered;

 private:
  // Shared by all rigs of the process; see the folder name.
  static inline int FCount = 0;
};

// A reply carries the server name, main port, administration port and version. This one is
// expected to come out as ALPHA, 22007, 22008 and 1.0.0.17.
const char kAlpha[] = "dbsFound:ALPHA`22007~22008#1.0.0.17";
const char kBeta[] = "dbsFound:BETA`23007~23008#1.0.0.17";
const char kTov[] = "dbsFound:TovData`24007~24008#1.0.0.17";
const char kGamma[] = "dbsFound:GAMMA`25007~25008#1.0.0.17";

TEST(FindServerExecute, SavedAddressesSkipTheSearch) {
  const struct {
    const char* name;
    std::string settings;
    std::string givenName;
    std::string address, serverName;
    // Whether the key is in the file afterwards. In the ServerIP case it was already there before
    // the call.
    bool lastWritten, ipWritten;
  } cases[] = {
      {"ServerIP", "[Database]\r\nServerIP=192.168.1.20\r\n", "", "192.168.1.20", "192.168.1.20", true, true},
      {"LocalServer", "[Database]\r\nLocalServer=1\r\n", "", "127.0.0.1", "127.0.0.1", true, false},
      {"LocalHost given", "", "LocalHost", "127.0.0.1", "127.0.0.1", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No reply supplies ports when the search is skipped, so they come from this variable: 31000
    // as the main port and 31001 as the administration port.
    test::ScopedEnv ports("CORVESSA_SERVER_PORTS", "31000:31001");
    ExecuteRig rig;
    rig.WriteSettings("ZUL", c.settings);
    const TExecuteResult result = Execute("ZUL", false, c.givenName, rig.Seams());
    EXPECT_EQ(rig.Windows, 0);
    EXPECT_TRUE(rig.Rig.Transport.Hellos.empty());
    EXPECT_EQ(result.Address, c.address);
    EXPECT_EQ(result.ServerName, c.serverName);
    EXPECT_EQ(result.MainPort, 31000);
    EXPECT_EQ(result.AdminPort, 31001);
    const TProfile saved = rig.Settings("ZUL");
    // The default "-" tells a missing key from one that is present but empty.
    EXPECT_EQ(saved.ReadString("Database", "LastServerName", "-"), c.lastWritten ? c.serverName : "-");
    EXPECT_EQ(saved.ReadString("Database", "ServerIP", "-"), c.ipWritten ? c.address : "-");
    EXPECT_TRUE(rig.Questions.empty());
    EXPECT_TRUE(rig.Unregistered.empty());
    EXPECT_TRUE(IsLocalServerName(c.serverName, "THISPC") == (c.address == "127.0.0.1"));
  }
}

// The administrator's search (empty code, setup mode) reads "DS.ini" for LocalServer alone and writes nothing.
TEST(FindServerExecute, TheAdministratorsSettingsNameALocalServerOnly) {
  test::ScopedEnv ports("CORVESSA_SERVER_PORTS", "31000:31001");
  const std::string local = "[Database]\r\nLocalServer=1\r\n";
  {
    ExecuteRig rig;
    rig.WriteSettings("", local);
    const TExecuteResult result = Execute("", true, "", rig.Seams());
    EXPECT_EQ(rig.Windows, 0);
    EXPECT_EQ(result.Address, "127.0.0.1");
    EXPECT_EQ(result.MainPort, 31000);
    EXPECT_EQ(result.AdminPort, 31001);
    // Comparing the whole file shows that not even LastServerName was added, unlike in the
    // programs' own LocalServer case.
    EXPECT_EQ(ReadFile(rig.Folder / "DS.ini"), local);
  }
  {
    // A saved address is a key of the programs' own files: the administrator still searches.
    ExecuteRig rig;
    rig.WriteSettings("", "[Database]\r\nServerIP=192.168.1.20\r\n");
    // The value -1 means no click: the only server that replies is taken by itself.
    rig.ReplyThenChoose({{"10.0.0.6", kBeta}}, -1);
    const TExecuteResult result = Execute("", true, "", rig.Seams());
    EXPECT_EQ(rig.Windows, 1);
    EXPECT_EQ(result.Address, "10.0.0.6");
  }
}

// The match is case-sensitive: "LocalHost" is local but "localhost" is not, and an empty name is
// not local.
TEST(FindServerExecute, LocalNames) {
  const struct {
    const char* name;
    bool local;
  } cases[] = {{"127.0.0.1", true}, {"LocalHost", true}, {"THISPC", true}, {"localhost", false},
               {"thispc", false}, {"OTHER", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsLocalServerName(c.name, "THISPC"), c.local);
  }
  test::ScopedEnv client("CLIENTNAME", "DESK7");
  const std::string name = GetLocalComputerName();
  // Stops the test here if the name is shorter than five characters, since size() - 5 would wrap
  // round and substr would throw. Only the ending is compared, because what may come before it
  // depends on the computer.
  ASSERT_GE(name.size(), 5u);
  EXPECT_EQ(name.substr(name.size() - 5), "DESK7");
}

TEST(FindServerExecute, AChoiceOtherThanTheLastServerIsAsked) {
  for (const bool yes : {true, false}) {
    SCOPED_TRACE(yes ? "Yes" : "No");
    ExecuteRig rig;
    rig.Answer = yes;
    rig.WriteSettings("ZUL", "[Database]\r\nLastServerName=ALPHA\r\n");
    // Only BETA replies while ALPHA is saved, so the question is due even though nobody clicked.
    rig.ReplyThenChoose({{"10.0.0.6", kBeta}}, -1);
    const TExecuteResult result = Execute("ZUL", false, "", rig.Seams());
    ASSERT_EQ(rig.Questions.size(), 1u);
    EXPECT_EQ(rig.Questions[0],
              "Normally this application should connect to server \"ALPHA\" which is not found\n(or was not "
              "selected). A new server called \"BETA\" is found (or was selected).\n\nIF you have changed the data "
              "server and this is expected then select \"Yes\". If this is not expected then answer \"No\".\r\n\r\n"
              "Do you want to connect to the new server?");
    // "No" gives an empty address and leaves ALPHA saved, so the next run would ask again.
    EXPECT_EQ(result.Address, yes ? "10.0.0.6" : "");
    EXPECT_EQ(rig.Settings("ZUL").ReadString("Database", "LastServerName", ""), yes ? "BETA" : "ALPHA");
  }
}

TEST(FindServerExecute, TheServersNotChosenLoseTheRegistration) {
  const struct {
    const char* name;
    std::string settings;
    bool setup;
    // The calls expected, in order of reply and with each server's main port. ALPHA is missing
    // because it is chosen, and TovData is expected to be left alone although it replied too.
    std::vector<std::tuple<std::string, int32_t, std::string>> unregistered;
  } cases[] = {
      {"last server saved", "[Database]\r\nLastServerName=ALPHA\r\n", false,
       {{"10.0.0.6", 23007, "ZUL"}, {"10.0.0.8", 25007, "ZUL"}}},
      {"first run", "", false, {}},
      {"ClearAppRegistries=0", "[Database]\r\nLastServerName=ALPHA\r\nClearAppRegistries=0\r\n", false, {}},
      {"setup mode", "[Database]\r\nLastServerName=ALPHA\r\n", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteRig rig;
    // An empty text means no settings file at all, which is what makes a first run.
    if (!c.settings.empty()) rig.WriteSettings("ZUL", c.settings);
    // BETA comes first of the two servers to be cleared, so GAMMA appearing after it proves that
    // the failure did not end the loop.
    rig.FailingAddress = "10.0.0.6";
    rig.ReplyThenChoose(
        {{"10.0.0.5", kAlpha}, {"10.0.0.6", kBeta}, {"10.0.0.7", kTov}, {"10.0.0.8", kGamma}}, 0);
    const TExecuteResult result = Execute("ZUL", c.setup, "", rig.Seams());
    EXPECT_EQ(result.Address, "10.0.0.5");
    EXPECT_EQ(result.ServerName, "ALPHA");
    EXPECT_EQ(result.MainPort, 22007);
    EXPECT_EQ(result.AdminPort, 22008);
    EXPECT_EQ(result.Version, "1.0.0.17");
    EXPECT_EQ(rig.Unregistered, c.unregistered);
    // A failing call is shown and the loop goes on.
    EXPECT_EQ(rig.Warnings.size(), c.unregistered.empty() ? 0u : 1u);
    EXPECT_TRUE(rig.Questions.empty());
  }
}

TEST(FindServerExecute, SettingsWrittenAfterAChoiceOutsideSetupModeOnly) {
  const struct {
    const char* name;
    std::string code;
    bool setup;
    // The boxes count only while they are shown. Hidden, they leave ClearAppRegistries=0 and
    // ServerName=OLD as they were. Checked, they keep the 0 and set ServerName to BETA. Unchecked,
    // they remove both keys. LastServerName becomes BETA in all three cases.
    bool boxesVisible, doNotClear, saveDefault;
    std::string expected;  // the file, or "-" for none
  } cases[] = {
      {"boxes hidden", "ZUL", false, false, false, false,
       "[Database]\r\nClearAppRegistries=0\r\nServerName=OLD\r\nLastServerName=BETA\r\n[Network]\r\nAdapter=AA:BB\r\n"},
      {"boxes checked", "ZUL", false, true, true, true,
       "[Database]\r\nClearAppRegistries=0\r\nServerName=BETA\r\nLastServerName=BETA\r\n[Network]\r\n"
       "Adapter=AA:BB\r\n"},
      {"boxes unchecked", "ZUL", false, true, false, false,
       "[Database]\r\nLastServerName=BETA\r\n[Network]\r\nAdapter=AA:BB\r\n"},
      {"setup mode", "ZUL", true, true, true, true, "-"},
      {"empty code", "", false, true, true, true, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExecuteRig rig;
    const std::string before =
        "[Database]\r\nClearAppRegistries=0\r\nServerName=OLD\r\n[Network]\r\nAdapter=AA:BB\r\n";
    // The empty-code case starts without a file, to show that none is created. The setup case
    // starts with one, to show that it stays unchanged.
    if (c.expected != "-" || c.setup) rig.WriteSettings(c.code, before);
    rig.Answer = true;
    // Capturing the case by reference is sound because Execute runs the script within this turn of
    // the loop.
    rig.Script = [&](TDiscoverySearch& search) {
      // BETA replies first and so becomes row 0, the row clicked below.
      search.ReplyArrived(kBeta, "10.0.0.6");
      search.ReplyArrived(kAlpha, "10.0.0.5");
      search.StopSearching();
      if (c.boxesVisible) search.ToggleCheckBoxes();
      search.DoNotClear = c.doNotClear;
      search.SaveAsDefault = c.saveDefault;
      search.DoubleClickRow(0);
    };
    const TExecuteResult result = Execute(c.code, c.setup, "", rig.Seams());
    EXPECT_EQ(result.ServerName, "BETA");
    const fs::path file = rig.Folder / (c.code + "DS.ini");
    if (c.expected == "-") {
      // "-" stands for a file that does not exist, so one comparison covers both cases.
      EXPECT_EQ(fs::exists(file) ? ReadFile(file) : std::string("-"), c.setup ? before : "-");
    } else {
      EXPECT_EQ(ReadFile(file), c.expected);
    }
    // No temporary file is left beside it.
    size_t files = 0;
    // The trace file is expected beside the settings and is not counted, which leaves at most the
    // settings file itself.
    for (const auto& entry : fs::directory_iterator(rig.Folder))
      if (entry.path().filename() != "SDTraceLog.txt") ++files;
    EXPECT_LE(files, 1u);
  }
}

TEST(FindServerExecute, TheTraceFileHoldsTheLastEvaluation) {
  ExecuteRig rig;
  // Nine hours in milliseconds, giving the "9:00" of each line. The reply 1000 ms later is stamped
  // 01:000, and the end of the wait, 750 ms after that, 01:750.
  rig.Rig.Clock.Now = 9 * 3600000;
  rig.ReplyThenChoose({{"10.0.0.5", kAlpha}}, -1);
  Execute("ZUL", false, "", rig.Seams());
  EXPECT_EQ(ReadFile(rig.Folder / "SDTraceLog.txt"),
            "9:00  00:000 - Send broadcast<<\r\n9:00  00:000 - Broadcast sent<<\r\n"
            "9:00  01:000 - Response 1: " + std::string(kAlpha) + "<>10.0.0.5<<\r\n"
            "9:00  01:750 - No more responses<<\r\n9:00  01:750 - <<\r\n");
}

TEST(FindServerConnect, AbortingSelectsNothing) {
  ExecuteRig rig;
  rig.Script = [](TDiscoverySearch& search) { search.AbortClicked(); };
  // Declared before the session, so it is destroyed after it.
  TNORVEXRuntime runtime;
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  EXPECT_FALSE(ConnectToServer("ZUL", false, name, session, isLocal, message, rig.Seams()));
  EXPECT_EQ(message, "No Data Servers were selected.");
  EXPECT_FALSE(session.Active());
  // An aborted search must not create the settings file either.
  EXPECT_FALSE(fs::exists(rig.Folder / "ZULDS.ini"));
}

TEST(FindServerConnect, SecretsComeFromTheProvider) {
  EXPECT_EQ(DiscoverySecrets().ApplicationUserPassword, "grobuck");
  EXPECT_EQ(DiscoverySecrets().ServerUserPassword, "grobuck");
  EXPECT_EQ(DiscoverySecrets().TransportPassword, "qelmax7395");
  EXPECT_TRUE(DiscoverySecrets().Encrypt);
  SetDiscoverySecretsProvider([] { return TDiscoverySecrets{"u", "s", "t", false}; });
  EXPECT_EQ(DiscoverySecrets().ApplicationUserPassword, "u");
  EXPECT_EQ(DiscoverySecrets().ServerUserPassword, "s");
  EXPECT_FALSE(DiscoverySecrets().Encrypt);
  // A null provider brings the built-in values back. Without this, later tests in the same process
  // would see the replaced ones. The checks above are EXPECTs, so a failure there does not skip
  // this line.
  SetDiscoverySecretsProvider(nullptr);
  EXPECT_EQ(DiscoverySecrets().ApplicationUserPassword, "grobuck");
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Runs on the computer's real adapters, so the list may be empty and the loop then checks nothing.
TEST(FindServerAdapters, LinesOfAdaptersThatAreUpWithIPv4) {
  std::vector<std::string> lines;
  GetNetworkAdapterInfo(lines);
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    std::string name, addresses, mac;
    SplitAdapterLine(line, name, addresses, mac);
    // Two tabs separate exactly three fields: name, addresses and MAC.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 2);
    EXPECT_NE(addresses.find('/'), std::string::npos);
    EXPECT_NE(AdapterLineFirstAddress(line).rfind("127.", 0), 0u);
  }
  {
    // With the discovery variable set, no adapters are listed. The block ends its effect before
    // the next check.
    test::ScopedEnv seam("CORVESSA_DISCOVERY", "127.0.0.1:40000:40001");
    EXPECT_TRUE(DiscoveryAdapters().empty());
  }
  test::ScopedEnv seam("CORVESSA_DISCOVERY", nullptr);
  // Compares with the list read at the start, so the adapters must not change while the test runs.
  EXPECT_EQ(DiscoveryAdapters(), lines);
}

}  // namespace
}  // namespace norvex
