#include "segmentation/colour_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MIRTEL_X86_DISPATCH 1
#endif

#include "parallel/parallel.h"
#include "segmentation/seed_histogram.h"
#include "system/cores.h"

namespace {

// 3 ln(2 pi) / 2.
const double kHalfLogTwoPiCubed = 1.5 * std::log(2 * M_PI);

#if defined(MIRTEL_X86_DISPATCH)
// One component's terms for colours [0, m) of a block, four at a time with
// the same operations in the same order as ColourMixture::costs (no fused
// multiply-add): the same doubles. Returns where the quadruples end.
__attribute__((target("avx2"))) size_t fourColoursAtATime(
    size_t m, const double* red, const double* green, const double* blue, const double mean[3],
    const double inverse[6], double logScale, double here, double* largest, double* position) {
  const __m256d vm0 = _mm256_set1_pd(mean[0]), vm1 = _mm256_set1_pd(mean[1]);
  const __m256d vm2 = _mm256_set1_pd(mean[2]);
  const __m256d vi0 = _mm256_set1_pd(inverse[0]), vi1 = _mm256_set1_pd(inverse[1]);
  const __m256d vi2 = _mm256_set1_pd(inverse[2]), vi3 = _mm256_set1_pd(inverse[3]);
  const __m256d vi4 = _mm256_set1_pd(inverse[4]), vi5 = _mm256_set1_pd(inverse[5]);
  const __m256d two = _mm256_set1_pd(2), half = _mm256_set1_pd(0.5);
  const __m256d vScale = _mm256_set1_pd(logScale), vHere = _mm256_set1_pd(here);
  size_t j = 0;
  for (; j + 4 <= m; j += 4) {
    const __m256d d0 = _mm256_sub_pd(_mm256_loadu_pd(red + j), vm0);
    const __m256d d1 = _mm256_sub_pd(_mm256_loadu_pd(green + j), vm1);
    const __m256d d2 = _mm256_sub_pd(_mm256_loadu_pd(blue + j), vm2);
    const __m256d a = _mm256_mul_pd(
        d0, _mm256_add_pd(_mm256_mul_pd(vi0, d0),
                          _mm256_mul_pd(two, _mm256_add_pd(_mm256_mul_pd(vi1, d1),
                                                           _mm256_mul_pd(vi2, d2)))));
    const __m256d b = _mm256_mul_pd(
        d1, _mm256_add_pd(_mm256_mul_pd(vi3, d1), _mm256_mul_pd(_mm256_mul_pd(two, vi4), d2)));
    const __m256d c = _mm256_mul_pd(_mm256_mul_pd(d2, vi5), d2);
    const __m256d distance = _mm256_add_pd(_mm256_add_pd(a, b), c);
    const __m256d term = _mm256_sub_pd(vScale, _mm256_mul_pd(half, distance));
    const __m256d was = _mm256_loadu_pd(largest + j);
    // Ordered and signalling, as SSE2's cmpgt: false for NaN, like >.
    const __m256d better = _mm256_cmp_pd(term, was, _CMP_GT_OS);
    _mm256_storeu_pd(largest + j, _mm256_blendv_pd(was, term, better));
    _mm256_storeu_pd(position + j,
                     _mm256_blendv_pd(_mm256_loadu_pd(position + j), vHere, better));
  }
  return j;
}
#endif

// Each pixel's colour, index[i] as 0xRRGGBB, turns into its rank among
// the colours present: the set bits below it. Inlined into each caller, so
// that the popcount is compiled for the caller's processor.
__attribute__((always_inline)) inline void rankColoursIn(const uint64_t* present,
                                                         const uint32_t* before, uint32_t* index,
                                                         size_t first, size_t end) {
  for (size_t i = first; i < end; ++i) {
    const uint32_t c = index[i];
    const uint64_t below = present[c >> 6] & ((uint64_t(1) << (c & 63)) - 1);
    index[i] = before[c >> 6] + uint32_t(__builtin_popcountll(below));
  }
}

void rankColours(const uint64_t* present, const uint32_t* before, uint32_t* index, size_t first,
                 size_t end) {
  rankColoursIn(present, before, index, first, end);
}

#if defined(MIRTEL_X86_DISPATCH)
// The same with the processor's instruction instead of a library call.
__attribute__((target("popcnt"))) void rankColoursWithPopcnt(const uint64_t* present,
                                                             const uint32_t* before,
                                                             uint32_t* index, size_t first,
                                                             size_t end) {
  rankColoursIn(present, before, index, first, end);
}
#endif

}  // namespace

