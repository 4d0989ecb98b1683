// The server program's ports inside TLS, seen from the network: what a recording of a login and of a
// reconnection holds and what replaying it achieves, a server whose certificate changed, and a client without
// TLS.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/components/session.h"
#include "engine/foundation/error_codes.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/tls_connection.h"
#include "engine/storage/tls_settings.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::SkelderProcess;

using Bytes = std::vector<uint8_t>;

int ConnectLoopback(uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
  const Bytes bytes(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), bytes.begin(), bytes.end()) != haystack.end();
}

// A TCP proxy on loopback in front of a server port: it forwards each connection it accepts and records, per
// connection, the bytes the client sent. It can cut the connections it holds, as a broken network would.
class RecordingProxy {
 public:
  explicit RecordingProxy(uint16_t target) : FTarget(target) {
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(FListener, 8), 0);
    socklen_t length = sizeof(address);
    getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
    FPort = ntohs(address.sin_port);
    FAccepter = std::thread([this] { Accept(); });
  }
  ~RecordingProxy() {
    FStop = true;
    CutConnections();
    FAccepter.join();
    for (std::thread& pump : FPumps) pump.join();
    close(FListener);
  }

  uint16_t Port() const { return FPort; }
  // What the client sent on each connection so far, in the order of the connections.
  std::vector<Bytes> FromClient() {
    std::lock_guard<std::mutex> held(FLock);
    return FRecorded;
  }
  // Shuts down both sides of every connection held.
  void CutConnections() {
    std::lock_guard<std::mutex> held(FLock);
    for (const int s : FSockets) shutdown(s, SHUT_RDWR);
  }

 private:
  void Accept() {
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 50) != 1) continue;
      const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      const int server = ConnectLoopback(FTarget);
      size_t number = 0;
      {
        std::lock_guard<std::mutex> held(FLock);
        number = FRecorded.size();
        FRecorded.emplace_back();
        FSockets.push_back(client);
        FSockets.push_back(server);
      }
      FPumps.emplace_back([this, client, server, number] { Pump(client, server, number); });
    }
  }
  // Forwards both ways until either side ends.
  void Pump(int client, int server, size_t number) {
    pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
    uint8_t buffer[16384];
    bool open = server >= 0;
    while (open && poll(fds, 2, 100) >= 0 && !FStop) {
      for (int i = 0; i < 2 && open; ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = recv(fds[i].fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
          open = false;
          break;
        }
        if (i == 0) {
          std::lock_guard<std::mutex> held(FLock);
          FRecorded[number].insert(FRecorded[number].end(), buffer, buffer + n);
        }
        open = send(fds[1 - i].fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) == n;
      }
    }
    std::lock_guard<std::mutex> held(FLock);
    shutdown(client, SHUT_RDWR);
    if (server >= 0) shutdown(server, SHUT_RDWR);
  }

  uint16_t FTarget;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<Bytes> FRecorded;
  std::vector<int> FSockets;  // closed by the process's end of the test; only shut down here
  std::thread FAccepter;
  std::vector<std::thread> FPumps;
};

// Sends the bytes on a new connection to the port as they were recorded and reads what comes back until the
// server closes the connection. True when the server closed it within the time.
bool ReplayClosed(uint16_t port, const Bytes& bytes) {
  const int s = ConnectLoopback(port);
  if (s < 0) return false;
  send(s, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool closed = false;
  while (!closed && std::chrono::steady_clock::now() < deadline) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, 100) != 1) continue;
    uint8_t buffer[4096];
    closed = recv(s, buffer, sizeof(buffer), 0) <= 0;
  }
  close(s);
  return closed;
}

class SkelderTls : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_tls_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
    Server = std::make_unique<SkelderProcess>(Dir);
    ASSERT_TRUE(Server->Start()) << Server->Errors();
  }
  void TearDown() override {
    Sessions.clear();
    if (Server != nullptr) {
      Server->Signal(SIGTERM);
      Server->WaitExit();
    }
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }

  TNORVEXSession& Open(uint16_t port, const std::string& user = "SUser", const std::string& password = "grobuck") {
    Sessions.push_back(test::OpenSkelderSession(port, user, "TlsSession" + std::to_string(Sessions.size()),
                                                password));
    return *Sessions.back();
  }
  // The log records of the kind from the server's log file.
  size_t Logged(const SkelderProcess& server, TLogEventType type) {
    const auto entries = server.LogEntries();
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(),
                                             [type](const TNORVEXLogEntry& e) { return e.EventType == type; }));
  }

  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
  std::unique_ptr<SkelderProcess> Server;
  std::vector<std::unique_ptr<TNORVEXSession>> Sessions;
};

