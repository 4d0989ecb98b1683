#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/thread.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/server/server_session.h"
#include "engine/server/server_thread.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/database_manager_test_support.h"
#include "engine/storage/database_services_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

constexpr uint32_t kAllRights = 2047;

// The engine error code a call raises, 1 for a silent end, 0 when it raises nothing.
uint16_t ErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const EAbort&) {
    return 1;
  }
  return 0;
}

// Database components of a client runtime on a remote session, against this library's server over loopback
// serving the database "Sales" (tables Customer, Orders and Items) to carol.
class DatabaseRemote : public test::TServerManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    std::filesystem::create_directories(Sales);
    {
      test::TTestEngine local;
      TNORVEXDatabaseManager* db = local.Session.OpenDatabase("x", Sales.string(), {});
      for (const char* name : {"Customer", "Orders", "Items"}) test::CreateStaffIn(*db, name);
      local.Session.CloseDatabase(db, false);
    }
    Engine.FIsServer = false;
    Engine.Initialize("norvex.lck");
    Engine.FIsServer = true;
    Engine.FReadLockTimeout = 2;
    Engine.FWriteLockTimeout = 2;
    Engine.FTransLockTimeout = 2;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
    bool directoryError = false;
    ASSERT_TRUE(Manager->Config().AddDatabase("Sales", "sales", Sales.string(), directoryError));
    ASSERT_TRUE(Manager->Config().AddDatabaseUser("Sales", "carol", kAllRights));
  }

  // A remote session for carol, its requests and replies kept as "request <code>" and "reply <code>".
  void Configure(TNORVEXSession& s, const std::string& name = "Remote") {
    s.SetSessionName(name);
    s.SetSessionType(stRemote);
    s.SetRemotePort(Port);
    s.SetRemoteEncryptionPassword(kTransport);
    s.SetRemoteUser("carol");
    s.SetRemotePassword("pass word");
    s.SetRemotePing(false);
    s.SetRemoteTrace(true);
    s.SetOnRemoteTrace([this](TNORVEXBaseObject*, const TNORVEXTraceRecord& r) {
      std::string text;
      if (r.EventType == teRequest) text = "request " + std::to_string(r.RemoteRequestID);
      if (r.EventType == teReply) text = "reply " + std::to_string(r.RemoteReplyResultID);
      if (text.empty()) return;
      std::lock_guard<std::mutex> lock(TraceLock);
      Traced.push_back(text);
    });
  }
  void Bind(TNORVEXDatabase& db, const std::string& sessionName = "Remote") {
    db.SetSessionName(sessionName);
    db.SetDatabaseName("SalesDB");
    db.SetRemoteDatabase("Sales");
  }
  std::vector<std::string> TakeTrace() {
    std::lock_guard<std::mutex> lock(TraceLock);
    std::vector<std::string> taken;
    taken.swap(Traced);
    return taken;
  }
  // The files of the served directory with their sizes and times.
  std::vector<std::string> Files() {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(Sales))
      files.push_back(entry.path().filename().string() + " " + std::to_string(entry.file_size()) + " " +
                      std::to_string(entry.last_write_time().time_since_epoch().count()));
    std::sort(files.begin(), files.end());
    return files;
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Sales = std::filesystem::path(Dir / "") / "sales";
  int Port = 0;
  std::mutex TraceLock;
  std::vector<std::string> Traced;
};

// The database opens on the server with its handle, lists its tables and tells which exist; an unknown
// database is refused by the server (11294) and leaves nothing open on the client.
TEST_F(DatabaseRemote, OpenListAndClose) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TakeTrace();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  ASSERT_NE(db.Handle(), nullptr);
  EXPECT_GT(db.Handle()->RemoteID(), 0);
  EXPECT_FALSE(db.Handle()->ReadOnly());
  std::vector<std::string> names;
  db.Handle()->ListTableNames(names, false);
  EXPECT_EQ(names, (std::vector<std::string>{"Customer", "Items", "Orders"}));
  EXPECT_TRUE(db.Handle()->TableExists("Orders", false, false));
  EXPECT_FALSE(db.Handle()->TableExists("Nothing", false, false));
  db.Close();
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 60", "reply 0", "request 50", "reply 0", "request 450",
                                                   "reply 0", "request 450", "reply 0", "request 70", "reply 0"}));

  TNORVEXDatabase unknown(nullptr);
  unknown.SetSessionName("Remote");
  unknown.SetDatabaseName("Other");
  unknown.SetRemoteDatabase("Elsewhere");
  EXPECT_EQ(ErrorOf([&] { unknown.Open(); }), NORVEX_REMOTENODB);
  EXPECT_EQ(unknown.Handle(), nullptr);
  EXPECT_FALSE(s.Handle()->GetHasOpenDirectories());
  s.Close();
}

