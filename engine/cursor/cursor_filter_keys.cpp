#include <algorithm>

#include "engine/cursor/cursor.h"

namespace norvex {

void TNORVEXCursor::FreeFilterKeys() {
  while (!FFilterKeys.empty()) FFilterKeys.pop_back();
}

bool TNORVEXCursor::SearchFilterKeys(const uint8_t* key, int32_t& index) const {
  const TNORVEXFilterKey wanted{this, key};
  auto compare = [this](const std::vector<uint8_t>& held, const TNORVEXFilterKey& other) {
    return CompareFilterKeys({this, held.data()}, other);
  };
  const auto at = std::lower_bound(FFilterKeys.begin(), FFilterKeys.end(), wanted,
                                   [&](const std::vector<uint8_t>& held, const TNORVEXFilterKey& other) {
                                     return compare(held, other) < 0;
                                   });
  index = static_cast<int32_t>(at - FFilterKeys.begin());
  return at != FFilterKeys.end() && compare(*at, wanted) == 0;
}

}  // namespace norvex
