/*
 * Checks the seed tests, the single-value histogram builder and the region penalty on hand-made
 * planes and histograms. The penalties are compared with exact doubles, not within a tolerance, so
 * reordering the arithmetic in regionPenalty can fail here even when the result is mathematically
 * the same.
 */
#include "segmentation/seed_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/test_images.h"

namespace {

TEST(SeedTests, ExactValuesOnly) {
  ImagePtr seeds = plane(3, 2, {255, 128, 254, 129, 0, 255});
  const struct { int32_t x, y; bool object, background; } cases[] = {
      {0, 0, true, false}, {1, 0, false, true},  {2, 0, false, false},
      {0, 1, false, false}, {1, 1, false, false}, {2, 1, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isObjectSeed(seeds.get(), c.x, c.y), c.object) << c.x << "," << c.y;
    EXPECT_EQ(isBackgroundSeed(seeds.get(), c.x, c.y), c.background) << c.x << "," << c.y;
  }
}

TEST(BuildSeedHistogram, CountsEachSeedOnceUnderItsOwnKind) {
  // The three 255 seeds, at indices 0, 1 and 4, all lie over grey 10, hence an object count of 3.
  // The 128 seeds at indices 2 and 7 lie over 20 and 60; 254 and 129 belong to neither kind.
  ImagePtr grey = plane(4, 2, {10, 10, 20, 30, 10, 40, 50, 60});
  ImagePtr seeds = plane(4, 2, {255, 255, 128, 254, 255, 129, 0, 128});
  std::unique_ptr<Histogram> object(buildSeedHistogram(grey.get(), seeds.get(), OBJECT_SEED));
  std::unique_ptr<Histogram> background(
      buildSeedHistogram(grey.get(), seeds.get(), BACKGROUND_SEED));
  EXPECT_EQ(object->total, 3);
  EXPECT_EQ(object->counts[10], 3);
  EXPECT_EQ(background->total, 2);
  EXPECT_EQ(background->counts[20], 1);
  EXPECT_EQ(background->counts[60], 1);
  for (const Histogram* h : {object.get(), background.get()}) {
    int sum = 0;
    for (int g = 0; g < 256; ++g) sum += h->counts[g];
    EXPECT_EQ(sum, h->total);
  }
  // Only the low 8 bits of the seed value count.
  std::unique_ptr<Histogram> wrapped(buildSeedHistogram(grey.get(), seeds.get(), 255 + 256));
  // 255 + 256 = 511 = 0x1ff, whose low byte is 255 again, so the object seeds are counted.
  EXPECT_EQ(wrapped->total, 3);
}

TEST(RegionPenalty, Values) {
  Histogram empty{};
  Histogram quarter{};
  // 3 of 12 is a share of 0.25, and -0.5 * ln 0.25 = ln 2 = 0.693.
  quarter.counts[100] = 3;
  quarter.total = 12;
  Histogram single{};
  single.counts[7] = 5;
  single.total = 5;
  const struct {
    const char* what;
    int g;
    const Histogram* h;
    double expected;
  } cases[] = {
      {"no seeds", 0, &empty, 6.907755278982137},
      {"no seeds, other level", 200, &empty, 6.907755278982137},
      {"p = 0.25", 100, &quarter, 0.6931471805599453},
      {"p = 0.25, g + 256", 356, &quarter, 0.6931471805599453},
      {"p = 0", 101, &quarter, 6.907755278982137},
      {"p = 1", 7, &single, 0.0},
      {"never seen", 8, &single, 6.907755278982137},
  };
  for (const auto& c : cases) EXPECT_EQ(regionPenalty(c.g, c.h), c.expected) << c.what;
}

TEST(RegionPenalty, SharesBelowOneInAMillionAreKept) {
  Histogram h{};
  h.counts[1] = 1;
  h.counts[2] = 2999999;
  h.total = 3000000;
  // The share is about 3.3e-7 and its penalty about 7.46, above the 6.91 of a level that never
  // occurs.
  EXPECT_EQ(regionPenalty(1, &h), -0.5 * std::log(1.0 / 3000000.0));
  EXPECT_GT(regionPenalty(1, &h), 6.907755278982137);
}

}  // namespace
