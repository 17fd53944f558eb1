#include "segmentation/colour_energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "image/test_images.h"
#include "testsupport/random.h"

namespace {

// Two columns of black and white under one row of grey: every kind of pair.
ImagePtr picture() {
  return makeTestImage(IMAGE_RGB, 2, 2, {0, 0, 0, 255, 255, 255, 10, 20, 30, 10, 20, 30});
}

// The grid of a picture's pair costs, with no terminal weights: each
// arc's residual is its pair's cost.
std::unique_ptr<GridGraph> pairGrid(const Image* image, const PairCosts& pairs) {
  const size_t n = size_t(image->width) * size_t(image->height);
  static const Terminals kNone{0, 0};
  const std::vector<uint8_t> free(n, 0);
  const std::vector<uint32_t> colour(n, 0);
  return buildColourGrid(ColourPicture(image), pairs,
                         ColourTerminals{free.data(), colour.data(), &kNone});
}

int32_t labDistance(const Image* image, size_t i, size_t j) {
  const uint8_t* p = image->pixels + 3 * i;
  const uint8_t* q = image->pixels + 3 * j;
  return squaredLabDistance(labOfRgb(p[0], p[1], p[2]), labOfRgb(q[0], q[1], q[2]));
}

// The largest costs are PAIR_SCALE and its diagonal share: each pair's two
// residuals, which sum to twice its cost, fit the grid's 16 bits.
TEST(ColourEnergy, PairCostsStayWithinTheGridsBound) {
  ImagePtr image = picture();
  PairCosts flat;
  ASSERT_TRUE(flat.fix(1e9));
  std::unique_ptr<GridGraph> grid = pairGrid(image.get(), flat);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(0, GridGraph::RIGHT), PAIR_SCALE);
  EXPECT_EQ(grid->residual(1, GridGraph::UP), PAIR_SCALE);
  EXPECT_EQ(grid->residual(0, GridGraph::UP_RIGHT), 23170);
  EXPECT_EQ(grid->residual(1, GridGraph::UP_LEFT), 23170);
  EXPECT_LE(2 * int32_t(PAIR_SCALE), 65535);
  EXPECT_GT(COLOUR_SEED_COST, 4 * PAIR_SCALE + 4 * 23170);
  // Outside neighbours cost nothing.
  EXPECT_EQ(grid->residual(1, GridGraph::RIGHT), 0);
  EXPECT_EQ(grid->residual(2, GridGraph::UP), 0);
  // A flat picture measures no contrast: every pair costs fully.
  ImagePtr grey = makeTestImage(IMAGE_RGB, 3, 2, std::vector<uint8_t>(18, 7));
  PairCosts measured;
  ASSERT_TRUE(measured.measure(ColourPicture(grey.get())));
  grid = pairGrid(grey.get(), measured);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(0, GridGraph::RIGHT), PAIR_SCALE);
  EXPECT_EQ(grid->residual(0, GridGraph::UP_RIGHT), 23170);
}

// A given sigma: exp(-d / (2 (100 sigma)^2)), d in units of L*a*b*, within
// the table's step; sigma 0: only equal colours cost.
TEST(ColourEnergy, AGivenSigmaScalesTheLabDistanceByAHundred) {
  ImagePtr image = picture();
  PairCosts pairs;
  ASSERT_TRUE(pairs.fix(0.0));
  std::unique_ptr<GridGraph> grid = pairGrid(image.get(), pairs);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(0, GridGraph::RIGHT), 0);
  EXPECT_EQ(grid->residual(2, GridGraph::RIGHT), PAIR_SCALE);
  EXPECT_EQ(grid->residual(0, GridGraph::UP_RIGHT), 0);
  for (const double sigma : {0.1, 0.3, 2.0}) {
    SCOPED_TRACE(sigma);
    ASSERT_TRUE(pairs.fix(sigma));
    grid = pairGrid(image.get(), pairs);
    ASSERT_NE(grid, nullptr);
    for (const size_t i : {size_t(0), size_t(1)}) {
      const double d = labDistance(image.get(), i, i + 2) / double(LAB_STEPS * LAB_STEPS);
      const double e = std::exp(-d / (2 * (100 * sigma) * (100 * sigma)));
      // Half a step of 1/1024 in the exponent, and the rounding.
      EXPECT_NEAR(grid->residual(i, GridGraph::UP), PAIR_SCALE * e, PAIR_SCALE * e / 2048 + 1);
    }
  }
}

