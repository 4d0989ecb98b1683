/*
 * Runs the data creator as a separate process against a live server inside one temporary folder,
 * then judges it by exit status, printed output and what it left behind. Results are read in two
 * ways: through sessions on the server's ports, and by opening the tables straight from their
 * folders. StartServer has to come before Run, because it gives the runner its environment and
 * ports. SettleLocalServer then settles where the server is, unless a test wants discovery to find
 * it. The last test goes on to design, preview and print a report on the fresh data.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/components/type_maps.h"
#include "engine/foundation/env_test_support.h"
#include "engine/storage/file_test_support.h"
#include "hq/findserver/discovery_settings.h"
#include "hq/findserver/procedure_call_test_support.h"
#include "hq/reports/report_core.h"
#include "hq/reports/report_header.h"
#include "hq/reports/report_open_dialog.h"
#include "hq/reports/report_query_source.h"
#include "hq/reports/report_search_form.h"
#include "hq/reports/report_search_panels.h"
#include "hq/schema/list_field_rows.h"
#include "hq/schema/report_dictionary.h"
#include "platform/base/user_registry.h"
#include "platform/qt/modal_driver.h"
#include "platform/report/render/render_test_support.h"
#include "platform/report/template_model.h"
#include "platform/report/widgets/data_tab.h"
#include "platform/report/widgets/query_builder.h"
#include "platform/report/widgets/report_designer.h"
#include "platform/report/widgets/report_viewer.h"

// The server program of these tests; NORVEX_PROGRAM_PATH names the data creator itself.
static const char* const kMorlishProgram = NORVEX_PROGRAM_PATH;
#pragma push_macro("NORVEX_PROGRAM_PATH")
#undef NORVEX_PROGRAM_PATH
// While the support header is read, the macro names the server program. kMorlishProgram has
// already taken the old value, and the pop after the include restores it for the rest of the file.
#define NORVEX_PROGRAM_PATH NORVEX_SKELDER_PATH
#include "server/skelder_process_test_support.h"
#pragma pop_macro("NORVEX_PROGRAM_PATH")

namespace norvex {
namespace {

// A server and the data creator run as an installer runs it: no display, the server's root and XDG folders,
// the data creator's discovery settings in its own per-user folder.
class MorlishProcess : public ::testing::Test {
 protected:
  // Both processes work below the same temporary folder, and the second argument sets the runner
  // apart from the server.
  MorlishProcess() : Server(Folder.Path()), Runner(Folder.Path(), "Morlish") {
    std::error_code error;
    // The program is placed in the runner's own program folder. A hard link costs nothing but
    // fails across file systems, and then a real copy is made; if that fails too, copy_file throws
    // and the test cannot start.
    std::filesystem::create_hard_link(kMorlishProgram, MorlishFile(), error);
    if (error) std::filesystem::copy_file(kMorlishProgram, MorlishFile());
  }

  std::string MorlishFile() const { return (Runner.ProgramDir() / "morlish").string(); }
  std::string Root() const { return Folder.Path() + "/root"; }
  std::string SettingsFolder() const { return Folder.Path() + "/data/Morlish"; }

  // words: the server's own ("/EN": enciphered sessions only).
  void StartServer(const std::vector<std::string>& words = {}) {
    // Ports and environment are read from Server only after it has started. With ports 5001 and
    // 5002, for example, the runner gets "5001:5002", the main port first.
    ASSERT_TRUE(Server.Start(words));
    Runner.Environment = Server.Environment;
    Runner.Environment["CORVESSA_SERVER_PORTS"] =
        std::to_string(Server.MainPort) + ":" + std::to_string(Server.AdminPort);
    // Blank values override whatever display the machine running the tests has, so the child
    // behaves the same on a desktop and on a build server.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) Runner.Environment[name] = "";
  }

  void SettleLocalServer() {
    // An output stream does not create missing folders, so the settings folder has to exist before
    // the file is opened.
    std::filesystem::create_directories(SettingsFolder());
    std::ofstream(DiscoverySettingsFile(SettingsFolder(), "ZUL")) << "[Database]\nLocalServer=1\n";
  }

  // Runs the data creator with the words; its exit status.
  int Run(const std::vector<std::string>& words) {
    // The program's own path comes first, as argv[0], and the words follow by position. A program
    // that could not be started gives -1, which no test here expects, so it is not mistaken for a
    // run that failed with 1.
    std::vector<std::string> command{MorlishFile()};
    command.insert(command.end(), words.begin(), words.end());
    if (!Runner.SpawnCommand(command)) return -1;
    return Runner.WaitExit(std::chrono::seconds(60));
  }

  // The second argument names the session, and components join it later by that name: a session
  // opened as "CheckUser" is the one meant by SetSessionName("CheckUser").
  std::unique_ptr<TNORVEXSession> OpenSession(const std::string& user, const std::string& name) {
    return test::OpenSkelderSession(Server.MainPort, user, name);
  }

  // A report file waiting in the import folder whose header names the folder.
  void WriteReportFile(const std::string& name, const std::string& folder) {
    // The file is the header prefix followed directly by the stored template, written in binary so
    // that no byte is translated. The template holds just one data view with its query, enough to
    // be imported.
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
    // With the error code, a missing backup folder gives an empty list instead of an exception, so
    // "no archive" and "no folder yet" look the same to the tests.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(Root() + "/Corvessa/Backup", error))
      if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    return names;
  }

  // The order of these members matters. Folder must be built before the two processes, whose
  // constructors take its path, and since destruction runs backwards, it is destroyed after them.
  TNORVEXRuntime Runtime;
  test::TTempDir Folder;
  test::SkelderProcess Server;
  test::SkelderProcess Runner;
};

// Follows one full install from the registration to the field table. The server-side results are
// checked through sessions first; the report library is then read directly from the system folder.
TEST_F(MorlishProcess, AnInstallRegistersSetsUpAndMakesTheDataAndTheReportLibrary) {
  // The data creator's session is enciphered by default: the server takes no other.
  StartServer({"/EN"});
  SettleLocalServer();
  // The two files differ in the case of their extension and in their folder, so the import has to
  // accept both spellings and file each report separately.
  WriteReportFile("Daily Sales.rtm", "Sales Reports");
  WriteReportFile("Staff Hours.RTM", "My Reports");
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  // The whole output is compared, so an extra line, a missing one or a changed order fails as
  // well.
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
    // Paths are compared element by element, so a doubled separator in the server's answer would
    // make no difference.
    EXPECT_EQ(std::filesystem::path(path), std::filesystem::path(Root() + "/Corvessa/" + folder));
    EXPECT_TRUE(std::filesystem::is_directory(path));
    TDatabaseRights rights;
    admin->GetRemoteDatabaseUser(name, "ZUL User", rights);
    // 2047 is 1 + 2 + 4 and so on up to 1024, the low eleven bits all set, so a single cleared bit
    // already gives another number.
    EXPECT_EQ(DatabaseRightsTypeToInternal(rights), 2047u);
  }
  admin->SetActive(false);
  user->SetActive(false);

  // The reports in the folders their files name, the files gone.
  const std::string system = Root() + "/Corvessa/System Data";
  std::map<int32_t, std::string> folders;
  TNORVEXTable folderTable(nullptr);
  // A folder path stands in for the database name here, so the table is opened from disk without a
  // remote session.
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
  // Items carry only a folder number, which the map built above turns into a name. A number
  // without a folder would yield an empty name, "Daily Sales in ", and fail the comparison.
  std::vector<std::string> reports;
  for (items.First(); !items.Eof(); items.Next())
    reports.push_back(items.FieldByName("Name")->AsString() + " in " +
                      folders[items.FieldByName("Folder Number")->AsInteger()]);
  items.Close();
  // Sorting makes the comparison independent of the order in which the reports were imported.
  std::sort(reports.begin(), reports.end());
  EXPECT_EQ(reports, (std::vector<std::string>{"Daily Sales in Sales Reports", "Staff Hours in My Reports"}));
  // The folder itself has to survive the import: is_empty throws for a path that does not exist.
  EXPECT_TRUE(std::filesystem::is_empty(Root() + "/Corvessa/Report Import"));
  EXPECT_TRUE(Archives().empty());

  // The field table describes the program's list columns and the fields of the company tables.
  std::set<std::string> described;
  // The set counts a column named in both lists once, under a key such as "Staff.Code", so the
  // record count below also fails if such a column was stored twice.
  for (const std::vector<TListFieldRow>* rows : {&ListFieldRows(), &ReportDictionaryFields()})
    for (const TListFieldRow& row : *rows) described.insert(row.Table + "." + row.Field);
  TNORVEXTable fields(nullptr);
  fields.SetDatabaseName(system);
  fields.SetTableName("DataField");
  fields.Open();
  EXPECT_EQ(static_cast<size_t>(fields.RecordCount()), described.size());
  fields.Close();
}

// Three runs of the program: a long run.
class MorlishProcessSoak : public MorlishProcess {};

// The first run installs, the second converts the Staff table, and the third must find nothing
// left to convert. The startup delay is changed between the last two, so that only the third run
// can have set it back.
TEST_F(MorlishProcessSoak, ARunOnARegisteredServerSetsTheStartupDelayBackAndMakesNoTables) {
  StartServer();
  SettleLocalServer();
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  // A Staff table made new lacks the two columns the conversion adds to older ones: the first run after it
  // converts it once, with its backup.
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_EQ(Archives().size(), 1u);
  {
    // The value 45 differs from the expected 30, so an untouched row would be noticed. The block
    // ends the query's life before the next process opens the same tables.
    TNORVEXQuery delay(nullptr);
    delay.SetDatabaseName(Root() + "/Corvessa/Data");
    delay.SetSQLText(
        "UPDATE \"ProgramOptions\" SET \"Value\" = '45' WHERE \"Property\" = 'CO Startup Delay'");
    delay.ExecSQL();
  }

  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  // No import line appears, since no report file was waiting, and the registration line gives way
  // to the message for a known application.
  EXPECT_EQ(Runner.Output(), "Connected to 127.0.0.1\nApplication is already registered\n");
  // Still one archive: the conversion and its backup were not repeated.
  EXPECT_EQ(Archives().size(), 1u);
  std::vector<std::string> tables;
  for (const auto& entry : std::filesystem::directory_iterator(Root() + "/Corvessa/Data"))
    if (entry.path().extension() == ".dat") tables.push_back(entry.path().filename().string());
  EXPECT_EQ(tables.size(), 13u);
  TNORVEXTable options(nullptr);
  options.SetDatabaseName(Root() + "/Corvessa/Data");
  options.SetTableName("ProgramOptions");
  options.Open();
  // The text starts empty, so a missing option row fails the check below just as a wrong value
  // does.
  std::string delay;
  for (options.First(); !options.Eof(); options.Next())
    if (options.FieldByName("Property")->AsString() == "CO Startup Delay")
      delay = options.FieldByName("Value")->AsString();
  options.Close();
  EXPECT_EQ(delay, "30");
}

// The table is made by hand before the first run, in the folder that the run will use, so the data
// creator meets an older Staff table at its first install.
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
  // Searching backwards from position 0 can match only at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(archives[0].rfind("ZUL Data ", 0), 0u);
  // Only the length of the time stamp is checked, as its digits vary: 9 characters of prefix, 16
  // of stamp and 4 of extension make 29.
  EXPECT_EQ(archives[0].size(), std::string("ZUL Data yyyy-mmdd hhmmss.dbz").size());
  TNORVEXTable staff(nullptr);
  staff.SetDatabaseName(data);
  staff.SetTableName("Staff");
  staff.FieldDefs().Update();
  // A found field has an index of 0 or more and a missing one a negative index, so the pair shows
  // that the new column is there and the old one gone.
  EXPECT_GE(staff.FieldDefs().IndexOf("Cell Phone"), 0);
  EXPECT_LT(staff.FieldDefs().IndexOf("Mobile Phone"), 0);
}

// The server user's password comes from the data creator's settings: a server whose "SUser" has a password of
// its own is prepared all the same, and the application's user keeps the application's password.
TEST_F(MorlishProcess, TheServerUsersPasswordComesFromTheSettings) {
  // The server's settings are written before it starts, so that it comes up with the changed
  // password.
  std::ofstream(Server.ProgramDir() / "skelder.ini")
      << "[Server Parameters]\nServer User Password=su-s3cret\n";
  StartServer();
  SettleLocalServer();
  {
    // The registry is written from the test's own process, so its configuration folder is pointed
    // at the runner's for this block only. StartServer must have run by then, because it fills the
    // runner's environment.
    test::ScopedEnv config("XDG_CONFIG_HOME", Runner.Environment["XDG_CONFIG_HOME"].c_str());
    TUserRegistry().WriteString("\\Software\\Corvessa HQ\\Setup", "Server User Password", "su-s3cret");
  }
  ASSERT_EQ(Run({"install", "-n"}), 0) << Runner.Output() << Runner.Errors();
  EXPECT_NE(Runner.Output().find("ZUL was registered."), std::string::npos) << Runner.Output();
  auto user = OpenSession("ZUL User", "CheckUser");
  EXPECT_TRUE(user->Active());
  user->SetActive(false);
  // The password must not show up in either output stream.
  EXPECT_EQ((Runner.Output() + Runner.Errors()).find("su-s3cret"), std::string::npos);
}

// SettleLocalServer is left out on purpose of the test: no settings file tells the data creator
// where the server is.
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
  // The tab ties the search to the start of a column in the list, so the letters inside some other
  // name would not count.
  EXPECT_EQ(test::CallProcedure(*suser, "GetAppRegList", {}).find("\tZUL"), std::string::npos);
  suser->SetActive(false);
  // The import folder was created beside it under the same parent, so a missing data folder means
  // that this run made none.
  EXPECT_FALSE(std::filesystem::exists(Root() + "/Corvessa/Data"));
}

TEST_F(MorlishProcess, WithTheServerStoppedTheWarningGoesToStandardErrorAndTheRunFails) {
  StartServer();
  SettleLocalServer();
  // The server is started first because StartServer also prepares the runner. After the kill, the
  // wait makes sure that the process is gone before the data creator looks for it.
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
  // With no data name or path among the words the window would be needed, and its title in the
  // error output shows that this is where the run stopped. The list checked afterwards shows that
  // nothing had been registered by then.
  EXPECT_EQ(Run({"install"}), 1);
  EXPECT_NE(Runner.Errors().find("Create New Database"), std::string::npos) << Runner.Errors();
  auto suser = OpenSession("SUser", "CheckSUser");
  EXPECT_EQ(test::CallProcedure(*suser, "GetAppRegList", {}).find("\tZUL"), std::string::npos);
  suser->SetActive(false);
}


// A new company's report dictionary as the program's designer meets it: the query builder lists the company
// tables, joins orders to their stores by itself and asks for their business day with date pickers; the
// report previews and prints the chosen days.
TEST_F(MorlishProcess, AFreshInstallGivesTheDesignerTheCompanyTablesForAJoinedReportWithADateSearch) {
  // The printed file is read back with pdftotext; without that tool the test is skipped before any
  // process is started.
  if (testing::RunTool("command -v pdftotext").empty())
    GTEST_SKIP() << "poppler-utils is installed by scripts/install-deps";
  StartServer();
  SettleLocalServer();
  ASSERT_EQ(Run({"install", "", "ZUL Data", "Data"}), 0) << Runner.Output() << Runner.Errors();
  {
    TNORVEXQuery sql(nullptr);
    sql.SetDatabaseName(Root() + "/Corvessa/Data");
    for (const char* store : {"('S01', 'North Point')", "('S02', 'South Bay')"}) {
      sql.SetSQLText(std::string("INSERT INTO \"Store\" (\"Code\", \"Name\") VALUES ") + store);
      sql.ExecSQL();
    }
    // The statement is set once with parameters and executed again for each order with new values.
    sql.SetSQLText("INSERT INTO \"CustomerOrder\" (\"Store Code\", \"Customer Name\", \"Business Day\") VALUES "
                   "(:s, :c, :d)");
    // The days sit around the search from 1 to 5 March. Ann and Cid lie on its two ends and must
    // be found, Dee on the 6th and Fay on 29 February lie just outside. Eve's store S09 does not
    // exist, so she is printed only if the join keeps orders without a store.
    const struct {
      const char* Store;
      const char* Customer;
      int Day;  // of March 2024; 0 is 29 February
    } orders[] = {{"S01", "Ann Archer", 1}, {"S02", "Ben Baker", 2}, {"S01", "Cid Carter", 5},
                  {"S02", "Dee Dunn", 6},   {"S09", "Eve Early", 3}, {"S01", "Fay Finch", 0}};
    for (const auto& order : orders) {
      sql.ParamByName("s")->SetAsString(order.Store);
      sql.ParamByName("c")->SetAsString(order.Customer);
      sql.ParamByName("d")->SetAsDate(order.Day == 0 ? testing::DateOf(2024, 2, 29)
                                                     : testing::DateOf(2024, 3, order.Day));
      sql.ExecSQL();
    }
  }

  // The head office's connection: its two databases on the server, in its remote session.
  auto session = OpenSession("ZUL User", "RemoteSession");
  // Both databases belong to the session by its name, the same name that the report query source
  // is given below.
  TNORVEXDatabase app(nullptr), system(nullptr);
  for (auto [database, name, remote] : {std::tuple{&app, "AppDatabase", "ZUL Data"},
                                        std::tuple{&system, "SystemDatabase", "ZUL System Data"}}) {
    database->SetSessionName("RemoteSession");
    database->SetDatabaseName(name);
    database->SetRemoteDatabase(remote);
    database->Open();
  }
  // The report library as the program makes it, with the program's search dialog.
  TUserRegistry registry(Folder.Path() + "/settings.ini");
  // The settings keep plain pointers to the registry and this source, so both are declared before
  // the report core and outlive it.
  TNORVEXReportQuerySource source;
  source.SessionName = "RemoteSession";
  TReportCoreSettings settings;
  // A fixed time keeps the run independent of the day on which it is made.
  settings.ServerNow = [] { return 45400.5; };
  settings.Registry = &registry;
  settings.QuerySource = &source;
  RegisterReportSearchDialog(TSearchLookupSettings{});
  // The registration reaches beyond this test, so a destructor takes it back, even when a failed
  // assertion leaves the test early.
  struct TSearchDialogRegistration {
    ~TSearchDialogRegistration() { UnregisterReportSearchDialog(); }
  } searchDialog;
  std::unique_ptr<TformReportCore> core = InitializeReportCore(nullptr, settings);

  // Designed: a data view of orders and their stores, the business day asked between two days.
  std::vector<std::string> offered;
  std::vector<std::string> joins;
  // A modal window blocks its caller until it closes, so each handler is set up before the call
  // that opens the window. This one runs inside DesignNewReport, and sets up the handlers for the
  // query builder and the save dialog in turn.
  DriveNextModal([&](QWidget* modal) {
    ASSERT_EQ(modal, core->RepDesigner);
    DriveNextModal([&](QWidget* dialog) {
      auto* builder = dynamic_cast<TQueryBuilder*>(dialog);
      ASSERT_NE(builder, nullptr);
      // Picks the row with exactly this text. None or several such rows fail the check, with the
      // text in the message.
      auto choose = [](QListWidget* list, const char* text) {
        const QList<QListWidgetItem*> found = list->findItems(text, Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << text;
        list->setCurrentItem(found.front());
      };
      for (int i = 0; i < builder->DictionaryTables()->count(); ++i)
        offered.push_back(builder->DictionaryTables()->item(i)->text().toStdString());
      choose(builder->DictionaryTables(), "Customer Orders");
      builder->AddTable();
      choose(builder->DictionaryTables(), "Stores");
      builder->AddTable();
      // The joins are read right after the second table is added, before anything else is chosen,
      // so the one found was made by the builder itself.
      for (int i = 0; i < builder->JoinList()->count(); ++i)
        joins.push_back(builder->JoinList()->item(i)->text().toStdString());
      for (const char* field : {"Customer Orders.Customer Name", "Customer Orders.Business Day", "Stores.Name"}) {
        choose(builder->FieldList(), field);
        builder->AddField();
      }
      choose(builder->SortList(), "Customer Orders.Customer Name");
      builder->AddSort();
      choose(builder->SearchList(), "Customer Orders.Business Day");
      builder->AddSearch();
      auto* chosen = builder->findChild<QListWidget*>("ChosenSearch");
      ASSERT_NE(chosen, nullptr);
      // The row just added has to be the current one before its operator and expression are
      // edited.
      chosen->setCurrentRow(0);
      auto* op = builder->findChild<QComboBox*>("SearchOperator");
      op->setCurrentText(SearchOperatorName(TSearchOperator::Between));
      auto* expression = builder->findChild<QLineEdit*>("SearchExpression");
      expression->setText("3/1/2024,3/5/2024");
      // Qt sends textEdited only for a user's typing, not for setText, so the signal is sent by
      // hand to let the builder take over the expression.
      emit expression->textEdited(expression->text());
      builder->accept();
    });
    auto* newView = core->RepDesigner->DataTab()->findChild<QPushButton*>("NewDataView");
    ASSERT_NE(newView, nullptr);
    // The click returns only after the query builder has been accepted, which is why DataView1 can
    // be looked up directly afterwards.
    newView->click();
    // The view's rows on the detail band.
    using V = TReportValue;
    TReportObject& root = core->Store.Template().Root();
    ASSERT_NE(root.FindObject("DataView1"), nullptr);
    root.SetValue("DataPipelineName", V::Str("DataView1"));
    TReportObject& detail = root.AddChild("TDetailBand", "Detail");
    detail.SetValue("Height", V::Int(6350));
    // The offset places the fields side by side and also keeps their names apart: txt0, txt50800
    // and txt101600.
    int32_t left = 0;
    for (const char* field : {"Customer Name", "Business Day", "Name"}) {
      TReportObject& text = detail.AddChild("TDBText", std::string("txt") + std::to_string(left));
      text.SetValue("DataField", V::Str(field));
      text.SetValue("Left", V::Int(left));
      text.SetValue("Width", V::Int(50800));
      left += 50800;
    }
    DriveNextModal([](QWidget* dialog) {
      auto* save = dynamic_cast<TformOpenReport*>(dialog);
      ASSERT_NE(save, nullptr);
      save->edName->setText("Orders and Stores");
      save->btnOk->click();
    });
    EXPECT_TRUE(core->RepDesigner->SaveAs());
    // Closing the designer lets the DesignNewReport call below return.
    core->RepDesigner->reject();
  });
  core->DesignNewReport(1);
  std::vector<std::string> aliases;
  for (const TDictionaryTableRow& row : ReportDictionaryTables()) aliases.push_back(row.Alias);
  // The lists are compared in order, so the builder must offer the dictionary's tables completely
  // and in the same sequence.
  EXPECT_EQ(offered, aliases);
  EXPECT_EQ(joins, std::vector<std::string>{
                       "CustomerOrder LEFT OUTER JOIN Store ON Store Code = Code"});
  const int32_t report = core->CurrentItemNumber();
  ASSERT_GT(report, 0);

  // Previewed: the day is asked with two date pickers, a store code would be chosen from the stores.
  TReportViewer viewer;
  // Without this flag, a preview that never asked for the days would pass unnoticed.
  bool asked = false;
  DriveNextModal([&](QWidget* modal) {
    auto* dialog = dynamic_cast<TmyAutoSearchDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(dialog->Panels().size(), 1u);
    auto* panel = dynamic_cast<TmyDateBetweenSearchPanel*>(dialog->Panels().front());
    ASSERT_NE(panel, nullptr);
    // The first picker starts at the lower day of the expression typed in the designer, 3/1/2024.
    EXPECT_EQ(panel->Picker()->date(), QDate(2024, 3, 1));
    // This field is not part of the report; it is described by hand just to ask the dialog which
    // kind of panel it would choose.
    TReportSearchField store;
    store.TableName = "CustomerOrder";
    store.FieldName = "Store Code";
    store.DataType = TSearchDataType::Text;
    EXPECT_EQ(dialog->PanelKindFor(store), TSearchPanelKind::LookupSimple);
    asked = true;
    dialog->accept();
  });
  ASSERT_TRUE(core->PreviewReport(report, &viewer));
  EXPECT_TRUE(asked);
  EXPECT_GT(viewer.PageCount(), 0);
  // The viewer lives until the end of the test, but the core is destroyed before that, so the
  // viewer lets go of the report here.
  viewer.SetReport(nullptr);

  // Printed to a file through the print dialog.
  const std::string printed = Folder.Path() + "/orders.pdf";
  DriveNextModal([&](QWidget* modal) {
    ASSERT_NE(modal, nullptr);
    modal->findChild<QRadioButton*>("ToFile")->setChecked(true);
    modal->findChild<QLineEdit*>("FileName")->setText(QString::fromStdString(printed));
    static_cast<QDialog*>(modal)->accept();
  });
  ASSERT_TRUE(core->PrintReport(report));
  // The last dash sends the text to standard output, where RunTool collects it.
  const std::string text = testing::RunTool("pdftotext -layout '" + printed + "' -");
  for (const char* shown : {"Ann Archer", "North Point", "Ben Baker", "South Bay", "Cid Carter", "Eve Early"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  for (const char* left : {"Dee Dunn", "Fay Finch"}) EXPECT_EQ(text.find(left), std::string::npos) << left;
  EXPECT_LT(text.find("Ann Archer"), text.find("Ben Baker"));

  // Taken down from the top: first the core that reads through the databases, then the databases,
  // and last the session that carries them.
  core.reset();
  system.Close();
  app.Close();
  session->SetActive(false);
}

}  // namespace
}  // namespace norvex
