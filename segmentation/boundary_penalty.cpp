/*
 * Computes how strongly neighbouring pixels are tied together: the penalty falls as their grey
 * levels differ and as their distance grows. The largest sum of penalties around one pixel is
 * found by tabulating the penalty for each grey difference, scanning bands of rows in parallel and
 * keeping the maximum of the bands' results.
 */
#include "segmentation/boundary_penalty.h"

#include <cmath>
#include <mutex>

#include "parallel/parallel.h"

double boundaryPenaltyOf(int difference, int distanceSquared, double sigma) {
  const double d = double(difference) / 256;
  const double dist = std::sqrt(double(distanceSquared));
  const double spread = 2 * sigma * sigma;
  if (spread == 0) {
    // The exponent -d^2 / 0 is 0/0 for equal levels: take it as 0, its value
    // for every other sigma; -infinity (penalty 0) for different levels.
    return difference == 0 ? 1 / dist : 0.0;
  }
  // For a difference of 128 and sigma 0.5, d is 0.5 and spread 0.5, so a straight neighbour gets
  // exp(-0.5), about 0.607, and a diagonal one about 0.429.
  return std::exp(-d * d / spread) / dist;
}

double boundaryPenalty(const Image* luminance, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       double sigma) {
  // A neighbour outside the picture costs nothing. The first pixel is not checked, so it must lie
  // inside.
  if (x2 < 0 || x2 >= luminance->width || y2 < 0 || y2 >= luminance->height) return 0;
  const int32_t width = luminance->width;
  const int g1 = luminance->pixels[size_t(x1) + size_t(width) * size_t(y1)];
  const int g2 = luminance->pixels[size_t(x2) + size_t(width) * size_t(y2)];
  const int dx = x1 - x2;
  const int dy = y1 - y2;
  return boundaryPenaltyOf(g1 - g2, dx * dx + dy * dy, sigma);
}

// Differences run from -255 to 255, so 255 is added to make the index. Row 0 holds straight
// neighbours, row 1 diagonal ones (squared distance 2).
BoundaryTable::BoundaryTable(double sigma) {
  for (int difference = -255; difference <= 255; ++difference) {
    values[0][difference + 255] = boundaryPenaltyOf(difference, 1, sigma);
    values[1][difference + 255] = boundaryPenaltyOf(difference, 2, sigma);
  }
}

namespace {

// The largest neighbourhood sum over rows [first, end). Each pixel's sum is
// taken over its neighbours in one fixed order (the order fixes the
// rounding); the largest is the same whatever order the pixels go in.
double largestSum(const Image* luminance, const BoundaryTable& table, int32_t first,
                  int32_t end) {
  const int32_t width = luminance->width;
  const int32_t height = luminance->height;
  const uint8_t* grey = luminance->pixels;
  static const int kDx[8] = {-1, +1, 0, 0, -1, +1, +1, -1};
  static const int kDy[8] = {0, 0, +1, -1, -1, -1, +1, +1};
  // Pointing at the middle entry lets a negative difference index the table directly.
  const double* straight = table.values[0] + 255;
  const double* diagonal = table.values[1] + 255;
  double k = 0;
  for (int32_t y = first; y < end; ++y) {
    const uint8_t* row = grey + size_t(width) * size_t(y);
    const bool inside = y > 0 && y + 1 < height;
    int32_t x = 0;
    auto edgePixel = [&](int32_t px) {
      const int g = row[px];
      double s = 0;
      for (int n = 0; n < 8; ++n) {
        const int32_t nx = px + kDx[n];
        const int32_t ny = y + kDy[n];
        if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
        const int other = grey[size_t(nx) + size_t(width) * size_t(ny)];
        s += table.penalty(g - other, n >= 4);
      }
      if (s > k) k = s;
    };
    // Rows lacking a neighbour row, and pictures under three pixels wide, take the bounds-checked
    // path throughout.
    if (!inside || width < 3) {
      for (; x < width; ++x) edgePixel(x);
      continue;
    }
    edgePixel(0);
    const uint8_t* up = row + width;
    const uint8_t* down = row - width;
    for (x = 1; x + 1 < width; ++x) {
      const int g = row[x];
      // The terms follow the order of kDx and kDy, so inner and edge pixels round alike; keep the
      // two in step.
      double s = straight[g - row[x - 1]];
      s += straight[g - row[x + 1]];
      s += straight[g - up[x]];
      s += straight[g - down[x]];
      s += diagonal[g - down[x - 1]];
      s += diagonal[g - down[x + 1]];
      s += diagonal[g - up[x + 1]];
      s += diagonal[g - up[x - 1]];
      if (s > k) k = s;
    }
    edgePixel(width - 1);
  }
  return k;
}

}  // namespace

double constantK(const Image* luminance, double sigma) {
  const BoundaryTable table(sigma);
  const int32_t width = luminance->width;
  std::mutex lock;
  double k = 0;
  // A part gets about 2^19 pixels or more: at width 1024 the minimum is 512 rows. The width test
  // avoids dividing by zero.
  forEachPart(luminance->height, (int64_t(1) << 19) / (width > 0 ? width : 1), 1,
              [&](int64_t first, int64_t end) {
                const double part = largestSum(luminance, table, int32_t(first), int32_t(end));
                // The scan runs unlocked; just the merging of each part's maximum is serialised.
                std::lock_guard<std::mutex> hold(lock);
                if (part > k) k = part;
              });
  return k;
}
