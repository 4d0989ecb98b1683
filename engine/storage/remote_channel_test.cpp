#include "engine/storage/remote_channel.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/exceptions.h"
#include "engine/foundation/memory.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Frame = FrameReference::Frame;

using test::ErrorOf;

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  // Text-like bytes compress, so that the compressed and plain forms differ.
  for (auto& b : bytes) b = static_cast<uint8_t>('a' + random() % 6);
  return bytes;
}

class RemoteChannelTest : public test::FrameReferenceTest {
 protected:
  void Open(TNORVEXRemoteChannel& channel, const ScriptedFrameServer& server) {
    channel.Open("", "127.0.0.1", server.Port(), "");
    ASSERT_TRUE(channel.Connected());
  }

  TNORVEXEngineManager engine;
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
};

TEST_F(RemoteChannelTest, RequestWithoutItemsIsThirtyTwoBytes) {
  std::vector<uint8_t> wire;
  {
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) { wire = peer.ReadFrame(); });
    TNORVEXRemoteChannel channel(engine);
    Open(channel, server);
    // A request goes out at once, not held back until the server acknowledged the one before.
    int noDelay = 0;
    socklen_t length = sizeof(noDelay);
    ASSERT_EQ(getsockopt(channel.Socket()->Socket(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);
    channel.BeginPack(30);
    channel.EndPack();
    EXPECT_EQ(channel.TotalRequestSize(), 32);
    channel.Send();
  }
  ASSERT_EQ(wire.size(), 32u);
  const Frame f = FrameReference::OpenFrame(wire);
  ASSERT_TRUE(f.Ok);
  EXPECT_EQ(f.Code, 30);
  EXPECT_EQ(f.TotalSize, 32);
  EXPECT_EQ(f.ParamSize, 0);
  EXPECT_EQ(0, std::memcmp(f.Signature.v, engine.SignatureDigest().v, 16));
}

// Level 6: a server with the small-body rule gets tiny bodies plain and small ones at level 1; an older one
// gets every body at level 6. zlib inflates what arrives back to the item sent.
TEST_F(RemoteChannelTest, CompressionByteBySizeAndServerVersion) {
  struct Case {
    int64_t version;
    size_t itemSize;
    uint8_t byte;
  };
  // The body is the item and its 4-byte length.
  const Case cases[] = {{44500, 6, 60}, {44500, 496, 61}, {44500, 4996, 6},
                        {41000, 6, 6},  {41000, 496, 6},  {41000, 4996, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.itemSize + 4);
    const std::vector<uint8_t> item = Pattern(c.itemSize, 7);
    std::vector<uint8_t> wire;
    {
      ScriptedFrameServer server([&](FrameReference::Connection& peer, int) { wire = peer.ReadFrame(); });
      TNORVEXRemoteChannel channel(engine);
      Open(channel, server);
      channel.SetCompression(6);
      channel.SetPeerVersion(c.version);
      channel.BeginPack(250);
      channel.Pack(item.data(), static_cast<int32_t>(item.size()));
      channel.EndPack();
      channel.Send();
    }
    const Frame f = FrameReference::OpenFrame(wire);
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Compression, c.byte);
    const auto items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], item);
  }
}

// A request of several 64 KB pieces arrives whole, enciphered from byte 20 on (OpenSSL deciphers it); during
// the connection's initialisation the same request goes plain.
TEST_F(RemoteChannelTest, LargeRequestInPiecesEncipheredUnlessInitializing) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  const TMD5Digest key = FrameReference::Key("quintarbell");
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  const std::vector<uint8_t> item = Pattern(200000, 11);
  for (bool initializing : {false, true}) {
    SCOPED_TRACE(initializing);
    std::vector<uint8_t> wire;
    {
      ScriptedFrameServer server([&](FrameReference::Connection& peer, int) { wire = peer.ReadFrame(); });
      TNORVEXRemoteChannel channel(engine);
      Open(channel, server);
      channel.SetCipherState(state);
      channel.SetInitializingConnection(initializing);
      channel.BeginPack(120);
      channel.Pack(item.data(), static_cast<int32_t>(item.size()));
      channel.EndPack();
      channel.Send();
    }
    ASSERT_EQ(wire.size(), static_cast<size_t>((27 + 4 + item.size() + 7) / 8 * 8));
    const Frame f = FrameReference::OpenFrame(wire, initializing ? nullptr : &key);
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Code, 120);
    const auto items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0], item);
  }
  DeAllocMem(state);
}

