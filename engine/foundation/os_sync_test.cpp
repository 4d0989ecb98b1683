/*
 * Exercises the synchronisation layer through its public calls, from single-threaded state checks
 * to real contention between threads. The event and semaphore tests poll mostly with a time-out of
 * 0, so one thread can read the object's state without blocking. Threads start only where
 * exclusion or atomicity is the point, and they are joined before the shared state is checked or
 * the object freed.
 */
#include "engine/foundation/os_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace norvex {
namespace {

TEST(OSSync, LockedOperations) {
  int32_t target = 5;
  EXPECT_EQ(OSLockedCompareExchange(target, 9, 4), 5);  // comparand differs: unchanged
  EXPECT_EQ(target, 5);
  EXPECT_EQ(OSLockedCompareExchange(target, 9, 5), 5);
  EXPECT_EQ(target, 9);

  // Each pass adds two and takes one away, a net gain of 1, so four threads of 20000 passes must
  // end at 80000. A lost update in either operation would shift that total.
  int32_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&counter] {
      for (int i = 0; i < 20000; ++i) {
        OSLockedIncrement(counter);
        OSLockedIncrement(counter);
        OSLockedDecrement(counter);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

TEST(OSSync, ElapsedTimeWraps) {
  // The tick count wraps between the readings: 0x10 minus 0xFFFFFFF0 is 32 modulo 2^32, 16 ticks
  // up to the wrap and 16 after it.
  EXPECT_EQ(OSCalcElapsedTime(0xFFFFFFF0u, 0x00000010u), 32u);
  EXPECT_EQ(OSCalcElapsedTime(100, 250), 150u);
  uint32_t a = OSGetTickCount();
  uint32_t b = OSGetTickCount();
  EXPECT_LT(OSCalcElapsedTime(a, b), 60000u);  // monotonic: never goes back (which would be a huge difference)
}

TEST(OSSync, SleepLastsAtLeastItsTime) {
  // Zero takes the path that only yields, the other values the one that sleeps; the bound is only
  // a lower one, since a busy system may wake the thread late.
  for (uint32_t ms : {0u, 1u, 15u}) {
    SCOPED_TRACE(ms);
    const auto start = std::chrono::steady_clock::now();
    OSSleep(ms);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(ms));
  }
}

TEST(OSSync, CriticalSectionIsRecursive) {
  TOSCriticalSection* section = OSAllocCriticalSection();
  ASSERT_NE(section, nullptr);
  OSInitializeCriticalSection(section);
  // Two enters need two leaves: after the first leave the other thread must still be kept out, and
  // only the second lets it through.
  OSEnterCriticalSection(section);
  OSEnterCriticalSection(section);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    OSEnterCriticalSection(section);
    entered = true;
    OSLeaveCriticalSection(section);
  });
  OSLeaveCriticalSection(section);
  EXPECT_FALSE(entered.load());  // still held once by this thread
  OSLeaveCriticalSection(section);
  // The join comes before the delete because the other thread uses the section until its own leave
  // has returned.
  other.join();
  EXPECT_TRUE(entered.load());
  OSDeleteCriticalSection(section);
  OSDeAllocCriticalSection(section);
  EXPECT_EQ(section, nullptr);
}

TEST(OSSync, EventAutoResets) {
  TOSEvent* event = OSAllocEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(OSWaitForEvent(event, 0), NORVEX_WAIT_TIMEOUT);
  OSSetEvent(event);
  OSSetEvent(event);  // a second signal before a wait is not counted
  EXPECT_EQ(OSWaitForEvent(event, 0), NORVEX_WAIT_SIGNALLED);
  EXPECT_EQ(OSWaitForEvent(event, 0), NORVEX_WAIT_TIMEOUT);
  // Unlike the polls above, this wait really sleeps on the condition variable before it gives up.
  EXPECT_EQ(OSWaitForEvent(event, 20), NORVEX_WAIT_TIMEOUT);
  OSDeAllocEvent(event);
  EXPECT_EQ(event, nullptr);
  EXPECT_EQ(OSWaitForEvent(nullptr, 0), NORVEX_WAIT_FAILED);
}

