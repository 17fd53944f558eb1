// The colour model's energy: lambda times the mixtures' costs -ln p(colour)
// plus, for every pair of 8-neighbours on opposite sides,
// exp(-beta |L*a*b* difference|^2) / distance. Costs are integers in units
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
#include "segmentation/lab_colour.h"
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

// The blocks of the local contrast have sides of max(width, height) /
// CONTRAST_BLOCK_DIVISOR (at least 1): a neighbourhood of the same share of
// the picture at any resolution.
constexpr int32_t CONTRAST_BLOCK_DIVISOR = 32;
// The contrast is measured on the pairs of one pixel in every s x s square,
// s the block side / CONTRAST_SAMPLES (at least 1): some 4 x 16^2 pairs a
// block on large pictures, every pair below 2 x 16 x 32 pixels' side.
constexpr int32_t CONTRAST_SAMPLES = 16;

// The boundary term: separating two 8-neighbours costs exp(-beta d) /
// distance, d their squared CIE L*a*b* distance (lab_colour.h), with beta
// from the picture's own contrast (measure) or from a given sigma (fix).
class PairCosts {
 public:
  // Each block's beta is 1 / (2 sqrt(m l)): m the mean d over the sampled
  // pairs of the whole picture (CONTRAST_SAMPLES), l the mean over those in
  // the 3 x 3 blocks (CONTRAST_BLOCK_DIVISOR) around it, kept within m / 16
  // to 16 m. A pixel's beta is interpolated between the blocks' centres, a
  // pair's is the mean of its two pixels'. A busy neighbourhood asks for a
  // larger difference before a pair counts as an edge, a calm one for
  // less. beta is 0 where every pair is equal, or there is none. The sums
  // are integers, so they do not depend on how the rows are split between
  // cores. False without memory.
  bool measure(const ColourPicture& picture);
  // beta = 1 / (2 (100 sigma)^2) for d in units of L*a*b*: the distance
  // divided by 100, L*'s range, as the grey model divides by 256; infinite
  // for sigma 0 (only equal colours cost). False without memory.
  bool fix(double sigma);

  // A row's colours and its pixels' half beta, in the table's steps.
  struct Row {
    std::vector<LabColour> lab;
    std::vector<double> beta;
    std::vector<double> blocks;  // scratch: the blocks' betas at the row
  };
  // Row y of the picture these costs were measured on (any picture of its
  // size when fixed) into *row. Throws std::bad_alloc.
  void readRow(const ColourPicture& picture, int32_t y, Row* row) const;

  // The cost of the pair of pixel x of row a and pixel u of row b,
  // straight or diagonal: at most PAIR_SCALE, or PAIR_SCALE / sqrt 2
  // rounded for a diagonal.
  uint16_t cost(bool diagonal, const Row& a, int32_t x, const Row& b, int32_t u) const {
    const int32_t d = squaredLabDistance(a.lab[size_t(x)], b.lab[size_t(u)]);
    const std::vector<uint16_t>& table = diagonal ? diagonal_ : straight_;
    // d 0 first: with beta infinite, 0 * beta is no number.
    if (d == 0) return table[0];
    const double step = double(d) * (a.beta[size_t(x)] + b.beta[size_t(u)]);
    // Beyond the table (or infinite) every cost rounds to 0.
    if (!(step < double(steps_) - 0.5)) return 0;
    return table[size_t(step + 0.5)];
  }

  // cost() of `count` pairs at once, pixel x + k of row a with pixel u + k
  // of row b into out[k]: the same costs, without a branch a pair, whose
  // way through cost() the colours' differences leave no pattern to.
  void costs(bool diagonal, const Row& a, size_t x, const Row& b, size_t u, size_t count,
             uint16_t* out) const;

