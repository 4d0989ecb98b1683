/*
 * Tests the engine instance, the engine component and the session registry through their public
 * accessors. A test builds its own TNORVEXRuntime first, and Engine(), EngineInstance() and
 * Session() work only while one exists, so sessions and logs declared after it are destroyed
 * before it. Settings are written to the instance and often checked in the engine manager too,
 * while the order of activation and deactivation is read from a log filled by handlers and a
 * recording server. The last tests run sessions on several threads, using a barrier, timed signals
 * and a child process to force particular interleavings.
 */
#include "engine/components/engine_instance.h"

#include <gtest/gtest.h>

#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_component.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/exceptions.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/server_admin.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

// The accessors are tried before, during and after the runtime's life. The inner block destroys
// the runtime, so the last check shows that the default session does not outlive it.
TEST(EngineRuntime, AccessorsRaiseWithoutRuntime) {
  EXPECT_THROW(Engine(), EDatabaseError);
  EXPECT_THROW(EngineInstance(), EDatabaseError);
  EXPECT_THROW(Session(), EDatabaseError);
  {
    TNORVEXRuntime runtime;
    EXPECT_EQ(Session().SessionName(), "Default");
    EXPECT_TRUE(Session().IsDefault());
    EXPECT_EQ(&DefaultNORVEXSession(), &Session());
    // Reading the default session's name and flags does not start the engine.
    EXPECT_FALSE(EngineInstance().Active());
  }
  EXPECT_THROW(DefaultNORVEXSession(), EDatabaseError);
}

// The rows share one engine and run from top to bottom, so a row sees what earlier rows left. The
// ignored threshold of 150 expects the untouched value 1 and so must come before the row that
// stores 100.
TEST(EngineInstanceSettings, RulesAsOneTable) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  TNORVEXEngineManager& m = EngineManager();
  // One row pairs a setter call with a check made straight after it. The check reads the
  // instance's getter, the manager's field or both, so a value that reached only one side is
  // caught where both are read.
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<bool()> check;
  };
  const std::vector<Case> cases = {
      {"data buffer size clamps", [&] { e.SetMaxTableDataBufferSize(100); },
       [&] { return e.MaxTableDataBufferSize() == 8192 && m.FMaxDataBufferSize == 8192; }},
      {"data buffer count clamps", [&] { e.SetMaxTableDataBufferCount(1); },
       [&] { return e.MaxTableDataBufferCount() == 16 && m.FMaxDataBufferCount == 16; }},
      {"index buffer size clamps", [&] { e.SetMaxTableIndexBufferSize(1); },
       [&] { return e.MaxTableIndexBufferSize() == 32768 && m.FMaxIndexBufferSize == 32768; }},
      {"index buffer count clamps", [&] { e.SetMaxTableIndexBufferCount(1); },
       [&] { return e.MaxTableIndexBufferCount() == 8 && m.FMaxIndexBufferCount == 8; }},
      {"blob buffer size clamps", [&] { e.SetMaxTableBlobBufferSize(1); },
       [&] { return e.MaxTableBlobBufferSize() == 8192 && m.FMaxBlobBufferSize == 8192; }},
      {"blob buffer count clamps", [&] { e.SetMaxTableBlobBufferCount(1); },
       [&] { return e.MaxTableBlobBufferCount() == 32 && m.FMaxBlobBufferCount == 32; }},
      {"large buffer kept", [&] { e.SetMaxTableDataBufferSize(100000); },
       [&] { return m.FMaxDataBufferSize == 100000; }},
      {"threshold above 100 ignored", [&] { e.SetTableFilterIndexThreshhold(150); },
       [&] { return e.TableFilterIndexThreshhold() == 1 && m.FFilterIndexThreshhold == 1; }},
      {"threshold 100 stored", [&] { e.SetTableFilterIndexThreshhold(100); },
       [&] { return m.FFilterIndexThreshhold == 100; }},
      {"read-lock count 0 ignored", [&] { e.SetTableMaxReadLockCount(0); },
       [&] { return e.TableMaxReadLockCount() == 100 && m.FMaxReadLockCount == 100; }},
      {"lock time-out above 32767", [&] { e.SetTableReadLockTimeout(40000); },
       [&] { return e.TableReadLockTimeout() == 40000; }},
      {"extension gets its period", [&] { e.SetTableBlobExtension("xbl"); },
       [&] { return e.TableBlobExtension() == ".xbl" && m.FBlobExtension == ".xbl"; }},
      {"extension with period", [&] { e.SetTableDataExtension(".ndt"); },
       [&] { return m.FDataExtension == ".ndt"; }},
      {"temp tables in database", [&] { e.SetCreateTempTablesInDatabase(true); },
       [&] { return m.FTempTablesInDatabase; }},
      {"engine type sets the server flag", [&] { e.SetEngineType(etServer); },
       [&] { return m.FIsServer; }},
      {"signature", [&] { e.SetEngineSignature("ABCDEFGHIJ"); },
       [&] { return m.Signature() == "ABCDEFGHIJ"; }},
      {"server port waits for activation", [&] { e.SetServerMainPort(13000); },
       [&] { return e.ServerMainPort() == 13000; }},
  };
  // The trace adds the row's name to a failure message, since the expectation inside the loop is
  // the same line for all rows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    EXPECT_TRUE(c.check());
  }
  // An empty extension raises, where an out-of-range threshold is silently ignored. The old value
  // stays, and as no row above touched the index extension it is still the default.
  EXPECT_THROW(e.SetTableIndexExtension(""), EDatabaseError);
  EXPECT_EQ(e.TableIndexExtension(), ".idx");
}

