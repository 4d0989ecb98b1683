#pragma once

#include <string>
#include <vector>

namespace norvex {

class TDiscoverySearch;

// The per-user settings of discovery, "<code>DS.ini" in the per-user data folder, and the trace file
// "SDTraceLog.txt" beside it. The administrator searches with an empty code: its file, "DS.ini", is only read,
// and only for LocalServer (how an administrator started by hand reaches the server on this computer). Both files are written whole to a temporary name and renamed into place, so a
// reader never sees half a file.

std::string DiscoverySettingsFile(const std::string& folder, const std::string& appCode);
std::string DiscoveryTraceFile(const std::string& folder);

// What the settings file gave for one search.
struct TDiscoverySettings {
  int LocalServer = 0;
};

// Loads the settings into the search (for an empty code LocalServer alone): LocalServer always; in setup mode the
// default server is this computer's name and no registration is cleared; otherwise ClearAppRegistries,
// ServerName, LastServerName, ServerIP and Adapter.
TDiscoverySettings LoadDiscoverySettings(const std::string& folder, TDiscoverySearch& search,
                                         const std::string& localComputerName);

// Saves the settings after a choice (outside setup mode and for a non-empty code only): the two check boxes'
// keys when they are visible, LastServerName when the chosen name is not empty, ServerIP when the address box
// is not empty and the name does not begin with "127", and the adapter's MAC (removed when empty).
void SaveDiscoverySettings(const std::string& folder, const TDiscoverySearch& search);

// Replaces the trace file with the lines, one a line.
void SaveDiscoveryTrace(const std::string& folder, const std::vector<std::string>& lines);

// A small editor of an ini file that keeps every other line as it stands.
class TIniEditor {
 public:
  explicit TIniEditor(const std::string& fileName);
  void Write(const std::string& section, const std::string& key, const std::string& value);
  void Remove(const std::string& section, const std::string& key);
  // Writes the file to a temporary name and renames it into place; raises std::runtime_error on failure.
  void Save() const;

 private:
  std::string FFileName;
  std::vector<std::string> FLines;
};

// Writes the text to a temporary file beside the target and renames it into place; false on failure.
bool ReplaceFileText(const std::string& fileName, const std::string& text);

}  // namespace norvex
