/*
 * Drives a server manager through its public calls, then checks the session table, the log, the
 * listeners and the configuration file. The fixture's Make() builds the manager, so whatever must
 * exist at construction (host callbacks, changed settings, a broken configuration file) is
 * prepared before it. Time is the variable Now, counted in days: a test moves it and calls the
 * sweep itself, so hours pass without waiting. A session handed out locked has to be unlocked by
 * the test, and a pointer to a session that was removed must not be used again.
 */
#include "engine/server/server_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/string_list.h"
#include "engine/foundation/thread.h"
#include "engine/foundation/os_system.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::Seconds;
using test::TServerManagerTest;

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class ServerManager : public TServerManagerTest {};

// ---- The dead-session sweep ----

TEST_F(ServerManager, ExpiredDeadSessionGoesAfterTwelveHours) {
  Make();
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  // The ID is kept now because the last sweep frees the session, while the log check below still
  // needs it.
  const int32_t id = session->Handle();
  struct Case {
    double age;
    bool remains;
  };
  // Twelve hours are 43200 seconds, and a session of exactly that age stays; one second more
  // removes it. The ages must rise, since one session serves all three cases and cannot come back
  // once it is gone.
  const Case cases[] = {{Seconds(60), true}, {Seconds(43200), true}, {Seconds(43201), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.age * 86400);
    Now = kStart + c.age;
    Manager->CheckForDeadServerSessions();
    EXPECT_EQ(Manager->GetServerSessionCount(), c.remains ? 1 : 0);
  }
  ASSERT_TRUE(Logged("Dead session removed"));
  for (const auto& r : Log()) {
    if (r.Text != "Dead session removed") continue;
    EXPECT_EQ(r.Category, lcWarning);
    EXPECT_EQ(r.EventType, leDeadSession);
    EXPECT_EQ(r.ClientUser, "ann");
    EXPECT_EQ(r.ClientSession, static_cast<uint32_t>(id));
  }
}

TEST_F(ServerManager, AnExpiryOfZeroKeepsDeadSessionsForever) {
  Make();
  // The expiry is set to 0 before the sweep runs, which turns the age check off rather than making
  // sessions expire at once.
  SetServer([](TNORVEXServerConfig& c, TNORVEXStringList&, TNORVEXStringList&) { c.DeadSessionExpiry = 0; });
  DeadSession("ann", kStart);
  // 400 days, far beyond the twelve hours after which a session goes in the test above.
  Now = kStart + 400;
  Manager->CheckForDeadServerSessions();
  EXPECT_EQ(Manager->GetServerSessionCount(), 1);
}

TEST_F(ServerManager, DeadSessionsBeyondTheMaximumGoInHandleOrder) {
  Make();
  // All 65 get the same start time, so age cannot tell them apart and only their place in the
  // table decides which one goes.
  for (int i = 0; i < 65; ++i) DeadSession("user" + std::to_string(i), kStart);
  const std::vector<int32_t> before = SessionIDs();
  ASSERT_EQ(before.size(), 65u);
  Manager->CheckForDeadServerSessions();
  // One session is over the limit of 64. The first 64 handles survive, so the sweep counts dead
  // sessions as it steps upward and removes those it meets after the limit is reached.
  std::vector<int32_t> expected(before.begin(), before.begin() + 64);
  EXPECT_EQ(SessionIDs(), expected);
}

TEST_F(ServerManager, TheSweepSkipsALockedSession) {
  Make();
  TNORVEXServerSession* a = DeadSession("a", kStart);
  TNORVEXServerSession* b = DeadSession("b", kStart);
  TNORVEXServerSession* c = DeadSession("c", kStart);
  (void)a;
  (void)c;
  // Session locks are not owned by a thread: the sweep on this thread cannot take b's lock either.
  ASSERT_TRUE(b->TryLock(1));
  // One day is past the expiry for all three, so only the lock can save b. The sweep frees a and
  // c, whose pointers are dead from here on.
  Now = kStart + 1;
  Manager->CheckForDeadServerSessions();
  EXPECT_EQ(SessionIDs(), std::vector<int32_t>{b->Handle()});
  b->Unlock();
  // Being passed over changes nothing about b's age: the next sweep that gets its lock removes it.
  Manager->CheckForDeadServerSessions();
  EXPECT_TRUE(SessionIDs().empty());
}

