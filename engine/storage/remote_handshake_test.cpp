/*
 * Runs the connection, reconnection and login exchanges against scripted servers on the local
 * machine, and checks the login block and the repeat rule without a network. A script reads the
 * frames a channel sends, keeps them for comparison and answers with frames built by the test
 * support, so both directions are checked against a second implementation of the format. Tests
 * that need the session cipher create its state through the engine and free it at the end. Where a
 * script's counters or lists are compared, the channel is disconnected and the server destroyed
 * first, so that the script has finished writing them.
 */
#include "engine/storage/remote_handshake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/memory.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/request_codes.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::ScriptedFrameServer;
using Frame = FrameReference::Frame;

using test::ErrorOf;

// GoogleTest builds a new fixture for each test, so every test has its own engine. The scripts put
// the signature into their replies, which the channels created on that engine accept.
class RemoteHandshakeTest : public test::FrameReferenceTest {
 protected:
  TNORVEXEngineManager engine;
  const TMD5Digest signature = NORVEX_DEFAULT_SIGNATURE_DIGEST;
};

TEST(RemoteLoginBlock, LayoutAndLengths) {
  struct Case {
    std::string user;
    std::string password;
    size_t size;
  };
  // The sizes follow from rounding both lengths plus 2 up to a multiple of 8: "abc" gives 5 and so
  // 8, "admin" with "secret" gives 13 and so 16, and 300 + 2 + 2 = 304 is already a multiple.
  const Case cases[] = {
      {"abc", "", 8}, {"", "", 8}, {"admin", "secret", 16}, {std::string(300, 'u'), "pw", 304}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.size());
    const std::vector<uint8_t> block = BuildLoginBlock(c.user, c.password);
    ASSERT_EQ(block.size(), c.size);
    // The expected length is clipped as in the block, so the 300-character name is compared by its
    // first 255 characters.
    const size_t n = std::min<size_t>(c.user.size(), 255);
    EXPECT_EQ(block[0], n);
    EXPECT_EQ(std::string(block.begin() + 1, block.begin() + 1 + static_cast<std::ptrdiff_t>(n)),
              c.user.substr(0, n));
    // Compared without clipping, which holds as long as the passwords in the table stay within 255
    // characters.
    EXPECT_EQ(block[1 + n], c.password.size());
    EXPECT_EQ(std::string(block.begin() + 2 + static_cast<std::ptrdiff_t>(n),
                          block.begin() + 2 + static_cast<std::ptrdiff_t>(n + c.password.size())),
              c.password);
    // The rest must be zero, including the room left by clipped characters: for the long name that
    // is bytes 259 to 303.
    for (size_t i = 2 + n + c.password.size(); i < block.size(); ++i) EXPECT_EQ(block[i], 0) << i;
  }
  // Spells the bytes out, so that the layout is also checked without the offset arithmetic used
  // above.
  const std::vector<uint8_t> golden = {3, 'a', 'b', 'c', 0, 0, 0, 0};
  EXPECT_EQ(BuildLoginBlock("abc", ""), golden);
}

TEST(RemoteRepeat, OnlyRequestsWithoutEffectAreRepeated) {
  struct Case {
    uint16_t code;
    int32_t count;
    bool repeat;
  };
  // The two single-step reads appear with counts on both sides of the limit: 1 is refused, 2 and
  // 50 are allowed. A block read that continues from the current position is refused even with 10
  // records, and 9999 stands for a code the function does not list.
  const Case cases[] = {
      {REQUEST_PING, 0, true},
      {REQUEST_GETCURRECORD, 0, true},
      {REQUEST_SETTORECNO, 0, true},
      {REQUEST_READABSOLUTERECORDBLOCK, 0, true},
      {REQUEST_GETSESSIONINFO, 0, true},
      {REQUEST_GETNEXTRECORD, 2, true},
      {REQUEST_GETPRIORRECORD, 50, true},
      {REQUEST_GETNEXTRECORD, 1, false},
      {REQUEST_GETPRIORRECORD, 1, false},
      {REQUEST_READNEXTRECORDBLOCK, 10, false},
      {REQUEST_APPENDRECORD, 0, false},
      {REQUEST_MODIFYRECORD, 0, false},
      {REQUEST_DELETERECORD, 0, false},
      {REQUEST_LOCKTABLE, 0, false},
      {REQUEST_LOCKSEMAPHORE, 0, false},
      {REQUEST_EXECUTESTMT, 0, false},
      {REQUEST_PROCEDURE, 0, false},
      {REQUEST_BACKUP, 0, false},
      {REQUEST_RESTORE, 0, false},
      {REQUEST_STARTTRANS, 0, false},
      {REQUEST_OPENDATADIR, 0, false},
      {REQUEST_CALLBACKRESPONSE, 0, false},
      {REQUEST_LOGOUT, 0, false},
      {REQUEST_ADDUSER, 0, false},
      {REQUEST_PUTBLOB, 0, false},
      {9999, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.code << " " << c.count);
    EXPECT_EQ(RequestMayBeRepeated(c.code, c.count), c.repeat);
  }
}