// Transactions run on the server: with a list a restricted one, without one over all tables; a commit without
// releasing the locks still ends the transaction on both sides, so another session's transaction over all
// tables gets the database's transaction lock at once.
TEST_F(DatabaseRemote, TransactionsEndOnBothSides) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXSession other(nullptr);
  Configure(other, "Other");
  other.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TNORVEXDatabase second(nullptr);
  Bind(second, "Other");
  second.Open();

  struct Case {
    const char* name;
    std::vector<std::string> tables;
    bool releaseLocks;
  };
  for (const Case& c : {Case{"all tables", {}, false}, Case{"two tables", {"Customer", "Orders"}, false},
                        Case{"all tables, released", {}, true}}) {
    SCOPED_TRACE(c.name);
    db.StartTransaction(c.tables.empty() ? nullptr : &c.tables);
    EXPECT_TRUE(db.InTransaction());
    EXPECT_EQ(db.Handle()->RestrictedTransaction(), !c.tables.empty());
    db.Handle()->CommitTransaction(true, c.releaseLocks, false);
    EXPECT_FALSE(db.InTransaction());
    // Held locks would keep this waiting for the time-out and refused.
    EXPECT_EQ(ErrorOf([&] { second.StartTransaction(); }), 0);
    second.Rollback();
  }
  db.StartTransaction();
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(ErrorOf([&] { second.StartTransaction(); }), 0);
  second.Commit();
  second.Close();
  db.Close();
  other.Close();
  s.Close();
}

// A backup's progress steps and log lines reach the client's callbacks in the order the server sent them;
// the backup's information and a restore follow. Without callbacks nothing but the reply comes back.
TEST_F(DatabaseRemote, BackupInfoAndRestoreWithProgressAndLog) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  std::vector<std::string> events;
  db.SetOnBackupProgress([&](TNORVEXBaseObject* sender, const std::string& step, uint16_t) {
    EXPECT_EQ(sender, &db);
    events.push_back("step " + step);
  });
  db.SetOnBackupLog([&](TNORVEXBaseObject*, const std::string& line) { events.push_back("log " + line); });
  TakeTrace();
  ASSERT_TRUE(db.Backup("month.dbz", "month end", 6, {"Customer", "Orders"}));
  // The interim replies of the callbacks, then the final one.
  const std::vector<std::string> trace = TakeTrace();
  ASSERT_GE(trace.size(), 3u);
  EXPECT_EQ(trace.front(), "request 131");
  EXPECT_EQ(trace.back(), "reply 0");
  EXPECT_EQ(static_cast<size_t>(std::count(trace.begin(), trace.end(), "reply 11284")), trace.size() - 2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front().rfind("log Backup of database Sales started at ", 0), 0u) << events.front();
  EXPECT_EQ(events.back().rfind("log Backup of database Sales completed at ", 0), 0u) << events.back();
  std::vector<std::string> order;
  for (const std::string& e : events)
    if (e.rfind("step ", 0) == 0 || e.rfind("log Starting backup of table ", 0) == 0 ||
        e.rfind("log Backup of table ", 0) == 0)
      // A file's step comes once for every stretch of its copy.
      if (order.empty() || order.back() != e) order.push_back(e);
  EXPECT_EQ(order, (std::vector<std::string>{"log Starting backup of table Customer", "step Customer (data)",
                                             "step Customer (indexes)", "log Backup of table Customer completed",
                                             "log Starting backup of table Orders", "step Orders (data)",
                                             "step Orders (indexes)", "log Backup of table Orders completed"}));
  EXPECT_TRUE(std::filesystem::exists(Sales / "month.dbz"));

  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(db.BackupInfo("month.dbz", description, when, tables));
  EXPECT_EQ(description, "month end");
  EXPECT_GT(when, 40000.0);
  EXPECT_EQ(tables, (std::vector<std::string>{"Customer", "Orders"}));
  // A file that is no backup leaves the out values as they were.
  std::string keptDescription = "kept";
  double keptWhen = 1.5;
  EXPECT_FALSE(db.BackupInfo("missing.dbz", keptDescription, keptWhen, tables));
  EXPECT_EQ(keptDescription, "kept");
  EXPECT_EQ(keptWhen, 1.5);

  events.clear();
  db.SetOnRestoreLog([&](TNORVEXBaseObject*, const std::string& line) { events.push_back("log " + line); });
  EXPECT_TRUE(db.Restore("month.dbz", {"Customer"}));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front().rfind("log Restore of database Sales started at ", 0), 0u) << events.front();

  TNORVEXDatabase quiet(nullptr);
  quiet.SetSessionName("Remote");
  quiet.SetDatabaseName("Quiet");
  quiet.SetRemoteDatabase("Sales");
  quiet.Open();
  TakeTrace();
  EXPECT_TRUE(quiet.Backup("quiet.dbz", "", 0, {"Items"}));
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 131", "reply 0"}));
  quiet.Close();
  db.Close();
  s.Close();
}