TEST_F(ServerManager, WithoutSessionsTheSweepDeletesEveryMemoryFile) {
  Make();
  const std::vector<std::string> names = {"127.0.0.1/HQPC12/orders.dat", "127.0.0.1/HQPC12/orders.idx",
                                          "10.0.0.2/TILL7/staff.dat"};
  for (const std::string& name : names) {
    TNORVEXFile* file = nullptr;
    const int32_t handle = Engine.CreateFile(name, true, file, false, false);
    ASSERT_GE(handle, 0) << name;
    // Closing a file does not delete it from memory: the listing after the first sweep still finds
    // all three.
    Engine.CloseFile(file, true, handle);
  }
  DeadSession("ann", kStart);
  std::vector<std::string> left;
  Manager->CheckForDeadServerSessions();
  Engine.GetFileNames(true, "*\\*.*", {.WithPath = true, .WithExtension = true}, left);
  EXPECT_EQ(left.size(), 3u) << "a session still lives: its tables stay";
  Now = kStart + 1;
  Manager->CheckForDeadServerSessions();  // removes the session
  Manager->CheckForDeadServerSessions();  // finds none
  // The list still holds three names from the first listing, so the check for emptiness also
  // relies on GetFileNames replacing what the list held.
  Engine.GetFileNames(true, "*\\*.*", {.WithPath = true, .WithExtension = true}, left);
  EXPECT_TRUE(left.empty());
}

// ---- Finding and stepping ----

TEST_F(ServerManager, FindingASessionHeldElsewhereFailsAfterTheWait) {
  Make();
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  // The thread takes the lock and ends without giving it back. Joining it first makes sure that
  // the lock is held before the look-up starts, and the lock outlives the thread that took it.
  std::thread holder([&] { ASSERT_TRUE(session->TryLock(1)); });
  holder.join();
  TNORVEXBaseSession* found = nullptr;
  try {
    Manager->FindSession(session->Handle(), {.Lock = true, .WaitMs = 30}, found);
    FAIL() << "found a locked session";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 10243);
    EXPECT_NE(std::string(e.what()).find("(ID: " + std::to_string(session->Handle()) + ")"), std::string::npos);
  }
  int32_t cursor = 0;
  // A cursor of 0 stands before the first handle, so the held session is the next one. A locking
  // step raises an error once its wait has passed instead of skipping the session.
  EXPECT_THROW(Manager->NextSession(cursor, 30, true), ENORVEXEngineError);
  // Without the lock it is found, and the table is free for others meanwhile.
  EXPECT_TRUE(Manager->FindSession(session->Handle(), {}, found));
  EXPECT_EQ(found, session);
  EXPECT_EQ(Manager->GetServerSessionCount(), 1);
  // Releases the lock that the finished thread took; without this the locking look-up below would
  // fail after its wait.
  session->Unlock();
  EXPECT_TRUE(Manager->FindSession(session->Handle(), {.Lock = true}, found));
  found->Unlock();
}

