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

TEST(ColourEnergy, ContrastBetaIsOneOverTwiceTheMeanSquaredDifference) {
  ImagePtr image = picture();
  // Pairs: right 3 * 255^2 and 0; up 10^2 + 20^2 + 30^2 = 1400 and
  // 245^2 + 235^2 + 225^2 = 165875; rising (0,0)-(1,1) 1400... the same two.
  const double sum = 3.0 * 255 * 255 + 0 + 1400 + 165875 + 165875 + 1400;
  EXPECT_EQ(contrastBeta(ColourPicture(image.get())), 6 / (2 * sum));
  ImagePtr flat = makeTestImage(IMAGE_RGB, 3, 1, std::vector<uint8_t>(9, 7));
  EXPECT_EQ(contrastBeta(ColourPicture(flat.get())), 0.0);
  ImagePtr one = makeTestImage(IMAGE_RGB, 1, 1, {1, 2, 3});
  EXPECT_EQ(contrastBeta(ColourPicture(one.get())), 0.0);
}

// The contrast of pictures of one, three and four channels against the
// sum over every pair of 8-neighbours, taken pixel by pixel: shapes of one
// row or column, and rows longer than the sum's 32-bit parts.
TEST(ColourEnergy, ContrastBetaOfEveryLayoutIsTheSumOverPairs) {
  struct Shape {
    int32_t width, height;
    bool extreme;  // black and white in turn: the largest differences
  };
  testsupport::Random random{3};
  for (const Shape shape : {Shape{1, 1, false}, Shape{5, 1, false}, Shape{1, 5, false},
                            Shape{2, 2, true}, Shape{37, 23, false}, Shape{30001, 3, true},
                            Shape{30001, 2, false}}) {
    for (const int32_t type : {IMAGE_LUMINANCE, IMAGE_RGB, IMAGE_RGBA}) {
      const int channels = type == IMAGE_LUMINANCE ? 1 : type == IMAGE_RGB ? 3 : 4;
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + ", " +
                   std::to_string(channels) + " channels");
      const size_t n = size_t(shape.width) * size_t(shape.height);
      std::vector<uint8_t> bytes(n * size_t(channels));
      for (size_t i = 0; i < bytes.size(); ++i) {
        const size_t pixel = i / size_t(channels);
        const size_t x = pixel % size_t(shape.width), y = pixel / size_t(shape.width);
        bytes[i] = shape.extreme ? uint8_t((x + y) % 2 != 0 ? 255 : 0) : uint8_t(random.below(256));
      }
      ImagePtr image = makeTestImage(type, shape.width, shape.height, bytes);
      const ColourPicture picture(image.get());
      uint64_t sum = 0, pairs = 0;
      for (int32_t y = 0; y < shape.height; ++y) {
        for (int32_t x = 0; x < shape.width; ++x) {
          for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
            const int32_t u = x + GridGraph::DX[d], v = y + GridGraph::DY[d];
            if (u < 0 || u >= shape.width || v < 0 || v >= shape.height) continue;
            const uint8_t* p = picture.at(size_t(x) + size_t(shape.width) * size_t(y));
            const uint8_t* q = picture.at(size_t(u) + size_t(shape.width) * size_t(v));
            for (const int c : {0, picture.green, picture.blue}) {
              const int e = int(p[c]) - int(q[c]);
              sum += uint64_t(e * e);
            }
            ++pairs;
          }
        }
      }
      // Each pair was counted from both ends.
      const double beta = sum == 0 ? 0.0 : double(pairs / 2) / (2 * double(sum / 2));
      EXPECT_EQ(contrastBeta(picture), beta);
    }
  }
}

// The grid a 2 x 2 picture's pair costs build, with no terminal weights:
// each arc's residual is its pair's cost.
std::unique_ptr<GridGraph> pairGrid(const Image* image, double beta) {
  PairCostTable table;
  if (!makePairCostTable(beta, &table)) return nullptr;
  static const uint8_t kFree[4] = {0, 0, 0, 0};
  static const uint32_t kColour[4] = {0, 0, 0, 0};
  static const Terminals kNone{0, 0};
  return buildColourGrid(ColourPicture(image), table, ColourTerminals{kFree, kColour, &kNone});
}

