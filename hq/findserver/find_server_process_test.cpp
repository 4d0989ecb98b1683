/*
 * Runs discovery and connection against real server processes on the loopback network. Each test
 * starts its servers, points the client at them through environment variables, calls
 * ConnectToServer or UnregisterApplication, and then checks the session, the files in the client
 * folder and the datagrams sent. The connections here use setup mode, so no application has to be
 * registered first. The secrets provider and the procedure call are process-wide, so a test that
 * replaces one must put the default back before the next test runs.
 */
#include "hq/findserver/find_server.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/env_test_support.h"
#include "engine/foundation/os_system.h"
#include "hq/findserver/discovery_settings.h"
#include "hq/findserver/discovery_window.h"
#include "hq/findserver/find_server_test_support.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as written, which the trace checks for "\r\n" depend on. A
// missing file gives an empty string.
std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A socket on a hello port that notes every datagram reaching it and may answer with a reply of its own.
class FakeResponder {
 public:
  explicit FakeResponder(uint16_t helloPort) {
    // Nonblocking, so that Received can drain the socket and return at once when nothing is
    // waiting.
    FSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    // Lets this socket share the hello port with a server that is already bound to it; it has to
    // be set before bind.
    setsockopt(FSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(helloPort);
    Bound = bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~FakeResponder() { close(FSocket); }
  // The datagrams received so far.
  int Received() {
    char buffer[2048];
    while (recv(FSocket, buffer, sizeof(buffer), 0) > 0) ++FCount;
    return FCount;
  }
  bool Bound = false;

 private:
  int FSocket = -1;
  int FCount = 0;
};

// The server has finished starting once it answers a hello (its port accepts a little earlier).
bool AnswersHellos(test::SkelderProcess& server) {
  test::DiscoveryClient client(server.ReplyPort);
  client.Send("127.0.0.1", server.HelloPort, "Helloooo skelder");
  // Waits up to 20 seconds for the reply; an empty text means that none came.
  return !client.Receive(20000).empty();
}

// Both servers on one hello port have finished starting once one hello gets two replies.
bool BothAnswerHellos(test::SkelderProcess& server) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    // A new client for each round keeps a late reply to an earlier hello from being counted as the
    // second reply to this one.
    test::DiscoveryClient client(server.ReplyPort);
    // A broadcast reaches every socket bound to the port; a datagram to one address reaches only one of them.
    client.Send("127.255.255.255", server.HelloPort, "Helloooo skelder");
    // Each Receive takes one reply, so the second is waited for only after the first has come. If
    // either is missing, a new hello is sent until the deadline.
    if (!client.Receive(3000).empty() && !client.Receive(3000).empty()) return true;
  }
  return false;
}

class FindServerWithServers : public test::FindServerFolderTest {};

TEST_F(FindServerWithServers, SetupModeConnectsAsTheSetupUserAndWritesNoSettings) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  // The client takes over the discovery value the server process was started with, so both use the
  // same ports. ScopedEnv holds it for the length of the test.
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", true, name, session, isLocal, message, Seams())) << message;
  // The caller passed an empty name and gets back the one the server announced.
  EXPECT_EQ(name, OSGetComputerName());
  EXPECT_EQ(message, "Connected to " + OSGetComputerName());
  EXPECT_TRUE(isLocal);
  EXPECT_TRUE(session.Active());
  EXPECT_EQ(session.RemoteUser(), "SUser");
  EXPECT_EQ(session.RemotePort(), server.MainPort);
  EXPECT_TRUE(session.RemoteEncryption());
  EXPECT_EQ(session.SessionName(), "AppSession");
  // Execute returns before SaveDiscoverySettings in setup mode. The trace below is written all the
  // same.
  EXPECT_FALSE(fs::exists(Folder / "client" / "ZULDS.ini"));
  // The trace: the hello, the server's reply from the loopback address, the end of the round.
  const std::string trace = ReadFile(Folder / "client" / "SDTraceLog.txt");
  const std::vector<std::string> texts = {" - Send broadcast<<\r\n", " - Broadcast sent<<\r\n",
                                          " - Response 1: dbsFoundX:" + OSGetComputerName() + "`" +
                                              std::to_string(server.MainPort) + "~" +
                                              std::to_string(server.AdminPort) + "#",
                                          "<>127.0.0.1<<\r\n", " - No more responses<<\r\n", " - <<\r\n"};
  // Each search starts where the previous match ended, so the texts must appear in this order,
  // with anything in between. A text that occurs only earlier in the trace fails the test.
  size_t at = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    const size_t found = trace.find(text, at);
    ASSERT_NE(found, std::string::npos) << trace;
    at = found + text.size();
  }
  // The trace is a plain file in the user's folder, so neither default secret may turn up in it.
  EXPECT_EQ(trace.find("grobuck"), std::string::npos);
  EXPECT_EQ(trace.find("qelmax7395"), std::string::npos);
  session.SetActive(false);
}