TEST_F(ServerManager, AUniqueIDMustMatchWhenOneIsAsked) {
  Make();
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  std::string upper = session->FUserUniqueID;
  // The character is taken as unsigned because toupper is undefined for negative values other than
  // EOF, which a plain char may hold.
  std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
  const std::string wrong = "{00000000-0000-0000-0000-000000000000}";
  const std::string empty;
  struct Case {
    const std::string* id;
    bool found;
  };
  const Case cases[] = {{&session->FUserUniqueID, true}, {&upper, true}, {&wrong, false}, {&empty, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(*c.id);
    TNORVEXBaseSession* found = nullptr;
    EXPECT_EQ(Manager->FindSession(session->Handle(), {.Lock = true, .UniqueID = c.id}, found), c.found);
    // A match comes back locked and must be released here, or the TryLock below would fail for a
    // reason that has nothing to do with a refused look-up.
    if (found != nullptr) found->Unlock();
    // A refused look-up leaves the session unlocked.
    ASSERT_TRUE(session->TryLock(1));
    session->Unlock();
  }
}

TEST_F(ServerManager, SessionIDsAreTheLowestFreeHandles) {
  Make();
  TNORVEXServerSession* a = DeadSession("a", kStart);
  TNORVEXServerSession* b = DeadSession("b", kStart);
  EXPECT_EQ(a->Handle(), 1);
  EXPECT_EQ(b->Handle(), 2);
  // Removal frees the session, so the test goes on with the number 1 rather than asking a for its
  // handle. The second call finds nothing under that ID and answers false, and the next new
  // session gets handle 1 again although 2 is still taken.
  EXPECT_TRUE(Manager->RemoveServerSession(1));
  EXPECT_FALSE(Manager->RemoveServerSession(1));
  EXPECT_EQ(DeadSession("c", kStart)->Handle(), 1);
  EXPECT_TRUE(Logged("Logout"));
}

TEST_F(ServerManager, CountsAndInformationCoverMainPortSessionsOnly) {
  Make();
  DeadSession("ann", kStart);
  auto* admin = new TNORVEXAdminSession(Manager.get());
  // The administration session enters the same table between the two others and takes handle 2, so
  // bob's session gets handle 3. The manager owns it from here and frees it with the rest.
  Manager->AddSession(admin, false);
  DeadSession("bob", kStart + 1);
  EXPECT_EQ(Manager->GetServerSessionCount(), 2);
  EXPECT_EQ(Manager->GetConnectedServerSessionCount(), 0);
  TNORVEXServerSessionInfo info;
  // The argument is a position among the main-port sessions, counted from 1, not a session ID.
  // Position 2 skips the administration session and yields bob with ID 3; position 3 is past the
  // end although a session with that ID exists.
  ASSERT_TRUE(Manager->GetServerSessionInfo(2, info));
  EXPECT_EQ(info.UserName, "bob");
  EXPECT_EQ(info.SessionID, 3);
  // The session keeps its time in UTC, while the information handed to an administrator is in
  // local time.
  EXPECT_DOUBLE_EQ(info.LastConnectedOn, UTCToLocalDateTime(kStart + 1));
  EXPECT_FALSE(Manager->GetServerSessionInfo(3, info));
  EXPECT_TRUE(Manager->CheckMaxConnections());
}

// A session being served holds its lock for the whole request: the administrator's list must neither wait for
// it nor take it, or a list that lost the processor could refuse the connection's next request.
TEST_F(ServerManager, TheSessionListTakesNoSessionLock) {
  Make();
  auto* worker = TNORVEXThread::Create<TNORVEXBaseServerThread>(Manager.get(), Manager->MainServer().ServerSocketWrapper());
  worker->FClientAddress = "10.0.0.7";
  DeadSession("ann", kStart);
  TNORVEXServerSession* served = Manager->ConnectServerSession(worker);  // entered locked, as a worker holds it
  Manager->LoginServerSession(served, "bob");
  TNORVEXServerSessionInfo info;
  // The served session is still locked here. If the list needed that lock, this call could not
  // succeed, because nothing releases it until further down.
  ASSERT_TRUE(Manager->GetServerSessionInfo(2, info));
  EXPECT_EQ(info.SessionID, served->Handle());
  EXPECT_EQ(info.UserName, "bob");
  EXPECT_EQ(info.UserAddress, "10.0.0.7");
  EXPECT_EQ(info.LastUserAddress, "10.0.0.7");
  ASSERT_TRUE(Manager->GetServerSessionInfo(1, info));
  EXPECT_EQ(info.UserName, "ann");
  // A disconnected session has no current address, unlike the served one above.
  EXPECT_EQ(info.UserAddress, "");
  served->Unlock();
  // The list left every lock as it found it.
  for (int32_t id : SessionIDs()) {
    TNORVEXBaseSession* found = nullptr;
    ASSERT_TRUE(Manager->FindSession(id, {.Lock = true, .WaitMs = 1}, found));
    found->Unlock();
  }
  // The session goes before its worker is deleted, since it refers to the thread that serves it.
  EXPECT_TRUE(Manager->RemoveServerSession(served->Handle(), worker));
  delete worker;
}

// A closing connection may still hold the ID of a session that has since moved to another connection (or of a
// new session that took the freed ID): its end passes over that session without waiting for or taking its
// lock, which the serving connection holds.
TEST_F(ServerManager, AStaleSessionIDLeavesTheSessionOfAnotherConnectionAlone) {
  Make();
  auto* closing = TNORVEXThread::Create<TNORVEXBaseServerThread>(Manager.get(), Manager->MainServer().ServerSocketWrapper());
  auto* serving = TNORVEXThread::Create<TNORVEXBaseServerThread>(Manager.get(), Manager->MainServer().ServerSocketWrapper());
  TNORVEXServerSession* session = Manager->ConnectServerSession(serving);  // locked: its request runs
  Manager->LoginServerSession(session, "ann");
  const int32_t id = session->Handle();
  // The first pass runs with the session locked and unlocks it at its end, so the second sees it
  // free. Both must refuse: the reason is the thread that serves the session, not the state of its
  // lock.
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held by its worker" : "between requests");
    EXPECT_FALSE(Manager->DisconnectServerSession(id, closing));
    EXPECT_FALSE(Manager->RemoveServerSession(id, closing));
    EXPECT_EQ(session->Thread(), serving);
    EXPECT_EQ(serving->FSessionHandle.load(), id);
    if (held) session->Unlock();
  }
  EXPECT_FALSE(Logged("Connection closed"));
  // The session is logged in, so the end of its own connection leaves it in the table as a
  // disconnected one. No thread serves it afterwards, which is why the removal below passes null
  // instead of a thread.
  EXPECT_TRUE(Manager->DisconnectServerSession(id, serving));
  EXPECT_TRUE(Manager->RemoveServerSession(id, nullptr));
  delete closing;
  delete serving;
}

