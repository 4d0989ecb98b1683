/*
 * Runs a client and a server in one test process: SetUp writes the table files with a local
 * engine, then starts the server and registers the user, the database and the procedures. A test
 * passes its session to Configure and its database and query to the Bind overloads; these find
 * each other through the shared names Remote and SalesDB. Request numbers traced by the client
 * gather in Requests until TakeRequests hands them over.
 */
#pragma once
// A server over loopback with the database "Sales" and two server procedures, and the client settings that
// reach it, for the tests of remote statements and their results.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/params.h"
#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/expr/param_blocks.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/server/server_session.h"
#include "engine/sql/statement_manager.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace test {

inline constexpr uint32_t kAllRights = 2047;
inline constexpr uint32_t kExecute = 1;

// Turns the outcome of a call into a number to compare: an engine error gives its own code, an
// EAbort gives 1, a normal return gives 0. Other exceptions pass through to the caller.
inline uint16_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const EAbort&) {
    return 1;
  }
  return 0;
}

// The database "Sales" (tables Customer, Orders and Big, each of ID and Name; Big with BigRows() rows) and
// the procedures "Echo" (answers its parameters and "Result") and "Progress" (reports half way) served to
// carol.
class StatementRemote : public test::TServerManagerTest {
 protected:
  virtual int BigRows() const { return 3; }

  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    std::filesystem::create_directories(Sales);
    {
      // The local engine and its session end with this block, before the fixture's own Engine is
      // initialized, so the server finds finished tables on disk.
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const char* name : {"Customer", "Orders"}) test::CreateStaffIn(*db, name);
      test::CreateStaffIn(*db, "Big", false, BigRows());
      local.Session.CloseDatabase(db, false);
    }
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 2;
    Engine.FWriteLockTimeout = 2;
    Engine.FTransLockTimeout = 2;
    Engine.SetServerProcedureCallback(this, &StatementRemote::Procedure);
    Make();
    // Configure hands this port to the client session, so a session can be configured only after
    // this line has run.
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carol", kAllRights));
    for (const char* name : {"Echo", "Progress"}) {
      ASSERT_TRUE(Manager->Config().AddProcedure(name, ""));
      ASSERT_TRUE(Manager->Config().AddProcedureUser(name, "carol", kExecute));
    }
  }

  // Progress clears ProcedureAbort, passes it along with the report and returns no results. Any
  // other name is answered as Echo. The fixture arrives through self, as registered in SetUp.
  static void Procedure(void* self, TNORVEXSessionManager* session, const std::string& name, uint16_t count,
                        const TNORVEXFieldDefinition* definitions, const uint8_t* buffer,
                        uint16_t& resultCount, std::vector<TNORVEXFieldDefinition>& resultDefinitions,
                        std::vector<uint8_t>& resultBuffer, std::vector<std::vector<uint8_t>>& resultBlobs) {
    auto* test = static_cast<StatementRemote*>(self);
    if (name == "Progress") {
      test->ProcedureAbort = false;
      session->DoProcedureProgress("half way", 50, test->ProcedureAbort);
      return;
    }
    // Becomes the length of the parameter row: the furthest end of a field, with one leading byte
    // before each value. A 4-byte field at offset 0 ends at 5; a BLOB at offset 5 ends at 5 + 1 +
    // 8 = 14.
    size_t area = 0;
    for (uint16_t i = 0; i < count; ++i) {
      const TNORVEXFieldDefinition& d = definitions[i];
      const size_t width = d.DataType == NORVEX_BLOB ? 8 : d.DataSize;
      area = std::max(area, d.Offset + 1 + width);
      resultDefinitions.push_back(d);
      if (d.DataType != NORVEX_BLOB) continue;
      // The eight bytes of a BLOB parameter are its size and then a handle, which leads to the
      // contents.
      uint32_t size = 0;
      uint32_t handle = 0;
      std::memcpy(&size, buffer + d.Offset + 1, 4);
      std::memcpy(&handle, buffer + d.Offset + 5, 4);
      const auto* bytes = static_cast<const uint8_t*>(ResolveParamBlock(handle));
      // An unresolved handle still adds an empty entry, so the entries stay in step with the BLOB
      // fields.
      resultBlobs.emplace_back(bytes, bytes + (bytes != nullptr ? size : 0));
    }
    resultBuffer.assign(buffer, buffer + area);
    TNORVEXFieldDefinition result;
    result.FieldNum = static_cast<uint16_t>(count + 1);
    result.FieldName = "Result";
    result.DataType = NORVEX_STRING;
    result.DataSize = 3;
    result.Offset = static_cast<uint16_t>(area);
    resultDefinitions.push_back(result);
    // The leading byte and then the three bytes of DataSize: two letters and the closing zero.
    resultBuffer.insert(resultBuffer.end(), {uint8_t{1}, uint8_t{'o'}, uint8_t{'k'}, uint8_t{0}});
    resultCount = static_cast<uint16_t>(resultDefinitions.size());
  }

  // User and password must match those SetUp registers. The trace handler captures the fixture, so
  // the session must not raise trace events after the fixture is gone.
  void Configure(TNORVEXSession& s) {
    s.SetSessionName("Remote");
    s.SetSessionType(stRemote);
    s.SetRemotePort(Port);
    s.SetRemoteEncryptionPassword(kTransport);
    s.SetRemoteUser("carol");
    s.SetRemotePassword("pass word");
    s.SetRemotePing(false);
    s.SetRemoteTrace(true);
    s.SetOnRemoteTrace([this](TNORVEXBaseObject*, const TNORVEXTraceRecord& r) {
      if (r.EventType != teRequest) return;
      std::lock_guard<std::mutex> lock(TraceLock);
      Requests.push_back(r.RemoteRequestID);
    });
  }
  void Bind(TNORVEXDatabase& db) {
    // SalesDB is the name queries use on the client; Sales is the name the server knows.
    db.SetSessionName("Remote");
    db.SetDatabaseName("SalesDB");
    db.SetRemoteDatabase("Sales");
  }
  void Bind(TNORVEXQuery& q, const std::string& sql) {
    q.SetSessionName("Remote");
    q.SetDatabaseName("SalesDB");
    q.SetSQLText(sql);
  }
  std::vector<uint16_t> TakeRequests() {
    std::lock_guard<std::mutex> lock(TraceLock);
    std::vector<uint16_t> taken;
    // Swapping under the lock empties the list in the same step, so a later call returns only what
    // was traced since.
    taken.swap(Requests);
    return taken;
  }
  // The server's copy of the client's database.
  TNORVEXDatabaseManager* ServerDatabase(TNORVEXSession& s, TNORVEXDatabase& db) {
    // The remote IDs lead from the client's objects to the server's. The database must be open,
    // since its handle is dereferenced; an unknown session gives null.
    TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
    return session != nullptr ? session->FindDatabase(db.Handle()->RemoteID()) : nullptr;
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Sales = std::filesystem::path(Dir / "") / "sales";
  int Port = 0;
  std::mutex TraceLock;
  std::vector<uint16_t> Requests;
  bool ProcedureAbort = false;
};

}  // namespace test
}  // namespace norvex
