// One table's files shared by the server program and a local session of this process: each side sees the
// rows the other committed, whichever of them wrote last and however the server reads them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/components/table_component.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

class SkelderSharedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_shared_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Data = Dir / "data";
    std::filesystem::create_directories(Data);
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
    {
      auto admin = test::OpenSkelderSession(Server->AdminPort, "Admino", "SharedAdmin", "kwm5394Q640713");
      admin->AddRemoteDatabase("Shared", "Shared data", Data.string());
      TDatabaseRights all;
      for (int r = 0; r < 11; ++r) all.Include(static_cast<TDatabaseRight>(r));
      admin->AddRemoteDatabaseUser("Shared", "SUser", all);
      admin->SetActive(false);
    }
    {
      TNORVEXTable table(nullptr);
      table.SetDatabaseName(Data.string());
      table.SetTableName("Groups");
      table.FieldDefs().Add("Number", ftAutoInc, 0);
      table.FieldDefs().Add("Description", ftString, 25);
      table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | (1u << ixUnique));
      table.IndexDefs().Add("ByNumber", "Number", 1u << ixUnique, {}, icNone, false);
      table.IndexDefs().Add("ByDescription", "Description", 0, {}, icNone, false);
      table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
    }
    Remote = test::OpenSkelderSession(Server->MainPort, "SUser", "SharedRemote");
  }
  void TearDown() override {
    if (Remote) Remote->SetActive(false);
    Remote.reset();
    Server.reset();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  void LocalSql(const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Data.string());
    query.SetSQLText(text);
    query.ExecSQL();
  }
  std::unique_ptr<TNORVEXQuery> RemoteQuery(const std::string& text) {
    auto query = std::make_unique<TNORVEXQuery>(nullptr);
    query->SetSessionName("SharedRemote");
    query->SetDatabaseName("Shared");
    query->SetSQLText(text);
    return query;
  }
  void RemoteSql(const std::string& text) { RemoteQuery(text)->ExecSQL(); }
  // The descriptions of a remote SELECT's rows, in the order given.
  std::vector<std::string> RemoteRows(const std::string& text) {
    auto query = RemoteQuery(text);
    query->Open();
    std::vector<std::string> rows;
    for (query->First(); !query->Eof(); query->Next())
      rows.push_back(query->FieldByName("Description")->AsString());
    query->Close();
    return rows;
  }
  int RemoteCount() {
    auto query = RemoteQuery("SELECT COUNT(*) AS n FROM \"Groups\"");
    query->Open();
    const int n = query->Fields(0)->AsInteger();
    query->Close();
    return n;
  }
  std::vector<std::string> RemoteTableRows(const std::string& index = "") {
    TNORVEXTable table(nullptr);
    table.SetSessionName("SharedRemote");
    table.SetDatabaseName("Shared");
    table.SetTableName("Groups");
    if (!index.empty()) table.SetIndexName(index);
    table.Open();
    std::vector<std::string> rows;
    for (table.First(); !table.Eof(); table.Next()) rows.push_back(table.FieldByName("Description")->AsString());
    table.Close();
    return rows;
  }

  std::filesystem::path Dir, Data;
  TNORVEXRuntime Runtime;
  std::unique_ptr<SkelderProcess> Server;
  std::unique_ptr<TNORVEXSession> Remote;
};

TEST_F(SkelderSharedTable, RowsWrittenLocallyAreSeenByTheServersNewCursors) {
  // The server has the table open, its pages cached, before the local session writes.
  TNORVEXTable held(nullptr);
  held.SetSessionName("SharedRemote");
  held.SetDatabaseName("Shared");
  held.SetTableName("Groups");
  held.Open();
  RemoteSql("INSERT INTO \"Groups\" (\"Description\") VALUES ('Admin')");
  LocalSql("INSERT INTO \"Groups\" (\"Description\") VALUES ('Employee')");
  {
    TNORVEXTable local(nullptr);
    local.SetDatabaseName(Data.string());
    local.SetTableName("Groups");
    local.Open();
    local.Append();
    local.FieldByName("Description")->SetAsString("Night");
    local.Post();
    local.Close();
  }
  const std::vector<std::string> all = {"Admin", "Employee", "Night"};
  EXPECT_EQ(RemoteTableRows(), all);
  EXPECT_EQ(RemoteTableRows("ByNumber"), all);
  EXPECT_EQ(RemoteTableRows("ByDescription"), all);
  EXPECT_EQ(RemoteCount(), 3);
  EXPECT_EQ(RemoteRows("SELECT * FROM \"Groups\""), all);
  EXPECT_EQ(RemoteRows("SELECT * FROM \"Groups\" WHERE \"Number\" = 3"), (std::vector<std::string>{"Night"}));
  EXPECT_EQ(RemoteRows("SELECT * FROM \"Groups\" ORDER BY \"Description\" DESC"),
            (std::vector<std::string>{"Night", "Employee", "Admin"}));
}

}  // namespace
}  // namespace norvex
