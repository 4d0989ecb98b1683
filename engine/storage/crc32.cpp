#include "engine/storage/crc32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define NORVEX_CRC32_FOLDING 1
#endif

namespace norvex {
namespace {

uint32_t ZlibCrc32(uint32_t crc, const uint8_t* bytes, size_t count) {
  uLong value = crc;
  while (count > 0) {
    const uInt n = static_cast<uInt>(std::min<size_t>(count, 1u << 30));
    value = crc32(value, bytes, n);
    bytes += n;
    count -= n;
  }
  return static_cast<uint32_t>(value);
}

#ifdef NORVEX_CRC32_FOLDING

#define NORVEX_CRC32_TARGET __attribute__((target("pclmul,sse4.1")))

NORVEX_CRC32_TARGET inline __m128i LoadCrcLane(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// a folded forward by the distance whose two constants k holds, then b added.
NORVEX_CRC32_TARGET inline __m128i FoldCrcLane(__m128i a, __m128i k, __m128i b) {
  const __m128i lo = _mm_clmulepi64_si128(a, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(a, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, lo), b);
}

// Folding by carry-less multiplication over the bit-reflected polynomial: four 128-bit lanes take 64 bytes per
// step, then fold into one lane, then one lane takes 16 bytes per step, and a Barrett reduction gives the 32-bit
// remainder. `state` is the register as the table-driven CRC keeps it (not inverted); `count` is a multiple of
// 16 and at least 64. The constants are x^n mod P for the fold distances (n = 4*128+32 and 4*128-32 for 64
// bytes, 128+32 and 128-32 for 16, 64 for the last half) and P itself with its Barrett quotient, all reflected.
NORVEX_CRC32_TARGET uint32_t FoldCrc32(uint32_t state, const uint8_t* bytes, size_t count) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);

  __m128i x1 = _mm_xor_si128(LoadCrcLane(bytes), _mm_cvtsi32_si128(static_cast<int>(state)));
  __m128i x2 = LoadCrcLane(bytes + 16);
  __m128i x3 = LoadCrcLane(bytes + 32);
  __m128i x4 = LoadCrcLane(bytes + 48);
  bytes += 64;
  count -= 64;
  while (count >= 64) {
    x1 = FoldCrcLane(x1, k1k2, LoadCrcLane(bytes));
    x2 = FoldCrcLane(x2, k1k2, LoadCrcLane(bytes + 16));
    x3 = FoldCrcLane(x3, k1k2, LoadCrcLane(bytes + 32));
    x4 = FoldCrcLane(x4, k1k2, LoadCrcLane(bytes + 48));
    bytes += 64;
    count -= 64;
  }
  x1 = FoldCrcLane(x1, k3k4, x2);
  x1 = FoldCrcLane(x1, k3k4, x3);
  x1 = FoldCrcLane(x1, k3k4, x4);
  while (count >= 16) {
    x1 = FoldCrcLane(x1, k3k4, LoadCrcLane(bytes));
    bytes += 16;
    count -= 16;
  }

  // 128 bits to 64.
  __m128i x = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k5, 0x00));
  // Barrett reduction to 32.
  __m128i t = _mm_clmulepi64_si128(_mm_and_si128(x, low32), poly, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, low32), poly, 0x00);
  x = _mm_xor_si128(x, t);
  return static_cast<uint32_t>(_mm_extract_epi32(x, 1));
}

bool CanFoldCrc32() {
  static const bool can = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return can;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count) {
#ifdef NORVEX_CRC32_FOLDING
  if (count >= 64 && CanFoldCrc32()) {
    const size_t folded = count & ~size_t{15};
    crc = ~FoldCrc32(~crc, bytes, folded);
    bytes += folded;
    count -= folded;
  }
#endif
  return count > 0 ? ZlibCrc32(crc, bytes, count) : crc;
}

}  // namespace norvex
