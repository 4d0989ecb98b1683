/*
 * Builds, damages and carries the bytes that the fuzzer exchanges with the server. A Link is one
 * client connection, plain or in TLS, whose reads tell a silent server from a closed one. Frame
 * lays out a valid message and Mutate spoils it at the offsets Frame uses: total size at 16,
 * compression at 20, code at 21, body size at 23, body from 27. MutatingProxy stands between a
 * session and the server: one thread accepts, and each connection gets a pump thread that cuts the
 * requests into frames, may change them and returns the answers as they come.
 */
#include "fuzz/server_fuzz_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>

#include "engine/storage/engine_manager.h"

namespace norvex {
namespace fuzz {

namespace {

using Clock = std::chrono::steady_clock;

// Does nothing where four bytes don't fit, so Mutate can call it on a frame that an earlier step
// has cut short.
void PutI32(Bytes& bytes, size_t at, int32_t value) {
  if (at + 4 <= bytes.size()) std::memcpy(bytes.data() + at, &value, 4);
}

int32_t GetI32(const Bytes& bytes, size_t at) {
  int32_t value = 0;
  if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
  return value;
}

// Lengths and counts that sit on the edges readers get wrong.
int32_t EdgeValue(std::mt19937_64& random, int32_t size) {
  // Several values follow the frame at hand: for a size of 48 they include 47, 48 and 49. The 26
  // to 28 lie around the length of the header.
  const int32_t values[] = {0,           1,          -1,     7,          8,       26,        27,
                            28,          size - 1,   size,   size + 1,   65535,   65536,     65537,
                            1 << 24,     256 << 20,  (256 << 20) + 1,    INT32_MAX, INT32_MIN, -27};
  if (random() % 4 == 0) return static_cast<int32_t>(random());
  return values[random() % std::size(values)];
}

}  // namespace

SSL_CTX* ClientContext() {
  // Made once, on first use, even when several threads arrive together; all TLS links share it and
  // it is never freed.
  static SSL_CTX* context = [] {
    SSL_CTX* made = SSL_CTX_new(TLS_client_method());
    // The handshake goes through with whatever certificate the server shows, so none has to be
    // prepared.
    SSL_CTX_set_verify(made, SSL_VERIFY_NONE, nullptr);
    return made;
  }();
  return context;
}

// Never raises: if any step fails, everything is released and FSocket is -1, which the other
// methods take as closed.
Link::Link(const std::string& source, uint16_t port, bool tls) {
  FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (FSocket < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  inet_pton(AF_INET, source.c_str(), &address.sin_addr);
  const int on = 1;
  // Small writes leave at once instead of being gathered, which sending byte by byte depends on.
  setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
  // Two seconds for each blocking read or write, those of the TLS handshake included, so that a
  // silent server can't hold a fuzz thread forever.
  timeval limit{2, 0};
  setsockopt(FSocket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  setsockopt(FSocket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  // Binding without a port fixes only the source address, by which the server tells clients apart.
  // The same structure is then refilled with the target.
  bool ok = bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  ok = ok && connect(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (ok && tls) {
    FSsl = SSL_new(ClientContext());
    ok = FSsl != nullptr && SSL_set_fd(FSsl, FSocket) == 1 && SSL_connect(FSsl) == 1;
  }
  if (!ok) {
    if (FSsl != nullptr) SSL_free(FSsl);
    FSsl = nullptr;
    close(FSocket);
    FSocket = -1;
  }
}

Link::~Link() {
  if (FSsl != nullptr) SSL_free(FSsl);
  if (FSocket >= 0) close(FSocket);
}

bool Link::Send(const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size && FSocket >= 0) {
    const size_t step = size - done;
    // SSL_write takes an int, so a larger block goes out in several turns of the loop.
    const ssize_t n = FSsl != nullptr ? SSL_write(FSsl, data + done, static_cast<int>(std::min<size_t>(step, INT_MAX)))
                                      : send(FSocket, data + done, step, MSG_NOSIGNAL);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return done == size;
}

// Returns the number of bytes read, 0 when the connection is closed or broken, and -1 when nothing
// has come yet. Pump and Drain end on 0 and go on after -1.
ssize_t Link::Receive(uint8_t* buffer, size_t size, int timeoutMs) {
  if (FSocket < 0) return 0;
  // Bytes that OpenSSL has already decrypted don't make the socket readable, so polling would miss
  // them.
  if (FSsl == nullptr || SSL_pending(FSsl) == 0) {
    pollfd p{FSocket, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return -1;
  }
  if (FSsl != nullptr) {
    const int n = SSL_read(FSsl, buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)));
    if (n > 0) return n;
    const int error = SSL_get_error(FSsl, n);
    return error == SSL_ERROR_WANT_READ ? -1 : 0;
  }
  const ssize_t n = recv(FSocket, buffer, size, 0);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return -1;
  return n < 0 ? 0 : n;
}

void Link::Drain(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  uint8_t buffer[16384];
  while (Clock::now() < deadline) {
    // The remaining time is worked out anew each turn, so a server that keeps sending can't
    // stretch the wait much past the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (Receive(buffer, sizeof(buffer), static_cast<int>(std::max<int64_t>(left, 0))) == 0) return;
  }
}

void Link::Shutdown() {
  // Ends both directions without a TLS closing message; the descriptor stays open until the
  // destructor.
  if (FSocket >= 0) shutdown(FSocket, SHUT_RDWR);
}

Bytes Frame(uint16_t code, const Bytes& body, uint8_t compression) {
  // Rounds header and body up to a multiple of 8, the rest being zeros: a body of 10 bytes gives
  // 37, so a frame of 40.
  const size_t total = (27 + body.size() + 7) / 8 * 8;
  Bytes frame(total, 0);
  std::memcpy(frame.data(), NORVEX_DEFAULT_SIGNATURE_DIGEST.v, 16);
  PutI32(frame, 16, static_cast<int32_t>(total));
  frame[20] = compression;
  std::memcpy(frame.data() + 21, &code, 2);
  PutI32(frame, 23, static_cast<int32_t>(body.size()));
  if (!body.empty()) std::memcpy(frame.data() + 27, body.data(), body.size());
  return frame;
}

Bytes RandomBytes(std::mt19937_64& random, size_t size) {
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes Mutate(Bytes frame, std::mt19937_64& random) {
  // One to three changes follow one another on the same frame. Each case checks the length again
  // because an earlier one may have cut it, even to nothing.
  const int steps = 1 + static_cast<int>(random() % 3);
  for (int step = 0; step < steps; ++step) {
    const int32_t size = static_cast<int32_t>(frame.size());
    switch (random() % 9) {
      case 0:  // a few bytes flipped past the digest
        // The first 16 bytes stay as they are, so the message still carries the signature and
        // isn't refused for that alone.
        for (int i = 0; i < 4 && frame.size() > 16; ++i)
          frame[16 + random() % (frame.size() - 16)] ^= static_cast<uint8_t>(1u << (random() % 8));
        break;
      case 1:
        PutI32(frame, 16, EdgeValue(random, size));
        break;
      case 2:
        PutI32(frame, 23, EdgeValue(random, size - 27));
        break;
      case 3:
        if (frame.size() >= 23) {
          const uint16_t code = static_cast<uint16_t>(random() % 2 == 0 ? random() % 1200 : random());
          std::memcpy(frame.data() + 21, &code, 2);
        }
        break;
      case 4: {
        const uint8_t levels[] = {0, 1, 5, 6, 9, 10, 11, 16, 60, 61, 66, 99, 200, 255};
        if (frame.size() > 20) frame[20] = levels[random() % std::size(levels)];
        break;
      }
      case 5:  // the frame cut short; its total size still claims the rest
        frame.resize(random() % (frame.size() + 1));
        break;
      case 6: {  // junk after the frame
        const Bytes junk = RandomBytes(random, random() % 200);
        frame.insert(frame.end(), junk.begin(), junk.end());
        break;
      }
      case 7:  // an item length or count in the body
        // The offset stays within the last place where four bytes fit: a frame of 40 gives 27 to
        // 36.
        if (frame.size() > 31) PutI32(frame, 27 + random() % (frame.size() - 30), EdgeValue(random, size));
        break;
      default:  // a byte of the body replaced
        if (frame.size() > 27) frame[27 + random() % (frame.size() - 27)] = static_cast<uint8_t>(random());
        break;
    }
  }
  return frame;
}

MutatingProxy::MutatingProxy(uint16_t target, const std::string& source, bool tls, uint64_t seed, double chance,
                             Counters& counters)
    : FTarget(target), FSource(source), FTls(tls), FChance(chance), FCounters(counters), FRandom(seed) {
  FListener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one, which is read back below. Listening starts before
  // the constructor returns, so a session can connect right away.
  bind(FListener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  listen(FListener, 8);
  socklen_t length = sizeof(address);
  getsockname(FListener, reinterpret_cast<sockaddr*>(&address), &length);
  FPort = ntohs(address.sin_port);
  FAccepter = std::thread([this] { Accept(); });
}

MutatingProxy::~MutatingProxy() {
  FStop = true;
  // The accepting thread goes first: once it has ended, no pump can be added and the list can be
  // walked without its lock.
  FAccepter.join();
  for (std::thread& pump : FPumps) pump.join();
  close(FListener);
}

void MutatingProxy::Accept() {
  while (!FStop) {
    pollfd p{FListener, POLLIN, 0};
    // Waits 50 ms at most, so that the stop flag is noticed soon.
    if (poll(&p, 1, 50) != 1) continue;
    const int client = accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::lock_guard<std::mutex> held(FPumpsLock);
    FPumps.emplace_back([this, client] { Pump(client); });
  }
}

void MutatingProxy::Pump(int client) {
  Link server(FSource, FTarget, FTls);
  ++FCounters.Connections;
  if (FTls && server.Open()) ++FCounters.TlsConnections;
  Bytes pending;
  std::optional<Clock::time_point> replyDue;
  bool open = server.Open();
  uint8_t buffer[65536];
  // Takes the next frame the session sent, whole, from the pending bytes; raw bytes when no frame fits.
  const auto nextFrame = [&pending]() -> Bytes {
    // The total size ends at byte 20; until then the length of the frame can't be known.
    if (pending.size() < 20) return {};
    const int32_t total = GetI32(pending, 16);
    size_t take = pending.size();
    // With 100 bytes pending, a size of 40 takes 40 and leaves 60, a size of 120 waits for more,
    // and a size of 5 sends all 100 on as they are.
    if (total >= 27 && total <= (64 << 20)) {
      if (pending.size() < static_cast<size_t>(total)) return {};
      take = static_cast<size_t>(total);
    }
    Bytes frame(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(take));
    return frame;
  };
  while (open && !FStop) {
    // A changed message can leave the server waiting for bytes that never come. Three seconds
    // after the last frame without an answer the connection is dropped, so the session's call
    // fails instead of hanging.
    if (replyDue && Clock::now() > *replyDue) break;
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, 20) == 1) {
      const ssize_t n = recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      pending.insert(pending.end(), buffer, buffer + n);
      for (Bytes frame = nextFrame(); open && !frame.empty(); frame = nextFrame()) {
        ++FCounters.Messages;
        int how = 0;  // 0 as sent, 1 mutated, 2 in slow pieces, 3 cut
        uint64_t pick = 0;
        {
          std::lock_guard<std::mutex> held(FRandomLock);
          if (Mutating && std::uniform_real_distribution<double>(0, 1)(FRandom) < FChance) {
            const uint64_t r = FRandom() % 20;
            // Of 20 values, 0 and 1 send slowly, 2 cuts and the other 17 mutate.
            how = r < 2 ? 2 : r < 3 ? 3 : 1;
            if (how == 1) frame = Mutate(std::move(frame), FRandom);
          }
          // Drawn while the lock is held and used after it, so that slow sending doesn't hold up
          // other pumps that need the generator.
          pick = FRandom();
        }
        if (how != 0) ++FCounters.MutatedMessages;
        if (how == 2) {
          for (size_t at = 0; open && at < frame.size();) {
            const size_t piece = std::min<size_t>(frame.size() - at, 1 + pick % 64);
            open = server.Send(frame.data() + at, piece);
            at += piece;
            std::this_thread::sleep_for(std::chrono::milliseconds(5 + pick % 25));
          }
        } else if (how == 3) {
          // Sends anything from nothing to the whole frame, then ends the connection.
          server.Send(frame.data(), pick % (frame.size() + 1));
          open = false;
        } else {
          open = server.Send(frame);
        }
        replyDue = Clock::now() + std::chrono::seconds(3);
      }
    }
    // Doesn't wait: the poll on the client above already paces the loop at 20 ms.
    const ssize_t n = server.Receive(buffer, sizeof(buffer), 0);
    if (n == 0) break;
    if (n > 0) {
      replyDue.reset();
      if (send(client, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
  }
  // Both sides see the end, whichever of them caused it. The client's descriptor belongs to this
  // thread and is closed here, the server's by the Link.
  server.Shutdown();
  shutdown(client, SHUT_RDWR);
  close(client);
}

}  // namespace fuzz
}  // namespace norvex
