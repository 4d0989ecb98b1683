/*
 * Carries bytes to and from a mail server over one non-blocking socket, with TLS when asked for.
 * Open resolves the host, connects to the first address that accepts and may run the handshake;
 * WriteAll and ReadLine then do the traffic, ReadLine serving lines from FBuffer and calling Fill
 * when it needs more. StartStep sets the deadline of a step, and Wait polls only for what remains
 * of it. Errors reported to the caller go through Fail, which closes the connection, so it must be
 * opened again afterwards.
 */
#include "hq/mail/mail_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace norvex {
namespace {

constexpr size_t kChunk = 16384;

// Empties OpenSSL's error queue for this thread, joining the entries with "; ". The result is
// empty when nothing was queued, which the handshake reports as a closed connection.
std::string OpenSslErrors() {
  std::string text;
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

bool IsAddress(const std::string& host) {
  in6_addr a6;
  in_addr a4;
  return inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

}  // namespace

int ResolveWithGetaddrinfo(const std::string& host, uint16_t port, std::vector<sockaddr_storage>& addresses) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (rc != 0) return rc;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    sockaddr_storage s{};
    std::memcpy(&s, ai->ai_addr, std::min<size_t>(ai->ai_addrlen, sizeof s));
    addresses.push_back(s);
  }
  freeaddrinfo(list);
  return 0;
}

TMailConnection::~TMailConnection() { Close(); }

void TMailConnection::Close() {
  // The pointers are reset so that Close can run repeatedly, as it does at the start of Open and
  // in the destructor. SSL_free leaves the socket open, because SSL_set_fd does not hand over its
  // ownership. FLineTooLong is kept, so LineTooLong still answers after a failed ReadLine.
  if (FSsl != nullptr) SSL_free(FSsl);
  if (FContext != nullptr) SSL_CTX_free(FContext);
  FSsl = nullptr;
  FContext = nullptr;
  if (FSocket >= 0) close(FSocket);
  FSocket = -1;
  FBuffer.clear();
  FStart = 0;
}

void TMailConnection::Adopt(int socket, int timeoutMs) {
  Close();
  FSocket = socket;
  FTimeoutMs = timeoutMs;
  // A blocking socket would wait inside recv or send, where the deadline has no effect.
  fcntl(FSocket, F_SETFL, fcntl(FSocket, F_GETFL) | O_NONBLOCK);
}

// The text is taken by value, so it is complete before Close frees the TLS objects it may have
// been built from.
bool TMailConnection::Fail(TPop3Error& error, TPop3ErrorKind kind, std::string text) {
  Close();
  error.Kind = kind;
  error.Text = std::move(text);
  return false;
}

