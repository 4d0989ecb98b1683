#pragma once

#include <cstdint>

namespace norvex {

// Compares the first `length` bytes as unsigned bytes: 0 when equal (also for length 0), else 1 when buffer1's
// byte is the larger at the first difference and -1 when smaller, both negated when `reverse` is set. A missing
// buffer1 gives 1. Index keys, expression values and record buffers are compared with it.
int CompareBytes(const void* buffer1, const void* buffer2, uint16_t length, bool reverse);

}  // namespace norvex
