// The server program on a network it cannot trust, as a process of its own: the ports it opens with built-in
// passwords, messages before the login, idle connections by the thousand, a file-size limit and password
// guessing.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/components/query.h"
#include "engine/components/runtime.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/frame_test_support.h"
#include "engine/storage/tls_context.h"
#include "engine/storage/tls_stream.h"
#include "server/service_unit.h"
#include "server/skelder_process_test_support.h"

namespace norvex {
namespace {

using test::FrameReference;
using test::SkelderProcess;
using TClock = std::chrono::steady_clock;

constexpr char kTransportPassword[] = "qelmax7395";

// The local addresses (hexadecimal, as the kernel lists them) of the sockets bound to the port: TCP sockets
// that listen, or UDP sockets.
std::set<std::string> BoundAddresses(const char* table, uint16_t port) {
  std::set<std::string> addresses;
  std::ifstream in(std::string("/proc/net/") + table);
  std::string line;
  std::getline(in, line);
  char hexPort[8];
  std::snprintf(hexPort, sizeof(hexPort), "%04X", port);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, local, remote, state;
    fields >> number >> local >> remote >> state;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != hexPort) continue;
    if (std::string(table) == "tcp" && state != "0A") continue;  // 0A: listening
    addresses.insert(local.substr(0, colon));
  }
  return addresses;
}

// The addresses bound to the port once they are the expected ones, or as they stand after a few seconds: the
// discovery socket moves to every address only after the activation, a moment after the main port accepts.
std::set<std::string> SettledAddresses(const char* table, uint16_t port,
                                       const std::set<std::string>& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::set<std::string> addresses = BoundAddresses(table, port);
  while (addresses != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    addresses = BoundAddresses(table, port);
  }
  return addresses;
}

// A number of the process's status ("VmHWM", "Threads"): kB for sizes.
int64_t ProcessStatus(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key + ":", 0) == 0) return std::stoll(line.substr(key.size() + 1));
  return -1;
}

// A zlib stream of that many zero bytes, made without holding them.
std::vector<uint8_t> DeflatedZeros(size_t count) {
  z_stream z{};
  deflateInit(&z, 9);
  std::vector<uint8_t> zeros(1 << 20, 0);
  std::vector<uint8_t> out;
  uint8_t chunk[65536];
  size_t left = count;
  int flush = Z_NO_FLUSH;
  do {
    const size_t piece = std::min(left, zeros.size());
    z.next_in = zeros.data();
    z.avail_in = static_cast<uInt>(piece);
    left -= piece;
    flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = chunk;
      z.avail_out = sizeof(chunk);
      deflate(&z, flush);
      out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
    } while (z.avail_out == 0);
  } while (flush != Z_FINISH);
  deflateEnd(&z);
  return out;
}

// The server's own TLS around raw messages, as the programs' clients wrap them (any certificate taken).
class TlsLink {
 public:
  explicit TlsLink(uint16_t port) {
    FSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) return;
    try {
      FStream = TNORVEXTlsStream::Connect(TlsClientContext("")->Handle(), FSocket, "127.0.0.1", 10000);
    } catch (const std::exception&) {
      FStream.reset();
    }
  }
  ~TlsLink() {
    FStream.reset();
    if (FSocket >= 0) ::close(FSocket);
  }
  bool Send(const std::vector<uint8_t>& bytes) {
    size_t done = 0;
    while (FStream && done < bytes.size()) {
      const int32_t n = FStream->Send(bytes.data() + done, static_cast<int32_t>(bytes.size() - done), 10000);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return FStream != nullptr;
  }
  // One whole message within the time; empty when none came.
  std::vector<uint8_t> ReadFrame(int timeoutMs) {
    std::vector<uint8_t> frame = Read(20, timeoutMs);
    if (frame.size() < 20) return {};
    int32_t total;
    std::memcpy(&total, frame.data() + 16, 4);
    if (total < 20) return {};
    const std::vector<uint8_t> rest = Read(static_cast<size_t>(total) - 20, timeoutMs);
    frame.insert(frame.end(), rest.begin(), rest.end());
    return frame.size() == static_cast<size_t>(total) ? frame : std::vector<uint8_t>{};
  }

 private:
  std::vector<uint8_t> Read(size_t count, int timeoutMs) {
    std::vector<uint8_t> out(count);
    size_t done = 0;
    const auto deadline = TClock::now() + std::chrono::milliseconds(timeoutMs);
    while (FStream && done < count) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
      if (left <= 0 || !FStream->WaitForData(static_cast<int32_t>(left))) break;
      const int32_t n = FStream->Receive(out.data() + done, static_cast<int32_t>(count - done));
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    out.resize(done);
    return out;
  }

  int FSocket = -1;
  std::unique_ptr<TNORVEXTlsStream> FStream;
};

