#include "engine/storage/lock_queue.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <thread>
#include <utility>
#include <vector>

#include "engine/foundation/os_locale.h"
#include "engine/foundation/string_utils.h"

namespace norvex {
namespace {

// The front writer's first tries follow each other with only a yield between them; later ones wait up to a
// millisecond for a release (a holder in another process is only seen by trying). The writers behind it, and
// a front writer held off by a holder of this process (whose release wakes it), sleep until they are woken (a
// stopping engine wakes them all) or their callers' time-outs are up, and at the latest after this long.
constexpr int32_t kYieldingTries = 32;
constexpr std::chrono::milliseconds kFrontWait{1};
constexpr std::chrono::milliseconds kQueueWait{500};

}  // namespace

bool TNORVEXLockQueues::TKey::operator<(const TKey& other) const {
  if (const int names = OSCompareFileNames(FileName, other.FileName); names != 0) return names < 0;
  return std::tie(InMemory, Offset, Length) < std::tie(other.InMemory, other.Offset, other.Length);
}

bool TNORVEXLockQueues::TKey::SameFile(const TKey& other) const {
  return InMemory == other.InMemory && OSCompareFileNames(FileName, other.FileName) == 0;
}

TNORVEXLockQueues& TNORVEXLockQueues::Instance() {
  // Never destroyed: writers of threads that outlive static destruction may still queue.
  static auto* queues = new TNORVEXLockQueues();
  return *queues;
}

std::shared_ptr<TNORVEXLockQueues::TTicket::TWaiter> TNORVEXLockQueues::KickFront(TQueue& queue) {
  std::shared_ptr<TTicket::TWaiter> front = queue.Waiters.front();
  front->Kicked = true;
  return front;
}

void TNORVEXLockQueues::QueuesChanged() {
  int64_t lowest = std::numeric_limits<int64_t>::max();
  int64_t highest = -1;
  for (const auto& [key, queue] : FQueues) {
    lowest = std::min(lowest, key.Offset);
    highest = std::max(highest, key.Offset + key.Length - 1);
  }
  FLowest = lowest;
  FHighest = highest;
  FQueueCount = static_cast<int32_t>(FQueues.size());
}

TNORVEXLockQueues::TTicket::TTicket(TNORVEXLockQueues& queues, const TKey& key) : FQueues(queues), FKey(key) {
  const std::lock_guard<std::mutex> held(FQueues.FMutex);
  std::unique_ptr<TQueue>& queue = FQueues.FQueues[FKey];
  if (!queue) {
    queue = std::make_unique<TQueue>();
    FQueues.QueuesChanged();
  }
  queue->Waiters.push_back(FWaiter);
}

TNORVEXLockQueues::TTicket::~TTicket() { Leave(); }

bool TNORVEXLockQueues::TTicket::AwaitTurn(bool heldHere, std::chrono::milliseconds left) {
  const std::chrono::milliseconds sleep = std::min(kQueueWait, std::max(left, std::chrono::milliseconds(1)));
  std::unique_lock<std::mutex> held(FQueues.FMutex);
  TQueue& queue = *FQueues.FQueues[FKey];
  TWaiter& waiter = *FWaiter;
  const auto kicked = [&waiter] { return waiter.Kicked; };
  if (queue.Waiters.front() == FWaiter) {
    if (FTries++ == 0 || std::exchange(waiter.Kicked, false)) return true;
    // A holder of this process wakes the front writer as it lets go: trying before that only takes the
    // processor from the holder, and so does waking up to look.
    if (!heldHere && FTries <= kYieldingTries) {
      held.unlock();
      std::this_thread::yield();
      return true;
    }
    waiter.Wake.wait_for(held, heldHere ? sleep : std::min(kFrontWait, sleep), kicked);
    waiter.Kicked = false;
    return true;
  }
  waiter.Wake.wait_for(held, sleep, kicked);
  waiter.Kicked = false;
  return queue.Waiters.front() == FWaiter;
}

void TNORVEXLockQueues::TTicket::Leave() {
  if (!FInQueue) return;
  FInQueue = false;
  std::shared_ptr<TWaiter> next;
  {
    const std::lock_guard<std::mutex> held(FQueues.FMutex);
    const auto found = FQueues.FQueues.find(FKey);
    TQueue& queue = *found->second;
    const bool wasFront = queue.Waiters.front() == FWaiter;
    queue.Waiters.erase(std::find(queue.Waiters.begin(), queue.Waiters.end(), FWaiter));
    if (queue.Waiters.empty()) {
      FQueues.FQueues.erase(found);
      FQueues.QueuesChanged();
    } else if (wasFront && !FTook) {
      next = KickFront(queue);
    }
  }
  if (next) next->Wake.notify_one();
}

void TNORVEXLockQueues::WakeAll() {
  std::vector<std::shared_ptr<TTicket::TWaiter>> waiters;
  {
    const std::lock_guard<std::mutex> held(FMutex);
    for (const auto& [key, queue] : FQueues) {
      for (const auto& waiter : queue->Waiters) {
        waiter->Kicked = true;
        waiters.push_back(waiter);
      }
    }
  }
  for (const auto& waiter : waiters) waiter->Wake.notify_one();
}

void TNORVEXLockQueues::Released(const TKey& key) {
  // The range's own queue and those of the ranges it overlaps (a commit's range over all tables holds off the
  // writers of each table): their front writers wait for this release rather than trying now and then.
  std::vector<std::shared_ptr<TTicket::TWaiter>> fronts;
  {
    const std::lock_guard<std::mutex> held(FMutex);
    for (auto it = FQueues.lower_bound(TKey{.FileName = key.FileName, .InMemory = key.InMemory});
         it != FQueues.end() && it->first.SameFile(key); ++it) {
      if (it->first.Offset < key.Offset + key.Length && key.Offset < it->first.Offset + it->first.Length)
        fronts.push_back(KickFront(*it->second));
    }
  }
  for (const auto& front : fronts) front->Wake.notify_one();
  // Counted under the readers' mutex, so that a reader between its look at the count and its wait cannot miss
  // the wake-up; cheap while no reader waits.
  if (FReleaseWaiters.load() == 0) {
    ++FReleases;
    return;
  }
  {
    const std::lock_guard<std::mutex> held(FReleaseMutex);
    ++FReleases;
  }
  FReleaseWake.notify_all();
}

void TNORVEXLockQueues::AwaitRelease(uint64_t seen, std::chrono::milliseconds most) {
  std::unique_lock<std::mutex> held(FReleaseMutex);
  ++FReleaseWaiters;
  FReleaseWake.wait_for(held, most, [&] { return FReleases.load() != seen; });
  --FReleaseWaiters;
}

void TNORVEXLockQueues::ReleasedWithin(const std::string& fileName, bool inMemory, int64_t position) {
  // A writer that queues after this look tries the lock before it waits, and finds the byte free.
  if (FQueueCount.load() == 0 || position < FLowest.load() || position > FHighest.load()) return;
  std::vector<std::shared_ptr<TTicket::TWaiter>> fronts;
  {
    const std::lock_guard<std::mutex> held(FMutex);
    const TKey file{.FileName = TrimText(fileName), .InMemory = inMemory};
    for (auto it = FQueues.lower_bound(file); it != FQueues.end() && it->first.SameFile(file); ++it) {
      if (it->first.Offset <= position && position - it->first.Offset < it->first.Length)
        fronts.push_back(KickFront(*it->second));
    }
  }
  for (const auto& front : fronts) front->Wake.notify_one();
}

int32_t TNORVEXLockQueues::Waiting(const TKey& key) {
  const std::lock_guard<std::mutex> held(FMutex);
  const auto found = FQueues.find(key);
  return found == FQueues.end() ? 0 : static_cast<int32_t>(found->second->Waiters.size());
}

bool TNORVEXLockQueues::FrontWoken(const TKey& key) {
  const std::lock_guard<std::mutex> held(FMutex);
  const auto found = FQueues.find(key);
  return found != FQueues.end() && found->second->Waiters.front()->Kicked;
}

}  // namespace norvex
