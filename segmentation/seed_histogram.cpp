/*
 * Counts grey levels under object and background seeds and turns the counts into a cost per level.
 * Histograms can be built from a seed plane and then moved to a later plane by applying only the
 * differences, which is right only while they still match the old plane. Both parallel routines
 * tally each part in a private table and add it to the shared histograms under a mutex.
 * regionPenalty reads counts and total together, so total must stay the sum of counts.
 */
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
    // Object pixels land in slots 256..511 and background ones in 512..767: an object seed over
    // grey 10 raises counts[266]. Slots 0..255 take the pixels without a seed, and the merge below
    // ignores them.
    for (int64_t i = first; i < end; ++i) ++counts[size_t(kind[seed[i]]) * 256 + grey[i]];
    std::lock_guard<std::mutex> hold(lock);
    for (int g = 0; g < 256; ++g) {
      object->counts[g] += counts[256 + size_t(g)];
      background->counts[g] += counts[512 + size_t(g)];
    }
  });
  // Totals are summed once all parts have been merged, so this loop needs no lock.
  for (int g = 0; g < 256; ++g) {
    object->total += object->counts[g];
    background->total += background->counts[g];
  }
}

int64_t moveSeedHistograms(const Image* luminance, const Image* oldSeeds, const Image* newSeeds,
                           Histogram* object, Histogram* background) {
  const int64_t n = int64_t(luminance->width) * luminance->height;
  const uint8_t* grey = luminance->pixels;
  const uint8_t* before = oldSeeds->pixels;
  const uint8_t* after = newSeeds->pixels;
  std::mutex lock;
  int64_t changed = 0;
  // A part's changes summed as integers, so the order of the parts does
  // not matter.
  forEachPart(n, int64_t(1) << 20, 1, [&](int64_t first, int64_t end) {
    uint8_t kind[256] = {};
    kind[OBJECT_SEED] = 1;
    kind[BACKGROUND_SEED] = 2;
    // Counts by kind of seed (0 none, 1 object, 2 background).
    int32_t counts[3 * 256] = {};
    int64_t partChanged = 0;
    constexpr size_t kBlock = 256;
    for (size_t i = size_t(first); i < size_t(end); i += kBlock) {
      const size_t stop = std::min(size_t(end), i + kBlock);
      if (std::memcmp(before + i, after + i, stop - i) == 0) continue;
      // Within a block that differs, eight pixels at a time.
      for (size_t j = i; j < stop; j += 8) {
        const size_t last = std::min(stop, j + 8);
        // A tail shorter than eight pixels goes straight to the single-pixel loop, since an
        // eight-byte load would run past stop.
        if (last - j == 8) {
          uint64_t a, b;
          std::memcpy(&a, before + j, 8);
          std::memcpy(&b, after + j, 8);
          if (a == b) continue;
        }
        for (size_t k = j; k < last; ++k) {
          const int was = kind[before[k]], is = kind[after[k]];
          // Bytes can differ while the kind stays the same, as from 0 to 7; such pixels move no
          // count and are left out of the result.
          if (was == is) continue;
          ++partChanged;
          // These are signed differences, so entries may be negative: an object pixel of grey 10
          // turned background gives -1 in counts[266] and +1 in counts[522].
          --counts[size_t(was) * 256 + grey[k]];
          ++counts[size_t(is) * 256 + grey[k]];
        }
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    changed += partChanged;
    for (int g = 0; g < 256; ++g) {
      object->counts[g] += counts[256 + size_t(g)];
      object->total += counts[256 + size_t(g)];
      background->counts[g] += counts[512 + size_t(g)];
      background->total += counts[512 + size_t(g)];
    }
  });
  return changed;
}

double regionPenalty(int g, const Histogram* histogram) {
  const int32_t total = histogram->total;
  double p = 1e-6;
  if (total != 0) {
    const double share = double(histogram->counts[g & 0xff]) / double(total);
    // Only a zero share keeps the 1e-6, as its logarithm would be infinite; smaller nonzero shares
    // stay as they are. A share of 3/12 gives about 0.693.
    if (share != 0) p = share;
  }
  return -0.5 * std::log(p);
}
