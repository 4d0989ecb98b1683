#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/cursor/cursor.h"
#include "engine/cursor/navigation_test_support.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace test {

// This library's server over loopback serving the database "Sales" of a fresh directory to carol (all
// rights) and to reader (read only), and client sessions on remote session managers of their own engine.
// Tables are written locally before the server starts.
class TRemoteClientCursorTest : public TServerManagerTest {
 protected:
  static constexpr uint32_t kAllRights = 2047;
  static constexpr uint32_t kReadRight = 1;

  // A client session of a user, connected and logged in, with "Sales" open.
  struct TClient {
    TTestEngine Engine;
    TNORVEXDatabaseManager* Database = nullptr;
  };

  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    std::filesystem::create_directories(Sales);
  }
  void TearDown() override { Clients.clear(); }

  // Runs write on a local database over the served directory (before the server starts).
  void WriteLocally(const std::function<void(TNORVEXDatabaseManager&)>& write) {
    TTestEngine local;
    TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
    write(*db);
    local.Session.CloseDatabase(db, false);
  }
  // Creates a table of the structure and fills it with the rows.
  static void CreateNames(TNORVEXDatabaseManager& db, const std::string& name,
                          const std::vector<TNameRow>& rows,
                          TNORVEXTableStructure structure = NamesStructure()) {
    TNORVEXCursor* table = TNORVEXCursor::Create(db);
    table->SetTableName(name);
    table->SetExclusive(true);
    table->CreateTable(structure, false, false);
    table->OpenCursor();
    for (const TNameRow& row : rows) AppendNameRow(*table, row);
    table->Free();
  }
  void StartServer() {
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 1;
    Engine.FWriteLockTimeout = 1;
    Engine.FTransLockTimeout = 1;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
    ASSERT_TRUE(Manager->Config().AddUser("reader", "pass word", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carol", kAllRights));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "reader", kReadRight));
  }
  // A new client session logged in as the user, "Sales" open; requests and replies of every client counted.
  TClient& Connect(const std::string& user = "carol") {
    Clients.push_back(std::make_unique<TClient>());
    TClient& client = *Clients.back();
    TNORVEXSessionManager& s = client.Engine.Session;
    s.SetIsRemote(true);
    s.SetPort(Port);
    s.SetTimeOut(5);
    s.SetEncryptPassword(kTransport);
    s.SetUserName(user);
    s.SetPassword("pass word");
    s.SetTracing(true);
    s.SetTraceCallback(this, [](void* self, const TNORVEXTraceRecord& record) {
      auto* t = static_cast<TRemoteClientCursorTest*>(self);
      if (record.EventType != teRequest) return true;
      std::lock_guard<std::mutex> lock(t->TraceMutex);
      t->Requests.push_back(record.RemoteRequestID);
      return true;
    });
    s.Connect();
    s.Login();
    client.Database = s.OpenDatabase("Sales", "", {});
    return client;
  }
  // A closed cursor of the client on the table.
  static TNORVEXCursor* NewCursor(TClient& client, const std::string& table) {
    TNORVEXCursor* cursor = TNORVEXCursor::Create(*client.Database);
    cursor->SetTableName(table);
    return cursor;
  }
  // The request codes sent since the last call.
  std::vector<uint16_t> TakeRequests() {
    std::lock_guard<std::mutex> lock(TraceMutex);
    std::vector<uint16_t> taken;
    taken.swap(Requests);
    return taken;
  }

  std::filesystem::path Sales = std::filesystem::path(Dir / "") / "sales";
  int Port = 0;
  std::vector<std::unique_ptr<TClient>> Clients;
  std::mutex TraceMutex;
  std::vector<uint16_t> Requests;
};

}  // namespace test
}  // namespace norvex