// Backup files come from the client: names outside the database's directory or of its own table files are
// refused before any file is touched, with an error that names the file and the rule.
TEST_F(DatabaseRemote, BackupFilesOutsideTheDatabaseAreRefused) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  const std::vector<std::string> before = Files();
  const std::string absolute = (std::filesystem::path(Dir / "") / "abs.dbk").string();
  for (const std::string& name : {std::string("../x.dbk"), absolute, std::string("Customer.dat")}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ErrorOf([&] { db.Backup(name, "", 0, {"Customer"}); }), NORVEX_REMOTEFILEPATH);
    std::string description;
    double when = 0;
    std::vector<std::string> tables;
    EXPECT_EQ(ErrorOf([&] { db.BackupInfo(name, description, when, tables); }), NORVEX_REMOTEFILEPATH);
    EXPECT_EQ(ErrorOf([&] { db.Restore(name, {"Customer"}); }), NORVEX_REMOTEFILEPATH);
  }
  std::string message;
  try {
    db.Backup("../x.dbk", "", 0, {"Customer"});
  } catch (const ENORVEXEngineError& e) {
    message = e.what();
  }
  EXPECT_NE(message.find("The file '../x.dbk' cannot be used with the database 'Sales'"), std::string::npos)
      << message;
  EXPECT_NE(message.find("the file must lie in the database's folder on the server"), std::string::npos);
  EXPECT_EQ(Files(), before);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Dir / "") / "x.dbk"));
  EXPECT_FALSE(std::filesystem::exists(absolute));
  db.Close();
  s.Close();
}

// A remote session's passwords go to the server and none is kept on the client.
TEST_F(DatabaseRemote, PasswordsAreKeptOnTheServer) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TakeTrace();
  s.AddPassword("open sesame");
  s.RemovePassword("open sesame");
  s.Handle()->DeleteAllPasswords();
  EXPECT_EQ(s.Handle()->PasswordCount(), 0);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 80", "reply 0", "request 90", "reply 0",
                                                   "request 100", "reply 0"}));
  s.Close();
}

// The server keeps what the session holds across a broken connection: the open database and its transaction
// survive a reconnection and the commit ends it.
TEST_F(DatabaseRemote, AReconnectionKeepsTheDatabaseAndItsTransaction) {
  TNORVEXSession s(nullptr);
  Configure(s);
  int reconnects = 0;
  s.SetOnRemoteReconnect([&](TNORVEXBaseObject*, bool&, bool&) { ++reconnects; });
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  db.StartTransaction();
  s.Handle()->ChaosDisconnect();
  EXPECT_EQ(ErrorOf([&] { db.Commit(); }), 0);
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(db.InTransaction());
  std::vector<std::string> names;
  db.Handle()->ListTableNames(names, false);
  EXPECT_EQ(names.size(), 3u);
  db.Close();
  s.Close();
}