TEST_F(SkelderTls, RecordedLoginHoldsNoPasswordAndItsReplayDoesNotLogIn) {
  // The server made its certificate and key at its first start, readable by its owner only.
  for (const char* name : {"skelder.crt", "skelder.key"}) {
    const auto perms = std::filesystem::status(Server->ProgramDir() / name).permissions();
    EXPECT_EQ(perms, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write) << name;
  }

  for (const uint16_t port : {Server->MainPort, Server->AdminPort}) {
    SCOPED_TRACE(port == Server->MainPort ? "main port" : "administration port");
    const TLogEventType type = leLogin;
    const size_t before = Logged(*Server, type);
    RecordingProxy proxy(port);
    const std::string user = port == Server->MainPort ? "SUser" : "Admino";
    const std::string password = port == Server->MainPort ? "grobuck" : "kwm5394Q640713";
    TNORVEXSession& session = Open(proxy.Port(), user, password);
    EXPECT_GT(session.GetRemoteDateTime(), 0.0);
    Sessions.clear();
    EXPECT_EQ(Logged(*Server, type), before + 1);

    const std::vector<Bytes> recorded = proxy.FromClient();
    ASSERT_EQ(recorded.size(), 1u);
    const Bytes& capture = recorded[0];
    // A TLS record from the first byte; neither the password, nor the user, nor the protocol's framing (the
    // signature digest that starts every message) in the clear.
    ASSERT_GT(capture.size(), 5u);
    EXPECT_EQ(capture[0], NORVEX_TLS_HANDSHAKE_RECORD);
    EXPECT_FALSE(Contains(capture, password));
    EXPECT_FALSE(Contains(capture, user));
    const TMD5Digest digest = EngineManager().SignatureDigest();
    EXPECT_FALSE(Contains(capture, std::string(reinterpret_cast<const char*>(digest.v), 16)));

    // The same bytes on a new connection: the server ends it, and nobody logged in.
    EXPECT_TRUE(ReplayClosed(port, capture));
    EXPECT_EQ(Logged(*Server, type), before + 1);
  }
}

TEST_F(SkelderTls, ReplayedReconnectionDoesNotTakeTheSession) {
  RecordingProxy proxy(Server->MainPort);
  TNORVEXSession& session = Open(proxy.Port());
  EXPECT_GT(session.GetRemoteDateTime(), 0.0);
  // The network breaks; the session's next request reconnects through the proxy and takes its session back.
  proxy.CutConnections();
  EXPECT_GT(session.GetRemoteDateTime(), 0.0);
  ASSERT_EQ(proxy.FromClient().size(), 2u);
  EXPECT_EQ(Logged(*Server, leReconnect), 1u);

  // The reconnection replayed on a new connection straight to the server: closed, nothing reconnected, and the
  // session goes on over its own connection.
  const Bytes reconnection = proxy.FromClient()[1];
  ASSERT_FALSE(reconnection.empty());
  EXPECT_EQ(reconnection[0], NORVEX_TLS_HANDSHAKE_RECORD);
  EXPECT_TRUE(ReplayClosed(Server->MainPort, reconnection));
  EXPECT_EQ(Logged(*Server, leReconnect), 1u);
  EXPECT_GT(session.GetRemoteDateTime(), 0.0);
  EXPECT_EQ(proxy.FromClient().size(), 2u);
}

