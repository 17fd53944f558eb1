// Buffers of a byte or more per pixel, filled soon after they are made.
// Transparent huge pages take one page fault per 2 MiB instead of one per
// 4 KiB; on virtual machines a 4 KiB fault costs as much as writing a few
// kilobytes, so a fresh 16 MiB buffer can cost tens of milliseconds in
// faults alone.
#ifndef MIRTEL_SYSTEM_LARGE_BUFFER_H_
#define MIRTEL_SYSTEM_LARGE_BUFFER_H_

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

// At least `bytes` (at least one byte) that std::free releases, on huge
// pages from 8 MiB up; null when memory cannot be had. Smaller buffers come
// and go with each cut (the mask of a 1 MP picture) and the heap gives
// them back without new faults: on huge pages each would be fresh pages.
// The sanitizer build takes the plain heap, so that AddressSanitizer sees
// every bound.
void* allocateLarge(size_t bytes);

// std::free, for the allocator below.
void releaseLarge(void* p);

// A std::vector allocator on allocateLarge.
template <typename T>
struct LargeAllocator {
  using value_type = T;
  LargeAllocator() = default;
  template <typename U>
  LargeAllocator(const LargeAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    void* p = allocateLarge(n * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { releaseLarge(p); }
  template <typename U>
  bool operator==(const LargeAllocator<U>&) const {
    return true;
  }
  template <typename U>
  bool operator!=(const LargeAllocator<U>&) const {
    return false;
  }
};

template <typename T>
using LargeVector = std::vector<T, LargeAllocator<T>>;

#endif  // MIRTEL_SYSTEM_LARGE_BUFFER_H_