// Connects in setup mode with the encryption switch given; true when the session is up.
bool ConnectWithEncryption(const TFindServerSeams& seams, bool encrypt, std::string& message) {
  // The switch is captured by value, and the other members keep their defaults, so the two
  // connections of a test differ in encryption alone.
  SetDiscoverySecretsProvider([encrypt] {
    TDiscoverySecrets secrets;
    secrets.Encrypt = encrypt;
    return secrets;
  });
  TNORVEXSession session(nullptr);
  std::string name;
  bool isLocal = false;
  const bool connected = ConnectToServer("ZUL", true, name, session, isLocal, message, seams);
  // Removed before the checks, so that no later session in the process takes its secrets from this
  // lambda.
  SetDiscoverySecretsProvider(nullptr);
  // Holds both ways: a failed attempt must not leave the session active.
  EXPECT_EQ(session.Active(), connected);
  EXPECT_EQ(session.RemoteEncryption(), encrypt);
  EXPECT_EQ(message.find("grobuck"), std::string::npos);
  EXPECT_EQ(message.find("qelmax7395"), std::string::npos);
  session.SetActive(false);
  return connected;
}

TEST_F(FindServerWithServers, EncryptionFollowsTheSecrets) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  std::string message;
  // The same server process takes both kinds of session, one after the other, without a restart.
  EXPECT_TRUE(ConnectWithEncryption(Seams(), true, message)) << message;
  EXPECT_TRUE(ConnectWithEncryption(Seams(), false, message)) << message;
}

TEST_F(FindServerWithServers, AnEncryptedOnlyServerRefusesPlainSessionsOnly) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start({"/EN"}));
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  std::string message;
  // The encrypted connection comes first and shows that the server is up, so the failure after it
  // is due to the missing encryption and not to a server that never started.
  EXPECT_TRUE(ConnectWithEncryption(Seams(), true, message)) << message;
  EXPECT_FALSE(ConnectWithEncryption(Seams(), false, message));
  EXPECT_FALSE(message.empty());
}

TEST_F(FindServerWithServers, ALocalServerIsReachedWithoutAHello) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  // Without a hello there is no reply to take the ports from, so they are given in the form
  // main:admin, for example "4000:4001".
  const std::string ports = std::to_string(server.MainPort) + ":" + std::to_string(server.AdminPort);
  test::ScopedEnv serverPorts("CORVESSA_SERVER_PORTS", ports.c_str());
  // LocalServer=1 makes Execute fill in the loopback address itself, which skips the window and
  // with it the search.
  std::ofstream(Folder / "client" / "ZULDS.ini") << "[Database]\nLocalServer=1\n";
  // This wait sends a hello of its own, so it must be over before the responder binds the port;
  // otherwise that hello could be counted below.
  ASSERT_TRUE(AnswersHellos(server));
  FakeResponder responder(server.HelloPort);
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", true, name, session, isLocal, message, Seams()))
      << message;
  // The connection reports the address, although Execute first sets the name to "LocalHost".
  EXPECT_EQ(name, "127.0.0.1");
  EXPECT_EQ(message, "Connected to 127.0.0.1");
  EXPECT_TRUE(isLocal);
  EXPECT_EQ(session.RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(session.RemotePort(), server.MainPort);
  EXPECT_EQ(responder.Received(), 0);
  session.SetActive(false);
}

TEST_F(FindServerWithServers, TheServersCertificateIsPinnedBesideTheDiscoverySettings) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  const std::string ports = std::to_string(server.MainPort) + ":" + std::to_string(server.AdminPort);
  test::ScopedEnv serverPorts("CORVESSA_SERVER_PORTS", ports.c_str());
  std::ofstream(Folder / "client" / "ZULDS.ini") << "[Database]\nLocalServer=1\n";
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", true, name, session, isLocal, message, Seams())) << message;
  session.SetActive(false);
  // The header "[Server Certificates]" is 21 characters long, so the line break before the pin
  // must be at offset 21. That makes the pin the first entry, directly under the header.
  EXPECT_EQ(ReadFile(Folder / "client" / "ServerCertificates.ini")
                .find("\n127.0.0.1:" + std::to_string(server.MainPort) + "="),
            std::string("[Server Certificates]").size())
      << ReadFile(Folder / "client" / "ServerCertificates.ini");

  // Authorities named in the discovery settings replace the pin: the server's self-signed certificate names no
  // address, so it is not verified for 127.0.0.1.
  std::ofstream(Folder / "client" / "ZULDS.ini")
      << "[Database]\nLocalServer=1\nServer CA File=" << (server.ProgramDir() / "skelder.crt").string() << "\n";
  // The same session and name are used again. The changed file takes effect because Execute loads
  // the settings and sets up trust on every call.
  EXPECT_FALSE(ConnectToServer("ZUL", true, name, session, isLocal, message, Seams()));
  EXPECT_NE(message.find("is not trusted: its certificate is not verified by the authorities in "), std::string::npos)
      << message;
}

