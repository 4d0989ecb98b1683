#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

namespace norvex {

// One connection's TLS over a connected TCP descriptor, which it switches to non-blocking: every wait is a poll
// on the descriptor, so a foreign thread's shutdown of the descriptor ends any wait at once (the TLS layer then
// sees the end of the connection), and no call waits longer than its caller allows. OpenSSL reads ahead: what
// the descriptor held when a record was read (at most one read buffer, about 16 KiB) may wait inside the stream,
// as Pending says; nothing else is buffered.
//
// Threads: the owner of the connection only. The stream never closes the descriptor.
class TNORVEXTlsStream {
 public:
  ~TNORVEXTlsStream();
  TNORVEXTlsStream(const TNORVEXTlsStream&) = delete;
  TNORVEXTlsStream& operator=(const TNORVEXTlsStream&) = delete;

  // The handshake of either side within the time (ms). A failure raises ENORVEXSocketException: 10060 on
  // "SSL_accept"/"SSL_connect" when the time ran out, else the reason OpenSSL gives.
  static std::unique_ptr<TNORVEXTlsStream> Accept(SSL_CTX* context, int socket, int32_t timeoutMs);
  static std::unique_ptr<TNORVEXTlsStream> Connect(SSL_CTX* context, int socket, const std::string& serverName,
                                                   int32_t timeoutMs);

  // As send: the bytes taken (some, never more than count), or -1 with errno set. Waits for room at most the
  // time (ms) each time it waits; running out sets ETIMEDOUT.
  int32_t Send(const void* buffer, int32_t count, int32_t timeoutMs);
  // As a blocking recv: the bytes delivered, 0 when the peer closed, -1 with errno set.
  int32_t Receive(void* buffer, int32_t count);
  // True when Receive will not wait: plain bytes are ready, or the connection ended or failed. False when no
  // whole record came within the time (ms).
  bool WaitForData(int32_t timeoutMs);
  // True when the stream holds bytes read from the descriptor that Receive has not delivered yet: they no
  // longer show as readable on the descriptor.
  bool Pending() const;
  // Sends the close alert when the descriptor takes it at once; never waits.
  void Close();

  // The DER bytes of the peer's certificate; empty when it showed none.
  std::vector<uint8_t> PeerCertificate() const;
  // OpenSSL's verdict on the peer's certificate chain (X509_V_OK when verified).
  long VerifyResult() const;

 private:
  TNORVEXTlsStream(SSL* ssl, int socket) : FSSL(ssl), FSocket(socket) {}
  // Runs the handshake; false with the reason when it failed or the time ran out.
  bool Handshake(int32_t timeoutMs, std::string& reason, bool& timedOut);

  SSL* FSSL;
  int FSocket;
};

// The text of OpenSSL's most recent errors on this thread (cleared), or the fallback when there are none.
std::string TlsErrorText(const std::string& fallback);

}  // namespace norvex
