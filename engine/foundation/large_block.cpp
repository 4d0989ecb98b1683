#include "engine/foundation/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace norvex {

namespace {

size_t MappedSize(size_t size) { return (size + kLargePageBytes - 1) & ~(kLargePageBytes - 1); }

}  // namespace

void AdviseLargePages(const void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < 2 * kLargePageBytes) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePageBytes - 1) & ~(kLargePageBytes - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kLargePageBytes - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

void* AllocLargeBlock(size_t size) {
  if (size < kLargeBlockBytes) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // One huge page more than needed, so that an aligned start lies inside; the ends beyond are given back.
  const size_t mapped = MappedSize(size);
  void* raw = mmap(nullptr, mapped + kLargePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kLargePageBytes - 1) & ~(uintptr_t{kLargePageBytes} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + mapped;
  const uintptr_t end = start + mapped + kLargePageBytes;
  if (end > tail) munmap(reinterpret_cast<void*>(tail), end - tail);
  void* block = reinterpret_cast<void*>(aligned);
  // A hint: where huge pages are off, the block is served in small pages as any other.
  madvise(block, mapped, MADV_HUGEPAGE);
  return block;
}

void FreeLargeBlock(void* block, size_t size) noexcept {
  if (block == nullptr) return;
  if (size < kLargeBlockBytes) {
    std::free(block);
    return;
  }
  munmap(block, MappedSize(size));
}

}  // namespace norvex
