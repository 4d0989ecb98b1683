/*
 * Keeps one running byte count behind a mutex; waiters sleep until a release makes room, and the
 * timed wait lets them ask stop even when nothing is freed.
 */
#include "engine/server/buffer_budget.h"

#include <chrono>

namespace norvex {

bool TNORVEXBufferBudget::Acquire(int64_t bytes, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> held(FLock);
  while (FHeld > 0 && FHeld + bytes > FLimit) {
    if (stop && stop()) return false;
    FFreed.wait_for(held, std::chrono::milliseconds(100));
  }
  FHeld += bytes;
  return true;
}

void TNORVEXBufferBudget::Add(int64_t bytes) {
  std::lock_guard<std::mutex> held(FLock);
  FHeld += bytes;
}

void TNORVEXBufferBudget::Release(int64_t bytes) {
  {
    std::lock_guard<std::mutex> held(FLock);
    FHeld -= bytes;
    if (FHeld < 0) FHeld = 0;
  }
  // Waiters may want different sizes, so all are woken to test their own fit.
  FFreed.notify_all();
}

int64_t TNORVEXBufferBudget::Held() {
  std::lock_guard<std::mutex> held(FLock);
  return FHeld;
}

}  // namespace norvex
