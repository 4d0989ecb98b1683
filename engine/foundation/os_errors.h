#pragma once

#include <cstdint>
#include <string>

namespace norvex {

// The operating-system layer keeps the last native error (an errno value) of each thread, set by every OS*
// routine that fails. Later libc calls may overwrite errno, so callers read it through OSLastError or
// OSLastNativeError at once after the failing call.

// Native error values the layer sets itself for conditions that have no errno of their own.
constexpr int32_t NORVEX_NATIVE_SHARING_VIOLATION = -32;  // share lock refused: another opener holds the file

// Records err as the calling thread's last native error.
void OSSetLastError(int32_t err);

// The calling thread's last native error (0 when none).
int32_t OSLastError();

// The engine error code for the thread's last native error.
uint16_t OSLastNativeError();

// The engine error code for a native error value.
uint16_t OSNativeErrorToCode(int32_t err);

// The platform's message text for a native error.
std::string OSErrorMessage(int32_t err);

}  // namespace norvex