TEST(RemoteClientThread, SameValueForTheProcess) {
  EXPECT_EQ(ClientThreadValue(), ClientThreadValue());
  // Builds the text again from the system calls, so a separator or another order of the two parts
  // would fail.
  EXPECT_EQ(ClientProcessText(), OSGetComputerName() + std::to_string(OSGetProcessID()));
}

// The handshake goes plain even on an enciphered channel, carries the client's items, and reads the answer by
// the server's version: no build number before 4.23, no unique ID before 4.38.
TEST_F(RemoteHandshakeTest, ConnectionParamsReadByServerVersion) {
  // Blowfish comes from OpenSSL's legacy provider; without it the test stops here, before any
  // cipher state is made.
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  const TMD5Digest key = FrameReference::Key("quintarbell");
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  struct Case {
    int64_t version;
    uint32_t build;
    std::string uniqueID;
  };
  // One version below both limits, one exactly on the build number's limit but below the unique
  // ID's, and one above both. The expected values of absent items are the defaults of the
  // identity.
  const Case cases[] = {{40500, 0, ""}, {42300, 9, ""}, {44500, 5, "{unique}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Frame request;
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      // The request is stored before the reply goes out, so it is complete once the exchange has
      // returned.
      request = FrameReference::OpenFrame(peer.ReadFrame());
      std::vector<uint8_t> body;
      FrameReference::AppendValue<int32_t>(body, 42);
      FrameReference::AppendValue<int64_t>(body, c.version);
      if (c.version >= 42300) FrameReference::AppendValue<uint32_t>(body, c.build);
      // This text sits where ExchangeConnectionParams skips an item. It is sent for every version,
      // and if it were not skipped it would turn up as the unique ID of the newest server.
      FrameReference::AppendText(body, "dropped");
      if (c.version >= 43800) FrameReference::AppendText(body, c.uniqueID);
      peer.Send(FrameReference::BuildFrame(signature, 0, body, 0, 44500));
    });
    TNORVEXRemoteChannel channel(engine);
    channel.Open("", "127.0.0.1", server.Port(), "");
    // With a cipher state set the channel is able to encipher, so a request that opens without a
    // key shows that the handshake itself goes plain.
    channel.SetCipherState(state);
    const TNORVEXServerIdentity identity = ExchangeConnectionParams(channel, engine, true);
    EXPECT_EQ(identity.RemoteID, 42u);
    EXPECT_EQ(identity.EngineVersion, c.version);
    EXPECT_EQ(identity.BuildNumber, c.build);
    EXPECT_EQ(identity.UniqueID, c.uniqueID);
    // The peer version has to come from the body, as the 44500 given to BuildFrame is the same in
    // every case.
    EXPECT_EQ(channel.PeerVersion(), c.version);
    // Nothing may be left over: an item read too few for the version would show here.
    EXPECT_EQ(channel.RemainingReplySize(), 0);
    EXPECT_FALSE(channel.InitializingConnection());
    ASSERT_TRUE(request.Ok);
    EXPECT_EQ(request.Code, 0);
    const auto items = FrameReference::SplitItems(request.Body);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(FrameReference::Value<int64_t>(items[0]), 44500);
    // The wish for encryption is sent as 1 although the frame carrying it is plain.
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[1]), 1);
    EXPECT_EQ(FrameReference::Text(items[2]), ClientProcessText());
    EXPECT_EQ(FrameReference::Value<uint32_t>(items[3]), ClientThreadValue());
  }
  // CryptoInit handed the state over to the test, which has to free it.
  DeAllocMem(state);
}