// The main port's information calls: the user's databases and procedures, the rights of the user (one's own
// in any letter case, nobody else's: 11297), the server's name and description, and its date-time, local
// and UTC, differing by the zone's offset at that instant.
TEST_F(DatabaseRemote, ServerInformation) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXSessionManager& m = *s.Handle();
  std::vector<std::string> names{"stale"};
  m.GetRemoteDatabaseNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Sales"}));
  m.GetRemoteProcedureNames(names);
  EXPECT_TRUE(names.empty());
  uint32_t rights = 0;
  m.GetRemoteDatabaseUser("Sales", "CAROL", rights);
  EXPECT_EQ(rights, kAllRights);
  EXPECT_EQ(ErrorOf([&] { m.GetRemoteDatabaseUser("Sales", "dave", rights); }), NORVEX_REMOTENODBUSER);
  EXPECT_EQ(m.GetRemoteServerName(), "TESTSRV");
  EXPECT_NO_THROW(m.GetRemoteServerDescription());
  // The server's local date-time is its UTC date-time moved by the zone's offset (the server runs in this
  // process: the zone set here is the server's).
  const char* saved = std::getenv("TZ");
  const std::string savedTZ = saved != nullptr ? saved : "";
  struct Zone {
    const char* name;
    double hours;
  };
  for (const Zone& zone : {Zone{"NVX-3", 3}, Zone{"NVX+5:30", -5.5}, Zone{"UTC0", 0}}) {
    SCOPED_TRACE(zone.name);
    setenv("TZ", zone.name, 1);
    tzset();
    const double local = m.GetRemoteDateTime();
    const double utc = m.GetRemoteUTCDateTime();
    // The two requests are a moment apart.
    EXPECT_NEAR((local - utc) * 24.0, zone.hours, 2.0 / 3600.0);
  }
  if (saved != nullptr) {
    setenv("TZ", savedTZ.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
  s.Close();
}

// A connection lost while a backup reports its progress: the backup runs to its end on the server and the
// session stays there; once it has ended the client reconnects, raises 11276 without sending the backup
// again, and the backup can be read.
TEST_F(DatabaseRemote, AConnectionLostDuringABackupEndsItOnceOnTheServer) {
  TNORVEXSession s(nullptr);
  Configure(s);
  int reconnects = 0;
  s.SetOnRemoteReconnect([&](TNORVEXBaseObject*, bool&, bool&) {
    ++reconnects;
    // The request holds the session on the server until it ends.
    EXPECT_TRUE(WaitFor([&] {
      TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
      return session != nullptr && !session->GetConnected();
    }));
  });
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  int steps = 0;
  db.SetOnBackupProgress([&](TNORVEXBaseObject*, const std::string&, uint16_t) {
    if (++steps == 1) s.Handle()->ChaosDisconnect();
  });
  TakeTrace();
  EXPECT_EQ(ErrorOf([&] { db.Backup("broken.dbz", "", 0, {"Customer", "Orders", "Items"}); }),
            NORVEX_REMOTECOMMLOST);
  EXPECT_EQ(reconnects, 1);
  const std::vector<std::string> trace = TakeTrace();
  EXPECT_EQ(std::count(trace.begin(), trace.end(), "request 131"), 1);
  std::string description;
  double when = 0;
  std::vector<std::string> tables;
  ASSERT_TRUE(db.BackupInfo("broken.dbz", description, when, tables));
  EXPECT_EQ(tables, (std::vector<std::string>{"Customer", "Orders", "Items"}));
  db.Close();
  s.Close();
}

// A database component on a remote session opens the server's database by its remote name, separators around it
// dropped, with its keep-tables-open setting; a second component of the same database asks the server again and
// shares the client's database manager.
TEST_F(DatabaseRemote, AComponentConnectsByTheRemoteNameWithItsKeepOpenSetting) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TakeTrace();
  TNORVEXDatabase db(nullptr);
  db.SetSessionName("Remote");
  db.SetDatabaseName("SalesDB");
  db.SetRemoteDatabase("/Sales\\");
  EXPECT_EQ(db.RemoteDatabase(), "Sales");
  db.SetKeepTablesOpen(true);
  db.Open();
  ASSERT_NE(db.Handle(), nullptr);
  {
    TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
    ASSERT_NE(session, nullptr);
    TNORVEXDatabaseManager* served = session->FindDatabase(db.Handle()->RemoteID());
    ASSERT_NE(served, nullptr);
    EXPECT_EQ(served->Name(), "Sales");
    EXPECT_TRUE(served->GetKeepTablesOpen());
  }
  TNORVEXDatabase second(nullptr);
  second.SetSessionName("Remote");
  second.SetDatabaseName("SalesAgain");
  second.SetRemoteDatabase("Sales");
  second.Open();
  EXPECT_EQ(second.Handle(), db.Handle());
  EXPECT_EQ(db.Handle()->UseCount(), 2);
  // The second open is the server's too, and given back at once: the session closes the database once, at its
  // last use here, and the server then holds nothing of it.
  const int32_t remoteID = db.Handle()->RemoteID();
  const auto servedUses = [&]() -> int32_t {
    TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
    if (session == nullptr) return -1;
    TNORVEXDatabaseManager* served = session->FindDatabase(remoteID);
    return served != nullptr ? served->UseCount() : 0;
  };
  EXPECT_EQ(servedUses(), 1);
  second.Close();
  db.Close();
  EXPECT_EQ(servedUses(), 0);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 60", "reply 0", "request 60", "reply 0", "request 70",
                                                   "reply 0", "request 70", "reply 0"}));
  s.Close();
}

