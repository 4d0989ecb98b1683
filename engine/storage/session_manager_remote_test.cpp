#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_system.h"
#include "engine/foundation/string_list.h"
#include "engine/storage/database_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/error_texts.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Connection = FrameReference::Connection;
using Frame = FrameReference::Frame;

// The engine error code a call raises, 1 for a silent end, 0 when it raises nothing.
template <typename F>
uint16_t ErrorOf(F&& call) {
  try {
    call();
  } catch (const ENORVEXEngineError& e) {
    return e.FErrorCode;
  } catch (const EAbort&) {
    return 1;
  }
  return 0;
}

// A remote session manager against a scripted server.
class RemoteSessionTest : public test::FrameReferenceTest {
 protected:
  std::vector<uint8_t> Reply(uint16_t code, const std::vector<uint8_t>& body = {}) const {
    return FrameReference::BuildFrame(signature, code, body, 0, 44500);
  }
  // The connection reply of a server of the version: session 7, build 12 and unique ID "{u}" where the
  // version sends them.
  std::vector<uint8_t> Identity(int64_t version) const {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<uint32_t>(body, 7);
    FrameReference::AppendValue<int64_t>(body, version);
    if (version >= 42300) FrameReference::AppendValue<uint32_t>(body, 12);
    FrameReference::AppendText(body, "server text");
    if (version >= 43800) FrameReference::AppendText(body, "{u}");
    return Reply(0, body);
  }
  // Reads one request of the code and answers it with the reply; false when something else came.
  static bool Answer(Connection& peer, uint16_t code, const std::vector<uint8_t>& reply) {
    const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
    if (!f.Ok || f.Code != code) return false;
    return peer.Send(reply);
  }
  bool ServeStart(Connection& peer, int64_t version = 44500) {
    return Answer(peer, REQUEST_CONNECTPARAMS, Identity(version)) && Answer(peer, REQUEST_LOGIN, Reply(0));
  }
  bool ServeReconnect(Connection& peer) { return Answer(peer, REQUEST_RECONNECT, Reply(0)); }

  void Configure(TNORVEXSessionManager& session, int port, uint16_t timeOut = 3) {
    session.SetIsRemote(true);
    session.SetPort(port);
    session.SetTimeOut(timeOut);
    session.SetUserName("carol");
    session.SetPassword("pass word");
  }
  void Start(TNORVEXSessionManager& session, int port, uint16_t timeOut = 3) {
    Configure(session, port, timeOut);
    session.Connect();
    session.Login();
  }

  TNORVEXEngineManager engine;
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
};

// A new session manager is local and its remote settings start at their defaults.
TEST(RemoteSessionDefaults, Values) {
  TNORVEXEngineManager engine;
  TNORVEXSessionManager session(&engine);
  EXPECT_FALSE(session.GetIsRemote());
  EXPECT_FALSE(session.GetConnected());
  EXPECT_FALSE(session.GetLoggedIn());
  EXPECT_FALSE(session.GetIsEncrypted());
  EXPECT_EQ(session.GetEncryptPassword(), "quintarbell");
  EXPECT_EQ(session.GetCompression(), 0);
  EXPECT_EQ(session.GetAddress(), "127.0.0.1");
  EXPECT_EQ(session.GetPort(), 12005);
  EXPECT_EQ(session.GetTimeOut(), 300);
  EXPECT_FALSE(session.GetTracing());
  EXPECT_FALSE(session.GetPing());
  EXPECT_EQ(session.GetPingInterval(), 60);
  EXPECT_FALSE(session.GetPinging());
  EXPECT_EQ(session.GetRemoteID(), 0u);
  EXPECT_EQ(session.GetRemoteEngineVersion(), 0);
  EXPECT_EQ(session.GetRemoteLocation(), "");
  // Pings wanted before a login start nothing.
  session.SetPing(true);
  EXPECT_FALSE(session.HasPingThread());
  EXPECT_FALSE(session.PingTimer().Enabled());
  // A local session has nothing to remove on a server.
  EXPECT_NO_THROW(session.RemoveAllRemoteMemoryTables());
}

