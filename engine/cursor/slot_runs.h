#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace norvex {

// Slots this close together are read in one call, the slots between them along.
constexpr int32_t kNearSlots = 4;

// Sorted, distinct slots grouped into runs of near ones, each (first slot, slot count): a slot at most `near`
// after the run's last joins it while the run then spans fewer than `span` slots. The slots between a run's
// members belong to the run too: they are read along in the same call.
inline std::vector<std::pair<int32_t, int32_t>> NearSlotRuns(const std::vector<int32_t>& slots, int32_t near,
                                                             int32_t span) {
  std::vector<std::pair<int32_t, int32_t>> runs;
  for (size_t first = 0; first < slots.size();) {
    size_t last = first;
    while (last + 1 < slots.size() && slots[last + 1] - slots[last] <= near &&
           slots[last + 1] - slots[first] < span)
      ++last;
    runs.emplace_back(slots[first], slots[last] - slots[first] + 1);
    first = last + 1;
  }
  return runs;
}

}  // namespace norvex