// A request code this server leaves to a test thread: it asks the client for a table password on the database it
// names and answers what the client said.
constexpr uint16_t kAskForPassword = 9000;

class TPasswordAskingThread : public TNORVEXServerThread {
 public:
  using TNORVEXServerThread::TNORVEXServerThread;

 protected:
  bool DispatchRequest(uint16_t requestCode, TNORVEXServerSession* session) override {
    if (requestCode != kAskForPassword) return TNORVEXServerThread::DispatchRequest(requestCode, session);
    FindDatabase(session, Request().UnpackValue<int32_t>());
    const bool answer = session->SessionManager()->AskForPassword();
    BeginPack(0);
    Reply().PackValue<uint8_t>(answer ? 1 : 0);
    EndPack();
    return true;
  }
};

class DatabaseRemoteWaits : public DatabaseRemote {
 protected:
  void SetUp() override {
    DatabaseRemote::SetUp();
    Manager->MainServer().SetOnGetThread([this](TNORVEXBaseObject*, TNORVEXServerClientSocketWrapper* wrapper,
                                                TNORVEXServerClientThread*& thread) {
      thread = TNORVEXThread::Create<TPasswordAskingThread>(Manager.get(), wrapper->ServerSocketWrapper());
    });
  }
};

// While the server waits for the client's password answer, the client's application may add the password and
// close another database; what would end the transaction state of the database the wait works on is refused.
TEST_F(DatabaseRemoteWaits, APasswordWaitServesTheClientsRequestsThatLeaveItsDatabaseAlone) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  TNORVEXDatabase db(nullptr);
  Bind(db);
  db.Open();
  TNORVEXDatabase memory(nullptr);
  memory.SetSessionName("Remote");
  memory.SetDatabaseName("Scratch");
  memory.SetRemoteDatabase("Memory");
  memory.Open();
  const int32_t memoryID = memory.Handle()->RemoteID();
  uint16_t refused = 0;
  int asked = 0;
  s.SetOnPassword([&](TNORVEXBaseObject*, bool& continueIt) {
    ++asked;
    s.AddPassword("open sesame");
    refused = ErrorOf([&] { db.StartTransaction(); });
    memory.Close();
    continueIt = true;
  });
  TNORVEXSessionManager& m = *s.Handle();
  m.StartRemoteRequest();
  m.Channel().BeginPack(kAskForPassword);
  m.Channel().PackValue<int32_t>(db.Handle()->RemoteID());
  m.Channel().EndPack();
  m.SendReceive();
  const uint16_t result = m.Channel().ResultCode();
  const uint8_t answer = result == 0 ? m.Channel().UnpackValue<uint8_t>() : 0;
  m.EndRemoteRequest();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(refused, NORVEX_REMOTEINVREQUEST);
  EXPECT_FALSE(db.InTransaction());
  {
    TNORVEXServerSession* session = Manager->AcquireServerSession(s.GetCurrentRemoteID(), false);
    ASSERT_NE(session, nullptr);
    EXPECT_TRUE(session->SessionManager()->CheckForPassword("open sesame"));
    EXPECT_EQ(session->FindDatabase(memoryID), nullptr);
    EXPECT_FALSE(session->FindDatabase(db.Handle()->RemoteID())->InTransaction());
  }
  // Outside the wait the transaction is the client's to start.
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  db.Rollback();
  db.Close();
  s.Close();
}

}  // namespace
}  // namespace norvex
