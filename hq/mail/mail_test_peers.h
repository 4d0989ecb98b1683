#pragma once

// Peers the mail tests talk to: a scripted POP3 server on loopback, `openssl s_server`, and a dovecot started
// for the suite. Test-only code.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "hq/mail/mail_connection.h"
#include "hq/mail/mail_test_support.h"

extern char** environ;

namespace norvex::mailtest {

// The tests trust nothing but their own CA (through the CA file option): the machine's certificate store is
// replaced by an empty one, which also spares loading it on every connection.
inline void IsolateTrustStore() {
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
}

// A port nobody listens on at the moment it is returned.
inline uint16_t FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  close(s);
  return ntohs(a.sin_port);
}

// Every name resolves to 127.0.0.1; `unknown` does not resolve. Counts the look-ups.
struct TLoopbackResolver {
  std::string Unknown = "no-such-host.invalid";
  std::shared_ptr<std::atomic<int>> Calls = std::make_shared<std::atomic<int>>(0);

  TMailResolver Get() const {
    return [unknown = Unknown, calls = Calls](const std::string& host, uint16_t port,
                                              std::vector<sockaddr_storage>& out) {
      ++*calls;
      if (host == unknown) return EAI_NONAME;
      sockaddr_storage s{};
      auto* a = reinterpret_cast<sockaddr_in*>(&s);
      a->sin_family = AF_INET;
      a->sin_port = htons(port);
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      out.push_back(s);
      return 0;
    };
  }
};

// A test CA and a server certificate for "localhost" (CN and SAN) signed by it, from `openssl` at test time.
inline void MakeTestCertificates(const std::string& dir) {
  IsolateTrustStore();
  const std::string script =
      "cd '" + dir +
      "' && "
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem "
      "-subj '/CN=Mail Test CA' -days 2 2>/dev/null && "
      "openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout key.pem -out cert.csr "
      "-subj '/CN=localhost' 2>/dev/null && "
      "printf 'subjectAltName=DNS:localhost\\nbasicConstraints=CA:FALSE\\n' > ext.cnf && "
      "openssl x509 -req -in cert.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2 "
      "-extfile ext.cnf 2>/dev/null";
  if (std::system(script.c_str()) != 0) std::abort();
}

// Starts a program with its output in a file; returns its process id. With `input` the program reads from a
// pipe whose writing end is returned there (some servers stop when their input ends).
inline pid_t Spawn(const std::vector<std::string>& args, const std::string& output, int* input = nullptr) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (input != nullptr && pipe2(fds, O_CLOEXEC) == 0) {
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    *input = fds[1];
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (fds[0] >= 0) close(fds[0]);
  return pid;
}

inline void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
}