// An active engine first compares the new value with the current one and accepts an equal value
// silently. A different value is refused before any clamping, range check or added period could
// apply.
TEST(EngineInstanceSettings, ActiveEngineRefusesChangesButNotEqualValues) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  e.SetActive(true);
  // These four calls pass because the values equal the defaults of a fresh runtime; changing a
  // default means changing it here as well.
  EXPECT_NO_THROW(e.SetTableBlobExtension(".blb"));
  EXPECT_NO_THROW(e.SetMaxTableDataBufferSize(32768));
  EXPECT_NO_THROW(e.SetServerName("NVXSRVR"));
  EXPECT_NO_THROW(e.SetFilterRecordCounts(false));
  // The value is compared as given: "blb" would become ".blb" on an inactive engine, yet here it
  // differs from ".blb" and is refused. Likewise a read-lock count of 0 and a threshold of 150,
  // ignored while inactive, raise while active.
  const std::vector<std::pair<const char*, std::function<void()>>> refused = {
      {"blb without period", [&] { e.SetTableBlobExtension("blb"); }},
      {"buffer size", [&] { e.SetMaxTableDataBufferSize(9000); }},
      {"read-lock count 0", [&] { e.SetTableMaxReadLockCount(0); }},
      {"threshold 150", [&] { e.SetTableFilterIndexThreshhold(150); }},
      {"server name", [&] { e.SetServerName("Other"); }},
      {"engine type", [&] { e.SetEngineType(etServer); }},
      {"lock file", [&] { e.SetLockFileName("x.lck"); }},
  };
  for (const auto& [name, set] : refused) {
    SCOPED_TRACE(name);
    // A try block is used because the message matters as well as the type. If the setter returns
    // normally, the next statement records the failure.
    try {
      set();
      ADD_FAILURE() << "no error";
    } catch (const EDatabaseError& error) {
      EXPECT_STREQ(error.what(), "Cannot perform this operation when the engine is active");
    }
  }
  EXPECT_EQ(e.TableBlobExtension(), ".blb");
  EXPECT_EQ(e.ServerName(), "NVXSRVR");
}

