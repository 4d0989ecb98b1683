#include "engine/foundation/sync.h"

#include <atomic>
#include <new>
#include <string>

#include "engine/foundation/exceptions.h"
#include "engine/foundation/os_errors.h"

namespace norvex {

TNORVEXCriticalSection::TNORVEXCriticalSection() {
  FHandle = OSAllocCriticalSection();
  if (FHandle == nullptr) throw std::bad_alloc();
  OSInitializeCriticalSection(FHandle);
}

TNORVEXCriticalSection::~TNORVEXCriticalSection() {
  OSDeleteCriticalSection(FHandle);
  OSDeAllocCriticalSection(FHandle);
}

void TNORVEXCriticalSection::Enter() { OSEnterCriticalSection(FHandle); }

bool TNORVEXCriticalSection::TryEnter() { return OSTryEnterCriticalSection(FHandle); }

void TNORVEXCriticalSection::Leave() { OSLeaveCriticalSection(FHandle); }

TNORVEXEvent::TNORVEXEvent() {
  FHandle = OSAllocEvent();
  if (FHandle == nullptr) throw std::bad_alloc();
}

TNORVEXEvent::~TNORVEXEvent() { OSDeAllocEvent(FHandle); }

void TNORVEXEvent::Signal() { OSSetEvent(FHandle); }

uint32_t TNORVEXEvent::WaitFor(uint32_t timeout) { return OSWaitForEvent(FHandle, timeout); }

TNORVEXSemaphore::TNORVEXSemaphore(int32_t initialCount, int32_t maximumCount) {
  FHandle = OSAllocSemaphore(initialCount, maximumCount);
  if (FHandle == nullptr) {
    throw Exception("Semaphore counts " + std::to_string(initialCount) + " of " + std::to_string(maximumCount) +
                    " refused: " + OSErrorMessage(OSLastError()));
  }
}

TNORVEXSemaphore::~TNORVEXSemaphore() { OSDeAllocSemaphore(FHandle); }

void TNORVEXSemaphore::Release() {
  // At the maximum count the release changes nothing; callers rely on that being silent.
  OSReleaseSemaphore(FHandle);
}

uint32_t TNORVEXSemaphore::WaitFor(uint32_t timeout) { return OSWaitForSemaphore(FHandle, timeout); }

// The class form waits without practical limit, so the primitives' results carry nothing to act on.
void TNORVEXReadWriteSpinLock::BeginRead() { ReadLock(FValue, NORVEX_INFINITE); }
void TNORVEXReadWriteSpinLock::EndRead() { ReadUnlock(FValue); }
void TNORVEXReadWriteSpinLock::BeginWrite() { WriteLock(FValue, NORVEX_INFINITE); }
void TNORVEXReadWriteSpinLock::EndWrite() { WriteUnlock(FValue); }

int32_t TNORVEXReadWriteSpinLock::Value() const {
  return std::atomic_ref<int32_t>(const_cast<int32_t&>(FValue)).load();
}

TNORVEXReadWriteLock::TNORVEXReadWriteLock() : FReadSemaphore(1, 4096), FWriteSemaphore(1, 1) {}

bool TNORVEXReadWriteLock::EnterRead(uint32_t timeout) {
  const uint32_t start = OSGetTickCount();
  if (FReadSemaphore.WaitFor(timeout) != NORVEX_WAIT_SIGNALLED) return false;
  bool result = true;
  ++FReaderCount;
  if (FReaderCount == 1) {
    // First reader: take the write semaphore for the group. Readers arriving meanwhile queue on the read
    // semaphore behind us. Nothing here raises, so the release below is reached on every path.
    // The time-out is the whole call's: this wait gets what the wait for the read semaphore left of it, which
    // may be nothing (then only a free write semaphore is taken).
    uint32_t remaining = timeout;
    if (timeout != NORVEX_INFINITE) {
      const uint32_t elapsed = OSCalcElapsedTime(start, OSGetTickCount());
      remaining = elapsed < timeout ? timeout - elapsed : 0;
    }
    if (FWriteSemaphore.WaitFor(remaining) != NORVEX_WAIT_SIGNALLED) {
      --FReaderCount;
      result = false;
    }
  }
  FReadSemaphore.Release();
  return result;
}

bool TNORVEXReadWriteLock::LeaveRead() {
  FReadSemaphore.WaitFor(NORVEX_INFINITE);
  const bool held = FReaderCount > 0;
  if (held && --FReaderCount == 0) FWriteSemaphore.Release();
  FReadSemaphore.Release();
  return held;
}

bool TNORVEXReadWriteLock::EnterWrite(uint32_t timeout) {
  if (FWriteSemaphore.WaitFor(timeout) != NORVEX_WAIT_SIGNALLED) return false;
  FWriting = true;
  return true;
}

bool TNORVEXReadWriteLock::LeaveWrite() {
  if (!FWriting.exchange(false)) return false;
  FWriteSemaphore.Release();
  return true;
}

int32_t TNORVEXReadWriteLock::ReaderCount() const { return FReaderCount.load(); }

}  // namespace norvex
