/*
 * Finds the configured events that are due and runs them, each on a thread of its own. A timer
 * tick calls CheckForScheduledEvents, which asks IsDue and passes due events to
 * LaunchScheduledEvent; the new thread comes back through RunEvent. The in-progress mark in the
 * configuration keeps an event from overlapping itself, while FRunning, guarded by FMutex, counts
 * the runs that WaitForEvents and the destructor wait for. A launch sets the mark and then the
 * count, and the end of a run gives them back in the same order.
 */
#include "engine/server/scheduler.h"

#include <cstdlib>
#include <exception>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/string_list.h"
#include "engine/foundation/os_system.h"
#include "engine/storage/engine_manager.h"

namespace norvex {

// ---- The event thread ----

TNORVEXScheduledEventThread::TNORVEXScheduledEventThread(TNORVEXScheduler* scheduler, std::string eventName)
    : TNORVEXThread(tpLower), FScheduler(scheduler), FEventName(std::move(eventName)) {
  // LaunchScheduledEvent drops what Create returns, so no owner is left to delete the thread.
  SetFreeOnTerminate(true);
}

TNORVEXScheduledEventThread::~TNORVEXScheduledEventThread() { TerminateAndWait(); }

void TNORVEXScheduledEventThread::Execute() { FScheduler->RunEvent(FEventName); }

// ---- The scheduler ----

uint32_t TNORVEXScheduler::PeriodFromEnvironment() {
  const char* text = std::getenv("CORVESSA_SCHEDULER_PERIOD_MS");
  if (text == nullptr || *text == '\0') return DefaultPeriod;
  uint32_t value = 0;
  // The limit is tested before a digit is added, so value stays at or below 600009 and cannot
  // wrap. 60001 gets through the loop and is turned down by the range check after it.
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9' || value > DefaultPeriod) return DefaultPeriod;
    value = value * 10 + static_cast<uint32_t>(*p - '0');
  }
  return value >= 100 && value <= DefaultPeriod ? value : DefaultPeriod;
}

TNORVEXScheduler::TNORVEXScheduler(TNORVEXServerConfiguration& configuration, TNORVEXConfigLogSink log)
    : FConfiguration(configuration), FLog(std::move(log)), FPeriod(PeriodFromEnvironment()) {
  FTimer.SetInterval(FPeriod);
  FTimer.SetOnTimer([this](TNORVEXBaseObject*) { CheckForScheduledEvents(LocalDateTimeNow()); });
}

TNORVEXScheduler::~TNORVEXScheduler() {
  // Off before the wait: otherwise a tick could launch another run after the count had reached
  // zero.
  FTimer.SetEnabled(false);
  // The event threads free themselves; they use the configuration and the engine's server, so they must be done
  // before those go.
  WaitForEvents();
}

void TNORVEXScheduler::SetEnabled(bool enabled) { FTimer.SetEnabled(enabled); }

void TNORVEXScheduler::SetEventHandler(TEventHandler handler) {
  std::lock_guard<std::mutex> lock(FMutex);
  FHandler = std::move(handler);
}

bool TNORVEXScheduler::IsDue(const TNORVEXServerEvent& event, double now) {
  const TNORVEXDateTime moment = FloatToDateTime(now);
  const TNORVEXDateTime lastRun = FloatToDateTime(event.LastRun);
  const int32_t today = moment.Date;
  // Both ends count: with an end of 02:30, a check at 02:30:00 is still due.
  const bool timeWindow =
      moment.Time >= FloatToDateTime(event.StartTime).Time && moment.Time <= FloatToDateTime(event.EndTime).Time;
  const bool dateWindow =
      today >= FloatToDateTime(event.StartDate).Date && today <= FloatToDateTime(event.EndDate).Date;
  const int64_t interval = event.Interval;
  switch (event.RunType) {
    case rtOnce:
      // A LastRun of 0 stands for an event that has not run yet.
      return event.LastRun == 0 && timeWindow && dateWindow;
    case rtHourly:
      return GetHoursBetween(lastRun, moment) >= interval && timeWindow && dateWindow;
    case rtDaily:
      return GetDaysBetween(lastRun, moment) >= interval && timeWindow && dateWindow;
    case rtWeekly:
      // DayOfWeek counts from 1 and Days from 0, hence the shift.
      return GetWeeksBetween(lastRun, moment) >= interval && event.Days[DayOfWeek(today) - 1] && timeWindow &&
             dateWindow;
    case rtMonthly: {
      // Monthly events ignore Interval; comparing whole dates limits them to one recorded run a
      // day.
      if (lastRun.Date >= today || !dateWindow) return false;
      int year = 0, month = 0, day = 0;
      DecodeDate(today, year, month, day);
      if (!event.Months[month - 1]) return false;
      bool dayMatches = false;
      // 1 to 31 is a plain day of the month, and DayOfWeek is then ignored. The occurrence codes
      // above that range pick a weekday by its place in the month.
      if (event.DayOfMonth >= 1 && event.DayOfMonth <= 31) dayMatches = event.DayOfMonth == day;
      else if (event.DayOfMonth >= FirstOccurrence && event.DayOfMonth <= LastOccurrence)
        dayMatches = IsDayofMonth(today, event.DayOfMonth, event.DayOfWeek);
      return dayMatches && timeWindow;
    }
    case rtMinute:
      return GetMinutesBetween(lastRun, moment) >= interval && timeWindow && dateWindow;
    default:
      return false;
  }
}