bool TMailConnection::Wait(bool forWrite) {
  pollfd p{FSocket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  for (;;) {
    // Recomputed on each turn, so a signal does not restart the clock: with 12000 of 30000 ms
    // used, poll gets 18000. A socket error also makes poll return above 0; the caller's next
    // socket call then meets it.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(FDeadline - std::chrono::steady_clock::now());
    if (left.count() < 0) return false;
    const int rc = poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return false;
  }
}

bool TMailConnection::ConnectSocket(const sockaddr_storage& address, std::string& why) {
  const socklen_t length = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  StartStep();
  FSocket = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (FSocket < 0) {
    why = std::strerror(errno);
    return false;
  }
  if (connect(FSocket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) {
      why = std::strerror(errno);
      Close();
      return false;
    }
    if (!Wait(true)) {
      why = "timed out";
      Close();
      return false;
    }
    // Writable means only that the connection attempt has ended; SO_ERROR tells whether it
    // succeeded.
    int soError = 0;
    socklen_t soLength = sizeof soError;
    getsockopt(FSocket, SOL_SOCKET, SO_ERROR, &soError, &soLength);
    if (soError != 0) {
      why = std::strerror(soError);
      Close();
      return false;
    }
  }
  return true;
}

bool TMailConnection::Open(const TMailConnectionOptions& options, TPop3Error& error) {
  Close();
  FTimeoutMs = options.TimeoutMs;
  std::vector<sockaddr_storage> addresses;
  const int rc = options.Resolve ? options.Resolve(options.Host, options.Port, addresses)
                                 : ResolveWithGetaddrinfo(options.Host, options.Port, addresses);
  if (rc != 0 || addresses.empty()) {
    // A lookup that succeeds with no addresses counts as not found. Codes outside this list, such
    // as the temporary EAI_AGAIN, are reported as Other.
    const bool notFound = rc == EAI_NONAME || rc == EAI_FAIL || rc == EAI_NODATA || rc == 0;
    return Fail(error, notFound ? TPop3ErrorKind::HostNotFound : TPop3ErrorKind::Other,
                "cannot resolve " + options.Host + ": " + (rc != 0 ? gai_strerror(rc) : "no address"));
  }
  std::string why;
  // Each address gets a full time-out of its own. A failed attempt leaves FSocket at -1, which is
  // the test after the loop, and the error text names the reason of the last one.
  for (const sockaddr_storage& a : addresses) {
    if (ConnectSocket(a, why)) break;
  }
  if (FSocket < 0) {
    return Fail(error, TPop3ErrorKind::Other,
                "cannot connect to " + options.Host + " port " + std::to_string(options.Port) + ": " + why);
  }
  if (options.ImplicitTls) return StartTls(options, error);
  return true;
}

bool TMailConnection::StartTls(const TMailConnectionOptions& options, TPop3Error& error) {
  ERR_clear_error();
  FContext = SSL_CTX_new(TLS_client_method());
  if (FContext == nullptr) return Fail(error, TPop3ErrorKind::Other, "TLS unavailable: " + OpenSslErrors());
  SSL_CTX_set_min_proto_version(FContext, TLS1_2_VERSION);
  SSL_CTX_set_verify(FContext, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(FContext);
  if (!options.CaFile.empty() &&
      SSL_CTX_load_verify_locations(FContext, options.CaFile.c_str(), nullptr) != 1) {
    return Fail(error, TPop3ErrorKind::Other,
                "cannot read the CA file " + options.CaFile + ": " + OpenSslErrors());
  }
  FSsl = SSL_new(FContext);
  if (FSsl == nullptr || SSL_set_fd(FSsl, FSocket) != 1) {
    return Fail(error, TPop3ErrorKind::Other, "TLS unavailable: " + OpenSslErrors());
  }
  // A numeric host is matched against the certificate's IP entries. Server name indication is sent
  // for names only, as the TLS standard does not allow addresses there.
  if (IsAddress(options.Host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(FSsl), options.Host.c_str());
  } else {
    SSL_set_tlsext_host_name(FSsl, options.Host.c_str());
    SSL_set1_host(FSsl, options.Host.c_str());
  }
  StartStep();  // the handshake's clock starts after the trusted certificates are loaded
  for (;;) {
    const int rc = SSL_connect(FSsl);
    if (rc == 1) return true;
    const int e = SSL_get_error(FSsl, rc);
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && Wait(e == SSL_ERROR_WANT_WRITE)) continue;
    // Looked at before the general failure text, so that a certificate problem gets its own error
    // kind. When the handshake stops before verification, the result is still X509_V_OK and the
    // code below reports a time-out or other failure.
    const long verify = SSL_get_verify_result(FSsl);
    if (verify != X509_V_OK) {
      return Fail(error, TPop3ErrorKind::CertificateRefused,
                  std::string("server certificate refused: ") + X509_verify_cert_error_string(verify));
    }
    std::string why = e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ? "timed out" : OpenSslErrors();
    return Fail(error, TPop3ErrorKind::Other,
                "TLS handshake failed: " + (why.empty() ? "connection closed" : why));
  }
}

bool TMailConnection::WriteAll(std::string_view data, TPop3Error& error) {
  if (FSocket < 0) return Fail(error, TPop3ErrorKind::Other, "not connected");
  // One deadline covers the whole of the data, however many partial sends it takes.
  StartStep();
  size_t done = 0;
  while (done < data.size()) {
    if (FSsl != nullptr) {
      size_t written = 0;
      const int rc = SSL_write_ex(FSsl, data.data() + done, data.size() - done, &written);
      if (rc == 1) {
        done += written;
        continue;
      }
      // TLS may need to read in order to write, so the wait follows what OpenSSL asks for. The
      // retry passes the same pointer and length, as OpenSSL requires, because done has not moved.
      const int e = SSL_get_error(FSsl, rc);
      if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && Wait(e == SSL_ERROR_WANT_WRITE))
        continue;
      return Fail(error, TPop3ErrorKind::Other, "cannot send to the mail server");
    }
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that could
    // end the process.
    const ssize_t n = send(FSocket, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(true)) {
    } else {
      return Fail(error, TPop3ErrorKind::Other, "cannot send to the mail server");
    }
  }
  return true;
}

