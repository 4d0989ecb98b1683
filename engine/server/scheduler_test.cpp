/*
 * Tests the due rules, the launching and recording of runs, the period setting and the shutdown of
 * the scheduler. The due rules are checked by calling IsDue with fixed times, once from a table
 * and once against a calendar worked out by Python. The tests of runs add an event to a
 * configuration, call CheckForScheduledEvents with an invented time and wait for the event threads
 * before they look at the results. One test turns the real timer on instead, and another leaves
 * the handler unset so that the run reaches the engine manager.
 */
#include "engine/server/scheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/date_arith.h"
#include "engine/foundation/env_test_support.h"
#include "engine/server/server_configuration_test_support.h"
#include "engine/storage/engine_manager.h"

namespace norvex {
namespace {

using Scheduler = test::TConfigurationTest;

// A local date-time from its parts.
double At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // The result counts days, with the time as the fraction; a date or time that cannot be encoded
  // fails the test that asked for it.
  TNORVEXDateTime value;
  EXPECT_TRUE(TryEncodeDate(year, month, day, value.Date));
  EXPECT_TRUE(TryEncodeTime(hour, minute, second, 0, value.Time));
  return DateTimeToFloat(value);
}

// A fraction of a day, as StartTime and EndTime hold it: 02:30 is 150 / 1440, about 0.104.
double TimeOfDay(int hour, int minute) { return (hour * 60 + minute) / 1440.0; }

// The date window runs from 1 January 2024 to 31 December 2026, so tests that keep it must pick
// times inside it unless they mean to miss it. LastRun keeps its default, which the scheduler
// takes as never run.
TNORVEXServerEvent Event(uint8_t runType, int interval, double startTime, double endTime) {
  TNORVEXServerEvent event;
  event.RunType = runType;
  event.Interval = interval;
  event.StartDate = At(2024, 1, 1);
  event.EndDate = At(2026, 12, 31);
  event.StartTime = startTime;
  event.EndTime = endTime;
  return event;
}

TEST(SchedulerDue, ByRunType) {
  // The window ends at 23:59:59, because TimeOfDay alone goes no finer than minutes.
  const TNORVEXServerEvent allDay = Event(rtOnce, 0, 0, TimeOfDay(23, 59) + 59.0 / 86400);
  TNORVEXServerEvent once = allDay;
  TNORVEXServerEvent onceRun = allDay;
  onceRun.LastRun = At(2024, 3, 1, 9);
  TNORVEXServerEvent onceLate = Event(rtOnce, 0, TimeOfDay(2, 0), TimeOfDay(2, 30));
  TNORVEXServerEvent hourly = Event(rtHourly, 2, 0, TimeOfDay(23, 59));
  // With an interval of 2, 11:59:59 is only one whole hour after this run and 12:00 is two.
  hourly.LastRun = At(2024, 3, 1, 10);
  TNORVEXServerEvent minute = Event(rtMinute, 15, 0, TimeOfDay(23, 59));
  minute.LastRun = At(2024, 3, 1, 10);
  TNORVEXServerEvent daily = Event(rtDaily, 1, TimeOfDay(2, 0), TimeOfDay(2, 30));
  daily.LastRun = At(2024, 3, 1, 2);
  TNORVEXServerEvent weekly = Event(rtWeekly, 1, TimeOfDay(2, 0), TimeOfDay(2, 30));
  weekly.Days[2 - 1] = true;  // Monday
  // Monday 11 March at 02:05 is more than seven days later and due; at 01:59 it is a minute short
  // of a whole week, and also before the window.
  weekly.LastRun = At(2024, 3, 4, 2);  // a Monday
  TNORVEXServerEvent lastFriday = Event(rtMonthly, 0, 0, TimeOfDay(23, 59));
  // 36 asks for the last such weekday of the month, and weekday 6 is Friday as Sunday is 1. 24 May
  // 2024 is a Friday too, but 31 May follows it in the same month.
  lastFriday.DayOfMonth = 36;
  lastFriday.DayOfWeek = 6;
  lastFriday.Months[4] = true;  // May
  TNORVEXServerEvent lastFridayRan = lastFriday;
  // Five past midnight on the day of the check: a run earlier the same day is enough to hold the
  // event back.
  lastFridayRan.LastRun = At(2024, 5, 31, 0, 5);
  TNORVEXServerEvent fourthThursday = Event(rtMonthly, 0, 0, TimeOfDay(23, 59));
  // 35 asks for the fourth such weekday. The Thursdays of November 2024 are the 7th, 14th, 21st
  // and 28th, so only the 28th matches.
  fourthThursday.DayOfMonth = 35;
  fourthThursday.DayOfWeek = 5;
  fourthThursday.Months[10] = true;  // November
  // Keeps May and the Friday of the event it copies. 15 May 2024 is a Wednesday and still due,
  // which shows that a plain day number pays no heed to DayOfWeek.
  TNORVEXServerEvent fifteenth = lastFriday;
  fifteenth.DayOfMonth = 15;
  TNORVEXServerEvent dayZero = lastFriday;
  // 0 and 37 lie just outside the two ranges IsDue accepts, 1 to 31 and 32 to 36, so neither
  // matches a day.
  dayZero.DayOfMonth = 0;
  TNORVEXServerEvent day37 = lastFriday;
  day37.DayOfMonth = 37;
  TNORVEXServerEvent unknown = allDay;
  // No case of the switch takes 6. The event would otherwise be due, being a copy of one that has
  // not run and whose windows are open.
  unknown.RunType = 6;

  struct Case {
    const char* name;
    // A reference, so the events above must outlive the table.
    const TNORVEXServerEvent& event;
    double now;
    bool due;
  };
  const Case cases[] = {
      {"once, never run", once, At(2024, 3, 1, 9), true},
      {"once, run before", onceRun, At(2024, 3, 2, 9), false},
      {"once, before its time", onceLate, At(2024, 3, 1, 1, 59), false},
      {"once, at its start", onceLate, At(2024, 3, 1, 2, 0), true},
      {"once, at its end", onceLate, At(2024, 3, 1, 2, 30), true},
      {"once, after its end", onceLate, At(2024, 3, 1, 2, 31), false},
      {"once, before its first day", once, At(2023, 12, 31, 9), false},
      {"once, after its last day", once, At(2027, 1, 1, 9), false},
      {"hourly, 1:59 after", hourly, At(2024, 3, 1, 11, 59, 59), false},
      {"hourly, 2 hours after", hourly, At(2024, 3, 1, 12), true},
      {"minute, 14:59 after", minute, At(2024, 3, 1, 10, 14, 59), false},
      {"minute, 15 after", minute, At(2024, 3, 1, 10, 15), true},
      {"daily, same day", daily, At(2024, 3, 1, 2, 20), false},
      {"daily, next day before the window", daily, At(2024, 3, 2, 1, 59), false},
      {"daily, next day in the window", daily, At(2024, 3, 2, 2, 0), true},
      {"daily, next day after the window", daily, At(2024, 3, 2, 2, 31), false},
      {"weekly, next Monday", weekly, At(2024, 3, 11, 2, 5), true},
      {"weekly, the Tuesday after", weekly, At(2024, 3, 12, 2, 5), false},
      {"weekly, next Monday before a whole week", weekly, At(2024, 3, 11, 1, 59), false},
      {"monthly last Friday, 31 May 2024", lastFriday, At(2024, 5, 31, 9), true},
      {"monthly last Friday, 24 May 2024", lastFriday, At(2024, 5, 24, 9), false},
      {"monthly last Friday, already run today", lastFridayRan, At(2024, 5, 31, 9), false},
      {"monthly last Friday, 28 June 2024 (month not set)", lastFriday, At(2024, 6, 28, 9), false},
      {"monthly fourth Thursday, 28 November 2024", fourthThursday, At(2024, 11, 28, 9), true},
      {"monthly fourth Thursday, 21 November 2024", fourthThursday, At(2024, 11, 21, 9), false},
      {"monthly 15th", fifteenth, At(2024, 5, 15, 9), true},
      {"monthly 15th, on the 16th", fifteenth, At(2024, 5, 16, 9), false},
      {"monthly day 0", dayZero, At(2024, 5, 31, 9), false},
      {"monthly day 37", day37, At(2024, 5, 31, 9), false},
      {"unknown run type", unknown, At(2024, 5, 31, 9), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TNORVEXScheduler::IsDue(c.event, c.now), c.due);
  }
}

// The monthly week positions against Python's calendar: for every day of 2023 to 2026 Python gives the day
// number, the weekday and which occurrence of that weekday in its month the day is.
TEST(SchedulerDue, MonthlyPositionsFollowPythonsCalendar) {
  // Prints one line a day. Day numbers count from 30 December 1899, isoweekday() % 7 + 1 turns
  // Sunday into 1 and Saturday into 7, and a day is the last of its weekday when seven days later
  // falls outside the month. The test needs python3 on the path.
  const char* script =
      "python3 -c \"import datetime as d, calendar as c\n"
      "z = d.date(1899, 12, 30)\n"
      "x = d.date(2023, 1, 1)\n"
      "while x.year < 2027:\n"
      "  last = x.day + 7 > c.monthrange(x.year, x.month)[1]\n"
      "  print((x - z).days, x.isoweekday() % 7 + 1, (x.day - 1) // 7 + 1, int(last))\n"
      "  x += d.timedelta(days=1)\n\"";
  FILE* pipe = popen(script, "r");
  ASSERT_NE(pipe, nullptr);
  int days = 0, mismatches = 0;
  long serial = 0;
  int weekday = 0, occurrence = 0, last = 0;
  // Stops at the end of the output or at a line that does not parse; the count of days below tells
  // the two apart.
  while (std::fscanf(pipe, "%ld %d %d %d", &serial, &weekday, &occurrence, &last) == 4) {
    ++days;
    // Codes 32 to 35 are the first to the fourth occurrence and 36 is the last, each tried with
    // all seven weekdays.
    for (int code = 32; code <= 36; ++code)
      for (int dow = 1; dow <= 7; ++dow) {
        TNORVEXServerEvent event = Event(rtMonthly, 0, 0, 0.99999);
        // The window is opened wide because the days start in 2023, before the one Event sets. 1
        // January 2023 is day 44927, well inside 0 to 100000.
        event.StartDate = 0;
        event.EndDate = 100000;
        event.Months.fill(true);
        event.DayOfMonth = static_cast<uint8_t>(code);
        event.DayOfWeek = static_cast<uint8_t>(dow);
        // 28 November 2024 is both the fourth and the last Thursday, so codes 35 and 36 both
        // match. 31 May 2024 is a fifth Friday, which only 36 matches.
        const bool expected = dow == weekday && (code == 36 ? last == 1 : code - 31 == occurrence);
        // Half a day is added so that the check falls at noon. Mismatches are all counted, but
        // only the first four are reported one by one.
        if (TNORVEXScheduler::IsDue(event, static_cast<double>(serial) + 0.5) != expected && ++mismatches < 5)
          ADD_FAILURE() << "day " << serial << " code " << code << " weekday " << dow;
      }
  }
  // A missing or failing Python gives a nonzero status here.
  EXPECT_EQ(pclose(pipe), 0);
  // 2024 is the one leap year of the four, which makes 1461 days.
  EXPECT_EQ(days, 4 * 365 + 1);
  EXPECT_EQ(mismatches, 0);
}

// Records the runs of events; each run completes at once unless told otherwise.
struct TRuns {
  std::mutex Mutex;
  std::vector<std::string> Names;
  bool Complete = true;
  bool Raise = false;
  void operator()(const std::string& name, bool& completed) {
    std::lock_guard<std::mutex> lock(Mutex);
    // Noted before the throw, so a run that raises is still listed; completed is then left as the
    // caller set it.
    Names.push_back(name);
    if (Raise) throw std::runtime_error("disk full");
    completed = Complete;
  }
};

// A daily event checked every 60 s, the ticks a few milliseconds early, for 30 simulated days: it runs once a
// day, in the minute of 02:00, and not on the day the server is down for its window.
TEST_F(Scheduler, DailyEventStaysAtItsTime) {
  auto config = Make();
  TNORVEXServerEvent event = Event(rtDaily, 1, TimeOfDay(2, 0), TimeOfDay(2, 30));
  ASSERT_TRUE(config->AddEvent("Nightly", event));
  TNORVEXScheduler scheduler(*config, nullptr);
  std::vector<TNORVEXDateTime> runs;
  scheduler.SetEventHandler([&](const std::string&, bool& completed) { completed = true; });
  TNORVEXDateTime start;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 1, start.Date));
  // The first check is at 00:00:30, in the middle of a minute.
  const int64_t startMs = static_cast<int64_t>(start.Date) * MSecsPerDay + 30000;
  const int64_t endMs = startMs + 30LL * MSecsPerDay;
  const int downDay = start.Date + 10;
  // Each check comes 3 ms earlier within its minute, about 4.3 s a day and 130 s over the 30 days,
  // so the checks drift across minute boundaries. With uncut starts, a check slightly earlier than
  // the day before would fall short of a whole day and the run would slip to the next check.
  for (int64_t ms = startMs; ms < endMs; ms += 60000 - 3) {
    TNORVEXDateTime now{static_cast<int32_t>(ms / MSecsPerDay), static_cast<int32_t>(ms % MSecsPerDay)};
    // Leaves out the checks from 01:50 to 02:40, which covers the whole window of 02:00 to 02:30.
    if (now.Date == downDay && now.Time >= 110 * 60000 && now.Time <= 160 * 60000) continue;
    TNORVEXServerEvent before;
    ASSERT_TRUE(config->GetEvent("Nightly", before));
    scheduler.CheckForScheduledEvents(DateTimeToFloat(now));
    // The run must end before the event is read again, as LastRun changes only when a run
    // completes.
    scheduler.WaitForEvents();
    TNORVEXServerEvent after;
    ASSERT_TRUE(config->GetEvent("Nightly", after));
    if (after.LastRun != before.LastRun) runs.push_back(now);
  }
  // Thirty windows less the one the server missed.
  ASSERT_EQ(runs.size(), 29u);
  int32_t expectedDay = start.Date;
  for (const TNORVEXDateTime& run : runs) {
    // Steps over the missed day, so the day after it must run at its usual time and not make up
    // for the gap.
    if (expectedDay == downDay) ++expectedDay;
    EXPECT_EQ(run.Date, expectedDay);
    EXPECT_GE(run.Time, 120 * 60000);
    EXPECT_LT(run.Time, 121 * 60000) << "day " << run.Date - start.Date;
    ++expectedDay;
  }
  TNORVEXServerEvent last;
  ASSERT_TRUE(config->GetEvent("Nightly", last));
  TNORVEXDateTime lastRun = FloatToDateTime(last.LastRun);
  EXPECT_EQ(lastRun.Time, 120 * 60000) << "the run's start is the check's minute";
}

