#include "segmentation/colour_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/test_images.h"
#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"

namespace {

// The sums are exact integers: the order of adding does not matter.
TEST(ColourModel, SumsAndCovarianceAreExact) {
  ColourSums a, b;
  const int colours[3][3] = {{1, 2, 3}, {250, 0, 7}, {9, 9, 9}};
  for (int i = 0; i < 3; ++i) a.add(colours[i][0], colours[i][1], colours[i][2]);
  for (int i = 2; i >= 0; --i) b.add(colours[i][0], colours[i][1], colours[i][2]);
  b.add(5, 5, 5);
  b.remove(5, 5, 5);
  EXPECT_EQ(a.count, b.count);
  for (int e = 0; e < 6; ++e) EXPECT_EQ(a.product[e], b.product[e]);
  double mean[3], covariance[6];
  ColourSums two;
  two.add(0, 0, 0);
  two.add(10, 0, 20);
  meanAndCovariance(two, 1.0, mean, covariance);
  EXPECT_EQ(mean[0], 5.0);
  EXPECT_EQ(mean[2], 10.0);
  EXPECT_EQ(covariance[0], 25.0 + 1.0);
  EXPECT_EQ(covariance[2], 50.0);
  EXPECT_EQ(covariance[3], 0.0 + 1.0);
}

TEST(ColourModel, PrincipalAxis) {
  const double covariance[6] = {1, 0, 0, 9, 0, 4};
  double axis[3];
  EXPECT_NEAR(principalAxis(covariance, axis), 9.0, 1e-9);
  EXPECT_NEAR(std::fabs(axis[1]), 1.0, 1e-9);
}

// Four clusters of colours: splitting gives each its own component, and
// the fitted mixture prices each cluster's colour below the others'.
TEST(ColourModel, SplittingFindsTheClustersAndTheMixtureFitsThem) {
  const uint8_t clusters[4][3] = {{200, 20, 20}, {20, 200, 20}, {20, 20, 200}, {120, 120, 120}};
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 64; ++i) {
    const uint8_t* c = clusters[i % 4];
    for (int k = 0; k < 3; ++k) bytes.push_back(uint8_t(c[k] + (i / 4) % 3));
  }
  // Pixel 0 is black, a colour of its own.
  bytes[0] = bytes[1] = bytes[2] = 0;
  ImagePtr image = makeTestImage(IMAGE_RGB, 8, 8, bytes);
  Palette palette;
  ASSERT_TRUE(makePalette(ColourPicture(image.get()), &palette));
  // Pixel 0 is not of the set: its colour is left alone.
  std::vector<uint32_t> counts(palette.colours.size(), 0);
  for (int i = 1; i < 64; ++i) ++counts[palette.index[size_t(i)]];
  std::vector<uint8_t> byColour(palette.colours.size(), 99);
  ColourSums sums[MIXTURE_COMPONENTS];
  splitComponents(palette, counts.data(), 4, byColour.data(), sums);
  std::vector<uint8_t> component(64);
  for (int i = 0; i < 64; ++i) component[size_t(i)] = byColour[palette.index[size_t(i)]];
  EXPECT_EQ(component[0], 99);
  for (int i = 5; i < 64; ++i) {
    // Pixels of one cluster share a component, other clusters' differ.
    EXPECT_EQ(component[i], component[i % 4 == 0 ? 4 : i % 4]) << i;
  }
  EXPECT_NE(component[1], component[2]);
  EXPECT_NE(component[2], component[3]);
  EXPECT_NE(component[1], component[4]);
  int64_t total = 0;
  for (const ColourSums& s : sums) total += s.count;
  EXPECT_EQ(total, 63);

