#include "engine/foundation/large_block.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace norvex {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

size_t MappedSize(size_t size) { return (size + kHugePage - 1) & ~(kHugePage - 1); }

}  // namespace

void* AllocLargeBlock(size_t size) {
  if (size < kLargeBlockBytes) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    return block;
  }
  // One huge page more than needed, so that an aligned start lies inside; the ends beyond are given back.
  const size_t mapped = MappedSize(size);
  void* raw = mmap(nullptr, mapped + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  if (aligned > start) munmap(raw, aligned - start);
  const uintptr_t tail = aligned + mapped;
  const uintptr_t end = start + mapped + kHugePage;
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