// A refusal disconnects and raises the server's code, naming the server as the channel knows it.
TEST_F(RemoteHandshakeTest, RefusalRaisesTheServerCode) {
  for (uint16_t code : {NORVEX_REMOTEVERSION, NORVEX_REMOTEENCRYPTREQ, NORVEX_REMOTEMAXCONNECT}) {
    SCOPED_TRACE(code);
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      peer.ReadFrame();
      // The refusal has an empty body, so the code must be checked before anything is unpacked.
      peer.Send(FrameReference::BuildFrame(signature, code, {}, 0, 44500));
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetRemoteName("127.0.0.1:" + std::to_string(server.Port()));
    channel.Open("", "127.0.0.1", server.Port(), "");
    // Stays empty if nothing is raised, so the comparison after the catch also fails when the
    // exception is missing.
    std::string remoteName;
    try {
      ExchangeConnectionParams(channel, engine, false);
    } catch (const ENORVEXEngineError& e) {
      EXPECT_EQ(e.FErrorCode, code);
      remoteName = e.FErrorRemoteName;
    }
    EXPECT_EQ(remoteName, "127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_FALSE(channel.Connected());
    // The mark must be cleared although the function was left by an exception.
    EXPECT_FALSE(channel.InitializingConnection());
  }
}

// The reconnection request goes plain, names the session and, for servers from 4.38 on, its unique ID; the
// waiting request is back in the send buffer afterwards also when the server refuses.
TEST_F(RemoteHandshakeTest, ReconnectionParamsByServerVersion) {
  struct Case {
    int64_t version;
    uint16_t answer;
  };
  // The first two cases differ only in the server's version, the last two only in the answer.
  const Case cases[] = {{40500, 0}, {44500, 0}, {44500, NORVEX_REMOTECONNECT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.version << " " << c.answer);
    Frame request;
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      request = FrameReference::OpenFrame(peer.ReadFrame());
      peer.Send(FrameReference::BuildFrame(signature, c.answer, {}, 0, 44500));
    });
    TNORVEXRemoteChannel channel(engine);
    channel.Open("", "127.0.0.1", server.Port(), "");
    // Stands for the request that was waiting when the connection broke; it is packed but not
    // sent.
    channel.BeginPack(270);
    channel.PackString("waiting");
    channel.EndPack();
    // A copy of the bytes is needed, since the send buffer is swapped out and back during the
    // exchange.
    const std::vector<uint8_t> waiting(channel.SendBuffer().Data(),
                                       channel.SendBuffer().Data() + channel.TotalRequestSize());
    TNORVEXServerIdentity identity;
    identity.RemoteID = 17;
    identity.EngineVersion = c.version;
    // Set for the old server too, so that the version alone decides whether the ID is sent, not an
    // empty string.
    identity.UniqueID = "{id}";
    // ErrorOf yields 0 when nothing is raised, which lets the server's answer serve as the
    // expected value.
    EXPECT_EQ(ErrorOf([&] { ExchangeReconnectionParams(channel, engine, identity, true); }), c.answer);
    EXPECT_EQ(channel.Connected(), c.answer == 0);
    // Still the waiting request's code and not the 10 of the reconnection: the request's header
    // must come back along with its items.
    EXPECT_EQ(channel.RequestCode(), 270);
    ASSERT_EQ(channel.TotalRequestSize(), static_cast<int32_t>(waiting.size()));
    EXPECT_EQ(std::vector<uint8_t>(channel.SendBuffer().Data(), channel.SendBuffer().Data() + waiting.size()),
              waiting);
    ASSERT_TRUE(request.Ok);
    EXPECT_EQ(request.Code, 10);
    const auto items = FrameReference::SplitItems(request.Body);
    // The unique ID is the sixth item and is left out for version 40500.
    ASSERT_EQ(items.size(), c.version >= 43800 ? 6u : 5u);
    EXPECT_EQ(FrameReference::Value<int64_t>(items[0]), 44500);
    EXPECT_EQ(FrameReference::Value<uint32_t>(items[1]), 17u);
    EXPECT_EQ(FrameReference::Value<uint8_t>(items[2]), 1);
    EXPECT_EQ(FrameReference::Text(items[3]), ClientProcessText());
    EXPECT_EQ(FrameReference::Value<uint32_t>(items[4]), ClientThreadValue());
    if (items.size() == 6) {
      EXPECT_EQ(FrameReference::Text(items[5]), "{id}");
    }
  }
}

