#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/tls_settings.h"

typedef struct ssl_ctx_st SSL_CTX;

namespace norvex {

// An OpenSSL context for TLS 1.3 only, shared by the connections made with it.
class TNORVEXTlsContext {
 public:
  explicit TNORVEXTlsContext(SSL_CTX* context) : FContext(context) {}
  ~TNORVEXTlsContext();
  TNORVEXTlsContext(const TNORVEXTlsContext&) = delete;
  TNORVEXTlsContext& operator=(const TNORVEXTlsContext&) = delete;

  SSL_CTX* Handle() const { return FContext; }

 private:
  SSL_CTX* FContext;
};

// The server's context for the settings: the certificate and key of the files, or the process's own in-memory
// self-signed certificate when no file is named. Raises ENORVEXSocketException with the reason when the files
// cannot be read or do not belong together.
std::shared_ptr<TNORVEXTlsContext> TlsServerContext(const TNORVEXTlsServerSettings& settings);

// The client's context: it verifies the server against the authorities of the file when one is named (failing
// the handshake otherwise); without one it takes any certificate, which the caller then checks against its pin.
std::shared_ptr<TNORVEXTlsContext> TlsClientContext(const std::string& caFile);

// Makes a self-signed certificate (an EC P-256 key, valid 20 years, subject and issuer CN=commonName) and writes
// it and its key as PEM to the two files, each created with mode 0600 and never over an existing file. Raises
// std::runtime_error with the reason.
void MakeSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile,
                               const std::string& commonName);

// The SHA-256 of a DER certificate as upper-case hexadecimal pairs separated by ':'.
std::string CertificateFingerprint(const std::vector<uint8_t>& der);

}  // namespace norvex
