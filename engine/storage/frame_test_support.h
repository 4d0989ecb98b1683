#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/foundation/md5.h"
#include "engine/storage/cipher_test_support.h"
#include "engine/storage/tls_settings.h"

namespace norvex {
namespace test {

// The reference peer writes the protocol's frames itself, without TLS. While at least one scope lives, the
// process's servers also take plain connections (the tests' are on loopback) and its clients connect plain; the
// last scope to go puts the settings back.
class PlainTransportScope {
 public:
  PlainTransportScope() {
    std::lock_guard<std::mutex> held(Lock());
    if (Count()++ > 0) return;
    SavedServer() = TlsServerSettings();
    SavedClient() = TlsClientSettings();
    TNORVEXTlsServerSettings server = SavedServer();
    server.AllowPlain = true;
    SetTlsServerSettings(server);
    TNORVEXTlsClientSettings client = SavedClient();
    client.Plain = true;
    SetTlsClientSettings(client);
  }
  ~PlainTransportScope() {
    std::lock_guard<std::mutex> held(Lock());
    if (--Count() > 0) return;
    SetTlsServerSettings(SavedServer());
    SetTlsClientSettings(SavedClient());
  }
  PlainTransportScope(const PlainTransportScope&) = delete;
  PlainTransportScope& operator=(const PlainTransportScope&) = delete;

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static int& Count() {
    static int count = 0;
    return count;
  }
  static TNORVEXTlsServerSettings& SavedServer() {
    static TNORVEXTlsServerSettings saved;
    return saved;
  }
  static TNORVEXTlsClientSettings& SavedClient() {
    static TNORVEXTlsClientSettings saved;
    return saved;
  }
};

// A reference peer of the client/server protocol for tests: it writes and reads messages byte by byte with
// OpenSSL's Blowfish-CBC and stock zlib, never with the engine's codec, so that what the engine sends and
// accepts is checked against an implementation of its own. It can claim any client version. Tests that
// encipher need the OpenSSL legacy provider: their fixture derives from OpenSSLReferenceTest (or
// FrameReferenceTest) and asserts BlowfishAvailable().
struct FrameReference {
  // One message as read: the header fields as sent and the body after inflating.
  struct Frame {
    TMD5Digest Signature{};
    int32_t TotalSize = 0;
    uint8_t Compression = 0;
    uint16_t Code = 0;
    int32_t ParamSize = 0;
    std::vector<uint8_t> Body;  // plain body
    bool Ok = false;            // deciphered and inflated
  };

