#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace norvex {

// The memory that all connections' message buffers may hold at once, counted in bytes above the first 64 KiB
// each connection keeps. A connection about to read a message waits until the message fits (reading from it
// pauses); one that grows a buffer it is already working on (an inflated body, a reply, a request read inside
// a callback wait) adds to the count without waiting, so no waiter ever holds memory another waiter needs.
//
// Threads: every operation may be called from any thread.
class TNORVEXBufferBudget {
 public:
  explicit TNORVEXBufferBudget(int64_t limit) : FLimit(limit) {}

  int64_t Limit() const { return FLimit; }
  // Waits until the bytes fit (at once when nothing is held), checking stop about every 100 ms; false when
  // stop said so first. Bytes above the limit never fit: the caller refuses such a message beforehand.
  bool Acquire(int64_t bytes, const std::function<bool()>& stop);
  // Counts the bytes without waiting.
  void Add(int64_t bytes);
  void Release(int64_t bytes);
  int64_t Held();

 private:
  const int64_t FLimit;
  std::mutex FLock;
  std::condition_variable FFreed;
  int64_t FHeld = 0;
};

}  // namespace norvex
