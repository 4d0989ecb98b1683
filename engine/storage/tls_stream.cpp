#include "engine/storage/tls_stream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "engine/storage/socket_wrapper.h"

namespace norvex {

namespace {

using Clock = std::chrono::steady_clock;

// Waits until the descriptor is ready for what the TLS layer asked for (a negative time: without limit).
// poll's result: 0 when the time ran out.
int WaitForSocket(int socket, int sslError, int32_t timeoutMs) {
  pollfd p{socket, static_cast<short>(sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
  return SocketPoll(&p, 1, timeoutMs);
}

int32_t MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int32_t>(left) : 0;
}

bool WantsIO(int sslError) { return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE; }

// Sets errno for a failed transfer and answers -1: the descriptor's own error, else a protocol failure.
int32_t TransferError(int sslError, int savedErrno) {
  ERR_clear_error();
  if (sslError == SSL_ERROR_SYSCALL && savedErrno != 0) {
    errno = savedErrno;
  } else if (sslError == SSL_ERROR_SYSCALL) {
    errno = ECONNRESET;
  } else {
    errno = ECONNABORTED;  // a record that does not decrypt, an alert: nothing more can be read
  }
  return -1;
}

// The descriptor's I/O for OpenSSL through send and recv: send with MSG_NOSIGNAL, so that writing to a peer that
// has gone fails with EPIPE instead of raising SIGPIPE (the socket BIO writes with write()).
int SocketWrite(BIO* bio, const char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = send(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int SocketRead(BIO* bio, char* data, int length) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t n = recv(BIO_get_fd(bio, nullptr), data, static_cast<size_t>(length), 0);
    // The stock controls answer BIO_eof from this flag: an end without the close alert is then an end.
    if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

int SocketPuts(BIO* bio, const char* text) { return SocketWrite(bio, text, static_cast<int>(strlen(text))); }

// The socket method's controls (the descriptor, flush and the rest) stay the stock ones.
const BIO_METHOD* NoSignalSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "socket without SIGPIPE");
    const BIO_METHOD* stock = BIO_s_socket();
    BIO_meth_set_write(m, SocketWrite);
    BIO_meth_set_read(m, SocketRead);
    BIO_meth_set_puts(m, SocketPuts);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(stock));
    BIO_meth_set_create(m, BIO_meth_get_create(stock));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(stock));
    return m;
  }();
  return method;
}

SSL* NewConnection(SSL_CTX* context, int socket) {
  const int flags = fcntl(socket, F_GETFL);
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    RaiseSocketError(SocketErrorNumber(errno), "fcntl");
  }
  SSL* ssl = SSL_new(context);
  BIO* bio = BIO_new(NoSignalSocketMethod());
  if (ssl == nullptr || bio == nullptr) {
    SSL_free(ssl);
    BIO_free(bio);
    throw ENORVEXSocketException(TlsErrorText("The TLS connection cannot be made"));
  }
  BIO_set_fd(bio, socket, BIO_NOCLOSE);
  SSL_set_bio(ssl, bio, bio);
  // A partial write returns what one record took, as send does; a retried write may come from a buffer that
  // moved; idle connections give their record buffers back.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER | SSL_MODE_RELEASE_BUFFERS);
  // A record's header and body come in one read, and so do records that arrived together.
  SSL_set_read_ahead(ssl, 1);
  return ssl;
}

std::unique_ptr<TNORVEXTlsStream> Finish(std::unique_ptr<TNORVEXTlsStream> stream, bool done, bool timedOut,
                                         const std::string& reason, const char* api) {
  if (done) return stream;
  if (timedOut) RaiseSocketError(NORVEX_SOCKET_ETIMEDOUT, api);
  throw ENORVEXSocketException("TLS handshake failed: " + reason, SocketErrorNumber(ECONNABORTED), api);
}

}  // namespace

std::string TlsErrorText(const std::string& fallback) {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char line[256];
    ERR_error_string_n(code, line, sizeof(line));
    if (!text.empty()) text += "; ";
    text += line;
  }
  return text.empty() ? fallback : text;
}

TNORVEXTlsStream::~TNORVEXTlsStream() { SSL_free(FSSL); }

std::unique_ptr<TNORVEXTlsStream> TNORVEXTlsStream::Accept(SSL_CTX* context, int socket, int32_t timeoutMs) {
  std::unique_ptr<TNORVEXTlsStream> stream(new TNORVEXTlsStream(NewConnection(context, socket), socket));
  SSL_set_accept_state(stream->FSSL);
  std::string reason;
  bool timedOut = false;
  const bool done = stream->Handshake(timeoutMs, reason, timedOut);
  return Finish(std::move(stream), done, timedOut, reason, "SSL_accept");
}

