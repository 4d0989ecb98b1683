#include "engine/foundation/os_sync.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>

#include "engine/foundation/os_errors.h"

namespace norvex {

struct TOSCriticalSection {
  pthread_mutex_t mutex;
};

// Events and semaphores are a state guarded by a mutex, with a condition variable that waiters sleep on. An
// event holds at most one signal: a second signal before any wait changes nothing.
struct TOSEvent {
  std::mutex lock;
  std::condition_variable changed;
  bool signalled = false;
};

struct TOSSemaphore {
  std::mutex lock;
  std::condition_variable changed;
  int32_t count = 0;
  int32_t maximum = 1;
};

namespace {

// Waits on `changed` until ready() holds or the time-out passes; takes nothing itself.
template <typename Ready>
uint32_t WaitUntilReady(std::unique_lock<std::mutex>& held, std::condition_variable& changed, uint32_t timeout,
                        Ready ready) {
  if (timeout == NORVEX_INFINITE) {
    changed.wait(held, ready);
    return NORVEX_WAIT_SIGNALLED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  return changed.wait_until(held, deadline, ready) ? NORVEX_WAIT_SIGNALLED : NORVEX_WAIT_TIMEOUT;
}

}  // namespace

TOSCriticalSection* OSAllocCriticalSection() {
  TOSCriticalSection* section = new (std::nothrow) TOSCriticalSection();
  if (section == nullptr) OSSetLastError(ENOMEM);
  return section;
}

void OSInitializeCriticalSection(TOSCriticalSection* section) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int err = pthread_mutex_init(&section->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  if (err != 0) OSSetLastError(err);
}

void OSEnterCriticalSection(TOSCriticalSection* section) {
  int err = pthread_mutex_lock(&section->mutex);
  if (err != 0) OSSetLastError(err);
}

bool OSTryEnterCriticalSection(TOSCriticalSection* section) {
  const int err = pthread_mutex_trylock(&section->mutex);
  if (err != 0 && err != EBUSY) OSSetLastError(err);
  return err == 0;
}

void OSLeaveCriticalSection(TOSCriticalSection* section) {
  int err = pthread_mutex_unlock(&section->mutex);
  if (err != 0) OSSetLastError(err);
}

void OSDeleteCriticalSection(TOSCriticalSection* section) {
  int err = pthread_mutex_destroy(&section->mutex);
  if (err != 0) OSSetLastError(err);
}

void OSDeAllocCriticalSection(TOSCriticalSection*& section) {
  TOSCriticalSection* doomed = section;
  section = nullptr;
  delete doomed;
}

int32_t OSLockedCompareExchange(int32_t& target, int32_t newValue, int32_t comparand) {
  std::atomic_ref<int32_t> value(target);
  value.compare_exchange_strong(comparand, newValue, std::memory_order_seq_cst);
  return comparand;  // on failure compare_exchange stored the value it found; on success it equals the old one
}

void OSLockedIncrement(int32_t& target) { std::atomic_ref<int32_t>(target).fetch_add(1, std::memory_order_seq_cst); }

void OSLockedDecrement(int32_t& target) { std::atomic_ref<int32_t>(target).fetch_sub(1, std::memory_order_seq_cst); }

TOSEvent* OSAllocEvent() {
  TOSEvent* event = new (std::nothrow) TOSEvent();
  if (event == nullptr) OSSetLastError(ENOMEM);
  return event;
}

void OSSetEvent(TOSEvent* event) {
  if (event == nullptr) {
    OSSetLastError(EINVAL);
    return;
  }
  // Notified under the lock: a waiter that wakes may free the event at once, so nothing touches it afterwards
  // but the unlock.
  std::lock_guard<std::mutex> held(event->lock);
  event->signalled = true;
  event->changed.notify_one();
}

uint32_t OSWaitForEvent(TOSEvent* event, uint32_t timeout) {
  if (event == nullptr) {
    OSSetLastError(EINVAL);
    return NORVEX_WAIT_FAILED;
  }
  std::unique_lock<std::mutex> held(event->lock);
  uint32_t result = WaitUntilReady(held, event->changed, timeout, [event] { return event->signalled; });
  if (result == NORVEX_WAIT_SIGNALLED) event->signalled = false;  // auto-reset: this waiter consumed the signal
  return result;
}

void OSDeAllocEvent(TOSEvent*& event) {
  TOSEvent* doomed = event;
  event = nullptr;
  delete doomed;
}

TOSSemaphore* OSAllocSemaphore(int32_t initialCount, int32_t maximumCount) {
  if (maximumCount < 1 || initialCount < 0 || initialCount > maximumCount) {
    OSSetLastError(EINVAL);
    return nullptr;
  }
  TOSSemaphore* semaphore = new (std::nothrow) TOSSemaphore();
  if (semaphore == nullptr) {
    OSSetLastError(ENOMEM);
    return nullptr;
  }
  semaphore->count = initialCount;
  semaphore->maximum = maximumCount;
  return semaphore;
}

bool OSReleaseSemaphore(TOSSemaphore* semaphore) {
  if (semaphore == nullptr) {
    OSSetLastError(EINVAL);
    return false;
  }
  std::lock_guard<std::mutex> held(semaphore->lock);  // notified under the lock, as an event is
  if (semaphore->count >= semaphore->maximum) {
    OSSetLastError(EOVERFLOW);
    return false;
  }
  ++semaphore->count;
  semaphore->changed.notify_one();
  return true;
}

uint32_t OSWaitForSemaphore(TOSSemaphore* semaphore, uint32_t timeout) {
  if (semaphore == nullptr) {
    OSSetLastError(EINVAL);
    return NORVEX_WAIT_FAILED;
  }
  std::unique_lock<std::mutex> held(semaphore->lock);
  uint32_t result = WaitUntilReady(held, semaphore->changed, timeout, [semaphore] { return semaphore->count > 0; });
  if (result == NORVEX_WAIT_SIGNALLED) --semaphore->count;
  return result;
}

void OSDeAllocSemaphore(TOSSemaphore*& semaphore) {
  TOSSemaphore* doomed = semaphore;
  semaphore = nullptr;
  delete doomed;
}

uint32_t OSGetTickCount() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  uint64_t ms = static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);  // keeps the low 32 bits: the count wraps like the platform's
}