TEST_F(Scheduler, RunsAreLoggedAndRecorded) {
  auto config = Make();
  ASSERT_TRUE(config->AddEvent("Copy", Event(rtMinute, 1, 0, 0.99999)));
  std::vector<test::TLogged> log;
  std::mutex logMutex;
  TNORVEXScheduler scheduler(*config, [&](TLogCategory category, TLogEventType type, const std::string& text) {
    // The sink is called on the event's thread, not the test's.
    std::lock_guard<std::mutex> lock(logMutex);
    log.push_back({category, type, text});
  });
  TRuns runs;
  scheduler.SetEventHandler([&](const std::string& name, bool& completed) { runs(name, completed); });
  struct Case {
    bool complete, raise;
    const char* text;
    TLogCategory category;
    bool recorded;
  };
  const Case cases[] = {
      {true, false, "Scheduled event Copy completed", lcInformation, true},
      {false, false, "Scheduled event Copy did not complete", lcWarning, false},
      {true, true, "Scheduled event Copy error [disk full]", lcError, false},
  };
  int minute = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    log.clear();
    runs.Complete = c.complete;
    runs.Raise = c.raise;
    TNORVEXServerEvent before;
    ASSERT_TRUE(config->GetEvent("Copy", before));
    // The checks fall at 10:05:30, 10:10:30 and 10:15:30, far enough apart for the interval of one
    // minute; the 30 seconds show that the recorded start is cut.
    const double now = At(2024, 3, 1, 10, minute += 5, 30);
    scheduler.CheckForScheduledEvents(now);
    scheduler.WaitForEvents();
    // The timer is off and the run has ended, so nothing else writes to the log while it is read.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].Text, "Scheduled event Copy started");
    EXPECT_EQ(log[0].Category, lcInformation);
    EXPECT_EQ(log[1].Text, c.text);
    EXPECT_EQ(log[1].Category, c.category);
    for (const test::TLogged& record : log) EXPECT_EQ(record.EventType, leScheduledEvent);
    TNORVEXServerEvent after;
    ASSERT_TRUE(config->GetEvent("Copy", after));
    EXPECT_FALSE(after.InProgress);
    // A completed run at 10:05:30 is recorded as 10:05:00. One that fails or does not complete
    // leaves LastRun alone, so the event stays due.
    EXPECT_EQ(after.LastRun, c.recorded ? At(2024, 3, 1, 10, minute, 0) : before.LastRun);
  }
}

