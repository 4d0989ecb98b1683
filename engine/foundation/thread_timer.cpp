#include "engine/foundation/thread_timer.h"

#include <unistd.h>

#include <utility>

namespace norvex {

TNORVEXTimerThread::TNORVEXTimerThread(TNORVEXThreadTimer* timer, uint32_t interval)
    : TNORVEXThread(tpLower), FTimer(timer), FInterval(interval) {}

TNORVEXTimerThread::~TNORVEXTimerThread() {
  if (Started() && !Finished()) Stop();
  TerminateAndWait();
}

void TNORVEXTimerThread::Stop() {
  Terminate();
  FEvent.Signal();
  FTimer->WakeWaiters();
}

void TNORVEXTimerThread::Execute() {
  FTimer->WaitForHandler(this);
  while (!Terminated()) {
    const uint32_t result = FEvent.WaitFor(FInterval);
    if (Terminated()) break;
    switch (result) {
      case NORVEX_WAIT_TIMEOUT:
        FTimer->FireTimer(this);
        break;
      case NORVEX_WAIT_ABANDONED:
        break;  // wait again
      default:
        Terminate();  // signalled (stopped) or the wait failed
        break;
    }
  }
}

TNORVEXThreadTimer::TNORVEXThreadTimer() = default;

TNORVEXThreadTimer::~TNORVEXThreadTimer() {
  std::unique_lock<std::mutex> held(FSection);
  FEnabled = false;
  FFreeing = true;
  UpdateTimerLocked(held);
  // Only a timer freed from its own OnTimer (which is not allowed) could still have a retired thread here.
  std::vector<std::unique_ptr<TNORVEXTimerThread>> left = std::move(FRetired);
  held.unlock();
  left.clear();
}

bool TNORVEXThreadTimer::Enabled() const {
  std::lock_guard<std::mutex> held(FSection);
  return FEnabled;
}

uint32_t TNORVEXThreadTimer::Interval() const {
  std::lock_guard<std::mutex> held(FSection);
  return FInterval;
}

bool TNORVEXThreadTimer::Running() const {
  std::lock_guard<std::mutex> held(FSection);
  return FThread != nullptr;
}

void TNORVEXThreadTimer::SetEnabled(bool value) {
  std::unique_lock<std::mutex> held(FSection);
  if (FEnabled == value) return;
  FEnabled = value;
  UpdateTimerLocked(held);
}

void TNORVEXThreadTimer::SetInterval(uint32_t value) {
  std::unique_lock<std::mutex> held(FSection);
  if (FInterval == value) return;
  FInterval = value;
  UpdateTimerLocked(held);
}

void TNORVEXThreadTimer::SetOnTimer(TNORVEXNotifyEvent handler) {
  std::unique_lock<std::mutex> held(FSection);
  FOnTimer = std::move(handler);
  UpdateTimerLocked(held);
}

void TNORVEXThreadTimer::UpdateTimer() {
  std::unique_lock<std::mutex> held(FSection);
  UpdateTimerLocked(held);
}

void TNORVEXThreadTimer::UpdateTimerLocked(std::unique_lock<std::mutex>& held) {
  if (FThread != nullptr) {
    FThread->Stop();
    FRetired.push_back(std::move(FThread));
  }
  // Every stopped thread is waited for and freed, except the calling one: a change made from inside OnTimer
  // leaves its own thread to end once the handler returns, and the next change from elsewhere frees it.
  const uint32_t self = static_cast<uint32_t>(gettid());
  std::vector<std::unique_ptr<TNORVEXTimerThread>> stopped;
  for (auto it = FRetired.begin(); it != FRetired.end();) {
    if ((*it)->ThreadID() == self) {
      ++it;
    } else {
      stopped.push_back(std::move(*it));
      it = FRetired.erase(it);
    }
  }
  if (!stopped.empty()) {
    // Waited for without the section: a handler still running may change settings before it returns.
    held.unlock();
    stopped.clear();
    held.lock();
  }
  // Another change made while the section was open may have started the thread already, with newer settings.
  if (FThread == nullptr && FInterval != 0 && FEnabled && FOnTimer && !FFreeing) {
    FThread.reset(TNORVEXThread::Create<TNORVEXTimerThread>(this, FInterval));
  }
}

bool TNORVEXThreadTimer::WaitUntilIdle(std::unique_lock<std::mutex>& held, TNORVEXTimerThread* thread) {
  FFireIdle.wait(held, [&] { return !FFiring || thread->Terminated(); });
  return !thread->Terminated();
}

void TNORVEXThreadTimer::WaitForHandler(TNORVEXTimerThread* thread) {
  std::unique_lock<std::mutex> held(FFireLock);
  WaitUntilIdle(held, thread);
}

void TNORVEXThreadTimer::WakeWaiters() {
  // Taking the lock orders this after a waiter's check of Terminated, so the wake-up cannot fall between the
  // check and its sleep.
  { std::lock_guard<std::mutex> held(FFireLock); }
  FFireIdle.notify_all();
}

void TNORVEXThreadTimer::FireTimer(TNORVEXTimerThread* thread) {
  {
    std::unique_lock<std::mutex> held(FFireLock);
    if (!WaitUntilIdle(held, thread)) return;
    FFiring = true;
  }
  struct Idle {
    TNORVEXThreadTimer* timer;
    ~Idle() {
      { std::lock_guard<std::mutex> held(timer->FFireLock); timer->FFiring = false; }
      timer->FFireIdle.notify_all();
    }
  } idle{this};
  TNORVEXNotifyEvent handler;
  {
    std::lock_guard<std::mutex> held(FSection);
    handler = FOnTimer;
  }
  if (handler) handler(this);
}

}  // namespace norvex
