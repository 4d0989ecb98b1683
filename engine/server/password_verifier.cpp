#include "engine/server/password_verifier.h"

// The key derivation hashes with OpenSSL's plain SHA-256 contexts (kept by OpenSSL 3 for compatibility): they
// live on the stack and copy as plain values.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace norvex {

namespace {

constexpr char kMarker[] = "$nvxpbkdf2$";
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
constexpr int32_t kMaxIterations = 10000000;

std::string ToHex(const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool FromHex(const std::string& text, uint8_t* bytes, size_t count) {
  if (text.size() != count * 2) return false;
  for (size_t i = 0; i < count; ++i) {
    const int hi = HexDigit(text[2 * i]);
    const int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

struct Parsed {
  int32_t Iterations = 0;
  std::array<uint8_t, kSaltSize> Salt{};
  std::array<uint8_t, kKeySize> Key{};
};

bool Parse(const std::string& stored, Parsed& parsed) {
  const std::string marker = kMarker;
  if (stored.compare(0, marker.size(), marker) != 0) return false;
  const size_t countEnd = stored.find('$', marker.size());
  if (countEnd == std::string::npos || countEnd == marker.size() || countEnd - marker.size() > 8) return false;
  int32_t count = 0;
  for (size_t i = marker.size(); i < countEnd; ++i) {
    if (stored[i] < '0' || stored[i] > '9') return false;
    count = count * 10 + (stored[i] - '0');
  }
  if (count < 1 || count > kMaxIterations) return false;
  const size_t saltEnd = stored.find('$', countEnd + 1);
  if (saltEnd == std::string::npos) return false;
  if (!FromHex(stored.substr(countEnd + 1, saltEnd - countEnd - 1), parsed.Salt.data(), kSaltSize)) return false;
  if (!FromHex(stored.substr(saltEnd + 1), parsed.Key.data(), kKeySize)) return false;
  parsed.Iterations = count;
  return true;
}

// A library context of the verifiers' own with OpenSSL's default provider: what the rest of the process loads
// or unloads into the global context does not touch it. Made once, kept for the life of the process.
OSSL_LIB_CTX* Context() {
  static OSSL_LIB_CTX* context = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c != nullptr && OSSL_PROVIDER_load(c, "default") == nullptr) {
      OSSL_LIB_CTX_free(c);
      c = nullptr;
    }
    return c;
  }();
  if (context == nullptr) throw std::runtime_error("OpenSSL's default provider cannot be loaded");
  return context;
}

// One HMAC-SHA256 pad state: the hash of the key XOR the pad byte, ready for the message.
SHA256_CTX PadState(const uint8_t* key, size_t keySize, uint8_t pad) {
  uint8_t block[SHA256_CBLOCK];
  for (size_t i = 0; i < sizeof block; ++i) block[i] = static_cast<uint8_t>((i < keySize ? key[i] : 0) ^ pad);
  SHA256_CTX state;
  SHA256_Init(&state);
  SHA256_Update(&state, block, sizeof block);
  OPENSSL_cleanse(block, sizeof block);
  return state;
}

// PBKDF2-HMAC-SHA256 for one block of output (the key is 32 bytes, the digest's size). The two pad states are
// hashed once; every round starts from copies of them, so a round is two compressions of the previous result
// and touches no allocator. (A generic HMAC object copies its digest contexts on the heap each round, which at
// a hundred thousand rounds per login costs far more than the hashing under a checking allocator.)
void Derive(const std::string& password, const uint8_t* salt, int32_t iterations, uint8_t* key) {
  static_assert(kKeySize == SHA256_DIGEST_LENGTH, "the key is one PBKDF2 block");
  uint8_t hashedKey[SHA256_DIGEST_LENGTH];
  const uint8_t* hmacKey = reinterpret_cast<const uint8_t*>(password.data());
  size_t hmacKeySize = password.size();
  if (hmacKeySize > SHA256_CBLOCK) {
    // A key longer than a block is replaced by its digest.
    SHA256_CTX digest;
    SHA256_Init(&digest);
    SHA256_Update(&digest, hmacKey, hmacKeySize);
    SHA256_Final(hashedKey, &digest);
    hmacKey = hashedKey;
    hmacKeySize = sizeof hashedKey;
  }
  const SHA256_CTX inner = PadState(hmacKey, hmacKeySize, 0x36);
  const SHA256_CTX outer = PadState(hmacKey, hmacKeySize, 0x5c);
  OPENSSL_cleanse(hashedKey, sizeof hashedKey);

  const uint8_t blockIndex[4] = {0, 0, 0, 1};
  uint8_t u[SHA256_DIGEST_LENGTH];
  SHA256_CTX state = inner;
  SHA256_Update(&state, salt, kSaltSize);
  SHA256_Update(&state, blockIndex, sizeof blockIndex);
  SHA256_Final(u, &state);
  state = outer;
  SHA256_Update(&state, u, sizeof u);
  SHA256_Final(u, &state);
  std::memcpy(key, u, kKeySize);
  for (int32_t round = 1; round < iterations; ++round) {
    state = inner;
    SHA256_Update(&state, u, sizeof u);
    SHA256_Final(u, &state);
    state = outer;
    SHA256_Update(&state, u, sizeof u);
    SHA256_Final(u, &state);
    for (size_t i = 0; i < kKeySize; ++i) key[i] ^= u[i];
  }
  OPENSSL_cleanse(u, sizeof u);
  OPENSSL_cleanse(&state, sizeof state);
}

void Sha256(const std::string& text, uint8_t* digest) {
  EVP_MD* md = EVP_MD_fetch(Context(), "SHA256", nullptr);
  unsigned int size = 0;
  const int ok = md != nullptr && EVP_Digest(text.data(), text.size(), digest, &size, md, nullptr) == 1;
  EVP_MD_free(md);
  if (!ok) throw std::runtime_error("Cannot compare a password");
}

}  // namespace

std::string MakePasswordVerifier(const std::string& password, int32_t iterations) {
  if (iterations < 1) iterations = 1;
  if (iterations > kMaxIterations) iterations = kMaxIterations;
  std::array<uint8_t, kSaltSize> salt{};
  if (RAND_bytes_ex(Context(), salt.data(), salt.size(), 0) != 1)
    throw std::runtime_error("Cannot draw a salt for a password verifier");
  std::array<uint8_t, kKeySize> key{};
  Derive(password, salt.data(), iterations, key.data());
  return std::string(kMarker) + std::to_string(iterations) + "$" + ToHex(salt.data(), salt.size()) + "$" +
         ToHex(key.data(), key.size());
}

bool IsPasswordVerifier(const std::string& stored) {
  Parsed parsed;
  return Parse(stored, parsed);
}

bool IsPlainPassword(const std::string& stored) { return stored.compare(0, sizeof kMarker - 1, kMarker) != 0; }

bool VerifyPassword(const std::string& stored, const std::string& password) {
  Parsed parsed;
  if (Parse(stored, parsed)) {
    std::array<uint8_t, kKeySize> key{};
    Derive(password, parsed.Salt.data(), parsed.Iterations, key.data());
    return CRYPTO_memcmp(key.data(), parsed.Key.data(), kKeySize) == 0;
  }
  // A damaged verifier matches nothing: it must never turn into a plain password equal to its own text.
  if (!IsPlainPassword(stored)) return false;
  // A plain password: compare digests, so that the time taken does not depend on where the texts differ.
  uint8_t a[32];
  uint8_t b[32];
  Sha256(stored, a);
  Sha256(password, b);
  return CRYPTO_memcmp(a, b, sizeof a) == 0;
}

}  // namespace norvex
