/*
 * Works out the folders a program uses: its own file through /proc, the per-user data home from
 * the environment, and a burn area kept in one string under a mutex. The environment is read on
 * each call, so a changed XDG_DATA_HOME takes effect at the next one. GetAppdataPath also creates
 * its folder, while GetSpecialFolderPath only builds a name.
 */
#include "platform/base/program_paths.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace norvex {

std::string ProgramFilePath() {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::canonical("/proc/self/exe", error);
  return error ? std::string() : path.string();
}

bool ForceDirectories(const std::string& folder) {
  if (folder.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // The folder itself is tested because create_directories also answers false when it was already
  // there.
  return std::filesystem::is_directory(folder, error);
}

namespace {

// $XDG_DATA_HOME when absolute, else ~/.local/share, without a trailing "/".
std::string DataHome() {
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    // A std::string must not be built from a null pointer, hence the test for an unset HOME.
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

// A local static is built on first use, so the lock is ready even for calls made during static
// initialization.
std::mutex& BurnAreaLock() {
  static std::mutex lock;
  return lock;
}

std::string& BurnArea() {
  static std::string folder;
  return folder;
}

}  // namespace

std::string GetSpecialFolderPath(int folder) {
  std::string path;
  if (folder == CSIDL_APPDATA) {
    path = DataHome();
  } else if (folder == CSIDL_CDBURN_AREA) {
    std::lock_guard<std::mutex> hold(BurnAreaLock());
    path = BurnArea();
  }
  // The data home can be "/" itself, which must not become "//".
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

void SetCDBurnAreaFolder(const std::string& folder) {
  std::lock_guard<std::mutex> hold(BurnAreaLock());
  BurnArea() = folder;
}

std::string GetAppdataPath(const std::string& programFile) {
  const std::string base = DataHome();
  // "/opt/HQ/app" gives "HQ". A bare "app" or "/app" has no folder name, and the data home itself
  // is used.
  const std::string folderName = std::filesystem::path(programFile).parent_path().filename().string();
  const std::string result = folderName.empty() ? base : base + "/" + folderName;
  ForceDirectories(result);
  return result;
}

std::string GetAppdataPath() { return GetAppdataPath(ProgramFilePath()); }

}  // namespace norvex
