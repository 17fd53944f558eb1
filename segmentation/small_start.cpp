#include "segmentation/small_start.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <new>
#include <vector>

#include "parallel/parallel.h"
#include "segmentation/seed_histogram.h"

int32_t smallStartFactor(int32_t width, int32_t height, int64_t threshold, int64_t most) {
  assert(width >= 1 && height >= 1 && most >= 1);
  if (int64_t(width) * height < threshold) return 1;
  int64_t factor = 2;
  // Sides below 2^31: 2^30 leaves at most 2 x 2 pixels.
  while (factor < (int64_t(1) << 30) &&
         (width + factor - 1) / factor * ((height + factor - 1) / factor) > most) {
    factor *= 2;
  }
  return int32_t(factor);
}

namespace {

int32_t shrunk(int32_t side, int32_t factor) {
  return int32_t((int64_t(side) + factor - 1) / factor);
}

// Calls add(row, first block, column sums) for every row of the picture
// into its row of blocks, then take(block row, sums) once a row of blocks
// is whole: a pass down the rows, each read once in order. The rows of
// blocks are split between the cores.
// False when a part's sums could not be had.
template <typename Sum, typename Add, typename Take>
bool forEachBlockRow(const Image* image, int32_t factor, const Add& add, const Take& take) {
  const int32_t width = shrunk(image->width, factor), height = shrunk(image->height, factor);
  std::atomic<bool> failed{false};
  forEachPart(height, 64, 1, [&](int64_t first, int64_t end) {
    std::vector<Sum> sums;
    try {
      sums.resize(size_t(width));
    } catch (const std::bad_alloc&) {
      failed = true;
      return;
    }
    for (int32_t y = int32_t(first); y < int32_t(end); ++y) {
      std::fill(sums.begin(), sums.end(), Sum());
      // Below the side: within 32 bits.
      const int32_t y0 = int32_t(int64_t(y) * factor);
      const int32_t y1 = int32_t(std::min<int64_t>(int64_t(y0) + factor, image->height));
      for (int32_t row = y0; row < y1; ++row) add(row, sums.data());
      take(y, y1 - y0, sums.data());
    }
  });
  return !failed;
}

struct ChannelSums {
  uint64_t sum[4] = {0, 0, 0, 0};
};

struct SeedKinds {
  bool object = false, background = false;
};

}  // namespace

Image* shrinkImage(const Image* image, int32_t factor) {
  assert(factor >= 1);
  Image* small = createImage(image->type, shrunk(image->width, factor),
                             shrunk(image->height, factor));
  if (small == nullptr) return nullptr;
  const int32_t channels = image->channels, width = image->width;
  const size_t stride = size_t(width) * size_t(channels);
  const bool whole = forEachBlockRow<ChannelSums>(
      image, factor,
      [&](int32_t row, ChannelSums* sums) {
        // A block's pixels are at most the image's (below 2^31): within 64
        // bits.
        const uint8_t* p = image->pixels + size_t(row) * stride;
        for (int32_t x = 0, block = 0, within = 0; x < width; ++x, p += channels) {
          for (int32_t c = 0; c < channels; ++c) sums[block].sum[c] += p[c];
          if (++within == factor) {
            within = 0;
            ++block;
          }
        }
      },
      [&](int32_t y, int32_t rows, const ChannelSums* sums) {
        uint8_t* out = small->pixels + size_t(y) * size_t(small->width) * size_t(channels);
        for (int32_t x = 0; x < small->width; ++x, out += channels) {
          const int64_t columns = std::min<int64_t>(factor, width - int64_t(x) * factor);
          const uint64_t count = uint64_t(rows) * uint64_t(columns);
          for (int32_t c = 0; c < channels; ++c) {
            out[c] = uint8_t((2 * sums[x].sum[c] + count) / (2 * count));
          }
        }
      });
  if (!whole) {
    freeImage(small);
    return nullptr;
  }
  return small;
}

Image* shrinkSeeds(const Image* seeds, int32_t factor) {
  assert(factor >= 1);
  Image* small = createImage(IMAGE_LUMINANCE, shrunk(seeds->width, factor),
                             shrunk(seeds->height, factor));
  if (small == nullptr) return nullptr;
  const int32_t channels = seeds->channels, width = seeds->width;
  const size_t stride = size_t(width) * size_t(channels);
  const bool whole = forEachBlockRow<SeedKinds>(
      seeds, factor,
      [&](int32_t row, SeedKinds* kinds) {
        const uint8_t* p = seeds->pixels + size_t(row) * stride;
        for (int32_t x = 0, block = 0, within = 0; x < width; ++x, p += channels) {
          kinds[block].object |= *p == OBJECT_SEED;
          kinds[block].background |= *p == BACKGROUND_SEED;
          if (++within == factor) {
            within = 0;
            ++block;
          }
        }
      },
      [&](int32_t y, int32_t, const SeedKinds* kinds) {
        uint8_t* out = small->pixels + size_t(y) * size_t(small->width);
        for (int32_t x = 0; x < small->width; ++x) {
          const SeedKinds k = kinds[x];
          out[x] = k.object == k.background ? 0
                   : k.object               ? uint8_t(OBJECT_SEED)
                                            : uint8_t(BACKGROUND_SEED);
        }
      });
  if (!whole) {
    freeImage(small);
    return nullptr;
  }
  return small;
}

void labelsFromSmall(const uint8_t* seeds, const LabelBits& small, int32_t factor,
                     LabelBits* labels) {
  const int32_t width = labels->width();
  const size_t n = size_t(width) * size_t(labels->height());
  const size_t smallWidth = size_t(small.width());
  uint64_t* word = labels->words();
  // Whole words a part; the block's column and row counted, not divided.
  forEachPart(int64_t(n), int64_t(1) << 18, 64, [&](int64_t first, int64_t end) {
    int32_t x = int32_t(first % width), y = int32_t(first / width);
    size_t blockX = size_t(x / factor), rowStart = smallWidth * size_t(y / factor);
    int32_t withinX = x % factor, withinY = y % factor;
    for (size_t i = size_t(first); i < size_t(end); ++i) {
      if (seeds[i] != OBJECT_SEED && seeds[i] != BACKGROUND_SEED) {
        const uint64_t bit = uint64_t(1) << (i & 63);
        word[i >> 6] = small.object(rowStart + blockX) ? word[i >> 6] | bit : word[i >> 6] & ~bit;
      }
      if (++withinX == factor) {
        withinX = 0;
        ++blockX;
      }
      if (++x == width) {
        x = 0;
        blockX = 0;
        withinX = 0;
        if (++withinY == factor) {
          withinY = 0;
          rowStart += smallWidth;
        }
      }
    }
  });
}
