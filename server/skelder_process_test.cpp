// The server program as a process: one copy per program file, its start-up failures, the service unit, a stop
// by signal, the configuration it leaves and its discovery answers.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/components/params.h"
#include "engine/components/runtime.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_configuration.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::DiscoveryClient;
using test::LoopbackAccepts;
using test::SkelderProcess;

// Starts the server program as a child process and checks what can be seen from outside: exit
// status, output, log, ports, unit file, configuration and discovery replies. Every test gets a
// new temporary folder, in which SkelderProcess places the program, chooses ports and keeps the
// output. Log checks read the records back from the file, and configuration checks use the
// engine's own reader or watch the folder for writes. Spawn only creates the process, while Start
// also waits until the main port accepts, so tests of a start that must fail use Spawn.
class SkelderProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_process_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    std::error_code error;
    // The test of the unopenable log leaves this folder read-only, and its entries could not be
    // removed without write permission. Where no such folder exists, the error code absorbs the
    // failure.
    std::filesystem::permissions(Dir / "Skelder", std::filesystem::perms::owner_all, error);
    std::filesystem::remove_all(Dir, error);
  }
  // Keeps only the text of each log entry, beginning at the index given; an index at or past the
  // end gives an empty list.
  std::vector<std::string> Texts(const SkelderProcess& server, size_t from = 0) {
    std::vector<std::string> texts;
    const auto entries = server.LogEntries();
    for (size_t i = from; i < entries.size(); ++i) texts.push_back(entries[i].Text);
    return texts;
  }
  std::filesystem::path Dir;
};


TEST_F(SkelderProgram, SecondStartOfOneFileEndsAtOnce) {
  SkelderProcess first(Dir);
  ASSERT_TRUE(first.Start()) << first.Errors();
  // A second start of the same file ends at once, silently, and opens no port.
  SkelderProcess second(Dir);
  // Start would wait for a port and try again, so Spawn is used. Both objects share the program
  // file, but the second has its own ports and output files, so the checks below speak of the
  // second process alone.
  ASSERT_TRUE(second.Spawn({}));
  EXPECT_EQ(second.WaitExit(), 0);
  EXPECT_EQ(second.Output() + second.Errors(), "");
  EXPECT_FALSE(LoopbackAccepts(second.MainPort));
  EXPECT_FALSE(LoopbackAccepts(second.AdminPort));
  EXPECT_TRUE(first.Running());
}

TEST_F(SkelderProgram, CopyInAnotherFolderRunsBeside) {
  SkelderProcess first(Dir);
  ASSERT_TRUE(first.Start()) << first.Errors();
  // Both program files may be hard links to one file on disk, so the inode alone cannot be what
  // marks a second start.
  SkelderProcess elsewhere(Dir, "Other");
  ASSERT_TRUE(elsewhere.Start()) << elsewhere.Errors();
  EXPECT_TRUE(first.Running());
}

TEST_F(SkelderProgram, KilledCopyLeavesNothingThatStopsTheNext) {
  SkelderProcess first(Dir);
  ASSERT_TRUE(first.Start()) << first.Errors();
  // SIGKILL cannot be caught, so the program gets no chance to tidy up whatever marks it as
  // running.
  first.Signal(SIGKILL);
  EXPECT_EQ(first.WaitExit(), 128 + SIGKILL);
  // Reaping has cleared the process id, so the same object can start again from the same program
  // file, on newly chosen ports.
  ASSERT_TRUE(first.Start()) << first.Errors();
}

TEST_F(SkelderProgram, UnopenableLogEndsTheStart) {
  SkelderProcess server(Dir);
  // A directory in the log's place and a read-only folder: neither root nor anyone else can open the log.
  std::filesystem::create_directory(server.ProgramDir() / "skelder.log");
  std::filesystem::permissions(server.ProgramDir(), std::filesystem::perms::owner_read |
                                                        std::filesystem::perms::owner_exec);
  // Both ways of starting must fail alike. The error file is truncated at each spawn, so the
  // second pass compares only its own message.
  for (const std::vector<std::string>& words : {std::vector<std::string>{}, std::vector<std::string>{"/SERVICE"}}) {
    SCOPED_TRACE(words.empty() ? "application" : "service");
    ASSERT_TRUE(server.Spawn(words));
    EXPECT_EQ(server.WaitExit(), 1);
    // The whole error output is compared, and the message gives the log's name in capitals
    // although the file on disk is in lower case.
    EXPECT_EQ(server.Errors(), "Cannot open or create log file " + server.ProgramDir().string() +
                                   "/SKELDER.log for database server\n");
    EXPECT_FALSE(LoopbackAccepts(server.MainPort));
    EXPECT_FALSE(LoopbackAccepts(server.AdminPort));
  }
}