bool TMailConnection::Fill(TPop3Error& error) {
  // Returned lines are dropped only once they make up at least half of the buffer, which saves
  // moving the rest on every call.
  if (FStart > 0 && FStart >= FBuffer.size() / 2) {
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
  const size_t old = FBuffer.size();
  // Room is made for a whole chunk, then cut back to the bytes received, or to the old size on
  // failure, so that filler bytes are not taken for input.
  FBuffer.resize(old + kChunk);
  for (;;) {
    size_t got = 0;
    if (FSsl != nullptr) {
      const int rc = SSL_read_ex(FSsl, FBuffer.data() + old, kChunk, &got);
      if (rc != 1) {
        const int e = SSL_get_error(FSsl, rc);
        if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && Wait(e == SSL_ERROR_WANT_WRITE))
          continue;
        FBuffer.resize(old);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          return Fail(error, TPop3ErrorKind::Other, "the mail server did not answer in time");
        }
        return Fail(error, TPop3ErrorKind::Other, "the mail server closed the connection");
      }
    } else {
      const ssize_t n = recv(FSocket, FBuffer.data() + old, kChunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (Wait(false)) continue;
        FBuffer.resize(old);
        return Fail(error, TPop3ErrorKind::Other, "the mail server did not answer in time");
      }
      if (n <= 0) {
        FBuffer.resize(old);
        return Fail(error, TPop3ErrorKind::Other, "the mail server closed the connection");
      }
      got = static_cast<size_t>(n);
    }
    FBuffer.resize(old + got);
    return true;
  }
}

bool TMailConnection::ReadLine(size_t maxLength, std::string& line, TPop3Error& error) {
  FLineTooLong = false;
  if (FSocket < 0) return Fail(error, TPop3ErrorKind::Other, "not connected");
  // Set once for the line, so bytes trickling in do not extend the wait.
  StartStep();
  size_t searched = FStart;
  for (;;) {
    const size_t nl = FBuffer.find('\n', searched);
    // The limit includes the line feed: with a limit of 5, "abcd" and its line feed pass, while
    // five bytes without one fail below. A line feed found beyond the limit fails there too.
    if (nl != std::string::npos && nl + 1 - FStart <= maxLength) {
      line.assign(FBuffer, FStart, nl + 1 - FStart);
      FStart = nl + 1;
      return true;
    }
    if (FBuffer.size() - FStart >= maxLength) {
      FLineTooLong = true;
      return Fail(error, TPop3ErrorKind::Other, "the mail server sent a line longer than allowed");
    }
    // Bytes already searched are not scanned again after the next Fill.
    searched = FBuffer.size();
    const size_t before = FStart;
    if (!Fill(error)) return false;
    // With FStart at 20000 and 30000 bytes held, Fill drops the first 20000 and sets FStart to 0,
    // so searched goes from 30000 to 10000, where the new bytes begin.
    searched -= before - FStart;  // Fill may have moved the unread bytes to the front
  }
}

}  // namespace norvex