TEST_F(Scheduler, AnEventInProgressIsNotLaunchedAgain) {
  auto config = Make();
  // With an interval of 0 the event is due at each check, which leaves the in-progress mark as the
  // only thing that holds it back.
  ASSERT_TRUE(config->AddEvent("Slow", Event(rtMinute, 0, 0, 0.99999)));
  TNORVEXScheduler scheduler(*config, nullptr);
  std::mutex mutex;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> calls{0};
  scheduler.SetEventHandler([&](const std::string&, bool& completed) {
    ++calls;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return release; });
    completed = true;
  });
  scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10));
  scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10, 1));
  scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10, 2));
  // The count goes up at launch, so this holds even if the thread has not reached the handler yet.
  // calls has no such guarantee and is read only after the wait.
  EXPECT_EQ(scheduler.RunningEvents(), 1);
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Stays true, so the second run below passes straight through the handler.
    release = true;
  }
  cv.notify_all();
  scheduler.WaitForEvents();
  EXPECT_EQ(calls.load(), 1);
  scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10, 3));
  scheduler.WaitForEvents();
  EXPECT_EQ(calls.load(), 2) << "once done it runs again when due";
}

// The scheduler goes only after its event threads: they use the configuration it was given.
TEST_F(Scheduler, DestroyingWaitsForRunningEvents) {
  auto config = Make();
  ASSERT_TRUE(config->AddEvent("Slow", Event(rtOnce, 0, 0, 0.99999)));
  // Declared outside the scheduler's block so that it can be read once the scheduler is gone.
  std::atomic<bool> finished{false};
  {
    TNORVEXScheduler scheduler(*config, nullptr);
    scheduler.SetEventHandler([&](const std::string&, bool& completed) {
      // Long enough for the destructor to begin while the run is normally still going.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      completed = true;
      finished = true;
    });
    scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10));
  }
  EXPECT_TRUE(finished.load());
  TNORVEXServerEvent event;
  ASSERT_TRUE(config->GetEvent("Slow", event));
  // The mark is cleared and the run recorded after the handler returns, so the destructor waited
  // for the rest of RunEvent too.
  EXPECT_FALSE(event.InProgress);
  EXPECT_NE(event.LastRun, 0);
}