// The first runtime is closed by its block before the second is made. The checks cover both the
// instance and the manager's copies, so a setting left behind on either side would show.
TEST(EngineInstanceSettings, EachRuntimeStartsFromTheDefaults) {
  {
    TNORVEXRuntime runtime;
    EngineInstance().SetTableDataExtension("zzz");
    EngineInstance().SetTableReadLockTimeout(5);
    EngineInstance().SetEngineSignature("OTHERSIGN1");
  }
  TNORVEXRuntime runtime;
  EXPECT_EQ(EngineInstance().TableDataExtension(), ".dat");
  EXPECT_EQ(EngineManager().FDataExtension, ".dat");
  EXPECT_EQ(EngineManager().FReadLockTimeout, 90);
  EXPECT_EQ(EngineManager().Signature(), NORVEX_DEFAULT_SIGNATURE);
}

// The startup handler runs before the manager is initialized. The shutdown handler runs after the
// sessions are closed, their managers freed and the manager is uninitialized again.
TEST(EngineInstanceActivation, ClientOrder) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> log;
  TNORVEXSession work(nullptr);
  work.SetSessionName("Work");
  e.SetOnStartup([&](TNORVEXBaseObject* sender) {
    EXPECT_EQ(sender, &e);
    log.push_back(std::string("startup initialized=") + (EngineManager().Initialized() ? "1" : "0"));
  });
  e.SetOnShutdown([&](TNORVEXBaseObject*) {
    log.push_back(std::string("shutdown work active=") + (work.Active() ? "1" : "0") +
                  " managers=" + std::to_string(EngineManager().SessionManagerCount()) +
                  " initialized=" + (EngineManager().Initialized() ? "1" : "0"));
  });
  e.SetActive(false);  // the current value: nothing
  EXPECT_TRUE(log.empty());
  // Opening a session is enough to start the engine, which writes the startup entry, and it opens
  // the default session as well.
  work.SetActive(true);
  EXPECT_TRUE(Session().Active());
  e.SetActive(true);  // already active: nothing
  // The handlers refer to log and work, which are destroyed before the runtime. Stopping the
  // engine here lets the shutdown handler run while both still exist.
  e.SetActive(false);
  const std::vector<std::string> expected = {"startup initialized=0",
                                             "shutdown work active=0 managers=0 initialized=0"};
  EXPECT_EQ(log, expected);
  EXPECT_FALSE(Session().Active());
}

TEST(EngineInstanceActivation, LocalesAndServerInformationNeedAnActiveEngine) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> names;
  try {
    e.GetLocaleNames(names);
    ADD_FAILURE();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Cannot perform this operation when the engine is not active");
  }
  e.SetActive(true);
  e.GetLocaleNames(names);
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "ANSI Standard");
  EXPECT_EQ(e.ConvertLocaleConstantToID("ANSI Standard"), 0u);
  EXPECT_TRUE(e.IsValidLocale(0));
  // The list still holds the locale names at this point, so an empty result shows that the call
  // clears what it was given.
  e.GetServerUserNames(names);
  EXPECT_TRUE(names.empty());  // a client engine
  EXPECT_EQ(e.GetServerSessionCount(), 0);
}

// The handler's exception passes out of SetActive to the caller, and the engine must not be left
// half started. An up time of -1 is the answer when no server is running.
TEST(EngineInstanceActivation, RaisingStartupLeavesEngineInactive) {
  TNORVEXRuntime runtime;
  EngineInstance().SetOnStartup([](TNORVEXBaseObject*) { throw EDatabaseError("no"); });
  EXPECT_THROW(EngineInstance().SetActive(true), EDatabaseError);
  EXPECT_FALSE(EngineInstance().Active());
  EXPECT_EQ(EngineInstance().GetServerUpTime(), -1);
}

