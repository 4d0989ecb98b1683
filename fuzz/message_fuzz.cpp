// Feeds arbitrary bytes to a server connection's protocol thread as one incoming message: through Receive
// over a socket pair, then BeginUnpack plain and enciphered, then a greedy walk over the items. The engine
// must answer every input with a result or an engine error, never read or write outside its buffers.
//
// Inputs that begin with "SESS" are requests of a logged-in session instead: two bytes choose a main-port
// code (a code of the main port as it is, any other number one of them by its remainder), the rest is the
// request's body, sent to a real server over loopback. The session has its database "Fuzz" (handle 1) and its
// in-memory database (handle 2) open. Every request must be answered, or the connection closed, within
// seconds; callbacks that wait are answered with zeros.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/server/base_server_thread.h"
#include "engine/server/server_manager.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"
#include "engine/storage/tls_settings.h"

namespace norvex {
namespace {

struct FuzzOwner : TNORVEXServerThreadOwner {
  TNORVEXEngineManager engine;
  void* state = nullptr;
  int32_t stateSize = 0;

  FuzzOwner() {
    // A small cap keeps hostile bodies from inflating into the fuzzer's memory limit.
    engine.FMaxMessageSize = 1 << 20;
    const TMD5Digest key = MD5Buffer("fuzz", 4);
    engine.CryptoInit(key.v, 16, state, stateSize);
  }
  ~FuzzOwner() override { DeAllocMem(state); }
  TNORVEXEngineManager& Engine() override { return engine; }
  int32_t Timeout() override { return 1; }
  const void* EncryptionData() override { return state; }
  int32_t EncryptionDataSize() override { return stateSize; }
  void LogEvent(const TNORVEXLogEntry&) override {}
};

// A protocol thread that is never started: the fuzzer drives its steps on its own thread.
class FuzzThread : public TNORVEXBaseServerThread {
 public:
  FuzzThread(FuzzOwner* owner, TNORVEXServerSocketWrapper* server) : TNORVEXBaseServerThread(owner, server) {}

  void Run(const uint8_t* data, size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return;
    ClientConnect(new TNORVEXServerClientSocketWrapper(fds[0], ServerSocketWrapper()));
    Initialize();
    // The input is small enough for the socket's buffer: written whole, then the end of the stream.
    size_t done = 0;
    while (done < size) {
      const ssize_t n = ::send(fds[1], data + done, size - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    if (Receive() == 1) {
      int32_t total;
      std::memcpy(&total, Request().Data() + 16, 4);
      const std::vector<uint8_t> message(Request().Data(), Request().Data() + total);
      Walk();
      // The same message again as an enciphered one.
      std::memcpy(Request().Data(), message.data(), message.size());
      FClientEncrypted = true;
      FInitializingConnection = false;
      Walk();
    }
    // Straight into the reader, without the receiver's checks.
    Request().Grow(static_cast<int64_t>(size) + 1);
    if (size > 0) std::memcpy(Request().Data(), data, size);
    FClientEncrypted = false;
    FInitializingConnection = true;
    Walk();
    Reset();
    ClientSocketWrapper()->Disconnect();
    ::close(fds[1]);
  }

 private:
  void Walk() {
    try {
      if (!BeginUnpack()) return;
      while (Request().RemainingSize() > 0) Request().SkipUnpack();
    } catch (const ENORVEXEngineError&) {
      // A refused item or body is the expected answer to most inputs.
    }
  }
};

// The codes of the main port's request table.
constexpr uint16_t kMainPortCodes[] = {
    0,   1,   10,  20,   30,   40,   41,   50,   60,   70,   80,   90,   100,  110,  120,  130,  131,  132,
    133, 140, 150, 160,  170,  180,  190,  200,  210,  220,  230,  240,  250,  260,  270,  280,  290,  300,
    310, 320, 330, 340,  350,  360,  370,  380,  390,  400,  410,  420,  430,  440,  450,  451,  470,  480,
    490, 500, 510, 520,  530,  540,  550,  560,  570,  580,  590,  600,  610,  620,  630,  640,  650,  660,
    670, 680, 690, 700,  710,  720,  730,  740,  750,  760,  770,  780,  790,  800,  810,  820,  830,  840,
    900, 901, 990, 1090, 1100, 1240, 1250, 1251, 1270, 1280, 1290, 1300, 1310, 1320, 1330, 1340, 1350, 1360};

constexpr uint16_t kCallbackResult = 11284;
constexpr int kAnswerMs = 10000;

// A server with one logged-in client connection, made once and kept for the whole run.
class SessionServer {
 public:
  SessionServer() {
    char pattern[] = "/tmp/norvex-fuzz-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) ::abort();
    FDir = made;
    // The folder goes with the process: nothing of a run stays behind.
    static std::string folder = FDir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(folder, ignored);
    });
    std::filesystem::create_directories(FDir + "/db");
    FEngine.Initialize("norvex.lck");
    FEngine.FIsServer = true;
    FEngine.FReadLockTimeout = 1;
    FEngine.FWriteLockTimeout = 1;
    FEngine.FTransLockTimeout = 1;
    TNORVEXServerSettings settings;
    settings.ServerName = "FUZZSRV";
    settings.MainAddress = "127.0.0.1";
    settings.MainThreadCacheSize = 1;
    settings.AdminAddress = "127.0.0.1";
    settings.EncryptionPassword = "fuzz transport";
    settings.ConfigFileName = FDir + "/fuzz.scf";
    settings.ConfigPassword = "fuzz config";
    TNORVEXServerManagerOptions options;
    options.Engine = &FEngine;
    options.VerifierIterations = 1;
    // The fuzzer writes the protocol's frames itself, without TLS, on loopback.
    TNORVEXTlsServerSettings tls;
    tls.AllowPlain = true;
    SetTlsServerSettings(tls);
    FManager = std::make_unique<TNORVEXServerManager>(settings, std::move(options));
    bool directoryError = false;
    FManager->Config().AddUser("fuzz", "pw", "", false, 1000);
    FManager->Config().AddDatabase("Fuzz", "", FDir + "/db", directoryError);
    FManager->Config().AddDatabaseUser("Fuzz", "fuzz", 2047);
    FManager->StartMainServer();
    FPort = FManager->MainServer().ServerSocketWrapper()->GetLocalPort();
  }

