#include "engine/foundation/os_read_batch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__linux__)
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace norvex {

namespace {

std::atomic<bool> GRefused{false};

#if defined(__linux__) && defined(__NR_io_uring_setup) && defined(__NR_io_uring_enter)
#define NORVEX_READ_RING 1

// Reads in flight at once: a batch larger than this goes in turns.
constexpr unsigned kRingEntries = 64;

// The thread's ring: a submission queue of read requests and the completion queue the kernel answers on, both
// shared with the kernel through mappings of the ring's descriptor.
class TReadRing {
 public:
  TReadRing() { Setup(); }
  TReadRing(const TReadRing&) = delete;
  TReadRing& operator=(const TReadRing&) = delete;
  ~TReadRing() { Close(); }

  bool Usable() const { return FFd >= 0; }

  // Reads pieces[0..count) (count <= the ring's entries); false when the kernel took none of them.
  bool Read(int fd, TOSReadPiece* const* pieces, unsigned count) {
    unsigned tail = *FSqTail;
    for (unsigned i = 0; i < count; ++i) {
      const unsigned index = tail & FSqMask;
      io_uring_sqe& sqe = FSqes[index];
      std::memset(&sqe, 0, sizeof(sqe));
      sqe.opcode = IORING_OP_READ;
      sqe.fd = fd;
      sqe.addr = reinterpret_cast<uint64_t>(pieces[i]->Buffer);
      sqe.len = static_cast<uint32_t>(pieces[i]->Count);
      sqe.off = static_cast<uint64_t>(pieces[i]->Offset);
      sqe.user_data = i;
      FSqArray[index] = index;
      ++tail;
    }
    const unsigned headBefore = __atomic_load_n(FSqHead, __ATOMIC_ACQUIRE);
    __atomic_store_n(FSqTail, tail, __ATOMIC_RELEASE);
    // The kernel takes the requests and, for pages it holds, answers them within the same call.
    unsigned submitted = 0;
    unsigned done = 0;
    for (;;) {
      const long n = syscall(__NR_io_uring_enter, FFd, count - submitted, count - submitted,
                             IORING_ENTER_GETEVENTS, nullptr, 0);
      const int error = n < 0 ? errno : 0;
      submitted = __atomic_load_n(FSqHead, __ATOMIC_ACQUIRE) - headBefore;
      done += Reap(pieces, count);
      if (submitted == count || error != EINTR) break;
    }
    // Requests the kernel did not take are withdrawn; those it took are waited for.
    if (submitted < count) __atomic_store_n(FSqTail, headBefore + submitted, __ATOMIC_RELEASE);
    while (done < submitted) {
      const long n =
          syscall(__NR_io_uring_enter, FFd, 0, submitted - done, IORING_ENTER_GETEVENTS, nullptr, 0);
      if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EBUSY) {
        // A ring that cannot be waited on is a broken system: the requests in flight would write into buffers
        // the caller is about to reuse.
        std::abort();
      }
      done += Reap(pieces, count);
    }
    return submitted > 0;
  }

 private:
  unsigned Reap(TOSReadPiece* const* pieces, unsigned count) {
    unsigned head = *FCqHead;
    const unsigned tail = __atomic_load_n(FCqTail, __ATOMIC_ACQUIRE);
    unsigned reaped = 0;
    for (; head != tail; ++head, ++reaped) {
      const io_uring_cqe& cqe = FCqes[head & FCqMask];
      if (cqe.user_data < count) pieces[cqe.user_data]->Result = cqe.res < 0 ? -1 : cqe.res;
    }
    __atomic_store_n(FCqHead, head, __ATOMIC_RELEASE);
    return reaped;
  }

  void Setup() {
    io_uring_params p;
    std::memset(&p, 0, sizeof(p));
    const long fd = syscall(__NR_io_uring_setup, kRingEntries, &p);
    if (fd < 0) return;
    FFd = static_cast<int>(fd);
    FSqBytes = p.sq_off.array + p.sq_entries * sizeof(unsigned);
    FCqBytes = p.cq_off.cqes + p.cq_entries * sizeof(io_uring_cqe);
    const bool single = (p.features & IORING_FEAT_SINGLE_MMAP) != 0;
    if (single) FSqBytes = FCqBytes = std::max(FSqBytes, FCqBytes);
    FSq = Map(FSqBytes, IORING_OFF_SQ_RING);
    FCq = single ? FSq : Map(FCqBytes, IORING_OFF_CQ_RING);
    FSqesBytes = p.sq_entries * sizeof(io_uring_sqe);
    void* sqes = Map(FSqesBytes, IORING_OFF_SQES);
    if (FSq == nullptr || FCq == nullptr || sqes == nullptr || p.sq_entries < kRingEntries) {
      if (sqes != nullptr) munmap(sqes, FSqesBytes);
      Close();
      return;
    }
    auto* sq = static_cast<uint8_t*>(FSq);
    auto* cq = static_cast<uint8_t*>(FCq);
    FSqHead = reinterpret_cast<unsigned*>(sq + p.sq_off.head);
    FSqTail = reinterpret_cast<unsigned*>(sq + p.sq_off.tail);
    FSqMask = *reinterpret_cast<unsigned*>(sq + p.sq_off.ring_mask);
    FSqArray = reinterpret_cast<unsigned*>(sq + p.sq_off.array);
    FSqes = static_cast<io_uring_sqe*>(sqes);
    FCqHead = reinterpret_cast<unsigned*>(cq + p.cq_off.head);
    FCqTail = reinterpret_cast<unsigned*>(cq + p.cq_off.tail);
    FCqMask = *reinterpret_cast<unsigned*>(cq + p.cq_off.ring_mask);
    FCqes = reinterpret_cast<io_uring_cqe*>(cq + p.cq_off.cqes);
  }

  void* Map(size_t bytes, off_t what) const {
    void* area = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, FFd, what);
    return area == MAP_FAILED ? nullptr : area;
  }

  void Close() {
    if (FSqes != nullptr) munmap(FSqes, FSqesBytes);
    if (FCq != nullptr && FCq != FSq) munmap(FCq, FCqBytes);
    if (FSq != nullptr) munmap(FSq, FSqBytes);
    if (FFd >= 0) close(FFd);
    FSqes = nullptr;
    FSq = FCq = nullptr;
    FFd = -1;
  }

  int FFd = -1;
  void* FSq = nullptr;
  void* FCq = nullptr;
  size_t FSqBytes = 0;
  size_t FCqBytes = 0;
  size_t FSqesBytes = 0;
  unsigned* FSqHead = nullptr;
  unsigned* FSqTail = nullptr;
  unsigned FSqMask = 0;
  unsigned* FSqArray = nullptr;
  io_uring_sqe* FSqes = nullptr;
  unsigned* FCqHead = nullptr;
  unsigned* FCqTail = nullptr;
  unsigned FCqMask = 0;
  io_uring_cqe* FCqes = nullptr;
};

