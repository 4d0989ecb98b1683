#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/socket_wrapper.h"

namespace norvex {

class TNORVEXTlsContext;

// Securing the connections of the server ports: the server side right after accept (on the worker that serves
// the connection), the client side right after connect. Both sides speak TLS 1.3 unless the process's settings
// (tls_settings.h) allow plain connections.

// The time (ms) a new connection has to send its first byte and complete the TLS handshake, where its listener
// sets no handshake deadline of its own.
inline constexpr int32_t NORVEX_TLS_HANDSHAKE_TIMEOUT = 10000;

// The first byte of a TLS connection (a handshake record). The plain protocol starts with the engine's signature
// digest (0x82 for the default signature); a plain client whose digest began with this byte would be taken for
// TLS and refused.
inline constexpr uint8_t NORVEX_TLS_HANDSHAKE_RECORD = 0x16;

// The name of the pinned certificates file in a folder.
inline constexpr char NORVEX_PINNED_CERTIFICATES_FILE[] = "ServerCertificates.ini";

// Raised when a server's certificate is not the one trusted for it. The message completes "The database server
// at ... is not trusted: " and says what to do.
class ENORVEXTlsTrustException : public ENORVEXSocketException {
 public:
  using ENORVEXSocketException::ENORVEXSocketException;
};

// Server side: waits up to the time for the first byte; a TLS hello gets the handshake with the context, any
// other first byte is a plain connection, kept only when plain connections are allowed. False when the
// connection is to be closed (no byte in time, a failed handshake, a refused plain connection); the reason
// then says why, and is empty when the peer closed the connection before its first byte.
bool SecureAcceptedConnection(TNORVEXSocketWrapper& wrapper, const TNORVEXTlsContext& context, bool allowPlain,
                              int32_t timeoutMs, std::string& reason);

// Client side, after the TCP connect to the server (its host name or address as the caller gave it): the TLS
// handshake within the time, then the server's certificate checked against the pin for "server:port" (or by the
// authorities), as the process's client settings say; nothing for a plain client. Raises
// ENORVEXSocketException on a failed handshake and ENORVEXTlsTrustException on a certificate not trusted.
void SecureClientConnection(TNORVEXSocketWrapper& wrapper, const std::string& server, int32_t timeoutMs);

// Checks a server's certificate against its pin, kept in the folder's pinned certificates file or, without a
// folder, for the life of the process; the first certificate of a server is pinned. Raises
// ENORVEXTlsTrustException for another certificate, and ENORVEXSocketException when the file cannot be written.
void CheckPinnedCertificate(const std::string& folder, const std::string& server, const std::vector<uint8_t>& der);

}  // namespace norvex
