#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;

// The engine error code a call raises, 1 for a silent end, 0 when it raises nothing.
uint16_t SessionErrorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const EAbort&) {
    return 1;
  }
  return 0;
}

// The remote properties: defaults, the inactive ones refused on an active session (an unchanged value is
// accepted), the live ones passed to the session manager at once.
TEST(SessionRemoteSettings, DefaultsInactiveAndLive) {
  TNORVEXRuntime runtime;
  TNORVEXSession s(nullptr);
  s.SetSessionName("Main");
  EXPECT_FALSE(s.RemoteEncryption());
  EXPECT_EQ(s.RemoteEncryptionPassword(), "quintarbell");
  EXPECT_EQ(s.RemoteCompression(), 0);
  EXPECT_TRUE(s.RemotePing());
  EXPECT_FALSE(s.RemoteTrace());
  EXPECT_EQ(s.RemoteTimeout(), 300);
  EXPECT_EQ(s.GetCurrentRemoteUser(), "");
  EXPECT_EQ(s.GetCurrentRemoteID(), 0);
  s.SetRemoteUser("carol");
  s.Open();
  const std::string refused = "Cannot perform this operation on an active session";
  const std::vector<std::pair<const char*, std::function<void()>>> inactive = {
      {"encryption", [&] { s.SetRemoteEncryption(true); }},
      {"encryption password", [&] { s.SetRemoteEncryptionPassword("other"); }},
      {"host", [&] { s.SetRemoteHost("db.example"); }},
      {"service", [&] { s.SetRemoteService("norvex"); }},
      {"user", [&] { s.SetRemoteUser("dave"); }},
      {"password", [&] { s.SetRemotePassword("secret"); }},
  };
  for (const auto& [name, change] : inactive) {
    SCOPED_TRACE(name);
    try {
      change();
      ADD_FAILURE() << "accepted";
    } catch (const EDatabaseError& e) {
      EXPECT_EQ(std::string(e.what()), refused);
    }
  }
  EXPECT_NO_THROW(s.SetRemoteUser("carol"));
  // A local session names no remote user.
  EXPECT_EQ(s.GetCurrentRemoteUser(), "");
  s.SetRemoteCompression(6);
  s.SetRemoteTrace(true);
  s.SetRemoteTimeout(90);
  s.SetRemotePingInterval(45);
  EXPECT_EQ(s.Handle()->GetCompression(), 6);
  EXPECT_TRUE(s.Handle()->GetTracing());
  EXPECT_EQ(s.Handle()->GetTimeOut(), 90);
  EXPECT_EQ(s.Handle()->GetPingInterval(), 45);
  s.SetRemotePing(false);
  EXPECT_FALSE(s.Handle()->GetPing());
  EXPECT_NO_THROW(s.RemoveAllRemoteMemoryTables());
  s.Close();
  try {
    s.RemoveAllRemoteMemoryTables();
    ADD_FAILURE() << "accepted";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot perform this operation on an inactive session");
  }
}

// Remote session components of a client runtime against this library's server over loopback.
class SessionRemote : public test::TServerManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
  }
  void TearDown() override { SetRemoteLoginDialogHook(nullptr); }

  // A remote session for carol; its trace events are kept as "request <code>", "reply <code>", "connect" and
  // so on.
  void Configure(TNORVEXSession& s, bool encrypted = false, const std::string& password = "pass word") {
    s.SetSessionName("Remote");
    s.SetSessionType(stRemote);
    s.SetRemotePort(Port);
    s.SetRemoteEncryption(encrypted);
    s.SetRemoteEncryptionPassword(kTransport);
    s.SetRemoteUser("carol");
    s.SetRemotePassword(password);
    s.SetRemoteTrace(true);
    s.SetOnRemoteTrace([this](TNORVEXBaseObject*, const TNORVEXTraceRecord& r) {
      static const char* const kNames[] = {"connect", "reconnect", "disconnect", "request", "reply"};
      std::string text = kNames[r.EventType];
      if (r.EventType == teRequest) text += " " + std::to_string(r.RemoteRequestID);
      if (r.EventType == teReply) text += " " + std::to_string(r.RemoteReplyResultID);
      std::lock_guard<std::mutex> lock(TraceLock);
      Traced.push_back(text);
    });
  }
  std::vector<std::string> TakeTrace() {
    std::lock_guard<std::mutex> lock(TraceLock);
    std::vector<std::string> taken;
    taken.swap(Traced);
    return taken;
  }
  size_t TraceCount(const std::string& text) {
    std::lock_guard<std::mutex> lock(TraceLock);
    return static_cast<size_t>(std::count(Traced.begin(), Traced.end(), text));
  }

  TNORVEXRuntime Runtime;
  int Port = 0;
  std::mutex TraceLock;
  std::vector<std::string> Traced;
};

