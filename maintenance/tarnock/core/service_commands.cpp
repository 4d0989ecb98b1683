/*
 * Turns a command word into steps on the service manager and the server program, and the outcome
 * into an exit status. Installing and removing the unit is the server program's work; starting,
 * stopping and enabling go through the control. The state is asked before each run of the server
 * program, which is skipped when there is nothing to do.
 */
#include "maintenance/tarnock/core/service_commands.h"

#include <algorithm>
#include <cctype>

#include "maintenance/tarnock/core/program_runner.h"

namespace norvex {

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsServiceCommand(const std::string& word) {
  const std::string lower = Lower(word);
  return lower == "install" || lower == "uninstall";
}

// Any word but "install" takes the uninstall path, so callers check IsServiceCommand first.
// Control must not be null.
int RunServiceCommand(const std::string& word, const std::string& programFolder,
                      const TServiceCommandSeams& seams) {
  TServiceControl& control = *seams.Control;
  const std::string server = programFolder + "/skelder";
  if (Lower(word) == "install") {
    // The server's exit status is not used: if the unit is still absent, the start below fails and
    // gives 1.
    if (GetWindowsServiceState(control, kSkelderServiceName) == ssUnknown)
      seams.Execute(server, "/install /nointeract /silent");
    const bool started = StartWindowsService(control, kSkelderServiceName);
    control.Enable(kSkelderServiceName);
    return started ? 0 : 1;
  }
  if (IsWindowsServiceRunning(control, kSkelderServiceName)) StopWindowsService(control, kSkelderServiceName);
  // Asked anew after the stop. Everything above ssUnknown counts as installed, so this relies on
  // the order of the state numbers.
  if (GetWindowsServiceState(control, kSkelderServiceName) > ssUnknown)
    return seams.Execute(server, "/uninstall /silent") == 0 ? 0 : 1;
  return 0;
}

int RunServiceCommand(const std::string& word, const std::string& programFolder) {
  TSystemctlServiceControl control;
  TServiceCommandSeams seams;
  seams.Control = &control;
  seams.Execute = [](const std::string& file, const std::string& parameters) {
    return ShellExecuteAndWait(file, parameters);
  };
  return RunServiceCommand(word, programFolder, seams);
}

}  // namespace norvex
