#pragma once

#include <functional>
#include <string>

#include "maintenance/tarnock/core/service_control.h"

namespace norvex {

// What the start-up commands reach outside themselves.
struct TServiceCommandSeams {
  TServiceControl* Control = nullptr;
  // Runs a program and waits for it: its exit status, -1 when it could not be started (ShellExecuteAndWait).
  std::function<int(const std::string& file, const std::string& parameters)> Execute;
};

// The administrator's command-line words that install or remove the server's service instead of opening the
// window: "install" or "uninstall" in any letter case.
bool IsServiceCommand(const std::string& word);

// Runs "install" or "uninstall" with the server program of the administrator's folder (folder + "/skelder"):
//   install:   a service not installed is installed by the server ("/install /nointeract /silent"); then the
//              service is started and set to start with the computer.
//   uninstall: a running service is stopped (waiting for the stop); an installed one is removed by the server
//              ("/uninstall /silent").
// The exit status of the program: 1 when the last start (install) or removal (uninstall) failed, else 0.
// Nothing is shown: the commands run without a display.
int RunServiceCommand(const std::string& word, const std::string& programFolder,
                      const TServiceCommandSeams& seams);

// The same with this computer's service manager (systemctl) and ShellExecuteAndWait.
int RunServiceCommand(const std::string& word, const std::string& programFolder);

}  // namespace norvex