// A session against servers of two versions: the connection reply is read by the version, the login logs in,
// a changed setting sends request 40 with its six items (an unchanged one nothing), the in-memory tables of
// this computer are removed only on servers from 4.20 on, and the logout sends 30 without waiting and
// disconnects.
TEST_F(RemoteSessionTest, StartSettingsAndLogout) {
  struct Case {
    int64_t version;
    uint32_t build;
    std::string uniqueID;
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {{44500, 12, "{u}", {0, 20, 40, 41, 30}}, {40500, 0, "", {0, 20, 40, 30}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<Frame> requests;
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int) {
      for (;;) {
        const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
        if (!f.Ok) return;
        requests.push_back(f);
        if (f.Code == REQUEST_CONNECTPARAMS) {
          peer.Send(Identity(c.version));
        } else if (f.Code != REQUEST_LOGOUT) {
          peer.Send(Reply(0));
        }
      }
    });
    TNORVEXSessionManager session(&engine);
    Start(session, server->Port());
    EXPECT_TRUE(session.GetConnected());
    EXPECT_TRUE(session.GetLoggedIn());
    EXPECT_EQ(session.GetRemoteID(), 7u);
    EXPECT_EQ(session.GetRemoteEngineVersion(), c.version);
    EXPECT_EQ(session.GetRemoteEngineBuildNumber(), c.build);
    EXPECT_EQ(session.GetRemoteUniqueID(), c.uniqueID);
    // The connection's kind and key stay while connected.
    session.SetIsEncrypted(true);
    session.SetEncryptPassword("other");
    session.SetIsRemote(false);
    EXPECT_FALSE(session.GetIsEncrypted());
    EXPECT_EQ(session.GetEncryptPassword(), "quintarbell");
    EXPECT_TRUE(session.GetIsRemote());
    {
      // A remote database forwards the connection's state.
      TNORVEXDatabaseManager database(session, "Sales", "");
      EXPECT_EQ(database.GetRemoteEngineVersion(), c.version);
      EXPECT_EQ(database.GetRemoteEngineBuildNumber(), c.build);
      EXPECT_FALSE(database.GetIsEncrypted());
      EXPECT_TRUE(database.GetConnected());
    }
    session.SetLockWait(100);
    session.SetLockWait(250);
    session.SetLockWait(250);
    session.RemoveAllRemoteMemoryTables();
    session.Logout();
    EXPECT_FALSE(session.GetConnected());
    EXPECT_FALSE(session.GetLoggedIn());
    server.reset();
    std::vector<uint16_t> codes;
    for (const Frame& f : requests) codes.push_back(f.Code);
    EXPECT_EQ(codes, c.codes);
    ASSERT_GE(requests.size(), 3u);
    const auto items = FrameReference::SplitItems(requests[2].Body);
    ASSERT_EQ(items.size(), 6u);
    const std::vector<size_t> widths = {1, 1, 1, 2, 1, 2};
    for (size_t i = 0; i < items.size(); ++i) EXPECT_EQ(items[i].size(), widths[i]) << i;
    EXPECT_EQ(items[2][0], 15);
    EXPECT_EQ(FrameReference::Value<uint16_t>(items[3]), 250);
    EXPECT_EQ(FrameReference::Value<uint16_t>(items[5]), 20);
    if (c.codes.size() == 5) {
      const auto name = FrameReference::SplitItems(requests[3].Body);
      ASSERT_EQ(name.size(), 1u);
      EXPECT_EQ(FrameReference::Text(name[0]), OSGetComputerName());
    }
    // The logout is one request without items.
    EXPECT_TRUE(requests.back().Body.empty());
  }
}

// Missing login names are asked for through the Login callback; a declined or missing callback ends silently
// and disconnected, before any login request is sent.
TEST_F(RemoteSessionTest, LoginCallbackSuppliesMissingNames) {
  struct Case {
    const char* name;
    bool callback;
    bool agrees;
    uint16_t error;
    int logins;
  };
  const Case cases[] = {{"callback fills", true, true, 0, 1},
                        {"callback declines", true, false, 1, 0},
                        {"no callback", false, false, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> logins{0};
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int) {
      if (!Answer(peer, REQUEST_CONNECTPARAMS, Identity(44500))) return;
      if (Answer(peer, REQUEST_LOGIN, Reply(0))) ++logins;
    });
    TNORVEXSessionManager session(&engine);
    Configure(session, server->Port());
    session.SetPassword("");
    struct Asked {
      const Case* c;
      int count = 0;
    } asked{&c};
    if (c.callback) {
      session.SetLoginCallback(&asked, [](void* data, std::string& user, std::string& password) {
        auto* a = static_cast<Asked*>(data);
        ++a->count;
        EXPECT_EQ(user, "carol");
        password = "pass word";
        return a->c->agrees;
      });
    }
    session.Connect();
    EXPECT_EQ(ErrorOf([&] { session.Login(); }), c.error);
    EXPECT_EQ(session.GetLoggedIn(), c.error == 0);
    EXPECT_EQ(session.GetConnected(), c.error == 0);
    EXPECT_EQ(asked.count, c.callback ? 1 : 0);
    session.Disconnect();
    server.reset();
    EXPECT_EQ(logins.load(), c.logins);
  }
}