  ColourMixture mixture;
  mixture.fit(sums);
  ASSERT_FALSE(mixture.empty());
  int nearestRed = -1, nearestGrey = -1;
  const double red = mixture.cost(201, 21, 21, &nearestRed);
  const double grey = mixture.cost(121, 121, 121, &nearestGrey);
  int unused;
  EXPECT_LT(red, mixture.cost(201, 121, 21, &unused));
  EXPECT_EQ(nearestRed, component[4]);
  EXPECT_EQ(nearestGrey, component[3]);
  EXPECT_EQ(mixture.nearest(121, 121, 121), nearestGrey);
  EXPECT_LT(std::fabs(red - grey), 1.0);
}

// splitComponents one pass over the palette a split, as a plain loop: the
// colours of the set start in component 0, each split moves those past
// the widest component's plane to the next.
void referenceSplit(const Palette& palette, const uint32_t* counts, int components,
                    uint8_t* component, ColourSums sums[MIXTURE_COMPONENTS]) {
  for (int k = 0; k < MIXTURE_COMPONENTS; ++k) sums[k] = ColourSums();
  const size_t colours = palette.colours.size();
  for (size_t k = 0; k < colours; ++k) {
    if (counts[k] == 0) continue;
    component[k] = 0;
    sums[0].add(palette.red(uint32_t(k)), palette.green(uint32_t(k)), palette.blue(uint32_t(k)),
                counts[k]);
  }
  for (int next = 1; next < components; ++next) {
    int widest = -1;
    double widestValue = 0, axis[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
    for (int k = 0; k < next; ++k) {
      if (sums[k].count < 2) continue;
      double m[3], covariance[6], a[3];
      meanAndCovariance(sums[k], 0.0, m, covariance);
      const double value = principalAxis(covariance, a);
      if (value > widestValue) {
        widest = k;
        widestValue = value;
        std::copy(a, a + 3, axis);
        std::copy(m, m + 3, mean);
      }
    }
    if (widest < 0) return;
    const double threshold = axis[0] * mean[0] + axis[1] * mean[1] + axis[2] * mean[2];
    for (size_t k = 0; k < colours; ++k) {
      if (counts[k] == 0 || component[k] != widest) continue;
      const int r = palette.red(uint32_t(k)), g = palette.green(uint32_t(k)),
                b = palette.blue(uint32_t(k));
      if (!(axis[0] * r + axis[1] * g + axis[2] * b > threshold)) continue;
      component[k] = uint8_t(next);
      sums[widest].remove(r, g, b, counts[k]);
      sums[next].add(r, g, b, counts[k]);
    }
    if (sums[next].count == 0 || sums[widest].count == 0) return;
  }
}

// Palettes of many colours and of a few: the components and sums of the
// plain loop, for any number of components, counts up to the largest,
// colours left out of the set, and a set whose colours all lie on one
// side of every plane but the first's (two colours).
TEST(ColourModel, SplittingIsThePlainLoopsSplit) {
  testsupport::Random random{23};
  struct Set {
    const char* name;
    Palette palette;
    std::vector<uint32_t> counts;
  };
  std::vector<Set> sets(3);
  sets[0].name = "many colours";
  for (uint32_t c = 0; c < (uint32_t(1) << 24); c += 1 + uint32_t(random.below(60))) {
    sets[0].palette.colours.push_back(c);
  }
  // A few of the largest counts: the sums of products stay within 2^63.
  while (sets[0].counts.size() < sets[0].palette.colours.size()) {
    const int kind = random.below(64);
    sets[0].counts.push_back(kind < 8 ? 0 : kind == 8 ? UINT32_MAX : uint32_t(random.below(1000)));
  }
  sets[1].name = "two colours";
  sets[1].palette.colours = {0x102030, 0x405060, 0x708090};
  sets[1].counts = {5, 0, 7};
  sets[2].name = "one colour";
  sets[2].palette.colours = {0x102030, 0x405060};
  sets[2].counts = {0, 9};
  for (const Set& set : sets) {
    const size_t colours = set.palette.colours.size();
    for (const int components : {1, 2, 5, MIXTURE_COMPONENTS}) {
      SCOPED_TRACE(std::string(set.name) + ", components " + std::to_string(components));
      std::vector<uint8_t> got(colours, 99), expected(colours, 99);
      ColourSums gotSums[MIXTURE_COMPONENTS], expectedSums[MIXTURE_COMPONENTS];
      splitComponents(set.palette, set.counts.data(), components, got.data(), gotSums);
      referenceSplit(set.palette, set.counts.data(), components, expected.data(), expectedSums);
      EXPECT_EQ(got, expected);
      for (int k = 0; k < MIXTURE_COMPONENTS; ++k) {
        EXPECT_EQ(gotSums[k].count, expectedSums[k].count) << k;
        for (int c = 0; c < 3; ++c) EXPECT_EQ(gotSums[k].sum[c], expectedSums[k].sum[c]) << k;
        for (int e = 0; e < 6; ++e) {
          EXPECT_EQ(gotSums[k].product[e], expectedSums[k].product[e]) << k;
        }
      }
    }
  }
}

// The palette lists each colour once, ascending, and every pixel points at
// its own colour.
TEST(ColourModel, PaletteListsEachColourOnceAndIndexesEveryPixel) {
  const std::vector<uint8_t> bytes = {9, 9, 9,   255, 0, 0,  0, 0, 255, 9, 9, 9,
                                      0, 0, 0,   255, 0, 0,  255, 255, 255, 0, 0, 1};
  ImagePtr image = makeTestImage(IMAGE_RGB, 4, 2, bytes);
  Palette palette;
  ASSERT_TRUE(makePalette(ColourPicture(image.get()), &palette));
  const std::vector<uint32_t> colours = {0x000000, 0x000001, 0x0000ff, 0x090909, 0xff0000,
                                         0xffffff};
  EXPECT_EQ(palette.colours, colours);
  ASSERT_EQ(palette.index.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const uint32_t k = palette.index[i];
    EXPECT_EQ(palette.red(k), bytes[3 * i]) << i;
    EXPECT_EQ(palette.green(k), bytes[3 * i + 1]) << i;
    EXPECT_EQ(palette.blue(k), bytes[3 * i + 2]) << i;
  }
}

// The batch gives cost() of each colour to the bit, with the first of two
// equal components, across blocks and an odd tail; and the uniform cost
// for an empty mixture.
TEST(ColourModel, CostsOfManyColoursAreEachColoursCost) {
  ColourSums sums[MIXTURE_COMPONENTS];
  const int spots[4][3] = {{250, 10, 10}, {20, 200, 40}, {128, 128, 128}, {5, 5, 240}};
  for (int k = 0; k < 4; ++k) {
    for (int step = 0; step < 7; ++step) {
      const int jitter = (step * (k + 2)) % 5;
      sums[k].add(spots[k][0] - jitter, spots[k][1] + step % 3, spots[k][2] + jitter, 1 + step);
    }
  }
  // Component 4 like 1: their terms tie everywhere, and 1 must win.
  sums[4] = sums[1];
  std::vector<uint32_t> colours;
  for (uint32_t c = 0; c < (1u << 24); c += 4099) colours.push_back(c);
  colours.push_back(0xffffff);
  ASSERT_EQ(colours.size() % 2, 1u);
  ColourMixture mixtures[2];
  mixtures[0].fit(sums);
  ASSERT_FALSE(mixtures[0].empty());
  std::vector<double> cost(colours.size());
  std::vector<uint8_t> nearest(colours.size());
  for (const ColourMixture& mixture : mixtures) {
    mixture.costs(colours.data(), colours.size(), cost.data(), nearest.data());
    int ties = 0;
    for (size_t i = 0; i < colours.size(); ++i) {
      const int r = int(colours[i] >> 16), g = int((colours[i] >> 8) & 255), b = int(colours[i] & 255);
      int expected = -1;
      const double one = mixture.cost(r, g, b, &expected);
      ASSERT_EQ(std::memcmp(&one, &cost[i], sizeof one), 0) << i;
      ASSERT_EQ(nearest[i], expected) << i;
      ties += expected == 1;
      EXPECT_NE(nearest[i], 4) << i;
    }
    if (!mixture.empty()) {
      EXPECT_GT(ties, 0);
    }
  }
}

TEST(ColourModel, AMixtureWithoutPixelsIsUniform) {
  ColourSums sums[MIXTURE_COMPONENTS];
  ColourMixture mixture;
  mixture.fit(sums);
  EXPECT_TRUE(mixture.empty());
  int nearest = -1;
  EXPECT_EQ(mixture.cost(1, 2, 3, &nearest), 3 * std::log(256.0));
  EXPECT_EQ(nearest, 0);
}

// The passes give what a count over each square finds, on pictures of one
// row, one column, without any other pixel and with many, for radii from 0
// past the picture's size; the large ones are split between cores.
TEST(ColourModel, NearOtherValueFindsEveryPixelWithinTheSquare) {
  struct Case {
    int32_t width, height;
    int otherIn;  // one pixel in otherIn has another value (0: none)
    int64_t radius;
  };
  const Case cases[] = {{1, 1, 1, 0},       {1, 1, 0, 5},      {9, 1, 4, 1},
                        {1, 9, 4, 2},       {17, 11, 40, 3},   {17, 11, 0, 6},
                        {30, 20, 7, 0},     {30, 20, 200, 40}, {2000, 1500, 5000, 37},
                        {1500, 2000, 90000, 250}};
  testsupport::Random random{7};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " radius " +
                 std::to_string(c.radius));
    const size_t w = size_t(c.width), n = w * size_t(c.height);
    std::vector<uint8_t> plane(n, 7);
    if (c.otherIn > 0) {
      for (size_t i = 0; i < n; ++i) {
        if (random.below(c.otherIn) == 0) plane[i] = uint8_t(random.below(2) ? 0 : 255);
      }
    }
    // Others in rows < y and columns < x.
    std::vector<int64_t> sum((w + 1) * (size_t(c.height) + 1), 0);
    for (size_t y = 0; y < size_t(c.height); ++y) {
      for (size_t x = 0; x < w; ++x) {
        sum[(y + 1) * (w + 1) + x + 1] = sum[y * (w + 1) + x + 1] + sum[(y + 1) * (w + 1) + x] -
                                         sum[y * (w + 1) + x] + (plane[y * w + x] != 7);
      }
    }
    // Over what another plane left there.
    std::vector<uint8_t> near(n, 9);
    nearOtherValue(plane.data(), 7, c.width, c.height, c.radius, near.data());
    for (int64_t y = 0; y < c.height; ++y) {
      for (int64_t x = 0; x < c.width; ++x) {
        const size_t x0 = size_t(std::max<int64_t>(0, x - c.radius));
        const size_t x1 = size_t(std::min<int64_t>(c.width, x + c.radius + 1));
        const size_t y0 = size_t(std::max<int64_t>(0, y - c.radius));
        const size_t y1 = size_t(std::min<int64_t>(c.height, y + c.radius + 1));
        const int64_t others = sum[y1 * (w + 1) + x1] - sum[y0 * (w + 1) + x1] -
                               sum[y1 * (w + 1) + x0] + sum[y0 * (w + 1) + x0];
        ASSERT_EQ(near[size_t(y) * w + size_t(x)], others > 0 ? 1 : 0) << x << "," << y;
      }
    }
  }
}

