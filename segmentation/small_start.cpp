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

// A new image of `type`, the shrunk size, filled a row of blocks at a
// time: add(block, pixel, sums) for every pixel of the picture, in order
// down its rows, into the sums of its row of blocks, then take(y, rows,
// sums, out) once that row is whole, `out` the first byte of row y. The
// rows of blocks are split between the cores. Null without memory.
template <typename Sum, typename Add, typename Take>
Image* shrinkBy(const Image* image, int32_t factor, int32_t type, const Add& add,
                const Take& take) {
  assert(factor >= 1);
  const int32_t width = shrunk(image->width, factor), height = shrunk(image->height, factor);
  Image* small = createImage(type, width, height);
  if (small == nullptr) return nullptr;
  const int32_t channels = image->channels;
  const size_t stride = size_t(image->width) * size_t(channels);
  const size_t smallStride = size_t(width) * size_t(small->channels);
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
      for (int32_t row = y0; row < y1; ++row) {
        // The block counted, not divided.
        const uint8_t* p = image->pixels + size_t(row) * stride;
        for (int32_t x = 0, block = 0, within = 0; x < image->width; ++x, p += channels) {
          add(block, p, sums.data());
          if (++within == factor) {
            within = 0;
            ++block;
          }
        }
      }
      take(y, y1 - y0, sums.data(), small->pixels + size_t(y) * smallStride);
    }
  });
  if (failed) {
    freeImage(small);
    return nullptr;
  }
  return small;
}

struct ChannelSums {
  uint64_t sum[4] = {0, 0, 0, 0};
};

struct SeedKinds {
  bool object = false, background = false;
};

}  // namespace

Image* shrinkImage(const Image* image, int32_t factor) {
  const int32_t channels = image->channels, width = image->width;
  return shrinkBy<ChannelSums>(
      image, factor, image->type,
      // A block's pixels are at most the image's (below 2^31): within 64
      // bits.
      [&](int32_t block, const uint8_t* p, ChannelSums* sums) {
        for (int32_t c = 0; c < channels; ++c) sums[block].sum[c] += p[c];
      },
      [&](int32_t, int32_t rows, const ChannelSums* sums, uint8_t* out) {
        const int32_t blocks = shrunk(width, factor);
        for (int32_t x = 0; x < blocks; ++x, out += channels) {
          const int64_t columns = std::min<int64_t>(factor, width - int64_t(x) * factor);
          const uint64_t count = uint64_t(rows) * uint64_t(columns);
          for (int32_t c = 0; c < channels; ++c) {
            out[c] = uint8_t((2 * sums[x].sum[c] + count) / (2 * count));
          }
        }
      });
}

Image* shrinkSeeds(const Image* seeds, int32_t factor) {
  const int32_t blocks = shrunk(seeds->width, factor);
  return shrinkBy<SeedKinds>(
      seeds, factor, IMAGE_LUMINANCE,
      [&](int32_t block, const uint8_t* p, SeedKinds* kinds) {
        kinds[block].object |= *p == OBJECT_SEED;
        kinds[block].background |= *p == BACKGROUND_SEED;
      },
      [&](int32_t, int32_t, const SeedKinds* kinds, uint8_t* out) {
        for (int32_t x = 0; x < blocks; ++x) {
          const SeedKinds k = kinds[x];
          out[x] = k.object == k.background ? 0
                   : k.object               ? uint8_t(OBJECT_SEED)
                                            : uint8_t(BACKGROUND_SEED);
        }
      });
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
