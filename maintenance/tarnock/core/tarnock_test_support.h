#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace norvex {
namespace test {

// A fresh folder of the test, removed with everything in it.
class TTarnockFolder {
 public:
  TTarnockFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnock.XXXXXX").string();
    FPath = mkdtemp(pattern.data());
  }
  ~TTarnockFolder() {
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
  }
  TTarnockFolder(const TTarnockFolder&) = delete;
  TTarnockFolder& operator=(const TTarnockFolder&) = delete;

  const std::filesystem::path& Path() const { return FPath; }
  std::string operator/(const std::string& name) const { return (FPath / name).string(); }

 private:
  std::filesystem::path FPath;
};

inline std::string ReadFileBytes(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& name, const std::string& bytes, bool executable = false) {
  {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  if (executable) chmod(name.c_str(), 0755);
}

// Sets an environment variable for the scope, giving back the old value at its end.
class TScopedEnvironment {
 public:
  TScopedEnvironment(const char* name, const std::string& value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    setenv(name, value.c_str(), 1);
  }
  ~TScopedEnvironment() {
    if (FOld)
      setenv(FName, FOld->c_str(), 1);
    else
      unsetenv(FName);
  }
  TScopedEnvironment(const TScopedEnvironment&) = delete;
  TScopedEnvironment& operator=(const TScopedEnvironment&) = delete;

 private:
  const char* FName;
  std::optional<std::string> FOld;
};

// A systemctl stand-in: a script that appends its argument vector (one line, words separated by "|") to
// "calls", answers "show" with LoadState and ActiveState read from the files "load" and "active" of its
// folder, and ends with the status in "status" (0 when missing) for every other command.
class TFakeSystemctl {
 public:
  explicit TFakeSystemctl(const std::filesystem::path& folder) : FFolder(folder) {
    const std::string f = FFolder.string();
    WriteFileBytes(
        Program(),
        "#!/bin/sh\n"
        "line=\"\"\n"
        "for a in \"$@\"; do line=\"$line|$a\"; done\n"
        "echo \"${line#|}\" >> '" +
            f +
            "/calls'\n"
            "status=0\n"
            "[ -f '" +
            f + "/status' ] && status=$(cat '" + f +
            "/status')\n"
            "for a in \"$@\"; do\n"
            "  if [ \"$a\" = show ]; then\n"
            "    [ \"$status\" = 0 ] || { echo 'Failed to connect to bus' >&2; exit \"$status\"; }\n"
            "    echo \"LoadState=$(cat '" +
            f +
            "/load')\"\n"
            "    echo \"ActiveState=$(cat '" +
            f +
            "/active')\"\n"
            "    exit 0\n"
            "  fi\n"
            "done\n"
            "[ \"$status\" = 0 ] || echo 'Interactive authentication required.' >&2\n"
            "exit \"$status\"\n",
        true);
    SetState("loaded", "inactive");
  }

  std::string Program() const { return (FFolder / "systemctl").string(); }
  void SetState(const std::string& load, const std::string& active) {
    WriteFileBytes((FFolder / "load").string(), load + "\n");
    WriteFileBytes((FFolder / "active").string(), active + "\n");
  }
  void SetStatus(int status) { WriteFileBytes((FFolder / "status").string(), std::to_string(status) + "\n"); }
  // The argument vectors recorded so far, without the program's name.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(FFolder / "calls");
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

 private:
  std::filesystem::path FFolder;
};

}  // namespace test
}  // namespace norvex