// A pixel's beta from a brute-force count: m over the pairs of the
// sampled pixels, l over those whose lower left pixel lies in the 3 x 3
// blocks around each block, clamped; each block's beta interpolated
// between block centres.
std::vector<double> referenceBeta(const Image* image) {
  const int32_t w = image->width, h = image->height;
  const int32_t side = std::max<int32_t>(1, std::max(w, h) / CONTRAST_BLOCK_DIVISOR);
  const int32_t stride = std::max<int32_t>(1, side / CONTRAST_SAMPLES);
  const int32_t across = (w + side - 1) / side, down = (h + side - 1) / side;
  std::vector<double> sum(size_t(across) * size_t(down)), count(sum.size());
  double total = 0, pairs = 0;
  for (int32_t y = 0; y < h; y += stride) {
    for (int32_t x = 0; x < w; x += stride) {
      const size_t b = size_t(x / side) + size_t(across) * size_t(y / side);
      const size_t i = size_t(x) + size_t(w) * size_t(y);
      auto add = [&](size_t p, size_t q) {
        sum[b] += labDistance(image, p, q);
        ++count[b];
        total += labDistance(image, p, q);
        ++pairs;
      };
      if (x + 1 < w) add(i, i + 1);
      if (y + 1 < h) add(i, i + size_t(w));
      if (x + 1 < w && y + 1 < h) {
        add(i, i + size_t(w) + 1);
        add(i + 1, i + size_t(w));
      }
    }
  }
  const double m = pairs == 0 ? 0 : total / pairs;
  std::vector<double> local(sum.size());
  for (int32_t by = 0; by < down; ++by) {
    for (int32_t bx = 0; bx < across; ++bx) {
      double s = 0, c = 0;
      for (int32_t v = by - 1; v <= by + 1; ++v) {
        for (int32_t u = bx - 1; u <= bx + 1; ++u) {
          if (u < 0 || v < 0 || u >= across || v >= down) continue;
          s += sum[size_t(u) + size_t(across) * size_t(v)];
          c += count[size_t(u) + size_t(across) * size_t(v)];
        }
      }
      const double l = std::min(std::max(c == 0 ? m : s / c, m / 16), 16 * m);
      local[size_t(bx) + size_t(across) * size_t(by)] = 1 / (2 * std::sqrt(m * l));
    }
  }
  std::vector<double> beta(size_t(w) * size_t(h), 0);
  if (m == 0) return beta;
  auto at = [&](int32_t u, int32_t v) {
    u = std::min(std::max(u, 0), across - 1);
    v = std::min(std::max(v, 0), down - 1);
    return local[size_t(u) + size_t(across) * size_t(v)];
  };
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const double fx = (x + 0.5) / side - 0.5, fy = (y + 0.5) / side - 0.5;
      const int32_t x0 = int32_t(std::floor(fx)), y0 = int32_t(std::floor(fy));
      const double ax = fx - x0, ay = fy - y0;
      beta[size_t(x) + size_t(w) * size_t(y)] =
          (1 - ay) * ((1 - ax) * at(x0, y0) + ax * at(x0 + 1, y0)) +
          ay * ((1 - ax) * at(x0, y0 + 1) + ax * at(x0 + 1, y0 + 1));
    }
  }
  return beta;
}