TEST_F(SkelderTls, ChangedCertificateIsRefusedWithTheWayOut) {
  Open(Server->MainPort).GetRemoteDateTime();
  Sessions.clear();
  const uint16_t mainPort = Server->MainPort;
  const uint16_t adminPort = Server->AdminPort;
  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);

  // Another server (its own certificate, made at its first start) on the same ports, as one impersonating it.
  SkelderProcess other(Dir, "Other");
  other.MainPort = mainPort;
  other.AdminPort = adminPort;
  const std::vector<std::string> words = {"/SP" + std::to_string(mainPort), "/AP" + std::to_string(adminPort),
                                          "/SA127.0.0.1", "/AA127.0.0.1"};
  ASSERT_TRUE(other.Spawn(words, false));
  ASSERT_TRUE(other.WaitReady()) << other.Errors();
  const std::string pins = (Dir / NORVEX_PINNED_CERTIFICATES_FILE).string();
  try {
    Open(mainPort);
    ADD_FAILURE() << "a server with another certificate was taken";
  } catch (const ENORVEXEngineError& e) {
    EXPECT_EQ(e.FErrorCode, NORVEX_REMOTECERTIFICATE);
    const std::string text = e.what();
    EXPECT_NE(text.find("is not trusted: its certificate changed since the first connection"), std::string::npos)
        << text;
    EXPECT_NE(text.find("delete the line 127.0.0.1:" + std::to_string(mainPort) + " in " + pins), std::string::npos)
        << text;
  }
  EXPECT_EQ(Logged(other, leLogin), 0u);

  // The way out: the line removed, the new certificate is trusted.
  std::ofstream(pins) << "[Server Certificates]\n";
  EXPECT_GT(Open(mainPort).GetRemoteDateTime(), 0.0);
  Sessions.clear();
  other.Signal(SIGTERM);
  EXPECT_EQ(other.WaitExit(), 0);
}

TEST_F(SkelderTls, PlainConnectionRefusedByDefault) {
  const TNORVEXTlsClientSettings saved = TlsClientSettings();
  TNORVEXTlsClientSettings plain = saved;
  plain.Plain = true;
  SetTlsClientSettings(plain);
  for (const uint16_t port : {Server->MainPort, Server->AdminPort}) {
    SCOPED_TRACE(port);
    try {
      Open(port);
      ADD_FAILURE() << "a plain client logged in";
    } catch (const ENORVEXEngineError& e) {
      EXPECT_TRUE(e.FErrorCode == NORVEX_REMOTECOMMLOST || e.FErrorCode == NORVEX_REMOTECONNECT) << e.what();
    }
  }
  SetTlsClientSettings(saved);
  EXPECT_EQ(Logged(*Server, leConnect), 0u);
  EXPECT_EQ(Logged(*Server, leLogin), 0u);

  // The setting lets plain clients in; TLS clients still come in TLS.
  Server->Signal(SIGTERM);
  ASSERT_EQ(Server->WaitExit(), 0);
  std::ofstream(Server->ProgramDir() / "skelder.ini") << "[Server Parameters]\nAllow Plain Connections=1\n";
  ASSERT_TRUE(Server->Start()) << Server->Errors();
  SetTlsClientSettings(plain);
  EXPECT_GT(Open(Server->MainPort).GetRemoteDateTime(), 0.0);
  SetTlsClientSettings(saved);
  EXPECT_GT(Open(Server->MainPort).GetRemoteDateTime(), 0.0);
}

TEST_F(SkelderTls, RefusedTransportIsLoggedWithAddressAndReason) {
  // A plain client's first message starts with the signature digest; a TLS record header with no hello in it.
  const TMD5Digest digest = EngineManager().SignatureDigest();
  Bytes plain(digest.v, digest.v + 16);
  plain.resize(64, 0);
  const Bytes broken = {NORVEX_TLS_HANDSHAKE_RECORD, 0x03, 0x01, 0x00, 0x05, 'h', 'e', 'l', 'l', 'o'};
  struct Case {
    const char* name;
    const Bytes& sent;
    const char* reason;
  };
  const Case cases[] = {{"plain", plain, "a connection without TLS refused"},
                        {"broken handshake", broken, "TLS handshake failed"}};
  for (const uint16_t port : {Server->MainPort, Server->AdminPort}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (port == Server->MainPort ? " on the main port" : " on the admin port"));
      const size_t before = Logged(*Server, leEncryptionMismatch);
      EXPECT_TRUE(ReplayClosed(port, c.sent));
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (Logged(*Server, leEncryptionMismatch) == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ASSERT_EQ(Logged(*Server, leEncryptionMismatch), before + 1);
      const auto entries = Server->LogEntries();
      const TNORVEXLogEntry entry = *std::find_if(entries.rbegin(), entries.rend(), [](const TNORVEXLogEntry& e) {
        return e.EventType == leEncryptionMismatch;
      });
      EXPECT_EQ(entry.Category, lcWarning);
      EXPECT_EQ(entry.ClientAddress, "127.0.0.1");
      EXPECT_NE(entry.Text.find(c.reason), std::string::npos) << entry.Text;
    }
  }
  EXPECT_EQ(Logged(*Server, leConnect), 0u);
}

}  // namespace
}  // namespace norvex
