#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/error_codes.h"
#include "engine/foundation/md5.h"
#include "engine/foundation/memory.h"
#include "engine/server/server_manager_test_support.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/remote_channel.h"
#include "engine/storage/remote_handshake.h"

namespace norvex {
namespace {

using test::TServerManagerTest;

using test::ErrorOf;

// A client engine's channel talking to the server over loopback.
class RemoteClient : public TServerManagerTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    Make();
    Port = StartMain();
    ASSERT_TRUE(Manager->Config().AddUser("carol", "pass word", "", false, 100));
  }
  void TearDown() override {
    if (State != nullptr) DeAllocMem(State);
  }
  // Opens, keys the session cipher with the encryption password and exchanges the connection parameters.
  TNORVEXServerIdentity Connect(TNORVEXRemoteChannel& channel, bool encrypted, const std::string& password) {
    channel.Open("", "127.0.0.1", Port, "");
    const TMD5Digest digest = MD5Buffer(password.data(), static_cast<uint32_t>(password.size()));
    if (State != nullptr) DeAllocMem(State);
    State = nullptr;
    int32_t size = 0;
    Client.CryptoInit(digest.v, 16, State, size);
    if (encrypted) channel.SetCipherState(State);
    return ExchangeConnectionParams(channel, Client, encrypted);
  }
  // Request 40 with its six items; the result code.
  uint16_t SessionParams(TNORVEXRemoteChannel& channel) {
    channel.BeginPack(40);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint8_t>(15);
    channel.PackValue<uint16_t>(100);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint16_t>(20);
    channel.EndPack();
    channel.Send();
    channel.Receive();
    return channel.ResultCode();
  }

  TNORVEXEngineManager Client;
  void* State = nullptr;
  int Port = 0;
};

// Plain and enciphered connections: the handshake names the new session, a good login is accepted, a wrong
// password answers 11287, and a logged-in session takes request 40.
TEST_F(RemoteClient, HandshakeLoginAndSessionParams) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TNORVEXRemoteChannel channel(Client);
    channel.SetTimeOut(5);
    const TNORVEXServerIdentity identity = Connect(channel, encrypted, kTransport);
    EXPECT_GT(identity.RemoteID, 0u);
    EXPECT_EQ(identity.EngineVersion, 44500);
    EXPECT_EQ(identity.UniqueID.size(), 38u);
    EXPECT_EQ(SendLogin(channel, Client, State, "carol", "wrong"), NORVEX_REMOTEINVLOGIN);
    EXPECT_EQ(SendLogin(channel, Client, State, "carol", "pass word"), 0);
    EXPECT_EQ(SessionParams(channel), 0);
    channel.EndRequest();
  }
}

// An encryption password unlike the server's: on a plain connection the login block deciphers to nonsense and
// the login is refused with 11287; on an enciphered one the request itself is unreadable and the connection
// is lost (11276).
TEST_F(RemoteClient, ForeignEncryptionPassword) {
  {
    TNORVEXRemoteChannel channel(Client);
    channel.SetTimeOut(5);
    Connect(channel, false, "not the server's");
    EXPECT_EQ(SendLogin(channel, Client, State, "carol", "pass word"), NORVEX_REMOTEINVLOGIN);
  }
  {
    TNORVEXRemoteChannel channel(Client);
    channel.SetTimeOut(5);
    Connect(channel, true, "not the server's");
    EXPECT_EQ(ErrorOf([&] { SendLogin(channel, Client, State, "carol", "pass word"); }),
              NORVEX_REMOTECOMMLOST);
    EXPECT_FALSE(channel.Connected());
  }
}

// After the connection is lost, a new connection with request 10 finds the logged-in session again: the
// request that was waiting in the send buffer is sent unchanged and answered without a new login. A remote ID
// the server does not hold is refused with 11280 and the channel is disconnected.
TEST_F(RemoteClient, ReconnectionResumesTheSessionAndKeepsTheRequest) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TNORVEXRemoteChannel channel(Client);
    channel.SetTimeOut(5);
    const TNORVEXServerIdentity identity = Connect(channel, encrypted, kTransport);
    ASSERT_EQ(SendLogin(channel, Client, State, "carol", "pass word"), 0);
    channel.Disconnect();
    // The request the client was about to send when the connection went.
    channel.BeginPack(40);
    for (int i = 0; i < 3; ++i) channel.PackValue<uint8_t>(0);
    channel.PackValue<uint16_t>(100);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint16_t>(20);
    channel.EndPack();
    const std::vector<uint8_t> request(channel.SendBuffer().Data(),
                                       channel.SendBuffer().Data() + channel.TotalRequestSize());
    channel.Open("", "127.0.0.1", Port, "");
    ExchangeReconnectionParams(channel, Client, identity, encrypted);
    EXPECT_FALSE(channel.InitializingConnection());
    ASSERT_EQ(channel.TotalRequestSize(), static_cast<int32_t>(request.size()));
    EXPECT_EQ(std::vector<uint8_t>(channel.SendBuffer().Data(), channel.SendBuffer().Data() + request.size()),
              request);
    channel.Send();
    channel.Receive();
    EXPECT_EQ(channel.ResultCode(), 0);
  }
  TNORVEXRemoteChannel channel(Client);
  channel.SetTimeOut(5);
  channel.Open("", "127.0.0.1", Port, "");
  TNORVEXServerIdentity unknown;
  unknown.RemoteID = 999;
  unknown.EngineVersion = 44500;
  unknown.UniqueID = "{not a session}";
  EXPECT_EQ(ErrorOf([&] { ExchangeReconnectionParams(channel, Client, unknown, false); }),
            NORVEX_REMOTECONNECT);
  EXPECT_FALSE(channel.Connected());
}

// The server closes a logged-in session's connection (an administrator's disconnect): the next request finds
// the connection closed before sending, reconnects once with request 10 and goes through without a new login.
TEST_F(RemoteClient, RequestAfterTheServerClosedTheConnection) {
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted);
    TNORVEXRemoteChannel channel(Client);
    channel.SetTimeOut(5);
    const TNORVEXServerIdentity identity = Connect(channel, encrypted, kTransport);
    ASSERT_EQ(SendLogin(channel, Client, State, "carol", "pass word"), 0);
    ASSERT_TRUE(Manager->DisconnectServerSession(static_cast<int32_t>(identity.RemoteID)));
    ASSERT_TRUE(channel.Socket()->WaitForData(5000));
    int reconnections = 0;
    TNORVEXReceiveHooks hooks;
    hooks.Reconnect = [&] {
      ++reconnections;
      channel.Open("", "127.0.0.1", Port, "");
      ExchangeReconnectionParams(channel, Client, identity, encrypted);
    };
    channel.BeginPack(40);
    for (int i = 0; i < 3; ++i) channel.PackValue<uint8_t>(0);
    channel.PackValue<uint16_t>(100);
    channel.PackValue<uint8_t>(0);
    channel.PackValue<uint16_t>(20);
    channel.EndPack();
    uint16_t type = 0;
    channel.SendReceive(type, hooks, false);
    EXPECT_EQ(reconnections, 1);
    EXPECT_EQ(channel.ResultCode(), 0);
    EXPECT_NO_THROW(channel.CheckForException());
  }
}

}  // namespace
}  // namespace norvex
