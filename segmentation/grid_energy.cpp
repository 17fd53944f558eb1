#include "segmentation/grid_energy.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "parallel/parallel.h"
#include "segmentation/seed_histogram.h"

namespace {

// How far ahead of the terminal update its nodes' loads are asked for: 128
// nodes, 4 KiB. On strokes' resumed cuts of a 1 MP picture, measured in
// turns with and without, the update took 0.8 to 0.9 of its time (32 to
// 256 nodes alike). The labels' pass, which only reads, gained nothing.
constexpr size_t kPrefetchNodes = 128;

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

// Fills rows [first, end) of the grid and returns the flow their terminal
// links book. False in *fits when a terminal residual leaves the 32-bit
// range.
int64_t fillRows(GridGraph* grid, const Image* luminance, const Image* seeds,
                 const SegmentationCosts& costs, int32_t first, int32_t end, bool releaseInputs,
                 bool* fits) {
  const int32_t width = luminance->width;
  const int32_t height = luminance->height;
  const size_t w = size_t(width);
  std::vector<GridGraph::NodeFill> fill(w);
  const int32_t* straight = costs.boundary[0] + 255;
  const int32_t* diagonal = costs.boundary[1] + 255;
  // The band before this one reads rows first - 1 and first: only rows from
  // first + 1 on are this band's alone to give back.
  size_t released = size_t(first + 1) * w;
  constexpr size_t kReleaseStep = size_t(256) << 10;
  int64_t flow = 0;
  for (int32_t y = first; y < end; ++y) {
    const uint8_t* row = luminance->pixels + w * size_t(y);
    const uint8_t* seed = seeds->pixels + w * size_t(y);
    const uint8_t* above = y + 1 < height ? row + w : nullptr;
    const uint8_t* below = y > 0 ? row - w : nullptr;
    for (size_t x = 0; x < w; ++x) {
      GridGraph::NodeFill& f = fill[x];
      const int g = row[x];
      const Terminals t = terminalsOf(g, seed[x], costs);
      // A fresh node books the part common to both links as flow and keeps
      // the rest, as addTerminalWeights does.
      const int64_t residual = int64_t(t.source) - t.sink;
      if (residual < -INT32_MAX || residual > INT32_MAX) *fits = false;
      f.terminal = int32_t(residual);
      flow += t.source < t.sink ? t.source : t.sink;
      // Each pair's cost is taken from its first pixel to its second, as
      // the general graph takes it; both arcs of a pair carry it.
      const bool left = x > 0, right = x + 1 < w;
      f.residual[GridGraph::RIGHT] = uint16_t(right ? straight[g - row[x + 1]] : 0);
      f.residual[GridGraph::LEFT] = uint16_t(left ? straight[row[x - 1] - g] : 0);
      if (above != nullptr) {
        f.residual[GridGraph::UP] = uint16_t(straight[g - above[x]]);
        f.residual[GridGraph::UP_RIGHT] = uint16_t(right ? diagonal[g - above[x + 1]] : 0);
        f.residual[GridGraph::UP_LEFT] = uint16_t(left ? diagonal[g - above[x - 1]] : 0);
      } else {
        f.residual[GridGraph::UP] = f.residual[GridGraph::UP_RIGHT] =
            f.residual[GridGraph::UP_LEFT] = 0;
      }
      if (below != nullptr) {
        f.residual[GridGraph::DOWN] = uint16_t(straight[below[x] - g]);
        f.residual[GridGraph::DOWN_LEFT] = uint16_t(left ? diagonal[below[x - 1] - g] : 0);
        f.residual[GridGraph::DOWN_RIGHT] = uint16_t(right ? diagonal[below[x + 1] - g] : 0);
      } else {
        f.residual[GridGraph::DOWN] = f.residual[GridGraph::DOWN_LEFT] =
            f.residual[GridGraph::DOWN_RIGHT] = 0;
      }
    }
    grid->fillRow(y, fill.data());
    // Rows below y are done with once row y is filled.
    const size_t done = size_t(y) * w;
    if (releaseInputs && done >= released + kReleaseStep) {
      releaseBytes(luminance, released, done);
      releaseBytes(seeds, released, done);
      released = done;
    }
  }
  return flow;
}

}  // namespace

void releaseBytes(const Image* plane, size_t begin, size_t end) {
#if defined(__SANITIZE_ADDRESS__)
  (void)plane;
  (void)begin;
  (void)end;
#else
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t from = (reinterpret_cast<uintptr_t>(plane->pixels) + begin + page - 1) / page * page;
  const uintptr_t to = (reinterpret_cast<uintptr_t>(plane->pixels) + end) / page * page;
  if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
#endif
}

bool fillGridRows(GridGraph* grid,
                  const std::function<int64_t(int32_t, int32_t, bool*)>& fill) {
  const int32_t width = grid->width();
  std::mutex lock;
  int64_t flow = 0;
  bool fits = true;
  bool noMemory = false;
  forEachPart(grid->height(), (int64_t(1) << 19) / width, 1, [&](int64_t first, int64_t end) {
    bool partFits = true;
    int64_t partFlow = 0;
    bool partMemory = true;
    try {
      partFlow = fill(int32_t(first), int32_t(end), &partFits);
    } catch (const std::bad_alloc&) {
      partMemory = false;
    }
    std::lock_guard<std::mutex> hold(lock);
    flow += partFlow;
    fits = fits && partFits;
    noMemory = noMemory || !partMemory;
  });
  if (!fits || noMemory) return false;
  grid->addFlow(flow);
  return true;
}

