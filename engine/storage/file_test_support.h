#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/foundation/os_system.h"
#include "engine/storage/compression.h"
#include "engine/storage/engine_error.h"
#include "engine/storage/file_registry.h"
#include "engine/storage/file_services.h"

extern char** environ;

namespace norvex {
namespace test {

// What engine files need of an engine manager, assembled for a test.
struct TFileEngine {
  TNORVEXErrorState Errors;
  TNORVEXCompressionHooks Compression{Errors};
  TNORVEXFileRegistry Registry{Errors};
  TNORVEXFileServices Services{Registry, Compression, Errors};
};

// A fresh directory per test, removed with everything in it.
class TTempDir {
 public:
  TTempDir() {
    std::string pattern = OSGetTempDirectory() + "norvex_files_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~TTempDir() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  std::string operator/(const std::string& name) const { return FPath + "/" + name; }
  const std::string& Path() const { return FPath; }

 private:
  std::string FPath;
};

using TBytes = std::vector<uint8_t>;

// The code of the engine error the statement raises, 0 when it raises none; the table name in *table.
template <typename F>
uint16_t ErrorOf(F&& f, std::string* table = nullptr) {
  try {
    f();
  } catch (const ENORVEXEngineError& e) {
    if (table != nullptr) *table = e.FErrorTableName;
    return e.FErrorCode;
  }
  return 0;
}

// A little-endian number of `width` bytes put by hand at a position, independent of the code under test.
inline void Put(TBytes& bytes, size_t pos, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[pos + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline void WriteBytes(const std::string& path, const TBytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline TBytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return TBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Text-like bytes that compress, but not trivially.
inline TBytes SampleBytes(size_t n, uint32_t seed = 1) {
  TBytes b(n);
  uint32_t x = seed * 2654435761u + 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345;
    b[i] = static_cast<uint8_t>("record index table BLOB locks \n"[(x >> 16) % 31]);
  }
  return b;
}

#ifdef NORVEX_HELPER_DIR
// The other process: a helper of this directory (the file locker unless named), driven one command at a time
// over pipes.
class TOtherProcess {
 public:
  // prefix: the helper's target prefix, by default this directory's.
  explicit TOtherProcess(const std::string& helper = "file_locker_helper",
                         const std::string& prefix = "norvex_storage_") {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string exe = std::string(NORVEX_HELPER_DIR) + "/" + prefix + helper;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn(&FPid, exe.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    FTo = fdopen(in[1], "w");
    FFrom = fdopen(out[0], "r");
  }
  ~TOtherProcess() {
    if (FTo != nullptr) {
      std::fputs("quit\n", FTo);
      std::fclose(FTo);
    }
    if (FFrom != nullptr) std::fclose(FFrom);
    int status = 0;
    if (FPid > 0) waitpid(FPid, &status, 0);
  }
  TOtherProcess(const TOtherProcess&) = delete;
  TOtherProcess& operator=(const TOtherProcess&) = delete;

  struct TAnswer {
    long long Result = -99;
    int ReadOnly = -1;
    int MarkedReadOnly = -1;
  };

  // Runs a command and gives the helper's answer (Result -99 when it gave none).
  TAnswer Run(const std::string& command) {
    Send(command);
    return Receive();
  }
  // The two halves of Run, for a command that runs while this process does something else.
  void Send(const std::string& command) {
    if (FTo == nullptr) return;
    std::fputs((command + "\n").c_str(), FTo);
    std::fflush(FTo);
  }
  TAnswer Receive() {
    TAnswer a;
    char line[128] = {};
    if (FFrom == nullptr || std::fgets(line, sizeof(line), FFrom) == nullptr) return a;
    std::sscanf(line, "%lld %d %d", &a.Result, &a.ReadOnly, &a.MarkedReadOnly);
    return a;
  }
  long long Result(const std::string& command) { return Run(command).Result; }
  // The helper's process ID (for a test that kills it).
  pid_t Pid() const { return FPid; }
  // Kills the helper where it stands (SIGKILL) and waits for its end: what it held is let go as in any crash.
  // The signal goes first: closing its input first would let the helper begin a normal exit, whose leak check
  // (under the sanitizers) runs in a task of its own that can still hold the helper's files after waitpid.
  void Kill() {
    if (FPid > 0) {
      kill(FPid, SIGKILL);
      int status = 0;
      waitpid(FPid, &status, 0);
      FPid = -1;
    }
    if (FTo != nullptr) std::fclose(FTo);
    FTo = nullptr;
  }

 private:
  pid_t FPid = -1;
  FILE* FTo = nullptr;
  FILE* FFrom = nullptr;
};
#endif

}  // namespace test
}  // namespace norvex