// A reply written by zlib and OpenSSL is read item by item; reading past its items, or a 2-byte item into a
// 4-byte value, raises 15002. Afterwards both buffers are back at one 64 KB step.
TEST_F(RemoteChannelTest, ReplyItemsReadInOrderAndCheckedForWidth) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  const TMD5Digest key = FrameReference::Key("quintarbell");
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  const std::vector<uint8_t> blob = Pattern(150000, 3);
  std::vector<uint8_t> body;
  FrameReference::AppendValue<int32_t>(body, 77);
  FrameReference::AppendValue<int16_t>(body, -5);
  FrameReference::AppendText(body, "table name");
  FrameReference::AppendItem(body, blob.data(), static_cast<int32_t>(blob.size()));
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered);
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      peer.Send(FrameReference::BuildFrame(signature, 0, body, 6, 44500, enciphered ? &key : nullptr));
      peer.Silent(2000);
    });
    TNORVEXRemoteChannel channel(engine);
    Open(channel, server);
    if (enciphered) channel.SetCipherState(state);
    channel.BeginPack(260);
    channel.EndPack();
    channel.Send();
    channel.Receive();
    EXPECT_EQ(channel.ResultCode(), 0);
    EXPECT_EQ(channel.TotalReplySize(), 27 + static_cast<int32_t>(body.size()));
    EXPECT_EQ(channel.UnpackValue<int32_t>(), 77);
    EXPECT_EQ(ErrorOf([&] { channel.UnpackValue<int32_t>(); }), NORVEX_UNCOMPRESS);
    EXPECT_EQ(channel.UnpackValue<int16_t>(), -5);
    EXPECT_EQ(channel.UnpackString(), "table name");
    std::vector<uint8_t> read(blob.size());
    channel.Unpack(read.data(), static_cast<int32_t>(read.size()));
    EXPECT_EQ(read, blob);
    EXPECT_EQ(channel.RemainingReplySize(), 0);
    EXPECT_EQ(ErrorOf([&] { channel.UnpackValue<int32_t>(); }), NORVEX_UNCOMPRESS);
    EXPECT_TRUE(channel.Connected());
    EXPECT_GT(channel.ReceiveBuffer().Capacity(), NORVEX_MESSAGE_BUFFER_STEP);
    channel.EndRequest();
    EXPECT_EQ(channel.ReceiveBuffer().Capacity(), NORVEX_MESSAGE_BUFFER_STEP);
    EXPECT_EQ(channel.SendBuffer().Capacity(), NORVEX_MESSAGE_BUFFER_STEP);
    channel.Disconnect();
  }
  DeAllocMem(state);
}