int64_t gridEnergyBytes(int32_t width, int32_t height) {
  return GridGraph::bytesFor(width, height);
}

std::unique_ptr<GridGraph> buildGridEnergy(const Image* luminance, const Image* seeds,
                                           const SegmentationCosts& costs, bool releaseInputs) {
  // Pair costs are at most COST_SCALE (1000), within the grid's 16-bit pair
  // capacity.
  static_assert(COST_SCALE <= GridGraph::MAX_PAIR_CAPACITY, "pair costs must fit 16 bits");
  const int32_t width = luminance->width;
  std::unique_ptr<GridGraph> grid = GridGraph::createUnfilled(width, luminance->height);
  if (grid == nullptr) return nullptr;
  // Region costs stay within +-(2^31 - 1) and share a sign, seed costs are
  // small: the residuals always fit.
  const bool filled = fillGridRows(grid.get(), [&](int32_t first, int32_t end, bool* fits) {
    return fillRows(grid.get(), luminance, seeds, costs, first, end, releaseInputs, fits);
  });
  if (!filled) return nullptr;
  if (releaseInputs) {
    // What the bands kept: the rows at their seams and their last steps.
    const size_t bytes = size_t(width) * size_t(luminance->height);
    releaseBytes(luminance, 0, bytes);
    releaseBytes(seeds, 0, bytes);
  }
  return grid;
}

void setGridTerminalUpdate(GridGraph* grid, const Image* luminance, const Image* oldSeeds,
                           const SegmentationCosts& oldCosts, const Image* newSeeds,
                           const SegmentationCosts& newCosts) {
  // A pixel whose seed stays changes by what its level's costs (a free
  // pixel) or the seed cost (a seed) changed: one table look-up, and none
  // of its node when that is nothing.
  struct LevelChange {
    int64_t source[256], sink[256];
    bool none[256];
    int64_t seed;
  };
  auto change = std::make_shared<LevelChange>();
  for (int g = 0; g < 256; ++g) {
    change->source[g] = int64_t(newCosts.objectCost[g]) - oldCosts.objectCost[g];
    change->sink[g] = int64_t(newCosts.backgroundCost[g]) - oldCosts.backgroundCost[g];
    change->none[g] = change->source[g] == 0 && change->sink[g] == 0;
  }
  change->seed = int64_t(newCosts.seed) - oldCosts.seed;
  grid->setTerminalUpdate([grid, grey = luminance->pixels, before = oldSeeds->pixels,
                           after = newSeeds->pixels, &oldCosts, &newCosts,
                           change](size_t first, size_t end, int64_t* flow) {
    const LevelChange& c = *change;
    // Summed in a register, not through *flow at every pixel.
    int64_t sum = 0;
    for (size_t i = first; i < end; ++i) {
      grid->prefetch(i + kPrefetchNodes);
      const int seed = after[i];
      int64_t source, sink;
      if (seed != before[i]) {
        const Terminals was = terminalsOf(grey[i], before[i], oldCosts);
        const Terminals is = terminalsOf(grey[i], seed, newCosts);
        source = int64_t(is.source) - was.source;
        sink = int64_t(is.sink) - was.sink;
      } else if (seed == OBJECT_SEED || seed == BACKGROUND_SEED) {
        if (c.seed == 0) continue;
        source = seed == OBJECT_SEED ? 0 : c.seed;
        sink = seed == OBJECT_SEED ? c.seed : 0;
      } else {
        const int g = grey[i];
        if (c.none[g]) continue;
        source = c.source[g];
        sink = c.sink[g];
      }
      if (!grid->addTerminalWeights(i, source, sink, &sum)) return false;
    }
    *flow += sum;
    return true;
  });
}

LabelBits gridLabels(const GridGraph& grid, Image* mask) {
  LabelBits labels;
  if (!labels.reset(grid.width(), grid.height())) return labels;
  const int64_t n = int64_t(grid.width()) * grid.height();
  uint64_t* words = labels.words();
  // Parts of whole words, so that no two threads write one word; each word
  // gathered in a register and stored once, its pixels' mask bytes beside.
  // A part of 2^17 nodes takes about 0.2 ms, starting its thread 0.03.
  forEachPart(n, int64_t(1) << 17, 64, [&](int64_t first, int64_t end) {
    for (int64_t w = first; w < end; w += 64) {
      const int64_t count = std::min<int64_t>(64, end - w);
      uint64_t word = 0;
      for (int64_t j = 0; j < count; ++j) {
        word |= uint64_t(grid.segmentOf(size_t(w + j)) == GridGraph::SINK) << j;
      }
      words[w >> 6] = word;
      if (mask == nullptr) continue;
      uint8_t* dst = mask->pixels + 4 * size_t(w);
      for (int64_t j = 0; j < count; ++j) {
        const uint32_t v = 0u - uint32_t((word >> j) & 1);
        std::memcpy(dst + 4 * j, &v, 4);
      }
    }
  });
  return labels;
}
