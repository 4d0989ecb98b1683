#include "engine/foundation/os_file_map.h"

#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace norvex {

namespace {

constexpr int64_t kMapLimit = sizeof(void*) >= 8 ? int64_t{1} << 30 : 0;
constexpr size_t kSmallestMapping = 1 << 20;  // reserved for any mapped file, so small files grow in place
constexpr int32_t kMostMappings = 8192;
constexpr int32_t kRefusalsAfterARefusal = 4096;

std::atomic<int32_t> gMappings{0};  // files mapped now in this process

// The copy in progress on this thread: the bytes it reads and where to go back to when one of them faults.
struct TCopyGuard {
  const uint8_t* First;
  const uint8_t* Last;  // exclusive
  sigjmp_buf Back;
};

thread_local TCopyGuard* tCopy = nullptr;

struct sigaction gPrevious;  // the SIGBUS action before ours, set once before ours is installed

void OnBusError(int sig, siginfo_t* info, void* context) {
  TCopyGuard* copy = tCopy;
  const auto* at = static_cast<const uint8_t*>(info->si_addr);
  if (copy != nullptr && at >= copy->First && at < copy->Last) siglongjmp(copy->Back, 1);
  // Not a fault of a copy: it belongs to whoever handled SIGBUS before.
  if ((gPrevious.sa_flags & SA_SIGINFO) != 0) {
    gPrevious.sa_sigaction(sig, info, context);
    return;
  }
  if (gPrevious.sa_handler != SIG_DFL && gPrevious.sa_handler != SIG_IGN) {
    gPrevious.sa_handler(sig);
    return;
  }
  // The default action: once it is back in place, a fault raises the signal again when the instruction runs
  // again; a signal that was sent is sent again.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGBUS, &fallback, nullptr);
  if (info->si_code <= 0) raise(sig);
}

void InstallBusHandler() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action = {};
    action.sa_sigaction = OnBusError;
    // Not deferred: a copy leaves the handler by a jump that restores no signal mask, so SIGBUS must not be
    // blocked while it runs, or the next fault would kill the process.
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, nullptr, &gPrevious);
    sigaction(SIGBUS, &action, nullptr);
  });
}

enum class TCopied : uint8_t {
  cFault,    // a byte faulted: the copy is incomplete
  cInside,   // a byte at or after the last one copied, in its page, is not zero: the file reaches past the copy
  cUnsure,   // the last byte copied and every byte after it in its page are zero
};

// Copies count (> 0) bytes, then looks at the bytes of the last one's page from it on, up to pageEnd, for one
// that is not zero: the end of a file lies past it, since a file's last page reads as zeros after its end.
[[gnu::noinline]] TCopied GuardedCopy(void* to, const uint8_t* from, size_t count, const uint8_t* pageEnd) {
  TCopyGuard guard;
  guard.First = from;
  guard.Last = pageEnd;
  if (sigsetjmp(guard.Back, 0) != 0) {
    tCopy = nullptr;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return TCopied::cFault;
  }
  tCopy = &guard;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  std::memcpy(to, from, count);
  TCopied copied = TCopied::cUnsure;
  for (const uint8_t* at = from + count - 1; at < pageEnd; ++at) {
    if (*at != 0) {
      copied = TCopied::cInside;
      break;
    }
  }
  std::atomic_signal_fence(std::memory_order_seq_cst);
  tCopy = nullptr;
  return copied;
}

size_t PageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Bytes to reserve for a file of size bytes: a quarter more, at least kSmallestMapping, whole pages, within the
// limit.
size_t Reservation(int64_t size) {
  const int64_t wanted = std::min(kMapLimit, std::max<int64_t>(size + size / 4, kSmallestMapping));
  const size_t page = PageSize();
  return (static_cast<size_t>(wanted) + page - 1) / page * page;
}

}  // namespace

TOSFileMap::~TOSFileMap() { Unmap(); }

int64_t TOSFileMap::Limit() { return kMapLimit; }

void TOSFileMap::Unmap() {
  if (FBase != nullptr) {
    munmap(FBase, FMapped);
    gMappings.fetch_sub(1, std::memory_order_relaxed);
  }
  FBase = nullptr;
  FMapped = 0;
  FEnd = 0;
  // A new mapping touches its pages afresh.
  for (uint8_t& reads : FPageReads)
    if (reads == kCopied) reads = kReadsBeforeBatchCopies;
}

