#pragma once

// Shared by the file-layer tests: a fresh directory per test, whole files by name, and a second process that
// runs file calls one command at a time (locker_helper.cpp).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/foundation/os_system.h"

extern char** environ;

namespace norvex::test {

// A fresh directory per test, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = OSGetTempDirectory() + "norvex_os_XXXXXX";
    char* made = mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary);
  out << contents;
}

inline int64_t FileSize(const std::string& path) { return static_cast<int64_t>(std::filesystem::file_size(path)); }

// The other process: the locker helper, driven one command at a time over pipes.
class OtherProcess {
 public:
  OtherProcess() {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = std::string(NORVEX_HELPER_DIR) + "/norvex_foundation_locker_helper";
    char* argv[] = {exe.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~OtherProcess() {
    std::fputs("quit\n", to_);
    std::fclose(to_);
    std::fclose(from_);
    int status = 0;
    waitpid(pid_, &status, 0);
  }

  // Runs a command; the result, with the engine code of the helper's last native error in *code.
  int64_t Run(const std::string& command, int* code = nullptr) {
    std::fputs((command + "\n").c_str(), to_);
    std::fflush(to_);
    char line[128] = {};
    EXPECT_NE(std::fgets(line, sizeof(line), from_), nullptr) << command;
    long long result = -99;
    int c = 0;
    std::sscanf(line, "%lld %d", &result, &c);
    if (code != nullptr) *code = c;
    return result;
  }
  int32_t Open(const std::string& name, bool readOnly, bool exclusive) {
    return static_cast<int32_t>(Run("open " + name + " " + (readOnly ? "1" : "0") + " " + (exclusive ? "1" : "0")));
  }
  bool Lock(int32_t h, int64_t offset, int64_t length, bool lock = true) {
    std::ostringstream cmd;
    cmd << (lock ? "lock " : "unlock ") << h << std::hex << " " << offset << " " << length;
    return Run(cmd.str()) == 1;
  }
  bool Close(int32_t h) { return Run("close " + std::to_string(h)) == 1; }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace norvex::test