TEST(OSSync, SemaphoreHasARealMaximum) {
  EXPECT_EQ(OSAllocSemaphore(2, 1), nullptr);
  EXPECT_EQ(OSAllocSemaphore(0, 0), nullptr);
  EXPECT_EQ(OSAllocSemaphore(-1, 1), nullptr);

  // Starting at 1 of 2, one release fills it to 2 and the next is refused. Exactly two waits then
  // succeed; a third would mean the refused release had been counted.
  TOSSemaphore* semaphore = OSAllocSemaphore(1, 2);
  ASSERT_NE(semaphore, nullptr);
  EXPECT_TRUE(OSReleaseSemaphore(semaphore));
  EXPECT_FALSE(OSReleaseSemaphore(semaphore));  // at the maximum: nothing changes
  EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), NORVEX_WAIT_SIGNALLED);
  EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), NORVEX_WAIT_SIGNALLED);
  EXPECT_EQ(OSWaitForSemaphore(semaphore, 0), NORVEX_WAIT_TIMEOUT);
  EXPECT_EQ(OSWaitForSemaphore(semaphore, 10), NORVEX_WAIT_TIMEOUT);
  OSDeAllocSemaphore(semaphore);
  EXPECT_EQ(semaphore, nullptr);
}

TEST(OSSync, SpinPrimitivesEdgeCases) {
  // One call on a counter preset to a given state, with the answer and the counter value expected
  // afterwards. A refused call must leave the counter as it was.
  struct Case {
    const char* name;
    int32_t before;
    // A plain function pointer, so the unlock functions fit directly and the locks go through
    // lambdas that capture nothing and fix the time-out.
    bool (*op)(int32_t&);
    bool result;
    int32_t after;
  };
  const Case cases[] = {
      {"read, time-out 0, free", 0, [](int32_t& c) { return ReadLock(c, 0); }, false, 0},
      {"write, time-out 0, free", 0, [](int32_t& c) { return WriteLock(c, 0); }, false, 0},
      {"read, free", 0, [](int32_t& c) { return ReadLock(c, 100); }, true, 1},
      {"read, readers", 3, [](int32_t& c) { return ReadLock(c, 100); }, true, 4},
      {"write, free", 0, [](int32_t& c) { return WriteLock(c, 100); }, true, -1},
      {"read over a writer", -1, [](int32_t& c) { return ReadLock(c, 20); }, false, -1},
      {"write over a writer", -1, [](int32_t& c) { return WriteLock(c, 20); }, false, -1},
      {"write over readers", 2, [](int32_t& c) { return WriteLock(c, 50); }, false, 2},
      {"read unlock, free", 0, ReadUnlock, false, 0},
      {"read unlock, writer", -1, ReadUnlock, false, -1},
      {"read unlock, readers", 2, ReadUnlock, true, 1},
      {"write unlock, readers", 2, WriteUnlock, false, 2},
      {"write unlock, free", 0, WriteUnlock, false, 0},
      {"write unlock, writer", -1, WriteUnlock, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t counter = c.before;
    EXPECT_EQ(c.op(counter), c.result);
    EXPECT_EQ(counter, c.after);
  }
}

// Readers and writers hammer one counter; a shared pair of plain integers that writers keep equal must never be
// seen unequal by a reader, and no hold may be lost.
TEST(OSSync, SpinPrimitivesExcludeUnderContention) {
  int32_t counter = 0;
  int64_t a = 0, b = 0;
  std::atomic<int> torn{0}, readersInside{0}, writersInside{0}, overlap{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Threads 0 and 3 write and the other four read. The readers' work is finite, so writers
        // get their turn in the end although the lock does not favour them.
        if (t % 3 == 0) {
          ASSERT_TRUE(WriteLock(counter, NORVEX_INFINITE));
          // Each side announces itself before it looks for the other, so of a reader and a writer
          // inside together at least one sees the overlap.
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++overlap;
          ++a;
          ++b;
          // Withdrawn before the unlock; otherwise the next holder could see this thread as still
          // inside and count a false overlap.
          writersInside.fetch_sub(1);
          ASSERT_TRUE(WriteUnlock(counter));
        } else {
          ASSERT_TRUE(ReadLock(counter, NORVEX_INFINITE));
          readersInside.fetch_add(1);
          if (writersInside.load() != 0) ++overlap;
          if (a != b) ++torn;
          readersInside.fetch_sub(1);
          ASSERT_TRUE(ReadUnlock(counter));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // Back at 0, every hold taken was given back. Two writers of 2000 passes make 4000 increments of
  // a plain integer, so a smaller sum would show writers running over each other.
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(a, 2 * 2000);
}

}  // namespace
}  // namespace norvex
