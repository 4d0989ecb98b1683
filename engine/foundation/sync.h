#pragma once

#include <atomic>
#include <cstdint>

#include "engine/foundation/base_object.h"
#include "engine/foundation/os_sync.h"

namespace norvex {

// Mutual exclusion for the engine's shared structures. Recursive: the owning thread may enter again and must
// leave as often as it entered.
class TNORVEXCriticalSection : public TNORVEXBaseObject {
 public:
  TNORVEXCriticalSection();
  ~TNORVEXCriticalSection() override;

  void Enter();
  // Enters without waiting: false when another thread holds the section.
  bool TryEnter();
  void Leave();

 private:
  TOSCriticalSection* FHandle = nullptr;
};

// Holds a critical section for the life of a scope.
class TNORVEXSectionGuard {
 public:
  explicit TNORVEXSectionGuard(TNORVEXCriticalSection& section) : FSection(section) { FSection.Enter(); }
  ~TNORVEXSectionGuard() { FSection.Leave(); }
  TNORVEXSectionGuard(const TNORVEXSectionGuard&) = delete;
  TNORVEXSectionGuard& operator=(const TNORVEXSectionGuard&) = delete;

 private:
  TNORVEXCriticalSection& FSection;
};

// An unnamed auto-reset event, not signalled when created: one Signal releases one waiter (or the next wait).
class TNORVEXEvent : public TNORVEXBaseObject {
 public:
  TNORVEXEvent();
  ~TNORVEXEvent() override;

  void Signal();
  // One of the NORVEX_WAIT_* results; NORVEX_INFINITE waits without limit. Never raises.
  uint32_t WaitFor(uint32_t timeout);

 private:
  TOSEvent* FHandle = nullptr;
};

// An unnamed counting semaphore. Release at the maximum count changes nothing.
class TNORVEXSemaphore : public TNORVEXBaseObject {
 public:
  TNORVEXSemaphore(int32_t initialCount, int32_t maximumCount);
  ~TNORVEXSemaphore() override;

  void Release();
  // One of the NORVEX_WAIT_* results; NORVEX_WAIT_SIGNALLED means one unit was taken. Never raises.
  uint32_t WaitFor(uint32_t timeout);

 private:
  TOSSemaphore* FHandle = nullptr;
};

// A spinning reader/writer lock that never times out. Prefers readers: a writer waits until no reader holds
// it. Meant for short holds (the server's thread list), since waiters spin and yield.
class TNORVEXReadWriteSpinLock : public TNORVEXBaseObject {
 public:
  void BeginRead();
  void EndRead();
  void BeginWrite();
  void EndWrite();

  // The counter: 0 free, n > 0 readers, -1 a writer. For diagnostics; it may change at once.
  int32_t Value() const;

 private:
  int32_t FValue = 0;
};

// A reader/writer lock over two semaphores. It is not owned by a thread: the readers hold the write semaphore as
// a group, taken by the first reader and released by the last one to leave, whichever thread that is. Prefers
// readers: once readers hold it, new readers enter at once and a writer waits until the reader count is 0.
class TNORVEXReadWriteLock : public TNORVEXBaseObject {
 public:
  TNORVEXReadWriteLock();

  // True when the hold was taken within the time-out (ms, NORVEX_INFINITE for no limit); on false the lock is as
  // it was.
  bool EnterRead(uint32_t timeout);
  bool EnterWrite(uint32_t timeout);
  // Give a hold back and answer true. A leave without a matching hold (no reader, or no writer) changes nothing
  // and answers false: taken as a release, it would let a writer in beside readers or another writer.
  bool LeaveRead();
  bool LeaveWrite();

  // The number of readers holding the lock. For diagnostics; it may change at once.
  int32_t ReaderCount() const;

 private:
  TNORVEXSemaphore FReadSemaphore;   // guards FReaderCount; the first reader keeps it while it waits for a writer
  TNORVEXSemaphore FWriteSemaphore;  // held by one writer or by the readers as a group
  std::atomic<int32_t> FReaderCount{0};  // changed only under FReadSemaphore; atomic so diagnostics may read it
  std::atomic<bool> FWriting{false};     // a writer holds the write semaphore
};

}  // namespace norvex
