#include "server/entry_point.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <exception>
#include <string>
#include <vector>

#include "engine/components/runtime.h"
#include "engine/foundation/file_names.h"
#include "platform/base/program_paths.h"
#include "platform/base/single_instance.h"
#include "platform/qt/application.h"
#include "platform/qt/slot_guard.h"
#include "server/main_skelder.h"
#include "server/service_unit.h"

namespace norvex {

namespace {

constexpr char kServiceDisplayName[] = "Kestrane Database Server";
constexpr char kApplicationDisplayName[] = "Kestrane Database Server (Application)";

// A command-line word: "-", "/" or "\" followed by the word, letter case ignored.
bool IsWord(const std::string& argument, const char* word) {
  return argument.size() >= 2 && (argument[0] == '-' || argument[0] == '/' || argument[0] == '\\') &&
         strcasecmp(argument.c_str() + 1, word) == 0;
}

bool HasWord(const std::vector<std::string>& arguments, const char* word) {
  for (const std::string& argument : arguments)
    if (IsWord(argument, word)) return true;
  return false;
}

std::string ServiceNameOf(const std::string& programFile) {
  std::string name = programFile.substr(programFile.rfind('/') + 1);
  if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".exe") == 0) name.resize(name.size() - 4);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name.substr(0, 255);
}

// SIGTERM and SIGINT end the main loop: the handler only writes a byte that the loop reads.
int gSignalPipe[2] = {-1, -1};
std::atomic<bool> gStopBySignal{false};

void OnStopSignal(int) {
  const char byte = 1;
  (void)!write(gSignalPipe[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> CatchStopSignals(QCoreApplication& app) {
  if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  auto notifier = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [&app] {
    char bytes[16];
    while (read(gSignalPipe[0], bytes, sizeof(bytes)) > 0) {
    }
    gStopBySignal = true;
    app.quit();
  });
  return notifier;
}

int InstallOrUninstall(const TSkelderProgram& program, bool install, bool silent) {
  TServiceUnit unit;
  unit.ServiceName = program.ServiceName;
  unit.DisplayName = program.DisplayName;
  unit.ProgramFile = program.ProgramFile;
  unit.CorvessaRoot = CorvessaRoot();
  ServiceUnitFolder(unit.SystemUnit);
  if (unit.SystemUnit) {
    struct stat info {};
    if (stat(program.ProgramFile.c_str(), &info) == 0) {
      const passwd* user = getpwuid(info.st_uid);
      const group* group = getgrgid(info.st_gid);
      unit.User = user != nullptr ? user->pw_name : std::to_string(info.st_uid);
      unit.Group = group != nullptr ? group->gr_name : std::to_string(info.st_gid);
      if (install && info.st_uid == 0)
        std::fprintf(stderr, "Warning: service %s runs as root because root owns %s\n", unit.ServiceName.c_str(),
                     program.ProgramFile.c_str());
    }
  }
  std::string error;
  const bool done = install ? InstallServiceUnit(unit, error) : UninstallServiceUnit(unit, error);
  if (!done) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (!silent) std::printf(install ? "Service installed successfully\n" : "Service uninstalled successfully\n");
  return 0;
}

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return true;
  }
  return false;
}

// Service mode and a run without a display have no widgets: a plain core application. Application mode with a
// display has the window (Qt would abort without one).
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool widgets) {
  if (!widgets) return std::make_unique<QCoreApplication>(argc, argv);
  auto application = std::make_unique<QApplication>(argc, argv);
  SetupApplication(*application);
  return application;
}

bool ServiceModeWords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    for (const char* word : {"INSTALL", "UNINSTALL", "SERVICE"})
      if (IsWord(argv[i], word)) return true;
  return false;
}

namespace {

// A write past the file-size limit (a service manager's LimitFSIZE) fails with EFBIG, reported like a full disk,
// instead of ending the server; and every descriptor the system allows may hold a connection.
void PrepareProcessLimits() {
  signal(SIGXFSZ, SIG_IGN);
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
}

}  // namespace

int RunSkelder(int argc, char** argv) {
  PrepareProcessLimits();
  const bool serviceWords = ServiceModeWords(argc, argv);
  const bool display = HasDisplay();
  const std::unique_ptr<QCoreApplication> application = MakeApplication(argc, argv, !serviceWords && display);
  QCoreApplication& app = *application;
  TSkelderProgram program;
  program.ProgramFile = ProgramFilePath();
  // One copy per program file: a second start from the same path ends at once, silently.
  TSingleInstanceLock instance;
  if (!instance.Acquire(program.ProgramFile)) return 0;

  program.ServiceName = ServiceNameOf(program.ProgramFile);
  for (int i = 1; i < argc; ++i) program.Arguments.emplace_back(argv[i]);
  const bool install = HasWord(program.Arguments, "INSTALL");
  const bool uninstall = HasWord(program.Arguments, "UNINSTALL");
  program.InstallCommand = install || uninstall;
  int serviceWord = -1;
  for (size_t i = 0; i < program.Arguments.size() && serviceWord < 0; ++i)
    if (IsWord(program.Arguments[i], "SERVICE")) serviceWord = static_cast<int>(i);
  const bool serviceMode = program.InstallCommand || serviceWord >= 0;
  program.DisplayName = serviceMode ? kServiceDisplayName : kApplicationDisplayName;

  // An install run installs or removes the unit and touches neither the engine, nor the log, nor a port.
  if (program.InstallCommand) return InstallOrUninstall(program, install, HasWord(program.Arguments, "SILENT"));

  const auto stopSignals = CatchStopSignals(app);
  TNORVEXRuntime runtime;
  if (!serviceMode && !display)
    std::fprintf(stderr, "No display (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM): serving without a window\n");
  TformMainSkelder form(program, !serviceMode && display ? TFormUI::Window : TFormUI::None);
  SetSlotErrorLog([&form](const std::string& text) { form.WriteServerLogText(text, "", "Server"); });
  try {
    if (serviceMode) {
      TServiceStart start;
      start.Interactive = false;
      start.Parameters.assign(program.Arguments.begin() + serviceWord + 1, program.Arguments.end());
      form.Initialize(&start);
    } else {
      form.Initialize(nullptr);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  // A service whose engine did not start would run serving nothing: it ends, so that systemd sees the failure.
  if (serviceMode && !form.EngineActive()) {
    std::fprintf(stderr, "The database server %s did not start; its log is %s\n", program.ServiceName.c_str(),
                 form.Log().FileName().c_str());
    return 1;
  }
  app.exec();
  SetSlotErrorLog(nullptr);
  return 0;
}

bool StopRequestedBySignal() { return gStopBySignal; }

}  // namespace norvex
