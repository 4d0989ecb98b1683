/*
 * Builds the OpenSSL contexts that server and client connections are made from, and makes
 * self-signed certificates. A server's key and certificate come from PEM files or are generated in
 * memory, and both ways end in ServerContext, which installs and checks the pair. The in-memory
 * server context and the latest client context are cached under mutexes and shared; a file-based
 * server context is built anew on each call. Failing to build a context raises an exception with
 * OpenSSL's error text.
 */
#include "engine/storage/tls_context.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>

#include "engine/storage/socket_wrapper.h"
#include "engine/storage/tls_stream.h"

namespace norvex {

namespace {

// Frees both objects on every way out, early returns and exceptions included; the free functions
// accept null, so a half-filled pair is fine.
struct TKeyAndCertificate {
  EVP_PKEY* Key = nullptr;
  X509* Certificate = nullptr;
  ~TKeyAndCertificate() {
    EVP_PKEY_free(Key);
    X509_free(Certificate);
  }
};

// A fresh EC key and a self-signed certificate over it; false when OpenSSL fails.
bool MakeSelfSigned(const std::string& commonName, TKeyAndCertificate& made) {
  made.Key = EVP_EC_gen("P-256");
  made.Certificate = X509_new();
  if (made.Key == nullptr || made.Certificate == nullptr) return false;
  X509* c = made.Certificate;
  uint8_t serial[16];
  if (RAND_bytes(serial, sizeof(serial)) != 1) return false;
  serial[0] &= 0x7f;  // a positive serial number
  BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
  const bool serialSet = number != nullptr && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) != nullptr;
  BN_free(number);
  // X.509 versions count from zero, so 2 means version 3.
  if (!serialSet || X509_set_version(c, 2) != 1) return false;
  // Each year is counted as a leap year: 7320 days, or 632,448,000 seconds, which still fits a
  // 32-bit long.
  const long twentyYears = 20L * 366 * 24 * 3600;
  // Validity starts an hour in the past, so a peer whose clock runs slightly behind still accepts
  // the certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(c), -3600) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(c), twentyYears) == nullptr) {
    return false;
  }
  X509_NAME* name = X509_get_subject_name(c);
  // X.509 limits a common name to 64 characters and OpenSSL refuses a longer one; the cut here
  // counts bytes.
  const std::string cn = commonName.empty() ? std::string("database server") : commonName.substr(0, 64);
  if (X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1,
                                 -1, 0) != 1 ||
      X509_set_issuer_name(c, name) != 1 || X509_set_pubkey(c, made.Key) != 1) {
    return false;
  }
  // Signing comes last because the signature covers the fields set above; X509_sign returns the
  // signature's length, hence the test against zero.
  return X509_sign(c, made.Key, EVP_sha256()) > 0;
}

// A context for TLS 1.3 and nothing older, ended connections without the close alert taken as ended.
SSL_CTX* NewContext(const SSL_METHOD* method) {
  SSL_CTX* context = SSL_CTX_new(method);
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
  return context;
}

[[noreturn]] void RaiseContextError(const std::string& what) {
  throw ENORVEXSocketException(what + ": " + TlsErrorText("unknown reason"));
}

std::shared_ptr<TNORVEXTlsContext> ServerContext(EVP_PKEY* key, X509* certificate) {
  auto context = std::make_shared<TNORVEXTlsContext>(NewContext(TLS_server_method()));
  SSL_CTX* c = context->Handle();
  if (c == nullptr) RaiseContextError("The TLS context cannot be made");
  // No session tickets: nothing reaches a client after the handshake that it did not ask for, so a readable
  // connection between requests still means the server closed it.
  SSL_CTX_set_num_tickets(c, 0);
  // The context takes its own references, so the caller still frees its pair. The last check
  // catches a key that does not match the certificate.
  if (SSL_CTX_use_certificate(c, certificate) != 1 || SSL_CTX_use_PrivateKey(c, key) != 1 ||
      SSL_CTX_check_private_key(c) != 1) {
    RaiseContextError("The server's certificate cannot be used");
  }
  return context;
}

// The process's contexts are never freed: OpenSSL's own clean-up at exit may run before a static's destructor.
std::shared_ptr<TNORVEXTlsContext> EphemeralServerContext() {
  static std::mutex lock;
  static auto* context = new std::shared_ptr<TNORVEXTlsContext>();
  std::lock_guard<std::mutex> held(lock);
  // Later calls get the same certificate, so a client that pinned it still matches. A failed
  // attempt throws before the assignment, and the next call tries again.
  if (*context) return *context;
  TKeyAndCertificate made;
  if (!MakeSelfSigned("database server", made)) RaiseContextError("The server's certificate cannot be made");
  *context = ServerContext(made.Key, made.Certificate);
  return *context;
}

