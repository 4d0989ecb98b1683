/*
 * Checks the engine's Blowfish routines against a table of known answers and against OpenSSL, then
 * checks V123DecryptBuffer by its formula. The OpenSSL comparisons share a fixture that loads the
 * providers once and offers an encryption helper; the other tests do without it. A TBlowfishData
 * holds the CBC chain beside the keyed state, so BFInit must come first, and what BFEncrypt or
 * BFDecrypt gives depends on the blocks handled before it until BFReset puts the chain back.
 */
#include "engine/foundation/blowfish.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/v123.h"

namespace norvex {
namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // Two digits make one byte, so "4EF9" gives 0x4E and 0xF9. The bound i + 1 < size drops an odd
  // last digit, and std::stoul throws on a pair without hex digits.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* p, size_t n) {
  // Upper case like the tables below: results are compared as text, so lower-case digits would
  // fail equal bytes.
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[p[i] >> 4];
    s += kHex[p[i] & 15];
  }
  return s;
}

// Blowfish in OpenSSL lives in the "legacy" provider. Loading one provider by hand stops the default one from
// loading by itself, so both are loaded, and both stay loaded for the rest of the run (the digest tests use it).
class OpenSSLBlowfish : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    legacy_ = OSSL_PROVIDER_load(nullptr, "legacy");
    default_ = OSSL_PROVIDER_load(nullptr, "default");
    ASSERT_NE(legacy_, nullptr) << "OpenSSL legacy provider not available";
  }

  // Encrypts with OpenSSL under a zero initial block and returns as many bytes as it got. The
  // plain text must be whole 8-byte blocks, because with padding off the final call fails on a
  // partial one. Checks use EXPECT since gtest's ASSERT cannot be used in a function that returns
  // a value.
  static std::vector<uint8_t> Encrypt(const EVP_CIPHER* cipher, const std::vector<uint8_t>& key,
                                      const std::vector<uint8_t>& plain) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    uint8_t iv[8] = {};
    // The order matters: choose the cipher, set the key length, then hand over the key. OpenSSL's
    // Blowfish defaults to 16-byte keys, so giving the key in this first call would read past the
    // end of an 8-byte one.
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, cipher, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, static_cast<int>(key.size())), 1);
    EXPECT_EQ(EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), iv), 1);
    // Padding is on by default and would add a whole block: 8 bytes in would give 16 out, and the
    // CBC test, which compares entire buffers, would fail.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    std::vector<uint8_t> out(plain.size() + 8);
    int len = 0, fin = 0;
    EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &len, plain.data(), static_cast<int>(plain.size())), 1);
    EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + len, &fin), 1);
    out.resize(len + fin);
    EVP_CIPHER_CTX_free(ctx);
    return out;
  }

  // Static because gtest builds a new fixture object for each test, while SetUpTestSuite runs once
  // for the suite.
  static OSSL_PROVIDER* legacy_;
  static OSSL_PROVIDER* default_;
};
OSSL_PROVIDER* OpenSSLBlowfish::legacy_ = nullptr;
OSSL_PROVIDER* OpenSSLBlowfish::default_ = nullptr;

