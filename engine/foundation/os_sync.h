#pragma once

#include <cstdint>

namespace norvex {

// Operating-system layer: critical sections, atomic operations, events, semaphores, the tick count and the
// spinning reader/writer primitives. None of these routines raises; failures come back through the result and
// the thread's last native error (os_errors.h). All may be called from any thread.

// Wait results shared by events and semaphores.
constexpr uint32_t NORVEX_WAIT_ABANDONED = 0;
constexpr uint32_t NORVEX_WAIT_SIGNALLED = 1;
constexpr uint32_t NORVEX_WAIT_TIMEOUT = 2;
constexpr uint32_t NORVEX_WAIT_FAILED = 3;

// A time-out of this many milliseconds waits without limit.
constexpr uint32_t NORVEX_INFINITE = 0xFFFFFFFFu;

// Opaque platform objects, reached only through the routines below.
struct TOSCriticalSection;
struct TOSEvent;
struct TOSSemaphore;

// Critical sections are recursive: the owning thread may enter again and must leave as often as it entered.
// The block is allocated, then initialised; deleted, then freed.
TOSCriticalSection* OSAllocCriticalSection();
void OSInitializeCriticalSection(TOSCriticalSection* section);
void OSEnterCriticalSection(TOSCriticalSection* section);
// Enters when the section is free or already held by the calling thread; false at once otherwise.
bool OSTryEnterCriticalSection(TOSCriticalSection* section);
void OSLeaveCriticalSection(TOSCriticalSection* section);
void OSDeleteCriticalSection(TOSCriticalSection* section);
// Frees the block and clears the reference; a null reference is left alone.
void OSDeAllocCriticalSection(TOSCriticalSection*& section);

// Full-barrier atomic operations on a 32-bit aligned integer that other threads may touch at the same time.
// Stores newValue when target equals comparand; returns target's value before the operation.
int32_t OSLockedCompareExchange(int32_t& target, int32_t newValue, int32_t comparand);
void OSLockedIncrement(int32_t& target);
void OSLockedDecrement(int32_t& target);

// Auto-reset events: a signal releases one waiter (or the next wait) and the event resets. New events are not
// signalled. Waits return one of the NORVEX_WAIT_* results; a null handle gives NORVEX_WAIT_FAILED.
TOSEvent* OSAllocEvent();
void OSSetEvent(TOSEvent* event);
uint32_t OSWaitForEvent(TOSEvent* event, uint32_t timeout);
void OSDeAllocEvent(TOSEvent*& event);

// Counting semaphores with a real maximum: a release at the maximum changes nothing and answers false. A wait
// that ends signalled has taken one unit. Null is returned for counts that make no sense (initial count negative
// or above the maximum, maximum below 1).
TOSSemaphore* OSAllocSemaphore(int32_t initialCount, int32_t maximumCount);
bool OSReleaseSemaphore(TOSSemaphore* semaphore);
uint32_t OSWaitForSemaphore(TOSSemaphore* semaphore, uint32_t timeout);
void OSDeAllocSemaphore(TOSSemaphore*& semaphore);

// Milliseconds since an arbitrary fixed point (the monotonic clock), wrapping after about 49.7 days.
uint32_t OSGetTickCount();
// stop - start, modulo 2^32, so that a wrap between the two readings is harmless.
uint32_t OSCalcElapsedTime(uint32_t start, uint32_t stop);
// Gives up the processor to another ready thread.
void OSYieldThread();
// Suspends the calling thread for at least the milliseconds given (0 yields). Polling loops that wait for
// another process sleep between tries, so that the wait costs no processor time.
void OSSleep(uint32_t milliseconds);

// Spinning reader/writer lock on a caller-owned counter: 0 free, n > 0 held by n readers, -1 held by one
// writer. A hold is taken with one compare-exchange when free; under contention the caller yields between
// attempts. A time-out of 0 fails at once without looking at the counter. No fairness: readers enter whenever
// no writer holds the counter, so a steady stream of readers can keep a writer out until its time-out.
bool ReadLock(int32_t& counter, uint32_t timeout);
bool ReadUnlock(int32_t& counter);
bool WriteLock(int32_t& counter, uint32_t timeout);
bool WriteUnlock(int32_t& counter);

}  // namespace norvex
