/*
 * Checks a server engine from the outside: settings and events go in through the engine instance,
 * and raw frames sent over loopback connections show how the server acts on them. The main fixture
 * configures and starts the engine, then reads back the real port, and its helpers shake hands and
 * log in as a client does. Event handlers record what they see in lists guarded by one mutex,
 * which the tests read as copies. A derived fixture hooks in a step before the ports listen, and
 * the last test makes that step fail, without the fixture.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/engine_instance.h"
#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/server_log.h"
#include "engine/storage/session_manager.h"

namespace norvex {
namespace {

using test::FrameReference;
using Connection = FrameReference::Connection;

// The user data the connect handler hands out. Deriving from TNORVEXBaseObject lets Note get the
// number back by dynamic_cast.
struct TTag : TNORVEXBaseObject {
  explicit TTag(int n) : Number(n) {}
  int Number;
};

// An engine instance of type server with this library's own server, listening on free loopback ports.
class ServerEngineInstance : public test::FrameReferenceTest {
 protected:
  // Everything is set before the engine starts, handlers included, so the log lines of the start
  // itself are caught. Port 0 asks the system for any free port, so runs side by side do not
  // collide.
  void SetUp() override {
    EngineManager().SetServerFactory(nullptr);
    TNORVEXEngineInstance& e = EngineInstance();
    e.SetEngineType(etServer);
    e.SetServerMainAddress("127.0.0.1");
    e.SetServerMainPort(0);
    e.SetServerAdminAddress("127.0.0.1");
    e.SetServerAdminPort(0);
    e.SetServerConfigFileName(Dir / "hq.scf");
    e.SetServerEncryptionPassword("wire secret");
    e.SetServerAdminPassword("hq admin");
    e.SetOnServerLogEvent([this](TNORVEXBaseObject*, const TNORVEXLogRecord& record) {
      std::lock_guard<std::mutex> lock(Mutex);
      Texts.push_back(ReadLogRecord(record).Text);
    });
    // Tags owns the object and the server gets only the raw pointer through the reference
    // parameter, so a tag must live as long as its server session. Numbers follow the order of
    // connecting: the first client gets 1, the second 2.
    e.SetOnServerConnect([this](TNORVEXBaseObject*, bool, const std::string&, TNORVEXBaseObject*& data) {
      std::lock_guard<std::mutex> lock(Mutex);
      Tags.push_back(std::make_unique<TTag>(static_cast<int>(Tags.size()) + 1));
      data = Tags.back().get();
      Calls.push_back("connect");
    });
    e.SetOnServerLogin([this](TNORVEXBaseObject*, const std::string& user, TNORVEXBaseObject* data) {
      Note("login " + user, data);
    });
    e.SetOnServerDisconnect([this](TNORVEXBaseObject*, TNORVEXBaseObject* data, const std::string&) {
      Note("disconnect", data);
    });
    e.SetOnServerReconnect([this](TNORVEXBaseObject*, bool, const std::string&, TNORVEXBaseObject* data) {
      Note("reconnect", data);
    });
    e.SetOnServerLogout([this](TNORVEXBaseObject*, TNORVEXBaseObject*& data) { Note("logout", data); });
    // A derived fixture may have set BeforeListening before calling this SetUp; ActivateServer
    // then runs it during activation. An empty function means a plain start.
    if (BeforeListening)
      e.ActivateServer(BeforeListening);
    else
      e.SetActive(true);
    Server = dynamic_cast<TNORVEXServerManager*>(EngineManager().Server());
    ASSERT_NE(Server, nullptr);
    // The configured port is 0, so the port really bound has to be read from the listening socket.
    Port = Server->MainServer().ServerSocketWrapper()->GetLocalPort();
  }
  void TearDown() override {
    // Stops the engine while the mutex and the lists are still alive, because the handlers capture
    // this fixture and write to them.
    EngineInstance().SetActive(false);
    EngineManager().SetServerFactory(nullptr);
  }

  // Writes the event with the number of its tag, as in "login Admin 1", or "-" when the data is
  // null or is not a TTag. It takes the mutex itself, so a caller must not hold it already.
  void Note(const std::string& what, TNORVEXBaseObject* data) {
    std::lock_guard<std::mutex> lock(Mutex);
    auto* tag = dynamic_cast<TTag*>(data);
    Calls.push_back(what + " " + (tag != nullptr ? std::to_string(tag->Number) : std::string("-")));
  }
  // Returns a copy made under the lock, so a test can go through it while handlers add more
  // entries.
  std::vector<std::string> CallsNow() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Calls;
  }
  std::vector<std::string> TextsNow() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Texts;
  }
  // Polls every 2 milliseconds for up to 30 seconds. The last call after the deadline still counts
  // a condition that came true during the final sleep.
  static bool WaitFor(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
  }

  // Sends one request and reads its reply. A broken reply is given code 0xFFFF, so callers that
  // compare with 0 fail as well.
  FrameReference::Frame Ask(Connection& c, uint16_t code, const std::vector<uint8_t>& body) {
    EXPECT_TRUE(c.Send(FrameReference::RawFrame(EngineManager().SignatureDigest(), code, body, 0)));
    FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame(30000));
    EXPECT_TRUE(f.Ok) << "no whole reply to request " << code;  // its code would read as success
    if (!f.Ok) f.Code = 0xFFFF;
    return f;
  }
  // Returns the session id from the first item and leaves the unique ID from the fifth in
  // uniqueID. A reply without exactly five items gives 0, which callers treat as failure, and
  // uniqueID stays as it was.
  int32_t Handshake(Connection& c, std::string& uniqueID) {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int64_t>(body, 44500);
    FrameReference::AppendValue<uint8_t>(body, 0);
    FrameReference::AppendText(body, "HQPC42");
    FrameReference::AppendValue<uint32_t>(body, 9);
    const FrameReference::Frame f = Ask(c, 0, body);
    EXPECT_EQ(f.Code, 0);
    const auto items = FrameReference::SplitItems(f.Body);
    if (items.size() != 5) return 0;
    uniqueID = FrameReference::Text(items[4]);
    return FrameReference::Value<int32_t>(items[0]);
  }
  uint16_t Login(Connection& c, const std::string& user, const std::string& password) {
    // Two length bytes and both texts, rounded up to whole blocks of 8. "Admin" and "hq admin"
    // need 5 + 8 + 2 = 15 bytes, so (15 + 7) / 8 * 8 gives 16, and the last byte stays zero.
    const size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
    std::vector<uint8_t> block(size, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    // The second length byte sits right after the name: for "Admin" at index 6, with the password
    // from index 7. Each length must fit in one byte.
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    // The key comes from the same text SetUp gives as the server's encryption password; if the two
    // differ, the server cannot read the block.
    FrameReference::Cipher(FrameReference::Key("wire secret"), block.data(), block.size(), true);
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int32_t>(body, static_cast<int32_t>(size));
    FrameReference::AppendItem(body, block.data(), static_cast<int32_t>(size));
    return Ask(c, 20, body).Code;
  }

  // Declared before the other members, so it is destroyed after them. They can therefore still use
  // the engine while they go.
  TNORVEXRuntime Runtime;
  test::TTempDir Dir;
  TNORVEXServerManager* Server = nullptr;
  int Port = 0;
  std::mutex Mutex;
  std::vector<std::string> Texts;
  std::vector<std::string> Calls;
  std::vector<std::unique_ptr<TTag>> Tags;
  std::function<void()> BeforeListening;
};

// The host registers its users while the engine is initialised and neither port listens yet.
class PreparedServerEngineInstance : public ServerEngineInstance {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which tests it to choose how to activate.
    BeforeListening = [this] {
      TNORVEXEngineInstance& e = EngineInstance();
      e.AddServerUser("Clerk", "clerk pass", "Counter clerk", false, 1);
      // The lock is taken only for the entry, after the user has been added. The log handler locks
      // the same non-recursive mutex, so a log line written on this thread under the lock would
      // block it.
      std::lock_guard<std::mutex> lock(Mutex);
      Texts.push_back("prepared");
    };
    ServerEngineInstance::SetUp();
  }
};

TEST_F(ServerEngineInstance, ActivationStartsTheAdministrationServerThenTheMainServer) {
  // The log lines show the configured port 0, not the one bound, so the expected texts are fixed.
  // Their order in the list stands for the order of the starts.
  const std::vector<std::string> texts = TextsNow();
  const auto admin = std::find(texts.begin(), texts.end(), "Starting admin server on address 127.0.0.1 and port 0");
  const auto main = std::find(texts.begin(), texts.end(), "Starting server on address 127.0.0.1 and port 0");
  ASSERT_NE(admin, texts.end());
  ASSERT_NE(main, texts.end());
  EXPECT_LT(admin - texts.begin(), main - texts.begin());
  EXPECT_GE(EngineInstance().GetServerUpTime(), 0);
  // The administration port serves: it admits an enciphered 4.x client.
  Connection c(Server->AdminServer().ServerSocketWrapper()->GetLocalPort());
  std::vector<uint8_t> handshake;
  FrameReference::AppendValue<int64_t>(handshake, 44500);
  FrameReference::AppendValue<uint8_t>(handshake, 1);
  FrameReference::AppendText(handshake, "HQPC42");
  FrameReference::AppendValue<uint32_t>(handshake, 9);
  EXPECT_EQ(Ask(c, 0, handshake).Code, 0);
}

TEST_F(ServerEngineInstance, HostEventsFollowAClientsSessionWithItsUserData) {
  auto first = std::make_unique<Connection>(Port);
  std::string uniqueID;
  const int32_t id = Handshake(*first, uniqueID);
  ASSERT_NE(id, 0);
  // The configured administrator password reached the configuration.
  ASSERT_EQ(Login(*first, "Admin", "hq admin"), 0);

  TNORVEXSessionManager* engineSession = Server->AcquireServerSession(id, false)->SessionManager();
  {
    // This session only borrows the manager: SetHandle marks it as acquired, so the end of the
    // block leaves the manager open for the reconnection below.
    TNORVEXSession adopted(nullptr);
    adopted.SetHandle(engineSession);
    EXPECT_EQ(adopted.GetCurrentServerUser(), "");
    EXPECT_EQ(adopted.GetCurrentServerUserAddress(), "");
    // The server user's name and address are given out only while this flag is set; before that,
    // both calls answer with empty texts.
    engineSession->SetInsideEngine(true);
    EXPECT_EQ(adopted.GetCurrentServerUser(), "Admin");
    EXPECT_EQ(adopted.GetCurrentServerUserAddress(), "127.0.0.1");
    engineSession->SetInsideEngine(false);
  }

  first->Close();
  ASSERT_TRUE(WaitFor([&] { return Server->GetConnectedServerSessionCount() == 0; }));
  std::vector<uint8_t> body;
  FrameReference::AppendValue<int64_t>(body, 44500);
  // The id and the closing unique ID both come from the first handshake and tell the server which
  // session to take up again.
  FrameReference::AppendValue<int32_t>(body, id);
  FrameReference::AppendValue<uint8_t>(body, 0);
  FrameReference::AppendText(body, "HQPC42");
  FrameReference::AppendValue<uint32_t>(body, 9);
  FrameReference::AppendText(body, uniqueID);
  // The count drops while the closing thread still holds the session for a moment; a reconnection that meets
  // that hold is told the session is busy (10243) and tries again, as a client does.
  std::unique_ptr<Connection> reconnecting;
  // Starts with the busy code so that the loop is entered. At most 20 attempts with 19 pauses of
  // 50 milliseconds are made, each on a new connection, and any other code ends the loop.
  uint16_t code = 10243;
  for (int attempt = 0; attempt < 20 && code == 10243; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    reconnecting = std::make_unique<Connection>(Port);
    code = Ask(*reconnecting, 10, body).Code;
  }
  ASSERT_EQ(code, 0);
  Connection& second = *reconnecting;
  ASSERT_TRUE(second.Send(FrameReference::RawFrame(EngineManager().SignatureDigest(), 30, {}, 0)));
  EXPECT_TRUE(second.ClosedWithoutReply());
  // The closed connection does not prove that the logout handler has finished, so the test waits
  // for the fifth entry before comparing.
  ASSERT_TRUE(WaitFor([&] { return CallsNow().size() >= 5; }));
  // "connect" has no number because its handler creates the tag. The 1 in the other entries shows
  // the same object coming back, across the reconnection too.
  EXPECT_EQ(CallsNow(),
            (std::vector<std::string>{"connect", "login Admin 1", "disconnect 1", "reconnect 1", "logout 1"}));
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

TEST_F(PreparedServerEngineInstance, TheHostPreparesTheServerBeforeEitherPortListens) {
  const std::vector<std::string> texts = TextsNow();
  const auto prepared = std::find(texts.begin(), texts.end(), "prepared");
  const auto admin = std::find(texts.begin(), texts.end(), "Starting admin server on address 127.0.0.1 and port 0");
  ASSERT_NE(prepared, texts.end());
  ASSERT_NE(admin, texts.end());
  EXPECT_LT(prepared - texts.begin(), admin - texts.begin());
  std::vector<std::string> users;
  EngineInstance().GetServerUserNames(users);
  EXPECT_NE(std::find(users.begin(), users.end(), "Clerk"), users.end());
}

TEST(ServerEngineActivation, AFailedPreparationLeavesTheEngineInactive) {
  TNORVEXRuntime runtime;
  test::TTempDir dir;
  TNORVEXEngineInstance& e = EngineInstance();
  EngineManager().SetServerFactory(nullptr);
  e.SetEngineType(etServer);
  e.SetServerMainAddress("127.0.0.1");
  e.SetServerMainPort(0);
  e.SetServerAdminAddress("127.0.0.1");
  e.SetServerAdminPort(0);
  e.SetServerConfigFileName(dir / "hq.scf");
  // The host opened a session of its own before failing: it is closed with the engine, not left on a freed
  // session manager.
  TNORVEXSession session(nullptr);
  // The session is declared after the runtime and so destroyed before it, as its destructor needs
  // the engine instance.
  session.SetSessionName("Preparing");
  EXPECT_THROW(e.ActivateServer([&] {
    // Activating a session inside the preparation step also asks the engine to become active, and
    // starts "Default" with it.
    session.SetActive(true);
    throw std::runtime_error("no configuration");
  }),
               std::runtime_error);
  EXPECT_FALSE(e.Active());
  EXPECT_FALSE(session.Active());
  e.SetActive(true);  // the next activation starts afresh
  EXPECT_TRUE(e.Active());
  e.SetActive(false);
  e.SetEngineType(etClient);
}

}  // namespace
}  // namespace norvex
