/*
 * Covers the connections of a registered application: which user logs in, what is saved, and which
 * servers lose the registration after a choice. The helpers open sessions of their own to register
 * the application and to ask a server afterwards whether it still knows it, so the checks look at
 * the server's state and not at the client's. An answering socket adds a server named TOVDATA to
 * the list beside the real ones. Registration has to come before ConnectToServer, because outside
 * setup mode the login uses the application's own user.
 */
#include "hq/findserver/find_server.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QUdpSocket>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/env_test_support.h"
#include "engine/foundation/os_system.h"
#include "hq/findserver/discovery_window.h"
#include "hq/findserver/procedure_call_test_support.h"
#include "platform/base/profile.h"
#include "platform/qt/dialogs.h"
#include "hq/findserver/find_server_test_support.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

// These tests register the application on real servers and call server procedures through the client.

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}


// Works as the setup user on a session that is closed again before the test goes on, so only the
// registration remains on the server.
void RegisterZUL(const test::SkelderProcess& server) {
  auto session = test::OpenSkelderSession(server.MainPort, "SUser", "RegAppTest");
  test::RegisterHeadOffice(*session);
  session->SetActive(false);
}

bool ListsZUL(const test::SkelderProcess& server) {
  auto session = test::OpenSkelderSession(server.MainPort, "SUser", "AppListTest");
  const std::string list = test::CallProcedure(*session, "GetAppRegList", {});
  session->SetActive(false);
  // The tab before and the line end after the code make this match a whole last column, so a
  // longer code such as "ZUL2" does not count.
  return list.find("\tZUL\r\n") != std::string::npos;
}

// A second view of the registration: the login as "ZUL User" is expected to work only while the
// application is registered. Any error counts as a refusal.
bool ZULUserLogsIn(const test::SkelderProcess& server) {
  try {
    auto session = test::OpenSkelderSession(server.MainPort, "ZUL User", "ZulUserTest");
    session->SetActive(false);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

class FindServerRegistered : public test::FindServerFolderTest {};

TEST_F(FindServerRegistered, ConnectsAsTheApplicationUserAndSavesTheServer) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  RegisterZUL(server);
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", false, name, session, isLocal, message, Seams())) << message;
  EXPECT_EQ(message, "Connected to " + OSGetComputerName());
  EXPECT_EQ(session.RemoteUser(), "ZUL User");
  EXPECT_TRUE(session.RemoteEncryption());
  // The session is used once, which shows that it works for the application user and is not merely
  // marked active.
  EXPECT_FALSE(test::CallProcedure(session, "GetDateTime", {}).empty());
  EXPECT_EQ(TProfile((Folder / "client" / "ZULDS.ini").string()).ReadString("Database", "LastServerName", ""),
            OSGetComputerName());
  const std::string trace = ReadFile(Folder / "client" / "SDTraceLog.txt");
  const size_t sent = trace.find(" - Send broadcast<<");
  const size_t reply = trace.find(" - Response 1: dbsFound:" + OSGetComputerName() + "`");
  const size_t end = trace.find(" - No more responses<<");
  // find returns npos, the largest size_t, when a text is missing. A missing start or reply
  // already fails a "<" comparison, so only the end needs a test of its own.
  EXPECT_TRUE(sent < reply && reply < end && end != std::string::npos) << trace;
  EXPECT_NE(trace.find("<>127.0.0.1<<"), std::string::npos);
  session.SetActive(false);
}

TEST_F(FindServerRegistered, ADeclinedServerGivesNoSessionAndNoSettings) {
  test::SkelderProcess server(Folder / "one");
  ASSERT_TRUE(server.Start());
  RegisterZUL(server);
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", server.Environment["CORVESSA_DISCOVERY"].c_str());
  // Written in binary with "\r\n" so that the file can be compared byte for byte after the
  // refusal.
  const std::string before = "[Database]\r\nLastServerName=ELSEWHERE\r\n";
  std::ofstream(Folder / "client" / "ZULDS.ini", std::ios::binary) << before;
  TDialogScript script;
  // The saved last server differs from the one that answers, so Execute asks; answering No clears
  // the address and skips the save.
  script.Expect("Normally this application should connect to server \"ELSEWHERE\"", TDialogAnswer::No);
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  EXPECT_FALSE(ConnectToServer("ZUL", false, name, session, isLocal, message, Seams()));
  EXPECT_EQ(message, "No Data Servers were selected.");
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(ReadFile(Folder / "client" / "ZULDS.ini"), before);
  // Nothing left pending means that the question was really asked, and that the connection did not
  // fail for some other reason.
  EXPECT_EQ(script.Pending(), 0u);
}

// Answers every hello on the port as a server named TOVDATA with the given ports.
class TovdataResponder {
 public:
  TovdataResponder(uint16_t helloPort, uint16_t replyPort, uint16_t mainPort, uint16_t adminPort) {
    // Shares the hello port with the real servers, which are bound to it already.
    FSocket.bind(QHostAddress::AnyIPv4, helloPort, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    QObject::connect(&FSocket, &QUdpSocket::readyRead, [this, replyPort, mainPort, adminPort] {
      // One readyRead may stand for several datagrams, so the loop empties the socket.
      while (FSocket.hasPendingDatagrams()) {
        QHostAddress sender;
        QByteArray bytes(static_cast<int>(FSocket.pendingDatagramSize()), '\0');
        FSocket.readDatagram(bytes.data(), bytes.size(), &sender);
        const std::string reply = "dbsFound:TOVDATA`" + std::to_string(mainPort) + "~" + std::to_string(adminPort) +
                                  "#1.0.0.1";
        // The reply goes to the sender's address but to the agreed reply port, not to the port the
        // hello came from.
        FSocket.writeDatagram(reply.data(), static_cast<qint64>(reply.size()), sender, replyPort);
      }
    });
  }

 private:
  QUdpSocket FSocket;
};

// The discovery window over real datagrams; once the list holds three rows, the row that shows the main port
// after its address is chosen.
std::function<void(TDiscoverySearch&)> ChooseRowOfThree(uint16_t mainPort) {
  // The port is captured by value, since the function outlives this call.
  return [mainPort](TDiscoverySearch& search) {
    TformFindDatabaseServer window(search);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      // Three rows means two real servers and TOVDATA. Choosing earlier would leave a server out
      // of the list and so out of the unregistering loop.
      if (search.View.Rows.size() != 3 || search.Closed) return;
      const std::string tail = ":" + std::to_string(mainPort);
      for (size_t row = 0; row < search.View.Rows.size(); ++row) {
        const std::string& text = search.View.Rows[row];
        if (text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) {
          search.DoubleClickRow(static_cast<int>(row));
          // Leaves at once, because text refers into the search's list, which may change once a
          // row has been chosen.
          return;
        }
      }
    });
    poll.start(20);
    window.RunModal();
  };
}

