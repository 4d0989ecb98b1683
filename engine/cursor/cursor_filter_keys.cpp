#include "engine/cursor/cursor.h"

namespace norvex {

void TNORVEXCursor::FreeFilterKeys() {
  while (!FFilterKeys.empty()) FFilterKeys.pop_back();
}

bool TNORVEXCursor::SearchFilterKeys(const uint8_t* key, int32_t& index) const {
  const TNORVEXFilterKey wanted{this, key};
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(FFilterKeys.size()) - 1;
  while (low <= high) {
    const int32_t middle = low + (high - low) / 2;
    const int c = CompareFilterKeys({this, FFilterKeys[static_cast<size_t>(middle)].data()}, wanted);
    if (c == 0) {
      index = middle;
      return true;
    }
    if (c < 0)
      low = middle + 1;
    else
      high = middle - 1;
  }
  index = low;
  return false;
}

}  // namespace norvex
