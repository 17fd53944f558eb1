/*
 * Turns histograms, lambda and sigma into integer cost tables and builds from them an energy with
 * one variable per pixel. Unary terms come first, since they create the handles in pixelVariables
 * that the pairwise terms then look up. The builder reads the global lambda, so that must be set
 * beforehand. pixelVariables is a single shared table that each build overwrites, so release it
 * before building again.
 */
#include "segmentation/segmentation_energy.h"

#include <cmath>
#include <new>

#include "segmentation/boundary_penalty.h"

double lambda = 1.0;
Energy::Variable* pixelVariables = nullptr;

void releasePixelVariables() {
  delete[] pixelVariables;
  pixelVariables = nullptr;
}

bool regionCosts(const Histogram* histogram, double lambdaValue, int32_t costs[256]) {
  for (int g = 0; g < 256; ++g) {
    // Multiplied in this order: penalty, then lambda, then the scale.
    const double value = regionPenalty(g, histogram) * lambdaValue * COST_SCALE;
    // trunc(value) fits when value lies strictly between these; -2^31 is
    // refused too, since the solvers negate sink residuals.
    if (!(value > -2147483648.0 && value < 2147483648.0)) return false;
    costs[g] = scaledCost(value);
  }
  return true;
}

// The added 1 puts a seed's cost above all its neighbour costs together. In a uniform 3x3 image
// the centre has K = 4 + 4 / sqrt(2) = 6.828, giving 6829 against 4 * 1000 + 4 * 707 = 6828.
int32_t seedCost(const Image* luminance, double sigma) {
  // K <= 4 + 4 / sqrt(2), so the product always fits.
  return scaledCost(constantK(luminance, sigma) * COST_SCALE) + 1;
}

bool makeSegmentationCosts(const Image* luminance, const Histogram* objectHistogram,
                           const Histogram* backgroundHistogram, double lambdaValue,
                           double sigma, SegmentationCosts* costs) {
  return makeSegmentationCosts(objectHistogram, backgroundHistogram, lambdaValue, sigma,
                               seedCost(luminance, sigma), costs);
}

bool makeSegmentationCosts(const Histogram* objectHistogram, const Histogram* backgroundHistogram,
                           double lambdaValue, double sigma, int32_t seed,
                           SegmentationCosts* costs) {
  if (!regionCosts(objectHistogram, lambdaValue, costs->objectCost) ||
      !regionCosts(backgroundHistogram, lambdaValue, costs->backgroundCost)) {
    // On this path the boundary table and the seed cost have not been written.
    return false;
  }
  const BoundaryTable table(sigma);
  for (int i = 0; i < 511; ++i) {
    // exp(...) / dist <= 1, so every pair cost is at most COST_SCALE.
    costs->boundary[0][i] = scaledCost(table.values[0][i] * COST_SCALE);
    costs->boundary[1][i] = scaledCost(table.values[1][i] * COST_SCALE);
  }
  costs->seed = seed;
  return true;
}

Energy* buildSegmentationEnergy(const Image* luminance, const Image* seeds,
                                const Histogram* objectHistogram,
                                const Histogram* backgroundHistogram, double sigma) {
  const int32_t width = luminance->width;
  const int32_t height = luminance->height;
  const uint8_t* grey = luminance->pixels;

  Energy* energy = new (std::nothrow) Energy(nullptr);
  pixelVariables = new (std::nothrow) Energy::Variable[size_t(width) * size_t(height)];
  if (energy == nullptr || pixelVariables == nullptr) {
    delete energy;
    // Either allocation may have succeeded alone, so both are given back and the global ends up
    // null.
    releasePixelVariables();
    return nullptr;
  }
  SegmentationCosts costs;
  makeSegmentationCosts(luminance, objectHistogram, backgroundHistogram, lambda, sigma, &costs);
  const int32_t kc = costs.seed;
  const int32_t* objectCost = costs.objectCost;
  const int32_t* backgroundCost = costs.backgroundCost;

  // Unary pass, column by column: each pixel's term before the next variable.
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      const Energy::Variable v = energy->newVariable();
      // Handles are stored row by row although variables are created column by column: in a 3x3
      // image (1,0) is the fourth variable but has index 1.
      pixelVariables[i] = v;
      const int g = grey[i];
      if (isObjectSeed(seeds, x, y)) {
        // The arguments are the costs of label 0 and label 1, so an object seed pays kc for
        // becoming background.
        energy->addUnaryCost(v, kc, 0);
      } else if (isBackgroundSeed(seeds, x, y)) {
        energy->addUnaryCost(v, 0, kc);
      } else {
        energy->addUnaryCost(v, backgroundCost[g], objectCost[g]);
      }
    }
  }

  // One pairwise term per unordered pair of 8-neighbours, the penalty taken
  // from the first pixel to the second.
  auto pair = [&](int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    const size_t first = size_t(x1) + size_t(width) * size_t(y1);
    const size_t second = size_t(x2) + size_t(width) * size_t(y2);
    const int difference = int(grey[first]) - int(grey[second]);
    // Differences run from -255 to 255; adding 255 maps them to indices 0 to 510.
    const int32_t w = costs.boundary[(x1 != x2 && y1 != y2) ? 1 : 0][difference + 255];
    energy->addPairCost(pixelVariables[first], pixelVariables[second], 0, w, w, 0);
  };
  // Each 2x2 cell adds its top and left edges and both diagonals. That leaves out the bottom row's
  // horizontal edges and the last column's vertical ones, which the two loops below add. A 3x3
  // image gets 4 * 4 + 2 + 2 = 20 pairs.
  for (int32_t x = 0; x + 1 < width; ++x) {
    for (int32_t y = 0; y + 1 < height; ++y) {
      pair(x, y, x + 1, y);
      pair(x, y, x, y + 1);
      pair(x, y, x + 1, y + 1);
      pair(x + 1, y, x, y + 1);
    }
  }
  if (height > 0) {
    for (int32_t x = 0; x + 1 < width; ++x) pair(x, height - 1, x + 1, height - 1);
  }
  if (width > 0) {
    for (int32_t y = 0; y + 1 < height; ++y) pair(width - 1, y, width - 1, y + 1);
  }
  return energy;
}
