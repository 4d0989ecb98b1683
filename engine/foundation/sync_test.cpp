#include "engine/foundation/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "engine/foundation/exceptions.h"

namespace norvex {
namespace {

// Long enough never to expire on a loaded machine; a wait that reaches it means a wake-up was lost.
constexpr uint32_t kGenerous = 20000;

TEST(CriticalSection, ExcludesAndIsRecursive) {
  TNORVEXCriticalSection section;
  int64_t total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        TNORVEXSectionGuard outer(section);
        TNORVEXSectionGuard inner(section);  // the owner enters again
        ++total;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(total, 40000);
}

// A try succeeds for a free section and for its owner (who must leave as often), and fails at once while
// another thread holds it.
TEST(CriticalSection, TryEnterFailsOnlyForAnotherOwner) {
  TNORVEXCriticalSection section;
  ASSERT_TRUE(section.TryEnter());
  ASSERT_TRUE(section.TryEnter());
  std::async(std::launch::async, [&] { EXPECT_FALSE(section.TryEnter()); }).wait();
  section.Leave();
  std::async(std::launch::async, [&] { EXPECT_FALSE(section.TryEnter()); }).wait();
  section.Leave();
  std::async(std::launch::async, [&] {
    EXPECT_TRUE(section.TryEnter());
    section.Leave();
  }).wait();
}

// Two threads pass a token back and forth through two events; a lost wake-up would stall one of them.
TEST(Event, PingPongLosesNoWakeUp) {
  TNORVEXEvent ping, pong;
  constexpr int kRounds = 5000;
  std::atomic<int> failures{0};
  std::thread other([&] {
    for (int i = 0; i < kRounds; ++i) {
      if (ping.WaitFor(kGenerous) != NORVEX_WAIT_SIGNALLED) ++failures;
      pong.Signal();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    ping.Signal();
    if (pong.WaitFor(kGenerous) != NORVEX_WAIT_SIGNALLED) ++failures;
  }
  other.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(ping.WaitFor(0), NORVEX_WAIT_TIMEOUT);
}

TEST(Event, OneSignalReleasesOneWaiter) {
  TNORVEXEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.emplace_back([&] {
      if (event.WaitFor(kGenerous) == NORVEX_WAIT_SIGNALLED) ++released;
    });
  }
  for (int i = 0; i < 3; ++i) {
    event.Signal();
    // Wait until the signal was consumed before giving the next one: signals do not accumulate.
    while (released.load() != i + 1) std::this_thread::yield();
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(released.load(), 3);
}

TEST(Semaphore, CountsAndMaximum) {
  TNORVEXSemaphore semaphore(0, 1);
  EXPECT_EQ(semaphore.WaitFor(0), NORVEX_WAIT_TIMEOUT);
  semaphore.Release();
  semaphore.Release();  // at the maximum: silently nothing
  EXPECT_EQ(semaphore.WaitFor(0), NORVEX_WAIT_SIGNALLED);
  EXPECT_EQ(semaphore.WaitFor(0), NORVEX_WAIT_TIMEOUT);
  EXPECT_THROW(TNORVEXSemaphore(3, 2), Exception);
}

// Producers release units that consumers take; every unit released is taken exactly once.
TEST(Semaphore, ProducersAndConsumers) {
  TNORVEXSemaphore semaphore(0, 1 << 20);
  constexpr int kPerProducer = 3000;
  std::atomic<int> taken{0}, failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) semaphore.Release();
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kPerProducer; ++i) {
        if (semaphore.WaitFor(kGenerous) == NORVEX_WAIT_SIGNALLED) ++taken; else ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(taken.load(), 3 * kPerProducer);
  EXPECT_EQ(semaphore.WaitFor(0), NORVEX_WAIT_TIMEOUT);
}

TEST(ReadWriteLock, ReadersKeepAWriterOut) {
  TNORVEXReadWriteLock lock;
  std::thread r1([&] { EXPECT_TRUE(lock.EnterRead(kGenerous)); });
  r1.join();
  std::thread r2([&] { EXPECT_TRUE(lock.EnterRead(kGenerous)); });
  r2.join();
  EXPECT_EQ(lock.ReaderCount(), 2);
  EXPECT_FALSE(lock.EnterWrite(10));
  // Not owned by a thread: this thread gives both read holds back, and the last one frees the writers.
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_FALSE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.EnterWrite(0));
  // A reader facing a writer times out and leaves the count as it was.
  EXPECT_FALSE(lock.EnterRead(10));
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.LeaveWrite());
  EXPECT_TRUE(lock.EnterRead(0));
  EXPECT_TRUE(lock.LeaveRead());
}

// A leave without a hold must not free the lock for anyone: readers would otherwise share it with a writer.
TEST(ReadWriteLock, LeaveWithoutHoldChangesNothing) {
  TNORVEXReadWriteLock lock;
  EXPECT_FALSE(lock.LeaveRead());
  EXPECT_FALSE(lock.LeaveWrite());
  ASSERT_TRUE(lock.EnterWrite(0));
  EXPECT_FALSE(lock.LeaveRead());
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_FALSE(lock.EnterRead(0));  // the writer still holds it
  EXPECT_TRUE(lock.LeaveWrite());
  ASSERT_TRUE(lock.EnterRead(0));
  EXPECT_FALSE(lock.LeaveWrite());  // the readers' hold is not a writer's
  EXPECT_FALSE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveRead());
  EXPECT_TRUE(lock.EnterWrite(0));
  EXPECT_TRUE(lock.LeaveWrite());
}

