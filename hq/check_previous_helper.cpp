// A copy of a program in a process of its own for the single-instance tests: it runs the check with the
// maximum given (default 1), then says "refused" and ends at once, or says "running" and answers each request
// to show itself with "raised", until its standard input closes.
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cstdio>
#include <cstdlib>

#include "hq/check_previous.h"
#include "platform/base/program_paths.h"

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const int maximum = argc > 1 ? std::atoi(argv[1]) : 1;
  norvex::TCheckPrevious check;
  if (check.RestoreIfRunning(norvex::ProgramFilePath(), maximum, [] {
        std::printf("raised\n");
        std::fflush(stdout);
      })) {
    std::printf("refused\n");
    return 0;
  }
  std::printf("running\n");
  std::fflush(stdout);
  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
    char buffer[64];
    if (read(0, buffer, sizeof buffer) <= 0) application.quit();
  });
  return application.exec();
}