// A server manager that records what activation asks of it.
class TRecordingServer : public TNORVEXServerManagerService {
 public:
  // Settings is a copy, but Log is a reference: the vector must outlive the server, because the
  // destructor still writes to it.
  TRecordingServer(const TNORVEXServerSettings& settings, std::vector<std::string>& log)
      : Settings(settings), Log(log) {}
  // Logging from the destructor lets the test place the moment of release relative to the shutdown
  // handler.
  ~TRecordingServer() override { Log.push_back("server freed"); }
  std::string Name() const override { return Settings.ServerName; }
  // There is no configuration object to return a reference to, so a call raises.
  TNORVEXServerConfigurationService& Configuration() override { throw EDatabaseError("no configuration here"); }
  void SetDeadSessionTimerInterval(uint32_t) override {}
  void StartAdminServer() override { Log.push_back("admin server"); }
  void StopAdminServer() override {}
  void StartMainServer() override { Log.push_back("main server"); }
  void StopMainServer() override {}
  double GetUTCDateTime() override { return 0; }
  // A recognisable value, distinct from the -1 of an inactive engine, so the test can tell that
  // the up time came from this object.
  int64_t GetUpTime() override { return 42; }
  double GetMemoryUsage() override { return 0; }
  int32_t GetServerSessionCount() override { return 0; }
  int32_t GetConnectedServerSessionCount() override { return 0; }
  bool GetServerSessionInfo(int32_t, TNORVEXServerSessionInfo&) override { return false; }
  bool DisconnectServerSession(int32_t) override { return false; }
  bool RemoveServerSession(int32_t) override { return false; }

  TNORVEXServerSettings Settings;
  std::vector<std::string>& Log;
};

// Each setting gets a different value from its neighbours of the same type, for instance ports
// 15005 and 15006, so that two swapped fields would be noticed.
TEST(EngineInstanceActivation, ServerOrderAndSettings) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  std::vector<std::string> log;
  TNORVEXServerSettings received;
  EngineManager().SetServerFactory([&](const TNORVEXServerSettings& settings) {
    log.push_back("server made");
    // The settings are copied out here because the server is freed on deactivation, before they
    // are checked.
    received = settings;
    return std::make_unique<TRecordingServer>(settings, log);
  });
  e.SetEngineType(etServer);
  e.SetServerName("HQ");
  e.SetServerDescription("Head office");
  e.SetServerMainAddress("127.0.0.1");
  e.SetServerMainPort(15005);
  e.SetServerMainThreadCacheSize(4);
  e.SetServerAdminAddress("127.0.0.2");
  e.SetServerAdminPort(15006);
  e.SetServerAdminThreadCacheSize(2);
  e.SetServerEncryptedOnly(true);
  e.SetServerEncryptionPassword("pw1");
  e.SetServerConfigFileName("hq.scf");
  e.SetServerConfigPassword("pw2");
  e.SetServerAdminPassword("pw3");
  e.SetOnStartup([&](TNORVEXBaseObject*) { log.push_back("startup"); });
  e.SetOnShutdown([&](TNORVEXBaseObject*) { log.push_back("shutdown"); });
  EXPECT_EQ(e.GetServerUpTime(), -1);
  e.SetActive(true);
  EXPECT_EQ(e.GetServerUpTime(), 42);
  e.SetActive(false);
  // The factory refers to log and received, so it is taken out before they go out of scope.
  EngineManager().SetServerFactory(nullptr);
  // The startup handler precedes the making of the server, administration starts before the main
  // listener, and the server is gone by the time the shutdown handler runs.
  EXPECT_EQ(log, (std::vector<std::string>{"startup", "server made", "admin server", "main server",
                                           "server freed", "shutdown"}));
  EXPECT_EQ(received.ServerName, "HQ");
  EXPECT_EQ(received.ServerDescription, "Head office");
  EXPECT_EQ(received.MainAddress, "127.0.0.1");
  EXPECT_EQ(received.MainPort, 15005);
  EXPECT_EQ(received.MainThreadCacheSize, 4);
  EXPECT_EQ(received.AdminAddress, "127.0.0.2");
  EXPECT_EQ(received.AdminPort, 15006);
  EXPECT_EQ(received.AdminThreadCacheSize, 2);
  EXPECT_TRUE(received.EncryptedOnly);
  EXPECT_EQ(received.EncryptionPassword, "pw1");
  EXPECT_EQ(received.ConfigFileName, "hq.scf");
  EXPECT_EQ(received.ConfigPassword, "pw2");
  EXPECT_EQ(received.ServerAdminPassword, "pw3");
}