  // ---- Items ----
  static void AppendItem(std::vector<uint8_t>& body, const void* bytes, int32_t count) {
    uint8_t length[4];
    const uint32_t n = static_cast<uint32_t>(count);
    for (int i = 0; i < 4; ++i) length[i] = static_cast<uint8_t>(n >> (8 * i));
    body.insert(body.end(), length, length + 4);
    const auto* p = static_cast<const uint8_t*>(bytes);
    body.insert(body.end(), p, p + count);
  }
  static void AppendText(std::vector<uint8_t>& body, std::string_view text) {
    AppendItem(body, text.data(), static_cast<int32_t>(text.size()));
  }
  template <typename T>
  static void AppendValue(std::vector<uint8_t>& body, T value) {
    uint8_t bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    AppendItem(body, bytes, static_cast<int32_t>(sizeof(T)));
  }
  // A request body written item by item.
  struct Body {
    std::vector<uint8_t> Data;
    template <typename T>
    Body& Value(T value) {
      AppendValue<T>(Data, value);
      return *this;
    }
    Body& I32(int32_t v) { return Value(v); }
    Body& U16(uint16_t v) { return Value(v); }
    Body& U8(uint8_t v) { return Value(v); }
    Body& Text(std::string_view v) {
      AppendText(Data, v);
      return *this;
    }
    Body& Raw(const std::vector<uint8_t>& v) {
      AppendItem(Data, v.data(), static_cast<int32_t>(v.size()));
      return *this;
    }
    // A count, then each name.
    Body& List(const std::vector<std::string>& names) {
      I32(static_cast<int32_t>(names.size()));
      for (const std::string& n : names) Text(n);
      return *this;
    }
    // Bytes that are no well-formed item: a length far past the end.
    Body& Garbage() {
      const uint8_t bad[] = {0xff, 0xff, 0xff, 0x7f, 'x', 'y'};
      Data.insert(Data.end(), std::begin(bad), std::end(bad));
      return *this;
    }
  };
  // The items of a body; ok false when an item runs past the end.
  static std::vector<std::vector<uint8_t>> SplitItems(const std::vector<uint8_t>& body, bool* ok = nullptr) {
    std::vector<std::vector<uint8_t>> items;
    size_t pos = 0;
    bool good = true;
    while (pos < body.size()) {
      if (body.size() - pos < 4) {
        good = false;
        break;
      }
      int32_t length;
      std::memcpy(&length, body.data() + pos, 4);
      pos += 4;
      if (length < 0 || static_cast<size_t>(length) > body.size() - pos) {
        good = false;
        break;
      }
      items.emplace_back(body.begin() + static_cast<std::ptrdiff_t>(pos),
                         body.begin() + static_cast<std::ptrdiff_t>(pos) + length);
      pos += static_cast<size_t>(length);
    }
    if (ok != nullptr) *ok = good;
    return items;
  }
  static std::string Text(const std::vector<uint8_t>& item) { return std::string(item.begin(), item.end()); }
  template <typename T>
  static T Value(const std::vector<uint8_t>& item) {
    T value{};
    EXPECT_EQ(item.size(), sizeof(T));
    if (item.size() == sizeof(T)) std::memcpy(&value, item.data(), sizeof(T));
    return value;
  }

