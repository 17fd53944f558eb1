#include "segmentation/colour_energy.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "parallel/parallel.h"
#include "segmentation/grid_energy.h"

namespace {

// Largest squared colour difference.
constexpr int kMaxDistance = 3 * 255 * 255;

int squaredDifference(const uint8_t* p, const uint8_t* q, const ColourPicture& picture) {
  const int dr = int(p[0]) - int(q[0]);
  const int dg = int(p[picture.green]) - int(q[picture.green]);
  const int db = int(p[picture.blue]) - int(q[picture.blue]);
  return dr * dr + dg * dg + db * db;
}

// Calls pair(x, y, direction, i, j, d) for every pair of 8-neighbours i
// at (x, y) and j in that direction from it, d their squared colour
// difference: right, up, up-right, and up-left from the right neighbour;
// those with y in [first, end) (all rows without them).
template <typename PairFunction>
void forEachPair(const ColourPicture& picture, PairFunction pair, int32_t first = 0,
                 int32_t end = -1) {
  const int32_t width = picture.width, height = picture.height;
  if (end < 0) end = height;
  for (int32_t y = first; y < end; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      const uint8_t* p = picture.at(i);
      if (x + 1 < width) {
        pair(x, y, GridGraph::RIGHT, i, i + 1, squaredDifference(p, picture.at(i + 1), picture));
      }
      if (y + 1 < height) {
        const size_t above = i + size_t(width);
        pair(x, y, GridGraph::UP, i, above, squaredDifference(p, picture.at(above), picture));
        if (x + 1 < width) {
          pair(x, y, GridGraph::UP_RIGHT, i, above + 1,
               squaredDifference(p, picture.at(above + 1), picture));
          pair(x + 1, y, GridGraph::UP_LEFT, i + 1, above,
               squaredDifference(picture.at(i + 1), picture.at(above), picture));
        }
      }
    }
  }
}

// A picture's bytes as the grid build reads them: three channels side by
// side (kChannels 3, what every picture of three or more channels but four
// is) with the stride and offsets fixed, or the picture's own.
template <int kChannels>
struct Layout {
  explicit Layout(const ColourPicture& picture)
      : pixels(picture.pixels), channels(picture.channels), green(picture.green),
        blue(picture.blue) {}
  const uint8_t* pixels;
  size_t channels;
  int green, blue;
  const uint8_t* at(size_t i) const {
    return pixels + i * (kChannels > 0 ? size_t(kChannels) : channels);
  }
  int difference(const uint8_t* p, const uint8_t* q) const {
    const int g = kChannels == 3 ? 1 : green, b = kChannels == 3 ? 2 : blue;
    const int dr = int(p[0]) - int(q[0]);
    const int dg = int(p[g]) - int(q[g]);
    const int db = int(p[b]) - int(q[b]);
    return dr * dr + dg * dg + db * db;
  }
};

// The costs of the pairs between row y and row y + 1, by the column x of
// the pixel in row y: cost[dx + 1][x] for the pair with (x + dx, y + 1)
// (0 where there is none).
template <int kChannels>
void pairsToNextRow(const Layout<kChannels>& layout, int32_t width, int32_t height,
                    const PairCostTable& pairs, int32_t y, std::vector<uint16_t> cost[3]) {
  for (int dx = -1; dx <= 1; ++dx) {
    const uint16_t* table = (dx == 0 ? pairs.straight : pairs.diagonal).data();
    uint16_t* out = cost[dx + 1].data();
    if (y + 1 >= height) {
      std::fill(out, out + width, uint16_t(0));
      continue;
    }
    // Columns whose neighbour in the next row lies in the picture.
    const int32_t from = dx < 0 ? 1 : 0, to = dx > 0 ? width - 1 : width;
    std::fill(out, out + from, uint16_t(0));
    std::fill(out + std::max(from, to), out + width, uint16_t(0));
    const size_t row = size_t(width) * size_t(y), next = row + size_t(width);
    for (int32_t x = from; x < to; ++x) {
      out[x] = table[size_t(layout.difference(layout.at(row + size_t(x)),
                                              layout.at(next + size_t(x + dx))))];
    }
  }
}