// The main port taken by another program: the engine cannot start. A service ends so that systemd sees it; a
// program runs on, its discovery still answering.
TEST_F(SkelderProgram, EngineThatCannotStart) {
  const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is still zero here, so the kernel picks a free one, which getsockname reads back
  // below. The socket stays open to the end of the test to keep that port occupied.
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof(address);
  getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length);
  SkelderProcess server(Dir);
  for (bool service : {true, false}) {
    SCOPED_TRACE(service ? "service" : "application");
    // The ports are set by hand and Spawn is told not to choose any, since it would otherwise
    // replace the occupied port with a free one.
    server.MainPort = ntohs(address.sin_port);
    server.AdminPort = test::FreeLoopbackPort(SOCK_STREAM);
    std::vector<std::string> words = {"/SP" + std::to_string(server.MainPort),
                                      "/AP" + std::to_string(server.AdminPort), "/SA127.0.0.1", "/AA127.0.0.1"};
    if (service) words.insert(words.begin(), "/SERVICE");
    // Both passes write to the same log, so the count before the start keeps the service's errors
    // from passing for those of the application.
    const size_t logged = server.LogEntries().size();
    ASSERT_TRUE(server.Spawn(words, false));
    if (service) {
      EXPECT_EQ(server.WaitExit(), 1);
      EXPECT_NE(server.Errors().find("The database server SKELDER did not start"), std::string::npos)
          << server.Errors();
      EXPECT_FALSE(LoopbackAccepts(server.AdminPort));
      continue;
    }
    // The engine logs its failure; the program runs on.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool failed = false;
    // Ends on the first logged error, after 20 seconds or when the program ends, whichever comes
    // first; the two checks after the loop tell these apart.
    while (!failed && std::chrono::steady_clock::now() < deadline && server.Running()) {
      const auto entries = server.LogEntries();
      for (size_t i = logged; i < entries.size(); ++i) failed = failed || entries[i].Category == lcError;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(failed);
    EXPECT_TRUE(server.Running());
    DiscoveryClient client(server.ReplyPort);
    client.Send("127.0.0.1", server.HelloPort, "Helloooo skelder");
    // Searching backwards from position 0 tests for a prefix. No reply within the wait gives an
    // empty string, which fails the check.
    EXPECT_EQ(client.Receive().rfind("dbsFoundX:", 0), 0u) << testing::PrintToString(Texts(server));
    server.Signal(SIGTERM);
    // A handled SIGTERM gives status 0; a process killed by it would show 128 + 15 = 143.
    EXPECT_EQ(server.WaitExit(), 0) << server.Errors();
  }
  close(taken);
}

TEST_F(SkelderProgram, InstallAndUninstallTheUnit) {
  SkelderProcess server(Dir);
  const std::string unit = (Dir / "units" / "skelder.service").string();
  // Passes false so that no port arguments are added: this run writes a unit and is not expected
  // to serve.
  ASSERT_TRUE(server.Spawn({"/install", "/nointeract", "/silent"}, false));
  EXPECT_EQ(server.WaitExit(), 0) << server.Errors();
  EXPECT_EQ(server.Output(), "");
  const std::string text = SkelderProcess::ReadText(unit);
  // The unit is expected to hold the path with symbolic links resolved, which matters where the
  // temporary folder is reached through one.
  const std::string program = std::filesystem::canonical(server.ProgramFile()).string();
  for (const std::string& line : {"ExecStart=\"" + program + "\" /SERVICE",
                                  "Environment=\"CORVESSA_ROOT=" + (Dir / "root").string() + "\"",
                                  std::string("NoNewPrivileges=yes"), std::string("Type=simple")}) {
    SCOPED_TRACE(line);
    // The line breaks on both sides demand a whole line, so a longer line that merely contains the
    // text does not count.
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
  }
  if (geteuid() == 0) {
    EXPECT_NE(text.find("\nUser=root\n"), std::string::npos);  // root owns the test's copy
  }
  // Installing must not act as a server start, which would leave a log and a configuration behind.
  EXPECT_FALSE(std::filesystem::exists(server.LogFile()));
  EXPECT_FALSE(std::filesystem::exists(server.ProgramDir() / "skelder.scf.scf"));

  // Uses a dash and other letter case on purpose: option words must work in this form as well as
  // with a slash.
  ASSERT_TRUE(server.Spawn({"-UNINSTALL", "-Silent"}, false));
  EXPECT_EQ(server.WaitExit(), 0) << server.Errors();
  EXPECT_FALSE(std::filesystem::exists(unit));

  // A unit folder that cannot be made: a file stands where its parent should be.
  std::ofstream(Dir / "afile") << "x";
  // The environment is assembled at each spawn, so this change takes effect with the next one.
  server.Environment["CORVESSA_UNIT_DIR"] = (Dir / "afile" / "units").string();
  ASSERT_TRUE(server.Spawn({"/install", "/nointeract", "/silent"}, false));
  EXPECT_EQ(server.WaitExit(), 1);
  EXPECT_NE(server.Errors().find("Error installing service SKELDER: error updating registry\n"), std::string::npos)
      << server.Errors();
  EXPECT_FALSE(std::filesystem::exists(server.LogFile()));
}