void TNORVEXScheduler::CheckForScheduledEvents(double now) {
  TNORVEXDateTime start = FloatToDateTime(now);
  // A check at 10:05:30 gives a start of 10:05:00; IsDue below still gets the uncut time.
  start.Time -= start.Time % 60000;
  const double startRun = DateTimeToFloat(start);
  TNORVEXStringList names;
  FConfiguration.GetEventList(names);
  for (int i = 0; i < names.Count(); ++i) {
    TNORVEXServerEvent event;
    if (!FConfiguration.GetEvent(names.Get(i), event) || event.InProgress) continue;
    if (IsDue(event, now)) LaunchScheduledEvent(names.Get(i), startRun);
  }
}

bool TNORVEXScheduler::LaunchScheduledEvent(const std::string& eventName, double startRun) {
  // Marked before the thread starts, so that no check in between launches the event a second time.
  if (!FConfiguration.ModifyEventInProgress(eventName, true, startRun)) return false;
  {
    // Counted before the thread exists, so a quick run cannot lower the count first and
    // WaitForEvents cannot miss it.
    std::lock_guard<std::mutex> lock(FMutex);
    ++FRunning;
  }
  try {
    TNORVEXThread::Create<TNORVEXScheduledEventThread>(this, eventName);
  } catch (const std::exception& e) {
    // No thread will reach RunEvent, so the mark and the count are given back here.
    FConfiguration.ModifyEventInProgress(eventName, false, 0);
    Log(lcError, "Scheduled event " + eventName + " error [" + e.what() + "]");
    EventEnded();
    return false;
  }
  return true;
}

void TNORVEXScheduler::RunEvent(const std::string& eventName) {
  try {
    Log(lcInformation, "Scheduled event " + eventName + " started");
    TEventHandler handler;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      // Copied so that the handler runs without FMutex, which other launches and ending runs need.
      handler = FHandler;
    }
    bool completed = false;
    if (handler) handler(eventName, completed);
    else EngineManager().ServerScheduledEvent(eventName, completed);
    if (completed) {
      // Recorded while the in-progress mark still stands; with the mark cleared first, a check in
      // between would see the old LastRun and could launch the event again.
      FConfiguration.ModifyEventLastRun(eventName);
      Log(lcInformation, "Scheduled event " + eventName + " completed");
    } else {
      Log(lcWarning, "Scheduled event " + eventName + " did not complete");
    }
  } catch (const std::exception& e) {
    Log(lcError, "Scheduled event " + eventName + " error [" + e.what() + "]");
  } catch (...) {
    Log(lcError, "Scheduled event " + eventName + " error [unknown exception]");
  }
  FConfiguration.ModifyEventInProgress(eventName, false, 0);
  EventEnded();  // the last touch of the scheduler: it may be gone once this returns
}

void TNORVEXScheduler::EventEnded() {
  std::lock_guard<std::mutex> lock(FMutex);
  --FRunning;
  FIdle.notify_all();  // under the lock: a waiter cannot free the scheduler before this returns
}

void TNORVEXScheduler::WaitForEvents() {
  std::unique_lock<std::mutex> lock(FMutex);
  // Must not be reached from an event's handler, whose own run keeps the count above zero.
  FIdle.wait(lock, [this] { return FRunning == 0; });
}

int32_t TNORVEXScheduler::RunningEvents() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FRunning;
}

void TNORVEXScheduler::Log(TLogCategory category, const std::string& text) {
  if (FLog) FLog(category, leScheduledEvent, text);
}

}  // namespace norvex
