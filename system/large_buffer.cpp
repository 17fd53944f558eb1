#include "system/large_buffer.h"

#include <sys/mman.h>

#include <cstdlib>

void* allocateLarge(size_t bytes) {
#if !defined(__SANITIZE_ADDRESS__)
  constexpr size_t kHugePage = size_t(2) << 20;
  if (bytes >= 4 * kHugePage) {
    void* p = nullptr;
    if (posix_memalign(&p, kHugePage, bytes) != 0) return nullptr;
    // Advice only: without it the pages are 4 KiB ones.
    madvise(p, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);
    return p;
  }
#endif
  return std::malloc(bytes > 0 ? bytes : 1);
}

void releaseLarge(void* p) { std::free(p); }

void* allocateMapped(size_t bytes) {
  if (bytes == 0) bytes = 1;
#if defined(__SANITIZE_ADDRESS__)
  return std::calloc(bytes, 1);
#else
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
#endif
}

void releaseMapped(void* p, size_t bytes) {
#if defined(__SANITIZE_ADDRESS__)
  (void)bytes;
  std::free(p);
#else
  munmap(p, bytes > 0 ? bytes : 1);
#endif
}
