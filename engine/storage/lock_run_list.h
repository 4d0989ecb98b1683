#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace norvex {

// Disjoint runs of record numbers, kept in ascending order: the records a run lock holds that nobody took
// over yet. A walk takes its records over in ascending order, so the common take is the first record of the
// first run: no search and no node per record.
class TNORVEXLockRunList {
 public:
  struct TRun {
    int32_t First;
    int32_t Last;
  };

  bool Empty() const { return FRuns.empty(); }
  const std::vector<TRun>& Runs() const { return FRuns; }
  void Clear() { FRuns.clear(); }

  // Files first .. last (first <= last), which no run may hold yet.
  void Add(int32_t first, int32_t last) {
    const auto at = std::upper_bound(FRuns.begin(), FRuns.end(), first,
                                     [](int32_t n, const TRun& run) { return n < run.First; });
    FRuns.insert(at, TRun{first, last});
  }

  // Takes n out of its run: true when a run held it.
  bool Take(int32_t n) {
    if (FRuns.empty()) return false;
    auto it = FRuns.begin();
    if (n > it->Last) {
      it = std::upper_bound(FRuns.begin(), FRuns.end(), n, [](int32_t v, const TRun& run) { return v < run.First; });
      if (it == FRuns.begin()) return false;
      --it;
    }
    if (n < it->First || n > it->Last) return false;
    if (it->First == it->Last) {
      FRuns.erase(it);
    } else if (n == it->First) {
      ++it->First;
    } else if (n == it->Last) {
      --it->Last;
    } else {
      const TRun above{n + 1, it->Last};
      it->Last = n - 1;
      FRuns.insert(it + 1, above);
    }
    return true;
  }

 private:
  std::vector<TRun> FRuns;
};

}  // namespace norvex
