#include "segmentation/small_start.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image/test_images.h"
#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"

namespace {

TEST(SmallStart, FactorBringsLargePicturesWithinTheirMost) {
  struct Case {
    int32_t width, height;
    int64_t threshold, most;
    int32_t factor;
  } const cases[] = {
      {2047, 2048, SMALL_START_PIXELS, SMALL_START_MOST, 1},  // one row short of 2^22
      {2048, 2048, SMALL_START_PIXELS, SMALL_START_MOST, 2},  // exactly 2^20
      {4733, 3550, SMALL_START_PIXELS, SMALL_START_MOST, 8},  // 592 x 444
      {1, int32_t(1) << 22, SMALL_START_PIXELS, SMALL_START_MOST, 4},
      {65536, 65536, SMALL_START_PIXELS, SMALL_START_MOST, 64},  // 1024 x 1024
      {INT32_MAX, INT32_MAX, SMALL_START_PIXELS, SMALL_START_MOST, int32_t(1) << 21},  // 1024 x 1024
      {INT32_MAX, INT32_MAX, SMALL_START_PIXELS, 1, int32_t(1) << 30},  // 2 x 2 at most
      {41, 31, 1, 100, 4},  // 11 x 8, the last blocks partial
      {1, 1, 1, 1, 2},      // nothing smaller than one pixel
      {41, 31, 1272, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const int32_t factor = smallStartFactor(c.width, c.height, c.threshold, c.most);
    EXPECT_EQ(factor, c.factor);
    if (factor > 1) {
      const int64_t w = (int64_t(c.width) + factor - 1) / factor;
      const int64_t h = (int64_t(c.height) + factor - 1) / factor;
      if (factor < (int32_t(1) << 30)) {
        EXPECT_LE(w * h, c.most);
      }
    }
  }
}

// Means rounded half up, over whole blocks and the partial ones at the
// right and top.
TEST(SmallStart, ShrunkImageTakesEachBlocksMean) {
  for (int32_t type : {IMAGE_LUMINANCE, IMAGE_RGB, IMAGE_RGBA}) {
    SCOPED_TRACE(type);
    testsupport::Random random{uint64_t(7 + type)};
    const int32_t width = 7, height = 5, factor = 3;
    ImagePtr image(createImage(type, width, height));
    const int32_t channels = image->channels;
    for (size_t i = 0; i < size_t(width) * height * size_t(channels); ++i) {
      image->pixels[i] = uint8_t(random.below(256));
    }
    ImagePtr small(shrinkImage(image.get(), factor));
    ASSERT_NE(small, nullptr);
    ASSERT_EQ(small->width, 3);
    ASSERT_EQ(small->height, 2);
    ASSERT_EQ(small->type, type);
    for (int32_t y = 0; y < 2; ++y) {
      for (int32_t x = 0; x < 3; ++x) {
        for (int32_t c = 0; c < channels; ++c) {
          int sum = 0, count = 0;
          for (int32_t v = y * factor; v < std::min(height, (y + 1) * factor); ++v) {
            for (int32_t u = x * factor; u < std::min(width, (x + 1) * factor); ++u) {
              sum += image->pixels[(size_t(v) * width + size_t(u)) * size_t(channels) + size_t(c)];
              ++count;
            }
          }
          const double mean = double(sum) / count;
          EXPECT_EQ(small->pixels[(size_t(y) * 3 + size_t(x)) * size_t(channels) + size_t(c)],
                    int(mean + 0.5))
              << x << "," << y << " channel " << c;
        }
      }
    }
  }
  // Exactly half rounds up.
  ImagePtr halves = plane(2, 1, {0, 1});
  ImagePtr one(shrinkImage(halves.get(), 2));
  EXPECT_EQ(one->pixels[0], 1);
}

TEST(SmallStart, ShrunkSeedsKeepABlocksOneKindOnly) {
  const uint8_t O = OBJECT_SEED, B = BACKGROUND_SEED;
  // 2 x 2 blocks of a 5 x 4 plane (the last column a block of 1 x 2):
  // object; background with an unrelated value; both; none | object alone.
  ImagePtr seeds = plane(5, 4, {O, 0, B, 7, O,  //
                                0, 0, 0, B, 0,  //
                                O, B, 0, 0, 0,  //
                                0, 0, 0, 3, B});
  ImagePtr small(shrinkSeeds(seeds.get(), 2));
  ASSERT_NE(small, nullptr);
  ASSERT_EQ(small->width, 3);
  ASSERT_EQ(small->height, 2);
  const std::vector<uint8_t> expected = {O, B, O, 0, 0, B};
  EXPECT_EQ(std::vector<uint8_t>(small->pixels, small->pixels + 6), expected);
}

// Against a plain loop, on a picture whose parts split between the cores
// (each part whole words of labels) and rows that end inside words.
TEST(SmallStart, LabelsFromSmallLeaveSeedsAndFillTheRest) {
  testsupport::Random random{3};
  const int32_t width = 1001, height = 700, factor = 4;
  const int32_t sw = (width + factor - 1) / factor, sh = (height + factor - 1) / factor;
  LabelBits small;
  ASSERT_TRUE(small.reset(sw, sh));
  for (size_t i = 0; i < size_t(sw) * sh; ++i) {
    if (random.below(2)) small.words()[i >> 6] |= uint64_t(1) << (i & 63);
  }
  const size_t n = size_t(width) * height;
  std::vector<uint8_t> seeds(n);
  LabelBits labels;
  ASSERT_TRUE(labels.reset(width, height));
  for (size_t i = 0; i < n; ++i) {
    const int r = random.below(8);
    seeds[i] = r == 0 ? OBJECT_SEED : r == 1 ? BACKGROUND_SEED : uint8_t(r);
    // Seeds' bits as the cutter sets them; junk elsewhere, to be replaced.
    const bool bit = seeds[i] == OBJECT_SEED || (seeds[i] != BACKGROUND_SEED && random.below(2));
    if (bit) labels.words()[i >> 6] |= uint64_t(1) << (i & 63);
  }
  labelsFromSmall(seeds.data(), small, factor, &labels);
  for (size_t i = 0; i < n; ++i) {
    const size_t x = i % size_t(width), y = i / size_t(width);
    const bool expected = seeds[i] == OBJECT_SEED ? true
                          : seeds[i] == BACKGROUND_SEED
                              ? false
                              : small.object(x / factor + size_t(sw) * (y / factor));
    ASSERT_EQ(labels.object(i), expected) << x << "," << y;
  }
}

}  // namespace