  void Serve(uint16_t code, const uint8_t* body, size_t size) {
    if (FSocket < 0 && !Connect()) ::abort();
    if (!Send(code, body, size)) {
      Close();
      return;
    }
    // A ping has no reply; a logout none either, the connection just ends.
    if (code == 1) return;
    Await();
  }

 private:
  static void AppendItem(std::vector<uint8_t>& body, const void* bytes, size_t count) {
    const auto n = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<uint8_t>(n >> (8 * i)));
    const auto* p = static_cast<const uint8_t*>(bytes);
    body.insert(body.end(), p, p + count);
  }

  bool Send(uint16_t code, const uint8_t* body, size_t size) {
    const size_t total = (27 + size + 7) / 8 * 8;
    std::vector<uint8_t> frame(total, 0);
    std::memcpy(frame.data(), FEngine.SignatureDigest().v, 16);
    const auto t = static_cast<int32_t>(total);
    const auto p = static_cast<int32_t>(size);
    std::memcpy(frame.data() + 16, &t, 4);
    std::memcpy(frame.data() + 21, &code, 2);
    std::memcpy(frame.data() + 23, &p, 4);
    if (size > 0) std::memcpy(frame.data() + 27, body, size);
    size_t done = 0;
    while (done < frame.size()) {
      const ssize_t n = ::send(FSocket, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // 1: the count bytes arrived; 0: the connection ended; a request left without an answer aborts the run.
  int Read(uint8_t* out, size_t count) {
    size_t done = 0;
    while (done < count) {
      pollfd fd{FSocket, POLLIN, 0};
      if (::poll(&fd, 1, kAnswerMs) <= 0) ::abort();
      const ssize_t n = ::recv(FSocket, out + done, count - done, 0);
      if (n <= 0) return 0;
      done += static_cast<size_t>(n);
    }
    return 1;
  }

  // One message: its code and body; false when the connection ended.
  bool ReadMessage(uint16_t& code, std::vector<uint8_t>& body) {
    uint8_t head[27];
    if (Read(head, 20) == 0) return false;
    int32_t total;
    std::memcpy(&total, head + 16, 4);
    if (total < 32 || total > (1 << 28)) ::abort();
    std::vector<uint8_t> rest(static_cast<size_t>(total) - 20);
    if (Read(rest.data(), rest.size()) == 0) return false;
    std::memcpy(head + 20, rest.data(), 7);
    std::memcpy(&code, head + 21, 2);
    int32_t paramSize;
    std::memcpy(&paramSize, head + 23, 4);
    if (head[20] != 0 || paramSize < 0 || paramSize > total - 27) ::abort();
    body.assign(rest.begin() + 7, rest.begin() + 7 + paramSize);
    return true;
  }

  // Reads up to the request's reply, answering callbacks that wait with zeros.
  void Await() {
    for (;;) {
      uint16_t code = 0;
      std::vector<uint8_t> body;
      if (!ReadMessage(code, body)) {
        Close();
        return;
      }
      if (code != kCallbackResult) return;
      uint16_t type = 0;
      if (body.size() >= 6) std::memcpy(&type, body.data() + 4, 2);
      // Progress, stepped progress and log lines expect no answer.
      if (type == 2 || type == 4 || type == 5) continue;
      std::vector<uint8_t> answer;
      const uint8_t zero = 0;
      AppendItem(answer, &zero, 1);
      AppendItem(answer, &zero, 1);
      if (!Send(780, answer.data(), answer.size())) {
        Close();
        return;
      }
    }
  }

  // A request and its reply's code; 0xffff when the connection ended.
  uint16_t Ask(uint16_t code, const std::vector<uint8_t>& body, std::vector<uint8_t>* reply = nullptr) {
    if (!Send(code, body.data(), body.size())) return 0xffff;
    uint16_t result = 0;
    std::vector<uint8_t> received;
    if (!ReadMessage(result, received)) return 0xffff;
    if (reply != nullptr) *reply = std::move(received);
    return result;
  }

  bool Connect() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(FPort));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return false;
    int one = 1;
    ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::vector<uint8_t> hello;
    const int64_t version = 44500;
    const uint8_t plain = 0;
    const uint32_t thread = 1;
    AppendItem(hello, &version, 8);
    AppendItem(hello, &plain, 1);
    AppendItem(hello, "FUZZ", 4);
    AppendItem(hello, &thread, 4);
    if (Ask(0, hello) != 0) return false;
    // The login block, enciphered with the transport cipher as a client does.
    std::vector<uint8_t> block(16, 0);
    block[0] = 4;
    std::memcpy(block.data() + 1, "fuzz", 4);
    block[5] = 2;
    std::memcpy(block.data() + 6, "pw", 2);
    std::vector<uint8_t> state(
        static_cast<const uint8_t*>(FManager->EncryptionData()),
        static_cast<const uint8_t*>(FManager->EncryptionData()) + FManager->EncryptionDataSize());
    FEngine.CryptoReset(state.data());
    FEngine.Encrypt(state.data(), block.data(), static_cast<int32_t>(block.size()));
    std::vector<uint8_t> login;
    const int32_t blockSize = static_cast<int32_t>(block.size());
    AppendItem(login, &blockSize, 4);
    AppendItem(login, block.data(), block.size());
    // A request 840 of an earlier input may have changed the password.
    FManager->Config().ModifyUserPassword("fuzz", "pw");
    if (Ask(20, login) != 0) return false;
    for (const char* name : {"Fuzz", "Memory"}) {
      std::vector<uint8_t> open;
      AppendItem(open, name, std::strlen(name));
      AppendItem(open, &plain, 1);
      if (Ask(60, open) != 0) return false;
    }
    return true;
  }

  void Close() {
    if (FSocket >= 0) ::close(FSocket);
    FSocket = -1;
  }

  std::string FDir;
  TNORVEXEngineManager FEngine;
  std::unique_ptr<TNORVEXServerManager> FManager;
  int FPort = 0;
  int FSocket = -1;
};

void ServeSessionRequest(const uint8_t* data, size_t size) {
  static SessionServer* server = new SessionServer();
  uint16_t code = static_cast<uint16_t>(data[0] | (data[1] << 8));
  const uint16_t* end = std::end(kMainPortCodes);
  if (std::find(std::begin(kMainPortCodes), end, code) == end)
    code = kMainPortCodes[code % std::size(kMainPortCodes)];
  server->Serve(code, data + 2, size - 2);
}

}  // namespace
}  // namespace norvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  if (size >= 6 && std::memcmp(data, "SESS", 4) == 0) {
    ServeSessionRequest(data + 4, size - 4);
    return 0;
  }
  static FuzzOwner owner;
  static TNORVEXServerSocketWrapper server;
  static FuzzThread* thread = new FuzzThread(&owner, &server);
  if (size > 65536) return 0;
  thread->Run(data, size);
  return 0;
}
