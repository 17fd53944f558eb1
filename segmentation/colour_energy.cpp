#include "segmentation/colour_energy.h"

#include <cmath>
#include <new>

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

}  // namespace

double contrastBeta(const ColourPicture& picture) {
  const int32_t width = picture.width, height = picture.height;
  // At most 4 pairs per pixel of at most 3 * 255^2 each: below 2^63.
  uint64_t sum = 0;
  uint64_t pairs = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      const uint8_t* p = picture.at(i);
      if (x + 1 < width) {
        sum += uint64_t(squaredDifference(p, picture.at(i + 1), picture));
        ++pairs;
      }
      if (y + 1 < height) {
        const size_t above = i + size_t(width);
        sum += uint64_t(squaredDifference(p, picture.at(above), picture));
        ++pairs;
        if (x + 1 < width) {
          sum += uint64_t(squaredDifference(p, picture.at(above + 1), picture));
          sum += uint64_t(squaredDifference(picture.at(i + 1), picture.at(above), picture));
          pairs += 2;
        }
      }
    }
  }
  if (sum == 0) return 0;
  return double(pairs) / (2 * double(sum));
}

double betaOfSigma(double sigma) {
  const double spread = 2 * sigma * sigma * 65536;
  if (spread == 0) return INFINITY;
  return 1 / spread;
}

bool makeColourPairs(const ColourPicture& picture, double beta, ColourPairs* pairs) {
  const int32_t width = picture.width, height = picture.height;
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint16_t> straight, diagonal;
  try {
    pairs->right.assign(n, 0);
    pairs->up.assign(n, 0);
    pairs->rising.assign(n, 0);
    pairs->falling.assign(n, 0);
    straight.assign(kMaxDistance + 1, 0);
    diagonal.assign(kMaxDistance + 1, 0);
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
    straight[size_t(d)] = uint16_t(s);
    diagonal[size_t(d)] = uint16_t(t);
    if (s == 0) break;
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      const uint8_t* p = picture.at(i);
      if (x + 1 < width) {
        pairs->right[i] = straight[size_t(squaredDifference(p, picture.at(i + 1), picture))];
      }
      if (y + 1 < height) {
        const size_t above = i + size_t(width);
        pairs->up[i] = straight[size_t(squaredDifference(p, picture.at(above), picture))];
        if (x + 1 < width) {
          pairs->rising[i] =
              diagonal[size_t(squaredDifference(p, picture.at(above + 1), picture))];
          pairs->falling[i] = diagonal[size_t(
              squaredDifference(picture.at(i + 1), picture.at(above), picture))];
        }
      }
    }
  }
  return true;
}

Terminals regionTerminals(double lambda, double difference) {
  // lambda * difference is finite or infinite, never NaN; so is the cost.
  double cost = lambda * difference * double(PAIR_SCALE);
  if (cost > REGION_COST_LIMIT) cost = REGION_COST_LIMIT;
  if (cost < -REGION_COST_LIMIT) cost = -REGION_COST_LIMIT;
  const int32_t rounded = int32_t(std::lround(cost));
  if (rounded >= 0) return {rounded, 0};
  return {0, -rounded};
}

std::unique_ptr<GridGraph> buildColourGrid(int32_t width, int32_t height,
                                           const std::vector<Terminals>& terminals,
                                           const ColourPairs& pairs) {
  std::unique_ptr<GridGraph> grid = GridGraph::create(width, height);
  if (grid == nullptr) return nullptr;
  const size_t n = size_t(width) * size_t(height);
  for (size_t i = 0; i < n; ++i) {
    // Both weights lie in 0..2^28: the residual fits.
    grid->addTerminalWeights(i, terminals[i].source, terminals[i].sink);
  }
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      if (x + 1 < width) grid->setEdge(x, y, GridGraph::RIGHT, pairs.right[i], pairs.right[i]);
      if (y + 1 < height) {
        grid->setEdge(x, y, GridGraph::UP, pairs.up[i], pairs.up[i]);
        if (x + 1 < width) {
          grid->setEdge(x, y, GridGraph::UP_RIGHT, pairs.rising[i], pairs.rising[i]);
          grid->setEdge(x + 1, y, GridGraph::UP_LEFT, pairs.falling[i], pairs.falling[i]);
        }
      }
    }
  }
  return grid;
}

bool updateGridTerminals(GridGraph* grid, const std::vector<Terminals>& before,
                         const std::vector<Terminals>& after) {
  return updateTerminalsInParts(grid, [&](size_t first, size_t end, int64_t* flow) {
    for (size_t i = first; i < end; ++i) {
      if (before[i].source == after[i].source && before[i].sink == after[i].sink) continue;
      if (!grid->addTerminalWeights(i, int64_t(after[i].source) - before[i].source,
                                    int64_t(after[i].sink) - before[i].sink, flow)) {
        return false;
      }
    }
    return true;
  });
}

std::unique_ptr<Energy> buildColourEnergy(int32_t width, int32_t height,
                                          const std::vector<Terminals>& terminals,
                                          const ColourPairs& pairs,
                                          std::vector<Energy::Variable>* variables) {
  const size_t n = size_t(width) * size_t(height);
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
    energy->addUnaryCost((*variables)[i], terminals[i].sink, terminals[i].source);
  }
  const std::vector<Energy::Variable>& v = *variables;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      if (x + 1 < width) energy->addPairCost(v[i], v[i + 1], 0, pairs.right[i], pairs.right[i], 0);
      if (y + 1 < height) {
        const size_t above = i + size_t(width);
        energy->addPairCost(v[i], v[above], 0, pairs.up[i], pairs.up[i], 0);
        if (x + 1 < width) {
          energy->addPairCost(v[i], v[above + 1], 0, pairs.rising[i], pairs.rising[i], 0);
          energy->addPairCost(v[i + 1], v[above], 0, pairs.falling[i], pairs.falling[i], 0);
        }
      }
    }
  }
  return energy;
}