// A request goes through one reconnection when the server closed the idle connection before it, and arrives
// once; one whose reply was lost is sent again only when repeatable, else 11276 after the reconnection; a
// second loss raises.
TEST_F(RemoteHandshakeTest, SendReceiveRepeatsOnlyWhatIsSafe) {
  struct Case {
    const char* name;
    uint16_t code;
    int32_t count;
    bool closeIdle;    // the first connection closes before the request
    bool secondLoses;  // the second connection loses the reply too
    uint16_t error;
    // How often the request itself reached a script, over both connections.
    int arrivals;
    // Counts the first connection as well, so the number of reconnections is one less.
    int connections;
  };
  // Two things decide a row: whether the first connection got the request, and whether the request
  // is repeatable. After an idle close it never arrived, so even an append goes out again. After a
  // lost reply an append ends in the error with 1 arrival, while a read of two records arrives
  // twice and succeeds. A second loss raises even for a repeatable request, with no third
  // connection.
  const Case cases[] = {
      {"append after an idle close", 270, 0, true, false, 0, 1, 2},
      {"one record after an idle close", 250, 1, true, false, 0, 1, 2},
      {"many records after an idle close", 250, 2, true, false, 0, 1, 2},
      {"many records after an idle close, lost again", 250, 2, true, true, NORVEX_REMOTECOMMLOST, 1, 2},
      {"append whose reply was lost", 270, 0, false, false, NORVEX_REMOTECOMMLOST, 1, 2},
      {"one record whose reply was lost", 250, 1, false, false, NORVEX_REMOTECOMMLOST, 1, 2},
      {"many records whose reply was lost", 250, 2, false, false, 0, 2, 2},
      {"many records lost twice", 250, 2, false, true, NORVEX_REMOTECOMMLOST, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written by the script and read by the test, hence atomic.
    std::atomic<int> arrivals{0};
    std::atomic<int> reconnects{0};
    // Held by pointer so that the server can be destroyed before the counters are read.
    auto server =
        std::make_unique<ScriptedFrameServer>([&](FrameReference::Connection& peer, int connection) {
          // Leaving the script ends this connection before any request is read.
          if (connection == 0 && c.closeIdle) return;
          // Later connections must open with the reconnection request, code 10; anything else ends
          // the script and leaves the count short.
          if (connection > 0) {
            const Frame reconnect = FrameReference::OpenFrame(peer.ReadFrame(2000));
            if (reconnect.Code != 10) return;
            ++reconnects;
            peer.Send(FrameReference::BuildFrame(signature, 0, {}, 0, 44500));
          }
          const Frame request = FrameReference::OpenFrame(peer.ReadFrame(2000));
          // Reached without a frame when the client does not repeat its request, as with the
          // append whose reply was lost.
          if (!request.Ok) return;
          if (request.Code == c.code) ++arrivals;
          // Ends after the request was counted but before an answer, which to the client is a lost
          // reply.
          if (connection == 0 || c.secondLoses) return;
          std::vector<uint8_t> body;
          FrameReference::AppendValue<int32_t>(body, 9);
          peer.Send(FrameReference::BuildFrame(signature, 0, body, 0, 44500));
          // Keeps the connection open until the client closes it, so that the reply is not cut
          // off.
          peer.ClosedWithoutReply(2000);
        });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(2);
    channel.Open("", "127.0.0.1", server->Port(), "");
    if (c.closeIdle) {
      // A socket closed by the other side becomes readable, so this waits until the close has
      // arrived. Otherwise the request could go out first and the case would turn into a lost
      // reply.
      ASSERT_TRUE(channel.Socket()->WaitForData(2000));
    }
    TNORVEXServerIdentity identity;
    identity.RemoteID = 1;
    identity.EngineVersion = 44500;
    identity.UniqueID = "{u}";
    TNORVEXReceiveHooks hooks;
    // The hook has to open the connection and then resume the session on it.
    // ExchangeReconnectionParams leaves the waiting request in the send buffer, where SendReceive
    // finds it for sending again.
    hooks.Reconnect = [&] {
      channel.Open("", "127.0.0.1", server->Port(), "");
      ExchangeReconnectionParams(channel, engine, identity, false);
    };
    channel.BeginPack(c.code);
    channel.PackValue<int32_t>(3);
    channel.PackValue<int32_t>(c.count);
    channel.EndPack();
    uint16_t type = 0;
    // The repeat rule is worked out by the caller and passed in as a flag; the channel is not
    // asked to judge the code itself.
    EXPECT_EQ(ErrorOf([&] { channel.SendReceive(type, hooks, RequestMayBeRepeated(c.code, c.count)); }),
              c.error);
    if (c.error == 0) {
      // The 9 comes only from the script's answer to the request, so the reply to the reconnection
      // was not mistaken for it.
      EXPECT_EQ(channel.UnpackValue<int32_t>(), 9);
    }
    channel.Disconnect();
    // The scripts have ended once the server is gone.
    server.reset();
    EXPECT_EQ(arrivals.load(), c.arrivals);
    EXPECT_EQ(reconnects.load(), c.connections - 1);
  }
}

// Logins: three invalid ones end in 11287 and a disconnected channel; a denial ends at once with the user
// name; a prompt that declines, or none when a name is missing, ends silently; a good second attempt logs in.
TEST_F(RemoteHandshakeTest, LoginAttempts) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  const TMD5Digest key = FrameReference::Key("quintarbell");
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  struct Case {
    const char* name;
    std::vector<uint16_t> answers;
    bool prompt;
    bool promptAgrees;
    std::string password;  // the first attempt's
    uint16_t error;        // 1: silent end
    int logins;
    int prompts;
  };
  // An invalid first login leaves the remaining ones to the prompt, so three logins mean two
  // prompts. A denial is not tried again and asks nothing. In the last two rows the password is
  // empty, so the prompt decides before anything is sent.
  const Case cases[] = {
      {"three invalid", {11287, 11287, 11287}, true, true, "pw", NORVEX_REMOTEINVLOGIN, 3, 2},
      {"denied", {11281}, true, true, "pw", NORVEX_REMOTENOLOGIN, 1, 0},
      {"good second attempt", {11287, 0}, true, true, "pw", 0, 2, 1},
      {"prompt declines", {}, true, false, "", 1, 0, 1},
      {"no prompt", {}, false, false, "", 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> blocks;
    auto server = std::make_unique<ScriptedFrameServer>([&](FrameReference::Connection& peer, int) {
      for (uint16_t answer : c.answers) {
        const Frame f = FrameReference::OpenFrame(peer.ReadFrame(2000));
        // Code 20 is the login; any other frame ends the script, and the missing entry shows in
        // the list of blocks.
        if (!f.Ok || f.Code != 20) return;
        // The first item is the block's size, the second the enciphered block.
        std::vector<uint8_t> block = FrameReference::SplitItems(f.Body)[1];
        FrameReference::Cipher(key, block.data(), block.size(), false);
        // The first byte is the length of the user name, so this keeps just the name and drops the
        // password and padding.
        blocks.emplace_back(block.begin() + 1, block.begin() + 1 + block[0]);
        peer.Send(FrameReference::BuildFrame(signature, answer, {}, 0, 44500));
      }
      peer.ClosedWithoutReply(2000);
    });
    TNORVEXRemoteChannel channel(engine);
    channel.SetTimeOut(5);
    channel.Open("", "127.0.0.1", server->Port(), "");
    std::string user = "carol";
    std::string password = c.password;
    int prompts = 0;
    // Stays empty in the row without a prompt, which LoginWithRetries treats like a refusal.
    TNORVEXLoginPrompt prompt;
    if (c.prompt) {
      prompt = [&](std::string& u, std::string& p) {
        ++prompts;
        // The name is still "carol" when only the password was missing, and empty after an invalid
        // login has cleared both.
        EXPECT_TRUE(u.empty() || u == "carol");
        u = "dave";
        p = "secret";
        // Both names are filled in even when declining, so the row shows that the answer counts
        // and not the names.
        return c.promptAgrees;
      };
    }
    uint16_t error = 0;
    std::string errorUser;
    try {
      LoginWithRetries(channel, engine, state, user, password, prompt);
    } catch (const ENORVEXEngineError& e) {
      error = e.FErrorCode;
      errorUser = e.FErrorUserName;
    } catch (const EAbort&) {
      error = 1;
    }
    EXPECT_EQ(error, c.error);
    // Only a successful login leaves the channel connected; the silent end disconnects as well.
    EXPECT_EQ(channel.Connected(), c.error == 0);
    EXPECT_EQ(prompts, c.prompts);
    if (c.error == NORVEX_REMOTENOLOGIN) {
      // The name as given must still be in the error, so it may not be cleared before the error is
      // raised.
      EXPECT_EQ(errorUser, "carol");
    }
    channel.Disconnect();
    std::vector<std::string> expected;
    // The first login uses the given name and each later one the prompt's, so three logins read
    // "carol", "dave", "dave".
    for (int i = 0; i < c.logins; ++i) expected.push_back(i == 0 ? "carol" : "dave");
    // The script has ended once the server is gone.
    server.reset();
    EXPECT_EQ(blocks, expected);
  }
  DeAllocMem(state);
}

// The login block travels enciphered with the session cipher also on a plain connection: OpenSSL deciphers it
// back to the block's layout. A 300-character user name sends 255 characters in a block of 304 bytes.
TEST_F(RemoteHandshakeTest, LoginBlockEncipheredOnAPlainConnection) {
  ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
  const TMD5Digest key = FrameReference::Key("quintarbell");
  void* state = nullptr;
  int32_t stateSize = 0;
  engine.CryptoInit(key.v, 16, state, stateSize);
  struct Case {
    std::string user;
    std::string password;
    uint16_t answer;
  };
  // The second case also answers with a refusal, to show that SendLogin returns the code and does
  // not raise it.
  const Case cases[] = {{"abc", "", 0}, {std::string(300, 'q'), "pw", NORVEX_REMOTEINVLOGIN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user.size());
    Frame request;
    ScriptedFrameServer server([&](FrameReference::Connection& peer, int) {
      request = FrameReference::OpenFrame(peer.ReadFrame());
      peer.Send(FrameReference::BuildFrame(signature, c.answer, {}, 0, 44500));
    });
    TNORVEXRemoteChannel channel(engine);
    // No cipher state is set on this channel, so the frame is plain and only the block inside it
    // is enciphered.
    channel.Open("", "127.0.0.1", server.Port(), "");
    EXPECT_EQ(SendLogin(channel, engine, state, c.user, c.password), c.answer);
    ASSERT_TRUE(request.Ok);
    EXPECT_EQ(request.Code, 20);
    const auto items = FrameReference::SplitItems(request.Body);
    ASSERT_EQ(items.size(), 2u);
    std::vector<uint8_t> block = items[1];
    // The size sent ahead must match the bytes that follow; enciphering does not change the
    // length.
    EXPECT_EQ(FrameReference::Value<int32_t>(items[0]), static_cast<int32_t>(block.size()));
    // Enciphered: the plain layout does not show.
    EXPECT_NE(block, BuildLoginBlock(c.user, c.password));
    // Deciphers in place with the key the state was made from, after which the bytes must equal a
    // newly built block, padding included.
    FrameReference::Cipher(key, block.data(), block.size(), false);
    EXPECT_EQ(block, BuildLoginBlock(c.user, c.password));
  }
  DeAllocMem(state);
}

}  // namespace
}  // namespace norvex