TEST_F(ServerManager, AdministrationSessionsLiveTheSameLifeOnTheirOwnPort) {
  Make();
  auto* first = TNORVEXThread::Create<TNORVEXBaseServerThread>(Manager.get(), Manager->AdminServer().ServerSocketWrapper());
  auto* second = TNORVEXThread::Create<TNORVEXBaseServerThread>(Manager.get(), Manager->AdminServer().ServerSocketWrapper());
  TNORVEXAdminSession* session = Manager->ConnectAdminSession(first);
  const int32_t id = session->Handle();
  EXPECT_EQ(first->FSessionHandle.load(), id);
  Manager->LoginAdminSession(session, "Admin");
  session->Unlock();
  EXPECT_EQ(Manager->GetServerSessionCount(), 0);
  // Both ports share one table and one range of IDs, so the ID does exist; the look-up still
  // answers null because the session belongs to the other port.
  EXPECT_EQ(Manager->AcquireServerSession(id, true), nullptr);
  EXPECT_FALSE(Manager->DisconnectServerSession(id, nullptr)) << "not a main-port session";
  EXPECT_EQ(Manager->AcquireAdminSession(id, false), session);

  EXPECT_TRUE(Manager->DisconnectAdminSession(id, first));
  EXPECT_FALSE(session->GetConnected());
  EXPECT_TRUE(Logged("Admin connection closed"));

  // A takeover needs the session ID and the client's unique ID to match, so the second connection
  // has to present the one the session was created with.
  second->FClientUniqueID = session->FUserUniqueID;
  TNORVEXAdminSession* taken = nullptr;
  ASSERT_TRUE(Manager->ReconnectAdminSession(second, id, taken));
  EXPECT_EQ(taken, session);
  taken->Unlock();
  EXPECT_EQ(second->FSessionHandle.load(), id);
  // The takeover made the second thread the serving one. The first can no longer end the session,
  // even though it knows a valid ID.
  EXPECT_FALSE(Manager->RemoveAdminSession(id, first)) << "served by another connection";
  EXPECT_TRUE(Manager->RemoveAdminSession(id, second));
  EXPECT_TRUE(Logged("Admin logout"));
  EXPECT_EQ(Manager->AcquireAdminSession(id, false), nullptr);
  delete first;
  delete second;
}

