#include "segmentation/seed_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <vector>

#include "parallel/parallel.h"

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

void buildSeedHistograms(const Image* luminance, const Image* seeds, Histogram* object,
                         Histogram* background) {
  *object = Histogram{};
  *background = Histogram{};
  std::mutex lock;
  const int64_t n = int64_t(luminance->width) * luminance->height;
  forEachPart(n, int64_t(1) << 20, 4096, [&](int64_t first, int64_t end) {
    // Counts by kind of seed (0 none, 1 object, 2 background), so that the
    // loop has no branch.
    uint8_t kind[256] = {};
    kind[OBJECT_SEED] = 1;
    kind[BACKGROUND_SEED] = 2;
    std::vector<int32_t> counts(3 * 256, 0);
    const uint8_t* grey = luminance->pixels;
    const uint8_t* seed = seeds->pixels;
    for (int64_t i = first; i < end; ++i) ++counts[size_t(kind[seed[i]]) * 256 + grey[i]];
    std::lock_guard<std::mutex> hold(lock);
    for (int g = 0; g < 256; ++g) {
      object->counts[g] += counts[256 + size_t(g)];
      background->counts[g] += counts[512 + size_t(g)];
    }
  });
  for (int g = 0; g < 256; ++g) {
    object->total += object->counts[g];
    background->total += background->counts[g];
  }
}

int64_t moveSeedHistograms(const Image* luminance, const Image* oldSeeds, const Image* newSeeds,
                           Histogram* object, Histogram* background) {
  const size_t n = size_t(luminance->width) * size_t(luminance->height);
  const uint8_t* grey = luminance->pixels;
  const uint8_t* before = oldSeeds->pixels;
  const uint8_t* after = newSeeds->pixels;
  auto kind = [](uint8_t seed) {
    return seed == OBJECT_SEED ? 1 : seed == BACKGROUND_SEED ? 2 : 0;
  };
  Histogram* counted[3] = {nullptr, object, background};
  int64_t changed = 0;
  for (size_t i = 0; i < n;) {
    if (i + 8 <= n) {
      uint64_t a, b;
      std::memcpy(&a, before + i, 8);
      std::memcpy(&b, after + i, 8);
      if (a == b) {
        i += 8;
        continue;
      }
    }
    const size_t stop = std::min(n, i + 8);
    for (; i < stop; ++i) {
      const int was = kind(before[i]), is = kind(after[i]);
      if (was == is) continue;
      ++changed;
      if (was != 0) {
        --counted[was]->counts[grey[i]];
        --counted[was]->total;
      }
      if (is != 0) {
        ++counted[is]->counts[grey[i]];
        ++counted[is]->total;
      }
    }
  }
  return changed;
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
