#pragma once

#include <chrono>
#include <cstdint>

namespace norvex {

// The bound of a run of cache misses that share one read lock of the table and the one change check made when
// it was taken: a cursor that misses many times in a row (a walk in index order, a filter's records) keeps
// the lock for at most this many misses and about this long, so that a writer of another process waits one
// run at most.
class TNORVEXMissRun {
 public:
  static constexpr int32_t kMaxMisses = 64;
  static constexpr std::chrono::microseconds kMaxTime{1000};

  TNORVEXMissRun() : FStart(std::chrono::steady_clock::now()) {}

  // Counts one more miss; true once the run has reached its bound (the clock is read every few misses: a
  // miss takes microseconds, the bound is a millisecond).
  bool CountMiss() {
    ++FMisses;
    if (FMisses >= kMaxMisses) return true;
    return FMisses % kMissesPerClockRead == 0 && Elapsed();
  }

  // Misses counted since the run started.
  int32_t Misses() const { return FMisses; }

  // True once the run has lasted its time.
  bool Elapsed() const { return std::chrono::steady_clock::now() - FStart >= kMaxTime; }

  // Starts the next run.
  void Restart() {
    FMisses = 0;
    FStart = std::chrono::steady_clock::now();
  }

 private:
  static constexpr int32_t kMissesPerClockRead = 8;
  int32_t FMisses = 0;
  std::chrono::steady_clock::time_point FStart;
};

}  // namespace norvex