TEST_F(SkelderProgram, ServiceStopsOnSigterm) {
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start({"/SERVICE"})) << server.Errors();
  EXPECT_TRUE(LoopbackAccepts(server.AdminPort));
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitExit(), 0);
  EXPECT_FALSE(LoopbackAccepts(server.MainPort));
  EXPECT_FALSE(LoopbackAccepts(server.AdminPort));
  EXPECT_EQ(server.Output() + server.Errors(), "");
  const std::string main = std::to_string(server.MainPort);
  const std::string admin = std::to_string(server.AdminPort);
  // The folder is new, so the complete log can be compared. The admin server starts first and
  // stops last, around the main server.
  EXPECT_EQ(Texts(server), (std::vector<std::string>{
                               "Starting admin server on address 127.0.0.1 and port " + admin,
                               "Starting server on address 127.0.0.1 and port " + main,
                               "Stopping server on address 127.0.0.1 and port " + main,
                               "Stopping admin server on address 127.0.0.1 and port " + admin,
                           }));
}

// The configuration file in the program's folder, read with the engine's own reader.
std::unique_ptr<TNORVEXServerConfiguration> ReadConfiguration(const SkelderProcess& server) {
  // The file name and the password are set before the read. The result shows the file as it was at
  // this call, so a test that runs the server again calls this again.
  auto config = std::make_unique<TNORVEXServerConfiguration>();
  config->SetFileName((server.ProgramDir() / "skelder.scf.scf").string());
  config->SetPassword("pyrnfelt");
  config->ReadFromFile();
  return config;
}

// Copies the engine's list into a vector, which GoogleTest can compare and print.
std::vector<std::string> Names(const TNORVEXStringList& list) {
  std::vector<std::string> names;
  for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
  return names;
}

TEST_F(SkelderProgram, FreshConfigurationHasTheFixedUsersAndProcedures) {
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  // The file is read only once the process has ended, so the server can no longer be writing it.
  ASSERT_EQ(server.WaitExit(), 0);

  auto config = ReadConfiguration(server);
  TNORVEXStringList users;
  config->GetUserList(users);
  EXPECT_EQ(Names(users), (std::vector<std::string>{"Admino", "SUser"}));
  TNORVEXStringList procedures;
  config->GetAllProcedureList(procedures);
  // The same count is expected after a restart in the next test, so a change to the built-in
  // procedures touches both places.
  EXPECT_EQ(procedures.Count(), 13);
  EXPECT_TRUE(config->LoginUser("Admino", "kwm5394Q640713"));
  EXPECT_TRUE(config->LoginUser("SUser", "grobuck"));
  // The built-in passwords are nowhere in clear.
  for (const std::string& file : {(server.ProgramDir() / "skelder.scf.scf").string(), server.LogFile()}) {
    const std::string bytes = SkelderProcess::ReadText(file);
    EXPECT_EQ(bytes.find("kwm5394Q640713"), std::string::npos) << file;
    EXPECT_EQ(bytes.find("grobuck"), std::string::npos) << file;
  }

}

TEST_F(SkelderProgram, RestartAddsNothingAndKeepsPasswords) {
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  auto config = ReadConfiguration(server);
  TNORVEXStringList users;
  TNORVEXStringList procedures;

  // SUser's own new password survives a restart, and the restart adds nothing.
  ASSERT_TRUE(config->ModifyUserPassword("SUser", "n3w-secret"));
  // Lets go of the test's own reader before the server starts on the same file.
  config.reset();
  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  config = ReadConfiguration(server);
  users.Clear();
  procedures.Clear();
  config->GetUserList(users);
  EXPECT_EQ(Names(users), (std::vector<std::string>{"Admino", "SUser"}));
  config->GetAllProcedureList(procedures);
  EXPECT_EQ(procedures.Count(), 13);
  // A restart that created SUser anew would still pass the check of names; only the new password
  // working and the old one failing show that the user was kept.
  EXPECT_TRUE(config->LoginUser("SUser", "n3w-secret"));
  EXPECT_FALSE(config->LoginUser("SUser", "grobuck"));
}