// The six entries are the upper triangle of a symmetric matrix, row by row: 00, 01, 02, 11, 12,
// 22. The count must not be 0, since everything is divided by it; fit skips empty clusters and
// splitComponents those below two pixels.
void meanAndCovariance(const ColourSums& sums, double floor, double mean[3],
                       double covariance[6]) {
  const double n = double(sums.count);
  for (int c = 0; c < 3; ++c) mean[c] = double(sums.sum[c]) / n;
  static const int kRow[6] = {0, 0, 0, 1, 1, 2};
  static const int kColumn[6] = {0, 1, 2, 1, 2, 2};
  for (int e = 0; e < 6; ++e) {
    // (sum xy - sum x sum y / n) / n: the exact integer sums keep the
    // cancellation small.
    const double centred =
        double(sums.product[e]) - double(sums.sum[kRow[e]]) * double(sums.sum[kColumn[e]]) / n;
    // Divides by n, not n - 1. Two pixels with red 0 and 10 give (100 - 10 * 10 / 2) / 2 = 25.
    covariance[e] = centred / n;
  }
  // Entries 0, 3 and 5 are the diagonal. Raising them keeps a cluster of one colour, or of colours
  // in one plane, from having a singular matrix.
  covariance[0] += floor;
  covariance[3] += floor;
  covariance[5] += floor;
}

// Power iteration: multiplying by the matrix and normalising turns v towards the eigenvector of
// the largest eigenvalue, and the last norm approximates that eigenvalue. The matrix uses the same
// six-entry layout as meanAndCovariance, and the axis comes out with length 1.
double principalAxis(const double a[6], double axis[3]) {
  // Start from the column of the largest variance: for a covariance it is
  // never orthogonal to the principal axis unless that axis ties with it.
  int start = 0;
  if (a[3] > a[0]) start = 1;
  if (a[5] > (start == 0 ? a[0] : a[3])) start = 2;
  double v[3] = {start == 0 ? 1.0 : 0.0, start == 1 ? 1.0 : 0.0, start == 2 ? 1.0 : 0.0};
  double value = 0;
  for (int step = 0; step < 40; ++step) {
    const double w[3] = {a[0] * v[0] + a[1] * v[1] + a[2] * v[2],
                         a[1] * v[0] + a[3] * v[1] + a[4] * v[2],
                         a[2] * v[0] + a[4] * v[1] + a[5] * v[2]};
    const double norm = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // A zero matrix stops here at once, returning 0 with the unit start vector as axis. The
    // negated test also stops on NaN, before it can reach v.
    if (!(norm > 0)) break;
    value = norm;
    for (int c = 0; c < 3; ++c) v[c] = w[c] / norm;
  }
  for (int c = 0; c < 3; ++c) axis[c] = v[c];
  return value;
}

// Rebuilds the mixture from scratch. Empty clusters are skipped, so the Gaussians are packed at
// the front and each keeps its original number in index; when all are empty, components_ stays 0
// and costs falls back to the uniform price.
void ColourMixture::fit(const ColourSums sums[MIXTURE_COMPONENTS]) {
  int64_t total = 0;
  for (int k = 0; k < MIXTURE_COMPONENTS; ++k) total += sums[k].count;
  components_ = 0;
  for (int k = 0; k < MIXTURE_COMPONENTS; ++k) {
    if (sums[k].count == 0) continue;
    Gaussian& g = gaussian_[components_++];
    g.index = k;
    double c[6];
    meanAndCovariance(sums[k], VARIANCE_FLOOR, g.mean, c);
    // The inverse by cofactors; the floor keeps the matrix positive
    // definite, so det > 0.
    const double c00 = c[3] * c[5] - c[4] * c[4];
    const double c01 = c[2] * c[4] - c[1] * c[5];
    const double c02 = c[1] * c[4] - c[2] * c[3];
    const double det = c[0] * c00 + c[1] * c01 + c[2] * c02;
    g.inverse[0] = c00 / det;
    g.inverse[1] = c01 / det;
    g.inverse[2] = c02 / det;
    g.inverse[3] = (c[0] * c[5] - c[2] * c[2]) / det;
    g.inverse[4] = (c[1] * c[2] - c[0] * c[4]) / det;
    g.inverse[5] = (c[0] * c[3] - c[1] * c[1]) / det;
    // Everything in the log density that does not depend on the colour: the log of the cluster's
    // share of the pixels plus the Gaussian's normalisation. costs then only subtracts half the
    // squared distance.
    g.logScale = std::log(double(sums[k].count) / double(total)) - 0.5 * std::log(det) -
                 kHalfLogTwoPiCubed;
  }
}

