// A second process for the file-layer tests: one engine (registries, error state) of its own, one engine file,
// driven by one command per line on standard input; each answers one line "<result> <read-only> <marked>".
//   open <name> <readOnly 0|1> <exclusive 0|1>   result: the handle, or minus the engine error code
//   close
//   record <n> <1 lock|0 unlock>   table <1|0>   semaphore <n> <1|0>   result: 1 done, 0 refused
//   delete <name>                                  result: 0 or minus the engine error code
//   drop   (gives up root: runs on as user and group 65534, as an unprivileged engine would)
//   quit
#include <grp.h>
#include <unistd.h>

#include <iostream>
#include <sstream>
#include <string>

#include "engine/storage/engine_error.h"
#include "engine/storage/engine_file.h"
#include "engine/storage/file_test_support.h"
#include "engine/storage/lock_layout.h"

int main() {
  using namespace norvex;
  test::TFileEngine engine;
  const TNORVEXLockLayout layout = ComputeLockLayout(1000000000);
  TNORVEXEngineFile file(engine.Services);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int64_t result = 0;
    try {
      if (cmd == "open") {
        std::string name;
        int ro = 0, ex = 0;
        in >> name >> ro >> ex;
        file.CloseFile();
        file.SetFileName(name);
        file.SetReadOnly(ro != 0);
        file.SetExclusive(ex != 0);
        file.OpenFile();
        result = file.Handle();
      } else if (cmd == "close") {
        file.CloseFile();
      } else if (cmd == "record" || cmd == "semaphore") {
        int64_t n = 0;
        int lock = 1;
        in >> n >> lock;
        const int64_t offset = cmd == "record" ? RecordLockByte(layout, n)
                                               : SemaphoreLockByte(layout, static_cast<int32_t>(n));
        result = file.LockRegion(offset, 1, lock != 0);
      } else if (cmd == "table") {
        int lock = 1;
        in >> lock;
        const TNORVEXLockRange r = TableLockRange(layout);
        result = file.LockRegion(r.Offset, r.Length, lock != 0);
      } else if (cmd == "delete") {
        std::string name;
        in >> name;
        result = engine.Registry.DeleteFile(name, false);
      } else if (cmd == "drop") {
        result = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
      } else if (cmd == "quit") {
        return 0;
      } else {
        result = -2;
      }
    } catch (const ENORVEXEngineError& e) {
      result = -static_cast<int64_t>(e.FErrorCode);
    }
    std::cout << result << ' ' << file.ReadOnly() << ' ' << file.MarkedReadOnly() << std::endl;
  }
  return 0;
}
