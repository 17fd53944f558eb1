#include "segmentation/colour_energy.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "image/test_images.h"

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

TEST(ColourEnergy, RegionTerminalsPutTheDifferenceOnOneSideAndClampIt) {
  EXPECT_EQ(regionTerminals(0.5, 2.0).source, PAIR_SCALE);
  EXPECT_EQ(regionTerminals(0.5, 2.0).sink, 0);
  EXPECT_EQ(regionTerminals(0.5, -2.0).source, 0);
  EXPECT_EQ(regionTerminals(0.5, -2.0).sink, PAIR_SCALE);
  EXPECT_EQ(regionTerminals(1e300, 1e300).source, REGION_COST_LIMIT);
  EXPECT_EQ(regionTerminals(-1e300, 1e300).sink, REGION_COST_LIMIT);
  EXPECT_EQ(regionTerminals(0.0, 1e300).source, 0);
}

}  // namespace