// Chessboard distance from each pixel to the nearest pixel of `value` by
// the two raster passes of unit steps to the eight neighbours; INT64_MAX /
// 2 where there is none.
std::vector<int64_t> chessboardDistances(const std::vector<uint8_t>& plane, uint8_t value,
                                         int32_t width, int32_t height) {
  const int64_t far = INT64_MAX / 2;
  std::vector<int64_t> d(plane.size(), far);
  auto at = [&](int32_t x, int32_t y) -> int64_t {
    if (x < 0 || y < 0 || x >= width || y >= height) return far;
    return d[size_t(x) + size_t(width) * size_t(y)];
  };
  for (int pass = 0; pass < 2; ++pass) {
    const int step = pass == 0 ? 1 : -1;
    for (int32_t j = 0; j < height; ++j) {
      const int32_t y = pass == 0 ? j : height - 1 - j;
      for (int32_t k = 0; k < width; ++k) {
        const int32_t x = pass == 0 ? k : width - 1 - k;
        const size_t i = size_t(x) + size_t(width) * size_t(y);
        if (plane[i] == value) {
          d[i] = 0;
          continue;
        }
        int64_t m = d[i];
        for (const int32_t dx : {-1, 0, 1}) m = std::min(m, at(x + dx, y - step) + 1);
        m = std::min(m, at(x - step, y) + 1);
        d[i] = m;
      }
    }
  }
  return d;
}

