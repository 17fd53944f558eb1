#include "system/large_buffer.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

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

// Mapped arrays start as zeros of every size, keep what is written, move
// with their memory, and refuse sizes whose bytes would wrap around.
TEST(LargeBuffer, MappedArraysStartAtZeroAndMoveWithTheirMemory) {
  for (const size_t count : {size_t(0), size_t(1), size_t(4097), size_t(3) << 20}) {
    SCOPED_TRACE(std::to_string(count));
    MappedArray<uint32_t> a(count);
    EXPECT_EQ(a.size(), count);
    ASSERT_NE(a.data(), nullptr);
    for (size_t i = 0; i < count; i += 1000) EXPECT_EQ(a.data()[i], 0u);
    if (count == 0) continue;
    a.data()[count - 1] = 6;
    a.data()[0] = 5;
    const uint32_t* memory = a.data();
    MappedArray<uint32_t> b(std::move(a));
    EXPECT_EQ(a.data(), nullptr);
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(b.data(), memory);
    EXPECT_EQ(b.data()[0], 5u);
    EXPECT_EQ(b.data()[count - 1], count > 1 ? 6u : 5u);
    MappedArray<uint32_t> c;
    c = std::move(b);
    EXPECT_EQ(c.data(), memory);
    EXPECT_EQ(c.size(), count);
  }
  EXPECT_THROW(MappedArray<uint64_t>(SIZE_MAX / 4), std::bad_alloc);
}

}  // namespace