using test::ScopedEnv;

TEST(SchedulerPeriod, TheEnvironmentSetsIt) {
  struct Case {
    const char* value;
    uint32_t period;
  };
  const Case cases[] = {
      {nullptr, 60000}, {"500", 500}, {"100", 100},   {"60000", 60000}, {"50", 60000},
      {"99", 60000},    {"x", 60000}, {"", 60000},    {"60001", 60000}, {"-500", 60000},
      {"500ms", 60000}, {"99999999999999999999", 60000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv env("CORVESSA_SCHEDULER_PERIOD_MS", c.value);
    EXPECT_EQ(TNORVEXScheduler::PeriodFromEnvironment(), c.period);
  }
}

// With the period at 500 ms the owner's timer launches a due event within a second or so.
TEST_F(Scheduler, TheTimerLaunchesDueEvents) {
  // Set before the scheduler is made, as the period is read once in its constructor.
  ScopedEnv env("CORVESSA_SCHEDULER_PERIOD_MS", "500");
  auto config = Make();
  ASSERT_TRUE(config->AddEvent("Soon", Event(rtMinute, 0, 0, 0.99999)));
  TNORVEXServerEvent event;
  ASSERT_TRUE(config->GetEvent("Soon", event));
  // The timer checks against the real clock, so the date window must hold whatever day the test
  // runs on.
  event.StartDate = 0;
  event.EndDate = 3000000;
  ASSERT_TRUE(config->ModifyEvent("Soon", event));
  TNORVEXScheduler scheduler(*config, nullptr);
  EXPECT_EQ(scheduler.Period(), 500u);
  std::mutex mutex;
  std::condition_variable cv;
  bool ran = false;
  scheduler.SetEventHandler([&](const std::string&, bool& completed) {
    completed = true;
    std::lock_guard<std::mutex> lock(mutex);
    ran = true;
    cv.notify_all();
  });
  scheduler.SetEnabled(true);
  std::unique_lock<std::mutex> lock(mutex);
  // The predicate also covers a run that ended before the wait began; the five seconds only bound
  // a failing test.
  EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return ran; }));
  lock.unlock();
  scheduler.SetEnabled(false);
}

}  // namespace
}  // namespace norvex

