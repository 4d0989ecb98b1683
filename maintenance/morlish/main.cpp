// The data creator: morlish <install> <"" | -n | import> <data name> <data path>, by position.
#include <QApplication>
#include <cstdlib>
#include <string>
#include <vector>

#include "maintenance/morlish/data_creator.h"
#include "maintenance/morlish/program_run.h"
#include "platform/qt/application.h"

int main(int argc, char** argv) {
  // The words are taken before Qt reads the command line for options of its own.
  std::vector<std::string> words(argv + 1, argv + argc);
  // Qt ends a program without a display at once; an installer's run has none and needs none.
  const bool headless = norvex::HasNoDisplay();
  if (headless) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(norvex::kDataCreatorTitle);
  norvex::SetupApplication(application);
  return norvex::RunMorlish(words, headless);
}
