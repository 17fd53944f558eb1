#include "segmentation/colour_energy.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MIRTEL_X86_DISPATCH 1
#endif

#include "parallel/parallel.h"
#include "segmentation/grid_energy.h"
#include "system/cores.h"

namespace {

// Steps of the exponential's table per unit of beta d.
constexpr int kSteps = 1024;

#if defined(MIRTEL_X86_DISPATCH)
// The sums of each colour's three parts, colours 0..7 of the 24 values in
// v0, v1, v2 (l, a, b after one another): each part gathered into colour
// order by a blend and a permutation.
__attribute__((target("avx2"))) __m256i sumOfThrees(__m256i v0, __m256i v1, __m256i v2) {
  // Part j of colour k is value 3k + j: in register (3k + j) / 8 at lane
  // (3k + j) % 8. The blends take, at each lane, the register holding one
  // part there; the permutations put colour k at lane k.
  const __m256i l = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x92), v2, 0x24);
  const __m256i a = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x24), v2, 0x49);
  const __m256i b = _mm256_blend_epi32(_mm256_blend_epi32(v0, v1, 0x49), v2, 0x92);
  return _mm256_add_epi32(
      _mm256_add_epi32(_mm256_permutevar8x32_epi32(l, _mm256_setr_epi32(0, 3, 6, 1, 4, 7, 2, 5)),
                       _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(1, 4, 7, 2, 5, 0, 3, 6))),
      _mm256_permutevar8x32_epi32(b, _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7)));
}

// Four of PairCosts::costs' pairs from their d: the same double operations
// in the same order (no fused multiply-add). Returns each pair's entry,
// `zero` (an entry 0) where the pair costs 0.
__attribute__((target("avx2"))) __m128i fourEntries(__m256d limit, __m128i zero, __m128i d,
                                                    const double* pBeta, const double* qBeta) {
  const __m256d step = _mm256_mul_pd(
      _mm256_cvtepi32_pd(d), _mm256_add_pd(_mm256_loadu_pd(pBeta), _mm256_loadu_pd(qBeta)));
  // Ordered: false for the step no number, as <.
  const __m256d inside = _mm256_cmp_pd(step, limit, _CMP_LT_OQ);
  const __m256d position =
      _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_add_pd(step, _mm256_set1_pd(0.5)), inside);
  // Truncated, as the conversion to size_t: below the table's size.
  const __m128i index = _mm256_cvttpd_epi32(position);
  // Each lane's 64-bit mask to 32 bits.
  const __m256 wide = _mm256_castpd_ps(inside);
  const __m128i kept = _mm_or_si128(
      _mm_castps_si128(_mm_shuffle_ps(_mm256_castps256_ps128(wide), _mm256_extractf128_ps(wide, 1),
                                      _MM_SHUFFLE(2, 0, 2, 0))),
      _mm_cmpeq_epi32(d, _mm_setzero_si128()));
  return _mm_blendv_epi8(zero, index, kept);
}

// PairCosts::costs eight pairs at a time, entry[steps] being 0; returns
// where the eights end.
__attribute__((target("avx2"))) size_t eightPairsAtATime(const uint16_t* entry, size_t steps,
                                                         const LabColour* p, const LabColour* q,
                                                         const double* pBeta,
                                                         const double* qBeta, size_t count,
                                                         uint16_t* out) {
  static_assert(sizeof(LabColour) == 3 * sizeof(int32_t), "colours packed as three int32");
  const __m256d limit = _mm256_set1_pd(double(steps) - 0.5);
  // The table has a few thousand entries: steps fits.
  const __m128i zero = _mm_set1_epi32(int32_t(steps));
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const int32_t* pv = &p[k].l;
    const int32_t* qv = &q[k].l;
    __m256i square[3];
    for (int j = 0; j < 3; ++j) {
      const __m256i difference = _mm256_sub_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pv + 8 * j)),
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(qv + 8 * j)));
      square[j] = _mm256_mullo_epi32(difference, difference);
    }
    // Exact: each d is below 2^23.
    const __m256i d = sumOfThrees(square[0], square[1], square[2]);
    alignas(16) int32_t index[8];
    _mm_store_si128(reinterpret_cast<__m128i*>(index),
                    fourEntries(limit, zero, _mm256_castsi256_si128(d), pBeta + k, qBeta + k));
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 4),
                    fourEntries(limit, zero, _mm256_extracti128_si256(d, 1), pBeta + k + 4,
                                qBeta + k + 4));
    // Eight loads: quicker here than the gather instruction.
    for (int i = 0; i < 8; ++i) out[k + size_t(i)] = entry[index[i]];
  }
  return k;
}
#endif