// A lost connection found at the start of a request goes through the Reconnect callback: going on reconnects
// with request 10; declining with stop-asking ends this request and every later one silently without asking
// again, and a request sent meanwhile is lost (11276); a new Connect asks again.
TEST_F(RemoteSessionTest, ReconnectCallbackDecides) {
  std::atomic<int> reconnects{0};
  ScriptedFrameServer server([&](Connection& peer, int connection) {
    if (connection == 0) {
      ServeStart(peer);
    } else if (connection == 1) {
      if (ServeReconnect(peer)) ++reconnects;
    } else {
      Answer(peer, REQUEST_CONNECTPARAMS, Identity(44500));
    }
    peer.ClosedWithoutReply(3000);
  });
  TNORVEXSessionManager session(&engine);
  Start(session, server.Port());
  struct Answers {
    bool continueIt = true;
    bool stopAsking = false;
    int asked = 0;
  } answers;
  session.SetReconnectCallback(&answers, [](void* data, bool& continueIt, bool& stopAsking) {
    auto* a = static_cast<Answers*>(data);
    ++a->asked;
    EXPECT_TRUE(continueIt);
    continueIt = a->continueIt;
    stopAsking = a->stopAsking;
    return true;
  });
  session.Disconnect();
  session.StartRemoteRequest();
  session.CheckForConnection(true);
  EXPECT_TRUE(session.GetConnected());
  EXPECT_EQ(answers.asked, 1);
  session.EndRemoteRequest();

  session.Disconnect();
  answers.continueIt = false;
  answers.stopAsking = true;
  for (int i = 0; i < 2; ++i) {
    session.StartRemoteRequest();
    EXPECT_THROW(session.CheckForConnection(true), EAbort);
    session.EndRemoteRequest();
  }
  session.StartRemoteRequest();
  session.Channel().BeginPack(REQUEST_GETSERVERNAME);
  session.Channel().EndPack();
  EXPECT_EQ(ErrorOf([&] { session.SendReceive(); }), NORVEX_REMOTECOMMLOST);
  session.EndRemoteRequest();
  EXPECT_EQ(answers.asked, 2);
  EXPECT_FALSE(session.GetConnected());

  session.Connect();
  session.Disconnect();
  answers.stopAsking = false;
  session.StartRemoteRequest();
  EXPECT_THROW(session.CheckForConnection(true), EAbort);
  session.EndRemoteRequest();
  EXPECT_EQ(answers.asked, 3);
  EXPECT_EQ(reconnects.load(), 1);
}

// A socket closed under the session (ChaosDisconnect) leaves it believing it is connected; its next request
// finds the connection lost before sending and goes through one reconnection.
TEST_F(RemoteSessionTest, ChaosDisconnectFoundByTheNextRequest) {
  std::atomic<int> reconnects{0};
  ScriptedFrameServer server([&](Connection& peer, int connection) {
    if (connection == 0) {
      ServeStart(peer);
      peer.ClosedWithoutReply(3000);
      return;
    }
    if (!ServeReconnect(peer)) return;
    ++reconnects;
    Answer(peer, REQUEST_GETSERVERNAME, Reply(0));
    peer.ClosedWithoutReply(3000);
  });
  TNORVEXSessionManager session(&engine);
  Start(session, server.Port());
  session.ChaosDisconnect();
  EXPECT_TRUE(session.GetConnected());
  EXPECT_TRUE(session.GetLoggedIn());
  session.StartRemoteRequest();
  session.CheckForConnection(true);
  session.Channel().BeginPack(REQUEST_GETSERVERNAME);
  session.Channel().EndPack();
  session.SendReceive();
  EXPECT_EQ(session.Channel().ResultCode(), 0);
  session.EndRemoteRequest();
  session.Disconnect();
  EXPECT_EQ(reconnects.load(), 1);
}

