#include "maintenance/tarnock/program_main.h"

#include <QApplication>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/runtime.h"
#include "hq/check_previous.h"
#include "maintenance/tarnock/core/administrator.h"
#include "maintenance/tarnock/core/service_commands.h"
#include "maintenance/tarnock/main_window.h"
#include "platform/base/program_paths.h"
#include "platform/qt/application.h"

namespace norvex {

int RunAdministrator(int argc, char* argv[]) {
  // "install" and "uninstall" set up or remove the server's service and end; they need no window.
  if (argc > 1 && IsServiceCommand(argv[1]))
    return RunServiceCommand(argv[1], std::filesystem::path(ProgramFilePath()).parent_path().string());

  QApplication application(argc, argv);
  SetupApplication(application);
  TNORVEXRuntime runtime;
  TAdministrator admin(DefaultAdminSeams());
  // The window is made, and connects, before the check for a running copy.
  tarnock::TformMain window(admin, DefaultMainWindowSeams());
  if (!window.Connect()) return 1;
  TCheckPrevious instance;
  if (instance.RestoreIfRunning(ProgramFilePath(), 1, [&window] { BringToFront(window); })) return 0;
  QApplication::setApplicationDisplayName("Kestrane Database Administrator");
  window.show();
  const int result = QApplication::exec();
  instance.Release();
  return result;
}

}  // namespace norvex