// A reader that waits for a writer gets in as soon as the writer leaves.
TEST(ReadWriteLock, WaitingReaderEntersWhenWriterLeaves) {
  TNORVEXReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  std::atomic<bool> entered{false};
  std::thread reader([&] {
    entered = lock.EnterRead(kGenerous);
  });
  lock.LeaveWrite();
  reader.join();
  EXPECT_TRUE(entered.load());
  EXPECT_EQ(lock.ReaderCount(), 1);
  lock.LeaveRead();
}

// The time-out bounds the whole EnterRead. A reader queued behind a first reader that waits for a writer gets its
// turn to wait for the writer when the first one gives up; it may then wait only for what is left of its own
// time-out. The writer leaves once that reader has answered, or at the latest halfway between the end of its
// time-out and the end of a second full time-out: a reader that waited its time-out twice would then get in.
// Each side of that moment has 700 ms to spare for a loaded machine.
TEST(ReadWriteLock, OneTimeOutForTheWholeEnterRead) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  constexpr uint32_t kFirst = 1400;
  constexpr uint32_t kSecond = 1800;  // the first reader gives up 400 ms before the second one's time-out ends
  TNORVEXReadWriteLock lock;
  ASSERT_TRUE(lock.EnterWrite(0));
  std::thread first([&] { EXPECT_FALSE(lock.EnterRead(kFirst)); });
  // The first reader has counted itself and holds the read semaphore while it waits for the writer.
  const auto firstStart = steady_clock::now();
  while (lock.ReaderCount() != 1 && steady_clock::now() - firstStart < milliseconds(kFirst)) std::this_thread::yield();
  std::promise<steady_clock::time_point> started;
  std::promise<bool> answered;
  std::future<bool> answer = answered.get_future();
  std::thread second([&] {
    started.set_value(steady_clock::now());
    answered.set_value(lock.EnterRead(kSecond));
  });
  answer.wait_until(started.get_future().get() + milliseconds(kSecond + kFirst / 2));
  EXPECT_TRUE(lock.LeaveWrite());
  second.join();
  first.join();
  EXPECT_FALSE(answer.get()) << "the second reader waited past its time-out";
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(0));
}

// Writers keep two plain counters equal; readers must never see them apart, and writers never overlap anyone.
template <typename Lock, typename EnterRead, typename LeaveRead, typename EnterWrite, typename LeaveWrite>
void HammerReadersAndWriters(Lock& lock, EnterRead enterRead, LeaveRead leaveRead, EnterWrite enterWrite,
                             LeaveWrite leaveWrite) {
  int64_t a = 0, b = 0;
  std::atomic<int> readersInside{0}, writersInside{0}, faults{0};
  constexpr int kLoops = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLoops; ++i) {
        if (t < 2) {
          if (!enterWrite(lock)) { ++faults; continue; }
          if (writersInside.fetch_add(1) != 0 || readersInside.load() != 0) ++faults;
          ++a;
          ++b;
          writersInside.fetch_sub(1);
          leaveWrite(lock);
        } else {
          if (!enterRead(lock)) { ++faults; continue; }
          readersInside.fetch_add(1);
          if (writersInside.load() != 0 || a != b) ++faults;
          readersInside.fetch_sub(1);
          leaveRead(lock);
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(a, 2 * kLoops);
}

TEST(ReadWriteLock, Contention) {
  TNORVEXReadWriteLock lock;
  HammerReadersAndWriters(
      lock, [](TNORVEXReadWriteLock& l) { return l.EnterRead(kGenerous); },
      [](TNORVEXReadWriteLock& l) { l.LeaveRead(); },
      [](TNORVEXReadWriteLock& l) { return l.EnterWrite(kGenerous); },
      [](TNORVEXReadWriteLock& l) { l.LeaveWrite(); });
  EXPECT_EQ(lock.ReaderCount(), 0);
  EXPECT_TRUE(lock.EnterWrite(0));  // everything was given back
}

TEST(ReadWriteSpinLock, Contention) {
  TNORVEXReadWriteSpinLock lock;
  HammerReadersAndWriters(
      lock, [](TNORVEXReadWriteSpinLock& l) { l.BeginRead(); return true; },
      [](TNORVEXReadWriteSpinLock& l) { l.EndRead(); },
      [](TNORVEXReadWriteSpinLock& l) { l.BeginWrite(); return true; },
      [](TNORVEXReadWriteSpinLock& l) { l.EndWrite(); });
  EXPECT_EQ(lock.Value(), 0);
}

}  // namespace
}  // namespace norvex
