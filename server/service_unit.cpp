/*
 * Installs and removes the systemd unit of the server. InstallServiceUnit takes the folder from
 * ServiceUnitFolder and the content from ServiceUnitText, puts the file in place with a rename and
 * then has systemd reload. The folder follows from the effective user and the environment at the
 * time of the call, so a removal finds the file only under the same conditions as the
 * installation. The content follows unit.SystemUnit instead, which the caller must keep in step
 * with that user.
 */
#include "server/service_unit.h"

#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/base/program_paths.h"

extern char** environ;

namespace norvex {

namespace {

// A variable that is set but empty counts as not set.
bool UnitFolderOverridden() {
  const char* folder = std::getenv("CORVESSA_UNIT_DIR");
  return folder != nullptr && *folder != '\0';
}

// Runs "systemctl daemon-reload", with "--user" for a user's unit. The outcome is not passed on:
// the file is in place or gone by then, and the caller's result speaks only of that.
void ReloadUnits(bool systemUnit) {
  if (UnitFolderOverridden()) return;
  std::vector<const char*> argv = {"systemctl"};
  if (!systemUnit) argv.push_back("--user");
  argv.push_back("daemon-reload");
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "systemctl", nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0)
    return;  // no systemd here: the unit is read when one starts
  int status = 0;
  // Waiting reaps the child; a signal that interrupts the wait just starts it again.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::string ServiceUnitFolder(bool& systemUnit) {
  // Set before the override is looked at, so the caller gets the right kind with a replaced folder
  // too.
  systemUnit = geteuid() == 0;
  if (UnitFolderOverridden()) return std::getenv("CORVESSA_UNIT_DIR");
  if (systemUnit) return "/etc/systemd/system";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // Only an absolute path is taken; a relative one falls back to ".config" in the home folder.
  if (config != nullptr && *config == '/') base = config;
  else base = std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "") + "/.config";
  return base + "/systemd/user";
}

std::string QuoteUnitWord(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

std::string ServiceUnitText(const TServiceUnit& unit) {
  std::string text;
  text += "[Unit]\n";
  text += "Description=" + unit.DisplayName + "\n";
  text += "After=network.target\n";
  text += "\n[Service]\n";
  text += "Type=simple\n";
  // The switch stays outside the quotes, otherwise systemd would read it as part of the program's
  // path.
  text += "ExecStart=" + QuoteUnitWord(unit.ProgramFile) + " /SERVICE\n";
  text += "Environment=" + QuoteUnitWord("CORVESSA_ROOT=" + unit.CorvessaRoot) + "\n";
  text += "NoNewPrivileges=yes\n";
  // A user's own service manager already runs as that user, so these lines belong to system units
  // only.
  if (unit.SystemUnit) {
    text += "User=" + unit.User + "\n";
    text += "Group=" + unit.Group + "\n";
  }
  text += "\n[Install]\n";
  // The target matters only when the unit is enabled, which the installation does not do. A user's
  // manager has no multi-user.target, hence the other name.
  text += std::string("WantedBy=") + (unit.SystemUnit ? "multi-user.target" : "default.target") + "\n";
  return text;
}

bool InstallServiceUnit(const TServiceUnit& unit, std::string& error) {
  bool systemUnit = false;
  const std::string folder = ServiceUnitFolder(systemUnit);
  const std::string name = folder + "/" + kServiceUnitFileName;
  // In the same folder, so that the rename stays within one file system and replaces an older unit
  // in one step.
  const std::string temporary = name + ".tmp";
  {
    ForceDirectories(folder);
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << ServiceUnitText(unit);
    // Brings write errors such as a full disk to light before the rename. After a failed write the
    // rename is skipped and an older unit stays as it was.
    out.flush();
    if (!out || rename(temporary.c_str(), name.c_str()) != 0) {
      unlink(temporary.c_str());
      error = "Error installing service " + unit.ServiceName + ": error updating registry";
      return false;
    }
  }
  ReloadUnits(systemUnit);
  return true;
}

bool UninstallServiceUnit(const TServiceUnit& unit, std::string& error) {
  bool systemUnit = false;
  const std::string name = ServiceUnitFolder(systemUnit) + "/" + kServiceUnitFileName;
  // A unit that is not there counts as removed, so a second removal succeeds as well.
  if (unlink(name.c_str()) != 0 && errno != ENOENT) {
    error = "Error removing service " + unit.ServiceName;
    return false;
  }
  ReloadUnits(systemUnit);
  return true;
}

}  // namespace norvex