TEST(EngineInstanceActivation, ServerEngineThatCannotListenStaysInactive) {
  TNORVEXRuntime runtime;
  test::TTempDir dir;
  EngineManager().SetServerFactory(nullptr);
  EngineInstance().SetEngineType(etServer);
  // The configuration file name points into a temporary directory, away from the working
  // directory.
  EngineInstance().SetServerConfigFileName(dir / "hq.scf");
  // Addresses that belong to no interface of this machine: neither listener can open.
  for (const bool adminFails : {true, false}) {
    SCOPED_TRACE(adminFails ? "administration server" : "main server");
    // The first pass fails at the administration listener. In the second that one can open on the
    // loopback address and the main listener fails, so a server that is already partly started has
    // to be undone.
    EngineInstance().SetServerAdminAddress(adminFails ? "203.0.113.7" : "127.0.0.1");
    EngineInstance().SetServerAdminPort(0);
    EngineInstance().SetServerMainAddress("203.0.113.8");
    EngineInstance().SetServerMainPort(0);
    EXPECT_ANY_THROW(EngineInstance().SetActive(true));
    EXPECT_FALSE(EngineInstance().Active());
    // No server may remain after a failed start; the second pass then begins from the same state
    // as the first.
    EXPECT_EQ(EngineManager().Server(), nullptr);
  }
  EngineManager().SetServerFactory(nullptr);
}

// Two engine components share one instance. Inside the loading scope the new Active value is held
// by the component alone, and it reaches the instance when the scope ends.
TEST(EngineComponent, CountAndLoading) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance* instance = &EngineInstance();
  {
    TNORVEXEngine second(nullptr);
    EXPECT_EQ(&second.Instance(), instance);
    {
      TComponent::TLoadingScope loading(second);
      second.SetActive(true);
      EXPECT_TRUE(second.Active());
      EXPECT_FALSE(instance->Active());
    }
    EXPECT_TRUE(instance->Active());
  }
  // The second component has been destroyed by now, yet the shared instance is the same object and
  // is still active.
  EXPECT_EQ(&EngineInstance(), instance);
  EXPECT_TRUE(Engine().Active());
  EXPECT_EQ(TNORVEXEngine::EngineVersion(), "4.45 Build 5");
}

TEST(SessionRegistry, NumbersAndNames) {
  TNORVEXRuntime runtime;
  TNORVEXEngineInstance& e = EngineInstance();
  EXPECT_EQ(e.GetSessionNumber(), 0);
  EXPECT_EQ(e.GetSessionNumber(), 1);
  EXPECT_EQ(e.GetSessionNumber(), 2);
  // A returned number is handed out again before a new one: with 0, 1 and 2 given and 1 put back,
  // the next are 1 and then 3. Putting back -5 has no effect.
  e.PutSessionNumber(1);
  e.PutSessionNumber(-5);
  EXPECT_EQ(e.GetSessionNumber(), 1);
  EXPECT_EQ(e.GetSessionNumber(), 3);

  EXPECT_EQ(e.FindSession(""), &Session());
  // Names are matched without regard to case. An unknown name gives a null pointer here, whereas
  // GetSessionByName raises.
  EXPECT_EQ(e.FindSession("default"), &Session());
  EXPECT_EQ(e.FindSession("nobody"), nullptr);
  try {
    e.GetSessionByName("nobody");
    ADD_FAILURE();
  } catch (const EDatabaseError& error) {
    EXPECT_STREQ(error.what(), "Session name 'nobody' is not valid");
  }
  // OpenSession makes and opens a session when the name is unknown. The second call, in capitals,
  // finds the same object, so the registry lists "Reports" once.
  TNORVEXSession* opened = e.OpenSession("Reports");
  EXPECT_TRUE(opened->Active());
  EXPECT_EQ(e.OpenSession("REPORTS"), opened);
  std::vector<std::string> names;
  e.GetSessionNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Default", "Reports"}));
}

