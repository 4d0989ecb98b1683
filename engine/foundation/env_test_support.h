#pragma once

#include <cstdlib>
#include <string>

namespace norvex {
namespace test {

// Sets an environment variable (or removes it, for a null value) for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    const char* old = std::getenv(name);
    FHad = old != nullptr;
    if (FHad) FOld = old;
    if (value != nullptr) setenv(name, value, 1);
    else unsetenv(name);
  }
  ~ScopedEnv() {
    if (FHad) setenv(FName, FOld.c_str(), 1);
    else unsetenv(FName);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* FName;
  bool FHad = false;
  std::string FOld;
};

}  // namespace test
}  // namespace norvex
