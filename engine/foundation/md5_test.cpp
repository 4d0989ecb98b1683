/*
 * Checks the digest code against the known RFC 1321 digests and against OpenSSL as an independent
 * reference. The comparison runs along both routes to a digest: the context route of MD5Init,
 * MD5Update and MD5Final, and the single-call MD5Buffer. Both end in MD5Transform but build their
 * padding separately, so each needs its own coverage of lengths and alignments.
 */
#include "engine/foundation/md5.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

namespace norvex {
namespace {

// The 62-character text leaves no room for the bit count in its first block and so takes a second
// one; the 80-character text is one whole block plus a tail of 16 bytes.
TEST(MD5, Rfc1321Vectors) {
  struct Case { const char* text; const char* digest; };
  const Case cases[] = {
      {"", "D41D8CD98F00B204E9800998ECF8427E"},
      {"a", "0CC175B9C0F1B6A831C399E269772661"},
      {"abc", "900150983CD24FB0D6963F7D28E17F72"},
      {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
      {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "D174AB98D277D9F5A5611C2C9F419D9F"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57EDF4A22BE3C955AC49DA2E2107B67A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MD5DigestToString(MD5String(c.text)), c.digest);
  }
}

std::vector<uint8_t> OpenSSLMD5(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(16);
  unsigned int len = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr), 1);
  return out;
}

// Lengths around the padding edges (55, 56, 63, 64, 119, 120 ...) and random inputs fed in random splits.
TEST(MD5, MatchesOpenSSLInRandomSplits) {
  // A fixed seed makes a failure repeat with the same lengths, data and splits.
  std::mt19937 rng(1321);
  // Padding needs one byte of 0x80 and eight of bit count: 55 + 1 + 8 = 64 still fits one block,
  // while 56 spills into a second.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 1000};
  for (int i = 0; i < 200; ++i) lengths.push_back(rng() % 5000);
  for (size_t length : lengths) {
    std::vector<uint8_t> data(length);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    TMD5Context context;
    MD5Init(context);
    size_t pos = 0;
    while (pos < length) {
      // A chunk may be 0, so empty updates in mid-stream are covered too; pos then stays put and
      // the loop draws again.
      size_t chunk = std::min<size_t>(length - pos, rng() % 150);
      MD5Update(context, data.data() + pos, static_cast<uint32_t>(chunk));
      pos += chunk;
    }
    TMD5Digest digest;
    MD5Final(digest, context);
    SCOPED_TRACE(length);
    EXPECT_EQ(std::vector<uint8_t>(digest.v, digest.v + 16), OpenSSLMD5(data));
    EXPECT_TRUE(MD5DigestCompare(digest, MD5Buffer(data.data(), static_cast<uint32_t>(length))));
    // MD5Final must leave the whole context zero, the buffered input included, so the bytes of the
    // struct are counted directly.
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(&context);
    EXPECT_EQ(std::count(raw, raw + sizeof(context), 0), static_cast<long>(sizeof(context)))
        << "context not cleared after MD5Final";
  }
}

// Every length from 0 to 300 (one to six blocks with every tail) at every start within a word: the block's
// words are read from wherever the input lies, in one call and through a context in two parts.
TEST(MD5, MatchesOpenSSLAtEveryLengthAndAlignment) {
  std::mt19937 rng(109);
  // The furthest read ends at offset 7 + length 300 = 307, inside the 308 bytes.
  std::vector<uint8_t> storage(300 + 8);
  for (auto& b : storage) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 8; ++offset) {
    for (size_t length = 0; length <= 300; ++length) {
      SCOPED_TRACE("offset " + std::to_string(offset) + ", length " + std::to_string(length));
      const uint8_t* input = storage.data() + offset;
      const std::vector<uint8_t> expected = OpenSSLMD5(std::vector<uint8_t>(input, input + length));
      const TMD5Digest whole = MD5Buffer(input, static_cast<uint32_t>(length));
      EXPECT_EQ(std::vector<uint8_t>(whole.v, whole.v + 16), expected);
      TMD5Context context;
      MD5Init(context);
      // For length 300 the parts are 100 and 200 bytes, so the second update starts with 36 bytes
      // already buffered.
      const size_t first = length / 3;
      MD5Update(context, input, static_cast<uint32_t>(first));
      MD5Update(context, input + first, static_cast<uint32_t>(length - first));
      TMD5Digest parts;
      MD5Final(parts, context);
      EXPECT_EQ(std::vector<uint8_t>(parts.v, parts.v + 16), expected);
    }
  }
}

TEST(MD5, DigestWordsAndCompare) {
  TMD5Digest a = MD5String("abc");
  EXPECT_EQ(static_cast<uint32_t>(a.A()), 0x98500190u);  // bytes 90 01 50 98, little-endian
  TMD5Digest b = a;
  EXPECT_TRUE(MD5DigestCompare(a, b));
  // Byte 15 lies in word D, the last one compared, so a comparison that stopped early would fail
  // here.
  b.v[15] ^= 1;
  EXPECT_FALSE(MD5DigestCompare(a, b));
}

}  // namespace
}  // namespace norvex
