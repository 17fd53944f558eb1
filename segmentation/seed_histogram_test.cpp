/*
 * Checks the seed tests, the histogram counts and the region penalty on small pictures whose
 * results can be worked out by hand. The incremental update is instead compared with a full
 * recount on random planes, so it is tested for agreement with buildSeedHistograms and not against
 * fixed numbers. The penalty cases fill histograms directly, without any image.
 */
#include "segmentation/seed_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/test_images.h"
#include "testsupport/random.h"

namespace {

TEST(SeedTests, ExactValuesOnly) {
  // Pixels are listed row by row, so the sixth byte is (2, 1). The values 254 and 129 sit right
  // beside the seed values and must match neither.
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
  // Object seeds lie at indices 0, 1 and 4, all over grey 10; background seeds at 2 and 7, over 20
  // and 60. The bytes 254, 129 and 0 count for neither.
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
  EXPECT_EQ(wrapped->total, 3);
}

// Moving the histograms of one seed plane to another's gives what counting
// the other gives: seeds added, taken away and turned to the other kind,
// bytes that stay no seed, runs of eight pixels that change and those that
// do not, and the pixels past the last whole eight.
TEST(MoveSeedHistograms, GivesTheCountsOfTheNewSeeds) {
  testsupport::Random random{3};
  // Two of the six values are seeds and four are not, so a changed byte often leaves the kind of
  // seed as it was.
  const uint8_t values[] = {0, 7, 128, 129, 254, 255};
  // With nine rows these widths give 9, 63, 72, 117 and 576 pixels: tails of 1, 7, 0, 5 and 0 past
  // the last whole eight, and in the last case more than two blocks of 256.
  for (const int32_t width : {1, 7, 8, 13, 64}) {
    for (const int changes : {0, 1, 5, 40}) {
      SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(changes) +
                   " changes");
      const int32_t height = 9;
      const size_t n = size_t(width) * size_t(height);
      std::vector<uint8_t> grey(n), before(n);
      for (size_t i = 0; i < n; ++i) {
        grey[i] = uint8_t(random.below(256));
        before[i] = values[random.below(6)];
      }
      std::vector<uint8_t> after = before;
      for (int k = 0; k < changes; ++k) {
        // A draw may hit the same pixel twice or write the value already there, so `changes` is
        // only an upper bound; the expected number is counted from the planes further down.
        after[size_t(random.below(int(n)))] = values[random.below(6)];
      }
      ImagePtr luminance = plane(width, height, grey);
      ImagePtr oldSeeds = plane(width, height, before);
      ImagePtr newSeeds = plane(width, height, after);
      // Left uninitialised because buildSeedHistograms overwrites all four before anything is
      // read.
      Histogram object, background, expectedObject, expectedBackground;
      buildSeedHistograms(luminance.get(), oldSeeds.get(), &object, &background);
      buildSeedHistograms(luminance.get(), newSeeds.get(), &expectedObject, &expectedBackground);
      auto kind = [](uint8_t v) { return v == OBJECT_SEED ? 1 : v == BACKGROUND_SEED ? 2 : 0; };
      int64_t changedKinds = 0;
      for (size_t i = 0; i < n; ++i) changedKinds += kind(before[i]) != kind(after[i]);
      // The move works in place: object and background hold the old plane's counts before this
      // call and are compared with the recount after it.
      EXPECT_EQ(moveSeedHistograms(luminance.get(), oldSeeds.get(), newSeeds.get(), &object,
                                   &background),
                changedKinds);
      EXPECT_EQ(object.total, expectedObject.total);
      EXPECT_EQ(background.total, expectedBackground.total);
      for (int g = 0; g < 256; ++g) {
        ASSERT_EQ(object.counts[g], expectedObject.counts[g]) << "level " << g;
        ASSERT_EQ(background.counts[g], expectedBackground.counts[g]) << "level " << g;
      }
    }
  }
}

TEST(RegionPenalty, Values) {
  Histogram empty{};
  Histogram quarter{};
  // The counts add up to 3 and not 12, which is enough here because regionPenalty reads only
  // counts[g] and total: 3 / 12 = 0.25.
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
  // The comparison is exact, to the last bit of the double, except that the -0.0 computed for p =
  // 1 equals 0.0. Level 356 reads counts[100], as 356 - 256 = 100.
  for (const auto& c : cases) EXPECT_EQ(regionPenalty(c.g, c.h), c.expected) << c.what;
}

TEST(RegionPenalty, SharesBelowOneInAMillionAreKept) {
  Histogram h{};
  h.counts[1] = 1;
  h.counts[2] = 2999999;
  h.total = 3000000;
  EXPECT_EQ(regionPenalty(1, &h), -0.5 * std::log(1.0 / 3000000.0));
  EXPECT_GT(regionPenalty(1, &h), 6.907755278982137);
}

}  // namespace