// The costs of the pairs between the pixels of row `lower` and those of
// the row above it, `upper`, by the column x in `lower`: cost[dx + 1][x]
// for the pair with x + dx, each array padded with a 0 on either side (0
// also where there is no such pair).
void pairsToNextRow(const PairCosts& pairs, const PairCosts::Row& lower,
                    const PairCosts::Row& upper, size_t width, std::vector<uint16_t> cost[3]) {
  pairs.costs(false, lower, 0, upper, 0, width, cost[1].data() + 1);
  if (width < 2) return;
  pairs.costs(true, lower, 1, upper, 0, width - 1, cost[0].data() + 2);
  pairs.costs(true, lower, 0, upper, 1, width - 1, cost[2].data() + 1);
}

// Fills rows [first, end) of a fresh grid: each node's terminal residual
// (its two links' difference, the common part returned as flow, as
// addTerminalWeights books it) and its eight arcs, both arcs of a pair
// carrying the pair's cost. Each pair is priced once, for both its arcs.
// Throws std::bad_alloc.
int64_t fillColourRows(GridGraph* grid, const ColourPicture& picture, const PairCosts& pairs,
                       const ColourTerminals& terminals, int32_t first, int32_t end) {
  const size_t w = size_t(picture.width);
  std::vector<GridGraph::NodeFill> fill(w);
  // Pairs along row y (x with x + 1), to row y + 1 and from row y - 1, at
  // x + 1: the pads stand for the pairs past the row's ends, which cost 0.
  std::vector<uint16_t> along(w + 2, 0);
  std::vector<uint16_t> next[3] = {std::vector<uint16_t>(w + 2, 0),
                                   std::vector<uint16_t>(w + 2, 0),
                                   std::vector<uint16_t>(w + 2, 0)};
  std::vector<uint16_t> previous[3] = {std::vector<uint16_t>(w + 2, 0),
                                       std::vector<uint16_t>(w + 2, 0),
                                       std::vector<uint16_t>(w + 2, 0)};
  // Rows y and y + 1.
  PairCosts::Row here, above;
  if (first > 0) {
    pairs.readRow(picture, first - 1, &here);
    pairs.readRow(picture, first, &above);
    pairsToNextRow(pairs, here, above, w, previous);
    std::swap(here, above);
  } else {
    pairs.readRow(picture, first, &here);
  }
  int64_t flow = 0;
  for (int32_t y = first; y < end; ++y) {
    if (y + 1 < picture.height) {
      pairs.readRow(picture, y + 1, &above);
      pairsToNextRow(pairs, here, above, w, next);
    } else {
      for (std::vector<uint16_t>& n : next) std::fill(n.begin(), n.end(), 0);
    }
    if (w > 1) pairs.costs(false, here, 0, here, 1, w - 1, along.data() + 1);
    const size_t row = w * size_t(y);
    // Index x + 1 of the padded arrays is column x.
    const uint16_t* a = along.data() + 1;
    const uint16_t* up[3] = {next[0].data() + 1, next[1].data() + 1, next[2].data() + 1};
    const uint16_t* down[3] = {previous[0].data() + 1, previous[1].data() + 1,
                               previous[2].data() + 1};
    for (size_t x = 0; x < w; ++x) {
      GridGraph::NodeFill& f = fill[x];
      // Both weights lie in 0..2^28: the residual fits.
      const Terminals t = terminals(row + x);
      f.terminal = t.source - t.sink;
      flow += t.source < t.sink ? t.source : t.sink;
      // Pairs to the left and below are those of the pixel there, from
      // the other end: (x - 1, y - 1) with its up-right neighbour, and so
      // on. Out of the row they read the pads.
      f.residual[GridGraph::RIGHT] = a[x];
      f.residual[GridGraph::LEFT] = a[ptrdiff_t(x) - 1];
      f.residual[GridGraph::UP] = up[1][x];
      f.residual[GridGraph::UP_RIGHT] = up[2][x];
      f.residual[GridGraph::UP_LEFT] = up[0][x];
      f.residual[GridGraph::DOWN] = down[1][x];
      f.residual[GridGraph::DOWN_LEFT] = down[2][ptrdiff_t(x) - 1];
      f.residual[GridGraph::DOWN_RIGHT] = down[0][x + 1];
    }
    grid->fillRow(y, fill.data());
    for (int k = 0; k < 3; ++k) previous[k].swap(next[k]);
    std::swap(here, above);
  }
  return flow;
}

}  // namespace

