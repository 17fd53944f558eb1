// The colour model's energy: lambda times the mixtures' costs -ln p(colour)
// plus, for every pair of 8-neighbours on opposite sides,
// exp(-beta |colour difference|^2) / distance. Costs are integers in units
// of 1 / PAIR_SCALE, the largest pair cost being PAIR_SCALE.
#ifndef MIRTEL_SEGMENTATION_COLOUR_ENERGY_H_
#define MIRTEL_SEGMENTATION_COLOUR_ENERGY_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "image/image.h"
#include "maxflow/grid_graph.h"
#include "segmentation/colour_model.h"
#include "segmentation/energy.h"
#include "segmentation/seed_histogram.h"

// The cost of separating two equal horizontal or vertical neighbours.
constexpr int32_t PAIR_SCALE = GridGraph::MAX_PAIR_CAPACITY;

// Larger than the sum of the pair costs of any pixel (4 of at most
// PAIR_SCALE, 4 diagonal ones of at most PAIR_SCALE / sqrt 2 rounded): a
// seed pays this for the wrong label, so no cut ever moves it.
constexpr int32_t COLOUR_SEED_COST = 4 * PAIR_SCALE + 4 * 23170 + 1;

// Region costs are clamped to +-REGION_COST_LIMIT: far beyond what any
// pixel's pair costs can outweigh, and small enough that a resumed grid's
// terminal residual, old flow included, stays within 32 bits.
constexpr int32_t REGION_COST_LIMIT = int32_t(1) << 28;

// 1 / (2 mean squared colour difference) over all pairs of 8-neighbours;
// 0 when every pair is equal (or there is no pair). The sum is taken in
// integers, so it is exact.
double contrastBeta(const ColourPicture& picture);

// beta for a given sigma: the colour difference is scaled by 1/256 as the
// grey model's is, so beta = 1 / (2 sigma^2 256^2); infinite for sigma 0.
double betaOfSigma(double sigma);

// The pair cost of every squared colour difference 0..3 * 255^2, for a
// horizontal or vertical pair and for a diagonal one.
struct PairCostTable {
  std::vector<uint16_t> straight, diagonal;
  // The cost of a pair in `direction` whose squared difference is d.
  uint16_t cost(int direction, int d) const {
    return direction < GridGraph::UP_RIGHT ? straight[size_t(d)] : diagonal[size_t(d)];
  }
};

// Fills *table for beta (>= 0, infinite: only equal colours cost). Returns
// false when memory cannot be had.
bool makePairCostTable(double beta, PairCostTable* table);

// A pixel's terminal weights: `source` is paid when it ends as object,
// `sink` when it ends as background.
struct Terminals {
  int32_t source;
  int32_t sink;
};

// Terminal weights of a free pixel whose object and background costs
// differ by `difference` (object minus background, in nats), with its
// smaller side 0: round(lambda * difference * PAIR_SCALE), clamped to
// REGION_COST_LIMIT. lambda is finite.
Terminals regionTerminals(double lambda, double difference);

// The terminal weights of every pixel: a seed's, which no cut moves, or
// those of the free pixel's colour, plus, with `frame`, the cost of its
// levels there: on its object side when positive, on its background side
// when negative.
struct ColourTerminals {
  const uint8_t* seeds;      // 255 object, 128 background, else free
  const uint32_t* palette;   // each pixel's colour
  const Terminals* colours;  // each colour's terminals when free
  const uint8_t* frame = nullptr;      // each free pixel's code in the frame
  const int32_t* frameCost = nullptr;  // per code
  Terminals operator()(size_t i) const {
    if (seeds[i] == OBJECT_SEED) return {0, COLOUR_SEED_COST};
    if (seeds[i] == BACKGROUND_SEED) return {COLOUR_SEED_COST, 0};
    Terminals t = colours[palette[i]];
    if (frame != nullptr) {
      const int32_t cost = frameCost[frame[i]];
      if (cost > 0) t.source = std::min(REGION_COST_LIMIT, t.source + cost);
      if (cost < 0) t.sink = std::min(REGION_COST_LIMIT, t.sink - cost);
    }
    return t;
  }
};

// The grid with these terminals and the pair costs of the picture's
// neighbours; null without memory.
std::unique_ptr<GridGraph> buildColourGrid(const ColourPicture& picture,
                                           const PairCostTable& pairs,
                                           const ColourTerminals& terminals);

// Has the grid's next maxFlow move its terminal weights from `before` to
// `after` as it takes each row, without touching its flow
// (GridGraph::setTerminalUpdate). What both point to must outlive that
// maxFlow; when a residual would leave 32 bits, its terminalUpdateFailed()
// says so: build anew then.
void setGridTerminalUpdate(GridGraph* grid, const ColourTerminals& before,
                           const ColourTerminals& after);

// The same energy for the general graph; `variables` gets one handle per
// pixel. Null without memory.
std::unique_ptr<Energy> buildColourEnergy(const ColourPicture& picture,
                                          const PairCostTable& pairs,
                                          const ColourTerminals& terminals,
                                          std::vector<Energy::Variable>* variables);

#endif  // MIRTEL_SEGMENTATION_COLOUR_ENERGY_H_
