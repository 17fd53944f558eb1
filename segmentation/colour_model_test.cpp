#include "segmentation/colour_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "image/test_images.h"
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

TEST(ColourModel, AMixtureWithoutPixelsIsUniform) {
  ColourSums sums[MIXTURE_COMPONENTS];
  ColourMixture mixture;
  mixture.fit(sums);
  EXPECT_TRUE(mixture.empty());
  int nearest = -1;
  EXPECT_EQ(mixture.cost(1, 2, 3, &nearest), 3 * std::log(256.0));
  EXPECT_EQ(nearest, 0);
}

// The two passes give the chessboard distance found square by square, on
// pictures of one row, one column, without any inside pixel and with many.
TEST(ColourModel, CappedDistanceIsTheChessboardDistance) {
  struct Case {
    int32_t width, height;
    int insideIn;  // one pixel in insideIn is inside (0: none)
    uint16_t cap;
  };
  const Case cases[] = {{1, 1, 1, 5}, {1, 1, 0, 5}, {9, 1, 4, 3}, {1, 9, 4, 9},
                        {17, 11, 40, 6}, {17, 11, 0, 6}, {30, 20, 7, 2}, {30, 20, 200, 65535}};
  testsupport::Random random{7};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " cap " +
                 std::to_string(c.cap));
    const size_t n = size_t(c.width) * size_t(c.height);
    // 7 outside; inside any other value.
    std::vector<uint8_t> plane(n, 7);
    if (c.insideIn > 0) {
      for (size_t i = 0; i < n; ++i) {
        if (random.below(c.insideIn) == 0) plane[i] = uint8_t(random.below(2) ? 0 : 255);
      }
    }
    std::vector<bool> outside(n);
    for (size_t i = 0; i < n; ++i) outside[i] = plane[i] == 7;
    const LargeVector<uint16_t> d = cappedDistance(plane.data(), 7, c.width, c.height, c.cap);
    ASSERT_EQ(d.size(), n);
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        int expected = c.cap;
        for (int32_t v = 0; v < c.height; ++v) {
          for (int32_t u = 0; u < c.width; ++u) {
            if (outside[size_t(u) + size_t(c.width) * size_t(v)]) continue;
            expected = std::min(expected, std::max(std::abs(u - x), std::abs(v - y)));
          }
        }
        ASSERT_EQ(d[size_t(x) + size_t(c.width) * size_t(y)], expected) << x << "," << y;
      }
    }
  }
}

}  // namespace
