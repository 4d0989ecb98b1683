#pragma once

#include <cstddef>
#include <new>

namespace norvex {

// The size of the kernel's large pages.
constexpr size_t kLargePageBytes = size_t{2} << 20;

// Asks the kernel to back the whole large pages inside [data, data + bytes) with large pages, for memory that is
// written once from end to end: filling it then takes a fault per large page instead of one per small page. It is
// advice only: refused or not, the bytes are the same. Areas under two large pages are left alone.
void AdviseLargePages(const void* data, size_t bytes);

// Blocks of at least kLargeBlockBytes are mapped on their own, aligned to 2 MiB and marked for huge pages where
// the system grants them on request: a block that is filled from its first byte to its last then costs one page
// fault per 2 MiB rather than one per 4 KiB. Smaller blocks come from the heap. Either way the bytes come
// uninitialised.
constexpr size_t kLargeBlockBytes = size_t{4} << 20;
void* AllocLargeBlock(size_t size);
void FreeLargeBlock(void* block, size_t size) noexcept;

// An allocator for vectors of bytes that are built once and filled whole (a commit's journal): its blocks come
// from AllocLargeBlock, and growing the vector leaves the new bytes uninitialised (value-initialisation,
// resize(n, 0), still zero-fills).
template <typename T>
struct TLargeBlockAllocator {
  using value_type = T;
  TLargeBlockAllocator() = default;
  template <typename U>
  TLargeBlockAllocator(const TLargeBlockAllocator<U>&) {}  // NOLINT(google-explicit-constructor)
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocLargeBlock(n * sizeof(T)));
  }
  void deallocate(T* p, size_t n) noexcept { FreeLargeBlock(p, n * sizeof(T)); }
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... TArgs>
  void construct(U* p, TArgs&&... args) {
    ::new (static_cast<void*>(p)) U(static_cast<TArgs&&>(args)...);
  }
  template <typename U>
  bool operator==(const TLargeBlockAllocator<U>&) const {
    return true;
  }
};

}  // namespace norvex
