#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace norvex {

enum class TPop3ErrorKind {
  None,
  LoginRefused,        // "-ERR" to USER or PASS
  HostNotFound,        // the name did not resolve
  CertificateRefused,  // the server's certificate failed verification or did not match the host
  Other,
};

struct TPop3Error {
  TPop3ErrorKind Kind = TPop3ErrorKind::None;
  std::string Text;
};

// Turns a host name and port into addresses to try in order. Returns 0 or a getaddrinfo error code (EAI_*).
using TMailResolver =
    std::function<int(const std::string& host, uint16_t port, std::vector<sockaddr_storage>& addresses)>;

int ResolveWithGetaddrinfo(const std::string& host, uint16_t port, std::vector<sockaddr_storage>& addresses);

struct TMailConnectionOptions {
  std::string Host;
  uint16_t Port = 110;
  bool ImplicitTls = false;  // TLS from the first byte
  std::string CaFile;        // trusted beside the system's default certificates; empty for those alone
  int TimeoutMs = 30000;     // the longest any one step may take: connecting to an address, the handshake, a
                             // write, or one line of a reply arriving whole
  TMailResolver Resolve;     // empty: getaddrinfo
};

// One TCP connection, plain or TLS, with line reads whose length and waiting time are bounded. TLS is 1.2 or
// later, the certificate chain is verified and must name the host (its IP form when the host is an address).
// Not thread-safe.
class TMailConnection {
 public:
  TMailConnection() = default;
  TMailConnection(const TMailConnection&) = delete;
  TMailConnection& operator=(const TMailConnection&) = delete;
  ~TMailConnection();

  // Tries every address of the host in turn; with TLS the handshake completes before this returns.
  bool Open(const TMailConnectionOptions& options, TPop3Error& error);
  // Takes over a connected stream socket (plain), e.g. one end of a socket pair.
  void Adopt(int socket, int timeoutMs);
  bool IsOpen() const { return FSocket >= 0; }
  bool WriteAll(std::string_view data, TPop3Error& error);
  // One line with its line feed. Fails when `maxLength` bytes pass without a line feed, when the peer closes,
  // or when nothing arrives within the time-out; the connection is then closed.
  bool ReadLine(size_t maxLength, std::string& line, TPop3Error& error);
  // True when the last ReadLine failed for want of a line feed within its length.
  bool LineTooLong() const { return FLineTooLong; }
  // Ends the connection at once, without a word to the peer.
  void Close();

 private:
  bool ConnectSocket(const sockaddr_storage& address, std::string& why);
  bool StartTls(const TMailConnectionOptions& options, TPop3Error& error);
  // Starts the clock of one step.
  void StartStep() { FDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeoutMs); }
  // Waits for the socket to become readable or writable; false when the step's time is up.
  bool Wait(bool forWrite);
  bool Fill(TPop3Error& error);
  bool Fail(TPop3Error& error, TPop3ErrorKind kind, std::string text);

  int FSocket = -1;
  SSL_CTX* FContext = nullptr;
  SSL* FSsl = nullptr;
  int FTimeoutMs = 30000;
  std::chrono::steady_clock::time_point FDeadline;
  std::string FBuffer;  // received bytes not yet returned, from FStart on
  size_t FStart = 0;
  bool FLineTooLong = false;
};

}  // namespace norvex
