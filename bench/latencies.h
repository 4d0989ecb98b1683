#pragma once

// Latencies of a measured run: each client's gathered into one sorted list, and the value at a fraction of it.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace norvex::bench {

template <typename T>
std::vector<T> SortedLatencies(const std::vector<std::vector<T>>& perClient) {
  std::vector<T> all;
  for (const std::vector<T>& latencies : perClient) all.insert(all.end(), latencies.begin(), latencies.end());
  std::sort(all.begin(), all.end());
  return all;
}

// The latency at the fraction (0.5 for the median) of a sorted, non-empty list.
template <typename T>
double Percentile(const std::vector<T>& sorted, double fraction) {
  const auto at = static_cast<size_t>(fraction * static_cast<double>(sorted.size()));
  return static_cast<double>(sorted[std::min(sorted.size() - 1, at)]);
}

}  // namespace norvex::bench