// Pictures large enough to be split between cores and to sample their
// contrast (every other pixel, every third), and thin ones: each pixel's
// beta is the brute-force one (the sums do not depend on the split), and
// every arc of the grid carries the cost of its own pair (rows meet where
// the parts do).
TEST(ColourEnergy, EveryArcCarriesItsPairsCostOnPicturesOfAnyShape) {
  struct Shape {
    int32_t width, height;
  };
  testsupport::Random random{11};
  for (const Shape shape :
       {Shape{1, 1}, Shape{7, 1}, Shape{1, 7}, Shape{40, 33}, Shape{1100, 300}, Shape{1600, 1400}}) {
    SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height));
    const size_t n = size_t(shape.width) * size_t(shape.height);
    std::vector<uint8_t> rgb(3 * n);
    // Runs of near colours with jumps, calmer towards the bottom, so that
    // costs and the local contrast vary.
    for (size_t i = 0; i < rgb.size(); ++i) {
      const size_t y = i / 3 / size_t(shape.width);
      const int spread = y * 4 < size_t(shape.height) ? 64 : 8;
      rgb[i] = uint8_t(random.below(spread) + (i / 3 % 5) * 30);
    }
    ImagePtr image = makeTestImage(IMAGE_RGB, shape.width, shape.height, rgb);
    const ColourPicture colours(image.get());
    PairCosts pairs;
    ASSERT_TRUE(pairs.measure(colours));
    const std::vector<double> beta = referenceBeta(image.get());
    std::vector<PairCosts::Row> rows(size_t(shape.height));
    for (int32_t y = 0; y < shape.height; ++y) {
      pairs.readRow(colours, y, &rows[size_t(y)]);
      for (int32_t x = 0; x < shape.width; ++x) {
        const double b = beta[size_t(x) + size_t(shape.width) * size_t(y)];
        // The row holds half of it, in steps of 1/1024.
        ASSERT_NEAR(rows[size_t(y)].beta[size_t(x)], b * 512, b * 512 * 1e-12) << x << "," << y;
      }
    }

    // Every arc against cost(): with the measured contrast, and with given
    // sigmas, 0 among them (beta infinite: only equal colours cost) and
    // one so small that most pairs fall past the table.
    auto checkArcs = [&](const PairCosts& costs) {
      for (int32_t y = 0; y < shape.height; ++y) costs.readRow(colours, y, &rows[size_t(y)]);
      std::unique_ptr<GridGraph> grid = pairGrid(image.get(), costs);
      ASSERT_NE(grid, nullptr);
      for (int32_t y = 0; y < shape.height; ++y) {
        for (int32_t x = 0; x < shape.width; ++x) {
          for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
            const int32_t u = x + GridGraph::DX[d], v = y + GridGraph::DY[d];
            const bool inside = u >= 0 && u < shape.width && v >= 0 && v < shape.height;
            const int expected =
                inside ? costs.cost(d >= GridGraph::UP_RIGHT, rows[size_t(y)], x, rows[size_t(v)], u)
                       : 0;
            ASSERT_EQ(grid->residual(size_t(x) + size_t(shape.width) * size_t(y), d), expected)
                << x << "," << y << " direction " << d;
          }
        }
      }
    };
    checkArcs(pairs);
    for (const double sigma : {0.0, 0.004, 0.3}) {
      SCOPED_TRACE(sigma);
      PairCosts fixed;
      ASSERT_TRUE(fixed.fix(sigma));
      checkArcs(fixed);
    }
  }
}

// A resumed grid told each colour's change of terminals ends as one told
// the old and the new terminals, and with the flow of a grid built anew.
TEST(ColourEnergy, ColourChangeUpdatesTheGridAsTheTerminalsDo) {
  testsupport::Random random{17};
  const int32_t width = 29, height = 17;
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint8_t> rgb(3 * n), seeds(n);
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(random.below(4) * 60);
  for (size_t i = 0; i < n; ++i) {
    const int kind = random.below(6);
    seeds[i] = kind == 0 ? OBJECT_SEED : kind == 1 ? BACKGROUND_SEED : 0;
  }
  ImagePtr image = makeTestImage(IMAGE_RGB, width, height, rgb);
  const ColourPicture picture(image.get());
  Palette palette;
  ASSERT_TRUE(makePalette(picture, &palette));
  PairCosts table;
  ASSERT_TRUE(table.measure(picture));
  const size_t colours = palette.colours.size();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Terminals> before(colours), after(colours), change(colours);
    for (size_t k = 0; k < colours; ++k) {
      before[k] = regionTerminals(1.0, (random.below(2001) - 1000) / 10.0);
      // Some colours keep their terminals.
      after[k] = random.below(3) == 0 ? before[k]
                                      : regionTerminals(1.0, (random.below(2001) - 1000) / 10.0);
      change[k] = Terminals{after[k].source - before[k].source, after[k].sink - before[k].sink};
    }
    const ColourTerminals old{seeds.data(), palette.index.data(), before.data()};
    const ColourTerminals now{seeds.data(), palette.index.data(), after.data()};
    std::unique_ptr<GridGraph> told = buildColourGrid(picture, table, old);
    std::unique_ptr<GridGraph> changed = buildColourGrid(picture, table, old);
    std::unique_ptr<GridGraph> fresh = buildColourGrid(picture, table, now);
    ASSERT_TRUE(told != nullptr && changed != nullptr && fresh != nullptr);
    ASSERT_EQ(told->maxFlow(), changed->maxFlow());
    setGridTerminalUpdate(told.get(), old, now);
    setGridColourChange(changed.get(), ColourChange{seeds.data(), palette.index.data(),
                                                    change.data()});
    const int64_t flow = told->maxFlow();
    EXPECT_EQ(changed->maxFlow(), flow);
    EXPECT_EQ(fresh->maxFlow(), flow);
    for (size_t i = 0; i < n; ++i) {
      ASSERT_EQ(changed->segmentOf(i), told->segmentOf(i)) << i;
    }
  }
}