TEST(SessionRegistry, DeactivationLeavesWrappersThenFreesThem) {
  TNORVEXRuntime runtime;
  EngineInstance().SetActive(true);
  TNORVEXSessionManager* made = nullptr;
  EngineManager().StartSession(made);
  made->SetName("Wrapper_7");
  auto wrapper = std::make_unique<TNORVEXSession>(nullptr);
  // The address is noted before the move empties the unique pointer. The manager owns the wrapper
  // from then on, so raw must not be followed after the deactivation.
  TNORVEXSession* raw = wrapper.get();
  raw->SetHandle(made);
  made->SetCallbackSessionObject(std::move(wrapper));
  EXPECT_EQ(EngineInstance().FindSession("Wrapper_7"), raw);  // the wrapper takes the manager's name
  // The default session is opened as well, so the deactivation has both an ordinary session and a
  // wrapped manager to deal with.
  Session().Open();
  EngineInstance().SetActive(false);
  // Reset freed the manager and with it the wrapper.
  EXPECT_EQ(EngineInstance().FindSession("Wrapper_7"), nullptr);
  EXPECT_FALSE(Session().Active());
  EXPECT_EQ(EngineManager().SessionManagerCount(), 0);
}

TEST(SessionRegistry, EightThreadsStartOneDefault) {
  TNORVEXRuntime runtime;
  std::vector<std::unique_ptr<TNORVEXSession>> sessions;
  for (int i = 0; i < 8; ++i) {
    sessions.push_back(std::make_unique<TNORVEXSession>(nullptr));
    sessions.back()->SetSessionName("Work" + std::to_string(i));
  }
  // The engine is started beforehand, so the threads race to start the default session and not the
  // engine itself.
  EngineInstance().SetActive(true);
  std::vector<std::thread> threads;
  for (auto& s : sessions) threads.emplace_back([&s] { s->Open(); });
  for (auto& t : threads) t.join();
  // The lock is held across the count and the loop, so the indexes stay valid while the managers
  // are read.
  EngineManager().LockSessionManagerList();
  int count = EngineManager().SessionManagerCount();
  int defaults = 0;
  for (int i = 0; i < count; ++i)
    if (EngineManager().SessionManager(i)->Name() == "Default_-1") ++defaults;
  EngineManager().UnlockSessionManagerList();
  // Eight named sessions plus one shared default make 9; a default started twice would give a
  // higher count.
  EXPECT_EQ(count, 9);
  EXPECT_EQ(defaults, 1);
}

// Sessions made and named on several threads while the others look names up: each name is written under the
// registry's lock, and of two threads naming their sessions alike at once exactly one gets the name.
TEST(SessionRegistry, ThreadsNameSessionsWhileOthersLookThemUp) {
  TNORVEXRuntime runtime;
  constexpr int kThreads = 4;
  constexpr int kRounds = 100;
  // The barrier is passed twice a round: first to make the four attempts at the shared name start
  // together, then to keep each contender alive until all have tried. Were a winner destroyed
  // early, its name could become free and a second thread could win the same round.
  std::barrier round(kThreads);
  std::vector<int> named(kRounds, 0);
  std::mutex namedLock;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        TNORVEXSession own(nullptr);
        // Longer than a short string's inline buffer: the name lives on the heap.
        const std::string name = "ThreadSession_" + std::to_string(t) + "_" + std::to_string(r);
        own.SetSessionName(name);
        EXPECT_EQ(EngineInstance().FindSession(name), &own);
        TNORVEXSession contender(nullptr);
        round.arrive_and_wait();
        bool won = true;
        try {
          contender.SetSessionName("SharedSessionName_" + std::to_string(r));
        } catch (const EDatabaseError&) {
          won = false;
        }
        if (won) {
          // Writers of the same element are what this lock is for: if two threads wrongly won one
          // round, both additions must be counted.
          std::lock_guard<std::mutex> hold(namedLock);
          ++named[static_cast<size_t>(r)];
        }
        // Every contender of the round has tried before any of them goes.
        round.arrive_and_wait();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  // A 0 would mean that no thread got the name of that round, a 2 that two sessions carried it at
  // once.
  EXPECT_EQ(named, std::vector<int>(kRounds, 1));
}

