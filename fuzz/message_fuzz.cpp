// Feeds arbitrary bytes to a server connection's protocol thread as one incoming message: through Receive
// over a socket pair, then BeginUnpack plain and enciphered, then a greedy walk over the items. The engine
// must answer every input with a result or an engine error, never read or write outside its buffers.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/foundation/memory.h"
#include "engine/server/base_server_thread.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/engine_manager.h"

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

}  // namespace
}  // namespace norvex

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvex;
  static FuzzOwner owner;
  static TNORVEXServerSocketWrapper server;
  static FuzzThread* thread = new FuzzThread(&owner, &server);
  if (size > 65536) return 0;
  thread->Run(data, size);
  return 0;
}