// ---- Paths and rights ----

TEST_F(ServerManager, PathsAndRightsFollowTheConfiguration) {
  Make();
  TNORVEXServerConfiguration& config = Manager->Config();
  bool directoryError = false;
  ASSERT_TRUE(config.AddDatabase("Sales", "", Dir / "sales", directoryError));
  ASSERT_TRUE(config.AddUser("ann", "pw", "", false, 5));
  ASSERT_TRUE(config.AddDatabaseUser("Sales", "ann", (1u << drRead) | (1u << drInsert)));
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  session->FCreatedAddress = "10.1.2.3";
  session->FUserProcess = "HQPC99";
  // The path of the in-memory database is built from the client's address and process name, which
  // keeps the tables of different clients apart. Its name is matched ignoring case, as the next
  // check with capitals shows.
  EXPECT_EQ(session->GetPath("memory"), "10.1.2.3/HQPC99");
  EXPECT_EQ(session->GetRights("MEMORY"), NORVEX_ADMIN_RIGHTS);
  EXPECT_EQ(session->GetPath("sales"), Dir / "sales");
  EXPECT_EQ(session->GetRights("Sales"), (1u << drRead) | (1u << drInsert));
  // An unknown database gives no rights but raises no error; only asking for its path does, as the
  // block below checks.
  EXPECT_EQ(session->GetRights("Elsewhere"), 0u);
  try {
    session->GetPath("Elsewhere");
    FAIL() << "a database that is not configured has a path";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, 11294);
    EXPECT_EQ(e.FErrorDatabaseName, "Elsewhere");
  }
  // The engine asks through the callbacks the session installed in its engine session.
  std::string path;
  session->SessionManager()->DoGetPath("Sales", path);
  EXPECT_EQ(path, Dir / "sales");
}

TEST_F(ServerManager, EachRightsCheckTestsItsOwnRight) {
  Make();
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  TNORVEXDatabaseManager database(*session->SessionManager(), "Sales", Dir.Path());
  using Check = void (TNORVEXServerSession::*)(TNORVEXDatabaseManager*);
  struct Case {
    const char* name;
    Check check;
    TDatabaseRight right;
  };
  // Pairs a check with the one right it should depend on; the right is a bit number, turned into a
  // mask by the shift in the loop.
  const Case cases[] = {
      {"read", &TNORVEXServerSession::CheckRead, drRead},
      {"insert", &TNORVEXServerSession::CheckInsert, drInsert},
      {"update", &TNORVEXServerSession::CheckUpdate, drUpdate},
      {"delete", &TNORVEXServerSession::CheckDelete, drDelete},
      {"create", &TNORVEXServerSession::CheckCreate, drCreate},
      {"alter", &TNORVEXServerSession::CheckAlter, drAlter},
      {"drop", &TNORVEXServerSession::CheckDrop, drDrop},
      {"rename", &TNORVEXServerSession::CheckRename, drRename},
      {"maintain", &TNORVEXServerSession::CheckMaintain, drMaintain},
      {"backup", &TNORVEXServerSession::CheckBackup, drBackup},
      {"restore", &TNORVEXServerSession::CheckRestore, drRestore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything but the tested right is granted, so a check that looked at some other bit would
    // pass here and fail the test. Further down only the tested right is granted, which shows that
    // the check asks for nothing else. For insert: refused with all rights but insert, allowed
    // with insert alone.
    database.SetServerRights(NORVEX_ADMIN_RIGHTS & ~(1u << c.right));
    try {
      (session->*c.check)(&database);
      FAIL() << "allowed without its right";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, 11288);
      EXPECT_EQ(e.FErrorUserName, "ann");
      EXPECT_EQ(e.FErrorDatabaseName, "Sales");
    }
    database.SetServerRights(1u << c.right);
    EXPECT_NO_THROW((session->*c.check)(&database));
  }
}

