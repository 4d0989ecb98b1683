#include "engine/foundation/md5.h"

#include <string.h>  // explicit_bzero

#include <bit>
#include <cstring>

namespace norvex {

namespace {

const uint8_t kPadding[64] = {0x80};

inline uint32_t RotL(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Word i of a block, little-endian, from any address: one load on a little-endian machine.
inline uint32_t Word(const uint8_t* block, int i) {
  uint32_t word;
  std::memcpy(&word, block + 4 * i, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

// The four steps of RFC 1321. Where the function's terms have no bit in common, their OR is written as a sum:
// the same value, and the term that does not wait for the previous step is added first.
inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + x + t + (d ^ (b & (c ^ d))), s);
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + x + t + (c & ~d) + (b & d), s);
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + x + t + (b ^ c ^ d), s);
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + x + t + (c ^ (b | ~d)), s);
}

// Words to little-endian bytes and back, independent of the machine's byte order.
void MD5Encode(uint8_t* output, const uint32_t* input, int count) {
  // A little-endian machine holds the words in that order already: one copy.
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(output, input, static_cast<size_t>(count) * 4);
  } else {
    for (int i = 0; i < count; ++i) {
      output[4 * i] = static_cast<uint8_t>(input[i]);
      output[4 * i + 1] = static_cast<uint8_t>(input[i] >> 8);
      output[4 * i + 2] = static_cast<uint8_t>(input[i] >> 16);
      output[4 * i + 3] = static_cast<uint8_t>(input[i] >> 24);
    }
  }
}

}  // namespace

void MD5Init(TMD5Context& context) {
  std::memset(&context, 0, sizeof(context));
  context.State[0] = 0x67452301;
  context.State[1] = 0xEFCDAB89;
  context.State[2] = 0x98BADCFE;
  context.State[3] = 0x10325476;
}

void MD5Update(TMD5Context& context, const void* input, uint32_t length) {
  const uint8_t* in = static_cast<const uint8_t*>(input);
  uint32_t index = (context.Count[0] >> 3) & 0x3F;
  uint32_t bits = length << 3;
  context.Count[0] += bits;
  if (context.Count[0] < bits) ++context.Count[1];
  context.Count[1] += length >> 29;

  uint32_t partLen = 64 - index;
  uint32_t i = 0;
  if (length >= partLen) {
    std::memcpy(&context.Buffer[index], in, partLen);
    MD5Transform(context.State, context.Buffer);
    for (i = partLen; length - i >= 64; i += 64) MD5Transform(context.State, in + i);
    index = 0;
  }
  if (length > i) std::memcpy(&context.Buffer[index], in + i, length - i);
}

