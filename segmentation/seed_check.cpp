#include "segmentation/seed_check.h"

#include <cstdint>
#include <cstdlib>

#include "segmentation/seed_histogram.h"

namespace {

// A red value this close to a seed value without equalling it is what lossy
// compression (or a soft brush) leaves of a seed.
constexpr int kNearMissDistance = 3;

// Near misses count as many when there are at least this many, and at least
// a tenth of all pixels near or at a seed value: a stray few beside intact
// strokes say nothing.
constexpr int64_t kNearMissFloor = 8;
constexpr int64_t kNearMissShare = 10;

bool nearMiss(int red, int seed) {
  const int d = std::abs(red - seed);
  return d > 0 && d <= kNearMissDistance;
}

const char kExactAdvice[] = "seeds must hold exact values and be saved without lossy compression";

}  // namespace

std::vector<std::string> seedWarnings(const Image* seeds, bool storedLossy, bool oneKindEnough) {
  int64_t object = 0, background = 0, near = 0;
  const size_t n = size_t(seeds->width) * size_t(seeds->height);
  const size_t channels = size_t(seeds->channels);
  for (size_t i = 0; i < n; ++i) {
    const int red = seeds->pixels[i * channels];
    object += red == OBJECT_SEED;
    background += red == BACKGROUND_SEED;
    near += nearMiss(red, OBJECT_SEED) || nearMiss(red, BACKGROUND_SEED);
  }
  std::vector<std::string> lines;
  const bool missingCounts = !oneKindEnough || (object == 0 && background == 0);
  if (object == 0 && missingCounts) lines.push_back("Warning: the seed image marks no object pixels (red 255)\n");
  if (background == 0 && missingCounts) {
    lines.push_back("Warning: the seed image marks no background pixels (red 128)\n");
  }
  if (storedLossy) {
    lines.push_back(std::string("Warning: the seed image is a JPEG file; ") + kExactAdvice + "\n");
  } else if (near >= kNearMissFloor && near * kNearMissShare >= object + background + near) {
    lines.push_back("Warning: " + std::to_string(near) +
                    " pixels of the seed image have a red value within 3 of 255 or 128 without "
                    "being equal; " + kExactAdvice + "\n");
  }
  return lines;
}
