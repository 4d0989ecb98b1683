#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/foundation/base_object.h"
#include "engine/foundation/sync.h"
#include "engine/foundation/thread.h"

namespace norvex {

class TNORVEXThreadTimer;

// The thread behind a running TNORVEXThreadTimer: waits one interval on its event, fires the timer, and again,
// until stopped. Runs at tpLower.
class TNORVEXTimerThread : public TNORVEXThread {
 public:
  TNORVEXTimerThread(TNORVEXThreadTimer* timer, uint32_t interval);
  ~TNORVEXTimerThread() override;

  // Terminate, and wake the thread so that its wait ends at once.
  void Stop();

  TNORVEXThreadTimer* Timer() const { return FTimer; }
  uint32_t Interval() const { return FInterval; }

 protected:
  void Execute() override;

 private:
  TNORVEXEvent FEvent;
  TNORVEXThreadTimer* FTimer;
  uint32_t FInterval;
};

// An interval timer whose OnTimer runs on a thread of its own. It runs only while the interval is not 0, it is
// enabled and OnTimer is assigned; every change of a setting restarts the period. The first tick comes one
// interval after the (re)start, each later one an interval after the previous handler returned; ticks never
// overlap, and missed ticks are not made up.
//
// Settings may be changed from any thread, OnTimer included: a change made from inside OnTimer does not wait for
// the handler that makes it, and the new period's first tick still waits for that handler to return. The timer
// must not be freed from its own OnTimer.
class TNORVEXThreadTimer : public TNORVEXBaseObject {
 public:
  TNORVEXThreadTimer();
  ~TNORVEXThreadTimer() override;

  bool Enabled() const;
  uint32_t Interval() const;
  // Store the value and restart only when it changes.
  void SetEnabled(bool value);
  void SetInterval(uint32_t value);
  // Always restarts, even with the handler it already had.
  void SetOnTimer(TNORVEXNotifyEvent handler);

  // Stops the running timer thread, if any, and starts a new one when interval, enabled and handler allow.
  void UpdateTimer();

  // True while a timer thread runs. For diagnostics.
  bool Running() const;

 private:
  friend class TNORVEXTimerThread;

  // Runs OnTimer with the timer as sender, on the calling timer thread, once no other handler is running.
  // Returns without firing when the thread was stopped meanwhile.
  void FireTimer(TNORVEXTimerThread* thread);
  // Waits until no handler runs or the thread was stopped.
  bool WaitUntilIdle(std::unique_lock<std::mutex>& held, TNORVEXTimerThread* thread);
  // A timer thread starts by waiting for a handler still running on a thread it replaced.
  void WaitForHandler(TNORVEXTimerThread* thread);
  // Wakes threads waiting for the handler, so that stopped ones see it.
  void WakeWaiters();
  void UpdateTimerLocked(std::unique_lock<std::mutex>& held);

  // FSection guards the settings and the threads; never held while a thread is waited for, so that a handler
  // may change settings while another thread stops the timer.
  mutable std::mutex FSection;
  uint32_t FInterval = 1000;
  bool FEnabled = false;
  bool FFreeing = false;  // the destructor runs: no timer thread starts any more, whatever a handler sets
  TNORVEXNotifyEvent FOnTimer;
  std::unique_ptr<TNORVEXTimerThread> FThread;
  // Stopped threads that were running a handler when they were stopped from inside it; waited for and freed by
  // the next change made from another thread, or by the destructor.
  std::vector<std::unique_ptr<TNORVEXTimerThread>> FRetired;

  // FFireLock guards FFiring: true while a handler runs. Taken after FSection, never before it.
  std::mutex FFireLock;
  std::condition_variable FFireIdle;
  bool FFiring = false;
};

}  // namespace norvex
