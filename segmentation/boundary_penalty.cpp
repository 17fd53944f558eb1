#include "segmentation/boundary_penalty.h"

#include <cmath>

double boundaryPenaltyOf(int difference, int distanceSquared, double sigma) {
  const double d = double(difference) / 256;
  const double dist = std::sqrt(double(distanceSquared));
  const double spread = 2 * sigma * sigma;
  if (spread == 0) {
    // The exponent -d^2 / 0 is 0/0 for equal levels: take it as 0, its value
    // for every other sigma; -infinity (penalty 0) for different levels.
    return difference == 0 ? 1 / dist : 0.0;
  }
  return std::exp(-d * d / spread) / dist;
}

double boundaryPenalty(const Image* luminance, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       double sigma) {
  if (x2 < 0 || x2 >= luminance->width || y2 < 0 || y2 >= luminance->height) return 0;
  const int32_t width = luminance->width;
  const int g1 = luminance->pixels[size_t(x1) + size_t(width) * size_t(y1)];
  const int g2 = luminance->pixels[size_t(x2) + size_t(width) * size_t(y2)];
  const int dx = x1 - x2;
  const int dy = y1 - y2;
  return boundaryPenaltyOf(g1 - g2, dx * dx + dy * dy, sigma);
}

BoundaryTable::BoundaryTable(double sigma) {
  for (int difference = -255; difference <= 255; ++difference) {
    values[0][difference + 255] = boundaryPenaltyOf(difference, 1, sigma);
    values[1][difference + 255] = boundaryPenaltyOf(difference, 2, sigma);
  }
}

double constantK(const Image* luminance, double sigma) {
  const BoundaryTable table(sigma);
  const int32_t width = luminance->width;
  const int32_t height = luminance->height;
  const uint8_t* grey = luminance->pixels;
  // Neighbours in the order the sum is taken (the order fixes the rounding).
  static const int kDx[8] = {-1, +1, 0, 0, -1, +1, +1, -1};
  static const int kDy[8] = {0, 0, +1, -1, -1, -1, +1, +1};
  double k = 0;
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const int g = grey[size_t(x) + size_t(width) * size_t(y)];
      double s = 0;
      for (int n = 0; n < 8; ++n) {
        const int32_t nx = x + kDx[n];
        const int32_t ny = y + kDy[n];
        if (nx < 0 || nx >= width || ny < 0 || ny >= height) continue;
        const int other = grey[size_t(nx) + size_t(width) * size_t(ny)];
        s += table.penalty(g - other, n >= 4);
      }
      if (s > k) k = s;
    }
  }
  return k;
}