uint32_t OSCalcElapsedTime(uint32_t start, uint32_t stop) { return stop - start; }

void OSYieldThread() { sched_yield(); }

void OSSleep(uint32_t milliseconds) {
  if (milliseconds == 0) {
    OSYieldThread();
    return;
  }
  timespec rest{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal cuts the sleep short; sleep on for what is left.
  while (nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

namespace {

// The one loop behind ReadLock and WriteLock: `free` says whether a counter value can be taken, `next` what it
// becomes. Only the contended passes (after the first) yield and read the clock.
template <typename Free, typename Next>
bool SpinLock(int32_t& counter, uint32_t timeout, Free free, Next next) {
  std::atomic_ref<int32_t> value(counter);
  const uint32_t start = OSGetTickCount();
  uint32_t elapsed = 0;
  bool acquired = false;
  for (uint32_t attempt = 0; !acquired && elapsed < timeout; ++attempt) {
    int32_t c = value.load(std::memory_order_seq_cst);
    if (free(c)) {
      acquired = value.compare_exchange_strong(c, next(c), std::memory_order_seq_cst);
    } else if (attempt > 0) {
      OSYieldThread();
      elapsed = OSCalcElapsedTime(start, OSGetTickCount());
    }
  }
  return acquired;
}

}  // namespace

bool ReadLock(int32_t& counter, uint32_t timeout) {
  return SpinLock(counter, timeout, [](int32_t c) { return c >= 0; }, [](int32_t c) { return c + 1; });
}

bool ReadUnlock(int32_t& counter) {
  std::atomic_ref<int32_t> value(counter);
  for (;;) {
    int32_t c = value.load(std::memory_order_seq_cst);
    if (c <= 0) return false;
    if (value.compare_exchange_strong(c, c - 1, std::memory_order_seq_cst)) return true;
  }
}

bool WriteLock(int32_t& counter, uint32_t timeout) {
  return SpinLock(counter, timeout, [](int32_t c) { return c == 0; }, [](int32_t) { return -1; });
}

bool WriteUnlock(int32_t& counter) {
  int32_t expected = -1;
  return std::atomic_ref<int32_t>(counter).compare_exchange_strong(expected, 0, std::memory_order_seq_cst);
}

}  // namespace norvex