std::unique_ptr<TNORVEXTlsStream> TNORVEXTlsStream::Connect(SSL_CTX* context, int socket,
                                                            const std::string& serverName, int32_t timeoutMs) {
  std::unique_ptr<TNORVEXTlsStream> stream(new TNORVEXTlsStream(NewConnection(context, socket), socket));
  SSL_set_connect_state(stream->FSSL);
  // The name or address the certificate is checked against when it is verified against authorities.
  in_addr parsed{};
  if (inet_pton(AF_INET, serverName.c_str(), &parsed) == 1) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream->FSSL), serverName.c_str());
  } else if (!serverName.empty()) {
    SSL_set_tlsext_host_name(stream->FSSL, serverName.c_str());
    SSL_set1_host(stream->FSSL, serverName.c_str());
  }
  std::string reason;
  bool timedOut = false;
  const bool done = stream->Handshake(timeoutMs, reason, timedOut);
  return Finish(std::move(stream), done, timedOut, reason, "SSL_connect");
}

bool TNORVEXTlsStream::Handshake(int32_t timeoutMs, std::string& reason, bool& timedOut) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    ERR_clear_error();
    const int rc = SSL_do_handshake(FSSL);
    if (rc == 1) return true;
    const int error = SSL_get_error(FSSL, rc);
    if (!WantsIO(error)) {
      const long verified = SSL_get_verify_result(FSSL);
      reason = verified != X509_V_OK ? X509_verify_cert_error_string(verified)
                                     : TlsErrorText(error == SSL_ERROR_SYSCALL ? "the connection was closed"
                                                                               : "protocol error");
      ERR_clear_error();
      return false;
    }
    const int ready = WaitForSocket(FSocket, error, MillisecondsLeft(deadline));
    if (ready == 0) {
      timedOut = true;
      return false;
    }
    if (ready < 0) {
      reason = "poll failed";
      return false;
    }
  }
}

int32_t TNORVEXTlsStream::Send(const void* buffer, int32_t count, int32_t timeoutMs) {
  if (count <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    size_t written = 0;
    errno = 0;
    if (SSL_write_ex(FSSL, buffer, static_cast<size_t>(count), &written) == 1) {
      return static_cast<int32_t>(written);
    }
    const int savedErrno = errno;
    const int error = SSL_get_error(FSSL, 0);
    if (!WantsIO(error)) return TransferError(error, savedErrno);
    // The same call is made again once the descriptor is ready, as OpenSSL requires.
    const int ready = WaitForSocket(FSocket, error, timeoutMs);
    if (ready == 0) {
      errno = ETIMEDOUT;
      return -1;
    }
    if (ready < 0) return -1;
  }
}

int32_t TNORVEXTlsStream::Receive(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  for (;;) {
    ERR_clear_error();
    size_t read = 0;
    errno = 0;
    if (SSL_read_ex(FSSL, buffer, static_cast<size_t>(count), &read) == 1) return static_cast<int32_t>(read);
    const int savedErrno = errno;
    const int error = SSL_get_error(FSSL, 0);
    if (error == SSL_ERROR_ZERO_RETURN) return 0;
    if (!WantsIO(error)) return TransferError(error, savedErrno);
    // As a blocking recv: without limit, until a whole record is in or the descriptor is shut down.
    if (WaitForSocket(FSocket, error, -1) < 0) return -1;
  }
}

bool TNORVEXTlsStream::WaitForData(int32_t timeoutMs) {
  if (SSL_pending(FSSL) > 0) return true;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  // With nothing taken from the descriptor yet, the wait comes first: a read before it would mostly find
  // nothing and cost a system call for each message awaited.
  int wanted = SSL_has_pending(FSSL) == 1 ? 0 : SSL_ERROR_WANT_READ;
  for (;;) {
    if (wanted != 0) {
      const int ready = WaitForSocket(FSocket, wanted, MillisecondsLeft(deadline));
      if (ready == 0) return false;
      if (ready < 0) return true;
    }
    ERR_clear_error();
    uint8_t byte = 0;
    size_t read = 0;
    if (SSL_peek_ex(FSSL, &byte, 1, &read) == 1) return true;
    const int error = SSL_get_error(FSSL, 0);
    // An end or a failure: Receive reports it at once.
    if (!WantsIO(error)) return true;
    wanted = error;
  }
}

bool TNORVEXTlsStream::Pending() const { return SSL_pending(FSSL) > 0 || SSL_has_pending(FSSL) == 1; }

void TNORVEXTlsStream::Close() {
  ERR_clear_error();
  SSL_shutdown(FSSL);
  ERR_clear_error();
}

std::vector<uint8_t> TNORVEXTlsStream::PeerCertificate() const {
  std::vector<uint8_t> der;
  X509* certificate = SSL_get1_peer_certificate(FSSL);
  if (certificate == nullptr) return der;
  const int length = i2d_X509(certificate, nullptr);
  if (length > 0) {
    der.resize(static_cast<size_t>(length));
    uint8_t* out = der.data();
    i2d_X509(certificate, &out);
  }
  X509_free(certificate);
  return der;
}

long TNORVEXTlsStream::VerifyResult() const { return SSL_get_verify_result(FSSL); }

}  // namespace norvex
