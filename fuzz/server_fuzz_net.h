#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace norvex {
namespace fuzz {

using Bytes = std::vector<uint8_t>;

// What the driver did, summed over its threads.
struct Counters {
  std::atomic<uint64_t> Connections{0};
  std::atomic<uint64_t> Messages{0};         // whole or cut frames and random blocks sent
  std::atomic<uint64_t> MutatedMessages{0};  // of which changed on their way
  std::atomic<uint64_t> Logins{0};           // sessions that logged in through the proxy
  std::atomic<uint64_t> TlsConnections{0};
};

// A TCP connection to a loopback port from a chosen loopback source address, plain or inside TLS (the server's
// certificate is not checked: the driver only needs the bytes to arrive). Sends and receives never block for
// long: the socket has 2 s time-outs.
class Link {
 public:
  Link(const std::string& source, uint16_t port, bool tls);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  bool Open() const { return FSocket >= 0; }
  int Socket() const { return FSocket; }
  bool Send(const uint8_t* data, size_t size);
  bool Send(const Bytes& bytes) { return Send(bytes.data(), bytes.size()); }
  // Reads what is there within the time: the count read, 0 when the peer closed, -1 on time-out or error.
  ssize_t Receive(uint8_t* buffer, size_t size, int timeoutMs);
  // Reads and drops what arrives until the peer closes or the time ends.
  void Drain(int timeoutMs);
  void Shutdown();

 private:
  int FSocket = -1;
  SSL* FSsl = nullptr;
};

// The driver's TLS client context, made once.
SSL_CTX* ClientContext();

// Frames of the protocol: header fields at fixed offsets (digest 0..15, total size 16, compression 20, code 21,
// body size 23, body from 27, padded to a multiple of 8).
Bytes Frame(uint16_t code, const Bytes& body, uint8_t compression = 0);
// A frame whose fields and bytes were changed at random (its length may change too).
Bytes Mutate(Bytes frame, std::mt19937_64& random);
Bytes RandomBytes(std::mt19937_64& random, size_t size);

// A proxy between an in-process client session and the server: it accepts the session's connections on a
// loopback port of its own and forwards each to the server (plain or inside TLS, from the given source address).
// Once Mutating is set, each frame the session sends is changed at random with the given chance, sent slowly
// in pieces, or cut; a connection whose request waits more than 3 s for a reply is cut, so a session that
// broke its own protocol does not wait for its long time-out.
class MutatingProxy {
 public:
  MutatingProxy(uint16_t target, const std::string& source, bool tls, uint64_t seed, double chance,
                Counters& counters);
  ~MutatingProxy();
  MutatingProxy(const MutatingProxy&) = delete;
  MutatingProxy& operator=(const MutatingProxy&) = delete;

  uint16_t Port() const { return FPort; }
  std::atomic<bool> Mutating{false};

 private:
  void Accept();
  void Pump(int client);

  uint16_t FTarget;
  std::string FSource;
  bool FTls;
  double FChance;
  Counters& FCounters;
  std::mt19937_64 FRandom;
  std::mutex FRandomLock;
  int FListener = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FAccepter;
  std::mutex FPumpsLock;
  std::vector<std::thread> FPumps;
};

}  // namespace fuzz
}  // namespace norvex
