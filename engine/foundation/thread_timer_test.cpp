#include "engine/foundation/thread_timer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace norvex {
namespace {

using namespace std::chrono_literals;

// Waits until the condition holds; the bound is only there so that a fault fails the test instead of hanging it.
bool Eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts ticks, the thread of the last one, and how many handlers ever ran at once.
struct TTickLog {
  std::atomic<int> ticks{0};
  std::atomic<uint32_t> lastThread{0};
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};

  // Call at the start and the end of a handler.
  void Enter() {
    int now = ++inside;
    int most = mostInside.load();
    while (now > most && !mostInside.compare_exchange_weak(most, now)) {
    }
    lastThread = static_cast<uint32_t>(gettid());
  }
  void Leave() {
    --inside;
    ++ticks;
  }
};

TEST(ThreadTimer, RunsOnlyWithIntervalEnabledAndHandler) {
  TTickLog log;
  const TNORVEXNotifyEvent handler = [&log](TNORVEXBaseObject*) { log.Enter(); log.Leave(); };
  for (uint32_t interval : {0u, 5u}) {
    for (bool enabled : {false, true}) {
      for (bool assigned : {false, true}) {
        SCOPED_TRACE(std::to_string(interval) + (enabled ? " enabled" : " disabled") +
                     (assigned ? " handler" : " no handler"));
        TNORVEXThreadTimer timer;
        EXPECT_EQ(timer.Interval(), 1000u);
        EXPECT_FALSE(timer.Enabled());
        timer.SetInterval(interval);
        timer.SetEnabled(enabled);
        if (assigned) timer.SetOnTimer(handler);
        EXPECT_EQ(timer.Running(), interval != 0 && enabled && assigned);
      }
    }
  }
  TNORVEXThreadTimer timer;
  timer.SetInterval(1);
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.Running());
  timer.SetOnTimer(handler);  // the last missing setting starts it
  EXPECT_TRUE(timer.Running());
  EXPECT_TRUE(Eventually([&] { return log.ticks.load() >= 3; }));
  timer.SetOnTimer(nullptr);
  EXPECT_FALSE(timer.Running());
}

// A restart shows as ticks coming from a new thread.
TEST(ThreadTimer, OnlyRealChangesRestart) {
  TTickLog log;
  const TNORVEXNotifyEvent handler = [&log](TNORVEXBaseObject*) { log.Enter(); log.Leave(); };
  TNORVEXThreadTimer timer;
  timer.SetInterval(1);
  timer.SetOnTimer(handler);
  timer.SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return log.ticks.load() >= 2; }));
  const uint32_t first = log.lastThread.load();

  timer.SetEnabled(true);  // unchanged: keeps running on the same thread
  timer.SetInterval(1);
  int seen = log.ticks.load();
  ASSERT_TRUE(Eventually([&] { return log.ticks.load() >= seen + 2; }));
  EXPECT_EQ(log.lastThread.load(), first);

  timer.SetOnTimer(handler);  // the same handler again still restarts
  seen = log.ticks.load();
  ASSERT_TRUE(Eventually([&] { return log.ticks.load() >= seen + 2; }));
  EXPECT_NE(log.lastThread.load(), first);
}

// Settings change from outside and from inside the handler while it ticks fast; no two handlers ever overlap,
// and the changes made from inside do not wait for themselves.
TEST(ThreadTimer, TicksNeverOverlap) {
  TTickLog log;
  TNORVEXThreadTimer timer;
  timer.SetOnTimer([&log, &timer](TNORVEXBaseObject* sender) {
    log.Enter();
    EXPECT_EQ(sender, &timer);
    const int tick = log.ticks.load();
    if (tick % 5 == 0) timer.SetInterval(timer.Interval() == 1 ? 2 : 1);
    if (tick % 7 == 0) {
      timer.SetEnabled(false);
      timer.SetEnabled(true);
    }
    std::this_thread::sleep_for(2ms);  // let a wrongly started successor catch us inside
    log.Leave();
  });
  timer.SetInterval(1);
  timer.SetEnabled(true);
  for (int i = 0; i < 30; ++i) {
    if (i % 3 == 0) timer.SetInterval(i % 2 == 0 ? 1 : 2);
    if (i % 4 == 0) timer.UpdateTimer();
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(Eventually([&] { return log.ticks.load() >= 60; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.Running());
  EXPECT_EQ(log.mostInside.load(), 1);
}

TEST(ThreadTimer, HandlerRestartsAndStopsItsOwnTimer) {
  TTickLog log;
  std::atomic<uint32_t> beforeRestart{0};
  std::atomic<int> ticksAfterStop{-1};
  auto timer = std::make_unique<TNORVEXThreadTimer>();
  TNORVEXThreadTimer* t = timer.get();
  const TNORVEXNotifyEvent handler = [&, t](TNORVEXBaseObject*) {
    log.Enter();
    const int tick = log.ticks.load();
    if (tick == 0) {
      beforeRestart = static_cast<uint32_t>(gettid());
      t->SetInterval(2);
      t->SetEnabled(false);
      t->SetEnabled(true);
      std::this_thread::sleep_for(20ms);  // the new thread must wait for this handler
    } else if (tick == 4) {
      t->SetEnabled(false);
      ticksAfterStop = tick + 1;
    }
    log.Leave();
  };
  t->SetInterval(1);
  t->SetOnTimer(handler);
  t->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return ticksAfterStop.load() >= 0; }));
  EXPECT_FALSE(t->Running());
  EXPECT_NE(log.lastThread.load(), beforeRestart.load());  // later ticks came from the restarted thread
  timer.reset();  // waits for the stopped threads, including one that is still leaving its handler
  EXPECT_EQ(log.ticks.load(), ticksAfterStop.load());
  EXPECT_EQ(log.mostInside.load(), 1);
}

TEST(ThreadTimer, DestructorWaitsForARunningHandler) {
  std::atomic<bool> entered{false}, finished{false};
  auto timer = std::make_unique<TNORVEXThreadTimer>();
  timer->SetInterval(1);
  timer->SetOnTimer([&](TNORVEXBaseObject*) {
    if (entered.exchange(true)) return;
    std::this_thread::sleep_for(30ms);
    finished = true;
  });
  timer->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  timer.reset();
  EXPECT_TRUE(finished.load());
}

TEST(ThreadTimer, HandlerCannotRestartATimerBeingFreed) {
  // The timer is freed from another thread while its handler runs, and the handler enables it again: no new
  // timer thread may start on a timer that is going away.
  std::atomic<bool> entered{false}, freeing{false};
  std::atomic<int> restarted{-1};
  auto timer = std::make_unique<TNORVEXThreadTimer>();
  TNORVEXThreadTimer* t = timer.get();
  t->SetInterval(1);
  t->SetOnTimer([&, t](TNORVEXBaseObject*) {
    if (entered.exchange(true) || !Eventually([&] { return freeing.load(); })) return;
    ASSERT_TRUE(Eventually([t] { return !t->Enabled(); }));  // the destructor has disabled it
    t->SetEnabled(true);
    restarted = t->Running() ? 1 : 0;
  });
  t->SetEnabled(true);
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  freeing = true;
  timer.reset();
  EXPECT_EQ(restarted.load(), 0);
}

}  // namespace
}  // namespace norvex
