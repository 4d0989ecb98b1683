#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdint>
#include <vector>

#include "engine/foundation/md5.h"

namespace norvex {
namespace test {

// Fixtures whose tests compare with OpenSSL's Blowfish. Blowfish in OpenSSL lives in the legacy provider
// (ossl-modules/legacy.so: part of libssl3 on Debian 12, its own package openssl-provider-legacy from Debian 13;
// scripts/install-deps installs it). Loading one provider by hand stops the default one from loading by itself,
// so both are loaded, once for the whole process: unloading them after a suite would leave the process with no
// provider at all, and every later test that speaks TLS or takes a digest would fail. A test of this fixture
// that needs Blowfish starts with ASSERT_TRUE(BlowfishAvailable()); every test of OpenSSLBlowfishTest below
// does. A missing provider fails these tests: they are the only check of the engine's cipher against an outside
// implementation.
class OpenSSLReferenceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool loaded = [] {
      legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
      default_ = OSSL_PROVIDER_load(nullptr, "default");
      return true;
    }();
    (void)loaded;
  }
  static bool BlowfishAvailable() { return legacy_ != nullptr; }
  static constexpr const char* kLegacyProviderMissing =
      "OpenSSL's legacy provider (Blowfish) cannot be loaded: run scripts/install-deps";

  static inline OSSL_PROVIDER* legacy_ = nullptr;
  static inline OSSL_PROVIDER* default_ = nullptr;

  // Blowfish-CBC with an all-zero IV and no padding over whole blocks.
  static std::vector<uint8_t> ReferenceCBC(const TMD5Digest& key, const uint8_t* plain, size_t size) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    const uint8_t iv[8] = {};
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_bf_cbc(), nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 16), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.v, iv), 1);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(size + 8);
    int len = 0;
    int fin = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain, static_cast<int>(size)), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &fin), 1);
    out.resize(static_cast<size_t>(len + fin));
    EVP_CIPHER_CTX_free(ctx);
    return out;
  }
};

// Every test of the suite needs Blowfish: without the legacy provider each of them fails.
class OpenSSLBlowfishTest : public OpenSSLReferenceTest {
 protected:
  void SetUp() override { ASSERT_TRUE(BlowfishAvailable()) << kLegacyProviderMissing; }
};

}  // namespace test
}  // namespace norvex
