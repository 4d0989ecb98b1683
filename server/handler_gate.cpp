/*
 * One mutex guards the count and the closed flag that Enter, Leave and Close share.
 */
#include "server/handler_gate.h"

namespace norvex {

bool THandlerGate::Enter() {
  std::lock_guard<std::mutex> hold(FLock);
  if (FClosed) return false;
  ++FInside;
  return true;
}

void THandlerGate::Leave() {
  std::lock_guard<std::mutex> hold(FLock);
  if (--FInside == 0) FIdle.notify_all();
}

void THandlerGate::Close() {
  std::unique_lock<std::mutex> hold(FLock);
  FClosed = true;
  // Waiting releases the mutex, so handlers inside can still Leave.
  FIdle.wait(hold, [this] { return FInside == 0; });
}

}  // namespace norvex
