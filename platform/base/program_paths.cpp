#include "platform/base/program_paths.h"

#include <cstdlib>
#include <filesystem>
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
  return std::filesystem::is_directory(folder, error);
}

std::string GetAppdataPath(const std::string& programFile) {
  std::string base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && *dataHome == '/') {
    base = dataHome;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home != nullptr ? home : "") + "/.local/share";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string folderName = std::filesystem::path(programFile).parent_path().filename().string();
  const std::string result = folderName.empty() ? base : base + "/" + folderName;
  ForceDirectories(result);
  return result;
}

std::string GetAppdataPath() { return GetAppdataPath(ProgramFilePath()); }

}  // namespace norvex