bool TOSFileMap::Copy(int fd, void* buffer, int64_t offset, size_t count) {
  if (FBase == nullptr || offset < 0 || offset > FEnd || count > static_cast<uint64_t>(FEnd - offset)) return false;
  if (count == 0) return true;
  const size_t page = PageSize();
  const size_t end = offset + count;
  const TCopied copied = GuardedCopy(buffer, FBase + offset, count, FBase + (end + page - 1) / page * page);
  bool whole = copied == TCopied::cInside;
  if (copied == TCopied::cUnsure) {
    struct stat st;
    whole = fstat(fd, &st) == 0 && st.st_size >= offset + static_cast<int64_t>(count);
  }
  if (whole) {
    const size_t last = std::min((end - 1) / page + 1, FPageReads.size());
    for (size_t p = static_cast<size_t>(offset) / page; p < last; ++p) FPageReads[p] = kCopied;
    return true;
  }
  FEnd = 0;  // shortened underneath, or unreadable: ask the file again
  return false;
}

void TOSFileMap::Prefetch(int64_t offset, size_t count) const {
  if (FBase == nullptr || offset < 0 || offset >= FEnd || count == 0) return;
  constexpr uintptr_t kLine = 64;
  const uint64_t last =
      std::min<uint64_t>(static_cast<uint64_t>(FEnd), static_cast<uint64_t>(offset) + count);
  const auto from = reinterpret_cast<uintptr_t>(FBase + offset);
  const auto end = reinterpret_cast<uintptr_t>(FBase + last);
  // A software prefetch is dropped, never faulted, where no page is mapped.
  for (uintptr_t at = from & ~(kLine - 1); at < end; at += kLine)
    __builtin_prefetch(reinterpret_cast<const void*>(at));
  // The compiler takes a function of prefetches alone for one without effects and drops its calls: the fence
  // keeps them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool TOSFileMap::Refresh(int fd) {
  if (FRefusedFor > 0) {
    --FRefusedFor;
    return false;
  }
  if (!Map(fd)) {
    FRefusedFor = kRefusalsAfterARefusal;
    return false;
  }
  return true;
}

bool TOSFileMap::Map(int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size > kMapLimit) {
    Unmap();
    return false;
  }
  if (static_cast<uint64_t>(st.st_size) > FMapped || FBase == nullptr) {
    const size_t length = Reservation(st.st_size);
    if (FBase == nullptr && gMappings.fetch_add(1, std::memory_order_relaxed) >= kMostMappings) {
      gMappings.fetch_sub(1, std::memory_order_relaxed);
      return false;
    }
    // A mapping may reach past the end of the file: only the bytes below FEnd are ever copied.
    void* base = FBase == nullptr ? mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0)
                                  : mremap(FBase, FMapped, length, MREMAP_MAYMOVE);
    if (base == MAP_FAILED) {
      if (FBase == nullptr) gMappings.fetch_sub(1, std::memory_order_relaxed);
      Unmap();
      return false;
    }
    InstallBusHandler();
    FBase = static_cast<uint8_t*>(base);
    FMapped = length;
  }
  FEnd = st.st_size;
  return true;
}

bool TOSFileMap::ReadOften(int64_t offset, size_t count) {
  if (offset < 0 || offset >= kMapLimit || count > static_cast<uint64_t>(kMapLimit - offset)) return false;
  if (count == 0) return true;
  const size_t page = PageSize();
  const size_t first = static_cast<size_t>(offset) / page;
  const size_t last = (static_cast<size_t>(offset) + count - 1) / page;
  if (FPageReads.size() <= last) FPageReads.resize(last + 1, 0);
  bool often = true;
  for (size_t p = first; p <= last; ++p) {
    uint8_t& reads = FPageReads[p];
    if (reads < kReadsBeforeCopies) often = false;
    if (reads < kReadsBeforeBatchCopies) ++reads;
  }
  return often;
}

bool TOSFileMap::CopyInBatch(int64_t offset, size_t count) const {
  if (offset < 0 || count == 0) return false;
  const size_t page = PageSize();
  const size_t last = (static_cast<size_t>(offset) + count - 1) / page;
  if (last >= FPageReads.size()) return false;
  for (size_t p = static_cast<size_t>(offset) / page; p <= last; ++p)
    if (FPageReads[p] < kReadsBeforeBatchCopies) return false;
  return true;
}

void TOSFileMap::Shorten(int64_t size) {
  size = std::max<int64_t>(size, 0);
  FEnd = std::min(FEnd, size);
  // The cut takes the mapping's pages past the new end away: read again, they are new pages, and a page cut
  // while mapped in costs the cut far more than one that is not (the system must take it out of every
  // processor's view). Their reads are counted afresh.
  const size_t page = PageSize();
  const size_t kept = (static_cast<size_t>(size) + page - 1) / page;
  if (FPageReads.size() > kept) FPageReads.resize(kept);
}

}  // namespace norvex