// The same step between two calm greys costs less beside calm
// neighbourhoods than beside busy ones, where differences like it are
// common; the whole picture's contrast alone would price both alike.
TEST(ColourEnergy, AnEdgeInACalmNeighbourhoodCostsLessThanInABusyOne) {
  const int32_t w = 128, h = 32;
  std::vector<uint8_t> rgb(size_t(3) * w * h);
  testsupport::Random random{5};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Left: noise of +-40 levels; right: calm. A step of 30 levels down
      // the middle of each half.
      const int base = (x % 64) < 32 ? 100 : 130;
      const int value = x < 64 ? base + random.in(-40, 40) : base;
      for (int c = 0; c < 3; ++c) rgb[3 * (size_t(x) + size_t(w) * y) + size_t(c)] = uint8_t(value);
    }
  }
  // The busy half's step, drawn clean on row 16 so that it equals the calm one.
  for (int32_t x = 30; x < 34; ++x) {
    for (int c = 0; c < 3; ++c) {
      rgb[3 * (size_t(x) + size_t(w) * 16) + size_t(c)] = uint8_t(x < 32 ? 100 : 130);
    }
  }
  ImagePtr image = makeTestImage(IMAGE_RGB, w, h, rgb);
  PairCosts pairs;
  ASSERT_TRUE(pairs.measure(ColourPicture(image.get())));
  std::unique_ptr<GridGraph> grid = pairGrid(image.get(), pairs);
  ASSERT_NE(grid, nullptr);
  const int32_t busy = grid->residual(size_t(31) + size_t(w) * 16, GridGraph::RIGHT);
  const int32_t calm = grid->residual(size_t(95) + size_t(w) * 16, GridGraph::RIGHT);
  EXPECT_LT(calm * 4, busy) << calm << " " << busy;
  PairCosts fixed;
  ASSERT_TRUE(fixed.fix(0.2));
  grid = pairGrid(image.get(), fixed);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(size_t(31) + size_t(w) * 16, GridGraph::RIGHT),
            grid->residual(size_t(95) + size_t(w) * 16, GridGraph::RIGHT));
}

TEST(ColourEnergy, RegionTerminalsPutTheDifferenceOnOneSideAndClampIt) {
  EXPECT_EQ(regionTerminals(0.5, 2.0).source, PAIR_SCALE);
  EXPECT_EQ(regionTerminals(0.5, 2.0).sink, 0);
  EXPECT_EQ(regionTerminals(0.5, -2.0).source, 0);
  EXPECT_EQ(regionTerminals(0.5, -2.0).sink, PAIR_SCALE);
  EXPECT_EQ(regionTerminals(1e300, 1e300).source, REGION_COST_LIMIT);
  EXPECT_EQ(regionTerminals(-1e300, 1e300).sink, REGION_COST_LIMIT);
  EXPECT_EQ(regionTerminals(0.0, 1e300).source, 0);
}

// Rounded as std::lround would: halves away from zero, and the doubles
// just either side of them to the nearer integer.
TEST(ColourEnergy, RegionTerminalsRoundAsLround) {
  auto expected = [](double lambda, double difference) {
    const double cost = std::min(double(REGION_COST_LIMIT),
                                 std::max(-double(REGION_COST_LIMIT),
                                          lambda * difference * double(PAIR_SCALE)));
    return std::lround(cost);
  };
  std::vector<double> costs;
  for (const double whole : {0.0, 1.0, 2.0, 7.0, 1e3, 123456.0, double(REGION_COST_LIMIT) - 1, 3e8}) {
    for (const double cost : {whole, whole + 0.5, whole + 0.25, whole + 0.75}) {
      for (const double sign : {1.0, -1.0}) {
        const double c = sign * cost;
        costs.insert(costs.end(), {c, std::nextafter(c, INFINITY), std::nextafter(c, -INFINITY)});
      }
    }
  }
  testsupport::Random random{5};
  for (int k = 0; k < 1000; ++k) {
    costs.push_back((double(random.below(1 << 20)) - double(1 << 19)) / 64.0);
  }
  for (const double lambda : {1.0, 0.035, 3.0}) {
    for (const double cost : costs) {
      const double difference = cost / double(PAIR_SCALE);
      const long want = expected(lambda, difference);
      const Terminals t = regionTerminals(lambda, difference);
      ASSERT_EQ(t.source - t.sink, want) << lambda << " " << difference;
      ASSERT_TRUE(t.source == 0 || t.sink == 0);
    }
  }
}

}  // namespace