TReadRing* ThreadRing() {
  thread_local TReadRing ring;
  return ring.Usable() ? &ring : nullptr;
}
#endif

}  // namespace

bool OSReadPiecesAvailable() {
  if (GRefused.load(std::memory_order_relaxed)) return false;
#ifdef NORVEX_READ_RING
  return ThreadRing() != nullptr;
#else
  return false;
#endif
}

bool OSReadPieces(int fd, TOSReadPiece* pieces, size_t count) {
  for (size_t i = 0; i < count; ++i) pieces[i].Result = -1;
  if (!OSReadPiecesAvailable()) return false;
#ifdef NORVEX_READ_RING
  // Only pieces that pread would read at their offset: the ring takes an offset of -1 for the descriptor's
  // own position.
  std::vector<TOSReadPiece*> valid;
  valid.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TOSReadPiece& piece = pieces[i];
    if (piece.Offset < 0 || piece.Count < 0 || (piece.Buffer == nullptr && piece.Count > 0)) continue;
    if (piece.Count == 0)
      piece.Result = 0;
    else
      valid.push_back(&piece);
  }
  TReadRing* ring = ThreadRing();
  const int saved = errno;
  bool any = true;
  for (size_t first = 0; first < valid.size(); first += kRingEntries) {
    const auto n = static_cast<unsigned>(std::min<size_t>(valid.size() - first, kRingEntries));
    if (!ring->Read(fd, valid.data() + first, n)) {
      any = first > 0;
      break;
    }
  }
  errno = saved;
  return any;
#else
  (void)fd;
  return false;
#endif
}

void OSRefuseReadPiecesForTesting(bool refuse) { GRefused.store(refuse); }

}  // namespace norvex