// A one-way signal between two threads whose wait gives up after a while, so that a test of lock order ends even
// when the code under test deadlocks.
class TStep {
 public:
  // The flag is set under the mutex, so a waiter cannot miss the signal between testing the flag
  // and going to sleep. It is never reset, so a later Wait returns at once.
  void Signal() {
    std::lock_guard<std::mutex> guard(FMutex);
    FDone = true;
    FChanged.notify_all();
  }
  // Returns false when the limit passes without a signal. The predicate makes spurious wake-ups
  // harmless.
  bool Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(FMutex);
    return FChanged.wait_for(guard, limit, [this] { return FDone; });
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FDone = false;
};

// A callback wrapper that reports when its session manager frees it.
class TReportingWrapper : public TNORVEXSession {
 public:
  explicit TReportingWrapper(TStep& freeing) : TNORVEXSession(nullptr), FFreeing(freeing) {}
  // A derived destructor runs before its base's, so the signal goes out while the TNORVEXSession
  // part is still whole. It tells that freeing has begun, not that it is done.
  ~TReportingWrapper() override { FFreeing.Signal(); }

 private:
  // The step belongs to the caller and must outlive the wrapper.
  TStep& FFreeing;
};

// Closes a served session manager that has a callback wrapper on one thread while the engine is deactivated on
// another; 0 when both end and nothing is left, 3 when something is left. A deadlock ends the process with 2.
int CloseServedSessionWhileTheEngineStops() {
  constexpr auto kStepLimit = std::chrono::milliseconds(1000);
  TNORVEXRuntime runtime;
  TStep stopping;  // the deactivation holds the session lock
  TStep freeing;   // the server thread frees the wrapper
  TStep done;
  TNORVEXSession work(nullptr);
  work.SetSessionName("Work");
  // This handler runs on the deactivating thread while it stops "Work". It lets the server thread
  // go ahead, then holds the deactivation in place until the wrapper's destructor has started or a
  // second has passed.
  work.SetOnShutdown([&](auto*) {
    stopping.Signal();
    freeing.Wait(kStepLimit);
  });
  work.Open();  // starts "Default" too
  TNORVEXSessionManager* served = nullptr;
  EngineManager().StartSession(served);
  served->SetName("Served_1");
  // Registered last, so the deactivation has passed it over before the server thread frees it.
  auto wrapper = std::make_unique<TReportingWrapper>(freeing);
  wrapper->SetHandle(served);
  served->SetCallbackSessionObject(std::move(wrapper));

  std::thread server([&] {
    // The result is ignored on purpose of the limit: after a second the close goes ahead anyway,
    // and the final checks decide the outcome.
    stopping.Wait(kStepLimit);
    EngineManager().CloseSession(served);
  });
  std::thread program([&] {
    EngineInstance().SetActive(false);
    done.Signal();
  });
  // The two step waits can use up to 1000 ms each, 2000 ms together, so 3000 ms leaves room for
  // lapsed waits that are no deadlock. Ending the process at once is needed because joining
  // deadlocked threads would hang, and destroying joinable ones would call std::terminate.
  if (!done.Wait(std::chrono::milliseconds(3000))) std::_Exit(2);
  // Both threads are joined before the checks, so the registry and the manager count are read when
  // nothing is changing them.
  server.join();
  program.join();
  const bool clean = EngineInstance().FindSession("Served_1") == nullptr && !work.Active() &&
                     !Session().Active() && EngineManager().SessionManagerCount() == 0;
  return clean ? 0 : 3;
}

// The deactivation holds the session lock while it stops the sessions, each stop taking the session-list lock;
// freeing a callback wrapper takes the session lock. The steps force the interleaving in which each thread would
// hold the lock the other needs were a session manager freed under the session-list lock. The run is made in a
// child process, so that a deadlock fails the test by its exit code in place of hanging it.
TEST(SessionRegistry, ClosingAServedSessionWhileTheEngineStops) {
  // In this style the child runs the test binary afresh instead of carrying on from a bare fork,
  // which suits a test that starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function's result becomes the child's exit code, so 0 passes while 2 and 3 both fail and
  // remain distinguishable.
  EXPECT_EXIT(std::_Exit(CloseServedSessionWhileTheEngineStops()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norvex
