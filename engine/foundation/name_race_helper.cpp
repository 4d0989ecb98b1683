// A second process for the file tests: for the given number of milliseconds it takes a name away in a loop, from
// a few threads at once, as fast as it can, while other processes create and hold files under that name; then
// prints how many times it succeeded.
//   delete <name> <milliseconds>   deletes the name
//   rename <name> <milliseconds>   renames it to a new name of its own each time
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/os_files.h"

int main(int argc, char** argv) {
  using namespace norvex;
  if (argc != 4) return 2;
  const std::string mode = argv[1];
  const std::string name = argv[2];
  if (mode != "delete" && mode != "rename") return 2;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::atol(argv[3]));
  const std::string away = name + "." + std::to_string(getpid()) + ".";
  std::atomic<long> taken{0};
  std::atomic<long> renamed{0};
  // A rename checks that its new name is free, which costs a directory scan while the directory keeps changing:
  // several threads keep its attempts about as frequent as a delete's.
  constexpr int kThreads = 4;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (std::chrono::steady_clock::now() < end) {
        if (mode == "delete") {
          if (OSFileDelete(name)) ++taken;
        } else {
          const std::string to = away + std::to_string(renamed.fetch_add(1));
          if (OSFileRename(name, to)) {
            ++taken;
            OSFileDelete(to);
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  std::printf("%ld\n", taken.load());
  return 0;
}