TEST_F(FindServerRegistered, TheServersNotChosenLoseTheRegistration) {
  test::SkelderProcess first(Folder / "first");
  test::SkelderProcess second(Folder / "second");
  test::SkelderProcess third(Folder / "third");
  for (test::SkelderProcess* server : {&second, &third}) {
    server->HelloPort = first.HelloPort;
    server->ReplyPort = first.ReplyPort;
  }
  for (test::SkelderProcess* server : {&first, &second, &third}) server->SetDiscoveryTarget("127.255.255.255");
  // The third server listens on a hello port of its own: only the fake TOVDATA answer names it.
  third.HelloPort = test::FreeLoopbackPort(SOCK_DGRAM);
  third.SetDiscoveryTarget("127.0.0.1");
  ASSERT_TRUE(test::StartTogether({&first, &second, &third}));
  for (test::SkelderProcess* server : {&first, &second, &third})
    RegisterZUL(*server);
  // TOVDATA is given the third server's real ports, so an unregistration sent to it by mistake
  // would reach that server and show in the checks below.
  TovdataResponder tovdata(first.HelloPort, first.ReplyPort, third.MainPort, third.AdminPort);
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", first.Environment["CORVESSA_DISCOVERY"].c_str());
  // The last server is this computer's name, the same as the choice, so no question is asked. It
  // must not be empty, or Execute would treat this as a first run and unregister nothing.
  std::ofstream(Folder / "client" / "ZULDS.ini") << "[Database]\nLastServerName=" << OSGetComputerName() << "\n";

  TFindServerSeams seams = Seams();
  seams.RunModal = ChooseRowOfThree(first.MainPort);
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", false, name, session, isLocal, message, seams)) << message;
  EXPECT_EQ(session.RemotePort(), first.MainPort);
  session.SetActive(false);
  // The chosen server keeps the registration and the second one loses it, although both have the
  // same name and address; only the row index separates them.
  EXPECT_TRUE(ListsZUL(first));
  EXPECT_TRUE(ZULUserLogsIn(first));
  EXPECT_FALSE(ListsZUL(second));
  EXPECT_FALSE(ZULUserLogsIn(second));
  // Still registered because Execute passes over rows named TOVDATA.
  EXPECT_TRUE(ListsZUL(third));
  EXPECT_TRUE(ZULUserLogsIn(third));
}

TEST_F(FindServerRegistered, TheSecondRowConnectsToTheSecondServer) {
  test::SkelderProcess first(Folder / "first");
  test::SkelderProcess second(Folder / "second");
  second.HelloPort = first.HelloPort;
  second.ReplyPort = first.ReplyPort;
  for (test::SkelderProcess* server : {&first, &second}) server->SetDiscoveryTarget("127.255.255.255");
  ASSERT_TRUE(test::StartTogether({&first, &second}));
  for (test::SkelderProcess* server : {&first, &second}) RegisterZUL(*server);
  // Ports 1 and 2 only fill the third row; nothing connects to them in this test.
  TovdataResponder tovdata(first.HelloPort, first.ReplyPort, 1, 2);
  test::ScopedEnv discovery("CORVESSA_DISCOVERY", first.Environment["CORVESSA_DISCOVERY"].c_str());
  // A first run (no settings file): nothing is unregistered.
  TFindServerSeams seams = Seams();
  // The two real servers share a name and an address; their rows differ by the main port shown.
  seams.RunModal = ChooseRowOfThree(second.MainPort);
  TNORVEXSession session(nullptr);
  std::string name, message;
  bool isLocal = false;
  ASSERT_TRUE(ConnectToServer("ZUL", false, name, session, isLocal, message, seams)) << message;
  EXPECT_EQ(session.RemotePort(), second.MainPort);
  session.SetActive(false);
  // The first server was listed and not chosen, yet it keeps its registration, because without an
  // expected server Execute returns before the loop.
  EXPECT_TRUE(ListsZUL(first));
  EXPECT_TRUE(ListsZUL(second));
}

}  // namespace
}  // namespace norvex
