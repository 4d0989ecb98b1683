#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

namespace norvex {

// The writers of this process that wait for one range of one lock file, served in the order they came.
//
// Between processes the byte-range lock stays the only protocol: the writer at the front of a queue tries it
// (giving up the processor between its first tries, then waiting up to a millisecond for a wake-up), the
// others sleep until they reach the front. A front writer refused by a holder of this process does not try
// again before that holder's release wakes it: it leaves the processors to the holder, and looks at its
// time-out now and then meanwhile. A release by anyone of this process of the range, or of one that overlaps
// it, wakes the front writer alone, so it tries at once; the writers behind it are not woken by every release
// and try, they are woken one by one as the queue moves up (or all at once by a stopping engine), and look at
// their time-out now and then meanwhile. A writer leaves the queue when it has the lock, when its time is up,
// or when it gives up (the engine stopping).
class TNORVEXLockQueues {
 public:
  // The one registry of the process.
  static TNORVEXLockQueues& Instance();

  // A range of a lock file: the file's name (in-memory files apart) and the range. Names are told apart as
  // the file registry tells them (case and "\" or "/" aside), so that every spelling of a file that shares
  // its lock meets in the same queues.
  struct TKey {
    std::string FileName;
    bool InMemory = false;
    int64_t Offset = 0;
    int64_t Length = 0;
    bool operator<(const TKey& other) const;
    bool SameFile(const TKey& other) const;
  };

  // One writer's place in its range's queue, from its arrival until it leaves (at the latest on destruction).
  class TTicket {
   public:
    TTicket(TNORVEXLockQueues& queues, const TKey& key);
    ~TTicket();
    TTicket(const TTicket&) = delete;
    TTicket& operator=(const TTicket&) = delete;

    // Waits for a chance to try the lock. At the front: at once after a release or on the first try; when the
    // last try was refused by a holder of this process (heldHere), until a release wakes it or for a while at
    // most, so that its caller can look at the time; else on the next tries after a yield, later for up to a
    // millisecond. Behind others: until it reaches the front, or for a while at most. True when the writer is
    // at the front and may try.
    // left: the caller's time-out is up by then; no wait lasts longer.
    bool AwaitTurn(bool heldHere = false, std::chrono::milliseconds left = std::chrono::milliseconds::max());
    // The writer has the lock: the next one becomes the front without trying now, since the lock is taken; the
    // holder's release wakes it.
    void Took() { FTook = true; }
    // Leaves the queue (the writer has the lock or gives up); after a give-up the next one tries at once.
    void Leave();

    // One waiting writer, as its queue holds it. Shared, so that a waker may signal it after letting go of the
    // registry's mutex although the writer may have left meanwhile.
    struct TWaiter {
      std::condition_variable Wake;
      bool Kicked = false;  // the range was released, or the writer reached the front, since it last looked
    };

   private:
    TNORVEXLockQueues& FQueues;
    TKey FKey;
    std::shared_ptr<TWaiter> FWaiter = std::make_shared<TWaiter>();
    int32_t FTries = 0;
    bool FInQueue = true;
    bool FTook = false;
  };

  // Every waiting writer looks again at once: an engine is stopping, and its writers' waits end.
  void WakeAll();
  // The range was released by this process: the front writers of its queue and of the queues of the ranges
  // that overlap it try again at once.
  void Released(const TKey& key);
  // A reader of this process let go of one byte of the file: the front writers of the queues whose range holds
  // the byte try again at once (a writer's range is free only once every reader in it has gone). Cheap while
  // no writer waits anywhere.
  void ReleasedWithin(const std::string& fileName, bool inMemory, int64_t position);
  // The writers waiting for the range, and whether its front writer has been woken since it last looked (for
  // tests).
  int32_t Waiting(const TKey& key);
  bool FrontWoken(const TKey& key);

  // Readers of this process whose slot was taken wait for the next release of a write range by this process
  // (the write that held them off is over: they try again at once), or for the given time at most (a writer of
  // another process is only seen by trying). `seen` is ReleaseCount() as it was before the reader's last try:
  // a release since then ends the wait at once.
  uint64_t ReleaseCount() const { return FReleases.load(); }
  void AwaitRelease(uint64_t seen, std::chrono::milliseconds most);

 private:
  struct TQueue {
    std::deque<std::shared_ptr<TTicket::TWaiter>> Waiters;  // in arrival order; the front one may try the lock
  };
  // Marks the queue's front writer woken, under FMutex, and gives it to the caller to signal once FMutex is
  // released: signalled under the mutex, the writer would wake only to block on it again.
  static std::shared_ptr<TTicket::TWaiter> KickFront(TQueue& queue);
  // Recounts the queues and the positions they cover; under FMutex.
  void QueuesChanged();

  std::mutex FMutex;
  std::map<TKey, std::unique_ptr<TQueue>> FQueues;
  // The size of FQueues and the lowest and highest position that one of their ranges covers, changed under
  // FMutex and read without it: a reader's release outside them wakes nobody and takes no mutex.
  std::atomic<int32_t> FQueueCount{0};
  std::atomic<int64_t> FLowest{0};
  std::atomic<int64_t> FHighest{-1};
  // Releases of write ranges so far, and the readers waiting for the next (both changed under FReleaseMutex).
  std::atomic<uint64_t> FReleases{0};
  std::atomic<int32_t> FReleaseWaiters{0};
  std::mutex FReleaseMutex;
  std::condition_variable FReleaseWake;
};

}  // namespace norvex
