/*
 * Loads a search's settings from an ini file, writes them back after a choice, and saves the trace
 * lines. Loading reads through TProfile and copies the values into fields of the search. Saving
 * reads the file into a TIniEditor, changes single keys in its lines and writes the lot back, so
 * keys and comments unknown to this code survive. Both kinds of output end in ReplaceFileText, but
 * a failure raises an exception for settings and is ignored for the trace.
 */
#include "hq/findserver/discovery_settings.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "hq/findserver/discovery_search.h"
#include "platform/base/profile.h"

namespace norvex {

namespace {

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Compares without regard to case, so "serverip" in a file edited by hand matches "ServerIP". The
// cast is needed because std::tolower is undefined for a negative char.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The section a "[name]" line opens, or false.
bool SectionOf(const std::string& line, std::string& name) {
  const std::string t = Trim(line);
  // The size test comes first because front() and back() are undefined on an empty string. "[]"
  // passes and opens a section with an empty name.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
  name = Trim(t.substr(1, t.size() - 2));
  return true;
}

bool KeyOf(const std::string& line, std::string& key) {
  const std::string t = Trim(line);
  if (t.empty() || t[0] == ';') return false;
  const size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  key = Trim(t.substr(0, eq));
  return true;
}

}  // namespace

std::string DiscoverySettingsFile(const std::string& folder, const std::string& appCode) {
  return folder + "/" + appCode + "DS.ini";
}

std::string DiscoveryTraceFile(const std::string& folder) { return folder + "/SDTraceLog.txt"; }

bool ReplaceFileText(const std::string& fileName, const std::string& text) {
  // The process id keeps two processes that save at once from writing into the same temporary
  // file. Staying in the target's folder keeps the rename on one file system.
  const std::string temporary = fileName + ".tmp" + std::to_string(getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Buffered output may fail only when it reaches the disk, so the stream is flushed before its
    // state is tested. The inner block then closes it before the rename.
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), fileName.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

// A file that does not exist gives no lines, and Save then creates it.
TIniEditor::TIniEditor(const std::string& fileName) : FFileName(fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Save adds "\r\n" to each line, so a '\r' kept here would be doubled on every save.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    FLines.push_back(line);
  }
}

// Replaces the key in the first section of that name, or adds it there, or appends a new section
// at the end of the file. Nothing reaches the disk until Save.
void TIniEditor::Write(const std::string& section, const std::string& key, const std::string& value) {
  std::string name;
  bool inSection = false;
  size_t sectionEnd = std::string::npos;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (SectionOf(FLines[i], name)) {
      if (inSection) break;
      inSection = SameName(name, section);
      if (inSection) sectionEnd = i + 1;
      continue;
    }
    if (!inSection) continue;
    std::string lineKey;
    if (KeyOf(FLines[i], lineKey) && SameName(lineKey, key)) {
      FLines[i] = key + "=" + value;
      return;
    }
    // Blank lines do not move the insertion point. With "[Database]", "LocalServer=1", "",
    // "[Network]" it stays at 2, so a new key lands under LocalServer and the blank line still
    // parts the sections.
    if (!Trim(FLines[i]).empty()) sectionEnd = i + 1;
  }
  if (sectionEnd == std::string::npos) {
    if (!FLines.empty() && !Trim(FLines.back()).empty()) FLines.push_back(std::string());
    FLines.push_back("[" + section + "]");
    FLines.push_back(key + "=" + value);
    return;
  }
  FLines.insert(FLines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), key + "=" + value);
}

// Deletes the first match in the first section of that name; a missing section or key changes
// nothing, and an emptied section keeps its header.
void TIniEditor::Remove(const std::string& section, const std::string& key) {
  std::string name;
  bool inSection = false;
  for (size_t i = 0; i < FLines.size(); ++i) {
    if (SectionOf(FLines[i], name)) {
      if (inSection) return;
      inSection = SameName(name, section);
      continue;
    }
    std::string lineKey;
    if (inSection && KeyOf(FLines[i], lineKey) && SameName(lineKey, key)) {
      FLines.erase(FLines.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
  }
}

void TIniEditor::Save() const {
  std::string text;
  for (const std::string& line : FLines) text += line + "\r\n";
  if (!ReplaceFileText(FFileName, text)) throw std::runtime_error("Cannot write " + FFileName);
}

TDiscoverySettings LoadDiscoverySettings(const std::string& folder, TDiscoverySearch& search,
                                         const std::string& localComputerName) {
  TDiscoverySettings settings;
  // Values left by an earlier load are cleared first, since setup mode and an empty code skip some
  // or all of the reads below.
  search.FClearAppRegistries = false;
  search.FLastServerName.clear();
  search.FDefaultServer.clear();
  search.AddressBox.clear();
  const TProfile profile(DiscoverySettingsFile(folder, search.FAppCode));
  settings.LocalServer = profile.ReadInteger("Database", "LocalServer", 0);
  if (!search.FAppCode.empty()) {
    if (search.FSetupMode) {
      search.FClearAppRegistries = false;
      search.FDefaultServer = localComputerName;
    } else {
      search.FClearAppRegistries = profile.ReadBool("Database", "ClearAppRegistries", true);
      search.FDefaultServer = profile.ReadString("Database", "ServerName", "");
      search.FLastServerName = profile.ReadString("Database", "LastServerName", "");
      search.AddressBox = profile.ReadString("Database", "ServerIP", "");
      search.FAdapterMAC = profile.ReadString("Network", "Adapter", "");
    }
  }
  // The check box is the negation of the stored flag. A missing key reads as true, which leaves
  // the box off, and saving an unticked box removes the key again.
  search.DoNotClear = !search.FClearAppRegistries;
  return settings;
}

void SaveDiscoverySettings(const std::string& folder, const TDiscoverySearch& search) {
  if (search.FSetupMode || search.FAppCode.empty()) return;
  TIniEditor ini(DiscoverySettingsFile(folder, search.FAppCode));
  // While the boxes are hidden the user has not seen their state, so both keys stay as the file
  // has them.
  if (search.View.CheckBoxesVisible) {
    if (search.DoNotClear)
      ini.Write("Database", "ClearAppRegistries", "0");
    else
      ini.Remove("Database", "ClearAppRegistries");
    if (search.SaveAsDefault)
      ini.Write("Database", "ServerName", search.FServerName);
    else
      ini.Remove("Database", "ServerName");
  }
  if (!search.FServerName.empty()) ini.Write("Database", "LastServerName", search.FServerName);
  if (!search.AddressBox.empty() && search.FServerName.rfind("127", 0) != 0)
    ini.Write("Database", "ServerIP", search.AddressBox);
  if (!search.FAdapterMAC.empty())
    ini.Write("Network", "Adapter", search.FAdapterMAC);
  else
    ini.Remove("Network", "Adapter");
  ini.Save();
}

void SaveDiscoveryTrace(const std::string& folder, const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  // The trace is a help for finding faults; a trace that cannot be written does not stop the search.
  ReplaceFileText(DiscoveryTraceFile(folder), text);
}

}  // namespace norvex