// Plain and enciphered: the session starts (connection, login, session parameters), names its user and
// server-side ID, sends 40 again when a setting changes, finds the connection closed by the server and goes
// through one reconnection (asking OnRemoteReconnect) without a new login, removes this computer's in-memory
// tables, and logs out when it stops.
TEST_F(SessionRemote, StartReconnectAndStop) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TakeTrace();
    TNORVEXSession s(nullptr);
    Configure(s, encrypted);
    int reconnectAsked = 0;
    s.SetOnRemoteReconnect([&](TNORVEXBaseObject* sender, bool& continueIt, bool&) {
      EXPECT_EQ(sender, &s);
      EXPECT_TRUE(continueIt);
      ++reconnectAsked;
    });
    s.Open();
    ASSERT_TRUE(s.Active());
    EXPECT_TRUE(s.Handle()->GetIsEncrypted() == encrypted);
    EXPECT_EQ(s.GetCurrentRemoteUser(), "carol");
    const int32_t id = s.GetCurrentRemoteID();
    EXPECT_GT(id, 0);
    // Login callback removed, the other six installed with the session as client data.
    EXPECT_FALSE(s.Handle()->LoginCallback().Assigned());
    EXPECT_EQ(s.Handle()->TraceCallback().Data(), &s);
    EXPECT_EQ(s.Handle()->ReconnectCallback().Data(), &s);
    // The callbacks are installed once connected: the trace begins with the login.
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 20", "reply 0", "request 40", "reply 0"}));
    s.SetLockWaitTime(250);
    s.SetLockWaitTime(250);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 40", "reply 0"}));

    ASSERT_TRUE(Manager->DisconnectServerSession(id));
    ASSERT_TRUE(s.Handle()->Channel().Socket()->WaitForData(5000));
    s.SetStrictChangeDetection(true);
    EXPECT_EQ(reconnectAsked, 1);
    EXPECT_EQ(s.GetCurrentRemoteID(), id);
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"disconnect", "reconnect", "request 10", "reply 0",
                                                     "request 40", "reply 0"}));
    s.RemoveAllRemoteMemoryTables();
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 41", "reply 0"}));
    s.Close();
    EXPECT_FALSE(s.Active());
    EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 30", "disconnect"}));
    EXPECT_TRUE(WaitFor([&] { return SessionIDs().empty(); }));
  }
}

// A session whose connection the server closed while it was idle logs out through one reconnection, so that
// the server removes the session at once instead of keeping it for a reconnection.
TEST_F(SessionRemote, LogoutAfterTheServerClosedTheConnection) {
  TNORVEXSession s(nullptr);
  Configure(s);
  s.Open();
  ASSERT_TRUE(Manager->DisconnectServerSession(s.GetCurrentRemoteID()));
  ASSERT_TRUE(s.Handle()->Channel().Socket()->WaitForData(5000));
  TakeTrace();
  s.Close();
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"disconnect", "reconnect", "request 10", "reply 0",
                                                   "request 30", "disconnect"}));
  EXPECT_TRUE(WaitFor([&] { return SessionIDs().empty(); }));
}