// Waits until something accepts connections on the port, at most ten seconds.
inline bool WaitForPort(uint16_t port) {
  for (int i = 0; i < 200; ++i) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(s);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// One accepted connection of the scripted server, plain or TLS. Reads wait at most five seconds.
class TFakePeer {
 public:
  TFakePeer(int fd, SSL* ssl) : FFd(fd), FSsl(ssl) {
    timeval t{5, 0};
    setsockopt(FFd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  }
  // One line without its CR LF; false when the client has gone or five seconds pass.
  bool ReadLine(std::string& line) {
    line.clear();
    for (;;) {
      const size_t nl = FBuffer.find("\r\n");
      if (nl != std::string::npos) {
        line = FBuffer.substr(0, nl);
        FBuffer.erase(0, nl + 2);
        return true;
      }
      char buf[4096];
      const int n = Receive(buf, sizeof buf);
      if (n <= 0) return false;
      FBuffer.append(buf, static_cast<size_t>(n));
    }
  }
  // False once the client has closed its end.
  bool Send(const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const size_t piece = std::min<size_t>(data.size() - done, 1 << 16);
      const ssize_t n = FSsl != nullptr ? SSL_write(FSsl, data.data() + done, static_cast<int>(piece))
                                        : send(FFd, data.data() + done, piece, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  // Blocks until the client closes, at most five seconds.
  void WaitForClose() {
    char buf[4096];
    while (Receive(buf, sizeof buf) > 0) {
    }
  }

 private:
  int Receive(char* buf, size_t size) {
    if (FSsl != nullptr) return SSL_read(FSsl, buf, static_cast<int>(size));
    return static_cast<int>(recv(FFd, buf, size, 0));
  }

  int FFd;
  SSL* FSsl;
  std::string FBuffer;
};

// A POP3 server on 127.0.0.1 that runs `script` for each connection, one at a time, and records every line
// the clients sent.
class TFakePop3Server {
 public:
  using TScript = std::function<void(TFakePeer&, TFakePop3Server&)>;

  // With `certificates` (a folder from MakeTestCertificates) the server speaks TLS from the first byte.
  explicit TFakePop3Server(TScript script, const std::string& certificates = "")
      : FScript(std::move(script)) {
    signal(SIGPIPE, SIG_IGN);  // a TLS write to a closed connection must fail, not end the test
    if (!certificates.empty()) {
      FContext = SSL_CTX_new(TLS_server_method());
      if (SSL_CTX_use_certificate_chain_file(FContext, (certificates + "/cert.pem").c_str()) != 1 ||
          SSL_CTX_use_PrivateKey_file(FContext, (certificates + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
        std::abort();
      }
    }
    FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    listen(FListener, 8);
    FThread = std::thread([this] { Run(); });
  }
  ~TFakePop3Server() {
    FStop = true;
    shutdown(FListener, SHUT_RDWR);
    FThread.join();
    close(FListener);
    if (FContext != nullptr) SSL_CTX_free(FContext);
  }
  uint16_t Port() const { return FPort; }
  int Connections() const { return FConnections; }
  std::vector<std::string> Received() {
    std::lock_guard<std::mutex> lock(FMutex);
    return FReceived;
  }
  // Reads one command line and records it.
  bool Expect(TFakePeer& peer, std::string& line) {
    if (!peer.ReadLine(line)) return false;
    std::lock_guard<std::mutex> lock(FMutex);
    FReceived.push_back(line);
    return true;
  }
  // The usual opening: greeting, USER and PASS accepted.
  bool Login(TFakePeer& peer) {
    std::string line;
    return peer.Send("+OK ready\r\n") && Expect(peer, line) && peer.Send("+OK\r\n") && Expect(peer, line) &&
           peer.Send("+OK logged in\r\n");
  }

 private:
  void Run() {
    while (!FStop) {
      pollfd p{FListener, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++FConnections;
      SSL* ssl = nullptr;
      if (FContext != nullptr) {
        ssl = SSL_new(FContext);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) != 1) {
          SSL_free(ssl);
          close(fd);
          continue;
        }
      }
      TFakePeer peer(fd, ssl);
      FScript(peer, *this);
      if (ssl != nullptr) SSL_free(ssl);
      close(fd);
    }
  }

  TScript FScript;
  SSL_CTX* FContext = nullptr;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FConnections{0};
  std::mutex FMutex;
  std::vector<std::string> FReceived;
  std::thread FThread;
};

// `openssl s_server` on 127.0.0.1 with the given certificate and extra options, until destroyed.
class TOpensslServer {
 public:
  TOpensslServer(const std::string& dir, std::vector<std::string> options)
      : FPort(FreePort()), FLog(dir + "/s_server-" + std::to_string(FPort) + ".log") {
    std::vector<std::string> args = {
        "openssl", "s_server",        "-accept", "127.0.0.1:" + std::to_string(FPort),
        "-cert",   dir + "/cert.pem", "-key",    dir + "/key.pem"};
    args.insert(args.end(), options.begin(), options.end());
    FPid = Spawn(args, FLog, &FInput);
    WaitForPort(FPort);
  }
  ~TOpensslServer() {
    Stop(FPid);
    if (FInput >= 0) close(FInput);
  }
  uint16_t Port() const { return FPort; }
  std::string Log() const { return ReadFile(FLog); }

 private:
  uint16_t FPort;
  std::string FLog;
  int FInput = -1;
  pid_t FPid = -1;
};

// A dovecot serving POP3 (plain and implicit TLS) on 127.0.0.1 from a folder of its own, never as root: as
// root it runs as nobody through setpriv. Users user1..user9 share the password given; their mails are files
// in `MailDir(user)/new`.
class TDovecot {
 public:
  TDovecot(const std::string& password) {
    const bool root = geteuid() == 0;
    FUser = root ? "nobody" : Capture("id -un");
    FGroup = root ? "nogroup" : Capture("id -gn");
    const std::string uid = root ? "65534" : std::to_string(geteuid());
    const std::string gid = root ? "65534" : std::to_string(getegid());
    const std::string d = FFolder.Path();
    MakeTestCertificates(d);
    FPop3 = FreePort();
    FPop3s = FreePort();
    std::string users;
    for (int i = 1; i <= 9; ++i) users += "user" + std::to_string(i) + ":{PLAIN}" + password + "\n";
    WriteFile(d + "/passwd", users);
    const std::string conf =
        "base_dir = " + d +
        "/run\n"
        "state_dir = " +
        d +
        "/state\n"
        "log_path = " +
        d +
        "/dovecot.log\n"
        "protocols = pop3\n"
        "listen = 127.0.0.1\n"
        "ssl = yes\n"
        "ssl_cert = <" +
        d +
        "/cert.pem\n"
        "ssl_key = <" +
        d +
        "/key.pem\n"
        "disable_plaintext_auth = no\n"
        "auth_failure_delay = 0\n"
        "auth_verbose = yes\n"
        "default_internal_user = " +
        FUser +
        "\n"
        "default_internal_group = " +
        FGroup +
        "\n"
        "default_login_user = " +
        FUser +
        "\n"
        "mail_location = maildir:" +
        d +
        "/mail/%u\n"
        "passdb {\n  driver = passwd-file\n  args = " +
        d +
        "/passwd\n}\n"
        "userdb {\n  driver = static\n  args = uid=" +
        uid + " gid=" + gid + " home=" + d +
        "/home/%u\n}\n"
        // No growing pause after failed logins from one address: the tests fail logins on purpose.
        "service anvil {\n  chroot =\n  unix_listener anvil-auth-penalty {\n    mode = 0\n  }\n}\n"
        "service pop3-login {\n  chroot =\n"
        "  inet_listener pop3 {\n    port = " +
        std::to_string(FPop3) +
        "\n  }\n"
        "  inet_listener pop3s {\n    port = " +
        std::to_string(FPop3s) +
        "\n    ssl = yes\n  }\n}\n"
        "service auth-worker {\n  user = $default_internal_user\n}\n";
    WriteFile(d + "/dovecot.conf", conf);
    for (int i = 1; i <= 9; ++i) {
      std::filesystem::create_directories(MailDir("user" + std::to_string(i)) + "/new");
      std::filesystem::create_directories(MailDir("user" + std::to_string(i)) + "/cur");
      std::filesystem::create_directories(MailDir("user" + std::to_string(i)) + "/tmp");
    }
    if (root && std::system(("chown -R nobody:nogroup '" + d + "'").c_str()) != 0) std::abort();
    std::vector<std::string> args = {"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"};
    if (root) {
      args.insert(args.begin(), {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    }
    FPid = Spawn(args, d + "/dovecot.out");
    FReady = WaitForGreeting(FPop3);
  }
  ~TDovecot() { Stop(FPid); }

  bool Ready() const { return FReady; }
  uint16_t Pop3Port() const { return FPop3; }
  uint16_t Pop3sPort() const { return FPop3s; }
  std::string Folder() const { return FFolder.Path(); }
  std::string MailDir(const std::string& user) const { return FFolder.Path() + "/mail/" + user; }
  std::string Log() const {
    return ReadFile(FFolder.Path() + "/dovecot.log") + ReadFile(FFolder.Path() + "/dovecot.out");
  }
  // Places a mail in the user's mailbox, readable by the server.
  void Deliver(const std::string& user, const std::string& name, const std::string& text) const {
    const std::string path = MailDir(user) + "/new/" + name;
    WriteFile(path, text);
    if (geteuid() == 0 && chown(path.c_str(), 65534, 65534) != 0) std::abort();
  }
  size_t MailCount(const std::string& user) const {
    size_t n = 0;
    for (const char* sub : {"/new", "/cur"}) {
      for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(MailDir(user) + sub)) ++n;
    }
    return n;
  }

 private:
  static std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
      char buf[256];
      while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
      pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Ready when the port answers "+OK".
  static bool WaitForGreeting(uint16_t port) {
    for (int i = 0; i < 200; ++i) {
      const int s = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(port);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      char buf[3] = {};
      pollfd p{s, POLLIN, 0};
      const bool ok = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && poll(&p, 1, 2000) > 0 &&
                      recv(s, buf, 3, MSG_WAITALL) == 3 && std::string(buf, 3) == "+OK";
      close(s);
      if (ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  TTempFolder FFolder;
  std::string FUser, FGroup;
  uint16_t FPop3 = 0, FPop3s = 0;
  pid_t FPid = -1;
  bool FReady = false;
};

// One dovecot for a test suite, started by the suite's SetUpTestSuite through StartDovecot (its start is the slow
// part); each test uses users of its own.
class DovecotSuite : public ::testing::Test {
 protected:
  static void StartDovecot(const std::string& password) { Server = std::make_unique<TDovecot>(password); }
  static void TearDownTestSuite() { Server.reset(); }
  void SetUp() override { ASSERT_TRUE(Server->Ready()) << Server->Log(); }

  static inline std::unique_ptr<TDovecot> Server;
};

}  // namespace norvex::mailtest
