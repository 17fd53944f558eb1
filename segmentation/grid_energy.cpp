#include "segmentation/grid_energy.h"

#include "segmentation/seed_histogram.h"

namespace {

// The terminal weights (source, sink) of one pixel, as addUnaryCost books
// them: an object seed pays the seed cost for label 0, a background seed for
// label 1, a free pixel its region costs.
struct Terminals {
  int32_t source;
  int32_t sink;
};

Terminals terminalsOf(int grey, int seed, const SegmentationCosts& costs) {
  if (seed == OBJECT_SEED) return {0, costs.seed};
  if (seed == BACKGROUND_SEED) return {costs.seed, 0};
  return {costs.objectCost[grey], costs.backgroundCost[grey]};
}

}  // namespace

int64_t gridEnergyBytes(int32_t width, int32_t height) {
  return GridGraph::bytesFor(width, height);
}

std::unique_ptr<GridGraph> buildGridEnergy(const Image* luminance, const Image* seeds,
                                           const SegmentationCosts& costs) {
  const int32_t width = luminance->width;
  const int32_t height = luminance->height;
  std::unique_ptr<GridGraph> grid = GridGraph::create(width, height);
  if (grid == nullptr) return nullptr;
  const uint8_t* grey = luminance->pixels;
  const uint8_t* seed = seeds->pixels;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) {
    const Terminals t = terminalsOf(grey[i], seed[i], costs);
    // Region costs stay within +-(2^31 - 1) and share a sign, seed costs
    // are small: the residual always fits.
    if (!grid->addTerminalWeights(i, t.source, t.sink)) return nullptr;
  }

  // One pair per unordered pair of 8-neighbours, the cost taken from the
  // first pixel to the second as in the general graph. Pair costs are at
  // most COST_SCALE (1000), within the grid's 16-bit pair capacity.
  static_assert(COST_SCALE <= GridGraph::MAX_PAIR_CAPACITY, "pair costs must fit 16 bits");
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = grey + size_t(width) * size_t(y);
    const uint8_t* above = y + 1 < height ? row + width : nullptr;
    for (int32_t x = 0; x < width; ++x) {
      if (x + 1 < width) {
        const int32_t w = costs.pair(row[x], row[x + 1], false);
        grid->setEdge(x, y, GridGraph::RIGHT, w, w);
      }
      if (above == nullptr) continue;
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

bool updateGridTerminals(GridGraph* grid, const Image* luminance, const Image* oldSeeds,
                         const SegmentationCosts& oldCosts, const Image* newSeeds,
                         const SegmentationCosts& newCosts) {
  const size_t n = size_t(luminance->width) * size_t(luminance->height);
  const uint8_t* grey = luminance->pixels;
  for (size_t i = 0; i < n; ++i) {
    const Terminals before = terminalsOf(grey[i], oldSeeds->pixels[i], oldCosts);
    const Terminals after = terminalsOf(grey[i], newSeeds->pixels[i], newCosts);
    if (!grid->addTerminalWeights(i, int64_t(after.source) - before.source,
                                  int64_t(after.sink) - before.sink)) {
      return false;
    }
  }
  return true;
}

Image* makeGridMaskImage(const GridGraph& grid) {
  Image* mask = createImage(IMAGE_RGBA, grid.width(), grid.height());
  if (mask == nullptr) return nullptr;
  const size_t n = size_t(grid.width()) * size_t(grid.height());
  uint8_t* dst = mask->pixels;
  for (size_t i = 0; i < n; ++i, dst += 4) {
    const uint8_t v = grid.segmentOf(i) == GridGraph::SINK ? 255 : 0;
    dst[0] = dst[1] = dst[2] = dst[3] = v;
  }
  return mask;
}