// The writes of the program's configuration file, seen through inotify on its folder: each file renamed onto
// it, and each write into it in place. Opening it is no write: the engine opens its files for reading and
// writing alike.
class ConfigurationWrites {
 public:
  // Watches the folder and not the file, because the file does not exist before the first start
  // and a rename puts another file in its place. Non-blocking mode lets Take return when nothing
  // is waiting.
  explicit ConfigurationWrites(const std::filesystem::path& folder)
      : FNotify(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(inotify_add_watch(FNotify, folder.c_str(), IN_MOVED_TO | IN_MODIFY), 0);
  }
  ~ConfigurationWrites() { close(FNotify); }
  // A copy would close the same descriptor a second time.
  ConfigurationWrites(const ConfigurationWrites&) = delete;
  ConfigurationWrites& operator=(const ConfigurationWrites&) = delete;

  // The writes since the last call.
  int Take() {
    int writes = 0;
    // The records are read in place through a cast, so the buffer needs the alignment of
    // inotify_event. Its size leaves room for many records with even the longest file name.
    alignas(inotify_event) char buffer[4096];
    ssize_t got = 0;
    // One read may bring several events. Once the queue is empty the read fails instead of
    // blocking, which ends the loop.
    while ((got = read(FNotify, buffer, sizeof(buffer))) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // The name is padded with null bytes, and building the string stops at the first. Events
        // for the log or for files under other names are passed over.
        if (event->len > 0 && std::string(event->name) == "skelder.scf.scf") ++writes;
        // The length includes the padding. The 15 characters of this file's name and a null byte
        // make 16, and with the header of 16 the next record starts 32 bytes on.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return writes;
  }

 private:
  int FNotify;
};

// A first start writes the configuration once, a start that changes nothing not at all, and a change while the
// server runs is in the file as soon as the request that made it has been answered.
TEST_F(SkelderProgram, StartsWriteTheConfigurationOnceAndChangesAtOnce) {
  TNORVEXRuntime runtime;
  SkelderProcess server(Dir);
  // Set up after the server object, whose constructor makes the folder, and before the start, so
  // that the first write is not missed.
  ConfigurationWrites writes(server.ProgramDir());
  ASSERT_TRUE(server.Start()) << server.Errors();
  // Start returns once the main port accepts, so the first write has to be finished by then.
  // Taking the count also clears it for the next step.
  EXPECT_EQ(writes.Take(), 1);

  {
    auto session = test::OpenSkelderSession(server.MainPort, "SUser", "ConfigurationWrites");
    TNORVEXParams& params = session->RemoteParams();
    params.Clear();
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
             {"Code", "ZUL"},
             {"Description", "Corvessa HQ"},
             {"Root Directory", "c:\\Corvessa"},
             {"System Data Directory", "System"},
             {"Backup Directory", "Backup"},
             {"Sample Data Directory", ""}})
      params.CreateParam(ftString, name)->SetAsString(value);
    session->CallRemoteProcedure("RegApp");
    // One request may write more than once, so only a minimum is asked for, but the write must
    // have happened when the call returns.
    EXPECT_GE(writes.Take(), 1);
    TNORVEXStringList users;
    // Read while the server still runs: the new user, named after the code ZUL sent above, must be
    // in the file already and not only after the stop.
    ReadConfiguration(server)->GetUserList(users);
    EXPECT_EQ(Names(users), (std::vector<std::string>{"Admino", "SUser", "ZUL User"}));
    session->SetActive(false);
  }
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  // Counts from the previous Take on, so it covers the end of the session and the stop.
  EXPECT_EQ(writes.Take(), 0) << "nothing was left to write at the end";

  ASSERT_TRUE(server.Start()) << server.Errors();
  server.Signal(SIGTERM);
  ASSERT_EQ(server.WaitExit(), 0);
  // Covers the whole second run, from start to exit.
  EXPECT_EQ(writes.Take(), 0);
}

std::string ComputerName() {
  utsname names{};
  uname(&names);
  std::string name = names.nodename;
  // Cuts the host name at the first dot or after 15 characters, whichever is shorter. Without a
  // dot, find gives the largest size and 15 applies: "build-server-number" becomes
  // "build-server-nu".
  return name.substr(0, std::min(name.find('.'), size_t{15}));
}

