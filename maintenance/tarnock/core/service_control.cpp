/*
 * Drives a service through systemctl, or through a scripted manager that only changes its own
 * fields. For systemctl, each request goes through one runner that picks the manager, builds the
 * argument vector, collects the output and sets the last error; state requests then read the
 * answer's properties. The last error belongs to the latest run, so it must be read before the
 * next request. Nothing else is remembered between calls: state and scope are looked up each time.
 */
#include "maintenance/tarnock/core/service_control.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "maintenance/tarnock/core/program_runner.h"

namespace norvex {

bool StartWindowsService(TServiceControl& control, const std::string& service) {
  return control.Start(service);
}
bool StopWindowsService(TServiceControl& control, const std::string& service) {
  return control.Stop(service);
}
int GetWindowsServiceState(TServiceControl& control, const std::string& service) {
  return control.State(service);
}
// Only the full running state counts; a service that is starting or stopping answers false.
bool IsWindowsServiceRunning(TServiceControl& control, const std::string& service) {
  return control.State(service) == ssRunning;
}

namespace {

// The folder the server writes its unit to when it is not installed by root (the server's own rule).
std::string UserUnitFolder() {
  // The override is used as it stands, without "/systemd/user" added. An empty one counts as
  // unset.
  const char* overridden = std::getenv("CORVESSA_UNIT_DIR");
  if (overridden != nullptr && *overridden != '\0') return overridden;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  // A relative XDG_CONFIG_HOME is ignored. With HOME "/home/u" the result is then
  // "/home/u/.config/systemd/user".
  if (config != nullptr && *config == '/')
    base = config;
  else
    base = std::string(std::getenv("HOME") != nullptr ? std::getenv("HOME") : "") + "/.config";
  return base + "/systemd/user";
}

// The name is compared only at the start of a line, so it is not found inside a longer one. In
// "LoadState=loaded\nActiveState=active" the second line starts at 17, and "ActiveState=" takes
// 12, which leaves "active". A missing property and an empty value both give an empty text.
std::string ValueOf(const std::string& output, const std::string& property) {
  const std::string key = property + "=";
  size_t at = 0;
  while (at < output.size()) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, key.size(), key) == 0)
      return output.substr(at + key.size(), end - at - key.size());
    at = end + 1;
  }
  return {};
}

}  // namespace

std::string TSystemctlServiceControl::ProgramFile() {
  const char* file = std::getenv("CORVESSA_SYSTEMCTL");
  return file != nullptr && *file != '\0' ? file : "/usr/bin/systemctl";
}

TSystemctlServiceControl::TSystemctlServiceControl() : FAsRoot(geteuid() == 0) {}

std::vector<std::string> TSystemctlServiceControl::ScopeWords(const std::string& service) const {
  if (FAsRoot) return {};
  struct stat info;
  // Looked up on every run, so a unit file that the server has just written or removed counts from
  // the next command on. stat follows links: a link to a regular file counts, one to /dev/null
  // does not.
  if (stat((UserUnitFolder() + "/" + service).c_str(), &info) == 0 && S_ISREG(info.st_mode))
    return {"--user"};
  return {};
}

TServiceState TSystemctlServiceControl::StateOfShow(const std::string& output) {
  const std::string load = ValueOf(output, "LoadState");
  const std::string active = ValueOf(output, "ActiveState");
  // The load state is tested first because systemd reports a unit it cannot find as "inactive",
  // which would otherwise read as stopped, and so as installed.
  if (load.empty() || load == "not-found") return ssUnknown;
  if (active == "inactive" || active == "failed") return ssStopped;
  if (active == "activating") return ssStartPending;
  if (active == "deactivating") return ssStopPending;
  if (active == "active" || active == "reloading") return ssRunning;
  return ssUnknown;
}

int TSystemctlServiceControl::Run(const std::string& service, const std::vector<std::string>& command,
                                  std::string& output) {
  // A user's start becomes "/usr/bin/systemctl", "--user", "start", "skelder.service", each a
  // separate argument.
  std::vector<std::string> arguments = {ProgramFile()};
  for (const std::string& word : ScopeWords(service)) arguments.push_back(word);
  for (const std::string& word : command) arguments.push_back(word);
  std::string errorText;
  const int status = RunProgramCollecting(arguments, output, errorText);
  FLastError = errorText;
  // Keep only the first line of a refusal (systemctl's own message).
  while (!FLastError.empty() && (FLastError.back() == '\n' || FLastError.back() == '\r'))
    FLastError.pop_back();
  // A failure without error output still gets a text, such as "systemctl ended with status 3".
  // After a success the text may be non-empty too, if systemctl wrote a notice, so the result and
  // not the text tells whether it worked.
  if (status != 0 && FLastError.empty()) FLastError = "systemctl ended with status " + std::to_string(status);
  return status;
}

