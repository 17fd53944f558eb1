// The segmentation energy over the 8-connected pixel grid: one variable per
// pixel (label 1 object, 0 background), region terms weighted by lambda,
// boundary terms between neighbours, hard constraints on the seeds.
#ifndef MIRTEL_SEGMENTATION_SEGMENTATION_ENERGY_H_
#define MIRTEL_SEGMENTATION_SEGMENTATION_ENERGY_H_

#include <cstdint>

#include "image/image.h"
#include "segmentation/energy.h"
#include "segmentation/seed_histogram.h"

// Every penalty is multiplied by this and truncated toward zero.
constexpr int32_t COST_SCALE = 1000;

// Weight of the region penalty; set by the driver before the energy is built.
extern double lambda;

// width * height variable handles at the pixel index x + width * y; made by
// buildSegmentationEnergy, valid until releasePixelVariables.
extern Energy::Variable* pixelVariables;

// Releases pixelVariables (the driver does so with the energy).
void releasePixelVariables();

// trunc(value) as a signed 32-bit cost. Precondition: the truncated value
// fits (callers check costs that depend on user input first).
inline int32_t scaledCost(double value) { return static_cast<int32_t>(value); }

// The scaled region costs of every grey level for one histogram and lambda:
// trunc(regionPenalty(g, h) * lambda * 1000). Returns false, leaving `costs`
// unspecified, when any cost would leave -(2^31 - 1) .. 2^31 - 1 (or is not
// a number).
bool regionCosts(const Histogram* histogram, double lambdaValue, int32_t costs[256]);

// Seed cost: trunc(constantK * 1000) + 1.
int32_t seedCost(const Image* luminance, double sigma);

// Every cost the segmentation energy uses, scaled and truncated, from
// tables holding the very doubles the formulas give.
struct SegmentationCosts {
  int32_t objectCost[256];      // region cost of label 1 by grey level
  int32_t backgroundCost[256];  // region cost of label 0 by grey level
  int32_t boundary[2][511];     // [diagonal][difference + 255], 0..1000
  int32_t seed;                 // seedCost
  // Cost of separating two neighbours of grey levels g1 and g2.
  int32_t pair(int g1, int g2, bool diagonal) const {
    return boundary[diagonal ? 1 : 0][g1 - g2 + 255];
  }
};

// Fills *costs for the histograms, lambda and sigma. Returns false when a
// region cost leaves the 32-bit range (see regionCosts). sigma must be
// finite.
bool makeSegmentationCosts(const Image* luminance, const Histogram* objectHistogram,
                           const Histogram* backgroundHistogram, double lambdaValue,
                           double sigma, SegmentationCosts* costs);
// The same with the seed cost given, seedCost(luminance, sigma) computed
// before: it reads every pixel, so a caller cutting one picture again and
// again keeps it.
bool makeSegmentationCosts(const Histogram* objectHistogram, const Histogram* backgroundHistogram,
                           double lambdaValue, double sigma, int32_t seed,
                           SegmentationCosts* costs);

// Builds the energy; the caller owns it (delete) and pixelVariables
// (releasePixelVariables). Null when the energy or the table cannot be
// allocated (the graph's own storage ends the process instead). luminance and seeds are one-channel images of
// the same size with at least one pixel; region costs must fit (see
// regionCosts) and sigma be finite.
Energy* buildSegmentationEnergy(const Image* luminance, const Image* seeds,
                                const Histogram* objectHistogram,
                                const Histogram* backgroundHistogram, double sigma);

#endif  // MIRTEL_SEGMENTATION_SEGMENTATION_ENERGY_H_
