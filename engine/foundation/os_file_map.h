#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace norvex {

// A read-only shared mapping of one open file, which reads copy from in place of a pread each: a pread costs a
// system call, a copy out of the page cache through the mapping costs a memcpy once the page is mapped. On Linux
// a MAP_SHARED mapping shows the page cache itself, so every write to the file (pwrite here, or another process's)
// is seen at once, as a pread would see it.
//
// What a copy may touch is the file as far as this process last saw its end (Refresh), cut back whenever this
// process shortens the file (Shorten). Another program may shorten the file under the mapping at any moment:
// - a copy from a page wholly past the new end raises SIGBUS, as does an I/O error behind a page. Such a fault is
//   caught for the copy alone (a per-thread recovery point that a SIGBUS handler jumps back to) and the copy
//   reports failure, so the caller falls back to pread and reports what it reports; a SIGBUS anywhere else goes
//   on to the handler that was installed before, or to the default action.
// - a copy that ends past the new end inside the page that holds it does not fault: the rest of that page reads
//   as zeros. So a copy whose last byte is zero, with only zeros after it in its page, asks the file for its
//   end, and fails when the file no longer holds every byte copied; a byte that is not zero there lies inside
//   the file, and so does the whole copy.
//
// Files over a limit (1 GiB; none on a 32-bit build) are not mapped, so address space stays bounded, nor are more
// than 8,192 files at once in a process (each mapping takes one of the kernel's map areas a process may hold,
// 65,530 by default, which memory allocation needs too). The mapping is reserved with room to grow, so a file
// that grows is followed without mapping again each time.
//
// Not thread-safe: its owner serialises every call (the file's mutex in the file layer).
class TOSFileMap {
 public:
  TOSFileMap() = default;
  TOSFileMap(const TOSFileMap&) = delete;
  TOSFileMap& operator=(const TOSFileMap&) = delete;
  ~TOSFileMap();

  // Copies count bytes at offset into buffer: true when every byte lies within the file's end as last seen and
  // the file, behind fd, still held them all. False, with the buffer's contents undefined, when they do not, or
  // when the copy faulted or ran past a new end (the mapping then trusts nothing until the next Refresh).
  bool Copy(int fd, void* buffer, int64_t offset, size_t count);

  // A hint that count bytes at offset are copied soon: their cache lines are fetched toward the processor, as
  // far as they lie within the end as last seen. Changes nothing and never faults.
  void Prefetch(int64_t offset, size_t count) const;

  // Learns the end of the file behind fd now and maps as far as it: false when the file is over the limit or
  // cannot be mapped (nothing is copied then until a later Refresh maps it). After a refusal the next 4,096 calls
  // answer false at once, so a file that is not mapped costs its reads no more than a rare look at its size.
  bool Refresh(int fd);

  // Counts a read of the count bytes at offset for each of their pages: true when every one of them was read
  // often enough before (kReadsBeforeCopies times) to be copied from the mapping. The first touch of a page
  // through a mapping costs a page fault, which on some hosts (virtual machines) takes many preads' time,
  // while later copies from it cost a memcpy: a page read once or twice is cheapest through pread, and only a
  // page read again and again is worth mapping in. Bytes past the limit are never worth it (they are never
  // mapped).
  bool ReadOften(int64_t offset, size_t count);

  // Reads of a page through pread before it is copied from the mapping.
  static constexpr int32_t kReadsBeforeCopies = 3;

  // Whether a batch of reads (which spreads one system call over many) should still copy the count bytes at
  // offset from the mapping: every page of them was copied from it before, so that a copy costs no first
  // touch (as far as the system has kept the page mapped), or was read so many times
  // (kReadsBeforeBatchCopies) that the first touch pays. Counts nothing.
  bool CopyInBatch(int64_t offset, size_t count) const;

  // Reads of a page before a batch copies it from the mapping.
  static constexpr int32_t kReadsBeforeBatchCopies = 16;

  // This process has cut the file to size: nothing past it is copied from now on, and the pages past it count
  // their reads from none again.
  void Shorten(int64_t size);

  // Largest file that is mapped.
  static int64_t Limit();

 private:
  // Refresh's work: false when the file is not mapped.
  bool Map(int fd);
  void Unmap();

  uint8_t* FBase = nullptr;
  size_t FMapped = 0;  // bytes reserved for the mapping, a multiple of the page size
  int64_t FEnd = 0;    // the file's end as last seen: bytes below it may be copied
  int32_t FRefusedFor = 0;  // calls of Refresh still to refuse after a refusal
  // Reads of each page so far (ReadOften), up to kReadsBeforeBatchCopies; kCopied once a copy touched the
  // page.
  std::vector<uint8_t> FPageReads;
  static constexpr uint8_t kCopied = 255;
};

}  // namespace norvex