  // ---- zlib and Blowfish ----
  static std::vector<uint8_t> Deflate(const std::vector<uint8_t>& plain, int level) {
    uLongf size = compressBound(static_cast<uLong>(plain.size()));
    std::vector<uint8_t> out(size);
    EXPECT_EQ(compress2(out.data(), &size, plain.data(), static_cast<uLong>(plain.size()), level), Z_OK);
    out.resize(size);
    return out;
  }
  // The inflated stream; ok false when it is not a whole zlib stream.
  static std::vector<uint8_t> Inflate(const uint8_t* data, size_t size, bool* ok) {
    z_stream z{};
    std::vector<uint8_t> out;
    *ok = false;
    if (inflateInit(&z) != Z_OK) return out;
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = static_cast<uInt>(size);
    uint8_t chunk[16384];
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = chunk;
      z.avail_out = sizeof(chunk);
      rc = inflate(&z, Z_NO_FLUSH);
      out.insert(out.end(), chunk, chunk + (sizeof(chunk) - z.avail_out));
      if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;
    }
    inflateEnd(&z);
    *ok = rc == Z_STREAM_END;
    return out;
  }
  static TMD5Digest Key(std::string_view password) {
    return MD5Buffer(password.data(), static_cast<uint32_t>(password.size()));
  }
  // Blowfish-CBC with a zero IV over the whole blocks of the range, in place; the tail stays.
  static void Cipher(const TMD5Digest& key, uint8_t* data, size_t size, bool encrypt) {
    const size_t whole = size / 8 * 8;
    if (whole == 0) return;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[8] = {};
    const int enc = encrypt ? 1 : 0;
    EXPECT_EQ(EVP_CipherInit_ex(ctx, EVP_bf_cbc(), nullptr, nullptr, nullptr, enc), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 16), 1);
    EXPECT_EQ(EVP_CipherInit_ex(ctx, nullptr, nullptr, key.v, iv, enc), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(whole + 8);
    int len = 0;
    int fin = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &len, data, static_cast<int>(whole)), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + len, &fin), 1);
    EVP_CIPHER_CTX_free(ctx);
    EXPECT_EQ(static_cast<size_t>(len + fin), whole);
    std::memcpy(data, out.data(), whole);
  }

  // ---- Messages ----
  // A message whose body travels as given, with the compression byte given: 27-byte header, body, zero
  // padding to a multiple of 8; enciphered from byte 20 on when a key is given.
  static std::vector<uint8_t> RawFrame(const TMD5Digest& signature, uint16_t code,
                                       const std::vector<uint8_t>& sent, uint8_t compression,
                                       const TMD5Digest* key = nullptr) {
    const size_t total = (27 + sent.size() + 7) / 8 * 8;
    std::vector<uint8_t> frame(total, 0);
    std::memcpy(frame.data(), signature.v, 16);
    const int32_t t = static_cast<int32_t>(total);
    const int32_t p = static_cast<int32_t>(sent.size());
    std::memcpy(frame.data() + 16, &t, 4);
    frame[20] = compression;
    std::memcpy(frame.data() + 21, &code, 2);
    std::memcpy(frame.data() + 23, &p, 4);
    if (!sent.empty()) std::memcpy(frame.data() + 27, sent.data(), sent.size());
    if (key != nullptr) Cipher(*key, frame.data() + 20, total - 20, true);
    return frame;
  }
  // The level a body of this size is sent at to a peer of the version.
  static int AppliedLevel(int configured, int64_t peerVersion, size_t bodySize) {
    if (peerVersion >= 41100 && configured != 0) {
      if (bodySize <= 16) return 0;
      if (bodySize <= 1024) return 1;
    }
    return configured;
  }
  // A message as a sender at the configured level writes it for a peer of the version.
  static std::vector<uint8_t> BuildFrame(const TMD5Digest& signature, uint16_t code,
                                         const std::vector<uint8_t>& body, int configured,
                                         int64_t peerVersion, const TMD5Digest* key = nullptr) {
    const int applied = AppliedLevel(configured, peerVersion, body.size());
    const uint8_t byte = static_cast<uint8_t>(applied == configured ? applied : applied + 10 * configured);
    return RawFrame(signature, code, applied == 0 ? body : Deflate(body, applied), byte, key);
  }
  // Deciphers (with a key) and inflates one whole message.
  static Frame OpenFrame(std::vector<uint8_t> bytes, const TMD5Digest* key = nullptr) {
    Frame f;
    if (bytes.size() < 27) return f;
    if (key != nullptr) Cipher(*key, bytes.data() + 20, bytes.size() - 20, false);
    std::memcpy(f.Signature.v, bytes.data(), 16);
    std::memcpy(&f.TotalSize, bytes.data() + 16, 4);
    f.Compression = bytes[20];
    std::memcpy(&f.Code, bytes.data() + 21, 2);
    std::memcpy(&f.ParamSize, bytes.data() + 23, 4);
    if (f.ParamSize < 0 || static_cast<size_t>(f.ParamSize) > bytes.size() - 27) return f;
    const int applied = f.Compression < 10 ? f.Compression : f.Compression % 10;
    if (applied == 0) {
      f.Body.assign(bytes.begin() + 27, bytes.begin() + 27 + f.ParamSize);
      f.Ok = true;
    } else {
      f.Body = Inflate(bytes.data() + 27, static_cast<size_t>(f.ParamSize), &f.Ok);
    }
    return f;
  }

  // ---- A connection ----
  // A blocking loopback client socket.
  class Connection {
   public:
    explicit Connection(int port) : FPlain(std::make_unique<PlainTransportScope>()) {
      FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(static_cast<uint16_t>(port));
      addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(FSocket, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(FSocket);
        FSocket = -1;
      }
      if (FSocket >= 0) {
        int one = 1;
        ::setsockopt(FSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      }
    }
    // Takes over a connected socket (the accepted end of a scripted server).
    struct Adopt {};
    Connection(Adopt, int socket) : FSocket(socket) {}
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool Connected() const { return FSocket >= 0; }
    void Close() {
      if (FSocket >= 0) ::close(FSocket);
      FSocket = -1;
    }
    bool Send(const std::vector<uint8_t>& bytes, size_t from = 0, size_t count = SIZE_MAX) {
      count = std::min(count, bytes.size() - from);
      size_t done = 0;
      while (done < count) {
        const ssize_t n = ::send(FSocket, bytes.data() + from + done, count - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
      }
      return true;
    }
    // Exactly count bytes within the time; fewer when the peer closed or the time ran out.
    std::vector<uint8_t> Read(size_t count, int timeoutMs) {
      std::vector<uint8_t> out;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      while (out.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fd{FSocket, POLLIN, 0};
        if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
        uint8_t chunk[65536];
        const ssize_t n = ::recv(FSocket, chunk, std::min(sizeof(chunk), count - out.size()), 0);
        if (n <= 0) break;
        out.insert(out.end(), chunk, chunk + n);
      }
      return out;
    }
    // One whole message as it came over the wire (still enciphered); empty when none came in time.
    std::vector<uint8_t> ReadFrame(int timeoutMs = 5000) {
      std::vector<uint8_t> head = Read(20, timeoutMs);
      if (head.size() < 20) return {};
      int32_t total;
      std::memcpy(&total, head.data() + 16, 4);
      if (total < 20 || total > (1 << 30)) return {};
      std::vector<uint8_t> rest = Read(static_cast<size_t>(total) - 20, timeoutMs);
      if (rest.size() != static_cast<size_t>(total) - 20) return {};
      head.insert(head.end(), rest.begin(), rest.end());
      return head;
    }
    // True when the peer closes the connection within the time without sending a byte.
    bool ClosedWithoutReply(int timeoutMs = 5000) {
      pollfd fd{FSocket, POLLIN, 0};
      if (::poll(&fd, 1, timeoutMs) <= 0) return false;
      uint8_t byte;
      // A peer that closes with request bytes unread resets the connection.
      const ssize_t n = ::recv(FSocket, &byte, 1, 0);
      return n == 0 || (n < 0 && errno == ECONNRESET);
    }
    // True when nothing arrives within the time and the connection is still open.
    bool Silent(int timeoutMs) {
      pollfd fd{FSocket, POLLIN, 0};
      return ::poll(&fd, 1, timeoutMs) == 0;
    }

   private:
    std::unique_ptr<PlainTransportScope> FPlain;  // none for an adopted (accepted) socket
    int FSocket = -1;
  };
};

// A scripted server for client tests: it listens on a loopback port the kernel chooses, accepts connections
// one after another on its own thread and plays the script with each (the connection number counts from 0),
// so a test fixes exactly which bytes, stalls and closes a client meets. The script speaks through
// FrameReference, never through the engine's codec; the connection closes when the script returns. A script
// that waits must be bounded by its own time-outs.
class ScriptedFrameServer {
 public:
  using Script = std::function<void(FrameReference::Connection& peer, int connection)>;

  explicit ScriptedFrameServer(Script script) : FScript(std::move(script)) {
    FListener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(FListener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(::listen(FListener, 8), 0);
    socklen_t length = sizeof(addr);
    ::getsockname(FListener, reinterpret_cast<sockaddr*>(&addr), &length);
    FPort = ntohs(addr.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  // Waits for the script of every connection made so far to end.
  ~ScriptedFrameServer() {
    FStop = true;
    FThread.join();
    ::close(FListener);
  }
  ScriptedFrameServer(const ScriptedFrameServer&) = delete;
  ScriptedFrameServer& operator=(const ScriptedFrameServer&) = delete;

  int Port() const { return FPort; }
  // Connections accepted so far.
  int Accepted() const { return FAccepted.load(); }

 private:
  void Run() {
    for (;;) {
      pollfd fd{FListener, POLLIN, 0};
      // A connection still waiting to be accepted gets its script before the server stops.
      if (::poll(&fd, 1, 50) <= 0) {
        if (FStop) return;
        continue;
      }
      const int socket = ::accept(FListener, nullptr, nullptr);
      if (socket < 0) continue;
      const int number = FAccepted++;
      FrameReference::Connection peer(FrameReference::Connection::Adopt{}, socket);
      FScript(peer, number);
    }
  }

  PlainTransportScope FPlain;
  Script FScript;
  int FListener = -1;
  int FPort = 0;
  std::atomic<bool> FStop{false};
  std::atomic<int> FAccepted{0};
  std::thread FThread;
};

// A fixture for tests that speak to the engine through the reference peer.
class FrameReferenceTest : public OpenSSLReferenceTest {};

}  // namespace test
}  // namespace norvex
