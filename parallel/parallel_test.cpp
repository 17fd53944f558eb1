/*
 * Checks that a split range is visited exactly once per index within the limits on part count,
 * alignment and size, and that a pair of tasks each runs once.
 */
#include "parallel/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "system/cores.h"

namespace {

// The parts cover the range once, in grain-aligned pieces no smaller than
// asked (but when the range itself is smaller).
TEST(Parallel, PartsCoverTheRangeOnceOnGrainBoundaries) {
  // In {10, 100, 1} the minimum exceeds the count, so 10 / 100 gives 0 parts, which is raised to
  // 1.
  struct Case {
    int64_t count, minimum, grain;
  } cases[] = {{1, 1, 1}, {10, 100, 1}, {1000, 1, 1}, {1000, 300, 64}, {4097, 64, 64},
               {1 << 20, 1 << 16, 64}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::mutex lock;
    std::vector<std::pair<int64_t, int64_t>> parts;
    std::vector<std::atomic<int>> hits(size_t(c.count));
    forEachPart(c.count, c.minimum, c.grain, [&](int64_t begin, int64_t end) {
      for (int64_t i = begin; i < end; ++i) ++hits[size_t(i)];
      // Parts may finish at the same time, and the vector needs the lock that the atomic counters
      // do without.
      std::lock_guard<std::mutex> hold(lock);
      parts.emplace_back(begin, end);
    });
    for (int64_t i = 0; i < c.count; ++i) ASSERT_EQ(hits[size_t(i)].load(), 1) << i;
    EXPECT_LE(int(parts.size()), usableCores());
    for (const auto& part : parts) {
      EXPECT_EQ(part.first % c.grain, 0);
      if (part.second != c.count) {
        EXPECT_EQ(part.second % c.grain, 0);
      }
      if (parts.size() > 1) {
        // Rounding a bound down shortens a part by less than one grain, hence the allowance.
        EXPECT_GE(part.second - part.first + c.grain, c.minimum);
      }
    }
  }
}

TEST(Parallel, RunBothRunsEach) {
  std::atomic<int> a{0}, b{0};
  runBoth([&] { ++a; }, [&] { ++b; });
  EXPECT_EQ(a.load(), 1);
  EXPECT_EQ(b.load(), 1);
}

}  // namespace
