#pragma once

#include <cstdint>

namespace norvex {

// Engine error codes. The file layer returns a failure as the negated code; higher layers raise the code.
constexpr uint16_t NORVEX_NONE = 0;
constexpr uint16_t NORVEX_OSENOENT = 11010;   // file or path not found
constexpr uint16_t NORVEX_OSEMFILE = 11012;   // too many open files
constexpr uint16_t NORVEX_OSEACCES = 11013;   // access denied, sharing violation, already exists
constexpr uint16_t NORVEX_OSEBADF = 11014;    // invalid handle
constexpr uint16_t NORVEX_OSENOMEM = 11016;   // out of memory
constexpr uint16_t NORVEX_OSENODEV = 11023;   // no such device
constexpr uint16_t NORVEX_OSENOTSAM = 11025;  // not the same device
constexpr uint16_t NORVEX_OSUNKNOWN = 11047;  // any other failure

}  // namespace norvex