// The negative log of a density spread evenly over the 256^3 colours, about 16.64.
double ColourMixture::uniformCost() { return 3 * std::log(256.0); }

bool makePalette(const ColourPicture& picture, Palette* palette) {
  const size_t n = size_t(picture.width) * size_t(picture.height);
  // One bit per 24-bit colour, and the count of set bits before each word:
  // a colour's position is its rank among the colours present.
  // On pages of their own, which the heap of the thread that makes the
  // palette would keep beside the grid.
  constexpr size_t kWords = (size_t(1) << 24) / 64;
  MappedArray<uint64_t> presentWords;
  MappedArray<uint32_t> beforeWords;
  try {
    presentWords = MappedArray<uint64_t>(kWords);
    beforeWords = MappedArray<uint32_t>(kWords);
    palette->index.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint64_t* present = presentWords.data();
  uint32_t* before = beforeWords.data();
  uint32_t* index = palette->index.data();
  // Each part marks its colours in a set of its own, joined after; a
  // picture in one part marks them in place.
  std::mutex lock;
  bool noMemory = false;
  forEachPart(int64_t(n), int64_t(1) << 18, 1, [&](int64_t first, int64_t end) {
    const bool whole = first == 0 && size_t(end) == n;
    // On pages of its own, which the part's thread's heap would keep
    // beside the grid.
    MappedArray<uint64_t> seen;
    if (!whole) {
      try {
        seen = MappedArray<uint64_t>(kWords);
      } catch (const std::bad_alloc&) {
        std::lock_guard<std::mutex> hold(lock);
        noMemory = true;
        return;
      }
    }
    uint64_t* marks = whole ? present : seen.data();
    for (size_t i = size_t(first); i < size_t(end); ++i) {
      const uint8_t* p = picture.at(i);
      const uint32_t c = uint32_t(p[0]) << 16 | uint32_t(p[picture.green]) << 8 | p[picture.blue];
      index[i] = c;
      marks[c >> 6] |= uint64_t(1) << (c & 63);
    }
    if (whole) return;
    std::lock_guard<std::mutex> hold(lock);
    for (size_t w = 0; w < kWords; ++w) present[w] |= seen.data()[w];
  });
  if (noMemory) return false;
  uint32_t count = 0;
  for (size_t w = 0; w < kWords; ++w) {
    before[w] = count;
    count += uint32_t(__builtin_popcountll(present[w]));
  }
  try {
    palette->colours.resize(count);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t w = 0; w < kWords; ++w) {
    uint64_t bits = present[w];
    uint32_t k = before[w];
    while (bits != 0) {
      palette->colours[k++] = uint32_t(w * 64) + uint32_t(__builtin_ctzll(bits));
      bits &= bits - 1;
    }
  }
  forEachPart(int64_t(n), int64_t(1) << 18, 1, [&](int64_t first, int64_t end) {
#if defined(MIRTEL_X86_DISPATCH)
    if (processorHasPopcnt()) {
      rankColoursWithPopcnt(present, before, index, size_t(first), size_t(end));
      return;
    }
#endif
    rankColours(present, before, index, size_t(first), size_t(end));
  });
  return true;
}

void ColourMixture::costs(const uint32_t* colours, size_t count, double* cost,
                          uint8_t* nearest) const {
  if (components_ == 0) {
    std::fill(cost, cost + count, uniformCost());
    std::fill(nearest, nearest + count, uint8_t(0));
    return;
  }
#if defined(MIRTEL_X86_DISPATCH)
  const bool avx2 = processorHasAvx2();
#endif
  constexpr size_t kBlock = 256;
  double red[kBlock], green[kBlock], blue[kBlock], largest[kBlock], position[kBlock];
  for (size_t start = 0; start < count; start += kBlock) {
    const size_t m = std::min(kBlock, count - start);
    for (size_t j = 0; j < m; ++j) {
      const uint32_t c = colours[start + j];
      red[j] = double(c >> 16);
      green[j] = double((c >> 8) & 255);
      blue[j] = double(c & 255);
      largest[j] = -INFINITY;
      position[j] = 0;
    }
    for (int k = 0; k < components_; ++k) {
      const Gaussian& q = gaussian_[k];
      const double m0 = q.mean[0], m1 = q.mean[1], m2 = q.mean[2];
      const double* i = q.inverse;
      const double i0 = i[0], i1 = i[1], i2 = i[2], i3 = i[3], i4 = i[4], i5 = i[5];
      const double logScale = q.logScale, here = double(k);
      size_t j = 0;
#if defined(MIRTEL_X86_DISPATCH)
      if (avx2) {
        j = fourColoursAtATime(m, red, green, blue, q.mean, q.inverse, logScale, here, largest,
                               position);
      }
#endif
#if defined(__SSE2__)
      // Two colours at a time, each lane the same operations in the same
      // order as below (the compiler does not vectorise the select).
      const __m128d vm0 = _mm_set1_pd(m0), vm1 = _mm_set1_pd(m1), vm2 = _mm_set1_pd(m2);
      const __m128d vi0 = _mm_set1_pd(i0), vi1 = _mm_set1_pd(i1), vi2 = _mm_set1_pd(i2);
      const __m128d vi3 = _mm_set1_pd(i3), vi4 = _mm_set1_pd(i4), vi5 = _mm_set1_pd(i5);
      const __m128d two = _mm_set1_pd(2), half = _mm_set1_pd(0.5);
      const __m128d vScale = _mm_set1_pd(logScale), vHere = _mm_set1_pd(here);
      for (; j + 2 <= m; j += 2) {
        const __m128d d0 = _mm_sub_pd(_mm_loadu_pd(red + j), vm0);
        const __m128d d1 = _mm_sub_pd(_mm_loadu_pd(green + j), vm1);
        const __m128d d2 = _mm_sub_pd(_mm_loadu_pd(blue + j), vm2);
        // d0 * (i0 * d0 + 2 * (i1 * d1 + i2 * d2))
        const __m128d a = _mm_mul_pd(
            d0, _mm_add_pd(_mm_mul_pd(vi0, d0),
                           _mm_mul_pd(two, _mm_add_pd(_mm_mul_pd(vi1, d1), _mm_mul_pd(vi2, d2)))));
        // d1 * (i3 * d1 + 2 * i4 * d2)
        const __m128d b =
            _mm_mul_pd(d1, _mm_add_pd(_mm_mul_pd(vi3, d1), _mm_mul_pd(_mm_mul_pd(two, vi4), d2)));
        // d2 * i5 * d2
        const __m128d c = _mm_mul_pd(_mm_mul_pd(d2, vi5), d2);
        const __m128d distance = _mm_add_pd(_mm_add_pd(a, b), c);
        const __m128d term = _mm_sub_pd(vScale, _mm_mul_pd(half, distance));
        const __m128d was = _mm_loadu_pd(largest + j);
        const __m128d better = _mm_cmpgt_pd(term, was);
        _mm_storeu_pd(largest + j, _mm_or_pd(_mm_and_pd(better, term), _mm_andnot_pd(better, was)));
        const __m128d at = _mm_loadu_pd(position + j);
        _mm_storeu_pd(position + j, _mm_or_pd(_mm_and_pd(better, vHere), _mm_andnot_pd(better, at)));
      }
#endif
      // As best(), in the same order: the first of equals.
      for (; j < m; ++j) {
        const double d0 = red[j] - m0, d1 = green[j] - m1, d2 = blue[j] - m2;
        const double distance = d0 * (i0 * d0 + 2 * (i1 * d1 + i2 * d2)) +
                                d1 * (i3 * d1 + 2 * i4 * d2) + d2 * i5 * d2;
        const double term = logScale - 0.5 * distance;
        const bool better = term > largest[j];
        largest[j] = better ? term : largest[j];
        position[j] = better ? here : position[j];
      }
    }
    for (size_t j = 0; j < m; ++j) {
      cost[start + j] = -largest[j];
      nearest[start + j] = uint8_t(gaussian_[int(position[j])].index);
    }
  }
}

void splitComponents(const Palette& palette, const uint32_t* counts, int components,
                     uint8_t* component, ColourSums sums[MIXTURE_COMPONENTS]) {
  const size_t colours = palette.colours.size();
  for (int k = 0; k < MIXTURE_COMPONENTS; ++k) sums[k] = ColourSums();
  // The set's colours, each component's in a range of its own: a split
  // reorders the range of the one it halves, those past its plane last,
  // and reads no other colour (a pass over the whole palette a split read
  // the component of every colour, on branches without a pattern).
  size_t members = 0;
  for (size_t k = 0; k < colours; ++k) members += counts[k] != 0;
  // On pages of its own: the heap would keep it beside the grid.
  MappedArray<uint32_t> list(members);
  uint32_t* order = list.data();
  members = 0;
  // Summed in locals, which the compiler keeps in registers: added in
  // place each colour's sums would wait on the one before.
  ColourSums all;
  for (size_t k = 0; k < colours; ++k) {
    if (counts[k] == 0) continue;
    order[members++] = uint32_t(k);
    all.add(palette.red(uint32_t(k)), palette.green(uint32_t(k)), palette.blue(uint32_t(k)),
            counts[k]);
  }
  sums[0] = all;
  size_t begin[MIXTURE_COMPONENTS] = {0}, end[MIXTURE_COMPONENTS] = {members};
  int made = 1;
  for (int next = 1; next < components; ++next) {
    int widest = -1;
    double widestValue = 0;
    double axis[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
    for (int k = 0; k < next; ++k) {
      if (sums[k].count < 2) continue;
      double m[3], covariance[6], a[3];
      meanAndCovariance(sums[k], 0.0, m, covariance);
      const double value = principalAxis(covariance, a);
      if (value > widestValue) {
        widest = k;
        widestValue = value;
        for (int c = 0; c < 3; ++c) {
          axis[c] = a[c];
          mean[c] = m[c];
        }
      }
    }
    if (widest < 0) break;
    const double threshold = axis[0] * mean[0] + axis[1] * mean[1] + axis[2] * mean[2];
    uint32_t* past = std::partition(order + begin[widest], order + end[widest], [&](uint32_t k) {
      return !(axis[0] * palette.red(k) + axis[1] * palette.green(k) + axis[2] * palette.blue(k) >
               threshold);
    });
    begin[next] = size_t(past - order);
    end[next] = end[widest];
    end[widest] = begin[next];
    made = next + 1;
    ColourSums moved;
    for (size_t j = begin[next]; j < end[next]; ++j) {
      const uint32_t k = order[j];
      moved.add(palette.red(k), palette.green(k), palette.blue(k), counts[k]);
    }
    sums[next] = moved;
    sums[widest].remove(moved);
    // Rounding left every colour on one side: nothing more to split.
    if (sums[next].count == 0 || sums[widest].count == 0) break;
  }
  for (int c = 0; c < made; ++c) {
    for (size_t j = begin[c]; j < end[c]; ++j) component[order[j]] = uint8_t(c);
  }
}

void nearOtherValue(const uint8_t* plane, uint8_t value, int32_t width, int32_t height,
                    int64_t radius, uint8_t* out) {
  const size_t w = size_t(width);
  if (w * size_t(height) == 0) return;
  // Far enough that no distance to it is within the radius.
  const int64_t none = -radius - 1;
  // Rows: bit 0 when another value lies within the radius along the row.
  forEachPart(height, std::max<int64_t>(1, (int64_t(1) << 20) / width), 1,
              [&](int64_t first, int64_t end) {
                for (int64_t y = first; y < end; ++y) {
                  const uint8_t* in = plane + size_t(y) * w;
                  uint8_t* row = out + size_t(y) * w;
                  int64_t last = none;
                  for (int64_t x = 0; x < width; ++x) {
                    if (in[x] != value) last = x;
                    row[x] = uint8_t(x - last <= radius);
                  }
                  last = int64_t(width) - 1 - none;
                  for (int64_t x = int64_t(width) - 1; x >= 0; --x) {
                    if (in[x] != value) last = x;
                    row[x] = uint8_t(row[x] | (last - x <= radius));
                  }
                }
              });
  // Columns, in place: down, bit 1 when a row above (or this one) has bit
  // 0 within the radius; up, the answer from bit 1 and the rows below.
  // Each column's last row with bit 0, per part.
  std::vector<int64_t> lastRows(w);
  forEachPart(width, std::max<int64_t>(64, (int64_t(1) << 20) / height), 64,
              [&](int64_t first, int64_t end) {
                const size_t columns = size_t(end - first);
                int64_t* last = lastRows.data() + first;
                std::fill(last, last + columns, none);
                for (int64_t y = 0; y < height; ++y) {
                  uint8_t* row = out + size_t(y) * w + size_t(first);
                  for (size_t c = 0; c < columns; ++c) {
                    if (row[c] & 1) last[c] = y;
                    row[c] = uint8_t(row[c] | (y - last[c] <= radius ? 2 : 0));
                  }
                }
                std::fill(last, last + columns, int64_t(height) - 1 - none);
                for (int64_t y = int64_t(height) - 1; y >= 0; --y) {
                  uint8_t* row = out + size_t(y) * w + size_t(first);
                  for (size_t c = 0; c < columns; ++c) {
                    if (row[c] & 1) last[c] = y;
                    row[c] = uint8_t((row[c] & 2) != 0 || last[c] - y <= radius);
                  }
                }
              });
}

namespace {

// reachOneLevel at radius 1 (a lasso's frame: a stroke's neighbours), in
// one pass over the rows: a row's bits of each value in the three rows
// around it, column by column, then over three columns. With it the
// colour run of a 16.8 MP lasso takes 0.92 of the user time it took with
// the general passes.
void reachNeighbours(const uint8_t* plane, const uint8_t* values, int valueCount, int32_t width,
                     int32_t height, uint8_t* out) {
  const size_t w = size_t(width);
  const uint8_t first = values[0];
  // Without a second value its bit never sets and its level stays 0.
  const uint8_t second = valueCount > 1 ? values[1] : values[0];
  const uint8_t secondBit = valueCount > 1 ? 2 : 0;
  std::atomic<bool> failed{false};
  forEachPart(height, std::max<int64_t>(1, (int64_t(1) << 20) / width), 1,
              [&](int64_t begin, int64_t end) {
                std::vector<uint8_t> column;
                try {
                  column.assign(w + 2, 0);
                } catch (const std::bad_alloc&) {
                  failed = true;
                  return;
                }
                for (int64_t y = begin; y < end; ++y) {
                  const uint8_t* above = plane + size_t(y > 0 ? y - 1 : y) * w;
                  const uint8_t* in = plane + size_t(y) * w;
                  const uint8_t* below = plane + size_t(y + 1 < height ? y + 1 : y) * w;
                  uint8_t* bits = column.data() + 1;
                  for (size_t x = 0; x < w; ++x) {
                    const uint8_t a = above[x], b = in[x], c = below[x];
                    const bool one = a == first || b == first || c == first;
                    const bool two = a == second || b == second || c == second;
                    bits[x] = uint8_t(uint8_t(one) | (two ? secondBit : 0));
                  }
                  uint8_t* row = out + size_t(y) * w;
                  for (size_t x = 0; x < w; ++x) {
                    const unsigned near = unsigned(bits[x - 1] | bits[x] | bits[x + 1]);
                    row[x] = uint8_t((~near & 1) | ((~near & secondBit) << 3));
                  }
                }
              });
  if (failed) throw std::bad_alloc();
}

// reachLevels with one level, the answer a bit per value, as a square's
// reach (a stroke's neighbours in the colour model's frame) is asked for
// on every pixel of large pictures: a pass along the rows puts bit v where
// values[v] lies within the radius along the row, one along the columns
// bit 2 + v where a row's bit v lies within it down to the pixel, and up
// from the bottom the level, 0 when reached.
void reachOneLevel(const uint8_t* plane, const uint8_t* values, int valueCount, int32_t width,
                   int32_t height, int64_t radius, uint8_t* out) {
  const size_t w = size_t(width);
  if (radius == 1) {
    reachNeighbours(plane, values, valueCount, width, height, out);
    return;
  }
  // Far enough that no distance to it is within the radius.
  const int64_t none = -radius - 1;
  forEachPart(height, std::max<int64_t>(1, (int64_t(1) << 20) / width), 1,
              [&](int64_t first, int64_t end) {
                for (int64_t y = first; y < end; ++y) {
                  const uint8_t* in = plane + size_t(y) * w;
                  uint8_t* row = out + size_t(y) * w;
                  std::fill(row, row + w, uint8_t(0));
                  for (int v = 0; v < valueCount; ++v) {
                    const uint8_t value = values[v];
                    const uint8_t bit = uint8_t(1 << v);
                    int64_t last = none;
                    for (int64_t x = 0; x < width; ++x) {
                      if (in[x] == value) last = x;
                      if (x - last <= radius) row[x] = uint8_t(row[x] | bit);
                    }
                    last = int64_t(width) - 1 - none;
                    for (int64_t x = int64_t(width) - 1; x >= 0; --x) {
                      if (in[x] == value) last = x;
                      if (last - x <= radius) row[x] = uint8_t(row[x] | bit);
                    }
                  }
                }
              });
  // A part that cannot have its buffer says so; the call throws after.
  std::atomic<bool> failed{false};
  forEachPart(width, std::max<int64_t>(64, (int64_t(1) << 20) / height), 64,
              [&](int64_t first, int64_t end) {
                const size_t columns = size_t(end - first);
                // Per column and value: the last row with the value's row bit.
                std::vector<int64_t> last;
                try {
                  last.assign(2 * columns, none);
                } catch (const std::bad_alloc&) {
                  failed = true;
                  return;
                }
                for (int64_t y = 0; y < height; ++y) {
                  uint8_t* row = out + size_t(y) * w + size_t(first);
                  for (size_t c = 0; c < columns; ++c) {
                    for (int v = 0; v < valueCount; ++v) {
                      int64_t& l = last[2 * c + size_t(v)];
                      if ((row[c] >> v) & 1) l = y;
                      if (y - l <= radius) row[c] = uint8_t(row[c] | 4 << v);
                    }
                  }
                }
                const int64_t below = int64_t(height) - 1 - none;
                std::fill(last.begin(), last.end(), below);
                for (int64_t y = int64_t(height) - 1; y >= 0; --y) {
                  uint8_t* row = out + size_t(y) * w + size_t(first);
                  for (size_t c = 0; c < columns; ++c) {
                    uint8_t code = 0;
                    for (int v = 0; v < valueCount; ++v) {
                      int64_t& l = last[2 * c + size_t(v)];
                      if ((row[c] >> v) & 1) l = y;
                      const bool reached = ((row[c] >> (2 + v)) & 1) || l - y <= radius;
                      code = uint8_t(code | (reached ? 0 : 1) << (4 * v));
                    }
                    row[c] = code;
                  }
                }
              });
  if (failed) throw std::bad_alloc();
}

}  // namespace

LargeVector<uint8_t> reachLevels(const uint8_t* plane, const uint8_t* values, int valueCount,
                                 int32_t width, int32_t height, const int64_t* radii, int count) {
  const size_t w = size_t(width);
  LargeVector<uint8_t> levels(w * size_t(height));
  if (levels.empty()) return levels;
  uint8_t* out = levels.data();
  if (count == 1) {
    reachOneLevel(plane, values, valueCount, width, height, radii[0], out);
    return levels;
  }
  // The level of a distance along one axis.
  auto levelOf = [&](int64_t distance) {
    if (distance > radii[count - 1]) return count;
    int k = 0;
    while (k < count && distance > radii[k]) ++k;
    return k;
  };
  // Far enough that no distance to it is within the largest radius.
  const int64_t none = radii[count - 1] + 1;
  // A part that cannot have its buffers says so; the call throws after.
  std::atomic<bool> failed{false};
  // Rows: for each value the level of the nearest such pixel along the
  // row, in its four bits.
  forEachPart(height, std::max<int64_t>(1, (int64_t(1) << 20) / width), 1,
              [&](int64_t first, int64_t end) {
                try {
                  std::vector<int64_t> distance(w);
                  for (int64_t y = first; y < end; ++y) {
                    const uint8_t* in = plane + size_t(y) * w;
                    uint8_t* row = out + size_t(y) * w;
                    for (int v = 0; v < valueCount; ++v) {
                      const uint8_t value = values[v];
                      int64_t d = none;
                      for (size_t x = 0; x < w; ++x) {
                        d = in[x] == value ? 0 : std::min(d + 1, none);
                        distance[x] = d;
                      }
                      d = none;
                      for (size_t x = w; x-- > 0;) {
                        d = in[x] == value ? 0 : std::min(d + 1, none);
                        const int level = levelOf(std::min(d, distance[x]));
                        row[x] = uint8_t(v == 0 ? level : (row[x] & 15) | level << 4);
                      }
                    }
                  }
                } catch (const std::bad_alloc&) {
                  failed = true;
                }
              });
  if (failed) throw std::bad_alloc();
  // Columns, in strips of kStrip: level k is reached at (x, y) when a row
  // within radii[k] of y has a row level of at most k. Down the strip the
  // last such row per level, the answers kept aside; up, the next such
  // row, the answers completed; then they replace the row levels.
  constexpr size_t kStrip = 64;
  forEachPart(width, std::max<int64_t>(64, (int64_t(1) << 20) / height), 64,
              [&](int64_t first, int64_t end) {
                try {
                  const size_t levelCount = size_t(count);
                  std::vector<int64_t> last(kStrip * levelCount);
                  std::vector<uint8_t> answers(kStrip * size_t(height));
                  for (size_t left = size_t(first); left < size_t(end); left += kStrip) {
                    const size_t columns = std::min(kStrip, size_t(end) - left);
                    for (int v = 0; v < valueCount; ++v) {
                      const int shift = 4 * v;
                      std::fill(last.begin(), last.end(), -none - 1);
                      for (int64_t y = 0; y < height; ++y) {
                        const uint8_t* row = out + size_t(y) * w + left;
                        uint8_t* answer = answers.data() + size_t(y) * kStrip;
                        for (size_t c = 0; c < columns; ++c) {
                          int64_t* l = last.data() + c * levelCount;
                          for (int k = (row[c] >> shift) & 15; k < count; ++k) l[k] = y;
                          // l[k] and radii[k] grow with k: out of the last
                          // level's reach is out of every level's.
                          int level = count;
                          if (y - l[count - 1] <= radii[count - 1]) {
                            for (int k = 0; k < count; ++k) {
                              if (y - l[k] <= radii[k]) {
                                level = k;
                                break;
                              }
                            }
                          }
                          answer[c] = uint8_t(v == 0 ? level : (answer[c] & 15) | level << 4);
                        }
                      }
                      std::fill(last.begin(), last.end(), int64_t(height) + none);
                      for (int64_t y = int64_t(height) - 1; y >= 0; --y) {
                        const uint8_t* row = out + size_t(y) * w + left;
                        uint8_t* answer = answers.data() + size_t(y) * kStrip;
                        for (size_t c = 0; c < columns; ++c) {
                          int64_t* l = last.data() + c * levelCount;
                          for (int k = (row[c] >> shift) & 15; k < count; ++k) l[k] = y;
                          int level = (answer[c] >> shift) & 15;
                          if (l[count - 1] - y <= radii[count - 1]) {
                            for (int k = 0; k < level; ++k) {
                              if (l[k] - y <= radii[k]) {
                                level = k;
                                break;
                              }
                            }
                          }
                          answer[c] = uint8_t((answer[c] & ~(15 << shift)) | level << shift);
                        }
                      }
                    }
                    for (int64_t y = 0; y < height; ++y) {
                      const uint8_t* answer = answers.data() + size_t(y) * kStrip;
                      std::copy(answer, answer + columns, out + size_t(y) * w + left);
                    }
                  }
                } catch (const std::bad_alloc&) {
                  failed = true;
                }
              });
  if (failed) throw std::bad_alloc();
  return levels;
}

void nearestSeeds(const uint8_t* seeds, int32_t width, int32_t height, uint8_t* nearest) {
  const size_t w = size_t(width), h = size_t(height);
  auto kindOf = [](uint8_t seed) -> uint8_t {
    return seed == OBJECT_SEED ? NEAREST_OBJECT : seed == BACKGROUND_SEED ? NEAREST_BACKGROUND : 0;
  };
  // Visits the neighbours of pixel i at (x, y): inside the picture's
  // border by fixed offsets, on it by the rows and columns it has.
  const ptrdiff_t row = ptrdiff_t(w);
  const ptrdiff_t offsets[8] = {-row - 1, -row, -row + 1, -1, 1, row - 1, row, row + 1};
  auto forNeighbours = [&](size_t i, size_t x, size_t y, auto&& visit) {
    if (x > 0 && x + 1 < w && y > 0 && y + 1 < h) {
      for (const ptrdiff_t o : offsets) visit(size_t(ptrdiff_t(i) + o));
      return;
    }
    const size_t left = x > 0 ? x - 1 : x, right = x + 1 < w ? x + 1 : x;
    const size_t below = y > 0 ? y - 1 : y, above = y + 1 < h ? y + 1 : y;
    for (size_t v = below; v <= above; ++v) {
      for (size_t u = left; u <= right; ++u) {
        if (u != x || v != y) visit(v * w + u);
      }
    }
  };
  // The first level: the free pixels beside a seed.
  std::vector<size_t> level, next;
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const size_t i = y * w + x;
      if (kindOf(seeds[i]) != 0) continue;
      uint8_t kinds = 0;
      forNeighbours(i, x, y, [&](size_t j) { kinds = uint8_t(kinds | kindOf(seeds[j])); });
      nearest[i] = kinds;
      if (kinds != 0) level.push_back(i);
    }
  }
  // A pixel of the next level is marked until the level is complete: its
  // kinds may still grow, those of the levels before are settled.
  constexpr uint8_t kNext = 4;
  while (!level.empty()) {
    next.clear();
    for (const size_t i : level) {
      const uint8_t kinds = nearest[i];
      forNeighbours(i, i % w, i / w, [&](size_t j) {
        if (kindOf(seeds[j]) != 0) return;
        if (nearest[j] == 0) {
          next.push_back(j);
        } else if ((nearest[j] & kNext) == 0) {
          return;
        }
        nearest[j] = uint8_t(nearest[j] | kinds | kNext);
      });
    }
    for (const size_t j : next) nearest[j] = uint8_t(nearest[j] & ~kNext);
    level.swap(next);
  }
}