// A server that stays silent (time-out 1 s): without a Timeout callback the connection counts as lost, the
// session reconnects once and sends the repeatable request again, and the second silence raises 11276; a
// callback that keeps the connection makes the client wait again for the late reply; a reply that began and
// then stalls ends through the same callback, which lets go (11276, no reconnection).
TEST_F(RemoteSessionTest, SilentServer) {
  struct Case {
    const char* name;
    bool callback;
    size_t before;  // reply bytes sent before the silence
    bool lateReply;
    uint16_t error;
    int arrivals;
    int reconnects;
    int asked;
  };
  const Case cases[] = {
      {"no callback", false, 0, false, NORVEX_REMOTECOMMLOST, 2, 1, 0},
      {"callback keeps waiting", true, 0, true, 0, 1, 0, 1},
      {"stalled reply let go", true, 24, false, NORVEX_REMOTECOMMLOST, 1, 0, 1},
  };
  std::vector<uint8_t> body;
  FrameReference::AppendText(body, "TESTSRV");
  const std::vector<uint8_t> reply = Reply(0, body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> arrivals{0};
    std::atomic<int> reconnects{0};
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int connection) {
      if (connection == 0 && !ServeStart(peer)) return;
      if (connection > 0) {
        if (!ServeReconnect(peer)) return;
        ++reconnects;
      }
      if (FrameReference::OpenFrame(peer.ReadFrame(3000)).Code != REQUEST_GETSERVERNAME) return;
      ++arrivals;
      if (c.before > 0) peer.Send(reply, 0, c.before);
      if (!peer.Silent(1400)) return;
      if (c.lateReply) peer.Send(reply);
      peer.ClosedWithoutReply(3000);
    });
    TNORVEXSessionManager session(&engine);
    Start(session, server->Port(), 1);
    struct Asked {
      int count = 0;
      bool stay = false;
    } asked{0, c.lateReply};
    if (c.callback) {
      session.SetTimeoutCallback(&asked, [](void* data, bool& stayConnected) {
        auto* a = static_cast<Asked*>(data);
        EXPECT_FALSE(stayConnected);
        ++a->count;
        stayConnected = a->stay;
        return true;
      });
    }
    session.StartRemoteRequest();
    session.Channel().BeginPack(REQUEST_GETSERVERNAME);
    session.Channel().EndPack();
    EXPECT_EQ(ErrorOf([&] { session.SendReceive(); }), c.error);
    if (c.error == 0) {
      EXPECT_EQ(session.Channel().UnpackString(), "TESTSRV");
    }
    session.EndRemoteRequest();
    EXPECT_EQ(asked.count, c.asked);
    session.Disconnect();
    server.reset();
    EXPECT_EQ(arrivals.load(), c.arrivals);
    EXPECT_EQ(reconnects.load(), c.reconnects);
  }
}

