#include "segmentation/seed_histogram.h"

#include <cmath>

bool isObjectSeed(const Image* seeds, int32_t x, int32_t y) {
  return seeds->pixels[size_t(x) + size_t(seeds->width) * size_t(y)] == OBJECT_SEED;
}

bool isBackgroundSeed(const Image* seeds, int32_t x, int32_t y) {
  return seeds->pixels[size_t(x) + size_t(seeds->width) * size_t(y)] == BACKGROUND_SEED;
}

Histogram* buildSeedHistogram(const Image* luminance, const Image* seeds, int seedValue) {
  Histogram* histogram = new Histogram{};
  const uint8_t value = uint8_t(seedValue & 0xff);
  const size_t n = size_t(luminance->width) * size_t(luminance->height);
  for (size_t i = 0; i < n; ++i) {
    if (seeds->pixels[i] == value) {
      ++histogram->counts[luminance->pixels[i]];
      ++histogram->total;
    }
  }
  return histogram;
}

double regionPenalty(int g, const Histogram* histogram) {
  const int32_t total = histogram->total;
  double p = 1e-6;
  if (total != 0) {
    const double share = double(histogram->counts[g & 0xff]) / double(total);
    if (share != 0) p = share;
  }
  return -0.5 * std::log(p);
}
