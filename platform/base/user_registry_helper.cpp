// Writes values into a settings store from a process of its own: arguments are the store's file, a name prefix
// and a count; values prefix0 .. prefix<count-1> under one key get the numbers 0 .. count-1.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/base/user_registry.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  norvex::TUserRegistry registry(argv[1]);
  const int count = std::atoi(argv[3]);
  for (int i = 0; i < count; ++i)
    registry.WriteInteger("\\Software\\Corvessa HQ\\Manager\\Shared", std::string(argv[2]) + std::to_string(i), i);
  return 0;
}
