#include "engine/storage/tls_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/storage/cipher_test_support.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/socket_wrapper.h"
#include "engine/storage/tls_context.h"
#include "engine/storage/tls_settings.h"

namespace norvex {
namespace {

using test::TTempDir;

// Puts the process's client settings back when the test ends.
class ClientSettingsScope {
 public:
  explicit ClientSettingsScope(const TNORVEXTlsClientSettings& settings) : FSaved(TlsClientSettings()) {
    SetTlsClientSettings(settings);
  }
  ~ClientSettingsScope() { SetTlsClientSettings(FSaved); }

 private:
  TNORVEXTlsClientSettings FSaved;
};

// A loopback listener made with the system's calls.
class Listener {
 public:
  Listener() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(FFd, 4), 0);
    socklen_t length = sizeof(addr);
    getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &length);
    FPort = ntohs(addr.sin_port);
  }
  ~Listener() { close(FFd); }
  int Port() const { return FPort; }
  int Accept() {
    pollfd p{FFd, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return -1;
    return accept4(FFd, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int FFd;
  int FPort = 0;
};

constexpr uint8_t kPlainFirst = 0x5a;

// A client wrapper connected to a server wrapper over loopback, each side secured as asked.
struct SecuredPair {
  Listener Server;
  TNORVEXClientSocketWrapper Client;
  std::unique_ptr<TNORVEXSocketWrapper> Accepted;
  bool ServerSecured = false;
  std::string ServerReason;

  // Connects; the server side runs on a thread of its own with the context, the client side here.
  void Connect(const TNORVEXTlsContext& context, bool allowPlain = false) {
    std::thread server([&] {
      Accepted = std::make_unique<TNORVEXSocketWrapper>(Server.Accept());
      ServerSecured = SecureAcceptedConnection(*Accepted, context, allowPlain, 5000, ServerReason);
      if (!ServerSecured) Accepted->Disconnect();
    });
    try {
      Client.Open("", "127.0.0.1", true, 5000, Server.Port(), "");
      SecureClientConnection(Client, "127.0.0.1", 5000);
      // A plain client's first byte (as a message's digest would be) decides for the server.
      if (!Client.TlsActive()) Client.SendBuffer(&kPlainFirst, 1);
    } catch (...) {
      Client.Disconnect();
      server.join();
      throw;
    }
    server.join();
  }
};

std::vector<uint8_t> RandomBytes(size_t count) {
  std::mt19937 random(20261216);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

int RunQuietly(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// The suites that compare with OpenSSL's Blowfish load providers by hand. A suite that has ended leaves the
// process able to speak TLS, as the tests that follow it in the same run need.
class BlowfishReferenceSuite : public test::OpenSSLReferenceTest {
 public:
  static void SetUpAndTearDown() {
    SetUpTestSuite();
    TearDownTestSuite();
  }
};

TEST(TlsConnection, HandshakeAfterABlowfishReferenceSuite) {
  BlowfishReferenceSuite::SetUpAndTearDown();
  TTempDir dir;
  ClientSettingsScope client({.Plain = false, .PinFolder = dir.Path(), .CAFile = ""});
  SecuredPair pair;
  pair.Connect(*TlsServerContext({}));
  EXPECT_TRUE(pair.ServerSecured) << pair.ServerReason;
  EXPECT_TRUE(pair.Client.TlsActive());
}

TEST(TlsConnection, MessagesBothWaysThenShutdownWakesTheReader) {
  TTempDir dir;
  ClientSettingsScope client({.Plain = false, .PinFolder = dir.Path(), .CAFile = ""});
  SecuredPair pair;
  pair.Connect(*TlsServerContext({}));
  ASSERT_TRUE(pair.ServerSecured) << pair.ServerReason;
  ASSERT_TRUE(pair.Client.TlsActive());
  ASSERT_TRUE(pair.Accepted->TlsActive());

  // More than the socket buffers and many records, sent while the other side reads, in pieces of any size.
  const std::vector<uint8_t> sent = RandomBytes(3 * 1024 * 1024 + 17);
  std::thread writer([&] {
    size_t done = 0;
    while (done < sent.size()) {
      const int32_t n = pair.Client.SendBuffer(sent.data() + done,
                                               static_cast<int32_t>(std::min<size_t>(sent.size() - done, 65536)));
      ASSERT_GT(n, 0);
      done += static_cast<size_t>(n);
    }
  });
  std::vector<uint8_t> received(sent.size());
  size_t done = 0;
  while (done < received.size()) {
    ASSERT_TRUE(pair.Accepted->WaitForData(5000));
    const int32_t n = pair.Accepted->ReceiveBuffer(received.data() + done,
                                                   static_cast<int32_t>(std::min<size_t>(received.size() - done, 999)));
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  writer.join();
  EXPECT_EQ(received, sent);

  // The answer comes back the other way.
  const uint8_t reply[] = "answer";
  ASSERT_EQ(pair.Accepted->SendBuffer(reply, sizeof(reply)), static_cast<int32_t>(sizeof(reply)));
  ASSERT_TRUE(pair.Client.WaitForData(5000));
  uint8_t back[sizeof(reply)] = {};
  ASSERT_EQ(pair.Client.ReceiveBuffer(back, sizeof(back)), static_cast<int32_t>(sizeof(back)));
  EXPECT_EQ(std::memcmp(back, reply, sizeof(reply)), 0);

  // Nothing to read: the wait ends with no data; a reader blocked in a receive wakes when another thread shuts
  // the connection down, and sees its end.
  EXPECT_FALSE(pair.Accepted->WaitForData(20));
  auto blocked = std::async(std::launch::async, [&] {
    uint8_t byte;
    return pair.Accepted->ReceiveBuffer(&byte, 1);
  });
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  pair.Accepted->ShutdownSocket();
  ASSERT_EQ(blocked.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(blocked.get(), 0);

  // Sending to a peer that has gone fails with an error (and no SIGPIPE ends the process).
  pair.Accepted->Disconnect();
  EXPECT_THROW(
      {
        for (int i = 0; i < 1000; ++i) {
          const int32_t n = pair.Client.SendBuffer(sent.data(), 65536);
          if (n <= 0) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      },
      ENORVEXSocketException);
}

// Two messages that arrive together: once the first is read, the second is still seen waiting, by the stream's
// wait and by a reader that looks at the stream's pending bytes before it waits on the descriptor alone.
TEST(TlsConnection, AMessageThatArrivedWithTheOneBeforeIsSeenWaiting) {
  TTempDir dir;
  ClientSettingsScope client({.Plain = false, .PinFolder = dir.Path(), .CAFile = ""});
  SecuredPair pair;
  pair.Connect(*TlsServerContext({}));
  ASSERT_TRUE(pair.ServerSecured) << pair.ServerReason;
  const std::vector<uint8_t> first = RandomBytes(300);
  const std::vector<uint8_t> second(first.rbegin(), first.rend());
  ASSERT_EQ(pair.Client.SendBuffer(first.data(), 300), 300);
  ASSERT_EQ(pair.Client.SendBuffer(second.data(), 300), 300);
  // Both records are in the server's socket before it reads.
  const int fd = pair.Accepted->Socket();
  int queued = 0;
  for (int i = 0; i < 500 && (ioctl(fd, FIONREAD, &queued) != 0 || queued < 600); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(queued, 600);
  for (const std::vector<uint8_t>* message : {&first, &second}) {
    ASSERT_TRUE(pair.Accepted->WaitForData(0));
    std::vector<uint8_t> got(300);
    int32_t done = 0;
    while (done < 300) {
      const int32_t n = pair.Accepted->ReceiveBuffer(got.data() + done, 300 - done);
      ASSERT_GT(n, 0);
      done += n;
    }
    EXPECT_EQ(got, *message);
    if (message == &first) {
      pollfd p{fd, POLLIN, 0};
      EXPECT_TRUE(pair.Accepted->HasPendingData() || poll(&p, 1, 0) == 1);
    }
  }
  EXPECT_FALSE(pair.Accepted->WaitForData(0));
  EXPECT_FALSE(pair.Accepted->HasPendingData());
}

TEST(TlsConnection, PlainConnectionsOnlyWhereAllowed) {
  TTempDir dir;
  const std::shared_ptr<TNORVEXTlsContext> context = TlsServerContext({});
  for (const bool allowPlain : {false, true}) {
    SCOPED_TRACE(allowPlain ? "allowed" : "refused");
    ClientSettingsScope client({.Plain = true, .PinFolder = dir.Path(), .CAFile = ""});
    SecuredPair pair;
    pair.Connect(*context, allowPlain);
    EXPECT_EQ(pair.ServerSecured, allowPlain);
    if (allowPlain) {
      // The first byte is still there for the protocol.
      ASSERT_TRUE(pair.Accepted->WaitForData(5000));
      uint8_t byte = 0;
      EXPECT_EQ(pair.Accepted->ReceiveBuffer(&byte, 1), 1);
      EXPECT_EQ(byte, kPlainFirst);
    } else {
      EXPECT_EQ(pair.ServerReason, "a connection without TLS refused");
    }
    EXPECT_FALSE(pair.Accepted->TlsActive());
  }

  // Without a first byte within the time, and with a peer that sends a TLS record that is no hello, the
  // connection is refused.
  Listener listener;
  TNORVEXClientSocketWrapper silent;
  silent.Open("", "127.0.0.1", true, 5000, listener.Port(), "");
  TNORVEXSocketWrapper accepted(listener.Accept());
  std::string reason;
  EXPECT_FALSE(SecureAcceptedConnection(accepted, *context, true, 50, reason));
  EXPECT_EQ(reason, "no TLS handshake in time");
  const uint8_t bogus[] = {NORVEX_TLS_HANDSHAKE_RECORD, 3, 1, 0, 4, 'n', 'o', 'p', 'e'};
  silent.SendBuffer(bogus, sizeof(bogus));
  EXPECT_FALSE(SecureAcceptedConnection(accepted, *context, true, 5000, reason));
  EXPECT_NE(reason.find("TLS handshake failed"), std::string::npos) << reason;

  // A peer that goes before its first byte (a port probe) was not refused: no reason.
  TNORVEXClientSocketWrapper probe;
  probe.Open("", "127.0.0.1", true, 5000, listener.Port(), "");
  TNORVEXSocketWrapper probed(listener.Accept());
  probe.Disconnect();
  reason = "stale";
  EXPECT_FALSE(SecureAcceptedConnection(probed, *context, false, 5000, reason));
  EXPECT_EQ(reason, "");
}

TEST(TlsPins, FirstCertificatePinnedAnotherRefusedWithTheWayOut) {
  TTempDir dir;
  const std::vector<uint8_t> first = {1, 2, 3};
  const std::vector<uint8_t> second = {4, 5, 6};
  const std::string file = dir / NORVEX_PINNED_CERTIFICATES_FILE;
  for (const std::string& folder : {dir.Path(), std::string()}) {
    SCOPED_TRACE(folder.empty() ? "process" : "folder");
    const std::string server = folder.empty() ? "10.9.8.7:22007" : "127.0.0.1:22007";
    CheckPinnedCertificate(folder, server, first);
    CheckPinnedCertificate(folder, server, first);
    try {
      CheckPinnedCertificate(folder, server, second);
      ADD_FAILURE() << "a changed certificate was taken";
    } catch (const ENORVEXTlsTrustException& e) {
      const std::string text = e.what();
      EXPECT_NE(text.find("certificate changed since the first connection"), std::string::npos) << text;
      if (!folder.empty()) {
        EXPECT_NE(text.find("delete the line " + server + " in " + file), std::string::npos) << text;
      }
      // The engine's error text holds 254 characters: the way out must fit in it with a long server name.
      EXPECT_LT(text.size() + 60, 254u + file.size()) << text;
    }
    // Another port of the same address is another server.
    CheckPinnedCertificate(folder, server + "1", second);
  }
  // The file keeps one line per server below its section; a line removed trusts the next certificate shown.
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("[Server Certificates]\n127.0.0.1:22007="), 0u) << text;
  EXPECT_NE(text.find("\n127.0.0.1:220071="), std::string::npos) << text;
  std::ofstream(file) << "[Server Certificates]\n";
  CheckPinnedCertificate(dir.Path(), "127.0.0.1:22007", second);
}

TEST(TlsCertificates, SelfSignedFilesArePrivateAndHoldTogether) {
  TTempDir dir;
  const std::string certificate = dir / "server.crt";
  const std::string key = dir / "server.key";
  MakeSelfSignedCertificate(certificate, key, "NVXSRVR");
  for (const std::string& file : {certificate, key}) {
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << file;
  }
  // OpenSSL's own tools: the certificate verifies as its own authority, and the key is the certificate's.
  EXPECT_EQ(RunQuietly("openssl verify -CAfile '" + certificate + "' '" + certificate + "'"), 0);
  EXPECT_EQ(RunQuietly("test \"$(openssl x509 -in '" + certificate + "' -noout -pubkey)\" = \"$(openssl pkey -in '" +
                       key + "' -pubout)\""),
            0);
  EXPECT_EQ(RunQuietly("openssl x509 -in '" + certificate + "' -noout -subject | grep -q 'CN *= *NVXSRVR'"), 0);
  // Never over an existing file; the files load as the server's.
  EXPECT_THROW(MakeSelfSignedCertificate(certificate, key, "other"), std::runtime_error);
  EXPECT_NE(TlsServerContext({.CertificateFile = certificate, .KeyFile = key, .AllowPlain = false}), nullptr);
  // A key of another certificate is refused.
  MakeSelfSignedCertificate(dir / "other.crt", dir / "other.key", "other");
  EXPECT_THROW(TlsServerContext({.CertificateFile = certificate, .KeyFile = dir / "other.key", .AllowPlain = false}),
               ENORVEXSocketException);
}

TEST(TlsCertificates, ClientVerifiesAgainstConfiguredAuthorities) {
  TTempDir dir;
  // A certificate for 127.0.0.1 made by OpenSSL's tool stands as its own authority.
  const std::string certificate = dir / "ca.crt";
  const std::string key = dir / "ca.key";
  ASSERT_EQ(RunQuietly("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=t "
                       "-addext subjectAltName=IP:127.0.0.1 -keyout '" + key + "' -out '" + certificate + "'"),
            0);
  const std::shared_ptr<TNORVEXTlsContext> context =
      TlsServerContext({.CertificateFile = certificate, .KeyFile = key, .AllowPlain = false});
  {
    ClientSettingsScope client({.Plain = false, .PinFolder = "", .CAFile = certificate});
    SecuredPair pair;
    pair.Connect(*context);
    EXPECT_TRUE(pair.ServerSecured) << pair.ServerReason;
    EXPECT_TRUE(pair.Client.TlsActive());
  }
  MakeSelfSignedCertificate(dir / "other.crt", dir / "other.key", "other");
  ClientSettingsScope client({.Plain = false, .PinFolder = "", .CAFile = dir / "other.crt"});
  SecuredPair pair;
  try {
    pair.Connect(*context);
    ADD_FAILURE() << "a server outside the authorities was taken";
  } catch (const ENORVEXTlsTrustException& e) {
    EXPECT_NE(std::string(e.what()).find("not verified by the authorities in " + dir / "other.crt"),
              std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace norvex