TEST_F(ServerManager, StatementsAndDatabasesAreFoundByTheirHandles) {
  Make();
  TNORVEXServerSession* session = DeadSession("ann", kStart);
  auto* first = new TNORVEXHandleObject;
  auto* second = new TNORVEXHandleObject;
  session->AddStatementManager(first);
  session->AddStatementManager(second);
  EXPECT_EQ(session->FindStatementManager(2), second);
  // Removing a statement only takes it out of the session's table, so the caller deletes it. The
  // second one stays in the table and is freed along with the session.
  session->RemoveStatementManager(first);
  delete first;
  EXPECT_EQ(session->FindStatementManager(1), nullptr);
  EXPECT_EQ(session->FindCursor(1), nullptr);
  EXPECT_EQ(session->FindDatabase(1), nullptr);
  // The database is opened on the engine session directly, yet the server session finds it by
  // handle, so both look at the same open databases.
  TNORVEXDatabaseManager* database = session->SessionManager()->OpenDatabase("Sales", Dir.Path(), {});
  EXPECT_EQ(session->FindDatabase(database->Handle()), database);
  // Freeing the session frees what its tables still hold.
  EXPECT_TRUE(Manager->RemoveServerSession(session->Handle()));
}

// ---- Listeners and the log ----

TEST_F(ServerManager, StartingTwiceOpensOnceAndStoppingAStoppedServerDoesNothing) {
  Make();
  EXPECT_EQ(Manager->GetUpTime(), -1);
  const int port = StartMain();
  Now = kStart + Seconds(90);
  // The clock moved by 90/86400 of a day, and the up time comes back in whole seconds. A server
  // that is not running answers -1, as before the start and after the stop.
  EXPECT_EQ(Manager->GetUpTime(), 90);
  Manager->StartMainServer();
  // The configured port is 0, so the system picks a free one. An unchanged number shows that the
  // second start kept the listener that was already open.
  EXPECT_EQ(Manager->MainServer().ServerSocketWrapper()->GetLocalPort(), port);
  // Both ports hand their connections the no-delay option, so that a small reply never waits for the
  // acknowledgement of the one before.
  Manager->StartAdminServer();
  EXPECT_TRUE(Manager->MainServer().ServerSocketWrapper()->NoDelaySet());
  EXPECT_TRUE(Manager->AdminServer().ServerSocketWrapper()->NoDelaySet());
  Manager->StopAdminServer();
  Manager->StopMainServer();
  Manager->StopMainServer();
  EXPECT_EQ(Manager->GetUpTime(), -1);
  const std::vector<std::string> texts = LogTexts();
  // The log names the configured port 0, not the one the system picked. A count of one also shows
  // that the repeated calls log nothing.
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Starting server on address 127.0.0.1 and port 0"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "Stopping server on address 127.0.0.1 and port 0"), 1);
}

TEST_F(ServerManager, AStartReachesTheHostOnceAndLogReadsAskIt) {
  // (The engine reports a stop only for the server manager it made itself: the engine instance tests see it.)
  static int starts;
  // The counter is static so that a lambda without captures can reach it. It therefore keeps its
  // value between runs in one process and must be reset here.
  starts = 0;
  Engine.SetServerStartCallback(nullptr, [](void*) { ++starts; });
  Engine.SetServerLogCountCallback(nullptr, [](void*, int32_t& count) { count = 41; });
  Engine.SetServerLogRecordCallback(nullptr, [](void*, int32_t number, TNORVEXLogRecord& record) {
    TNORVEXLogEntry entry;
    entry.Text = "record " + std::to_string(number);
    record = MakeLogRecord(entry);
  });
  Make();
  StartMain();
  Manager->StartMainServer();
  Manager->StopMainServer();
  Manager->StopMainServer();
  // Of the two start calls only the one that opened the listener notifies the host.
  EXPECT_EQ(starts, 1);
  EXPECT_EQ(Manager->GetLogCount(), 41);
  // The number passes through to the host's callback unchanged, and the text survives being packed
  // into a record and read back.
  EXPECT_EQ(ReadLogRecord(Manager->GetLogRecord(7)).Text, "record 7");
}

