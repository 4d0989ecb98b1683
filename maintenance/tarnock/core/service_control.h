#pragma once

#include <string>
#include <vector>

namespace norvex {

// The server's service as the administrator controls it. The states are the numbers the administrator has
// always compared: 0 not installed or not known, 1 stopped, 2 starting, 3 stopping, 4 running.
enum TServiceState : int {
  ssUnknown = 0,
  ssStopped = 1,
  ssStartPending = 2,
  ssStopPending = 3,
  ssRunning = 4,
};

// The unit of the server.
inline constexpr char kSkelderServiceName[] = "skelder.service";

// One service manager. Every routine answers false (or ssUnknown) when the manager cannot be reached or
// refuses; LastError() then holds the manager's text (a refusal such as polkit's), never a secret.
class TServiceControl {
 public:
  virtual ~TServiceControl() = default;

  virtual bool Start(const std::string& service) = 0;
  // Returns once the stop job has ended.
  virtual bool Stop(const std::string& service) = 0;
  virtual bool Restart(const std::string& service) = 0;
  // Start with the computer (or not).
  virtual bool Enable(const std::string& service) = 0;
  virtual bool Disable(const std::string& service) = 0;
  virtual bool IsEnabled(const std::string& service) = 0;
  virtual TServiceState State(const std::string& service) = 0;
  // The manager's own report on the service, for the service console.
  virtual std::string StatusText(const std::string& service) = 0;
  const std::string& LastError() const { return FLastError; }

 protected:
  std::string FLastError;
};

// The administrator's four routines over a manager.
bool StartWindowsService(TServiceControl& control, const std::string& service);
bool StopWindowsService(TServiceControl& control, const std::string& service);
int GetWindowsServiceState(TServiceControl& control, const std::string& service);
bool IsWindowsServiceRunning(TServiceControl& control, const std::string& service);

// systemd through systemctl ($CORVESSA_SYSTEMCTL, else /usr/bin/systemctl), with fixed argument vectors and
// no shell. The user's manager (--user) serves when this process is not root and the unit file lies in the
// user unit folder the server installs to ($CORVESSA_UNIT_DIR, else $XDG_CONFIG_HOME or ~/.config, then
// "/systemd/user"); otherwise the system's manager, which asks through polkit when it must (never sudo).
class TSystemctlServiceControl : public TServiceControl {
 public:
  // asRoot: whether this process counts as root for the choice of manager (the effective user's by default).
  TSystemctlServiceControl();
  explicit TSystemctlServiceControl(bool asRoot) : FAsRoot(asRoot) {}

  bool Start(const std::string& service) override;
  bool Stop(const std::string& service) override;
  bool Restart(const std::string& service) override;
  bool Enable(const std::string& service) override;
  bool Disable(const std::string& service) override;
  bool IsEnabled(const std::string& service) override;
  TServiceState State(const std::string& service) override;
  std::string StatusText(const std::string& service) override;

  // The program run and the words before the command ("--user" or nothing) for the service.
  static std::string ProgramFile();
  std::vector<std::string> ScopeWords(const std::string& service) const;
  // The state of the answer of "show -p LoadState -p ActiveState".
  static TServiceState StateOfShow(const std::string& output);

 private:
  // Runs systemctl with the scope words, the command and the words after it; the exit status, or -1 when it
  // could not be run. The output and the error output are kept apart.
  int Run(const std::string& service, const std::vector<std::string>& command, std::string& output);
  bool RunCommand(const std::string& service, const std::vector<std::string>& command);

  bool FAsRoot;
};

// A manager played by a script, for tests and for computers without systemd: it records every call and
// answers from its fields.
class TScriptedServiceControl : public TServiceControl {
 public:
  bool Start(const std::string& service) override;
  bool Stop(const std::string& service) override;
  bool Restart(const std::string& service) override;
  bool Enable(const std::string& service) override;
  bool Disable(const std::string& service) override;
  bool IsEnabled(const std::string& service) override;
  TServiceState State(const std::string& service) override;
  std::string StatusText(const std::string& service) override;

  TServiceState CurrentState = ssUnknown;
  bool Enabled = false;
  bool Refuse = false;  // every command fails with RefusalText
  std::string RefusalText = "Access denied";
  std::vector<std::string> Calls;  // "start skelder.service", ...

 private:
  bool Command(const std::string& word, const std::string& service);
};

}  // namespace norvex