// A client that speaks raw messages, plain or in TLS: the handshake in clear, then logins with the transport
// cipher's block.
class RawClient {
 public:
  explicit RawClient(uint16_t port, bool tls = false) {
    if (tls) {
      FTls = std::make_unique<TlsLink>(port);
    } else {
      FConnection = std::make_unique<FrameReference::Connection>(port);
    }
  }

  bool Hello() {
    std::vector<uint8_t> hello;
    FrameReference::AppendValue<int64_t>(hello, 44500);
    FrameReference::AppendValue<uint8_t>(hello, 0);
    FrameReference::AppendText(hello, "TILL7");
    FrameReference::AppendValue<uint32_t>(hello, 1);
    const FrameReference::Frame welcome = Ask(0, hello);
    return welcome.Ok && welcome.Code == 0;
  }
  // The login's result code; 65535 when no reply came.
  uint16_t Login(const std::string& user, const std::string& password) {
    const size_t size = (user.size() + password.size() + 2 + 7) / 8 * 8;
    std::vector<uint8_t> block(size, 0);
    block[0] = static_cast<uint8_t>(user.size());
    std::memcpy(block.data() + 1, user.data(), user.size());
    block[1 + user.size()] = static_cast<uint8_t>(password.size());
    std::memcpy(block.data() + 2 + user.size(), password.data(), password.size());
    FrameReference::Cipher(FrameReference::Key(kTransportPassword), block.data(), block.size(), true);
    std::vector<uint8_t> login;
    FrameReference::AppendValue<int32_t>(login, static_cast<int32_t>(size));
    FrameReference::AppendItem(login, block.data(), static_cast<int32_t>(size));
    const FrameReference::Frame answer = Ask(20, login);
    return answer.Ok ? answer.Code : 65535;
  }
  // The plain connection.
  FrameReference::Connection& Connection() { return *FConnection; }

 private:
  FrameReference::Frame Ask(uint16_t code, const std::vector<uint8_t>& body) {
    const std::vector<uint8_t> frame =
        FrameReference::RawFrame(EngineManager().SignatureDigest(), code, body, 0);
    if (FTls)
      return FTls->Send(frame) ? FrameReference::OpenFrame(FTls->ReadFrame(40000)) : FrameReference::Frame{};
    if (!FConnection->Send(frame)) return {};
    return FrameReference::OpenFrame(FConnection->ReadFrame(40000));
  }

  std::unique_ptr<FrameReference::Connection> FConnection;
  std::unique_ptr<TlsLink> FTls;
};

// A TCP connection to the loopback port from the source address; -1 when it could not be made.
int ConnectFrom(const std::string& source, uint16_t port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    close(s);
    return -1;
  }
  return s;
}

