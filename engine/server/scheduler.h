#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "engine/foundation/thread.h"
#include "engine/foundation/thread_timer.h"
#include "engine/server/server_configuration.h"

namespace norvex {

class TNORVEXScheduler;

// Runs one scheduled event and frees itself when it ends.
class TNORVEXScheduledEventThread : public TNORVEXThread {
 public:
  TNORVEXScheduledEventThread(TNORVEXScheduler* scheduler, std::string eventName);
  ~TNORVEXScheduledEventThread() override;

 protected:
  void Execute() override;

 private:
  TNORVEXScheduler* FScheduler;
  std::string FEventName;
};

// The server's scheduled events: a timer checks the configuration's events every period and launches each due
// one on a thread of its own, which hands the work to the host (the engine's scheduled-event notification).
//
// Threads: the check runs on the timer's thread, each event on its own; the configuration's in-progress mark
// keeps one event from running twice at once. Destroying the scheduler stops the timer and waits for the event
// threads still running.
class TNORVEXScheduler {
 public:
  // What a run of an event does; sets completed when the work was done.
  using TEventHandler = std::function<void(const std::string& eventName, bool& completed)>;

  static constexpr uint32_t DefaultPeriod = 60000;
  // The period the environment sets: CORVESSA_SCHEDULER_PERIOD_MS, milliseconds from 100 to 60000; anything
  // else gives 60000. Read when a scheduler is made, so that programs' tests can see an event fire.
  static uint32_t PeriodFromEnvironment();

  // The timer is made with the environment's period and stays off until the owner enables it. Runs go to the
  // engine manager's ServerScheduledEvent unless a handler is set.
  TNORVEXScheduler(TNORVEXServerConfiguration& configuration, TNORVEXConfigLogSink log);
  ~TNORVEXScheduler();
  TNORVEXScheduler(const TNORVEXScheduler&) = delete;
  TNORVEXScheduler& operator=(const TNORVEXScheduler&) = delete;

  void SetEnabled(bool enabled);
  uint32_t Period() const { return FPeriod; }
  void SetEventHandler(TEventHandler handler);

  // True when the event is due at now (a local date-time): the run type's rule, its time and date windows.
  static bool IsDue(const TNORVEXServerEvent& event, double now);
  // Launches every due event that is not in progress. The run's start is now cut to the whole minute, so that
  // a run each day at the same check time stays at that time however the checks drift within the minute.
  void CheckForScheduledEvents(double now);
  // Marks the event in progress with the run's start and starts its thread; false when the event is gone.
  bool LaunchScheduledEvent(const std::string& eventName, double startRun);
  // Waits until no event thread runs.
  void WaitForEvents();
  int32_t RunningEvents() const;

 private:
  friend class TNORVEXScheduledEventThread;
  void RunEvent(const std::string& eventName);
  void Log(TLogCategory category, const std::string& text);
  void EventEnded();

  TNORVEXServerConfiguration& FConfiguration;
  TNORVEXConfigLogSink FLog;
  uint32_t FPeriod;
  mutable std::mutex FMutex;
  std::condition_variable FIdle;
  int32_t FRunning = 0;
  TEventHandler FHandler;
  TNORVEXThreadTimer FTimer;
};

}  // namespace norvex
