/*
 * Puts TLS on a connected socket, on the server or the client side, and decides whether a client
 * accepts the server's certificate. The server side peeks at the first byte to tell TLS from the
 * plain protocol. The client side does the handshake, then relies either on the configured
 * authorities or on a pin remembered from the first connection. In both cases the wrapper gets its
 * stream only after these steps succeed. Pins live in a file or in a map of the process, and one
 * mutex covers the use of both.
 */
#include "engine/storage/tls_connection.h"

#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "engine/storage/tls_context.h"
#include "engine/storage/tls_settings.h"
#include "engine/storage/tls_stream.h"

namespace norvex {

namespace {

constexpr char kPinSection[] = "[Server Certificates]";

std::mutex& PinLock() {
  static std::mutex lock;
  return lock;
}

// The pins of a process without a pin folder.
std::map<std::string, std::string>& ProcessPins() {
  // Reached only with PinLock held, since the map has no locking of its own.
  static std::map<std::string, std::string> pins;
  return pins;
}

// Carriage returns are stripped too, so a pin file with Windows line ends still matches.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // A blank text has to leave here, because substr raises when its start is npos.
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The file's lines, and the pin of the server among them ("" when none).
std::vector<std::string> ReadPins(const std::string& fileName, const std::string& server, std::string& pin) {
  std::vector<std::string> lines;
  std::ifstream in(fileName);
  std::string line;
  while (std::getline(in, line)) {
    // Each line is kept as it stands, so WritePins can put back comments and the pins of other
    // servers unchanged.
    lines.push_back(line);
    const size_t equals = line.find('=');
    if (pin.empty() && equals != std::string::npos && Trim(line.substr(0, equals)) == server) {
      pin = Trim(line.substr(equals + 1));
    }
  }
  return lines;
}

void WritePins(const std::string& fileName, const std::vector<std::string>& oldLines, const std::string& entry) {
  bool hasSection = false;
  for (const std::string& line : oldLines) hasSection = hasSection || Trim(line) == kPinSection;
  // A new list rather than an insertion at the front, which g++ 12 misreads as out of bounds at -O3.
  std::vector<std::string> lines;
  lines.reserve(oldLines.size() + 2);
  if (!hasSection) lines.emplace_back(kPinSection);
  lines.insert(lines.end(), oldLines.begin(), oldLines.end());
  lines.push_back(entry);
  // Written beside the target so that the rename replaces the file in one step and a reader finds
  // either the old list or the new one. The process id keeps two processes from writing to the
  // same temporary file.
  const std::string temporary = fileName + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::trunc);
    for (const std::string& line : lines) out << line << '\n';
    // Closed by hand so that an error in the last flush shows in the stream's state; the
    // destructor would not report it.
    out.close();
    if (!out) {
      unlink(temporary.c_str());
      throw ENORVEXSocketException("The server's certificate cannot be kept in " + fileName);
    }
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
    unlink(temporary.c_str());
    throw ENORVEXSocketException("The server's certificate cannot be kept in " + fileName);
  }
}

// The texts are short: the engine's error text holds at most 254 characters.
[[noreturn]] void RaiseChanged(const std::string& what) {
  // The argument is the remedy and reads on into the text after it, as in "restart this program if
  // it was replaced on purpose".
  throw ENORVEXTlsTrustException("its certificate changed since the first connection: " + what +
                                 " if it was replaced on purpose, else someone may be intercepting the "
                                 "connection");
}

}  // namespace

void CheckPinnedCertificate(const std::string& folder, const std::string& server, const std::vector<uint8_t>& der) {
  const std::string shown = CertificateFingerprint(der);
  if (shown.empty()) throw ENORVEXTlsTrustException("it shows no certificate");
  // Held from the lookup to the write, so two threads that meet new servers at once cannot
  // overwrite each other's entries.
  std::lock_guard<std::mutex> held(PinLock());
  if (folder.empty()) {
    // Does nothing when the server is already there, so one call both pins a first certificate and
    // finds an earlier one.
    auto [entry, added] = ProcessPins().emplace(server, shown);
    if (!added && entry->second != shown) RaiseChanged("restart this program");
    return;
  }
  const std::string fileName =
      folder + (folder.back() == '/' ? "" : "/") + NORVEX_PINNED_CERTIFICATES_FILE;
  std::string pinned;
  std::vector<std::string> lines = ReadPins(fileName, server, pinned);
  // The file is read again on each call, so deleting a server's line takes effect at its next
  // connection without a restart.
  if (pinned.empty()) {
    WritePins(fileName, lines, server + "=" + shown);
    return;
  }
  if (pinned != shown) {
    RaiseChanged("delete the line " + server + " in " + fileName);
  }
}

bool SecureAcceptedConnection(TNORVEXSocketWrapper& wrapper, const TNORVEXTlsContext& context, bool allowPlain,
                              int32_t timeoutMs, std::string& reason) {
  const int socket = wrapper.Socket();
  if (socket < 0) return false;
  pollfd p{socket, POLLIN, 0};
  uint8_t first = 0;
  if (SocketPoll(&p, 1, timeoutMs) <= 0) {
    reason = "no TLS handshake in time";
    return false;
  }
  // Peeking leaves the byte in the socket, where the handshake or the plain protocol still has to
  // read it.
  if (recv(socket, &first, 1, MSG_PEEK) != 1) {
    // The peer went before its first byte (a port probe does): nothing was refused.
    reason.clear();
    return false;
  }
  if (first != NORVEX_TLS_HANDSHAKE_RECORD) {
    if (!allowPlain) reason = "a connection without TLS refused";
    return allowPlain;
  }
  try {
    wrapper.AttachTls(TNORVEXTlsStream::Accept(context.Handle(), socket, timeoutMs));
    return true;
  } catch (const std::exception& e) {
    // A failed handshake becomes a reason and false, so the caller has just this connection to
    // close and no exception to handle.
    reason = e.what();
    return false;
  }
}

void SecureClientConnection(TNORVEXSocketWrapper& wrapper, const std::string& server, int32_t timeoutMs) {
  // One copy serves the whole call, so a change of the process's settings meanwhile cannot mix two
  // configurations.
  const TNORVEXTlsClientSettings settings = TlsClientSettings();
  if (settings.Plain) return;
  const std::shared_ptr<TNORVEXTlsContext> context = TlsClientContext(settings.CAFile);
  std::unique_ptr<TNORVEXTlsStream> stream;
  try {
    stream = TNORVEXTlsStream::Connect(context->Handle(), wrapper.Socket(), server, timeoutMs);
  } catch (const ENORVEXSocketException& e) {
    // A timeout says nothing about trust, and without an authorities file the failure is no
    // verdict on the certificate, so both go on unchanged.
    if (settings.CAFile.empty() || e.ErrorCode() == NORVEX_SOCKET_ETIMEDOUT) throw;
    throw ENORVEXTlsTrustException("its certificate is not verified by the authorities in " + settings.CAFile +
                                   " (" + e.what() + ")");
  }
  if (settings.CAFile.empty()) {
    // The port is part of the key, so two servers on one host have separate pins.
    CheckPinnedCertificate(settings.PinFolder, server + ":" + std::to_string(wrapper.GetRemotePort()),
                           stream->PeerCertificate());
  }
  // Comes last: if the pin check raises, the stream is destroyed here and the wrapper never sends
  // over it.
  wrapper.AttachTls(std::move(stream));
}

}  // namespace norvex
