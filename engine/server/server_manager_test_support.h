/*
 * Gives tests of the server manager a private server to run and a client to talk to it. A test
 * calls Make, may edit the configuration through SetServer, gets a port from StartMain, and then
 * sends requests over a connection with Connect, Login or Ask. The engine's callbacks write to
 * Records and Host under Mutex, and the test reads copies of them or polls with WaitFor. Manager
 * is null until Make has run, and StartMain, SetServer, DeadSession and SessionIDs dereference it
 * unchecked.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/server/server_manager.h"
#include "engine/server/server_thread.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/frame_test_support.h"

namespace norvex {
namespace test {

// A user data object the host's connect notification hands out.
struct THostData : TNORVEXBaseObject {
  explicit THostData(int n) : Number(n) {}
  int Number;
};

// A server manager on a private engine, its configuration in a fresh directory, its clock a value the test
// sets, its log records and host notifications kept, its main listener on a free loopback port.
class TServerManagerTest : public FrameReferenceTest {
 protected:
  static constexpr const char* kTransport = "transport secret";
  static constexpr double kStart = 46000.5;  // a date-time: the server clock starts here

  TServerManagerTest() {
    Engine.FIsServer = true;
    // The lambdas capture nothing: the fixture comes back to them as self, the pointer registered
    // together with the callback.
    Engine.SetServerLogEventCallback(this, [](void* self, const TNORVEXLogRecord& record) {
      auto* t = static_cast<TServerManagerTest*>(self);
      std::lock_guard<std::mutex> lock(t->Mutex);
      // The slot is appended first, so that ReadLogRecord can be given its address; RequestNames
      // and Records grow in step, one slot for one record.
      t->RequestNames.emplace_back();
      t->Records.push_back(ReadLogRecord(record, &t->RequestNames.back()));
      t->Changed.notify_all();
    });
    Engine.SetServerConnectCallback(this, [](void* self, bool, const std::string& address, TNORVEXBaseObject*& data) {
      auto* t = static_cast<TServerManagerTest*>(self);
      std::lock_guard<std::mutex> lock(t->Mutex);
      // The number is raised before use, so the first connection gets host object 1. The engine
      // receives a bare pointer, and HostData keeps the object alive for the rest of the test.
      auto made = std::make_unique<THostData>(++t->Connects);
      data = made.get();
      t->HostData.push_back(std::move(made));
      t->Host.push_back("connect " + std::to_string(t->Connects) + " " + address);
      t->Changed.notify_all();
    });
    Engine.SetServerReconnectCallback(this, [](void* self, bool, const std::string&, TNORVEXBaseObject* data) {
      static_cast<TServerManagerTest*>(self)->Note("reconnect", data);
    });
    Engine.SetServerLoginCallback(this, [](void* self, const std::string& user, TNORVEXBaseObject* data) {
      static_cast<TServerManagerTest*>(self)->Note("login " + user, data);
    });
    Engine.SetServerLogoutCallback(this, [](void* self, TNORVEXBaseObject*& data) {
      static_cast<TServerManagerTest*>(self)->Note("logout", data);
    });
    Engine.SetServerDisconnectCallback(this, [](void* self, TNORVEXBaseObject* data, const std::string&) {
      static_cast<TServerManagerTest*>(self)->Note("disconnect", data);
    });
  }
  // The manager must go first. Records, Host and Mutex are declared after it and would be
  // destroyed before it, while a notification sent during its shutdown still writes to them.
  ~TServerManagerTest() override { Manager.reset(); }

  // Adds one line such as "login anna 1", where 1 is the number of the host object. Null data, or
  // data that is no THostData, shows as "-", so a test can tell that the object was not passed
  // along.
  void Note(const std::string& what, TNORVEXBaseObject* data) {
    std::lock_guard<std::mutex> lock(Mutex);
    auto* host = dynamic_cast<THostData*>(data);
    Host.push_back(what + " " + (host != nullptr ? std::to_string(host->Number) : std::string("-")));
    Changed.notify_all();
  }

  TNORVEXServerSettings Settings() const {
    TNORVEXServerSettings s;
    s.ServerName = "TESTSRV";
    s.MainAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so tests running side by side do not collide;
    // StartMain reads back the one chosen.
    s.MainPort = 0;
    s.MainThreadCacheSize = 2;
    s.AdminAddress = "127.0.0.1";
    s.AdminPort = 0;
    s.AdminThreadCacheSize = 1;
    s.EncryptionPassword = kTransport;
    s.ConfigFileName = Dir / "nvxsrvr.scf";
    s.ConfigPassword = "config secret";
    s.ServerAdminPassword = "admin secret";
    return s;
  }

  // An empty ServerName stands for "use the defaults" and replaces the settings as a whole, so a
  // test with its own values should start from Settings(). On a second call the new manager is
  // built before the assignment destroys the old one, and both share Engine for that moment.
  TNORVEXServerManager& Make(int32_t capacity = 4096, TNORVEXServerSettings settings = {}) {
    if (settings.ServerName.empty()) settings = Settings();
    TNORVEXServerManagerOptions options;
    options.SessionCapacity = capacity;
    // Now is read at each call, so a test moves the server's time by storing a new value instead
    // of sleeping.
    options.Clock = [this] { return Now.load(); };
    options.Engine = &Engine;
    options.VerifierIterations = 10;
    Manager = std::make_unique<TNORVEXServerManager>(settings, std::move(options));
    return *Manager;
  }
  // Starts the main server; its port.
  int StartMain() {
    Manager->StartMainServer();
    return Manager->MainServer().ServerSocketWrapper()->GetLocalPort();
  }
  // Reads the whole server configuration, lets the caller change parts of it and writes all of it
  // back, so whatever the caller leaves alone keeps its value.
  void SetServer(const std::function<void(TNORVEXServerConfig&, TNORVEXStringList&, TNORVEXStringList&)>& change) {
    TNORVEXServerConfig config;
    TNORVEXStringList authorized;
    TNORVEXStringList blocked;
    Manager->Config().GetServer(config, authorized, blocked);
    change(config, authorized, blocked);
    Manager->Config().ModifyServer(config, authorized, blocked);
  }

  // A main-port session made without a connection: logged in as the user, last connected at the time.
  TNORVEXServerSession* DeadSession(const std::string& user, double lastConnected) {
    auto* session = new TNORVEXServerSession(Manager.get());
    Manager->AddSession(session, true);
    session->FUserName = user;
    // The constructor stamped the session with the current clock; this moves it back. With kStart
    // - Seconds(60) it looks last connected a minute before the start.
    session->FLastConnected = lastConnected;
    session->Unlock();
    return session;
  }
  std::vector<int32_t> SessionIDs() {
    std::vector<int32_t> ids;
    int32_t cursor = 0;
    while (TNORVEXBaseSession* s = Manager->NextSession(cursor, 30, false)) ids.push_back(s->Handle());
    return ids;
  }

  // Returns a copy, so the caller can go through it while the server keeps logging. Mutex is not
  // recursive: do not call this, LogTexts or Logged while holding it.
  std::vector<TNORVEXLogEntry> Log() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Records;
  }
  std::vector<std::string> LogTexts() {
    std::vector<std::string> texts;
    for (const auto& r : Log()) texts.push_back(r.Text);
    return texts;
  }
  bool Logged(const std::string& text) {
    for (const auto& r : Log()) {
      if (r.Text == text) return true;
    }
    return false;
  }
  std::vector<std::string> HostCalls() {
    std::lock_guard<std::mutex> lock(Mutex);
    return Host;
  }
  // The bound is generous: a loaded sanitizer build may take seconds for a login's key derivation.
  bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 30000) {
    // Polls instead of waiting on Changed, so the condition may also watch state that signals
    // nothing. No lock is held here, which lets the condition call Log or HostCalls.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look, for a condition that came true during the final sleep, or for a timeout of
    // zero.
    return condition();
  }

  // ---- The client's side of the session requests ----
  std::vector<uint8_t> Frame(uint16_t code, const std::vector<uint8_t>& body) {
    return FrameReference::RawFrame(Engine.SignatureDigest(), code, body, 0);
  }
  static std::vector<uint8_t> HandshakeBody(int64_t version, bool encrypted, const std::string& process,
                                            uint32_t thread) {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int64_t>(body, version);
    FrameReference::AppendValue<uint8_t>(body, encrypted ? 1 : 0);
    FrameReference::AppendText(body, process);
    FrameReference::AppendValue<uint32_t>(body, thread);
    return body;
  }
  static std::vector<uint8_t> ReconnectBody(int64_t version, int32_t sessionID, const std::string& process,
                                            uint32_t thread, const std::string* uniqueID) {
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int64_t>(body, version);
    FrameReference::AppendValue<int32_t>(body, sessionID);
    FrameReference::AppendValue<uint8_t>(body, 0);
    FrameReference::AppendText(body, process);
    FrameReference::AppendValue<uint32_t>(body, thread);
    // A null uniqueID leaves the item out of the body altogether, while an empty string still
    // sends an item.
    if (uniqueID != nullptr) FrameReference::AppendText(body, *uniqueID);
    return body;
  }
  // The login item as the client builds it, enciphered with OpenSSL's Blowfish under the transport key.
  static std::vector<uint8_t> LoginBody(const std::string& user, const std::string& password) {
    // Each length is stored in a single byte, so longer text is cut to 255 bytes.
    const size_t n = std::min<size_t>(user.size(), 255);
    const size_t m = std::min<size_t>(password.size(), 255);
    // Two length bytes and both texts, rounded up to whole 8-byte cipher blocks. User "anna" with
    // a 6-character password needs 12 bytes and gets 16: the 4 at index 0, the name at 1 to 4, the
    // 6 at 5, the password at 6 to 11, then zeros.
    const size_t size = (n + m + 2 + 7) / 8 * 8;
    std::vector<uint8_t> block(size, 0);
    block[0] = static_cast<uint8_t>(n);
    std::memcpy(block.data() + 1, user.data(), n);
    block[1 + n] = static_cast<uint8_t>(m);
    std::memcpy(block.data() + 2 + n, password.data(), m);
    const TMD5Digest key = FrameReference::Key(kTransport);
    FrameReference::Cipher(key, block.data(), block.size(), true);
    std::vector<uint8_t> body;
    FrameReference::AppendValue<int32_t>(body, static_cast<int32_t>(size));
    FrameReference::AppendItem(body, block.data(), static_cast<int32_t>(block.size()));
    return body;
  }
  // Sends one request and reads its reply; a reply that does not come fails the test (its code would read as
  // success).
  FrameReference::Frame Ask(FrameReference::Connection& c, uint16_t code, const std::vector<uint8_t>& body) {
    EXPECT_TRUE(c.Send(Frame(code, body)));
    FrameReference::Frame f = FrameReference::OpenFrame(c.ReadFrame(30000));
    EXPECT_TRUE(f.Ok) << "no whole reply to request " << code;
    // EXPECT_TRUE records the failure but lets the test go on, so the frame handed back must not
    // carry code 0.
    if (!f.Ok) f.Code = 0xFFFF;
    return f;
  }
  // A handshake of a 4.45 client; the session ID and unique ID it got.
  int32_t Connect(FrameReference::Connection& c, std::string* uniqueID = nullptr,
                  const std::string& process = "HQPC1234") {
    const FrameReference::Frame f = Ask(c, 0, HandshakeBody(44500, false, process, 77));
    EXPECT_EQ(f.Code, 0);
    const auto items = FrameReference::SplitItems(f.Body);
    // The reads below need all five items; any other count gives session ID 0 and leaves uniqueID
    // untouched.
    if (items.size() != 5) return 0;
    if (uniqueID != nullptr) *uniqueID = FrameReference::Text(items[4]);
    return FrameReference::Value<int32_t>(items[0]);
  }
  // Returns the reply code without expecting success, so that tests can also check refused logins.
  uint16_t Login(FrameReference::Connection& c, const std::string& user, const std::string& password) {
    return Ask(c, 20, LoginBody(user, password)).Code;
  }

  // Declaration order matters: members are destroyed in reverse, so the directory outlives the
  // engine and the manager that use it.
  TTempDir Dir;
  TNORVEXEngineManager Engine;
  std::atomic<double> Now{kStart};
  std::unique_ptr<TNORVEXServerManager> Manager;
  std::mutex Mutex;
  std::condition_variable Changed;
  std::vector<TNORVEXLogEntry> Records;
  std::vector<std::string> RequestNames;
  std::vector<std::string> Host;
  // Held by pointer, so the objects stay in place when the vector grows while the engine still has
  // their addresses.
  std::vector<std::unique_ptr<THostData>> HostData;
  int Connects = 0;
};

// The clock counts in days: Seconds(43200) is 0.5, half a day.
inline double Seconds(double seconds) { return seconds / 86400.0; }

}  // namespace test
}  // namespace norvex
