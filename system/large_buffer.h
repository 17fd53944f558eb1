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
#include <utility>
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

// `bytes` (at least one) of zeros on pages of their own, which
// releaseMapped gives back to the system at once, whichever thread took
// them: a worker thread's heap keeps what it frees resident while the
// larger buffers that come after are taken. Null when memory cannot be
// had. The sanitizer build takes the plain heap, so that AddressSanitizer
// sees every bound.
void* allocateMapped(size_t bytes);
void releaseMapped(void* p, size_t bytes);

// `count` zeroed values on allocateMapped's pages. Throws std::bad_alloc.
template <typename T>
class MappedArray {
 public:
  MappedArray() = default;
  explicit MappedArray(size_t count) : count_(count) {
    if (count > std::numeric_limits<size_t>::max() / sizeof(T)) throw std::bad_alloc();
    data_ = static_cast<T*>(allocateMapped(count * sizeof(T)));
    if (data_ == nullptr) throw std::bad_alloc();
  }
  ~MappedArray() {
    if (data_ != nullptr) releaseMapped(data_, count_ * sizeof(T));
  }
  MappedArray(MappedArray&& other) noexcept : count_(other.count_), data_(other.data_) {
    other.count_ = 0;
    other.data_ = nullptr;
  }
  MappedArray& operator=(MappedArray&& other) noexcept {
    std::swap(count_, other.count_);
    std::swap(data_, other.data_);
    return *this;
  }
  MappedArray(const MappedArray&) = delete;
  MappedArray& operator=(const MappedArray&) = delete;
  T* data() { return data_; }
  const T* data() const { return data_; }
  size_t size() const { return count_; }

 private:
  size_t count_ = 0;
  T* data_ = nullptr;
};

#endif  // MIRTEL_SYSTEM_LARGE_BUFFER_H_
