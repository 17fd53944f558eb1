/*
 * Checks the penalty formula against fixed doubles, the precomputed table against the formula
 * written out again, and constantK against known sums and a direct scan of small random images.
 * Comparisons are exact, so even a change that only reorders floating-point operations can fail
 * here.
 */
#include "segmentation/boundary_penalty.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/test_images.h"

namespace {

TEST(BoundaryPenalty, Values) {
  // Row 0: 255 0 64; row 1: 255 255 0.
  ImagePtr grey = plane(3, 2, {255, 0, 64, 255, 255, 0});
  // Rows count upward, so the top case steps from row 1 to row 2. For 64 against 0, d = 0.25, and
  // with sigma 0.25 the exponent is -0.0625 / 0.125 = -0.5, giving 0.6065; a negative sigma gives
  // the same because it is squared. Squaring 1e-170 underflows to 0, which must behave like sigma
  // 0.
  const struct {
    const char* what;
    int32_t x1, y1, x2, y2;
    double sigma, expected;
  } cases[] = {
      {"equal, vertical", 0, 0, 0, 1, 1.0, 1.0},
      {"equal, diagonal", 0, 0, 1, 1, 1.0, 0.7071067811865475},
      {"255 to 0, horizontal", 0, 0, 1, 0, 1.0, 0.6088999080397138},
      {"0 to 255, horizontal", 1, 0, 0, 0, 1.0, 0.6088999080397138},
      {"255 to 0, diagonal", 0, 1, 1, 0, 1.0, 0.4305572540387468},
      {"0 to 255, diagonal", 1, 0, 0, 1, 1.0, 0.4305572540387468},
      {"64 to 0, sigma 0.25", 2, 0, 1, 0, 0.25, 0.6065306597126334},
      {"64 to 0, sigma -0.25", 2, 0, 1, 0, -0.25, 0.6065306597126334},
      {"outside right", 2, 0, 3, 0, 1.0, 0.0},
      {"outside left", 0, 0, -1, 0, 1.0, 0.0},
      {"outside top", 0, 1, 0, 2, 1.0, 0.0},
      {"outside bottom", 0, 0, 1, -1, 1.0, 0.0},
      {"sigma 0, equal", 0, 0, 0, 1, 0.0, 1.0},
      {"sigma 0, equal diagonal", 0, 0, 1, 1, 0.0, 0.7071067811865475},
      {"sigma 0, different", 0, 0, 1, 0, 0.0, 0.0},
      {"2 sigma^2 underflows, equal", 0, 0, 0, 1, 1e-170, 1.0},
      {"2 sigma^2 underflows, different", 0, 0, 1, 0, 1e-170, 0.0},
  };
  for (const auto& c : cases) {
    const double p = boundaryPenalty(grey.get(), c.x1, c.y1, c.x2, c.y2, c.sigma);
    EXPECT_EQ(p, c.expected) << c.what;
  }
}

TEST(BoundaryTable, EveryEntryEqualsTheFormula) {
  for (double sigma : {1.0, 0.25, 3.7, 1e-3, 0.0, 250.0}) {
    const BoundaryTable table(sigma);
    for (int d = -255; d <= 255; ++d) {
      for (int dist2 : {1, 2}) {
        const double dd = double(d) / 256;
        // The zero case is split off because d = 0 would otherwise divide 0 by 0 and give NaN.
        const double direct = (2 * sigma * sigma == 0)
                                  ? (d == 0 ? 1 / std::sqrt(double(dist2)) : 0.0)
                                  : std::exp(-dd * dd / (2 * sigma * sigma)) /
                                        std::sqrt(double(dist2));
        ASSERT_EQ(table.penalty(d, dist2 == 2), direct) << sigma << " " << d << " " << dist2;
        ASSERT_TRUE(std::isfinite(direct));
      }
    }
  }
}

TEST(ConstantK, Values) {
  // An inner pixel of a uniform image sums 4 + 4 / sqrt 2 = 6.828; in a 2x2 image each pixel has
  // two straight neighbours and one diagonal, 2.707.
  const struct {
    const char* what;
    int32_t width, height;
    double expected;
  } cases[] = {
      {"uniform 3x3", 3, 3, 6.828427124746192},
      {"uniform 5x4", 5, 4, 6.828427124746192},
      {"uniform 2x2", 2, 2, 2.7071067811865475},
      {"1x1", 1, 1, 0.0},
      {"no pixels", 0, 0, 0.0},
      {"no rows", 4, 0, 0.0},
  };
  for (const auto& c : cases) {
    ImagePtr grey = plane(c.width, c.height, std::vector<uint8_t>(size_t(c.width * c.height), 90));
    EXPECT_EQ(constantK(grey.get(), 1.0), c.expected) << c.what;
  }
}

TEST(ConstantK, IsTheLargestNeighbourSumInTheGivenOrder) {
  // Random images against a direct evaluation of every pixel's sum.
  uint32_t state = 12345;
  // The fixed seed makes a failing trial repeatable. Callers shift the low bits away, as those of
  // such a generator repeat after short periods.
  auto next = [&state]() { return state = state * 1103515245u + 12345u; };
  for (int trial = 0; trial < 50; ++trial) {
    const int32_t w = 1 + int32_t(next() >> 16) % 6;
    const int32_t h = 1 + int32_t(next() >> 16) % 6;
    std::vector<uint8_t> values(size_t(w * h));
    for (uint8_t& v : values) v = uint8_t(next() >> 20);
    ImagePtr grey = plane(w, h, values);
    // Sigma falls in 0.05 to 0.55, so the zero case does not arise here.
    const double sigma = 0.05 + double(next() >> 16) / 65536.0 * 0.5;
    double k = 0;
    for (int32_t x = 0; x < w; ++x) {
      for (int32_t y = 0; y < h; ++y) {
        double s = 0;
        // Straight neighbours come first, then diagonals: rounding depends on the order of
        // addition, and the sums are compared exactly.
        const int32_t n[8][2] = {{x - 1, y},     {x + 1, y},     {x, y + 1},     {x, y - 1},
                                 {x - 1, y - 1}, {x + 1, y - 1}, {x + 1, y + 1}, {x - 1, y + 1}};
        for (const auto& q : n) s += boundaryPenalty(grey.get(), x, y, q[0], q[1], sigma);
        if (s > k) k = s;
      }
    }
    EXPECT_EQ(constantK(grey.get(), sigma), k) << "trial " << trial;
  }
}

}  // namespace