// Replies that cannot be right end the reception with 11276 and a disconnected channel, before any of their
// claims is used.
TEST_F(RemoteChannelTest, FaultyRepliesLoseTheConnection) {
  std::vector<uint8_t> body;
  FrameReference::AppendValue<int32_t>(body, 1);
  const std::vector<uint8_t> good =
      FrameReference::BuildFrame(NORVEX_DEFAULT_SIGNATURE_DIGEST, 0, body, 0, 44500);
  const auto withTotal = [&](int32_t total) {
    std::vector<uint8_t> bytes = good;
    std::memcpy(bytes.data() + 16, &total, 4);
    return bytes;
  };
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<uint8_t> foreign = good;
  foreign[3] ^= 0x40;
  std::vector<uint8_t> bodyPastTotal = good;
  const int32_t param = 100;
  std::memcpy(bodyPastTotal.data() + 23, &param, 4);
  std::vector<uint8_t> badCompression = good;
  badCompression[20] = 100;
  const Case cases[] = {
      {"foreign digest", foreign},
      {"total below 32", withTotal(24)},
      {"total not a multiple of 8", withTotal(36)},
      {"total above the cap", withTotal(engine.FMaxMessageSize + 8)},
      {"negative total", withTotal(-64)},
      {"body past the total", bodyPastTotal},
      {"compression byte above 99", badCompression},
      {"closed halfway", std::vector<uint8_t>(good.begin(), good.begin() + 24)},
      {"closed before a byte", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      if (!c.bytes.empty()) peer.Send(c.bytes);
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(5);
    Open(channel, server);
    channel.BeginPack(260);
    channel.EndPack();
    channel.Send();
    EXPECT_EQ(ErrorOf([&] { channel.Receive(); }), NORVEX_REMOTECOMMLOST);
    EXPECT_FALSE(channel.Connected());
  }
}

// With a time-out of 1 s a server that stays silent loses the connection with 11276; one that stalls inside
// the header or inside the body, on a connection that stays open, ends the reception as timed out all the
// same.
TEST_F(RemoteChannelTest, SilenceAndStalledReplyTimeOut) {
  std::vector<uint8_t> body;
  FrameReference::AppendValue<int32_t>(body, 1);
  const std::vector<uint8_t> reply = FrameReference::BuildFrame(signature, 0, body, 0, 44500);
  for (size_t sent : {size_t{0}, size_t{10}, size_t{24}}) {
    SCOPED_TRACE(sent);
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      if (sent > 0) peer.Send(reply, 0, sent);
      // Keeps the connection open until the client gives up.
      peer.ClosedWithoutReply(4000);
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(1);
    Open(channel, server);
    channel.BeginPack(260);
    channel.EndPack();
    channel.Send();
    if (sent == 0) {
      EXPECT_EQ(ErrorOf([&] { channel.Receive(); }), NORVEX_REMOTECOMMLOST);
      EXPECT_FALSE(channel.Connected());
    } else {
      // Timed out, not failed: the connection stands and the caller decides.
      EXPECT_EQ(channel.InternalReceive(), TNORVEXReceiveResult::rrTimedOut);
      EXPECT_TRUE(channel.Connected());
    }
  }
}

// A Timeout hook that keeps the connection makes the client wait again, also when the reply had begun: the
// stalled reply goes on where it stopped and is read whole. One that lets go disconnects and ends silently.
TEST_F(RemoteChannelTest, TimeoutHookKeepsWaitingOrLetsGo) {
  std::vector<uint8_t> body;
  FrameReference::AppendText(body, "after the stall");
  const std::vector<uint8_t> reply = FrameReference::BuildFrame(signature, 0, body, 0, 44500);
  struct Case {
    size_t before;  // bytes sent before the stall
    bool stay;
  };
  const Case cases[] = {{0, true}, {24, true}, {24, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.before << " " << c.stay);
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      if (c.before > 0) peer.Send(reply, 0, c.before);
      // Longer than the client's time-out; ends early when the client lets go.
      if (!peer.Silent(1300)) return;
      peer.Send(reply, c.before);
      peer.ClosedWithoutReply(2000);
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(1);
    Open(channel, server);
    channel.BeginPack(230);
    channel.EndPack();
    channel.Send();
    int asked = 0;
    TNORVEXReceiveHooks hooks;
    hooks.Timeout = [&](bool& stayConnected) {
      EXPECT_FALSE(stayConnected);
      ++asked;
      stayConnected = c.stay;
      return true;
    };
    uint16_t type = 0xFFFF;
    if (c.stay) {
      channel.Receive(type, hooks);
      EXPECT_EQ(asked, 1);
      EXPECT_EQ(channel.ResultCode(), 0);
      EXPECT_EQ(channel.UnpackString(), "after the stall");
    } else {
      EXPECT_THROW(channel.Receive(type, hooks), EAbort);
      EXPECT_EQ(asked, 1);
      EXPECT_FALSE(channel.Connected());
    }
  }
}

// Server callbacks: a progress callback whose hook sets abort is answered by a 780 holding 1, a password
// callback by a 780 holding the hook's answer, and the client reads on to the final reply; another callback
// type comes back to the caller with 11284.
TEST_F(RemoteChannelTest, ServerCallbacksAnsweredUntilTheFinalReply) {
  std::vector<Frame> answers;
  auto server = std::make_unique<ScriptedFrameServer>([&](FrameReference::Connection& peer, int) {
    peer.ReadFrame();
    std::vector<uint8_t> progress;
    FrameReference::AppendValue<uint16_t>(progress, 7);
    FrameReference::AppendText(progress, "Copying");
    FrameReference::AppendValue<uint16_t>(progress, 40);
    FrameReference::AppendValue<uint8_t>(progress, 0);
    peer.Send(FrameReference::BuildFrame(signature, NORVEX_REMOTECALLBACK, progress, 0, 44500));
    answers.push_back(FrameReference::OpenFrame(peer.ReadFrame()));
    std::vector<uint8_t> password;
    FrameReference::AppendValue<uint16_t>(password, 0);
    peer.Send(FrameReference::BuildFrame(signature, NORVEX_REMOTECALLBACK, password, 0, 44500));
    answers.push_back(FrameReference::OpenFrame(peer.ReadFrame()));
    std::vector<uint8_t> other;
    FrameReference::AppendValue<uint16_t>(other, 3);
    peer.Send(FrameReference::BuildFrame(signature, NORVEX_REMOTECALLBACK, other, 0, 44500));
    std::vector<uint8_t> final;
    FrameReference::AppendValue<int32_t>(final, 5);
    peer.Send(FrameReference::BuildFrame(signature, 0, final, 0, 44500));
    peer.ClosedWithoutReply(2000);
  });
  TNORVEXRemoteChannel channel(engine);
  channel.SetTimeOut(5);
  Open(channel, *server);
  channel.BeginPack(1251);
  channel.EndPack();
  channel.Send();
  std::vector<std::string> seen;
  TNORVEXReceiveHooks hooks;
  hooks.ProcedureProgress = [&](const std::string& status, uint16_t percent, bool& abort) {
    seen.push_back(status + " " + std::to_string(percent) + (abort ? " abort" : ""));
    abort = true;
  };
  hooks.Password = [&] {
    seen.push_back("password");
    return true;
  };
  uint16_t type = 0xFFFF;
  channel.Receive(type, hooks);
  EXPECT_EQ(channel.ResultCode(), NORVEX_REMOTECALLBACK);
  EXPECT_EQ(type, 3);
  channel.Receive(type, hooks);
  EXPECT_EQ(channel.ResultCode(), 0);
  EXPECT_EQ(channel.UnpackValue<int32_t>(), 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"Copying 40", "password"}));
  channel.Disconnect();
  // The script has ended once the server is gone.
  server.reset();
  ASSERT_EQ(answers.size(), 2u);
  for (const Frame& f : answers) {
    ASSERT_TRUE(f.Ok);
    EXPECT_EQ(f.Code, 780);
    const auto items = FrameReference::SplitItems(f.Body);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[0]), 1);
  }
}

