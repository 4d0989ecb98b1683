#pragma once

// A server for the administrator's tests: the server program in the folder of the administrator (so that it
// lies beside it), its scheduler checking twice a second, the application "ZUL" registered with its data set
// "ZUL Data" and two small tables, and a client folder for this process's settings and discovery.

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
#include "hq/findserver/find_server.h"
#include "hq/findserver/procedure_call_test_support.h"
#include "maintenance/tarnock/core/administrator.h"
#pragma push_macro("NORVEX_PROGRAM_PATH")
#undef NORVEX_PROGRAM_PATH
#define NORVEX_PROGRAM_PATH NORVEX_SKELDER_PATH
#include "server/skelder_suite_test_support.h"
#pragma pop_macro("NORVEX_PROGRAM_PATH")

namespace norvex {
namespace test {

class TarnockServerFixture : public SkelderSuiteFixture {
 protected:
  // Starts the suite's server; the lines go to its settings file's "Server Parameters" after the CD burning
  // folder's.
  static void StartSuite(const std::vector<std::string>& settingsLines = {},
                         const std::vector<std::string>& words = {}) {
    SkelderProcess& server = PrepareSuiteServer("tarnock", "Tarnock");
    server.Environment["CORVESSA_SCHEDULER_PERIOD_MS"] = "500";
    // A fault of the server shows where it happened in its error output.
    server.Environment["UBSAN_OPTIONS"] = "print_stacktrace=1";
    std::filesystem::create_directories(CDBurnFolder());
    {
      std::ofstream ini(server.ProgramDir() / "skelder.ini");
      ini << "[Server Parameters]\nCD Burn Folder=" << CDBurnFolder() << "\n";
      for (const std::string& line : settingsLines) ini << line << "\n";
    }
    if (!StartSuiteServer(words)) return;
    TNORVEXRuntime runtime;
    auto session = OpenSkelderSession(Server()->MainPort, "SUser", "TarnockSetup");
    RegisterHeadOffice(*session);
    EXPECT_EQ(CallProcedure(*session, "SetupDB",
                            {{"Code", "ZUL"},
                             {"DataName", "ZUL Data"},
                             {"Description", "Corvessa HQ"},
                             {"Directory", "Data"}}),
              "True");
    session->SetActive(false);
    session.reset();
    std::filesystem::create_directories(DataFolder());
    Sql("CREATE TABLE \"Store\" (\"Code\" VARCHAR(10), \"Name\" VARCHAR(40), PRIMARY KEY (\"Code\"))");
    Sql("CREATE TABLE \"Staff\" (\"Code\" VARCHAR(10), \"Notes\" VARCHAR(200), PRIMARY KEY (\"Code\"))");
    Sql("CREATE INDEX \"ByName\" ON \"Store\" (\"Name\")");
    // The rows through one open table each: a statement per row would cost a table open per row.
    for (const char* name : {"Store", "Staff"}) {
      TNORVEXTable table(nullptr);
      table.SetDatabaseName(DataFolder());
      table.SetTableName(name);
      table.Open();
      for (int i = 1; i <= kRows; ++i) {
        const std::string n = std::to_string(1000 + i);
        table.Append();
        if (std::string(name) == "Store") {
          table.FieldByName("Code")->SetAsString("S" + n);
          table.FieldByName("Name")->SetAsString("Store " + n);
        } else {
          table.FieldByName("Code")->SetAsString("P" + n);
          table.FieldByName("Notes")->SetAsString(std::string(150, 'x'));
        }
        table.Post();
      }
      table.Close();
    }
  }

  // Rows of "Store" (codes S1001 up) and of "Staff" (P1001 up).
  static constexpr int kRows = 200;

  static SkelderProcess& TheServer() { return *Server(); }
  static std::string DataFolder() { return MapDrivePath("c:\\Corvessa\\Data"); }
  static std::string CDBurnFolder() { return (SuiteFolder() / "cdburn").string(); }

  // The administrator's seams: the server's folder as the program's, discovery with this test's settings, a
  // fixed computer name.
  TAdminSeams Seams() const {
    TAdminSeams seams = DefaultAdminSeams();
    seams.ProgramFolder = TheServer().ProgramDir().string();
    const std::string client = (Folder / "client").string();
    seams.Discover = [client](const std::string& serverName) {
      TFindServerSeams find = DefaultFindServerSeams();
      find.Folder = client;
      find.LocalComputerName = [] { return std::string("TARNOCKTEST"); };
      return Execute("", true, serverName, find);
    };
    seams.ThisComputerName = [] { return std::string("TARNOCKTEST"); };
    seams.AdminVersion = "1.0.0.7";
    return seams;
  }

  // Runs SQL on the data set's folder in this process.
  static void Sql(const std::string& text) { SkelderSuiteFixture::Sql(DataFolder(), text); }

  static std::string Value(const std::string& sql, const std::string& field) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(DataFolder());
    query.SetSQLText(sql);
    query.Open();
    const std::string value = query.Eof() ? std::string() : query.FieldByName(field)->AsString();
    query.Close();
    return value;
  }
};

// The suite's server with an administrator connected to it before each test.
class TarnockAdminFixture : public TarnockServerFixture {
 protected:
  static void SetUpTestSuite() { StartSuite(); }

  void SetUp() override {
    TarnockServerFixture::SetUp();
    FAdmin = std::make_unique<TAdministrator>(Seams());
    ASSERT_TRUE(FAdmin->ConnectToDatabaseServer());
  }

  void TearDown() override {
    FAdmin.reset();
    TarnockServerFixture::TearDown();
  }

  std::unique_ptr<TAdministrator> FAdmin;
};

}  // namespace test
}  // namespace norvex
