#include "engine/foundation/md5.h"

#include <string.h>  // explicit_bzero

#include <cstring>

namespace norvex {

namespace {

const uint8_t kPadding[64] = {0x80};

inline uint32_t _F(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t _G(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t _H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t _I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

inline uint32_t RotL(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline void FF(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + _F(b, c, d) + x + t, s);
}
inline void GG(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + _G(b, c, d) + x + t, s);
}
inline void HH(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + _H(b, c, d) + x + t, s);
}
inline void II(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t) {
  a = b + RotL(a + _I(b, c, d) + x + t, s);
}

// Words to little-endian bytes and back, independent of the machine's byte order.
void MD5Encode(uint8_t* output, const uint32_t* input, int count) {
  for (int i = 0; i < count; ++i) {
    output[4 * i] = static_cast<uint8_t>(input[i]);
    output[4 * i + 1] = static_cast<uint8_t>(input[i] >> 8);
    output[4 * i + 2] = static_cast<uint8_t>(input[i] >> 16);
    output[4 * i + 3] = static_cast<uint8_t>(input[i] >> 24);
  }
}

void MD5Decode(uint32_t* output, const uint8_t* input, int count) {
  for (int i = 0; i < count; ++i) {
    output[i] = static_cast<uint32_t>(input[4 * i]) | static_cast<uint32_t>(input[4 * i + 1]) << 8 |
                static_cast<uint32_t>(input[4 * i + 2]) << 16 | static_cast<uint32_t>(input[4 * i + 3]) << 24;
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
  uint32_t x[16];
  MD5Decode(x, block, 16);

  // Round 1
  FF(a, b, c, d, x[0], 7, 0xD76AA478);
  FF(d, a, b, c, x[1], 12, 0xE8C7B756);
  FF(c, d, a, b, x[2], 17, 0x242070DB);
  FF(b, c, d, a, x[3], 22, 0xC1BDCEEE);
  FF(a, b, c, d, x[4], 7, 0xF57C0FAF);
  FF(d, a, b, c, x[5], 12, 0x4787C62A);
  FF(c, d, a, b, x[6], 17, 0xA8304613);
  FF(b, c, d, a, x[7], 22, 0xFD469501);
  FF(a, b, c, d, x[8], 7, 0x698098D8);
  FF(d, a, b, c, x[9], 12, 0x8B44F7AF);
  FF(c, d, a, b, x[10], 17, 0xFFFF5BB1);
  FF(b, c, d, a, x[11], 22, 0x895CD7BE);
  FF(a, b, c, d, x[12], 7, 0x6B901122);
  FF(d, a, b, c, x[13], 12, 0xFD987193);
  FF(c, d, a, b, x[14], 17, 0xA679438E);
  FF(b, c, d, a, x[15], 22, 0x49B40821);

  // Round 2
  GG(a, b, c, d, x[1], 5, 0xF61E2562);
  GG(d, a, b, c, x[6], 9, 0xC040B340);
  GG(c, d, a, b, x[11], 14, 0x265E5A51);
  GG(b, c, d, a, x[0], 20, 0xE9B6C7AA);
  GG(a, b, c, d, x[5], 5, 0xD62F105D);
  GG(d, a, b, c, x[10], 9, 0x02441453);
  GG(c, d, a, b, x[15], 14, 0xD8A1E681);
  GG(b, c, d, a, x[4], 20, 0xE7D3FBC8);
  GG(a, b, c, d, x[9], 5, 0x21E1CDE6);
  GG(d, a, b, c, x[14], 9, 0xC33707D6);
  GG(c, d, a, b, x[3], 14, 0xF4D50D87);
  GG(b, c, d, a, x[8], 20, 0x455A14ED);
  GG(a, b, c, d, x[13], 5, 0xA9E3E905);
  GG(d, a, b, c, x[2], 9, 0xFCEFA3F8);
  GG(c, d, a, b, x[7], 14, 0x676F02D9);
  GG(b, c, d, a, x[12], 20, 0x8D2A4C8A);

  // Round 3
  HH(a, b, c, d, x[5], 4, 0xFFFA3942);
  HH(d, a, b, c, x[8], 11, 0x8771F681);
  HH(c, d, a, b, x[11], 16, 0x6D9D6122);
  HH(b, c, d, a, x[14], 23, 0xFDE5380C);
  HH(a, b, c, d, x[1], 4, 0xA4BEEA44);
  HH(d, a, b, c, x[4], 11, 0x4BDECFA9);
  HH(c, d, a, b, x[7], 16, 0xF6BB4B60);
  HH(b, c, d, a, x[10], 23, 0xBEBFBC70);
  HH(a, b, c, d, x[13], 4, 0x289B7EC6);
  HH(d, a, b, c, x[0], 11, 0xEAA127FA);
  HH(c, d, a, b, x[3], 16, 0xD4EF3085);
  HH(b, c, d, a, x[6], 23, 0x04881D05);
  HH(a, b, c, d, x[9], 4, 0xD9D4D039);
  HH(d, a, b, c, x[12], 11, 0xE6DB99E5);
  HH(c, d, a, b, x[15], 16, 0x1FA27CF8);
  HH(b, c, d, a, x[2], 23, 0xC4AC5665);

  // Round 4
  II(a, b, c, d, x[0], 6, 0xF4292244);
  II(d, a, b, c, x[7], 10, 0x432AFF97);
  II(c, d, a, b, x[14], 15, 0xAB9423A7);
  II(b, c, d, a, x[5], 21, 0xFC93A039);
  II(a, b, c, d, x[12], 6, 0x655B59C3);
  II(d, a, b, c, x[3], 10, 0x8F0CCC92);
  II(c, d, a, b, x[10], 15, 0xFFEFF47D);
  II(b, c, d, a, x[1], 21, 0x85845DD1);
  II(a, b, c, d, x[8], 6, 0x6FA87E4F);
  II(d, a, b, c, x[15], 10, 0xFE2CE6E0);
  II(c, d, a, b, x[6], 15, 0xA3014314);
  II(b, c, d, a, x[13], 21, 0x4E0811A1);
  II(a, b, c, d, x[4], 6, 0xF7537E82);
  II(d, a, b, c, x[11], 10, 0xBD3AF235);
  II(c, d, a, b, x[2], 15, 0x2AD7D2BB);
  II(b, c, d, a, x[9], 21, 0xEB86D391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  // The block may be secret material (a password's bytes): leave no copy behind.
  explicit_bzero(x, sizeof(x));
}

TMD5Digest MD5Buffer(const void* buffer, uint32_t length) {
  TMD5Digest digest;
  MD5Buffer(buffer, length, digest);
  return digest;
}

void MD5Buffer(const void* buffer, uint32_t length, TMD5Digest& digest) {
  // An input that fits one or two blocks with its padding (a record's fields, a password) is padded in place
  // and transformed directly: the same digest without the running context's copies.
  if (length < 120) {
    uint8_t blocks[128];
    const uint32_t size = length < 56 ? 64 : 128;
    if (length > 0) std::memcpy(blocks, buffer, length);
    blocks[length] = 0x80;
    std::memset(blocks + length + 1, 0, size - 8 - length - 1);
    const uint32_t bits[2] = {length << 3, 0};
    MD5Encode(blocks + size - 8, bits, 2);
    uint32_t state[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    MD5Transform(state, blocks);
    if (size == 128) MD5Transform(state, blocks + 64);
    MD5Encode(digest.v, state, 4);
    explicit_bzero(blocks, sizeof(blocks));
    explicit_bzero(state, sizeof(state));
    return;
  }
  TMD5Context context;
  MD5Init(context);
  MD5Update(context, buffer, length);
  MD5Final(digest, context);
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