bool TSystemctlServiceControl::RunCommand(const std::string& service,
                                          const std::vector<std::string>& command) {
  std::string output;
  return Run(service, command, output) == 0;
}

// start, stop and restart wait for their job (no --no-block).
bool TSystemctlServiceControl::Start(const std::string& service) {
  return RunCommand(service, {"start", service});
}
bool TSystemctlServiceControl::Stop(const std::string& service) {
  return RunCommand(service, {"stop", service});
}
bool TSystemctlServiceControl::Restart(const std::string& service) {
  return RunCommand(service, {"restart", service});
}
bool TSystemctlServiceControl::Enable(const std::string& service) {
  return RunCommand(service, {"enable", service});
}
bool TSystemctlServiceControl::Disable(const std::string& service) {
  return RunCommand(service, {"disable", service});
}
bool TSystemctlServiceControl::IsEnabled(const std::string& service) {
  std::string output;
  // is-enabled answers 0 for "enabled" and the like, non-zero for "disabled", "static" and unknown units.
  const bool enabled = Run(service, {"is-enabled", service}, output) == 0;
  // "disabled" is an ordinary answer with a non-zero status, so the text that Run made of it must
  // not stay behind as an error.
  FLastError.clear();
  return enabled;
}

TServiceState TSystemctlServiceControl::State(const std::string& service) {
  std::string output;
  // show also ends with 0 for a unit that does not exist; StateOfShow tells that case by its load
  // state.
  if (Run(service, {"show", "-p", "LoadState", "-p", "ActiveState", service}, output) != 0) return ssUnknown;
  return StateOfShow(output);
}

std::string TSystemctlServiceControl::StatusText(const std::string& service) {
  std::string output;
  // status answers 3 for a stopped unit: the text is what counts.
  Run(service, {"status", "--no-pager", service}, output);
  // The error text is used only when nothing was printed, for example when systemctl could not be
  // run.
  return output.empty() ? FLastError : output;
}

bool TScriptedServiceControl::Command(const std::string& word, const std::string& service) {
  // Recorded before the refusal is decided, so refused commands appear in Calls too.
  Calls.push_back(word + " " + service);
  FLastError = Refuse ? RefusalText : std::string();
  return !Refuse;
}

bool TScriptedServiceControl::Start(const std::string& service) {
  if (!Command("start", service)) return false;
  // The call succeeds as a command but finds no unit, so the state stays unknown and a text is
  // left, unlike a refusal, which never gets here.
  if (CurrentState == ssUnknown) {
    FLastError = "Unit " + service + " not found.";
    return false;
  }
  CurrentState = ssRunning;
  return true;
}

bool TScriptedServiceControl::Stop(const std::string& service) {
  if (!Command("stop", service)) return false;
  // Stopping a service that is not installed succeeds but must not make it look installed.
  if (CurrentState != ssUnknown) CurrentState = ssStopped;
  return true;
}

bool TScriptedServiceControl::Restart(const std::string& service) {
  if (!Command("restart", service)) return false;
  if (CurrentState == ssUnknown) return false;
  CurrentState = ssRunning;
  return true;
}

bool TScriptedServiceControl::Enable(const std::string& service) {
  if (!Command("enable", service)) return false;
  // CurrentState is not looked at, so even a service that is not installed can be enabled here.
  Enabled = true;
  return true;
}

bool TScriptedServiceControl::Disable(const std::string& service) {
  if (!Command("disable", service)) return false;
  Enabled = false;
  return true;
}

// The queries do not go through Command: Refuse does not affect them and the last error stays as
// it was.
bool TScriptedServiceControl::IsEnabled(const std::string& service) {
  Calls.push_back("is-enabled " + service);
  return Enabled;
}

TServiceState TScriptedServiceControl::State(const std::string& service) {
  Calls.push_back("show " + service);
  return CurrentState;
}

std::string TScriptedServiceControl::StatusText(const std::string& service) {
  Calls.push_back("status " + service);
  // Starting and stopping are reported as inactive too, since only ssRunning gives the active
  // text.
  return service + (CurrentState == ssRunning ? " active (running)" : " inactive (dead)");
}

}  // namespace norvex
