// The boundary penalty of two neighbouring pixels and the constant K, the
// largest sum of penalties any pixel has towards its eight neighbours.
#ifndef MIRTEL_SEGMENTATION_BOUNDARY_PENALTY_H_
#define MIRTEL_SEGMENTATION_BOUNDARY_PENALTY_H_

#include <cstdint>

#include "image/image.h"

// exp(-d^2 / (2 sigma^2)) / dist for a grey-level difference `difference`
// (-255..255; d = difference / 256) and squared pixel distance
// `distanceSquared` (1 or 2). When 2 sigma^2 is 0 the exponent is taken as 0
// for equal levels and the penalty is 0 for different ones, so the result is
// always finite and >= 0. Precondition: sigma is finite.
double boundaryPenaltyOf(int difference, int distanceSquared, double sigma);

// Penalty from pixel (x1, y1), inside the image, to (x2, y2); 0 when the
// second pixel lies outside.
double boundaryPenalty(const Image* luminance, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                       double sigma);

// Penalties of every grey-level difference for one sigma, the same doubles
// boundaryPenaltyOf gives.
struct BoundaryTable {
  explicit BoundaryTable(double sigma);
  // difference in -255..255; diagonal for the two diagonal directions.
  double penalty(int difference, bool diagonal) const {
    return values[diagonal ? 1 : 0][difference + 255];
  }
  double values[2][511];
};

// Largest sum over all pixels of the penalties towards the eight neighbours;
// 0 for an image without pixels.
double constantK(const Image* luminance, double sigma);

#endif  // MIRTEL_SEGMENTATION_BOUNDARY_PENALTY_H_
