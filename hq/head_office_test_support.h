#pragma once

// A head office on a real server: the server program in a temporary folder, the application "ZUL" registered
// and its databases set up, the company tables of a new company with staff and groups, the
// system folder's DataField, and a client whose discovery settings name the local server.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "engine/foundation/file_names.h"
#include "hq/data_module_main.h"
#include "hq/findserver/find_server.h"
#include "hq/findserver/procedure_call_test_support.h"
#include "hq/schema/company_database.h"
#include "hq/schema/data_field_table.h"
// The server's process support starts the program NORVEX_PROGRAM_PATH names; in this test program that is
// the head-office program, so the server's path is given to it for the include.
#pragma push_macro("NORVEX_PROGRAM_PATH")
#undef NORVEX_PROGRAM_PATH
#define NORVEX_PROGRAM_PATH NORVEX_SKELDER_PATH
#include "server/skelder_suite_test_support.h"
#pragma pop_macro("NORVEX_PROGRAM_PATH")

namespace norvex {
namespace test {

// A staff row of the fixture.
struct THeadOfficeStaff {
  const char* Code;
  const char* FirstName;
  const char* LastName;
  const char* Password;
  const char* Status;
  int32_t Group;
};

// The staff the fixture writes: an administrator, employees (two with long PINs), a former employee.
inline const std::vector<THeadOfficeStaff>& HeadOfficeStaff() {
  static const std::vector<THeadOfficeStaff> staff = {
      {"JQP", "John", "Public", "1234", "Full Time", 1},
      {"EMP", "Erin", "Employ", "4321", "Part Time", 2},
      {"OLD", "Otto", "Leftover", "5555", "Former Employee", 1},
      {"CRD", "Carla", "Swiper", "123456789012345", "Full Time", 2},
      {"DEF", "Dee", "Fault", "1234567890123", "Full Time", 2},
  };
  return staff;
}

// Nothing but the schema's own work is shown while the tables are made.
class TQuietSchemaProgress : public ISchemaProgress {
 public:
  void ShowAction(const std::string&) override {}
  void StatementRunning(const std::vector<std::string>&) override {}
  void BackupStarted() override {}
  void BackupEnded(bool, const std::string&) override {}
  void Notice(const std::string&) override {}
};


// One server per suite (its start is the slow part); each test gets a fresh client folder and a fresh company
// data folder, which "SetupDB" makes the application's data database for that test. A suite of this fixture is
// listed in its directory's NORVEX_WHOLE_SUITES (CMakeLists.txt), so that ctest runs all its tests in one process
// with that one server rather than each test in a process (and with a server) of its own.
class HeadOfficeFixture : public SkelderSuiteFixture {
 protected:
  static void SetUpTestSuite() { StartSuite({}); }

  // Starts the suite's server with the words and registers the application on it.
  static void StartSuite(const std::vector<std::string>& serverWords) {
    PrepareSuiteServer("head_office", "Skelder");
    if (!StartSuiteServer(serverWords)) return;
    TNORVEXRuntime runtime;
    RegisterApplication();
  }

  void SetUp() override {
    SkelderSuiteFixture::SetUp();
    if (HasFatalFailure()) return;
    FDataDirectory = "Data" + std::to_string(TestNumber());
    SetUpCompany();
    std::ofstream(Folder / "client" / "ZULDS.ini") << "[Database]\nLocalServer=1\n";
  }

  static SkelderProcess* TheServer() { return Server().get(); }
  std::string DataFolder() const { return MapDrivePath("c:\\Corvessa\\" + FDataDirectory); }
  std::string SystemFolder() const { return MapDrivePath("c:\\Corvessa\\System"); }
  std::string InstallFolder() const { return MapDrivePath("c:\\Skelder Supporting Files"); }

