#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/components/type_maps.h"
#include "engine/storage/file_test_support.h"
#include "hq/findserver/discovery_settings.h"
#include "hq/findserver/procedure_call_test_support.h"
#include "hq/reports/report_header.h"
#include "maintenance/schema/list_field_rows.h"
#include "platform/report/template_model.h"

// The server program of these tests; NORVEX_PROGRAM_PATH names the data creator itself.
static const char* const kMorlishProgram = NORVEX_PROGRAM_PATH;
#pragma push_macro("NORVEX_PROGRAM_PATH")
#undef NORVEX_PROGRAM_PATH
#define NORVEX_PROGRAM_PATH NORVEX_SKELDER_PATH
#include "server/skelder_process_test_support.h"
#pragma pop_macro("NORVEX_PROGRAM_PATH")

namespace norvex {
namespace {

// A server and the data creator run as an installer runs it: no display, the server's root and XDG folders,
// the data creator's discovery settings in its own per-user folder.
class MorlishProcess : public ::testing::Test {
 protected:
  MorlishProcess() : Server(Folder.Path()), Runner(Folder.Path(), "Morlish") {
    std::error_code error;
    std::filesystem::create_hard_link(kMorlishProgram, MorlishFile(), error);
    if (error) std::filesystem::copy_file(kMorlishProgram, MorlishFile());
  }

  std::string MorlishFile() const { return (Runner.ProgramDir() / "morlish").string(); }
  std::string Root() const { return Folder.Path() + "/root"; }
  std::string SettingsFolder() const { return Folder.Path() + "/data/Morlish"; }

  // words: the server's own ("/EN": enciphered sessions only).
  void StartServer(const std::vector<std::string>& words = {}) {
    ASSERT_TRUE(Server.Start(words));
    Runner.Environment = Server.Environment;
    Runner.Environment["CORVESSA_SERVER_PORTS"] =
        std::to_string(Server.MainPort) + ":" + std::to_string(Server.AdminPort);
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Runner.Environment[name] = "";
  }

  void SettleLocalServer() {
    std::filesystem::create_directories(SettingsFolder());
    std::ofstream(DiscoverySettingsFile(SettingsFolder(), "ZUL")) << "[Database]\nLocalServer=1\n";
  }

  // Runs the data creator with the words; its exit status.
  int Run(const std::vector<std::string>& words) {
    std::vector<std::string> command{MorlishFile()};
    command.insert(command.end(), words.begin(), words.end());
    if (!Runner.SpawnCommand(command)) return -1;
    return Runner.WaitExit(std::chrono::seconds(60));
  }

  std::unique_ptr<TNORVEXSession> OpenSession(const std::string& user, const std::string& name) {
    return test::OpenSkelderSession(Server.MainPort, user, name);
  }

  // A report file waiting in the import folder whose header names the folder.
  void WriteReportFile(const std::string& name, const std::string& folder) {
    const std::string import = Root() + "/Corvessa/Report Import";
    std::filesystem::create_directories(import);
    TReportTemplate report("TReport", "rpSales");
    TReportObject& view = report.Root().AddChild("TDataView", "dvSales");
    view.SetValue("SQLText", TReportValue::Str("SELECT * FROM Sales"));
    view.SetValue("DatabaseType", TReportValue::Ident("dtNORVEX"));
    TReportHeader header;
    header.DefaultFolder = folder;
    header.Author = "Head Office";
    header.DateCreated = header.DateModified = 45300.5;
    std::ofstream(import + "/" + name, std::ios::binary)
        << WriteReportFilePrefix(kReportFileVersion, header) + report.SaveToStored();
  }

  std::vector<std::string> Archives() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Root() + "/Corvessa/Backup", error))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
  }

  TNORVEXRuntime Runtime;
  test::TTempDir Folder;
  test::SkelderProcess Server;
  test::SkelderProcess Runner;
};