// The login: names missing or refused are asked for through OnRemoteLogin (Continue in True) or, without a
// handler, the remote-login dialog; a cancel ends silently and inactive, three refusals raise 11287. An
// encryption password unlike the server's makes a plain session's login block nonsense (11287) and an
// enciphered session's requests unreadable (11276).
TEST_F(SessionRemote, LoginThroughHandlerOrDialog) {
  struct Case {
    const char* name;
    bool handler;                      // else the dialog
    std::vector<std::string> answers;  // passwords given, "" cancels
    std::string storedPassword;
    std::string encryptionPassword;
    bool encrypted;
    uint16_t error;
    int asked;
  };
  const Case cases[] = {
      {"handler, wrong then right", true, {"wrong", "pass word"}, "", kTransport, false, 0, 2},
      {"dialog, right", false, {"pass word"}, "", kTransport, true, 0, 1},
      {"dialog cancels", false, {""}, "", kTransport, false, 1, 1},
      {"no handler or dialog", false, {}, "", kTransport, false, 1, 0},
      {"handler, three refusals", true, {"a", "b", "c"}, "", kTransport, false, NORVEX_REMOTEINVLOGIN, 3},
      {"foreign key, plain",
       true,
       {"pass word", "pass word"},
       "pass word",
       "not the server's",
       false,
       NORVEX_REMOTEINVLOGIN,
       2},
      {"foreign key, enciphered", true, {}, "pass word", "not the server's", true, NORVEX_REMOTECOMMLOST, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TNORVEXSession s(nullptr);
    Configure(s, c.encrypted, c.storedPassword);
    s.SetRemoteEncryptionPassword(c.encryptionPassword);
    size_t asked = 0;
    const auto answer = [&](std::string& user, std::string& password) {
      EXPECT_TRUE(user.empty() || user == "carol");
      if (asked >= c.answers.size() || c.answers[asked++].empty()) return false;
      user = "carol";
      password = c.answers[asked - 1];
      return true;
    };
    if (c.handler) {
      s.SetOnRemoteLogin([&](TNORVEXBaseObject*, std::string& user, std::string& password, bool& continueIt) {
        EXPECT_TRUE(continueIt);
        continueIt = answer(user, password);
      });
    } else if (!c.answers.empty()) {
      SetRemoteLoginDialogHook(answer);
    } else {
      SetRemoteLoginDialogHook(nullptr);
    }
    EXPECT_EQ(SessionErrorOf([&] { s.Open(); }), c.error);
    EXPECT_EQ(s.Active(), c.error == 0);
    EXPECT_EQ(asked, static_cast<size_t>(c.asked));
    s.Close();
    // No password reaches a trace record.
    for (const std::string& text : TakeTrace()) EXPECT_EQ(text.find("pass"), std::string::npos);
  }
}

// Pings, driven by calling the timer's handler: a tick sends request 1 and no reply is read for it; a tick
// while a ping waits for the request lock sends nothing more, and progress stays silent meanwhile; stopping
// the pings returns while the ping thread waits for the lock, from the thread that holds it; a connection the
// server closed is reconnected by the next ping.
TEST_F(SessionRemote, PingsFromTheTimerHandler) {
  TNORVEXSession s(nullptr);
  Configure(s);
  int progress = 0;
  s.SetOnRemoteSendProgress([&](TNORVEXBaseObject*, int32_t, uint16_t) { ++progress; });
  s.Open();
  TNORVEXSessionManager& m = *s.Handle();
  ASSERT_TRUE(m.GetPing());
  ASSERT_TRUE(m.HasPingThread());
  EXPECT_EQ(m.PingTimer().Interval(), 60000u);
  TakeTrace();

  m.PingTimerTimer(nullptr);
  ASSERT_TRUE(WaitFor([&] { return !m.GetPinging(); }));
  s.SetLockWaitTime(1);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 1", "request 40", "reply 0"}));
  EXPECT_GT(progress, 0);

  // A ping waiting for the lock: a second tick adds nothing, and the request run meanwhile reports no
  // progress.
  m.StartRemoteRequest();
  m.PingTimerTimer(nullptr);
  EXPECT_TRUE(m.GetPinging());
  m.PingTimerTimer(nullptr);
  progress = 0;
  s.SetLockWaitTime(2);
  EXPECT_EQ(progress, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(TraceCount("request 1"), 0u);
  m.EndRemoteRequest();
  ASSERT_TRUE(WaitFor([&] { return !m.GetPinging(); }));
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 40", "reply 0", "request 1"}));

  // Stopping while the ping waits for the lock that this thread holds.
  m.StartRemoteRequest();
  m.PingTimerTimer(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  s.SetRemotePing(false);
  EXPECT_FALSE(m.HasPingThread());
  EXPECT_FALSE(m.GetPinging());
  m.EndRemoteRequest();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(TraceCount("request 1"), 0u);
  // A connection the server closed while the session was idle is found and reconnected by the next ping.
  s.SetRemotePing(true);
  TakeTrace();
  ASSERT_TRUE(Manager->DisconnectServerSession(s.GetCurrentRemoteID()));
  ASSERT_TRUE(m.Channel().Socket()->WaitForData(5000));
  m.PingTimerTimer(nullptr);
  ASSERT_TRUE(WaitFor([&] { return !m.GetPinging(); }));
  EXPECT_EQ(TakeTrace(),
            (std::vector<std::string>{"disconnect", "reconnect", "request 10", "reply 0", "request 1"}));
  EXPECT_TRUE(m.GetConnected());
  // Switched on again with another period: one thread, the new period.
  s.SetRemotePing(true);
  s.SetRemotePingInterval(45);
  EXPECT_TRUE(m.HasPingThread());
  EXPECT_EQ(m.PingTimer().Interval(), 45000u);
  EXPECT_TRUE(m.PingTimer().Enabled());
  s.Close();
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 30", "disconnect"}));
}

// A server that refuses the connection: the start raises 11280 naming the server (the host when one is set,
// else the address, with the port) and the session stays inactive.
TEST_F(SessionRemote, RefusedConnection) {
  int closedPort = 0;
  {
    test::ScriptedFrameServer probe([](FrameReference::Connection&, int) {});
    closedPort = probe.Port();
  }
  struct Case {
    std::string host;
    std::string location;
  };
  const std::string port = ":" + std::to_string(closedPort);
  const Case cases[] = {{"", "127.0.0.1" + port}, {"localhost", "localhost" + port}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    TNORVEXSession s(nullptr);
    Configure(s);
    s.SetRemotePort(closedPort);
    s.SetRemoteHost(c.host);
    std::string remoteName;
    try {
      s.Open();
      ADD_FAILURE() << "started";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_REMOTECONNECT);
      remoteName = e.FErrorRemoteName;
    }
    EXPECT_EQ(remoteName, c.location);
    EXPECT_FALSE(s.Active());
  }
}

// The remaining remote events against a scripted server: a procedure's progress reaches
// OnRemoteProcedureProgress (its abort is answered with 1), a silence longer than the time-out asks
// OnRemoteTimeout, whose StayConnected keeps the client waiting for the late reply, and the reply's bytes
// reach OnRemoteReceiveProgress.
TEST_F(SessionRemote, ProgressAndTimeoutEvents) {
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
  const auto reply = [&](uint16_t code, const std::vector<uint8_t>& body) {
    return FrameReference::BuildFrame(signature, code, body, 0, 44500);
  };
  std::vector<uint8_t> abortAnswer;
  test::ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
    for (;;) {
      const FrameReference::Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
      if (!f.Ok) return;
      std::vector<uint8_t> body;
      if (f.Code == 0) {
        FrameReference::AppendValue<uint32_t>(body, 7);
        FrameReference::AppendValue<int64_t>(body, 44500);
        FrameReference::AppendValue<uint32_t>(body, 5);
        FrameReference::AppendText(body, "");
        FrameReference::AppendText(body, "{u}");
      } else if (f.Code == 41) {
        FrameReference::AppendValue<uint16_t>(body, 7);
        FrameReference::AppendText(body, "Copying");
        FrameReference::AppendValue<uint16_t>(body, 40);
        FrameReference::AppendValue<uint8_t>(body, 0);
        peer.Send(reply(NORVEX_REMOTECALLBACK, body));
        const FrameReference::Frame answer = FrameReference::OpenFrame(peer.ReadFrame(3000));
        if (answer.Code == 780) abortAnswer = FrameReference::SplitItems(answer.Body).at(0);
        if (!peer.Silent(1400)) return;
        body.clear();
      } else if (f.Code == 30) {
        continue;
      }
      peer.Send(reply(0, body));
    }
  });
  TNORVEXSession s(nullptr);
  Configure(s);
  s.SetRemotePort(server.Port());
  std::vector<std::string> events;
  s.SetOnRemoteProcedureProgress(
      [&](TNORVEXBaseObject*, const std::string& status, uint16_t percent, bool& abort) {
        events.push_back(status + " " + std::to_string(percent) + (abort ? " abort" : ""));
        abort = true;
      });
  s.SetOnRemoteTimeout([&](TNORVEXBaseObject* sender, bool& stayConnected) {
    EXPECT_EQ(sender, &s);
    EXPECT_FALSE(stayConnected);
    events.push_back("timeout");
    stayConnected = true;
  });
  int received = 0;
  s.SetOnRemoteReceiveProgress([&](TNORVEXBaseObject*, int32_t, uint16_t percent) {
    if (percent == 100) ++received;
  });
  s.Open();
  s.Handle()->SetTimeOut(1);
  received = 0;
  s.RemoveAllRemoteMemoryTables();
  EXPECT_EQ(events, (std::vector<std::string>{"Copying 40", "timeout"}));
  EXPECT_EQ(abortAnswer, (std::vector<uint8_t>{1}));
  EXPECT_EQ(received, 2);  // the callback and the final reply
  s.Close();
}

}  // namespace
}  // namespace norvex