// Opens the file for reading as a stdio stream; null when it cannot be opened.
FILE* OpenForReading(const std::string& fileName) { return std::fopen(fileName.c_str(), "rb"); }

// A failed write removes the file, so no truncated PEM stays behind; with O_EXCL, a file that
// already existed is neither overwritten nor unlinked.
void WritePrivateFile(const std::string& fileName, const std::function<bool(FILE*)>& write) {
  const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("Cannot create " + fileName + ": " + std::strerror(errno));
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) {
    close(fd);
    throw std::runtime_error("Cannot write " + fileName);
  }
  const bool written = write(file);
  // fclose is tested first so that it runs even after a failed write; it also flushes, so a full
  // disk may show only here.
  if (std::fclose(file) != 0 || !written) {
    unlink(fileName.c_str());
    throw std::runtime_error("Cannot write " + fileName + ": " + TlsErrorText("write failed"));
  }
}

}  // namespace

TNORVEXTlsContext::~TNORVEXTlsContext() { SSL_CTX_free(FContext); }

std::shared_ptr<TNORVEXTlsContext> TlsServerContext(const TNORVEXTlsServerSettings& settings) {
  if (settings.CertificateFile.empty()) return EphemeralServerContext();
  TKeyAndCertificate loaded;
  if (FILE* file = OpenForReading(settings.CertificateFile)) {
    loaded.Certificate = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
  }
  if (loaded.Certificate == nullptr) {
    RaiseContextError("The server's certificate file " + settings.CertificateFile + " cannot be read");
  }
  // One PEM file may hold both parts: it is opened a second time, and the PEM reader skips blocks
  // of other kinds.
  const std::string keyFile = settings.KeyFile.empty() ? settings.CertificateFile : settings.KeyFile;
  if (FILE* file = OpenForReading(keyFile)) {
    loaded.Key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
  }
  if (loaded.Key == nullptr) RaiseContextError("The server's key file " + keyFile + " cannot be read");
  return ServerContext(loaded.Key, loaded.Certificate);
}

std::shared_ptr<TNORVEXTlsContext> TlsClientContext(const std::string& caFile) {
  static std::mutex lock;
  static auto* context = new std::shared_ptr<TNORVEXTlsContext>();  // never freed, as above
  static auto* contextCAFile = new std::string();
  std::lock_guard<std::mutex> held(lock);
  // Only the context for the last file name is kept. A different name replaces it, while holders
  // of the old shared pointer keep that one alive; the same name does not read the file again.
  if (*context && *contextCAFile == caFile) return *context;
  auto made = std::make_shared<TNORVEXTlsContext>(NewContext(TLS_client_method()));
  SSL_CTX* c = made->Handle();
  if (c == nullptr) RaiseContextError("The TLS context cannot be made");
  if (caFile.empty()) {
    // Any certificate completes the handshake; the connection's owner compares it with the pinned one.
    SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
  } else {
    if (SSL_CTX_load_verify_locations(c, caFile.c_str(), nullptr) != 1) {
      RaiseContextError("The certificate authorities of " + caFile + " cannot be read");
    }
    SSL_CTX_set_verify(c, SSL_VERIFY_PEER, nullptr);
  }
  *context = std::move(made);
  *contextCAFile = caFile;
  return *context;
}

void MakeSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile,
                               const std::string& commonName) {
  TKeyAndCertificate made;
  if (!MakeSelfSigned(commonName, made)) {
    throw std::runtime_error("Cannot make the server's certificate: " + TlsErrorText("unknown reason"));
  }
  // The key goes first. If the certificate then fails, the key file is removed, since a leftover
  // would make the next attempt fail on O_EXCL.
  WritePrivateFile(keyFile, [&](FILE* file) {
    return PEM_write_PrivateKey(file, made.Key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  });
  try {
    WritePrivateFile(certificateFile, [&](FILE* file) { return PEM_write_X509(file, made.Certificate) == 1; });
  } catch (...) {
    unlink(keyFile.c_str());
    throw;
  }
}

// The 32 digest bytes give 64 digits and 31 colons, 95 characters; a byte 0xA7 splits into 10 and
// 7 and becomes A7. A failed digest gives an empty string.
std::string CertificateFingerprint(const std::vector<uint8_t>& der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  static const char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    if (i > 0) text += ':';
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

}  // namespace norvex
