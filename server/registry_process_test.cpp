// The server program with an application registry: its discovery answers for registered codes and the Install
// database it prepares at each start.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/env_test_support.h"
#include "engine/foundation/string_list.h"
#include "engine/server/server_configuration.h"
#include "server/app_registry.h"
#include "server/procedures.h"
#include "server/server_log.h"
#include "server/settings.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::DiscoveryClient;
using test::SkelderProcess;

class SkelderRegistryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_registry_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }
  std::filesystem::path Dir;
};

// Registers the code in the registry below the root, as a registering call would leave it, in this process.
void RegisterInProcess(const std::filesystem::path& root, const std::string& code,
                       const std::string& password = "586") {
  test::ScopedEnv corvessaRoot("CORVESSA_ROOT", root.c_str());
  TNORVEXRuntime runtime;
  TNORVEXEngine& engine = Engine();
  TSkelderLog log;
  TSkelderSettings settings;
  settings.RegistryPassword = password;
  const TProcedureHost host{engine, log, &settings, nullptr};
  const std::string folder = SkelderSupportingFolder();
  std::filesystem::create_directories(folder);
  ASSERT_TRUE(CreateAppRegistryTable(host, folder));
  Session().AddPassword(password);
  TNORVEXTable table(nullptr);
  table.SetDatabaseName(folder);
  table.SetTableName("AppRegistry");
  table.Open();
  table.Append();
  table.FieldByName("Code")->SetAsString(code);
  table.FieldByName("Description")->SetAsString("Zulu");
  table.FieldByName("Root Directory")->SetAsString("c:\\Corvessa");
  table.FieldByName("Backup Directory")->SetAsString("Backup");
  table.FieldByName("System Data Directory")->SetAsString("System");
  table.Post();
  table.Close();
}

int InstallDatabases(const SkelderProcess& server) {
  TNORVEXServerConfiguration config;
  config.SetFileName((server.ProgramDir() / "skelder.scf.scf").string());
  config.SetPassword("pyrnfelt");
  config.ReadFromFile();
  TNORVEXStringList names;
  config.GetAllDatabaseList(names);
  int count = 0;
  for (int i = 0; i < names.Count(); ++i) count += names.Get(i) == "Install" ? 1 : 0;
  return count;
}

TEST_F(SkelderRegistryProgram, RegisteredCodesAreFoundAndInstallIsPreparedOnce) {
  SkelderProcess server(Dir);
  RegisterInProcess(Dir / "root", "zul");
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    ASSERT_TRUE(server.Start()) << server.Errors();
    DiscoveryClient client(server.ReplyPort);
    ASSERT_TRUE(client.Bound);
    struct Case {
      const char* code;
      const char* answer;
    };
    for (const Case& c : {Case{"ZUL", "dbsFound:"}, Case{"zul", "dbsFound:"}, Case{"ZULEXTRACODE", "dbsFoundX:"},
                          Case{"ABC", "dbsFoundX:"}}) {
      SCOPED_TRACE(c.code);
      client.Send("127.0.0.1", server.HelloPort, std::string("Helloooo skelder:") + c.code);
      const std::string reply = client.Receive();
      EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply;
    }
    server.Signal(SIGTERM);
    ASSERT_EQ(server.WaitExit(), 0);
    EXPECT_EQ(InstallDatabases(server), 1);
    EXPECT_TRUE(std::filesystem::exists(Dir / "root" / "Skelder Supporting Files" / "Installables.dat"));
  }
}

TEST_F(SkelderRegistryProgram, TheRegistryPasswordComesFromTheSettings) {
  SkelderProcess server(Dir);
  RegisterInProcess(Dir / "root", "ZUL", "n3w-key");
  struct Case {
    const char* settings;
    const char* answer;
  };
  for (const Case& c : {Case{"", "dbsFoundX:"}, Case{"[Server Parameters]\nRegistry Password=n3w-key\n", "dbsFound:"}}) {
    SCOPED_TRACE(c.settings);
    std::ofstream(server.ProgramDir() / "skelder.ini") << c.settings;
    ASSERT_TRUE(server.Start()) << server.Errors();
    DiscoveryClient client(server.ReplyPort);
    ASSERT_TRUE(client.Bound);
    client.Send("127.0.0.1", server.HelloPort, "Helloooo skelder:ZUL");
    const std::string reply = client.Receive();
    EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply;
    server.Signal(SIGTERM);
    ASSERT_EQ(server.WaitExit(), 0);
    // The password does not reach the log.
    EXPECT_EQ(SkelderProcess::ReadText(server.LogFile()).find("n3w-key"), std::string::npos);
  }
}

}  // namespace
}  // namespace norvex
