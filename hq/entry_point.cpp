/*
 * Brings the desktop program up and takes it down again. RunCorvessaHQ does the process-wide
 * set-up and builds the environment; RunMainWindow owns the window from creation through start-up
 * and the message loop. The running-copy check precedes the formats, secrets and data module, so a
 * second start ends without creating them.
 */
#include "hq/entry_point.h"

#include <QApplication>

#include <cstdio>

#include "hq/application_services.h"
#include "hq/check_previous.h"
#include "hq/data_module.h"
#include "hq/discovery_secrets.h"
#include "hq/international_formats.h"
#include "platform/base/program_paths.h"
#include "platform/qt/application.h"
#include "platform/qt/dialogs.h"

namespace norvex {

int RunMainWindow(THQEnvironment environment, const std::function<void(TformMain&)>& created,
                  const std::function<int()>& loop) {
  auto window = std::make_unique<TformMain>(std::move(environment));
  if (created) created(*window);
  try {
    if (!window->StartUp()) return 0;
  } catch (const std::exception& error) {
    // Start-up did not finish: the window never shows and the program ends.
    Dialogs::ShowError(error.what());
    return 1;
  }
  window->show();
  return loop ? loop() : 0;
}

int RunCorvessaHQ(int argc, char** argv, const THQProgram& program) {
  QApplication application(argc, argv);
  SetupApplication(application);
  TCheckPrevious instance;
  TformMain* mainWindow = nullptr;
  // Captures the pointer by reference, so it sees the window once `created` has stored it; an
  // activation before that does nothing.
  auto activate = [&mainWindow] {
    if (mainWindow == nullptr) return;
    if (mainWindow->isMinimized()) mainWindow->showNormal();
    mainWindow->raise();
    mainWindow->activateWindow();
  };
  if (instance.RestoreIfRunning(ProgramFilePath(), 1, activate)) return 0;
  QApplication::setApplicationDisplayName(QStringLiteral("Corvessa Headquarters"));
  SetMyInternationalFormats();
  InstallDiscoverySecrets();

  // Must outlive the window, because the environment holds just a raw pointer to it. The window
  // dies inside RunMainWindow, before this owner goes out of scope.
  std::unique_ptr<IHQDataModule> dataModule = program.MakeDataModule ? program.MakeDataModule() : nullptr;
  if (!dataModule) std::fprintf(stderr, "corvessahq: no data module is built into this program\n");
  THQEnvironment environment;
  environment.DataModule = dataModule.get();
  environment.UserLogin = program.UserLogin;
  environment.Centers = program.Centers.empty() ? StandardCenters() : program.Centers;
  const int result = RunMainWindow(
      std::move(environment), [&mainWindow](TformMain& window) { mainWindow = &window; },
      [] { return QApplication::exec(); });
  // The window is already destroyed here, while `activate` stays registered until the instance is
  // released.
  mainWindow = nullptr;
  FreeApplicationServices();
  instance.Release();
  return result;
}

}  // namespace norvex