// The levels are those of each pixel's exact distance to each value, with
// equal radii, a radius 0, pictures of one row and of one column and
// without any pixel of the values; the large ones are split between cores.
TEST(ColourModel, ReachLevelsAreThoseOfTheChessboardDistance) {
  struct Case {
    int32_t width, height;
    int valueIn;  // one pixel in valueIn has a value (0: none)
    std::vector<int64_t> radii;
  };
  const Case cases[] = {{1, 1, 1, {0}},
                        {1, 1, 0, {0, 2}},
                        // One level (a bit a value).
                        {9, 1, 4, {1}},
                        {1, 9, 3, {1}},
                        {2, 2, 1, {1}},
                        {1, 9, 3, {2}},
                        {17, 11, 20, {0}},
                        {17, 11, 0, {3}},
                        {30, 20, 60, {1}},
                        {2000, 1500, 20000, {1}},
                        {1500, 2000, 200000, {9}},
                        {9, 1, 4, {1, 2, 3}},
                        {1, 9, 5, {0, 1, 4}},
                        {17, 11, 40, {1, 1, 3, 6}},
                        {17, 11, 0, {2, 4, 6, 8, 10}},
                        {30, 20, 60, {0, 3, 3, 9, 12, 15, 18, 21}},
                        {200, 70, 300, {2, 4, 6, 8, 10, 12, 14, 16}},
                        {2000, 1500, 20000, {5, 10, 15, 20, 25, 30, 35, 40}},
                        {1500, 2000, 200000, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}};
  const uint8_t values[2] = {128, 255};
  testsupport::Random random{11};
  for (const Case& c : cases) {
    const size_t n = size_t(c.width) * size_t(c.height);
    std::vector<uint8_t> plane(n, 3);
    if (c.valueIn > 0) {
      for (size_t i = 0; i < n; ++i) {
        if (random.below(c.valueIn) == 0) plane[i] = values[random.below(2)];
      }
    }
    const int count = int(c.radii.size());
    for (const int valueCount : {1, 2}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " levels " +
                   std::to_string(count) + " values " + std::to_string(valueCount));
      const LargeVector<uint8_t> levels =
          reachLevels(plane.data(), values, valueCount, c.width, c.height, c.radii.data(), count);
      ASSERT_EQ(levels.size(), n);
      for (int v = 0; v < 2; ++v) {
        const std::vector<int64_t> d = chessboardDistances(plane, values[v], c.width, c.height);
        for (size_t i = 0; i < n; ++i) {
          int expected = 0;
          while (expected < count && d[i] > c.radii[size_t(expected)]) ++expected;
          // Without a second value its four bits are 0.
          if (v >= valueCount) expected = 0;
          ASSERT_EQ((levels[i] >> (4 * v)) & 15, expected)
              << "value " << v << " at " << i % size_t(c.width) << "," << i / size_t(c.width);
        }
      }
    }
  }
}

