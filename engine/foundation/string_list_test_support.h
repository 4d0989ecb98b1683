#pragma once

#include <string>
#include <vector>

#include "engine/foundation/string_list.h"

namespace norvex {
namespace test {

// The lines of a list, in order.
inline std::vector<std::string> Lines(const TNORVEXStringList& list) {
  std::vector<std::string> lines;
  for (int i = 0; i < list.Count(); ++i) lines.push_back(list.Get(i));
  return lines;
}

}  // namespace test
}  // namespace norvex
