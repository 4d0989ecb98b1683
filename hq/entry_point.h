#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "hq/main_window.h"

namespace norvex {

// What the program is built with: its data module and its login dialog.
struct THQProgram {
  std::function<std::unique_ptr<IHQDataModule>()> MakeDataModule;
  std::function<bool(QWidget* owner, bool pinOnly)> UserLogin;
  // The centres to register, in menu order; none: StandardCenters().
  std::vector<TCenterRegistration> Centers;
};

// The program's main routine: one running copy per program file (a second start raises the first copy's window
// and ends at once, exit 0), the application titled "Corvessa Headquarters", the program's formats, the main
// window, the message loop. Returns the exit code.
int RunCorvessaHQ(int argc, char** argv, const THQProgram& program);

// The main window's part of it, within an application that exists: makes the main window and runs its
// start-up, then the loop. An error no start-up step handles is shown through Dialogs and gives exit code 1
// (no later step runs); a data module that does not start gives 0. `created` (when given) sees the window
// before its start-up; `loop` runs the message loop and gives its result.
int RunMainWindow(THQEnvironment environment, const std::function<void(TformMain&)>& created,
                  const std::function<int()>& loop);

}  // namespace norvex
