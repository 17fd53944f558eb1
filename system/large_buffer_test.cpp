#include "system/large_buffer.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "gtest/gtest.h"

namespace {

// Every byte can be written and read back, and the buffer goes back with
// std::free; from 8 MiB up it starts on a huge page (not in the sanitizer
// build, which takes the plain heap).
TEST(LargeBuffer, GivesWritableBuffersOfEverySize) {
  constexpr size_t kHugePage = size_t(2) << 20;
  for (const size_t bytes : {size_t(0), size_t(1), 4 * kHugePage - 1, 4 * kHugePage,
                             5 * kHugePage + 3}) {
    SCOPED_TRACE(std::to_string(bytes));
    auto* p = static_cast<uint8_t*>(allocateLarge(bytes));
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xA5, bytes > 0 ? bytes : 1);
    EXPECT_EQ(p[0], 0xA5);
    if (bytes > 0) {
      EXPECT_EQ(p[bytes - 1], 0xA5);
    }
#if !defined(__SANITIZE_ADDRESS__)
    if (bytes >= 4 * kHugePage) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % kHugePage, 0u);
    }
#endif
    releaseLarge(p);
  }
}

TEST(LargeBuffer, VectorsHoldTheirValuesAndRefuseImpossibleSizes) {
  LargeVector<uint32_t> v(size_t(3) << 20, 7);
  v.resize(v.size() + 1, 9);
  EXPECT_EQ(v.front(), 7u);
  EXPECT_EQ(v[(size_t(3) << 20) - 1], 7u);
  EXPECT_EQ(v.back(), 9u);
  // n * sizeof(T) would wrap around.
  LargeAllocator<uint64_t> allocator;
  EXPECT_THROW(allocator.allocate(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