// The largest costs are PAIR_SCALE and its diagonal share: each pair's two
// residuals, which sum to twice its cost, fit the grid's 16 bits.
TEST(ColourEnergy, PairCostsStayWithinTheGridsBound) {
  ImagePtr image = picture();
  std::unique_ptr<GridGraph> grid = pairGrid(image.get(), 0.0);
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

  // sigma 0: only equal colours cost.
  grid = pairGrid(image.get(), betaOfSigma(0.0));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(0, GridGraph::RIGHT), 0);
  EXPECT_EQ(grid->residual(2, GridGraph::RIGHT), PAIR_SCALE);
  // A given sigma scales differences by 1/256, as the grey model does.
  grid = pairGrid(image.get(), betaOfSigma(0.5));
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->residual(0, GridGraph::UP),
            std::lround(PAIR_SCALE * std::exp(-1400.0 / (2 * 0.25 * 65536))));
}

// Pictures large enough to be split between cores, and thin ones: the
// contrast is the serial mean, and every arc of the grid carries the cost
// of its own pair (rows meet where the parts do).
TEST(ColourEnergy, EveryArcCarriesItsPairsCostOnPicturesOfAnyShape) {
  struct Shape {
    int32_t width, height;
  };
  testsupport::Random random{11};
  for (const int32_t type : {IMAGE_RGB, IMAGE_LUMINANCE, IMAGE_RGBA}) {
    for (const Shape shape : {Shape{1, 1}, Shape{7, 1}, Shape{1, 7}, Shape{1030, 1100}}) {
      const int channels = type == IMAGE_LUMINANCE ? 1 : type == IMAGE_RGB ? 3 : 4;
      SCOPED_TRACE(std::to_string(shape.width) + "x" + std::to_string(shape.height) + ", " +
                   std::to_string(channels) + " channels");
      const size_t n = size_t(shape.width) * size_t(shape.height);
      std::vector<uint8_t> rgb(size_t(channels) * n);
      // Runs of near colours with jumps, so that costs vary.
      for (size_t i = 0; i < rgb.size(); ++i) {
        rgb[i] = uint8_t(random.below(8) + (i / size_t(channels) % 5) * 40);
      }
      ImagePtr image = makeTestImage(type, shape.width, shape.height, rgb);
      const ColourPicture colours(image.get());
      auto difference = [&](int32_t x, int32_t y, int32_t u, int32_t v) {
        const uint8_t* p = colours.at(size_t(x) + size_t(shape.width) * size_t(y));
        const uint8_t* q = colours.at(size_t(u) + size_t(shape.width) * size_t(v));
        int d = 0;
        for (const int c : {0, colours.green, colours.blue}) {
          const int e = int(p[c]) - int(q[c]);
          d += e * e;
        }
        return d;
      };
      uint64_t sum = 0, pairs = 0;
      for (int32_t y = 0; y < shape.height; ++y) {
        for (int32_t x = 0; x < shape.width; ++x) {
          for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
            const int32_t u = x + GridGraph::DX[d], v = y + GridGraph::DY[d];
            if (u < 0 || u >= shape.width || v < 0 || v >= shape.height) continue;
            sum += uint64_t(difference(x, y, u, v));
            ++pairs;
          }
        }
      }
      // Each pair was counted from both ends.
      const double beta = sum == 0 ? 0.0 : double(pairs / 2) / (2 * double(sum / 2));
      ASSERT_EQ(contrastBeta(colours), beta);

      PairCostTable table;
      ASSERT_TRUE(makePairCostTable(beta, &table));
      const std::vector<uint8_t> free(n, 0);
      const std::vector<uint32_t> palette(n, 0);
      const Terminals none{0, 0};
      std::unique_ptr<GridGraph> grid =
          buildColourGrid(colours, table, ColourTerminals{free.data(), palette.data(), &none});
      ASSERT_NE(grid, nullptr);
      for (int32_t y = 0; y < shape.height; ++y) {
        for (int32_t x = 0; x < shape.width; ++x) {
          for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
            const int32_t u = x + GridGraph::DX[d], v = y + GridGraph::DY[d];
            const bool inside = u >= 0 && u < shape.width && v >= 0 && v < shape.height;
            const int expected = inside ? table.cost(d, difference(x, y, u, v)) : 0;
            ASSERT_EQ(grid->residual(size_t(x) + size_t(shape.width) * size_t(y), d), expected)
                << x << "," << y << " direction " << d;
          }
        }
      }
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
  PairCostTable table;
  ASSERT_TRUE(makePairCostTable(contrastBeta(picture), &table));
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
  const double limit = double(REGION_COST_LIMIT);
  for (const double whole : {0.0, 1.0, 2.0, 7.0, 1e3, 123456.0, limit - 1, 3e8}) {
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