  // The module's seams for this head office: discovery reads the client folder's settings, and the clock is
  // never the computer's.
  TDataModuleSeams Seams() {
    TDataModuleSeams seams = DefaultDataModuleSeams();
    const std::string client = (Folder / "client").string();
    seams.Connect = [client](TNORVEXSession& session, std::string& serverName, std::string& message) {
      TFindServerSeams find = DefaultFindServerSeams();
      find.Folder = client;
      bool isLocal = false;
      return ConnectToServer("ZUL", false, serverName, session, isLocal, message, find);
    };
    seams.SetClock = [](const TNORVEXDateTime&) -> bool {
      ADD_FAILURE() << "the computer's clock was reached";
      return false;
    };
    seams.Launch = [](const std::string& program, const std::vector<std::string>&, std::string& error) {
      ADD_FAILURE() << "a program was started: " << program;
      error = "not in a test";
      return false;
    };
    seams.ProgramFile = [this] { return (Folder / "client" / "corvessahq").string(); };
    seams.FileVersion = [] { return std::string("2.0.0.114"); };
    return seams;
  }

  // The fields of every row of a local table in primary order, each row's values joined by "|".
  static std::vector<std::string> Rows(const std::string& folder, const std::string& table,
                                       const std::vector<std::string>& fields) {
    TNORVEXTable t(nullptr);
    t.SetDatabaseName(folder);
    t.SetTableName(table);
    t.Open();
    std::vector<std::string> rows;
    for (t.First(); !t.Eof(); t.Next()) {
      std::string row;
      for (size_t i = 0; i < fields.size(); ++i) row += (i ? "|" : "") + t.FieldByName(fields[i])->AsString();
      rows.push_back(row);
    }
    t.Close();
    return rows;
  }

  // Removes a database from the server's configuration, as its administrator.
  void DeleteServerDatabase(const std::string& name) {
    auto session = test::OpenSkelderSession(Server()->MainPort, "Admino", "HeadOfficeAdmin", "kwm5394Q640713");
    CallProcedure(*session, "DeleteDB", {{"DataName", name}});
    session->SetActive(false);
  }

 private:
  // "RegApp" as the data creator sends it, and the system folder's DataField.
  static void RegisterApplication() {
    auto session = test::OpenSkelderSession(Server()->MainPort, "SUser", "HeadOfficeSetup");
    RegisterHeadOffice(*session);
    session->SetActive(false);
    session.reset();
    const std::string system = MapDrivePath("c:\\Corvessa\\System");
    std::filesystem::create_directories(system);
    CreateDataFieldTable(system);
    Sql(system,
        "INSERT INTO \"DataField\" (\"Table Name\", \"Field Name\", \"Field Alias\", \"Data Type\", \"Width Default\","
        " \"View Default\", \"Query Requires\", \"Hidden\") VALUES ('Staff', 'Code', 'Code', 'dtString', 10, TRUE,"
        " TRUE, FALSE)");
  }

  // "SetupDB" for this test's data folder, then its company tables with staff.
  void SetUpCompany() {
    auto session = test::OpenSkelderSession(Server()->MainPort, "SUser", "HeadOfficeSetup");
    ASSERT_EQ(CallProcedure(*session, "SetupDB",
                            {{"Code", "ZUL"}, {"DataName", "ZUL Data"}, {"Description", "Corvessa HQ"},
                             {"Directory", FDataDirectory}}),
              "True");
    session->SetActive(false);
    session.reset();
    TQuietSchemaProgress progress;
    TLocalSchemaClock clock;
    TSchemaRun run("ZUL Data", progress, clock);
    MakeCompanyTables(run, DataFolder(), nullptr);
    for (const THeadOfficeStaff& s : HeadOfficeStaff()) {
      Sql(DataFolder(), std::string("INSERT INTO \"Staff\" (\"Code\", \"First Name\", \"Last Name\", \"Password\","
                                    " \"Status\", \"Security Group\") VALUES ('") +
                            s.Code + "', '" + s.FirstName + "', '" + s.LastName + "', '" + s.Password + "', '" +
                            s.Status + "', " + std::to_string(s.Group) + ")");
    }
  }

  std::string FDataDirectory;
};

// The head office with its data module made from the fixture's seams and connected to the application.
class ConnectedHeadOfficeFixture : public HeadOfficeFixture {
 protected:
  void SetUp() override {
    HeadOfficeFixture::SetUp();
    if (HasFatalFailure()) return;
    Module = std::make_unique<TDataModuleMain>(Seams());
    ASSERT_TRUE(Module->OpenAppConnection()) << Module->ServerName();
  }
  void TearDown() override {
    Module.reset();
    HeadOfficeFixture::TearDown();
  }

  std::unique_ptr<TDataModuleMain> Module;
};

}  // namespace test
}  // namespace norvex