// True when the server closed the connection within the wait.
bool ClosedByServer(int s, int waitMs) {
  pollfd p{s, POLLIN, 0};
  if (poll(&p, 1, waitMs) <= 0) return false;
  char byte;
  const ssize_t n = recv(s, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class NetworkGuard : public test::OpenSSLReferenceTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing;
    std::string pattern = (std::filesystem::temp_directory_path() / "skelder_guard_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override {
    std::error_code error;
    std::filesystem::remove_all(Dir, error);
  }
  // Starts the server with the words and fresh ports, the addresses left as the words say; a port taken by
  // another program meanwhile gets one more try on new ports.
  // A server that binds every address may find a port chosen free on loopback taken on another address by a
  // test running beside it: each attempt takes new ports (discovery's too) and reads only its own log
  // records.
  static bool StartOnPorts(SkelderProcess& server, const std::vector<std::string>& words) {
    for (int attempt = 0; attempt < 4; ++attempt) {
      server.MainPort = test::FreeLoopbackPort(SOCK_STREAM);
      server.AdminPort = test::FreeLoopbackPort(SOCK_STREAM);
      server.HelloPort = test::FreeLoopbackPort(SOCK_DGRAM);
      server.SetDiscoveryTarget("127.0.0.1");
      std::vector<std::string> command = words;
      command.push_back("/SP" + std::to_string(server.MainPort));
      command.push_back("/AP" + std::to_string(server.AdminPort));
      if (server.Spawn(command, false) && server.WaitReady()) return true;
      server.Signal(SIGKILL);
      server.WaitExit();
    }
    return false;
  }
  static void WriteSettings(const SkelderProcess& server, const std::string& lines) {
    std::ofstream(server.ProgramDir() / "skelder.ini") << "[Server Parameters]\n" << lines;
  }
  TNORVEXRuntime Runtime;
  std::filesystem::path Dir;
};

TEST_F(NetworkGuard, ServiceWithBuiltInPasswordsListensOnLoopbackOnly) {
  // The words the installed unit starts the program with.
  SkelderProcess installer(Dir, "Service");
  ASSERT_TRUE(installer.SpawnCommand({installer.ProgramFile(), "/install"}));
  ASSERT_EQ(installer.WaitExit(), 0) << installer.Errors();
  const std::string unit = SkelderProcess::ReadText((Dir / "units" / kServiceUnitFileName).string());
  const size_t start = unit.find("ExecStart=");
  ASSERT_NE(start, std::string::npos);
  const std::string command = unit.substr(start, unit.find('\n', start) - start);
  std::vector<std::string> words;
  std::istringstream split(command.substr(command.rfind('"') + 1));
  for (std::string word; split >> word;) words.push_back(word);
  ASSERT_EQ(words, std::vector<std::string>{"/SERVICE"});

  struct Case {
    const char* folder;
    const char* settings;
    bool loopbackOnly;
  };
  const Case cases[] = {
      {"Service", "", true},
      // One password still built in keeps the ports closed to the network.
      {"TwoSet", "Administrator Password=Adm-9f3k2\nServer User Password=Srv-7h1q8\n", true},
      {"AllSet",
       "Administrator Password=Adm-9f3k2\nServer User Password=Srv-7h1q8\n"
       "Application User Password=App-2k8d4\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    SkelderProcess server(Dir, c.folder);
    WriteSettings(server, c.settings);
    if (!StartOnPorts(server, words)) {
      std::string log;
      for (const TNORVEXLogEntry& entry : server.LogEntries()) log += entry.Text + "\n";
      FAIL() << server.Errors() << log;
    }
    const std::set<std::string> loopback = {"0100007F"};
    const std::set<std::string> any = {"00000000"};
    EXPECT_EQ(BoundAddresses("tcp", server.MainPort), c.loopbackOnly ? loopback : any);
    EXPECT_EQ(BoundAddresses("tcp", server.AdminPort), c.loopbackOnly ? loopback : any);
    EXPECT_EQ(SettledAddresses("udp", server.HelloPort, c.loopbackOnly ? loopback : any),
              c.loopbackOnly ? loopback : any);
    const std::string notice = "Listening on 127.0.0.1 only";
    EXPECT_EQ(server.Errors().find(notice) != std::string::npos, c.loopbackOnly) << server.Errors();
    bool logged = false;
    for (const TNORVEXLogEntry& entry : server.LogEntries()) logged |= entry.Text.rfind(notice, 0) == 0;
    EXPECT_EQ(logged, c.loopbackOnly);
    // The users are reached on the loopback address either way.
    EXPECT_TRUE(
        test::OpenSkelderSession(server.MainPort, "SUser", c.folder,
                                 c.loopbackOnly && std::string(c.settings).empty() ? "grobuck" : "Srv-7h1q8")
            ->Active());
  }
}

TEST_F(NetworkGuard, MessagesBeforeLoginStaySmall) {
  SkelderProcess server(Dir);
  // The bombs are raw frames: a connection without TLS is taken here (a TLS-only server refuses it earlier).
  WriteSettings(server, "Allow Plain Connections=1\n");
  ASSERT_TRUE(server.Start()) << server.Errors();
  // First messages whose bodies inflate to 200 MiB (199 KiB as sent) and to 50 MiB (under 64 KiB as sent),
  // from several connections at once: each is refused and its connection closed, nothing is inflated beyond
  // 64 KiB.
  const std::vector<uint8_t> large = DeflatedZeros(size_t{200} << 20);
  const std::vector<uint8_t> small = DeflatedZeros(size_t{50} << 20);
  ASSERT_GT(large.size(), 128u * 1024);
  ASSERT_LT(small.size(), 60u * 1024);
  const TMD5Digest signature = EngineManager().SignatureDigest();
  std::vector<std::unique_ptr<FrameReference::Connection>> bombs;
  for (int i = 0; i < 16; ++i) {
    bombs.push_back(std::make_unique<FrameReference::Connection>(server.MainPort));
    bombs.back()->Send(FrameReference::RawFrame(signature, 0, i % 2 == 0 ? large : small, 9));
  }
  for (auto& bomb : bombs) EXPECT_TRUE(bomb->ClosedWithoutReply(20000));
  EXPECT_LT(ProcessStatus(server.Pid(), "VmHWM"), 200 * 1024);
  // Before the login a large plain message is refused as well; after it the same message is served.
  RawClient early(server.MainPort);
  ASSERT_TRUE(early.Hello());
  std::vector<uint8_t> padding(100 * 1024, 'x');
  std::vector<uint8_t> body;
  FrameReference::AppendItem(body, padding.data(), static_cast<int32_t>(padding.size()));
  early.Connection().Send(FrameReference::RawFrame(signature, 40, body, 0));
  EXPECT_TRUE(early.Connection().ClosedWithoutReply(20000));
  RawClient member(server.MainPort);
  ASSERT_TRUE(member.Hello());
  ASSERT_EQ(member.Login("SUser", "grobuck"), 0);
  member.Connection().Send(FrameReference::RawFrame(signature, 40, body, 0));
  const FrameReference::Frame answer = FrameReference::OpenFrame(member.Connection().ReadFrame(20000));
  EXPECT_TRUE(answer.Ok);
  // A well-behaved client is served afterwards.
  EXPECT_TRUE(test::OpenSkelderSession(server.MainPort, "SUser", "AfterBombs")->Active());
  EXPECT_TRUE(server.Running());
}

TEST_F(NetworkGuard, WellBehavedClientWorksThroughAnIdleFlood) {
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  ASSERT_GE(files.rlim_cur, 4500u) << "the flood needs 4,000 descriptors";
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start()) << server.Errors();
  // 4,000 connections that say nothing, one from each of as many loopback addresses.
  std::vector<int> flood;
  for (int i = 0; i < 4000; ++i) {
    const std::string source = "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(2 + i % 250);
    const int s = ConnectFrom(source, server.MainPort);
    ASSERT_GE(s, 0) << source;
    flood.push_back(s);
    if (i % 1000 == 999) {
      // A client that logs in and asks the server something, while the flood stands.
      auto session = test::OpenSkelderSession(server.MainPort, "SUser", "During" + std::to_string(i));
      EXPECT_TRUE(session->Active());
      std::vector<std::string> names;
      session->GetDatabaseNames(names);
      session->SetActive(false);
    }
  }
  // The idle connections hold no workers: the server has no thread for each of them.
  EXPECT_LT(ProcessStatus(server.Pid(), "Threads"), 200);
  int open = 0;
  for (int s : flood) open += ClosedByServer(s, 0) ? 0 : 1;
  EXPECT_EQ(open, 4000);
  for (int s : flood) close(s);
  EXPECT_TRUE(server.Running());
}

TEST_F(NetworkGuard, UnauthenticatedConnectionsAreBoundedPerAddressAndInTime) {
  SkelderProcess server(Dir);
  WriteSettings(
      server, "Handshake Timeout=1\nUnauthenticated Connections Per Address=32\nAllow Plain Connections=1\n");
  ASSERT_TRUE(server.Start()) << server.Errors();
  // A logged-in client of the address is never one of those closed.
  auto member = std::make_unique<RawClient>(server.MainPort);
  ASSERT_TRUE(member->Hello());
  ASSERT_EQ(member->Login("SUser", "grobuck"), 0);
  std::vector<int> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(ConnectFrom("127.0.0.1", server.MainPort));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  int closedAtOnce = 0;
  for (int s : idle) closedAtOnce += ClosedByServer(s, 0) ? 1 : 0;
  EXPECT_EQ(closedAtOnce, 8);
  // The 32 that stayed are closed once the handshake deadline has passed; so is one that sent half a header.
  RawClient half(server.MainPort);
  half.Connection().Send(std::vector<uint8_t>(10, 0));
  EXPECT_TRUE(half.Connection().ClosedWithoutReply(5000));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  int closedLater = 0;
  for (int s : idle) closedLater += ClosedByServer(s, 0) ? 1 : 0;
  EXPECT_EQ(closedLater, 40);
  for (int s : idle) close(s);
  // The logged-in client goes on.
  std::vector<uint8_t> params;
  for (uint8_t v : {0, 0, 0}) FrameReference::AppendValue<uint8_t>(params, v);
  FrameReference::AppendValue<uint16_t>(params, 0);
  FrameReference::AppendValue<uint8_t>(params, 0);
  FrameReference::AppendValue<uint16_t>(params, 0);
  member->Connection().Send(FrameReference::RawFrame(EngineManager().SignatureDigest(), 40, params, 0));
  const FrameReference::Frame answer = FrameReference::OpenFrame(member->Connection().ReadFrame(10000));
  EXPECT_TRUE(answer.Ok);
  EXPECT_EQ(answer.Code, 0);
}

TEST_F(NetworkGuard, WritePastTheFileSizeLimitFailsLikeAFullDisk) {
  const std::filesystem::path data = Dir / "data";
  std::filesystem::create_directories(data);
  SkelderProcess server(Dir);
  server.MainPort = test::FreeLoopbackPort(SOCK_STREAM);
  server.AdminPort = test::FreeLoopbackPort(SOCK_STREAM);
  // As a service manager's LimitFSIZE sets it: 512 KiB per file.
  ASSERT_TRUE(
      server.SpawnCommand({"/usr/bin/prlimit", "--fsize=524288", "--", server.ProgramFile(),
                           "/SP" + std::to_string(server.MainPort), "/AP" + std::to_string(server.AdminPort),
                           "/SA127.0.0.1", "/AA127.0.0.1"}));
  ASSERT_TRUE(server.WaitReady()) << server.Errors();
  {
    auto admin = test::OpenSkelderSession(server.AdminPort, "Admino", "LimitAdmin", "kwm5394Q640713");
    admin->AddRemoteDatabase("Limited", "Limited data", data.string());
    TDatabaseRights all;
    for (int r = 0; r < 11; ++r) all.Include(static_cast<TDatabaseRight>(r));
    admin->AddRemoteDatabaseUser("Limited", "SUser", all);
    admin->SetActive(false);
  }
  auto remote = test::OpenSkelderSession(server.MainPort, "SUser", "LimitRemote");
  const auto sql = [](const std::string& text) {
    TNORVEXQuery query(nullptr);
    query.SetSessionName("LimitRemote");
    query.SetDatabaseName("Limited");
    query.SetSQLText(text);
    query.ExecSQL();
  };
  sql("CREATE TABLE Big (ID INTEGER, Payload VARCHAR(500), PRIMARY KEY (ID))");
  sql("INSERT INTO Big VALUES (1, '" + std::string(500, 'p') + "')");
  // The table doubles with each statement until its data file passes the limit.
  uint16_t code = 0;
  for (int rows = 1; rows <= 8192 && code == 0; rows *= 2) {
    try {
      sql("INSERT INTO Big SELECT ID + " + std::to_string(rows) + ", Payload FROM Big");
    } catch (const ENORVEXEngineError& e) {
      code = e.FErrorCode;
    }
  }
  EXPECT_EQ(code, 9218);
  // The server runs on and serves.
  EXPECT_TRUE(server.Running());
  EXPECT_TRUE(test::OpenSkelderSession(server.MainPort, "SUser", "AfterLimit")->Active());
  remote->SetActive(false);
}

TEST_F(NetworkGuard, FailedLoginsFromOneAddressAreSlowedDown) {
  // Over TLS, as every client connects by default: the delayed reply, sent while the connection waits without
  // its worker, goes through the connection's TLS, and the connection is served again after it.
  SkelderProcess server(Dir);
  ASSERT_TRUE(server.Start()) << server.Errors();
  RawClient guesser(server.MainPort, true);
  ASSERT_TRUE(guesser.Hello());
  const auto timed = [](RawClient& client, const std::string& password, uint16_t& code) {
    const auto start = TClock::now();
    code = client.Login("SUser", password);
    return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - start).count();
  };
  // A login takes the password's derivation (long in a sanitizer build); "at once" is well below the 4 s the
  // failure after waits of 1 and 2 s would wait.
  constexpr int64_t kAtOnce = 3000;
  uint16_t code = 0;
  // Five failures are answered at once.
  for (int i = 0; i < 5; ++i) {
    EXPECT_LT(timed(guesser, "guess-" + std::to_string(i), code), kAtOnce);
    EXPECT_EQ(code, 11287);
  }
  // Then each failure waits twice as long as the one before, from one second.
  EXPECT_GE(timed(guesser, "guess-5", code), 1000);
  EXPECT_EQ(code, 11287);
  EXPECT_GE(timed(guesser, "guess-6", code), 2000);
  EXPECT_EQ(code, 11287);
  // The right password from the same address is answered at once, and starts the count afresh.
  RawClient till(server.MainPort, true);
  ASSERT_TRUE(till.Hello());
  EXPECT_LT(timed(till, "grobuck", code), kAtOnce);
  EXPECT_EQ(code, 0);
  EXPECT_LT(timed(guesser, "guess-7", code), kAtOnce);
  EXPECT_EQ(code, 11287);
  // Each failure is logged with the address and the user name; no password reaches the log.
  int failures = 0;
  for (const TNORVEXLogEntry& entry : server.LogEntries()) {
    if (entry.Text != "Invalid login") continue;
    ++failures;
    EXPECT_EQ(entry.ClientAddress, "127.0.0.1");
    EXPECT_EQ(entry.ClientUser, "SUser");
  }
  EXPECT_EQ(failures, 8);
  EXPECT_EQ(SkelderProcess::ReadText(server.LogFile()).find("guess-"), std::string::npos);
}

}  // namespace
}  // namespace norvex
