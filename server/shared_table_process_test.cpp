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

// Runs the server program as a child process over a temporary data folder and opens the same table
// files from this process too. Remote work goes through one session to the server, while local
// work names the data folder itself as its database. The tests write on one side or both and read
// back through SQL, new cursors and tables held open, so a stale page or count shows up as a wrong
// row. The server has to run and know the folder as a database before the remote session can use
// it, and that session closes before the server is ended.
class SkelderSharedTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable string;
    // afterwards it holds the real folder name.
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_shared_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Data = Dir / "data";
    std::filesystem::create_directories(Data);
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
    {
      // Administration goes over the admin port in a session of its own, closed before the user's
      // session opens on the main port. The server gets the same path that the local side uses,
      // which is what makes both sides open the same files.
      auto admin = test::OpenSkelderSession(Server->AdminPort, "Admino", "SharedAdmin", "kwm5394Q640713");
      admin->AddRemoteDatabase("Shared", "Shared data", Data.string());
      TDatabaseRights all;
      // Puts the enumeration values 0 to 10 into the set, eleven rights in all. A right with a
      // higher value would not be granted by this loop.
      for (int r = 0; r < 11; ++r) all.Include(static_cast<TDatabaseRight>(r));
      admin->AddRemoteDatabaseUser("Shared", "SUser", all);
      admin->SetActive(false);
    }
    // The local side creates the table, so the server first meets it as files that another process
    // made.
    CreateGroupsTable("Groups");
    Remote = test::OpenSkelderSession(Server->MainPort, "SUser", "SharedRemote");
  }
  // GoogleTest calls this even after a fatal failure in SetUp, so Remote may still be null. The
  // folder goes last, once the server process has been killed and reaped by its destructor, and
  // the error code keeps a failed removal from throwing.
  void TearDown() override {
    if (Remote) Remote->SetActive(false);
    Remote.reset();
    Server.reset();
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  // A table of the Groups layout: Number (autoinc, index ByNumber) and Description (index ByDescription).
  void CreateGroupsTable(const std::string& name) {
    TNORVEXTable table(nullptr);
    // The folder path stands in for a registered database name and no session name is set, so this
    // table does not go through SharedRemote.
    table.SetDatabaseName(Data.string());
    table.SetTableName(name);
    table.FieldDefs().Add("Number", ftAutoInc, 0);
    table.FieldDefs().Add("Description", ftString, 25);
    table.IndexDefs().Add("", "RecordID", (1u << ixPrimary) | (1u << ixUnique));
    table.IndexDefs().Add("ByNumber", "Number", 1u << ixUnique, {}, icNone, false);
    // No unique bit here, unlike ByNumber: two rows may have the same description.
    table.IndexDefs().Add("ByDescription", "Description", 0, {}, icNone, false);
    table.CreateTable(0, 1, 0, false, "", "", 4096, 512, 0, "", std::nullopt, "", "");
  }
  void LocalSql(const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetDatabaseName(Data.string());
    query.SetSQLText(text);
    query.ExecSQL();
  }
  // The query comes back prepared with its text but not opened, so the caller chooses between Open
  // for rows and ExecSQL for a change.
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
  // "<Number><Description>" per row of a table, in the order of Number.
  std::vector<std::string> RemoteRowsOf(const std::string& table) {
    // The explicit order makes the result comparable with a fixed list. A row numbered 2 with the
    // description Employee becomes "2Employee", so a wrong number fails as surely as a wrong text.
    auto query = RemoteQuery("SELECT * FROM \"" + table + "\" ORDER BY \"Number\"");
    query->Open();
    std::vector<std::string> rows;
    for (query->First(); !query->Eof(); query->Next())
      rows.push_back(query->FieldByName("Number")->AsString() +
                     query->FieldByName("Description")->AsString());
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
  // Reads by table navigation instead of SQL, through a table opened anew at each call, so its
  // cursor starts after the writes under test. Without an index name the table keeps its default
  // order.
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
  // Declared before Server and Remote, so it is constructed ahead of them and destroyed after
  // them.
  TNORVEXRuntime Runtime;
  std::unique_ptr<SkelderProcess> Server;
  std::unique_ptr<TNORVEXSession> Remote;
};

// Three writers add one row each: SQL on the server, local SQL and a local table. The descriptions
// rise alphabetically in the order of writing, so the default order, ByNumber and ByDescription
// must all give the same list.
TEST_F(SkelderSharedTable, RowsWrittenLocallyAreSeenByTheServersNewCursors) {
  // The server has the table open, its pages cached, before the local session writes.
  TNORVEXTable held(nullptr);
  held.SetSessionName("SharedRemote");
  held.SetDatabaseName("Shared");
  held.SetTableName("Groups");
  // This table is not read afterwards; it only keeps the files open on the server while the other
  // side writes.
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
  // Finds the local table's row by its automatic number: the local side must have continued the
  // count after the server's row 1 and the SQL row 2.
  EXPECT_EQ(RemoteRows("SELECT * FROM \"Groups\" WHERE \"Number\" = 3"), (std::vector<std::string>{"Night"}));
  EXPECT_EQ(RemoteRows("SELECT * FROM \"Groups\" ORDER BY \"Description\" DESC"),
            (std::vector<std::string>{"Night", "Employee", "Admin"}));
}

// The server holds the table open while it is empty (or after its own insert); the local session inserts two
// rows; then one change through the server. Each change touches one row, whatever the server cached before.
TEST_F(SkelderSharedTable, OneRemoteChangeAfterLocalInsertsTouchesOneRow) {
  enum class Change {
    NewTableDeletesLast,
    HeldTableDeletesLast,
    SqlDelete,
    NewTableAppends,
    HeldTableAppends,
    NewTableEditsLast
  };
  struct Case {
    const char* Name;
    Change What;
    bool HeldReads;                 // the held table read the table by ByNumber before the local inserts
    bool LocalTable;                // the local rows appended through a table, else by SQL
    bool LocalKept;                 // a local table open throughout
    bool ServerFirst;               // the server inserted a row before the local rows
    std::vector<std::string> Rows;  // afterwards, "<Number><Description>" in the order of Number
  };
  // Admin gets number 1 and Employee number 2, so removing the last row leaves just this one.
  const std::vector<std::string> deleted = {"1Admin"};
  // The expected rows follow from the order of inserts. When the server writes first, Server takes
  // 1, Admin 2 and Employee 3, and deleting the last leaves "1Server" and "2Admin".
  const Case cases[] = {
      {"a new table deletes the last", Change::NewTableDeletesLast, false, false, false, false, deleted},
      {"after the held table read", Change::NewTableDeletesLast, true, false, false, false, deleted},
      {"rows appended through a local table", Change::NewTableDeletesLast, false, true, false, false,
       deleted},
      {"a local table kept open", Change::NewTableDeletesLast, true, true, true, false, deleted},
      {"the server wrote first",
       Change::NewTableDeletesLast,
       true,
       false,
       false,
       true,
       {"1Server", "2Admin"}},
      {"the held table deletes the last", Change::HeldTableDeletesLast, true, false, false, false, deleted},
      {"an SQL delete", Change::SqlDelete, false, false, false, false, deleted},
      {"a new table appends",
       Change::NewTableAppends,
       false,
       false,
       false,
       false,
       {"1Admin", "2Employee", "3Third"}},
      {"the held table appends",
       Change::HeldTableAppends,
       true,
       false,
       false,
       false,
       {"1Admin", "2Employee", "3Third"}},
      {"a new table edits the last",
       Change::NewTableEditsLast,
       false,
       false,
       false,
       false,
       {"1Admin", "2Edited"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // A table per case, G1, G2 and so on, starts the numbering afresh and keeps pages cached in
    // one case out of the next.
    const std::string name = "G" + std::to_string(++n);
    CreateGroupsTable(name);
    TNORVEXTable kept(nullptr);
    if (c.LocalKept) {
      kept.SetDatabaseName(Data.string());
      kept.SetTableName(name);
      kept.Open();
    }
    TNORVEXTable held(nullptr);
    held.SetSessionName("SharedRemote");
    held.SetDatabaseName("Shared");
    held.SetTableName(name);
    // In the order of Number the last row is the newest one, which is what Last relies on here and
    // below.
    held.SetIndexName("ByNumber");
    held.Open();
    // The table has no rows yet, so this makes the server read it in its empty state before the
    // local rows arrive.
    if (c.HeldReads) held.Last();
    if (c.ServerFirst) RemoteSql("INSERT INTO \"" + name + "\" (\"Description\") VALUES ('Server')");
    for (const char* description : {"Admin", "Employee"}) {
      if (!c.LocalTable) {
        LocalSql("INSERT INTO \"" + name + "\" (\"Description\") VALUES ('" + description + "')");
        continue;
      }
      TNORVEXTable local(nullptr);
      local.SetDatabaseName(Data.string());
      local.SetTableName(name);
      local.Open();
      local.Append();
      local.FieldByName("Description")->SetAsString(description);
      local.Post();
      local.Close();
    }

    if (c.What == Change::SqlDelete) {
      // Picks its row by value, so unlike the table cases it does not depend on where a cursor
      // stands.
      RemoteSql("DELETE FROM \"" + name + "\" WHERE \"Description\" = 'Employee'");
    } else {
      const bool usesHeld = c.What == Change::HeldTableDeletesLast || c.What == Change::HeldTableAppends;
      TNORVEXTable fresh(nullptr);
      // The steps below are written once against this reference; fresh is opened only when it is
      // the one in use.
      TNORVEXTable& table = usesHeld ? held : fresh;
      if (usesHeld) {
        // This table was opened before the local inserts, so it is refreshed before it moves or
        // appends.
        held.Refresh();
      } else {
        fresh.SetSessionName("SharedRemote");
        fresh.SetDatabaseName("Shared");
        fresh.SetTableName(name);
        fresh.SetIndexName("ByNumber");
        fresh.Open();
      }
      if (c.What == Change::NewTableAppends || c.What == Change::HeldTableAppends) {
        table.Append();
        table.FieldByName("Description")->SetAsString("Third");
        table.Post();
      } else {
        table.Last();
        // Checks the position before the change, so that a cursor on the wrong row is reported
        // here and not only by its effect on the table.
        EXPECT_EQ(table.FieldByName("Description")->AsString(), "Employee");
        if (c.What == Change::NewTableEditsLast) {
          table.Edit();
          table.FieldByName("Description")->SetAsString("Edited");
          table.Post();
        } else {
          table.Delete();
        }
      }
      if (!usesHeld) fresh.Close();
    }

    // The result is checked three ways: rows through the server, a count through the server and
    // the record count of a new local table. A count that drifted from the rows would fail even
    // where the rows are right.
    EXPECT_EQ(RemoteRowsOf(name), c.Rows);
    auto query = RemoteQuery("SELECT COUNT(*) AS n FROM \"" + name + "\"");
    query->Open();
    EXPECT_EQ(query->Fields(0)->AsInteger(), static_cast<int>(c.Rows.size()));
    query->Close();
    TNORVEXTable local(nullptr);
    local.SetDatabaseName(Data.string());
    local.SetTableName(name);
    local.Open();
    EXPECT_EQ(local.RecordCount(), static_cast<int>(c.Rows.size()));
    local.Close();
    held.Close();
    if (c.LocalKept) kept.Close();
  }
}

}  // namespace
}  // namespace norvex
