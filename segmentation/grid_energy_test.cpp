#include "segmentation/grid_energy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "image/test_images.h"
#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"

namespace {

// The grid as setEdge and addTerminalWeights build it, pair by pair: what
// the row-by-row fill must equal.
std::unique_ptr<GridGraph> pairByPair(const Image* luminance, const Image* seeds,
                                      const SegmentationCosts& costs) {
  const int32_t width = luminance->width, height = luminance->height;
  std::unique_ptr<GridGraph> grid = GridGraph::create(width, height);
  const uint8_t* grey = luminance->pixels;
  for (size_t i = 0; i < size_t(width) * size_t(height); ++i) {
    const int seed = seeds->pixels[i];
    if (seed == OBJECT_SEED) {
      grid->addTerminalWeights(i, 0, costs.seed);
    } else if (seed == BACKGROUND_SEED) {
      grid->addTerminalWeights(i, costs.seed, 0);
    } else {
      grid->addTerminalWeights(i, costs.objectCost[grey[i]], costs.backgroundCost[grey[i]]);
    }
  }
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = grey + size_t(width) * size_t(y);
    const uint8_t* above = row + width;
    for (int32_t x = 0; x < width; ++x) {
      if (x + 1 < width) {
        const int32_t w = costs.pair(row[x], row[x + 1], false);
        grid->setEdge(x, y, GridGraph::RIGHT, w, w);
      }
      if (y + 1 >= height) continue;
      const int32_t up = costs.pair(row[x], above[x], false);
      grid->setEdge(x, y, GridGraph::UP, up, up);
      if (x + 1 < width) {
        const int32_t rising = costs.pair(row[x], above[x + 1], true);
        grid->setEdge(x, y, GridGraph::UP_RIGHT, rising, rising);
        const int32_t falling = costs.pair(row[x + 1], above[x], true);
        grid->setEdge(x + 1, y, GridGraph::UP_LEFT, falling, falling);
      }
    }
  }
  return grid;
}

// Every residual, terminal and the booked flow, on thin, odd and (for two
// cores) banded pictures, with the inputs given back or kept.
TEST(GridEnergy, RowFillEqualsThePairByPairGrid) {
  testsupport::Random random{{16}};
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {1, 7}, {9, 1}, {2, 2}, {13, 11}, {1024, 1030}};
  for (const auto& size : sizes) {
    for (bool release : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) +
                   (release ? " released" : ""));
      const size_t n = size_t(size.width) * size_t(size.height);
      ImagePtr luminance(createImage(IMAGE_LUMINANCE, size.width, size.height));
      ImagePtr seeds(createImage(IMAGE_LUMINANCE, size.width, size.height));
      for (size_t i = 0; i < n; ++i) {
        luminance->pixels[i] = uint8_t(random.below(256));
        const int kind = random.below(10);
        seeds->pixels[i] = kind == 0 ? OBJECT_SEED : kind == 1 ? BACKGROUND_SEED : 0;
      }
      Histogram object, background;
      buildSeedHistograms(luminance.get(), seeds.get(), &object, &background);
      SegmentationCosts costs;
      ASSERT_TRUE(makeSegmentationCosts(luminance.get(), &object, &background, 1.5, 0.7, &costs));
      const std::unique_ptr<GridGraph> expected = pairByPair(luminance.get(), seeds.get(), costs);
      const std::unique_ptr<GridGraph> grid =
          buildGridEnergy(luminance.get(), seeds.get(), costs, release);
      ASSERT_NE(grid, nullptr);
      EXPECT_EQ(grid->flow(), expected->flow());
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(grid->terminalResidual(i), expected->terminalResidual(i)) << i;
        for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
          ASSERT_EQ(grid->residual(i, d), expected->residual(i, d)) << i << " direction " << d;
        }
      }
      if (n > 1000) continue;  // the cut of the small ones is enough
      EXPECT_EQ(grid->maxFlow(), expected->maxFlow());
      const LabelBits labels = gridLabels(*grid);
      ASSERT_FALSE(labels.empty());
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(labels.object(i), expected->segmentOf(i) == GridGraph::SINK) << i;
      }
      // The mask written in the same pass is the labels' mask.
      ImagePtr mask(createImage(IMAGE_RGBA, size.width, size.height));
      const LabelBits same = gridLabels(*grid, mask.get());
      ImagePtr expectedMask(makeMaskImage(labels));
      ASSERT_FALSE(same.empty());
      EXPECT_TRUE(std::equal(same.words(), same.words() + (n + 63) / 64, labels.words()));
      EXPECT_TRUE(std::equal(mask->pixels, mask->pixels + 4 * n, expectedMask->pixels));
    }
  }
}

}  // namespace
