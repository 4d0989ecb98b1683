/*
 * Answers questions about the process and its machine: directories, names, identifiers, clock
 * times and fresh GUIDs. The routines share no state of their own; where a directory or host name
 * cannot be read, the error goes to the thread's last native error and the result is empty.
 * Date-times are doubles counting days, so seconds and zone offsets are divided by 86400 before
 * they are added.
 */
#include "engine/foundation/os_system.h"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>

#include "engine/foundation/os_errors.h"

namespace norvex {

std::string OSBackSlash() { return "\\"; }
std::string OSForwardSlash() { return "/"; }
std::string OSColon() { return ":"; }
std::string OSExtSeparator() { return "."; }

std::string OSGetCurrentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof(buf)) == nullptr) {
    OSSetLastError(errno);
    return std::string();
  }
  return std::string(buf);
}

std::string OSGetTempDirectory() {
  const char* env = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, which also keeps back() below from being called on an empty
  // string.
  std::string dir = (env != nullptr && *env != 0) ? env : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string OSGetComputerName() {
  // Zero-filled and offered one byte short, so the name stays terminated even if it was cut to
  // fit.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof(buf) - 1) != 0) {
    OSSetLastError(errno);
    return std::string();
  }
  std::string name(buf);
  // Without a dot, find gives npos and the whole name is kept. With the cut below,
  // "build-machine-north.lan" becomes "build-machine-n".
  name = name.substr(0, name.find('.'));
  if (name.size() > 15) name.resize(15);
  return name;
}

int32_t OSGetProcessID() { return static_cast<int32_t>(getpid()); }

int32_t OSGetThreadID() { return static_cast<int32_t>(gettid()); }

double OSUTCDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // 1970-01-01 is day 25569 of the date-time scale.
  int64_t ms = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
  // Whole days and the rest are split as integers first: 129600000 ms is 1 day and 43200000 ms,
  // giving 25570.5.
  return 25569.0 + static_cast<double>(ms / 86400000) + static_cast<double>(ms % 86400000) / 86400000.0;
}

double LocalDateTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t seconds = now.tv_sec;
  tm local{};
  localtime_r(&seconds, &local);
  // 1970-01-01 is date-time 25569.
  double localSeconds = static_cast<double>(seconds + local.tm_gmtoff) + (now.tv_nsec / 1000000) / 1000.0;
  return 25569.0 + localSeconds / 86400.0;
}

// The floor matters before 1970, where a cast would round towards zero: -0.4 s must fall in second
// -1, not 0. Only the offset lookup uses whole seconds; the result keeps the argument's fraction.
double UTCToLocalDateTime(double utc) {
  // 1970-01-01 is date-time 25569.
  const auto whole = static_cast<time_t>(std::floor((utc - 25569.0) * 86400.0));
  tm local{};
  localtime_r(&whole, &local);
  return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

std::string OSCreateGUIDString() {
  uint8_t b[16];
  size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
  // on from what it has.
  while (got < sizeof(b)) {
    ssize_t n = getrandom(b + got, sizeof(b) - got, 0);
    if (n > 0) {
      got += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      std::random_device rd;  // the kernel refused; fall back to the library's source
      for (; got < sizeof(b); ++got) b[got] = static_cast<uint8_t>(rd());
    }
  }
  // Only the upper bits are replaced, the rest stay random: 0xAB here becomes 0x4B, and 0xFF in
  // byte 8 becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 1
  // 32 digits, 4 hyphens, 2 braces and the terminator.
  char text[39];
  std::snprintf(text, sizeof(text), "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[0],
                b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return std::string(text);
}

}  // namespace norvex
