#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// A 16-byte MD5 digest in the byte order of RFC 1321. The same bytes read as four little-endian signed words
// A, B, C, D (A holds bytes 0 to 3); digests are plain values, stored in file and wire headers as these 16 bytes.
struct TMD5Digest {
  uint8_t v[16];

  int32_t A() const { return Word(0); }
  int32_t B() const { return Word(1); }
  int32_t C() const { return Word(2); }
  int32_t D() const { return Word(3); }

 private:
  int32_t Word(int i) const {
    return static_cast<int32_t>(static_cast<uint32_t>(v[4 * i]) | static_cast<uint32_t>(v[4 * i + 1]) << 8 |
                                static_cast<uint32_t>(v[4 * i + 2]) << 16 |
                                static_cast<uint32_t>(v[4 * i + 3]) << 24);
  }
};
static_assert(sizeof(TMD5Digest) == 16);

// The running state of one digest. Belongs to its caller; any number of threads digest at once.
struct TMD5Context {
  uint32_t State[4];   // chaining values A, B, C, D
  uint32_t Count[2];   // bits hashed so far, low word first
  uint8_t Buffer[64];  // input not yet transformed
};
static_assert(sizeof(TMD5Context) == 88);

// Zero-fills the context and loads the initial chaining values.
void MD5Init(TMD5Context& context);

// Adds `length` bytes of input. Input may be split at any points: the digest is the same as for one call.
void MD5Update(TMD5Context& context, const void* input, uint32_t length);

// Pads, appends the bit count and writes the digest; the context is zero-filled afterwards.
void MD5Final(TMD5Digest& digest, TMD5Context& context);

// The 64 steps of RFC 1321 over one 64-byte block.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// The digest of a byte range, of a text's bytes (no terminator, no character-set conversion).
TMD5Digest MD5Buffer(const void* buffer, uint32_t length);
void MD5Buffer(const void* buffer, uint32_t length, TMD5Digest& digest);
TMD5Digest MD5String(const std::string& text);

// The 16 bytes in order as 32 upper-case hexadecimal digits.
std::string MD5DigestToString(const TMD5Digest& digest);

// True when all four words are equal.
bool MD5DigestCompare(const TMD5Digest& a, const TMD5Digest& b);

}  // namespace norvex