void MD5Final(TMD5Digest& digest, TMD5Context& context) {
  uint8_t bits[8];
  MD5Encode(bits, context.Count, 2);
  uint32_t index = (context.Count[0] >> 3) & 0x3F;
  uint32_t padLen = index < 56 ? 56 - index : 120 - index;
  MD5Update(context, kPadding, padLen);
  MD5Update(context, bits, 8);
  MD5Encode(digest.v, context.State, 4);
  explicit_bzero(&context, sizeof(context));
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  // The block's words are read where they lie: no copy of them (a password's bytes, say) is left behind.
  // Round 1
  FF(a, b, c, d, Word(block, 0), 7, 0xD76AA478);
  FF(d, a, b, c, Word(block, 1), 12, 0xE8C7B756);
  FF(c, d, a, b, Word(block, 2), 17, 0x242070DB);
  FF(b, c, d, a, Word(block, 3), 22, 0xC1BDCEEE);
  FF(a, b, c, d, Word(block, 4), 7, 0xF57C0FAF);
  FF(d, a, b, c, Word(block, 5), 12, 0x4787C62A);
  FF(c, d, a, b, Word(block, 6), 17, 0xA8304613);
  FF(b, c, d, a, Word(block, 7), 22, 0xFD469501);
  FF(a, b, c, d, Word(block, 8), 7, 0x698098D8);
  FF(d, a, b, c, Word(block, 9), 12, 0x8B44F7AF);
  FF(c, d, a, b, Word(block, 10), 17, 0xFFFF5BB1);
  FF(b, c, d, a, Word(block, 11), 22, 0x895CD7BE);
  FF(a, b, c, d, Word(block, 12), 7, 0x6B901122);
  FF(d, a, b, c, Word(block, 13), 12, 0xFD987193);
  FF(c, d, a, b, Word(block, 14), 17, 0xA679438E);
  FF(b, c, d, a, Word(block, 15), 22, 0x49B40821);

  // Round 2
  GG(a, b, c, d, Word(block, 1), 5, 0xF61E2562);
  GG(d, a, b, c, Word(block, 6), 9, 0xC040B340);
  GG(c, d, a, b, Word(block, 11), 14, 0x265E5A51);
  GG(b, c, d, a, Word(block, 0), 20, 0xE9B6C7AA);
  GG(a, b, c, d, Word(block, 5), 5, 0xD62F105D);
  GG(d, a, b, c, Word(block, 10), 9, 0x02441453);
  GG(c, d, a, b, Word(block, 15), 14, 0xD8A1E681);
  GG(b, c, d, a, Word(block, 4), 20, 0xE7D3FBC8);
  GG(a, b, c, d, Word(block, 9), 5, 0x21E1CDE6);
  GG(d, a, b, c, Word(block, 14), 9, 0xC33707D6);
  GG(c, d, a, b, Word(block, 3), 14, 0xF4D50D87);
  GG(b, c, d, a, Word(block, 8), 20, 0x455A14ED);
  GG(a, b, c, d, Word(block, 13), 5, 0xA9E3E905);
  GG(d, a, b, c, Word(block, 2), 9, 0xFCEFA3F8);
  GG(c, d, a, b, Word(block, 7), 14, 0x676F02D9);
  GG(b, c, d, a, Word(block, 12), 20, 0x8D2A4C8A);

  // Round 3
  HH(a, b, c, d, Word(block, 5), 4, 0xFFFA3942);
  HH(d, a, b, c, Word(block, 8), 11, 0x8771F681);
  HH(c, d, a, b, Word(block, 11), 16, 0x6D9D6122);
  HH(b, c, d, a, Word(block, 14), 23, 0xFDE5380C);
  HH(a, b, c, d, Word(block, 1), 4, 0xA4BEEA44);
  HH(d, a, b, c, Word(block, 4), 11, 0x4BDECFA9);
  HH(c, d, a, b, Word(block, 7), 16, 0xF6BB4B60);
  HH(b, c, d, a, Word(block, 10), 23, 0xBEBFBC70);
  HH(a, b, c, d, Word(block, 13), 4, 0x289B7EC6);
  HH(d, a, b, c, Word(block, 0), 11, 0xEAA127FA);
  HH(c, d, a, b, Word(block, 3), 16, 0xD4EF3085);
  HH(b, c, d, a, Word(block, 6), 23, 0x04881D05);
  HH(a, b, c, d, Word(block, 9), 4, 0xD9D4D039);
  HH(d, a, b, c, Word(block, 12), 11, 0xE6DB99E5);
  HH(c, d, a, b, Word(block, 15), 16, 0x1FA27CF8);
  HH(b, c, d, a, Word(block, 2), 23, 0xC4AC5665);

  // Round 4
  II(a, b, c, d, Word(block, 0), 6, 0xF4292244);
  II(d, a, b, c, Word(block, 7), 10, 0x432AFF97);
  II(c, d, a, b, Word(block, 14), 15, 0xAB9423A7);
  II(b, c, d, a, Word(block, 5), 21, 0xFC93A039);
  II(a, b, c, d, Word(block, 12), 6, 0x655B59C3);
  II(d, a, b, c, Word(block, 3), 10, 0x8F0CCC92);
  II(c, d, a, b, Word(block, 10), 15, 0xFFEFF47D);
  II(b, c, d, a, Word(block, 1), 21, 0x85845DD1);
  II(a, b, c, d, Word(block, 8), 6, 0x6FA87E4F);
  II(d, a, b, c, Word(block, 15), 10, 0xFE2CE6E0);
  II(c, d, a, b, Word(block, 6), 15, 0xA3014314);
  II(b, c, d, a, Word(block, 13), 21, 0x4E0811A1);
  II(a, b, c, d, Word(block, 4), 6, 0xF7537E82);
  II(d, a, b, c, Word(block, 11), 10, 0xBD3AF235);
  II(c, d, a, b, Word(block, 2), 15, 0x2AD7D2BB);
  II(b, c, d, a, Word(block, 9), 21, 0xEB86D391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

TMD5Digest MD5Buffer(const void* buffer, uint32_t length) {
  TMD5Digest digest;
  MD5Buffer(buffer, length, digest);
  return digest;
}

void MD5Buffer(const void* buffer, uint32_t length, TMD5Digest& digest) {
  // In one pass, without a context: the whole blocks straight from the buffer, then the rest with its padding
  // and bit count in one or two blocks of its own (a record's hash is mostly a single block).
  uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  const uint32_t whole = length / 64 * 64;
  for (uint32_t i = 0; i < whole; i += 64) MD5Transform(state, in + i);
  uint8_t tail[128] = {};
  const uint32_t rest = length - whole;
  if (rest > 0) std::memcpy(tail, in + whole, rest);
  tail[rest] = 0x80;
  const uint32_t tailSize = rest < 56 ? 64 : 128;
  const uint32_t bitCount[2] = {length << 3, length >> 29};
  MD5Encode(tail + tailSize - 8, bitCount, 2);
  MD5Transform(state, tail);
  if (tailSize == 128) MD5Transform(state, tail + 64);
  MD5Encode(digest.v, state, 4);
  // The tail may be secret material, as a context is.
  explicit_bzero(tail, sizeof(tail));
}

TMD5Digest MD5String(const std::string& text) {
  return MD5Buffer(text.data(), static_cast<uint32_t>(text.size()));
}

std::string MD5DigestToString(const TMD5Digest& digest) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string result(32, '0');
  for (int i = 0; i < 16; ++i) {
    result[2 * i] = kHex[digest.v[i] >> 4];
    result[2 * i + 1] = kHex[digest.v[i] & 0x0F];
  }
  return result;
}

bool MD5DigestCompare(const TMD5Digest& a, const TMD5Digest& b) {
  return a.A() == b.A() && a.B() == b.B() && a.C() == b.C() && a.D() == b.D();
}

}  // namespace norvex
