#pragma once

#include <string>

namespace norvex {

// The running program's file, canonical (links resolved).
std::string ProgramFilePath();

// The per-user data folder of a program: the XDG data home ($XDG_DATA_HOME, else ~/.local/share) followed by
// the last name of the program file's folder, without a trailing "/". The folder is made, with its parents,
// when it is missing. The overload without arguments uses the running program.
std::string GetAppdataPath(const std::string& programFile);
std::string GetAppdataPath();

// Makes the folder and its missing parents; true when it exists afterwards.
bool ForceDirectories(const std::string& folder);

// Shell folder numbers that GetSpecialFolderPath knows.
inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_CDBURN_AREA = 0x003B;

// A shell folder with a trailing "/", or empty when there is no such folder. CSIDL_APPDATA is the XDG data home
// ($XDG_DATA_HOME when absolute, else ~/.local/share); CSIDL_CDBURN_AREA is the folder given to
// SetCDBurnAreaFolder, empty until one is given; every other number has no folder. Thread-safe.
std::string GetSpecialFolderPath(int folder);

// The CD burning area that GetSpecialFolderPath answers (a program's setting; empty: none).
void SetCDBurnAreaFolder(const std::string& folder);

}  // namespace norvex