 private:
  // The two blocks a position lies between (by their centres) and the
  // second's weight; at the picture's sides both are the last block.
  struct Between {
    int32_t first, second;
    double weight;
  };
  static Between between(int32_t position, int32_t block, int32_t blocks);
  // exp(-t) by t in steps of 1 / kSteps.
  bool makeTables();
  double global_ = 0;      // m, in (1 / LAB_STEPS)^2 units; 0 when fixed
  double fixedBeta_ = 0;   // half beta in the table's steps, when fixed
  bool fixed_ = true;
  int32_t block_ = 1, across_ = 0, down_ = 0;
  // Half of each block's beta in the table's steps, row by row, and each
  // column's blocks.
  std::vector<double> local_;
  std::vector<Between> columns_;
  // steps_ entries each, and a 0 after them that costs() reads for the
  // pairs that cost 0.
  std::vector<uint16_t> straight_, diagonal_;
  size_t steps_ = 0;
};

// A pixel's terminal weights: `source` is paid when it ends as object,
// `sink` when it ends as background.
struct Terminals {
  int32_t source;
  int32_t sink;
};

// Terminal weights of a free pixel whose object and background costs
// differ by `difference` (object minus background, in nats), with its
// smaller side 0: round(lambda * difference * PAIR_SCALE), clamped to
// REGION_COST_LIMIT. lambda is finite. Inline: it runs for every colour of
// every round.
inline Terminals regionTerminals(double lambda, double difference) {
  // lambda * difference is finite or infinite, never NaN; so is the cost.
  double cost = lambda * difference * double(PAIR_SCALE);
  if (cost > REGION_COST_LIMIT) cost = REGION_COST_LIMIT;
  if (cost < -REGION_COST_LIMIT) cost = -REGION_COST_LIMIT;
  // Half away from zero, as std::lround, without its library call: below
  // 2^52 the part after the point is exact.
  // No branches: the signs of the colours' costs do not follow a pattern.
  const int32_t whole = int32_t(cost);
  const double rest = cost - double(whole);
  const int32_t rounded = whole + int32_t(rest >= 0.5) - int32_t(rest <= -0.5);
  const int32_t positive = rounded > 0 ? rounded : 0;
  return {positive, positive - rounded};
}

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
      // Both parts within REGION_COST_LIMIT: the sum stays within 2^29, and
      // unclamped the frame adds to a colour's terminals alone, so a
      // colour's change of terminals is the pixel's (ColourChange).
      const int32_t cost = frameCost[frame[i]];
      if (cost > 0) t.source += cost;
      if (cost < 0) t.sink -= cost;
    }
    return t;
  }
};

// The grid with these terminals and the pair costs of the picture's
// neighbours; null without memory.
std::unique_ptr<GridGraph> buildColourGrid(const ColourPicture& picture,
                                           const PairCosts& pairs,
                                           const ColourTerminals& terminals);

// Has the grid's next maxFlow move its terminal weights from `before` to
// `after` as it takes each row, without touching its flow
// (GridGraph::setTerminalUpdate). What both point to must outlive that
// maxFlow; when a residual would leave 32 bits, its terminalUpdateFailed()
// says so: build anew then.
void setGridTerminalUpdate(GridGraph* grid, const ColourTerminals& before,
                           const ColourTerminals& after);

// Between two rounds of one colour cut the seeds stay and only the free
// pixels' terminals change, by their colour's change: `colours` holds each
// colour's new terminals less its old (each part within 32 bits).
struct ColourChange {
  const uint8_t* seeds;
  const uint32_t* palette;
  const Terminals* colours;
};

// setGridTerminalUpdate from terminals to those `change` adds to them, one
// lookup a pixel instead of two.
void setGridColourChange(GridGraph* grid, const ColourChange& change);

// The same energy for the general graph; `variables` gets one handle per
// pixel. Null without memory.
std::unique_ptr<Energy> buildColourEnergy(const ColourPicture& picture,
                                          const PairCosts& pairs,
                                          const ColourTerminals& terminals,
                                          std::vector<Energy::Variable>* variables);

#endif  // MIRTEL_SEGMENTATION_COLOUR_ENERGY_H_