// A request whose send fails (the server resets the connection after its first bytes) goes through exactly
// one reconnection and is sent again whole, whatever it is, since it never reached the server; a second
// failure raises 11276. Both buffers go back to 64 KB at the end of the request. The trace shows the
// connection events with their sizes and names, the request of a code without a name traces an empty name,
// and a trace callback that raises changes nothing.
TEST_F(RemoteSessionTest, FailedSendReconnectsOnceAndTraces) {
  std::vector<uint8_t> big(16 * 1024 * 1024);
  std::mt19937 random(57);
  for (auto& b : big) b = static_cast<uint8_t>(random());
  struct Case {
    const char* name;
    bool secondFails;
    uint16_t error;
  };
  const Case cases[] = {{"resent", false, 0}, {"fails twice", true, NORVEX_REMOTECOMMLOST}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> arrivals{0};
    std::atomic<int> reconnects{0};
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int connection) {
      if (connection == 0) {
        if (!ServeStart(peer)) return;
        peer.Read(100, 3000);
        return;  // closes with the rest unread: the client's send is reset
      }
      if (!ServeReconnect(peer)) return;
      ++reconnects;
      if (c.secondFails) {
        peer.Read(100, 3000);
        return;
      }
      const Frame f = FrameReference::OpenFrame(peer.ReadFrame(10000));
      if (f.Ok && f.Code == 270) ++arrivals;
      peer.Send(Reply(0));
      peer.ClosedWithoutReply(3000);
    });
    TNORVEXSessionManager session(&engine);
    struct Traced {
      std::mutex lock;
      std::vector<TNORVEXTraceRecord> records;
    } traced;
    session.SetTracing(true);
    session.SetTraceCallback(&traced, [](void* data, const TNORVEXTraceRecord& record) -> bool {
      auto* t = static_cast<Traced*>(data);
      {
        std::lock_guard<std::mutex> lock(t->lock);
        t->records.push_back(record);
      }
      throw std::runtime_error("a trace hook that fails");
    });
    Start(session, server->Port(), 5);
    session.StartRemoteRequest();
    session.Channel().BeginPack(270);
    session.Channel().Pack(big.data(), static_cast<int32_t>(big.size()));
    session.Channel().EndPack();
    const int32_t total = session.Channel().TotalRequestSize();
    EXPECT_EQ(ErrorOf([&] { session.SendReceive(); }), c.error);
    EXPECT_GT(session.Channel().SendBuffer().Capacity(), 65536);
    session.EndRemoteRequest();
    // Between requests both buffers are one 64 KB step, whatever the last request needed.
    EXPECT_EQ(session.Channel().SendBuffer().Capacity(), 65536);
    EXPECT_EQ(session.Channel().ReceiveBuffer().Capacity(), 65536);
    session.Disconnect();
    server.reset();
    EXPECT_EQ(reconnects.load(), 1);
    EXPECT_EQ(arrivals.load(), c.secondFails ? 0 : 1);

    std::vector<std::string> events;
    for (const TNORVEXTraceRecord& r : traced.records) {
      EXPECT_EQ(r.RemoteAddress, "127.0.0.1");
      EXPECT_GT(r.RemotePort, 0);
      EXPECT_EQ(r.RemoteUser, "carol");
      switch (r.EventType) {
        case teConnect:
          events.push_back("connect");
          break;
        case teReconnect:
          events.push_back("reconnect");
          break;
        case teDisconnect:
          events.push_back("disconnect");
          break;
        case teRequest:
          events.push_back(r.RemoteRequestName + " " + std::to_string(r.RemoteRequestID));
          if (r.RemoteRequestID == 270) {
            EXPECT_EQ(r.RemoteRequestSize, total);
          }
          break;
        case teReply:
          events.push_back("reply " + r.RemoteReplyResultName + " " + std::to_string(r.RemoteReplySize));
          break;
      }
    }
    const std::string ok = "reply " + TranslateErrorConstant(0) + " 27";
    // The connection reply holds 50 bytes of items: 4, 8, 4, an 11-character text and a 3-character one.
    const std::string hello = "reply " + TranslateErrorConstant(0) + " 77";
    std::vector<std::string> expected = {
        "connect",   "REQUEST_CONNECTPARAMS 0", hello, "REQUEST_LOGIN 20", ok, "disconnect",
        "reconnect", "REQUEST_RECONNECT 10",    ok};
    if (c.secondFails) {
      expected.push_back("disconnect");
    } else {
      expected.insert(expected.end(), {TranslateRequestConstant(270) + " 270", ok, "disconnect"});
    }
    EXPECT_EQ(events, expected);
  }
}

