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
