#pragma once

#include <cstdint>

namespace norvex {

// Descrambles, in place, data written by the old table and configuration formats: byte i becomes
// byte i XOR (key - i) XOR (seed + i), both sums modulo 256 and i counted from 0. Its own inverse, so the same
// call also scrambles. The seed and key are constants of each caller.
void V123DecryptBuffer(void* buffer, int32_t length, uint8_t seed, uint8_t key);

}  // namespace norvex
