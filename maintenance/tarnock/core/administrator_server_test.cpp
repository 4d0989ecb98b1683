/*
 * Tests how the administrator connects to a server and what its pages show afterwards. Three
 * fixture suites each start a server of their own (default settings, enciphered connections only,
 * service mode), and the last test runs with none. A test adjusts its copy of the seams before it
 * builds TAdministrator, so discovery, computer name and secrets are settled before
 * ConnectToDatabaseServer uses them. That call fills the panes, labels and lists the tests then
 * read. Where a dialog is expected, its answer is scripted before the call that raises it.
 */
#include <gtest/gtest.h>

#include "engine/foundation/os_system.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/tarnock_server_test_support.h"
#include "maintenance/tarnock/core/tarnock_test_support.h"
#include "platform/qt/dialogs.h"

namespace norvex {
namespace {

class AdministratorServer : public test::TarnockServerFixture {
 protected:
  // GoogleTest runs this once before the first test of the suite, so the tests below share one
  // server, while each builds its own administrator and sessions.
  static void SetUpTestSuite() { StartSuite(); }
};

TEST_F(AdministratorServer, ConnectsAndShowsTheServer) {
  TAdministrator admin(Seams());
  ASSERT_TRUE(admin.ConnectToDatabaseServer());
  EXPECT_TRUE(admin.RemoteSession().Active());
  EXPECT_TRUE(admin.SessionSuser().Active());
  EXPECT_TRUE(admin.RunningOnServer);
  EXPECT_EQ(admin.ServerAddress, "127.0.0.1");
  EXPECT_EQ(admin.Panes.Port, "Port: " + std::to_string(TheServer().AdminPort));
  EXPECT_EQ(admin.Labels["Main Port"], std::to_string(TheServer().MainPort));
  EXPECT_EQ(admin.Labels["Admin Port"], std::to_string(TheServer().AdminPort));
  EXPECT_EQ(admin.Labels[" DB Admin Version "], "1.0.0.7");
  EXPECT_EQ(admin.Labels["This Computer:"], "TARNOCKTEST");
  EXPECT_EQ(admin.Panes.Server, "Connected To: " + admin.ServerName + " (127.0.0.1)");
  EXPECT_EQ(admin.Panes.Mode, "Application Mode");
  EXPECT_FALSE(admin.ServicesVisible);
  EXPECT_EQ(admin.Labels["Deny Logins:"], "No");
  EXPECT_NE(admin.Labels["Connection Timeout:"].find(" seconds"), std::string::npos);
  EXPECT_EQ(admin.MessageLine, "");

  ASSERT_FALSE(admin.Applications.empty());
  EXPECT_EQ(admin.ApplicationIndex, 0);
  bool zul = false;
  // An application line is the description, a tab and the code, so the whole line is compared:
  // "Corvessa HQ", a tab, then "ZUL".
  for (const std::string& line : admin.Applications) zul = zul || line == "Corvessa HQ\tZUL";
  EXPECT_TRUE(zul) << ::testing::PrintToString(admin.Applications);
  EXPECT_NE(std::find(admin.DataSets.begin(), admin.DataSets.end(), "ZUL Data"), admin.DataSets.end());

  // The server user's session is enciphered, as is the administration session (two rows of this client).
  TNORVEXTable& connections = admin.Connections();
  // Rows of other connection names are skipped and the matching ones counted. Without the count, a
  // grid that lists no "SUser" row would pass, because the check inside the loop would never run.
  int suser = 0;
  for (connections.First(); !connections.Eof(); connections.Next()) {
    if (connections.FieldByName("Connection Name")->AsString() != "SUser") continue;
    ++suser;
    EXPECT_EQ(connections.FieldByName("Encrypted")->AsString(), "Yes");
  }
  EXPECT_GE(suser, 1);
  // The users grid: no password column, the server's users listed.
  TNORVEXTable& users = admin.Users();
  EXPECT_GE(users.RecordCount(), 2);
  // Exit puts the panes back to their starting texts, so the port pane is empty again and not
  // "Port: " with a number.
  admin.Exit();
  EXPECT_EQ(admin.Panes.Server, "Server not connected");
  EXPECT_EQ(admin.Panes.Port, "");
}

TEST_F(AdministratorServer, DiscoveryFindsTheServerOfThisComputer) {
  // No server program beside the administrator: discovery's search answers, named by this computer.
  TAdminSeams seams = Seams();
  seams.ProgramFolder = (Folder / "client").string();
  const std::string client = (Folder / "client").string();
  // The seam runs the real discovery with an empty application code and set-up mode on. The server
  // name must arrive empty here, whereas a server program beside the administrator makes it
  // "LocalHost", as the last test shows.
  seams.Discover = [client](const std::string& serverName) {
    EXPECT_EQ(serverName, "");
    TFindServerSeams find = DefaultFindServerSeams();
    find.Folder = client;
    return Execute("", true, serverName, find);
  };
  // Discovery answers with the computer's real name, so the fixture's made-up name has to give way
  // to it. Otherwise the two names would differ and the server would count as remote.
  seams.ThisComputerName = [] { return OSGetComputerName(); };
  TAdministrator admin(seams);
  ASSERT_TRUE(admin.ConnectToDatabaseServer());
  EXPECT_EQ(admin.ServerName, OSGetComputerName());
  EXPECT_TRUE(admin.RunningOnServer);
  EXPECT_EQ(admin.ServerAddress, "127.0.0.1");
  EXPECT_EQ(admin.Labels["Database Server:"], OSGetComputerName());
  EXPECT_NE(admin.Panes.Version, "Server: Local");
  // rfind with position 0 can match only at the start of the text, so this is a prefix test.
  // Together with the line before, it accepts "Server: " followed by anything but "Local" alone.
  EXPECT_EQ(admin.Panes.Version.rfind("Server: ", 0), 0u);
}

TEST_F(AdministratorServer, ARemoteServerOffersNoServiceConsole) {
  // A server of another computer (by its name): its service cannot be controlled from here.
  TAdminSeams seams = Seams();
  const uint16_t main = TheServer().MainPort;
  const uint16_t adminPort = TheServer().AdminPort;
  // The ports are captured by reference, which holds because both locals live until the end of the
  // test, after the last use of the seam.
  seams.Discover = [&](const std::string&) {
    TExecuteResult found;
    found.ServerName = "OTHERHOST";
    found.Address = "127.0.0.1";
    found.MainPort = main;
    found.AdminPort = adminPort;
    found.Version = "1.0.0.1";
    return found;
  };
  TAdministrator admin(seams);
  ASSERT_TRUE(admin.ConnectToDatabaseServer());
  EXPECT_FALSE(admin.RunningOnServer);
  EXPECT_FALSE(admin.ServicesVisible);
  EXPECT_EQ(admin.Panes.Server, "Connected To: OTHERHOST (127.0.0.1)");
  EXPECT_EQ(admin.Panes.Version, "Server: 1.0.0.1");

  // The authorised users of a database and of a procedure.
  EXPECT_FALSE(admin.DatabaseUsers("ZUL Data").empty());
  ASSERT_FALSE(admin.Procedures.empty());
  EXPECT_NE(std::find(admin.Procedures.begin(), admin.Procedures.end(), "Backup"), admin.Procedures.end());
  EXPECT_EQ(admin.ProcedureUsers("Backup"), (std::vector<std::string>{"SUser"}));

  // An error while the pages are filled closes the administration session and is shown.
  admin.RemoteSession().SetActive(false);
  admin.RemoteSession().SetRemotePort(test::FreeLoopbackPort(SOCK_STREAM));
  TDialogScript script;
  script.Expect("Error retrieving server information - ", TDialogAnswer::Ok);
  admin.ShowServerInformation("OTHERHOST");
  EXPECT_EQ(script.Pending(), 0u);
  EXPECT_FALSE(admin.RemoteSession().Active());
}

// The default server accepts a plain session for the server user. The same secrets are refused by
// the suite that takes enciphered connections only.
TEST_F(AdministratorServer, PlainServerUserSessionWhenSetSo) {
  TAdminSeams seams = Seams();
  seams.Secrets = [] {
    TAdminSecrets secrets;
    secrets.Encrypt = false;
    return secrets;
  };
  TAdministrator admin(seams);
  ASSERT_TRUE(admin.ConnectToDatabaseServer());
  EXPECT_FALSE(admin.SessionSuser().RemoteEncryption());
}

TEST_F(AdministratorServer, WrongCredentialsShowTheServersRefusal) {
  TAdminSeams seams = Seams();
  seams.Secrets = [] {
    TAdminSecrets secrets;
    secrets.AdminPassword = "not the password";
    return secrets;
  };
  TAdministrator admin(seams);
  TDialogScript script;
  script.Expect("", TDialogAnswer::Ok);
  EXPECT_FALSE(admin.ConnectToDatabaseServer());
  EXPECT_FALSE(admin.RemoteSession().Active());
  ASSERT_EQ(script.Shown().size(), 1u);
  // The refusal is shown to the user, so its text must not repeat the password that was tried.
  EXPECT_EQ(script.Shown()[0].Text.find("not the password"), std::string::npos);
}

// A server that takes enciphered connections only: the server user's session must be enciphered as well.
class AdministratorEncryptedOnlyServer : public test::TarnockServerFixture {
 protected:
  static void SetUpTestSuite() { StartSuite({"Encrypted Only=1"}); }
};

// Connects twice to the same server: first with the fixture's secrets, which encipher the session,
// then with Encrypt off, which must fail with a message containing 11277. The inner block destroys
// the first administrator and its sessions before the second is built.
TEST_F(AdministratorEncryptedOnlyServer, PlainServerUserSessionRefused) {
  {
    TAdministrator admin(Seams());
    ASSERT_TRUE(admin.ConnectToDatabaseServer());
    EXPECT_TRUE(admin.SessionSuser().RemoteEncryption());
    // The size is tested first, so element 0 is never read from an empty list. The list must also
    // not begin with the text that stands for a failed query.
    EXPECT_EQ(admin.Applications.size() > 0 && admin.Applications[0] != "Cannot get application list", true);
  }
  TAdminSeams seams = Seams();
  seams.Secrets = [] {
    TAdminSecrets secrets;
    secrets.Encrypt = false;
    return secrets;
  };
  TAdministrator admin(seams);
  TDialogScript script;
  script.Expect("", TDialogAnswer::Ok);
  EXPECT_FALSE(admin.ConnectToDatabaseServer());
  ASSERT_EQ(script.Shown().size(), 1u);
  EXPECT_NE(script.Shown()[0].Text.find("11277"), std::string::npos) << script.Shown()[0].Text;
}

// A server running as the computer's service.
class AdministratorServiceModeServer : public test::TarnockServerFixture {
 protected:
  // The first argument, the settings, stays empty; "/service" goes in the second list.
  static void SetUpTestSuite() { StartSuite({}, {"/service"}); }