TEST_F(MorlishProcess, AnInstallRegistersSetsUpAndMakesTheDataAndTheReportLibrary) {
  // The data creator's session is enciphered by default: the server takes no other.
  StartServer({"/EN"});
  SettleLocalServer();
  WriteReportFile("Daily Sales.rtm", "Sales Reports");
  WriteReportFile("Staff Hours.RTM", "My Reports");
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_EQ(Runner.Output(), "Connected to 127.0.0.1\nZUL was registered.\n2 reports were imported\n");

  auto suser = OpenSession("SUser", "CheckSUser");
  EXPECT_NE(test::CallProcedure(*suser, "GetAppRegList", {}).find("Corvessa Headquarters\tZUL"),
            std::string::npos);
  suser->SetActive(false);

  // The company database as the head office opens it.
  auto user = OpenSession("ZUL User", "CheckUser");
  TNORVEXDatabase database(nullptr);
  database.SetSessionName("CheckUser");
  database.SetDatabaseName("CheckData");
  database.SetRemoteDatabase("ZUL Data");
  database.Open();
  std::vector<std::string> tables;
  user->GetTableNames("CheckData", tables);
  EXPECT_EQ(tables.size(), 13u);
  TNORVEXTable groups(nullptr);
  groups.SetSessionName("CheckUser");
  groups.SetDatabaseName("CheckData");
  groups.SetTableName("Groups");
  groups.Open();
  EXPECT_EQ(groups.RecordCount(), 2);
  groups.Close();
  database.Close();
  // The server's three databases of the application, each in its folder, with every right for its user.
  auto admin = test::OpenSkelderSession(Server.AdminPort, "Admino", "CheckAdmin", "kwm5394Q640713");
  for (const auto& [name, folder] : std::vector<std::pair<std::string, std::string>>{
           {"ZUL Data", "Data"}, {"ZUL System Data", "System Data"}, {"ZUL Sample", "Sample Data"}}) {
    SCOPED_TRACE(name);
    std::string description, path;
    admin->GetRemoteDatabase(name, description, path);
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(Root() + "/Corvessa/" + folder));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    TDatabaseRights rights;
    admin->GetRemoteDatabaseUser(name, "ZUL User", rights);
    EXPECT_EQ(DatabaseRightsTypeToInternal(rights), 2047u);
  }
  admin->SetActive(false);
  user->SetActive(false);

  // The reports in the folders their files name, the files gone.
  const std::string system = Root() + "/Corvessa/System Data";
  std::map<int32_t, std::string> folders;
  TNORVEXTable folderTable(nullptr);
  folderTable.SetDatabaseName(system);
  folderTable.SetTableName("ReportFolder");
  folderTable.Open();
  for (folderTable.First(); !folderTable.Eof(); folderTable.Next())
    folders[folderTable.FieldByName("Number")->AsInteger()] = folderTable.FieldByName("Name")->AsString();
  folderTable.Close();
  TNORVEXTable items(nullptr);
  items.SetDatabaseName(system);
  items.SetTableName("ReportItem");
  items.Open();
  std::vector<std::string> reports;
  for (items.First(); !items.Eof(); items.Next())
    reports.push_back(items.FieldByName("Name")->AsString() + " in " +
                      folders[items.FieldByName("Folder Number")->AsInteger()]);
  items.Close();
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"Daily Sales in Sales Reports", "Staff Hours in My Reports"}));
  EXPECT_TRUE(std::filesystem::is_empty(Root() + "/Corvessa/Report Import"));
  EXPECT_TRUE(Archives().empty());

  // The field table describes the program's list columns.
  TNORVEXTable fields(nullptr);
  fields.SetDatabaseName(system);
  fields.SetTableName("DataField");
  fields.Open();
  EXPECT_EQ(static_cast<size_t>(fields.RecordCount()), ListFieldRows().size());
  fields.Close();
}

// Three runs of the program: a long run.
class MorlishProcessSoak : public MorlishProcess {};