// The published ECB set: key, plain text, cipher text. Each is also checked against OpenSSL.
TEST_F(OpenSSLBlowfish, PublishedEcbVectors) {
  struct Case { const char* key; const char* plain; const char* cipher; };
  const Case cases[] = {
      {"0000000000000000", "0000000000000000", "4EF997456198DD78"},
      {"FFFFFFFFFFFFFFFF", "FFFFFFFFFFFFFFFF", "51866FD5B85ECB8A"},
      {"3000000000000000", "1000000000000001", "7D856F9A613063F2"},
      {"1111111111111111", "1111111111111111", "2466DD878B963C9D"},
      {"0123456789ABCDEF", "1111111111111111", "61F9C3802281B096"},
      {"1111111111111111", "0123456789ABCDEF", "7D0CC630AFDA1EC7"},
      {"FEDCBA9876543210", "0123456789ABCDEF", "0ACEAB0FC6A0A28D"},
      {"7CA110454A1A6E57", "01A1D6D039776742", "59C68245EB05282B"},
      {"0131D9619DC1376E", "5CD54CA83DEF57DA", "B1B8CC0B250F09A0"},
      {"07A1133E4A0B2686", "0248D43806F67172", "1730E5778BEA1DA4"},
      {"3849674C2602319E", "51454B582DDF440A", "A25E7856CF2651EB"},
      {"04B915BA43FEB5B6", "42FD443059577FA2", "353882B109CE8F1A"},
      {"0113B970FD34F2CE", "059B5E0851CF143A", "48F4D0884C379918"},
      {"0170F175468FB5E6", "0756D8E0774761D2", "432193B78951FC98"},
      {"43297FAD38E373FE", "762514B829BF486A", "13F04154D69D1AE5"},
      {"07A7137045DA2A16", "3BDD119049372802", "2EEDDA93FFD39C79"},
      {"04689104C2FD3B2F", "26955F6835AF609A", "D887E0393C2DA6E3"},
      {"37D06BB516CB7546", "164D5E404F275232", "5F99D04F5B163969"},
      {"1F08260D1AC2465E", "6B056E18759F5CCA", "4A057A3B24D3977B"},
      {"584023641ABA6176", "004BD6EF09176062", "452031C1E4FADA8E"},
      {"025816164629B007", "480D39006EE762F2", "7555AE39F59B87BD"},
      {"49793EBC79B3258F", "437540C8698F3CFA", "53C55F9CB49FC019"},
      {"4FB05E1515AB73A7", "072D43A077075292", "7A8E7BFA937E89A3"},
      {"49E95D6D4CA229BF", "02FE55778117F12A", "CF9C5D7A4986ADB5"},
      {"018310DC409B26D6", "1D9D5C5018F728C2", "D1ABB290658BC778"},
      {"1C587F1C13924FEF", "305532286D6F295A", "55CB3774D13EF201"},
      {"0101010101010101", "0123456789ABCDEF", "FA34EC4847B268B2"},
      {"1F1F1F1F0E0E0E0E", "0123456789ABCDEF", "A790795108EA3CAE"},
      {"E0FEE0FEF1FEF1FE", "0123456789ABCDEF", "C39E072D9FAC631D"},
      {"0000000000000000", "FFFFFFFFFFFFFFFF", "014933E0CDAFF6E4"},
      {"FFFFFFFFFFFFFFFF", "0000000000000000", "F21E9A77B71C49BC"},
      {"0123456789ABCDEF", "0000000000000000", "245946885754369A"},
      {"FEDCBA9876543210", "FFFFFFFFFFFFFFFF", "6B5C5A9C5D9E0A5A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + c.plain);
    std::vector<uint8_t> key = FromHex(c.key), plain = FromHex(c.plain);
    TBlowfishData data;
    BFInit(data, key.data(), static_cast<int>(key.size()), nullptr);
    uint8_t out[8], back[8];
    BFEncryptECB(data, plain.data(), out);
    EXPECT_EQ(ToHex(out, 8), c.cipher);
    // Held against the same table text as the engine's result: a failure here alone points to the
    // table or the OpenSSL calls, a failure only above points to the engine.
    EXPECT_EQ(ToHex(Encrypt(EVP_bf_ecb(), key, plain).data(), 8), c.cipher);
    BFDecryptECB(data, out, back);
    EXPECT_EQ(ToHex(back, 8), c.plain);
  }
}

// The engine keys the cipher with a 16-byte digest and a zero chain: whole buffers must match OpenSSL's CBC.
// Other key lengths (a 5-byte key wraps inside a word) are checked along the way.
TEST_F(OpenSSLBlowfish, CbcMatchesOpenSSL) {
  // The fixed seed gives the same keys and buffers on each run, so a failing round can be
  // repeated.
  std::mt19937 rng(905);
  for (int round = 0; round < 60; ++round) {
    // Every third round draws a key of 1 to 56 bytes, the others use 16. The plain text is 1 to 64
    // whole blocks, 8 to 512 bytes, as the block loops below step by 8.
    size_t keyLength = round % 3 == 0 ? 1 + rng() % 56 : 16;
    std::vector<uint8_t> key(keyLength), plain(8 * (1 + rng() % 64));
    for (auto& b : key) b = static_cast<uint8_t>(rng());
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    TBlowfishData data;
    BFInit(data, key.data(), static_cast<int>(keyLength), nullptr);
    std::vector<uint8_t> ours(plain);
    for (size_t i = 0; i < ours.size(); i += 8) BFEncrypt(data, &ours[i], &ours[i]);  // in place
    ASSERT_EQ(ours, Encrypt(EVP_bf_cbc(), key, plain)) << "key length " << keyLength;

    // Encrypting left the chain on the last cipher block. Decryption has to start from the initial
    // block again, or the first 8 bytes come back wrong.
    BFReset(data);
    std::vector<uint8_t> back(ours.size());
    for (size_t i = 0; i < ours.size(); i += 8) BFDecrypt(data, &ours[i], &back[i]);
    ASSERT_EQ(back, plain);
  }
}

// Two separately keyed states play sender and receiver. The first decrypting pass leaves the
// receiver's chain on cipher bytes 16 to 23, and the second pass starts from there.
TEST(Blowfish, ChainNeedsResetOnBothSides) {
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  uint8_t plain[24];
  for (int i = 0; i < 24; ++i) plain[i] = static_cast<uint8_t>(i * 7);
  TBlowfishData enc, dec;
  BFInit(enc, key, 16, nullptr);
  BFInit(dec, key, 16, nullptr);
  uint8_t cipher[24], back[24];
  for (int i = 0; i < 24; i += 8) BFEncrypt(enc, plain + i, cipher + i);
  // Without a reset the decrypting side's chain still ends on an older cipher block: only the first block fails.
  for (int i = 0; i < 24; i += 8) BFDecrypt(dec, cipher + i, back + i);
  for (int i = 0; i < 24; i += 8) BFDecrypt(dec, cipher + i, back + i);
  EXPECT_NE(std::memcmp(back, plain, 8), 0);
  // CBC needs just the previous cipher block to recover a block, so from the second block on the
  // chain is right again and bytes 8 to 23 match.
  EXPECT_EQ(std::memcmp(back + 8, plain + 8, 16), 0);
  BFReset(dec);
  for (int i = 0; i < 24; i += 8) BFDecrypt(dec, cipher + i, back + i);
  EXPECT_EQ(std::memcmp(back, plain, 24), 0);
}

// With an all-zero plain block, CBC encrypts the initial block itself, so one ECB call on iv must
// give the same 8 bytes. This ties the chain to the iv without OpenSSL.
TEST(Blowfish, InitialBlockStartsTheChain) {
  const uint8_t key[5] = {9, 8, 7, 6, 5};
  const uint8_t iv[8] = {1, 1, 2, 3, 5, 8, 13, 21};
  TBlowfishData data;
  BFInit(data, key, 5, iv);
  EXPECT_EQ(std::memcmp(data.InitBlock, iv, 8), 0);
  EXPECT_EQ(std::memcmp(data.LastBlock, iv, 8), 0);
  uint8_t plain[8] = {}, cbc[8], ecb[8];
  BFEncrypt(data, plain, cbc);
  BFEncryptECB(data, iv, ecb);  // zero XOR iv
  EXPECT_EQ(std::memcmp(cbc, ecb, 8), 0);
  // BFEncrypt has moved LastBlock on to the cipher text; the reset must bring back the caller's
  // iv, not zeros.
  BFReset(data);
  EXPECT_EQ(std::memcmp(data.LastBlock, iv, 8), 0);
  // An empty key is refused by exception. This comes last, so nothing relies on the state after
  // the failed call.
  EXPECT_THROW(BFInit(data, key, 0, nullptr), Exception);
}

TEST(V123DecryptBuffer, RuleAndInverse) {
  // 600 bytes take the byte-wide position counter past 255 twice, so its wrap is tested too.
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + 7);
  std::vector<uint8_t> scrambled(data);
  V123DecryptBuffer(scrambled.data(), static_cast<int32_t>(scrambled.size()), 0x5A, 0xC3);
  for (size_t i = 0; i < data.size(); ++i) {
    // Position modulo 256. One key byte counts down and the other up, both wrapping: at i = 0 the
    // mask is 0xC3 ^ 0x5A = 0x99, at i = 2 it is 0xC1 ^ 0x5C = 0x9D, and at i = 256 it is 0x99
    // again.
    uint8_t n = static_cast<uint8_t>(i);
    ASSERT_EQ(scrambled[i], data[i] ^ static_cast<uint8_t>(0xC3 - n) ^ static_cast<uint8_t>(0x5A + n)) << i;
  }
  EXPECT_NE(scrambled, data);
  // The mask depends on the position and the two key bytes, not on the data, so a second pass with
  // the same arguments cancels the first.
  V123DecryptBuffer(scrambled.data(), static_cast<int32_t>(scrambled.size()), 0x5A, 0xC3);
  EXPECT_EQ(scrambled, data);
}

}  // namespace
}  // namespace norvex
