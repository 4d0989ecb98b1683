#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace norvex {
namespace test {

// What a verification or repair told its callbacks: the log lines with the clock masked, and the stepped
// progress.
struct TRunLog {
  std::vector<std::string> Lines;
  std::vector<std::pair<std::string, uint16_t>> Steps;

  static void Log(void* data, const std::string& line) {
    std::string masked = line;
    for (const char* at : {" started at ", " completed at "}) {
      const size_t p = masked.find(at);
      if (p != std::string::npos) masked = masked.substr(0, p + std::string(at).size()) + "<time>";
    }
    static_cast<TRunLog*>(data)->Lines.push_back(masked);
  }
  static void Step(void* data, const std::string& step, uint16_t percent) {
    static_cast<TRunLog*>(data)->Steps.emplace_back(step, percent);
  }
};

// Writes bytes into a file at an offset, outside the engine.
inline void Patch(const std::string& path, off_t offset, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), offset), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

inline std::vector<uint8_t> LE32(int32_t v) {
  const auto u = static_cast<uint32_t>(v);
  return {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8), static_cast<uint8_t>(u >> 16),
          static_cast<uint8_t>(u >> 24)};
}

}  // namespace test
}  // namespace norvex