bool PairCosts::makeTables() {
  // exp(-t) <= 1 and dist >= 1, so every cost is at most PAIR_SCALE: each
  // pair's two residuals, which always sum to twice its cost, stay within
  // the grid's 16 bits (2 * 32767 <= 65535). The table ends where the
  // straight cost rounds to 0.
  const size_t size = size_t(std::ceil(kSteps * std::log(2.0 * PAIR_SCALE))) + 1;
  try {
    straight_.assign(size + 1, 0);
    diagonal_.assign(size + 1, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  steps_ = size;
  const double diagonalScale = double(PAIR_SCALE) / std::sqrt(2.0);
  for (size_t k = 0; k < size; ++k) {
    const double e = std::exp(-double(k) / kSteps);
    straight_[k] = uint16_t(std::lround(double(PAIR_SCALE) * e));
    diagonal_[k] = uint16_t(std::lround(diagonalScale * e));
  }
  return true;
}

bool PairCosts::fix(double sigma) {
  fixed_ = true;
  global_ = 0;
  local_.clear();
  columns_.clear();
  block_ = 1;
  across_ = down_ = 0;
  // d counts eighths of a unit: (100 LAB_STEPS sigma)^2 in its units.
  const double spread = 2 * sigma * sigma * 100.0 * 100.0 * LAB_STEPS * LAB_STEPS;
  fixedBeta_ = spread == 0 ? INFINITY : 0.5 * kSteps / spread;
  return makeTables();
}

bool PairCosts::measure(const ColourPicture& picture) {
  fixed_ = false;
  fixedBeta_ = 0;
  global_ = 0;
  const int32_t width = picture.width, height = picture.height;
  local_.clear();
  across_ = down_ = 0;
  if (width <= 0 || height <= 0) return makeTables();
  block_ = std::max<int32_t>(1, std::max(width, height) / CONTRAST_BLOCK_DIVISOR);
  across_ = width / block_ + (width % block_ != 0);
  down_ = height / block_ + (height % block_ != 0);
  const size_t blocks = size_t(across_) * size_t(down_);
  const int32_t stride = std::max<int32_t>(1, block_ / CONTRAST_SAMPLES);
  // Rows y with a sample, and the columns the samples read: x and x + 1.
  const int64_t sampledRows = (height + stride - 1) / stride;
  // Per block: the sum of d over the sampled pairs whose lower left pixel
  // lies in it, and their number. A pixel has at most 4 such pairs of d
  // below 2^23: no sum comes near 2^64.
  std::vector<uint64_t> sum, count;
  try {
    sum.assign(blocks, 0);
    count.assign(blocks, 0);
    local_.assign(blocks, 0);
    columns_.resize(size_t(width));
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t w = size_t(width);
  // The samples' pixels of row y into lab[]; every pixel when stride <= 2.
  auto read = [&](int32_t y, LabColour* lab) {
    const uint8_t* row = picture.at(w * size_t(y));
    if (stride <= 2) {
      labOfPixels(row, picture.channels, picture.green, picture.blue, w, lab);
      return;
    }
    for (size_t x = 0; x < w; x += size_t(stride)) {
      labOfPixels(row + x * picture.channels, picture.channels, picture.green, picture.blue,
                  std::min<size_t>(2, w - x), lab + x);
    }
  };
  std::mutex lock;
  bool failed = false;
  forEachPart(sampledRows, std::max<int64_t>(1, (int64_t(1) << 20) / width / stride), 1,
              [&](int64_t first, int64_t end) {
                try {
                  std::vector<uint64_t> partSum(blocks, 0), partCount(blocks, 0);
                  std::vector<LabColour> here(w), above(w);
                  int32_t aboveRow = -1;  // the row `above` holds
                  for (int64_t k = first; k < end; ++k) {
                    const int32_t y = int32_t(k * stride);
                    if (aboveRow == y) {
                      here.swap(above);
                    } else {
                      read(y, here.data());
                    }
                    const bool top = y + 1 == height;
                    if (!top) {
                      read(y + 1, above.data());
                      aboveRow = y + 1;
                    }
                    const size_t row = size_t(y / block_) * size_t(across_);
                    for (size_t x = 0; x < w; x += size_t(stride)) {
                      uint64_t s = 0, c = 0;
                      const bool right = x + 1 < w;
                      if (right) {
                        s += uint64_t(squaredLabDistance(here[x], here[x + 1]));
                        ++c;
                      }
                      if (!top) {
                        s += uint64_t(squaredLabDistance(here[x], above[x]));
                        ++c;
                        if (right) {
                          s += uint64_t(squaredLabDistance(here[x], above[x + 1]));
                          s += uint64_t(squaredLabDistance(here[x + 1], above[x]));
                          c += 2;
                        }
                      }
                      partSum[row + x / size_t(block_)] += s;
                      partCount[row + x / size_t(block_)] += c;
                    }
                  }
                  std::lock_guard<std::mutex> hold(lock);
                  for (size_t b = 0; b < blocks; ++b) {
                    sum[b] += partSum[b];
                    count[b] += partCount[b];
                  }
                } catch (const std::bad_alloc&) {
                  std::lock_guard<std::mutex> hold(lock);
                  failed = true;
                }
              });
  if (failed) return false;
  uint64_t total = 0, pairs = 0;
  for (size_t b = 0; b < blocks; ++b) {
    total += sum[b];
    pairs += count[b];
  }
  if (total == 0) return makeTables();
  global_ = double(total) / double(pairs);
  // Each block's 1 / (2 sqrt(m l)), halved for the pair's mean, in the
  // table's steps.
  const double scale = 0.25 * kSteps / std::sqrt(global_);
  for (int32_t by = 0; by < down_; ++by) {
    for (int32_t bx = 0; bx < across_; ++bx) {
      uint64_t s = 0, c = 0;
      for (int32_t v = std::max(0, by - 1); v <= std::min(down_ - 1, by + 1); ++v) {
        for (int32_t u = std::max(0, bx - 1); u <= std::min(across_ - 1, bx + 1); ++u) {
          s += sum[size_t(u) + size_t(across_) * size_t(v)];
          c += count[size_t(u) + size_t(across_) * size_t(v)];
        }
      }
      const double mean = c == 0 ? global_ : double(s) / double(c);
      const double l = std::min(std::max(mean, global_ / 16), global_ * 16);
      local_[size_t(bx) + size_t(across_) * size_t(by)] = scale / std::sqrt(l);
    }
  }
  // Each column's blocks and weight between their centres, clamped at the
  // picture's sides.
  for (int32_t x = 0; x < width; ++x) columns_[size_t(x)] = between(x, block_, across_);
  return makeTables();
}

PairCosts::Between PairCosts::between(int32_t position, int32_t block, int32_t blocks) {
  const double f = (position + 0.5) / block - 0.5;
  const int32_t first = int32_t(std::floor(f));
  return {std::max(0, first), std::min(blocks - 1, first + 1), f - first};
}

void PairCosts::readRow(const ColourPicture& picture, int32_t y, Row* row) const {
  const size_t width = size_t(picture.width);
  row->lab.resize(width);
  row->beta.resize(width);
  labOfPixels(picture.at(width * size_t(y)), picture.channels, picture.green, picture.blue,
              width, row->lab.data());
  if (fixed_ || global_ == 0) {
    std::fill(row->beta.begin(), row->beta.end(), fixedBeta_);
    return;
  }
  // Bilinear between the blocks' centres: down the blocks' columns, then
  // along the row.
  row->blocks.resize(size_t(across_));
  const Between r = between(y, block_, down_);
  const double* lower = local_.data() + size_t(r.first) * size_t(across_);
  const double* upper = local_.data() + size_t(r.second) * size_t(across_);
  for (size_t u = 0; u < size_t(across_); ++u) {
    row->blocks[u] = (1 - r.weight) * lower[u] + r.weight * upper[u];
  }
  for (size_t x = 0; x < width; ++x) {
    const Between& c = columns_[x];
    row->beta[x] = (1 - c.weight) * row->blocks[size_t(c.first)] +
                   c.weight * row->blocks[size_t(c.second)];
  }
}

void PairCosts::costs(bool diagonal, const Row& a, size_t x, const Row& b, size_t u,
                      size_t count, uint16_t* out) const {
  const uint16_t* entry = (diagonal ? diagonal_ : straight_).data();
  const double limit = double(steps_) - 0.5;
  const LabColour* p = a.lab.data() + x;
  const LabColour* q = b.lab.data() + u;
  const double* pBeta = a.beta.data() + x;
  const double* qBeta = b.beta.data() + u;
  size_t k = 0;
#if defined(MIRTEL_X86_DISPATCH)
  if (processorHasAvx2()) k = eightPairsAtATime(entry, steps_, p, q, pBeta, qBeta, count, out);
#endif
  for (; k < count; ++k) {
    // cost()'s steps in the same order: d 0 reads entry 0 also where beta
    // is infinite (the step no number), a step past the table costs 0.
    const int32_t d = squaredLabDistance(p[k], q[k]);
    const double step = double(d) * (pBeta[k] + qBeta[k]);
    const bool inside = step < limit;
    const uint16_t value = entry[size_t(inside ? step + 0.5 : 0.0)];
    out[k] = inside || d == 0 ? value : 0;
  }
}

std::unique_ptr<GridGraph> buildColourGrid(const ColourPicture& picture,
                                           const PairCosts& pairs,
                                           const ColourTerminals& terminals) {
  // Filled row by row on every core: each node is written once, and its
  // pages are first touched (and zeroed by the system) by the thread that
  // fills it, not all by one.
  std::unique_ptr<GridGraph> grid = GridGraph::createUnfilled(picture.width, picture.height);
  if (grid == nullptr) return nullptr;
  const bool filled = fillGridRows(grid.get(), [&](int32_t first, int32_t end, bool*) {
    return fillColourRows(grid.get(), picture, pairs, terminals, first, end);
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
                                          const PairCosts& pairs,
                                          const ColourTerminals& terminals,
                                          std::vector<Energy::Variable>* variables) {
  const int32_t width = picture.width, height = picture.height;
  const size_t n = size_t(width) * size_t(height);
  std::unique_ptr<Energy> energy(new (std::nothrow) Energy(nullptr));
  if (energy == nullptr) return nullptr;
  PairCosts::Row here, above;
  try {
    variables->assign(n, nullptr);
    if (n != 0) pairs.readRow(picture, 0, &here);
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
  auto pair = [&](size_t i, size_t j, uint16_t cost) {
    energy->addPairCost(v[i], v[j], 0, cost, cost, 0);
  };
  for (int32_t y = 0; y < height; ++y) {
    const bool top = y + 1 == height;
    if (!top) {
      try {
        pairs.readRow(picture, y + 1, &above);
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
    }
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      if (x + 1 < width) pair(i, i + 1, pairs.cost(false, here, x, here, x + 1));
      if (top) continue;
      const size_t up = i + size_t(width);
      pair(i, up, pairs.cost(false, here, x, above, x));
      if (x + 1 < width) {
        pair(i, up + 1, pairs.cost(true, here, x, above, x + 1));
        pair(i + 1, up, pairs.cost(true, here, x + 1, above, x));
      }
    }
    std::swap(here, above);
  }
  return energy;
}
