/*
 * Keeps one native error value per thread and turns such values into engine codes and message
 * text. A failing routine stores its value, and the caller then reads it raw or mapped; reading
 * does not reset it.
 */
#include "engine/foundation/os_errors.h"

#include <cerrno>
#include <cstring>

#include "engine/foundation/error_codes.h"

namespace norvex {

namespace {
thread_local int32_t tLastError = 0;
}

void OSSetLastError(int32_t err) { tLastError = err; }

int32_t OSLastError() { return tLastError; }

// Several native errors share one engine code, so the original cannot be recovered from the
// result. Unlisted values, 0 included, give NORVEX_OSUNKNOWN.
uint16_t OSNativeErrorToCode(int32_t err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
      return NORVEX_OSENOENT;
    case EMFILE:
    case ENFILE:
      return NORVEX_OSEMFILE;
    case EACCES:
    case EPERM:
    case EROFS:
    case EEXIST:
    case ENOTEMPTY:
    case EBUSY:
    case EAGAIN:
    case EISDIR:
    case ETXTBSY:
    case NORVEX_NATIVE_SHARING_VIOLATION:
      return NORVEX_OSEACCES;
    case EBADF:
      return NORVEX_OSEBADF;
    case ENOMEM:
      return NORVEX_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return NORVEX_OSENODEV;
    case EXDEV:
      return NORVEX_OSENOTSAM;
    default:
      return NORVEX_OSUNKNOWN;
  }
}

uint16_t OSLastNativeError() { return OSNativeErrorToCode(tLastError); }

std::string OSErrorMessage(int32_t err) {
  // This value is negative and no errno, so the C library has no text for it.
  if (err == NORVEX_NATIVE_SHARING_VIOLATION)
    return "The process cannot access the file because it is being used by another process.";
  char buf[256];
  // GNU strerror_r returns the message, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof(buf));
  // Copied into a string because buf ends with this call.
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace norvex
