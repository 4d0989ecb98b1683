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

}  // namespace norvex