TEST_F(ServerManager, ServerTextsNameTheAddressOrAllAddresses) {
  TNORVEXServerSettings settings = Settings();
  // With no address configured the port listens on all of them, and the log says so in words
  // instead of printing an empty address.
  settings.AdminAddress.clear();
  Make(4096, settings);
  Manager->StartAdminServer();
  Manager->StopAdminServer();
  EXPECT_TRUE(Logged("Starting admin server on all addresses and port 0"));
  EXPECT_TRUE(Logged("Stopping admin server on all addresses and port 0"));
  for (const auto& r : Log()) {
    // Searching backwards from position 0 can match only at the very start of the text, so this is
    // a test for a prefix.
    if (r.Text.rfind("Starting", 0) == 0) {
      EXPECT_EQ(r.EventType, leServerStart);
    }
    if (r.Text.rfind("Stopping", 0) == 0) {
      EXPECT_EQ(r.EventType, leServerStop);
    }
  }
}

TEST_F(ServerManager, AListenerThatCannotOpenLogsAndRaises) {
  TNORVEXServerSettings settings = Settings();
  settings.MainAddress = "203.0.113.77";  // not an address of this machine
  Make(4096, settings);
  // The failure is both logged and passed on to the caller, and the up time stays at -1 because
  // the server never counted as started.
  EXPECT_ANY_THROW(Manager->StartMainServer());
  EXPECT_EQ(Manager->GetUpTime(), -1);
  bool logged = false;
  for (const auto& r : Log()) {
    // Only the fixed beginning is compared, since the text in the brackets comes from the failure
    // itself.
    if (r.Text.rfind("Internal error starting server [", 0) == 0) {
      logged = true;
      EXPECT_EQ(r.Category, lcError);
    }
  }
  EXPECT_TRUE(logged);
}

// What the host changes in the configuration before a listener first starts is written once, when it starts;
// later changes are written at once.
TEST_F(ServerManager, ChangesBeforeTheFirstListenerAreWrittenWhenItStarts) {
  Make();
  const std::string file = Dir / "nvxsrvr.scf";
  // Both changes succeed in memory while the file does not exist yet. Writing them at once would
  // create the file here and its backup with the second change.
  ASSERT_TRUE(Manager->Config().AddProcedure("One", ""));
  ASSERT_TRUE(Manager->Config().AddProcedure("Two", ""));
  EXPECT_FALSE(std::filesystem::exists(file));
  StartMain();
  ASSERT_TRUE(std::filesystem::exists(file));
  EXPECT_FALSE(std::filesystem::exists(Dir / "nvxsrvr.scb")) << "one write, so no backup of an earlier one";
  // With a listener started the hold on writes is over: this change is written at once, and
  // overwriting the existing file is what produces the backup checked next.
  ASSERT_TRUE(Manager->Config().AddProcedure("Three", ""));
  EXPECT_TRUE(std::filesystem::exists(Dir / "nvxsrvr.scb"));
  // A second, independent configuration reads the file, so the check proves what reached the disk
  // and not what the manager holds in memory. It needs the same password as the manager's
  // configuration to read it.
  TNORVEXServerConfiguration reader;
  reader.SetFileName(file);
  reader.SetPassword("config secret");
  reader.ReadFromFile();
  std::string description;
  for (const char* name : {"One", "Two", "Three"}) EXPECT_TRUE(reader.GetProcedure(name, description)) << name;
}

TEST_F(ServerManager, TheConfigurationLogsThroughTheServerAndUsesTheAdminPassword) {
  // An unreadable file: the configuration starts from its defaults and says so in the server log.
  {
    // The file has to be in place before Make(), because the manager reads its configuration while
    // it is constructed. The inner block closes the stream, so the bytes are on disk by then.
    std::ofstream out(Dir / "nvxsrvr.scf", std::ios::binary);
    out << "not a configuration file";
  }
  Make();
  bool logged = false;
  for (const auto& r : Log()) logged = logged || r.EventType == leConfiguration;
  EXPECT_TRUE(logged);
  EXPECT_TRUE(Manager->Config().LoginUser("Admin", "admin secret"));
  EXPECT_FALSE(Manager->Config().LoginUser("Admin", "GtRoven"));
}

}  // namespace
}  // namespace norvex
