#pragma once

#include <cstddef>
#include <cstdint>

namespace norvex {

// The CRC-32 of zlib's crc32 (the reflected polynomial 0xEDB88320, the value before and after inverted), continued
// from `crc` over `count` bytes: Crc32(Crc32(0, a, n), a + n, m) == Crc32(0, a, n + m). Long runs are folded 64
// bytes at a time with the processor's carry-less multiply where it has one, the rest by zlib.
uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace norvex