TEST_F(SkelderProgram, DiscoveryAnswersHellos) {
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start()) << server.Errors();
  DiscoveryClient client(server.ReplyPort);
  ASSERT_TRUE(client.Bound);
  const std::string marker = "Helloooo skelder";
  const std::string reply = "dbsFoundX:" + ComputerName() + "`" + std::to_string(server.MainPort) + "~" +
                            std::to_string(server.AdminPort) + "#1.0.0.1";
  struct Case {
    const char* name;
    std::string hello;
    const char* wanted;  // null: not a hello
  };
  // The wanted text is what follows the first colon, at most 10 characters of it. In the long case
  // the 16 characters of the marker and 1,079 z's put the colon at offset 1,095, past the 1,024
  // bytes looked at, so the hello counts as having no code.
  const Case cases[] = {
      {"marker alone", marker, "All servers"},
      {"unregistered code", marker + ":ZUL", "ZUL"},
      {"empty code", marker + ":", "All servers"},
      {"code of 12 characters", marker + ":ABCDEFGHIJKL", "ABCDEFGHIJ"},
      {"second colon", marker + ":AB:CD", "AB:CD"},
      {"colon beyond 1,024 bytes", marker + std::string(1100 - marker.size() - 5, 'z') + ":CODE", "All servers"},
      {"marker later in the text", "x" + marker, nullptr},
      {"marker in other letter case", "helloooo skelder", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The log grows over all cases, so each compares only the entries added since this point.
    const size_t before = server.LogEntries().size();
    client.Send("127.0.0.1", server.HelloPort, c.hello);
    std::vector<std::string> expected = {"Received UPD Message"};
    if (c.wanted == nullptr) {
      // Not answered: the next hello's answer is the next reply, and the log shows both.
      expected.push_back("UPD message is not a \"Find Server\" hello");
      client.Send("127.0.0.1", server.HelloPort, marker);
      expected.push_back("Received UPD Message");
    }
    expected.push_back("Received \"Find Server\" Message");
    expected.push_back(std::string("Client wants: ") + (c.wanted != nullptr ? c.wanted : "All servers"));
    expected.push_back("Sent reply: " + reply);
    EXPECT_EQ(client.Receive(), reply);
    // The log is read as soon as the reply is in, so the server's entry about sending it must be
    // in the file by then.
    const auto entries = server.LogEntries();
    std::vector<std::string> texts;
    for (size_t i = before; i < entries.size(); ++i) {
      texts.push_back(entries[i].Text);
      EXPECT_EQ(entries[i].ClientAddress, "127.0.0.1");
      EXPECT_EQ(entries[i].ClientUser, "DISCOVERY");
    }
    EXPECT_EQ(texts, expected);
  }
}

TEST_F(SkelderProgram, TwoServersOnOnePortBothAnswerABroadcast) {
  SkelderProcess first(Dir, "First");
  SkelderProcess second(Dir, "Second");
  // Each object chose its own discovery ports when constructed. They are made equal before
  // SetDiscoveryTarget, which writes the ports into the environment, and that in turn comes before
  // the start that passes it on.
  second.HelloPort = first.HelloPort;
  second.ReplyPort = first.ReplyPort;
  first.SetDiscoveryTarget("127.255.255.255");
  second.SetDiscoveryTarget("127.255.255.255");
  ASSERT_TRUE(first.Start()) << first.Errors();
  ASSERT_TRUE(second.Start()) << second.Errors();
  DiscoveryClient client(first.ReplyPort);
  ASSERT_TRUE(client.Bound);
  // One datagram to the loopback network's broadcast address has to reach both servers, which
  // share the port.
  client.Send("127.255.255.255", first.HelloPort, "Helloooo skelder");
  // A set ignores which server answers first. Two replies from the same server would collapse into
  // one element and fail the comparison, as would a missing reply, which is an empty string.
  std::set<std::string> replies = {client.Receive(), client.Receive()};
  const std::string prefix = "dbsFoundX:" + ComputerName() + "`";
  EXPECT_EQ(replies, (std::set<std::string>{
                         prefix + std::to_string(first.MainPort) + "~" + std::to_string(first.AdminPort) + "#1.0.0.1",
                         prefix + std::to_string(second.MainPort) + "~" + std::to_string(second.AdminPort) +
                             "#1.0.0.1"}));
}

}  // namespace
}  // namespace norvex