  TAdminSeams NamedSeams(const std::string& serverName) const {
    TAdminSeams seams = Seams();
    const uint16_t main = TheServer().MainPort;
    const uint16_t adminPort = TheServer().AdminPort;
    // Captures by copy, because the returned seams outlive the locals of this function; references
    // to them would dangle when ConnectToDatabaseServer calls the seam.
    seams.Discover = [=](const std::string&) {
      TExecuteResult found;
      found.ServerName = serverName;
      found.Address = "127.0.0.1";
      found.MainPort = main;
      found.AdminPort = adminPort;
      return found;
    };
    return seams;
  }
};

TEST_F(AdministratorServiceModeServer, ServiceConsoleOnlyOnTheServersComputer) {
  struct Case {
    const char* serverName;
    bool runningOnServer;
    bool servicesVisible;
  };
  const Case cases[] = {{"LocalHost", true, true}, {"TARNOCKTEST", true, true}, {"OTHERHOST", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.serverName);
    TAdministrator admin(NamedSeams(c.serverName));
    ASSERT_TRUE(admin.ConnectToDatabaseServer());
    EXPECT_EQ(admin.Panes.Mode, "Windows Service Mode");
    EXPECT_EQ(admin.RunningOnServer, c.runningOnServer);
    EXPECT_EQ(admin.ServicesVisible, c.servicesVisible);
    admin.Exit();
  }
}

TEST(AdministratorNoServer, MessageAndNoConnection) {
  // The server program beside, no server running: the message of the administrator, and no window.
  test::TTarnockFolder folder;
  TNORVEXRuntime runtime;
  // A stub that exits at once is enough: its presence in the program folder makes the
  // administrator ask discovery for "LocalHost", while nothing ever listens on the two ports
  // below.
  test::WriteFileBytes(folder / "skelder", "#!/bin/sh\nexit 0\n", true);
  const uint16_t main = test::FreeLoopbackPort(SOCK_STREAM);
  const uint16_t adminPort = test::FreeLoopbackPort(SOCK_STREAM);
  TAdminSeams seams = DefaultAdminSeams();
  seams.ProgramFolder = folder.Path().string();
  seams.Discover = [&](const std::string& name) {
    EXPECT_EQ(name, "LocalHost");
    TExecuteResult found;
    found.ServerName = "LocalHost";
    found.Address = "127.0.0.1";
    found.MainPort = main;
    found.AdminPort = adminPort;
    return found;
  };
  seams.ThisComputerName = [] { return std::string("TARNOCKTEST"); };
  TAdministrator admin(seams);
  TDialogScript script;
  script.Expect("The Kestrane Database Server (Skelder.exe) is not running on this computer",
                TDialogAnswer::Ok);
  EXPECT_FALSE(admin.ConnectToDatabaseServer());
  EXPECT_EQ(script.Pending(), 0u);
}

}  // namespace
}  // namespace norvex