// Fills rows [first, end) of a fresh grid: each node's terminal residual
// (its two links' difference, the common part returned as flow, as
// addTerminalWeights books it) and its eight arcs, both arcs of a pair
// carrying the pair's cost. Each pair is priced once, for both its arcs.
// Throws std::bad_alloc.
template <int kChannels>
int64_t fillColourRows(GridGraph* grid, const ColourPicture& picture, const PairCostTable& pairs,
                       const ColourTerminals& terminals, int32_t first, int32_t end) {
  const Layout<kChannels> layout(picture);
  const int32_t width = picture.width, height = picture.height;
  const size_t w = size_t(width);
  std::vector<GridGraph::NodeFill> fill(w);
  // Pairs along row y (x with x + 1), to row y + 1 and from row y - 1.
  std::vector<uint16_t> along(w);
  std::vector<uint16_t> next[3] = {std::vector<uint16_t>(w), std::vector<uint16_t>(w),
                                   std::vector<uint16_t>(w)};
  std::vector<uint16_t> previous[3] = {std::vector<uint16_t>(w, 0), std::vector<uint16_t>(w, 0),
                                       std::vector<uint16_t>(w, 0)};
  if (first > 0) pairsToNextRow(layout, width, height, pairs, first - 1, previous);
  int64_t flow = 0;
  for (int32_t y = first; y < end; ++y) {
    pairsToNextRow(layout, width, height, pairs, y, next);
    for (int32_t x = 0; x + 1 < width; ++x) {
      const size_t i = size_t(x) + w * size_t(y);
      along[size_t(x)] = pairs.straight[size_t(layout.difference(layout.at(i), layout.at(i + 1)))];
    }
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + w * size_t(y);
      GridGraph::NodeFill& f = fill[size_t(x)];
      // Both weights lie in 0..2^28: the residual fits.
      const Terminals t = terminals(i);
      f.terminal = t.source - t.sink;
      flow += t.source < t.sink ? t.source : t.sink;
      for (int d = 0; d < GridGraph::DIRECTIONS; ++d) {
        const int32_t dx = GridGraph::DX[d], dy = GridGraph::DY[d];
        const int32_t nx = x + dx;
        if (nx < 0 || nx >= width) {
          f.residual[d] = 0;
        } else if (dy == 0) {
          f.residual[d] = along[size_t(dx > 0 ? x : nx)];
        } else if (dy > 0) {
          f.residual[d] = next[dx + 1][size_t(x)];
        } else {
          // The pair from (nx, y - 1) to this pixel, -dx along.
          f.residual[d] = previous[1 - dx][size_t(nx)];
        }
      }
    }
    grid->fillRow(y, fill.data());
    for (int k = 0; k < 3; ++k) previous[k].swap(next[k]);
  }
  return flow;
}

// The sum of (a[j] - b[j])^2 over j < count: a flat loop over bytes that
// the compiler gives vector instructions, in 32-bit parts that cannot
// overflow (65536 * 255^2 < 2^32).
uint64_t sumOfSquaredDifferences(const uint8_t* a, const uint8_t* b, size_t count) {
  constexpr size_t kPart = 65536;
  uint64_t total = 0;
  for (size_t start = 0; start < count; start += kPart) {
    const size_t m = std::min(kPart, count - start);
    uint32_t part = 0;
    for (size_t j = 0; j < m; ++j) {
      const int d = int(a[start + j]) - int(b[start + j]);
      part += uint32_t(d * d);
    }
    total += part;
  }
  return total;
}

}  // namespace

double contrastBeta(const ColourPicture& picture) {
  // At most 4 pairs per pixel of at most 3 * 255^2 each: below 2^63. Sums
  // of integers, so the rows may be split between cores in any way.
  if (picture.width <= 0 || picture.height <= 0) return 0;
  const uint64_t w = uint64_t(picture.width), h = uint64_t(picture.height);
  const uint64_t pairs = (w - 1) * h + w * (h - 1) + 2 * (w - 1) * (h - 1);
  // Three channels side by side, or one read as three equal ones: a pair's
  // squared difference is the sum over its bytes, so each row and each
  // pair of rows is one flat sum.
  const bool flat = picture.channels == 3 || picture.channels == 1;
  const size_t step = flat ? picture.channels : 0;
  const uint64_t times = picture.channels == 1 ? 3 : 1;
  uint64_t sum = 0;
  std::mutex lock;
  forEachPart(picture.height, std::max<int64_t>(1, (int64_t(1) << 20) / picture.width), 1,
              [&](int64_t first, int64_t end) {
                uint64_t partSum = 0;
                if (!flat) {
                  forEachPair(
                      picture,
                      [&](int32_t, int32_t, GridGraph::Direction, size_t, size_t, int d) {
                        partSum += uint64_t(d);
                      },
                      int32_t(first), int32_t(end));
                } else {
                  const size_t bytes = size_t(w) * step;
                  for (int64_t y = first; y < end; ++y) {
                    const uint8_t* row = picture.pixels + size_t(y) * bytes;
                    // Right: each byte with the one a pixel on.
                    partSum += times * sumOfSquaredDifferences(row, row + step, bytes - step);
                    if (uint64_t(y) + 1 == h) continue;
                    const uint8_t* up = row + bytes;
                    // Up, up-right, and up-left from the right neighbour.
                    partSum += times * (sumOfSquaredDifferences(row, up, bytes) +
                                        sumOfSquaredDifferences(row, up + step, bytes - step) +
                                        sumOfSquaredDifferences(row + step, up, bytes - step));
                  }
                }
                std::lock_guard<std::mutex> hold(lock);
                sum += partSum;
              });
  if (sum == 0) return 0;
  return double(pairs) / (2 * double(sum));
}