// A server error reply raises its code with every context text and the remote name; servers before 4.09 send
// no line and column, and none is read. A reply of 0 raises nothing.
TEST_F(RemoteChannelTest, ServerErrorRaisedWithItsContext) {
  struct Case {
    int64_t version;
    int32_t line;
    int32_t column;
  };
  const Case cases[] = {{40500, 0, 0}, {44500, 12, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    std::vector<uint8_t> body;
    for (const char* text :
         {"carol", "Sales", "orders", "Amount", "ByDate", "near SELECT", "Tally", "Nightly"})
      FrameReference::AppendText(body, text);
    if (c.version >= 40900) {
      FrameReference::AppendValue<int32_t>(body, c.line);
      FrameReference::AppendValue<int32_t>(body, c.column);
    }
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      peer.Send(FrameReference::BuildFrame(signature, NORVEX_KEYVIOL, body, 0, 44500));
      peer.ReadFrame();
      peer.Send(FrameReference::BuildFrame(signature, 0, {}, 0, 44500));
      peer.ClosedWithoutReply(2000);
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(5);
    channel.SetPeerVersion(c.version);
    channel.SetRemoteName("db.example");
    Open(channel, server);
    channel.BeginPack(270);
    channel.EndPack();
    channel.Send();
    channel.Receive();
    try {
      channel.CheckForException();
      ADD_FAILURE() << "no error raised";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, NORVEX_KEYVIOL);
      EXPECT_EQ(e.FErrorRemoteName, "db.example");
      EXPECT_EQ(e.FErrorUserName, "carol");
      EXPECT_EQ(e.FErrorDatabaseName, "Sales");
      EXPECT_EQ(e.FErrorTableName, "orders");
      EXPECT_EQ(e.FErrorFieldName, "Amount");
      EXPECT_EQ(e.FErrorIndexName, "ByDate");
      EXPECT_EQ(e.FErrorMessage, "near SELECT");
      EXPECT_EQ(e.FErrorProcedureName, "Tally");
      EXPECT_EQ(e.FErrorEventName, "Nightly");
      EXPECT_EQ(e.FErrorLine, c.line);
      EXPECT_EQ(e.FErrorColumn, c.column);
    }
    EXPECT_EQ(channel.RemainingReplySize(), 0);
    EXPECT_TRUE(channel.Connected());
    channel.BeginPack(230);
    channel.EndPack();
    channel.Send();
    channel.Receive();
    EXPECT_NO_THROW(channel.CheckForException());
  }
}

