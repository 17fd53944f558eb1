// Seed tests, grey-level histograms under the seeds, and the region penalty
// of a grey level under a histogram.
#ifndef MIRTEL_SEGMENTATION_SEED_HISTOGRAM_H_
#define MIRTEL_SEGMENTATION_SEED_HISTOGRAM_H_

#include <cstdint>

#include "image/image.h"

// Seed-plane values, compared for exact equality; anything else is no seed.
constexpr int OBJECT_SEED = 255;
constexpr int BACKGROUND_SEED = 128;

struct Histogram {
  int32_t counts[256];  // counts[g]: counted pixels of grey level g
  int32_t total;        // sum of counts
};

// Seed tests at pixel (x, y) of a one-channel seed plane. Precondition: the
// pixel lies inside the plane.
bool isObjectSeed(const Image* seeds, int32_t x, int32_t y);
bool isBackgroundSeed(const Image* seeds, int32_t x, int32_t y);

// Counts the grey levels of `luminance` under the seed-plane bytes equal to
// the low 8 bits of seedValue. Both images have the same width and height.
// The caller owns the result (plain delete).
Histogram* buildSeedHistogram(const Image* luminance, const Image* seeds, int seedValue);

// Both seed histograms in one pass, parts of the picture counted at once:
// what buildSeedHistogram gives for OBJECT_SEED and BACKGROUND_SEED.
void buildSeedHistograms(const Image* luminance, const Image* seeds, Histogram* object,
                         Histogram* background);

// Moves the histograms of `oldSeeds` (what buildSeedHistograms gave for
// them) to those of `newSeeds`, comparing the two planes block by block and
// counting only the pixels whose kind of seed changed: after a stroke most
// are untouched. Returns how many changed.
int64_t moveSeedHistograms(const Image* luminance, const Image* oldSeeds, const Image* newSeeds,
                           Histogram* object, Histogram* background);

// -0.5 * ln p with p = counts[g] / total, p taken as 1e-6 when the histogram
// is empty or the level never occurs. Uses the low 8 bits of g.
double regionPenalty(int g, const Histogram* histogram);

#endif  // MIRTEL_SEGMENTATION_SEED_HISTOGRAM_H_