TEST_F(MorlishProcessSoak, ARunOnARegisteredServerSetsTheStartupDelayBackAndMakesNoTables) {
  StartServer();
  SettleLocalServer();
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  // A Staff table made new lacks the two columns the conversion adds to older ones: the first run after it
  // converts it once, with its backup.
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_EQ(Archives().size(), 1u);
  {
    TNORVEXQuery delay(nullptr);
    delay.SetDatabaseName(Root() + "/Corvessa/Data");
    delay.SetSQLText(
        "UPDATE \"ProgramOptions\" SET \"Value\" = '45' WHERE \"Property\" = 'CO Startup Delay'");
    delay.ExecSQL();
  }

  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_EQ(Runner.Output(), "Connected to 127.0.0.1\nApplication is already registered\n");
  EXPECT_EQ(Archives().size(), 1u);
  std::vector<std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/Corvessa/Data"))
    if (entry.path().extension() == ".dat") tables.push_back(entry.path().filename().string());
  EXPECT_EQ(tables.size(), 13u);
  TNORVEXTable options(nullptr);
  options.SetDatabaseName(Root() + "/Corvessa/Data");
  options.SetTableName("ProgramOptions");
  options.Open();
  std::string delay;
  for (options.First(); !options.Eof(); options.Next())
    if (options.FieldByName("Property")->AsString() == "CO Startup Delay")
      delay = options.FieldByName("Value")->AsString();
  options.Close();
  EXPECT_EQ(delay, "30");
}

TEST_F(MorlishProcess, AnOldStaffTableIsBackedUpIntoOneArchiveAndConverted) {
  StartServer();
  SettleLocalServer();
  const std::string data = Root() + "/Corvessa/Data";
  std::filesystem::create_directories(data);
  {
    TNORVEXQuery old(nullptr);
    old.SetDatabaseName(data);
    old.SetSQLText("CREATE TABLE \"Staff\" (\"Code\" VarChar(10), \"Mobile Phone\" VarChar(20))");
    old.ExecSQL();
  }
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  const std::vector<std::string> archives = Archives();
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_EQ(archives[0].rfind("ZUL Data ", 0), 0u);
  EXPECT_EQ(archives[0].size(), std::string("ZUL Data yyyy-mmdd hhmmss.dbz").size());
  TNORVEXTable staff(nullptr);
  staff.SetDatabaseName(data);
  staff.SetTableName("Staff");
  staff.FieldDefs().Update();
  EXPECT_GE(staff.FieldDefs().IndexOf("Cell Phone"), 0);
  EXPECT_LT(staff.FieldDefs().IndexOf("Mobile Phone"), 0);
}

TEST_F(MorlishProcess, DiscoveryFindsTheLocalServerWithoutSettings) {
  StartServer();
  ASSERT_EQ(Run({"install", "-n"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_NE(Runner.Output().find("ZUL was registered."), std::string::npos) << Runner.Output();
  // "-n" leaves the tables to others.
  EXPECT_FALSE(std::filesystem::exists(Root() + "/Corvessa/Data/Staff.dat"));
}

TEST_F(MorlishProcess, AnImportRunOnlyImports) {
  StartServer();
  SettleLocalServer();
  WriteReportFile("Daily Sales.rtm", "Sales Reports");
  ASSERT_EQ(Run({"install", "import", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_EQ(Runner.Output(), "Connected to 127.0.0.1\n1 reports were imported\n");
  auto suser = OpenSession("SUser", "CheckSUser");
  EXPECT_EQ(test::CallProcedure(*suser, "GetAppRegList", {}).find("\tZUL"), std::string::npos);
  suser->SetActive(false);
  EXPECT_FALSE(std::filesystem::exists(Root() + "/Corvessa/Data"));
}

TEST_F(MorlishProcess, WithTheServerStoppedTheWarningGoesToStandardErrorAndTheRunFails) {
  StartServer();
  SettleLocalServer();
  Server.Signal(SIGKILL);
  ASSERT_GE(Server.WaitExit(), 0);
  EXPECT_EQ(Run({"install", "import", "ZUL Data", "Data"}), 1);
  EXPECT_NE(Runner.Errors().find(
                "Warning: This program can only be run on the same computer as the Database Server "
                "(skelder.exe)."),
            std::string::npos)
      << Runner.Errors();
}

TEST_F(MorlishProcess, AHeadlessRunWithoutADataPathCannotShowItsWindowAndFails) {
  StartServer();
  SettleLocalServer();
  EXPECT_EQ(Run({"install"}), 1);
  EXPECT_NE(Runner.Errors().find("Create New Database"), std::string::npos) << Runner.Errors();
  auto suser = OpenSession("SUser", "CheckSUser");
  EXPECT_EQ(test::CallProcedure(*suser, "GetAppRegList", {}).find("\tZUL"), std::string::npos);
  suser->SetActive(false);
}

}  // namespace
}  // namespace norvex