// Progress of a 200 KB request and a 200 KB reply: from (0, 0) to (all bytes, 100), rising, in between only
// at steps of at least the progress step.
TEST_F(RemoteChannelTest, ProgressBySteps) {
  const std::vector<uint8_t> blob = Pattern(200000, 5);
  std::vector<uint8_t> body;
  FrameReference::AppendItem(body, blob.data(), static_cast<int32_t>(blob.size()));
  const std::vector<uint8_t> reply = FrameReference::BuildFrame(signature, 0, body, 0, 44500);
  ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
    peer.ReadFrame();
    peer.Send(reply);
    peer.ClosedWithoutReply(2000);
  });
  TNORVEXRemoteChannel channel(engine);
  channel.SetTimeOut(5);
  channel.SetProgressStep(20);
  using Report = std::pair<int32_t, uint16_t>;
  std::vector<Report> sent;
  std::vector<Report> received;
  channel.SetProgressHooks([&](int32_t n, uint16_t p) { sent.emplace_back(n, p); },
                           [&](int32_t n, uint16_t p) { received.emplace_back(n, p); });
  Open(channel, server);
  channel.BeginPack(680);
  channel.Pack(blob.data(), static_cast<int32_t>(blob.size()));
  channel.EndPack();
  channel.Send();
  channel.Receive();
  const auto check = [](const std::vector<Report>& reports, int32_t total) {
    ASSERT_GE(reports.size(), 3u);
    EXPECT_EQ(reports.front(), Report(0, 0));
    EXPECT_EQ(reports.back(), Report(total, 100));
    for (size_t i = 1; i + 1 < reports.size(); ++i) {
      EXPECT_GT(reports[i].first, reports[i - 1].first);
      EXPECT_GE(reports[i].second, reports[i - 1].second + 20);
      EXPECT_EQ(reports[i].second, static_cast<int64_t>(reports[i].first) * 100 / total);
    }
  };
  {
    SCOPED_TRACE("send");
    check(sent, channel.TotalRequestSize());
  }
  {
    SCOPED_TRACE("receive");
    check(received, static_cast<int32_t>(reply.size()));
  }
}