TEST_F(FindServerWithServers, TwoServersOnOneComputerAreListedApartAndTheChosenRowIsConnected) {
  test::SkelderProcess first(Folder / "first");
  test::SkelderProcess second(Folder / "second");
  // The shared ports are set before either process starts, so that one hello reaches both servers
  // and both replies reach one client.
  second.HelloPort = first.HelloPort;
  second.ReplyPort = first.ReplyPort;
  for (test::SkelderProcess* server : {&first, &second}) server->SetDiscoveryTarget("127.255.255.255");
  ASSERT_TRUE(test::StartTogether({&first, &second}));
  // Both servers must answer before the search begins, since the window closes only after two rows
  // have appeared.
  ASSERT_TRUE(BothAnswerHellos(first));
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", first.Environment["CORVESSA_DISCOVERY"].c_str());
  TFindServerSeams seams = Seams();
  std::vector<std::string> rows;
  // Both replies hold this computer's name, the default server in setup mode: the list is shown.
  seams.RunModal = [&](TDiscoverySearch& search) {
    TformFindDatabaseServer window(search);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // The timer keeps firing while the window is open. Nothing happens until both rows are
      // there, and once the search has closed no further row is chosen.
      if (search.View.Rows.size() != 2 || search.Closed) return;
      // A copy, both for the checks after the window has gone and so that the loop does not depend
      // on the search's own list while a row is being chosen.
      rows = search.View.Rows;
      // The servers share name and address, so only the port tells the rows apart. For main port
      // 4000 the last five characters of a row must be ":4000"; the colon keeps 14000 from
      // matching.
      const std::string tail = ":" + std::to_string(second.MainPort);
      for (size_t row = 0; row < rows.size(); ++row)
        if (rows[row].size() > tail.size() && rows[row].compare(rows[row].size() - tail.size(), tail.size(), tail) == 0)
          search.DoubleClickRow(static_cast<int>(row));
    });
    // Started before RunModal, because that call does not return until the window closes and the
    // timer fires inside its event loop.
    poll.start(20);
    window.RunModal();
  };
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", true, name, session, isLocal, message, seams)) << message;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_NE(rows[0], rows[1]);
  EXPECT_EQ(session.RemotePort(), second.MainPort);
  session.SetActive(false);
}

TEST_F(FindServerWithServers, UnregisteringOpensASessionOfItsOwnAsTheSetupUser) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(AnswersHellos(server));
  // By default the call goes through the session's remote procedure call: nothing registered, nothing to remove.
  EXPECT_NO_THROW(UnregisterApplication("127.0.0.1", server.MainPort, "ZUL"));
  std::vector<std::string> seen;
  // The replacement runs while UnregisterApplication still holds its session open, the only moment
  // at which the state of that session can be seen from outside.
  SetRemoteProcedureCall([&](TNORVEXSession& session, const std::string& procedure, const std::string& code) {
    seen = {session.Active() ? "active" : "inactive", session.SessionName(), session.RemoteUser(),
            session.RemotePing() ? "ping" : "no ping", session.RemoteEncryption() ? "encrypted" : "plain",
            procedure, code};
  });
  UnregisterApplication("127.0.0.1", server.MainPort, "ZUL");
  EXPECT_EQ(seen, (std::vector<std::string>{"active", "UnRegAppSession", "SUser", "no ping", "encrypted", "UnRegApp",
                                            "ZUL"}));
  // A server that cannot be reached raises, without the secrets in the text.
  try {
    // A free port has no listener, so activating the session fails. The replaced call, still
    // installed here, is never reached.
    UnregisterApplication("127.0.0.1", test::FreeLoopbackPort(SOCK_STREAM), "ZUL");
    ADD_FAILURE() << "no error";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()).find("grobuck"), std::string::npos);
    EXPECT_EQ(std::string(error.what()).find("qelmax7395"), std::string::npos);
  }
  // The lambda refers to the local vector seen, so it must be gone before the test returns.
  SetRemoteProcedureCall(nullptr);
}

}  // namespace
}  // namespace norvex
