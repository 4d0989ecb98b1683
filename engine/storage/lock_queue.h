#pragma once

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
// others wait for their turn. A release of the range by anyone of this process wakes its queue, so the next
// writer tries at once. A writer leaves the queue when it has the lock, when its time is up, or when it gives
// up (the engine stopping).
class TNORVEXLockQueues {
 public:
  // The one registry of the process.
  static TNORVEXLockQueues& Instance();

  // A range of a lock file: the file's name (in-memory files apart) and the range.
  struct TKey {
    std::string FileName;
    bool InMemory = false;
    int64_t Offset = 0;
    int64_t Length = 0;
    bool operator<(const TKey& other) const {
      return std::tie(FileName, InMemory, Offset, Length) <
             std::tie(other.FileName, other.InMemory, other.Offset, other.Length);
    }
  };

  // One writer's place in its range's queue, from its arrival until it leaves (at the latest on destruction).
  class TTicket {
   public:
    TTicket(TNORVEXLockQueues& queues, const TKey& key);
    ~TTicket();
    TTicket(const TTicket&) = delete;
    TTicket& operator=(const TTicket&) = delete;

    // Waits for a chance to try the lock: at once, or after a yield, when this writer is at the front; else
    // until the queue moves, a release wakes it or a millisecond has passed. True when the writer is at the
    // front and may try.
    bool AwaitTurn();
    // Leaves the queue (the writer has the lock or gives up) and lets the next one try.
    void Leave();

   private:
    TNORVEXLockQueues& FQueues;
    TKey FKey;
    uint64_t FNumber;
    int32_t FTries = 0;
    bool FInQueue = true;
  };

  // The range was released by this process: its queue's front writer tries again at once.
  void Released(const TKey& key);
  // The writers waiting for the range (for tests).
  int32_t Waiting(const TKey& key);

 private:
  struct TQueue {
    std::deque<uint64_t> Tickets;
    std::condition_variable Moved;
  };

  std::mutex FMutex;
  std::map<TKey, std::unique_ptr<TQueue>> FQueues;
  uint64_t FNextNumber = 1;
};

}  // namespace norvex