namespace norvex {
namespace {

// Without a handler of its own a run goes to the engine manager's scheduled-event notification, which the host
// answers.
struct TNotified {
  std::mutex Mutex;
  std::vector<std::string> Names;
  // Static because the callback is a plain function with a data pointer, through which the object
  // comes back.
  static void Scheduled(void* data, const std::string& name, bool& completed) {
    auto* self = static_cast<TNotified*>(data);
    std::lock_guard<std::mutex> lock(self->Mutex);
    self->Names.push_back(name);
    completed = true;
  }
};

TEST_F(Scheduler, RunsGoToTheEngineManager) {
  auto config = Make();
  ASSERT_TRUE(config->AddEvent("Nightly", Event(rtOnce, 0, 0, 0.99999)));
  TNORVEXEngineManager& em = EngineManager();
  // The engine manager outlives this test, so the flag is put back and the callback removed at the
  // end.
  const bool wasServer = em.FIsServer;
  TNotified notified;
  em.FIsServer = true;
  em.SetServerScheduledEventCallback(&notified, &TNotified::Scheduled);
  {
    // The block's end destroys the scheduler, which waits for the run. Only after that may the
    // callback go and Names be read without the lock.
    TNORVEXScheduler scheduler(*config, nullptr);
    scheduler.CheckForScheduledEvents(At(2024, 3, 1, 10, 0, 42));
  }
  em.SetServerScheduledEventCallback(nullptr, nullptr);
  em.FIsServer = wasServer;
  EXPECT_EQ(notified.Names, std::vector<std::string>{"Nightly"});
  TNORVEXServerEvent event;
  ASSERT_TRUE(config->GetEvent("Nightly", event));
  // The check at 10:00:42 is recorded as 10:00:00, so a run through the engine manager is recorded
  // just as one through a handler is.
  EXPECT_EQ(event.LastRun, At(2024, 3, 1, 10, 0, 0));
}

}  // namespace
}  // namespace norvex