// The nearest seeds against steps relaxed until they settle, each free
// pixel one step from a seed beside it or past a free neighbour: walls of
// one kind that hide the other and one that does not, a picture without
// seeds, ties, one row and one column, and random planes whose free pixels
// hold other values. Seeds' bytes keep what they held.
TEST(ColourModel, NearestSeedsAreThoseFewestStepsAwayThroughFreePixels) {
  const uint8_t B = BACKGROUND_SEED, O = OBJECT_SEED;
  struct Case {
    int32_t width, height;
    std::vector<uint8_t> seeds;  // empty: random, one pixel in seedIn a seed
    int seedIn;
  };
  const Case cases[] = {
      {1, 1, {0}, 0},
      {1, 1, {O}, 0},
      {4, 1, {0, 0, 0, 0}, 0},
      {5, 1, {B, 0, 0, 0, O}, 0},
      {1, 6, {O, 0, 0, 0, 0, B}, 0},
      // An object wall: the free pixels behind it reach the object alone,
      // although the background is as few squares away.
      {5, 3, {B, 0, O, 0, 0, B, 0, O, 0, 0, B, 0, O, 0, 0}, 0},
      // A diagonal object wall: the background's steps pass between its
      // corners to the other side.
      {4, 4, {O, 0, 0, B, 0, O, 0, 0, 0, 0, O, 0, 0, 0, 0, O}, 0},
      {17, 11, {}, 6},
      {40, 30, {}, 30},
      {300, 200, {}, 400},
  };
  testsupport::Random random{5};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const size_t w = size_t(c.width), n = w * size_t(c.height);
    std::vector<uint8_t> seeds = c.seeds;
    if (seeds.empty()) {
      seeds.resize(n);
      for (size_t i = 0; i < n; ++i) {
        seeds[i] = random.below(c.seedIn) == 0 ? (random.below(2) ? O : B)
                                               : uint8_t(random.below(3) * 64);
      }
    }
    ASSERT_EQ(seeds.size(), n);
    const int64_t far = int64_t(n) + 1;
    std::vector<int64_t> steps[2] = {std::vector<int64_t>(n, far), std::vector<int64_t>(n, far)};
    const uint8_t kinds[2] = {B, O};
    for (bool moved = true; moved;) {
      moved = false;
      for (size_t i = 0; i < n; ++i) {
        if (seeds[i] == O || seeds[i] == B) continue;
        const int64_t x = int64_t(i % w), y = int64_t(i / w);
        for (int64_t v = std::max<int64_t>(0, y - 1); v <= std::min<int64_t>(c.height - 1, y + 1); ++v) {
          for (int64_t u = std::max<int64_t>(0, x - 1); u <= std::min<int64_t>(c.width - 1, x + 1); ++u) {
            const size_t j = size_t(v) * w + size_t(u);
            for (int k = 0; k < 2; ++k) {
              const int64_t via = seeds[j] == kinds[k]                ? 1
                                  : seeds[j] == O || seeds[j] == B ? far
                                                                    : std::min(far, steps[k][j] + 1);
              if (via < steps[k][i]) {
                steps[k][i] = via;
                moved = true;
              }
            }
          }
        }
      }
    }
    std::vector<uint8_t> nearest(n, 99);
    nearestSeeds(seeds.data(), c.width, c.height, nearest.data());
    for (size_t i = 0; i < n; ++i) {
      uint8_t expected = 99;
      if (seeds[i] != O && seeds[i] != B) {
        const int64_t least = std::min(steps[0][i], steps[1][i]);
        expected = least == far ? 0
                                : uint8_t((steps[0][i] == least ? NEAREST_BACKGROUND : 0) |
                                          (steps[1][i] == least ? NEAREST_OBJECT : 0));
      }
      ASSERT_EQ(nearest[i], expected) << i % w << "," << i / w;
    }
  }
}

}  // namespace
