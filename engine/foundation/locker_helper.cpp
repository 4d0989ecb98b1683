// A second process for the file tests: reads one command per line from standard input, runs it through the
// operating-system layer and answers one line "<result> <engine code of the last native error>".
//   open <name> <readOnly 0|1> <exclusive 0|1>   create <name>   close <handle>
//   lock <handle> <offset hex> <length hex>       unlock <handle> <offset hex> <length hex>
//   delete <name>   rename <old> <new>            quit
//   write <handle> <offset hex> <text>            end <handle> <size hex>   (the file ends there)
//   drop   (gives up root: runs on as user and group 65534, as an unprivileged engine would)
#include <grp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "engine/foundation/os_errors.h"
#include "engine/foundation/os_files.h"

int main() {
  using namespace norvex;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    int64_t result = 0;
    OSSetLastError(0);
    if (cmd == "open") {
      std::string name;
      int ro = 0, ex = 0;
      in >> name >> ro >> ex;
      result = OSFileOpen(name, ro != 0, ex != 0);
    } else if (cmd == "create") {
      std::string name;
      in >> name;
      result = OSFileCreate(name);
    } else if (cmd == "close") {
      int32_t h = -1;
      in >> h;
      result = OSFileClose(h);
    } else if (cmd == "lock" || cmd == "unlock") {
      int32_t h = -1;
      int64_t offset = 0, length = 0;
      in >> h >> std::hex >> offset >> length;
      result = cmd == "lock" ? OSFileLock(h, offset, length) : OSFileUnlock(h, offset, length);
    } else if (cmd == "delete") {
      std::string name;
      in >> name;
      result = OSFileDelete(name);
    } else if (cmd == "rename") {
      std::string from, to;
      in >> from >> to;
      result = OSFileRename(from, to);
    } else if (cmd == "write") {
      int32_t h = -1;
      int64_t offset = 0;
      std::string text;
      in >> h >> std::hex >> offset >> text;
      result = OSFileSeek(h, offset, 0) == offset &&
               OSFileWrite(h, text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
    } else if (cmd == "end") {
      int32_t h = -1;
      int64_t size = 0;
      in >> h >> std::hex >> size;
      result = OSFileSeek(h, size, 0) == size && OSSetEndOfFile(h);
    } else if (cmd == "drop") {
      result = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
    } else if (cmd == "quit") {
      return 0;
    } else {
      result = -2;
    }
    std::cout << result << ' ' << (OSLastError() == 0 ? 0 : OSLastNativeError()) << std::endl;
  }
  return 0;
}