double betaOfSigma(double sigma) {
  const double spread = 2 * sigma * sigma * 65536;
  if (spread == 0) return INFINITY;
  return 1 / spread;
}

bool makePairCostTable(double beta, PairCostTable* table) {
  try {
    table->straight.assign(kMaxDistance + 1, 0);
    table->diagonal.assign(kMaxDistance + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Costs of every squared difference; they only fall, so the table ends
  // at the first 0. exp(-beta d) <= 1 and dist >= 1, so every cost is at
  // most PAIR_SCALE: each pair's two residuals, which always sum to twice
  // its cost, stay within the grid's 16 bits (2 * 32767 <= 65535).
  const double scale = double(PAIR_SCALE);
  const double diagonalScale = double(PAIR_SCALE) / std::sqrt(2.0);
  for (int d = 0; d <= kMaxDistance; ++d) {
    // beta infinite: equal colours cost fully, different ones nothing.
    const double e = std::isinf(beta) ? (d == 0 ? 1.0 : 0.0) : std::exp(-beta * double(d));
    const long s = std::lround(scale * e);
    const long t = std::lround(diagonalScale * e);
    table->straight[size_t(d)] = uint16_t(s);
    table->diagonal[size_t(d)] = uint16_t(t);
    if (s == 0) break;
  }
  return true;
}


std::unique_ptr<GridGraph> buildColourGrid(const ColourPicture& picture,
                                           const PairCostTable& pairs,
                                           const ColourTerminals& terminals) {
  // Filled row by row on every core: each node is written once, and its
  // pages are first touched (and zeroed by the system) by the thread that
  // fills it, not all by one.
  std::unique_ptr<GridGraph> grid = GridGraph::createUnfilled(picture.width, picture.height);
  if (grid == nullptr) return nullptr;
  const bool filled = fillGridRows(grid.get(), [&](int32_t first, int32_t end, bool*) {
    return picture.channels == 3
               ? fillColourRows<3>(grid.get(), picture, pairs, terminals, first, end)
               : fillColourRows<0>(grid.get(), picture, pairs, terminals, first, end);
  });
  if (!filled) return nullptr;
  return grid;
}

void setGridTerminalUpdate(GridGraph* grid, const ColourTerminals& before,
                           const ColourTerminals& after) {
  grid->setTerminalUpdate([grid, before, after](size_t first, size_t end, int64_t* flow) {
    for (size_t i = first; i < end; ++i) {
      const Terminals b = before(i), a = after(i);
      if (b.source == a.source && b.sink == a.sink) continue;
      if (!grid->addTerminalWeights(i, int64_t(a.source) - b.source,
                                    int64_t(a.sink) - b.sink, flow)) {
        return false;
      }
    }
    return true;
  });
}

void setGridColourChange(GridGraph* grid, const ColourChange& change) {
  grid->setTerminalUpdate([grid, change](size_t first, size_t end, int64_t* flow) {
    for (size_t i = first; i < end; ++i) {
      if (change.seeds[i] == OBJECT_SEED || change.seeds[i] == BACKGROUND_SEED) continue;
      const Terminals d = change.colours[change.palette[i]];
      if (d.source == 0 && d.sink == 0) continue;
      if (!grid->addTerminalWeights(i, d.source, d.sink, flow)) return false;
    }
    return true;
  });
}

std::unique_ptr<Energy> buildColourEnergy(const ColourPicture& picture,
                                          const PairCostTable& pairs,
                                          const ColourTerminals& terminals,
                                          std::vector<Energy::Variable>* variables) {
  const size_t n = size_t(picture.width) * size_t(picture.height);
  std::unique_ptr<Energy> energy(new (std::nothrow) Energy(nullptr));
  if (energy == nullptr) return nullptr;
  try {
    variables->assign(n, nullptr);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  for (size_t i = 0; i < n; ++i) {
    (*variables)[i] = energy->newVariable();
    // Label 1 is the object: it pays the source weight.
    const Terminals t = terminals(i);
    energy->addUnaryCost((*variables)[i], t.sink, t.source);
  }
  const std::vector<Energy::Variable>& v = *variables;
  forEachPair(picture, [&](int32_t, int32_t, GridGraph::Direction direction, size_t i, size_t j,
                           int d) {
    const uint16_t cost = pairs.cost(direction, d);
    energy->addPairCost(v[i], v[j], 0, cost, cost, 0);
  });
  return energy;
}