// Server callbacks during a request reach the session's callbacks: a procedure's progress (abort set by the
// callback is answered by a 780 holding 1) and a missing table password, whose callback may send a request of
// its own before the answer; the client reads on to the final reply.
TEST_F(RemoteSessionTest, ServerCallbacksReachTheSessionCallbacks) {
  std::vector<uint16_t> codes;
  std::vector<uint8_t> answers;
  auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int) {
    if (!ServeStart(peer)) return;
    FrameReference::OpenFrame(peer.ReadFrame(3000));
    std::vector<uint8_t> progress;
    FrameReference::AppendValue<uint16_t>(progress, 7);
    FrameReference::AppendText(progress, "Copying");
    FrameReference::AppendValue<uint16_t>(progress, 40);
    FrameReference::AppendValue<uint8_t>(progress, 0);
    peer.Send(Reply(NORVEX_REMOTECALLBACK, progress));
    for (int i = 0; i < 3; ++i) {
      const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
      if (!f.Ok) return;
      codes.push_back(f.Code);
      if (f.Code == 780) {
        answers.push_back(FrameReference::SplitItems(f.Body).at(0).at(0));
      } else {
        peer.Send(Reply(0));  // the nested request
        continue;
      }
      if (i == 0) {
        std::vector<uint8_t> password;
        FrameReference::AppendValue<uint16_t>(password, 0);
        peer.Send(Reply(NORVEX_REMOTECALLBACK, password));
      }
    }
    std::vector<uint8_t> final;
    FrameReference::AppendValue<int32_t>(final, 5);
    peer.Send(Reply(0, final));
    peer.ClosedWithoutReply(3000);
  });
  TNORVEXSessionManager session(&engine);
  Start(session, server->Port());
  struct Seen {
    TNORVEXSessionManager* session;
    std::vector<std::string> calls;
  } seen{&session, {}};
  session.SetProcedureProgressCallback(
      &seen, [](void* data, const std::string& status, uint16_t percent, bool& abort) -> bool {
        static_cast<Seen*>(data)->calls.push_back(status + " " + std::to_string(percent));
        abort = true;
        return true;
      });
  session.SetPasswordCallback(&seen, [](void* data) -> bool {
    auto* s = static_cast<Seen*>(data);
    s->calls.push_back("password");
    // A request of the same session from inside the callback: the request lock lets it through.
    s->session->SetLockRetries(3);
    return true;
  });
  session.StartRemoteRequest();
  session.Channel().BeginPack(1251);
  session.Channel().EndPack();
  session.SendReceive();
  EXPECT_EQ(session.Channel().ResultCode(), 0);
  EXPECT_EQ(session.Channel().UnpackValue<int32_t>(), 5);
  session.EndRemoteRequest();
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"Copying 40", "password"}));
  session.Disconnect();
  server.reset();
  EXPECT_EQ(codes, (std::vector<uint16_t>{780, 40, 780}));
  EXPECT_EQ(answers, (std::vector<uint8_t>{1, 1}));
}

// The items of 60 and 110 follow the server's version: a server before 4.17 gets no keep-open byte, one before
// 4.06 no table list (not even its count).
TEST_F(RemoteSessionTest, OlderServersGetTheItemsOfTheirVersion) {
  struct Case {
    int64_t version;
    size_t openItems;
    std::vector<size_t> startItems;  // without a list, then with two names
  };
  for (const Case& c : {Case{44500, 2, {2, 4}}, Case{41700, 2, {2, 4}}, Case{41600, 1, {2, 4}},
                        Case{40600, 1, {2, 4}}, Case{40500, 1, {1, 1}}}) {
    SCOPED_TRACE(c.version);
    std::mutex lock;
    std::vector<std::pair<uint16_t, size_t>> requests;
    auto server = std::make_unique<ScriptedFrameServer>([&](Connection& peer, int connection) {
      if (connection != 0 || !ServeStart(peer, c.version)) return;
      for (;;) {
        const Frame f = FrameReference::OpenFrame(peer.ReadFrame(3000));
        if (!f.Ok) return;
        {
          std::lock_guard<std::mutex> guard(lock);
          requests.emplace_back(f.Code, FrameReference::SplitItems(f.Body).size());
        }
        std::vector<uint8_t> body;
        if (f.Code == REQUEST_OPENDATADIR) {
          FrameReference::AppendValue<int32_t>(body, 3);
          FrameReference::AppendValue<uint8_t>(body, 0);
        }
        if (!peer.Send(Reply(0, body))) return;
      }
    });
    TNORVEXSessionManager session(&engine);
    Start(session, server->Port());
    TNORVEXDatabaseManager* db = session.OpenDatabase("Sales", "", {.KeepSharedTablesOpen = true});
    EXPECT_EQ(db->RemoteID(), 3);
    db->StartTransaction(false, nullptr);
    db->RollbackTransaction(false);
    TNORVEXStringList tables;
    tables.Add("Customer");
    tables.Add("Orders");
    db->StartTransaction(false, &tables);
    db->RollbackTransaction(false);
    session.CloseDatabase(db, false);
    session.Disconnect();
    server.reset();
    const std::vector<std::pair<uint16_t, size_t>> expected = {
        {REQUEST_OPENDATADIR, c.openItems}, {REQUEST_STARTTRANS, c.startItems[0]}, {REQUEST_ROLLBACKTRANS, 1},
        {REQUEST_STARTTRANS, c.startItems[1]}, {REQUEST_ROLLBACKTRANS, 1}, {REQUEST_CLOSEDATADIR, 1}};
    EXPECT_EQ(requests, expected);
  }
}

}  // namespace
}  // namespace norvex