// A request and its reply are traced with their codes and sizes, the reply's after opening (a compressed
// reply counts its plain size); a hook that raises changes nothing.
TEST_F(RemoteChannelTest, RequestAndReplyTraced) {
  std::vector<uint8_t> body;
  FrameReference::AppendText(body, std::string(3000, 'z'));
  ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
    peer.ReadFrame();
    peer.Send(FrameReference::BuildFrame(signature, NORVEX_KEYVIOL, body, 6, 44500));
    peer.ClosedWithoutReply(2000);
  });
  TNORVEXRemoteChannel channel(engine);
  channel.SetTimeOut(5);
  std::vector<std::string> events;
  channel.SetTraceHook([&](TTraceEventType type, uint16_t code, int32_t size, uint32_t) {
    events.push_back(std::to_string(type) + " " + std::to_string(code) + " " + std::to_string(size));
    throw std::runtime_error("trace failed");
  });
  Open(channel, server);
  channel.BeginPack(230);
  channel.PackValue<int32_t>(1);
  channel.EndPack();
  channel.Send();
  channel.Receive();
  EXPECT_EQ(events, (std::vector<std::string>{"3 230 40", "4 9729 " + std::to_string(27 + body.size())}));
}

TEST(RemoteTraceRecord, FieldsByEventType) {
  TNORVEXTraceConnection connection{"db.example", "127.0.0.2", 12005, "", std::string(300, 'u'), true, 6};
  const TNORVEXTraceRecord request = MakeTraceRecord(connection, teRequest, 250, 40, 3, 46000.5);
  EXPECT_EQ(request.EventType, teRequest);
  EXPECT_EQ(request.RemoteRequestID, 250);
  EXPECT_EQ(request.RemoteRequestName, "REQUEST_GETNEXTRECORD");
  EXPECT_EQ(request.RemoteRequestSize, 40);
  EXPECT_EQ(request.RemoteReplyResultID, 0);
  EXPECT_EQ(request.RemoteReplyResultName, "");
  EXPECT_EQ(request.RemoteUser.size(), 255u);
  EXPECT_EQ(request.RemoteHost, "db.example");
  EXPECT_EQ(request.RemotePort, 12005);
  EXPECT_TRUE(request.RemoteEncryption);
  EXPECT_EQ(request.RemoteCompression, 6);
  EXPECT_EQ(request.ElapsedTime, 3u);
  EXPECT_EQ(request.DateTime, 46000.5);
  const TNORVEXTraceRecord reply = MakeTraceRecord(connection, teReply, NORVEX_REMOTEINVLOGIN, 64, 0, 0);
  EXPECT_EQ(reply.RemoteReplyResultID, NORVEX_REMOTEINVLOGIN);
  EXPECT_FALSE(reply.RemoteReplyResultName.empty());
  EXPECT_EQ(reply.RemoteReplySize, 64);
  EXPECT_EQ(reply.RemoteRequestID, 0);
  EXPECT_EQ(reply.RemoteRequestName, "");
  // Codes without a constant name trace an empty name.
  EXPECT_EQ(MakeTraceRecord(connection, teRequest, 9999, 32, 0, 0).RemoteRequestName, "");
  EXPECT_EQ(MakeTraceRecord(connection, teReply, 65000, 32, 0, 0).RemoteReplyResultName, "");
  const TNORVEXTraceRecord connect = MakeTraceRecord(connection, teConnect, 250, 40, 9, 0);
  EXPECT_EQ(connect.RemoteRequestID, 0);
  EXPECT_EQ(connect.RemoteRequestSize, 0);
  EXPECT_EQ(connect.RemoteReplySize, 0);
}

// A request to a connection the server has closed, or after the channel disconnected, fails with 11276.
TEST_F(RemoteChannelTest, SendWithoutConnectionLosesIt) {
  TNORVEXRemoteChannel channel(engine);
  channel.BeginPack(30);
  channel.EndPack();
  EXPECT_FALSE(channel.InternalSend());
  EXPECT_EQ(ErrorOf([&] { channel.Send(); }), NORVEX_REMOTECOMMLOST);
}

}  // namespace
}  // namespace norvex
