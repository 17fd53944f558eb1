#include "segmentation/small_start.h"

#include <algorithm>
#include <cassert>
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

// Calls block(x, y, first row, rows, first column, columns) for every block
// of the shrunk picture, its rows of blocks split between the cores.
template <typename Block>
void forEachBlock(const Image* image, int32_t factor, const Block& block) {
  const int32_t width = shrunk(image->width, factor), height = shrunk(image->height, factor);
  forEachPart(height, 64, 1, [&](int64_t first, int64_t end) {
    for (int32_t y = int32_t(first); y < int32_t(end); ++y) {
      // Below the side: within 32 bits.
      const int32_t y0 = int32_t(int64_t(y) * factor);
      const int32_t rows = int32_t(std::min<int64_t>(factor, image->height - y0));
      for (int32_t x = 0; x < width; ++x) {
        const int32_t x0 = int32_t(int64_t(x) * factor);
        block(x, y, y0, rows, x0, int32_t(std::min<int64_t>(factor, image->width - x0)));
      }
    }
  });
}

}  // namespace

Image* shrinkImage(const Image* image, int32_t factor) {
  assert(factor >= 1);
  Image* small = createImage(image->type, shrunk(image->width, factor),
                             shrunk(image->height, factor));
  if (small == nullptr) return nullptr;
  const int32_t channels = image->channels;
  const size_t stride = size_t(image->width) * size_t(channels);
  forEachBlock(image, factor, [&](int32_t x, int32_t y, int32_t y0, int32_t rows, int32_t x0,
                                  int32_t columns) {
    // A block's pixels are at most the image's (below 2^31): within 64 bits.
    uint64_t sum[4] = {0, 0, 0, 0};
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* p = image->pixels + size_t(y0 + r) * stride + size_t(x0) * size_t(channels);
      for (int32_t u = 0; u < columns; ++u, p += channels) {
        for (int32_t c = 0; c < channels; ++c) sum[c] += p[c];
      }
    }
    const uint64_t count = uint64_t(rows) * uint64_t(columns);
    uint8_t* out = small->pixels + (size_t(y) * size_t(small->width) + size_t(x)) * size_t(channels);
    for (int32_t c = 0; c < channels; ++c) out[c] = uint8_t((2 * sum[c] + count) / (2 * count));
  });
  return small;
}

Image* shrinkSeeds(const Image* seeds, int32_t factor) {
  assert(factor >= 1);
  Image* small = createImage(IMAGE_LUMINANCE, shrunk(seeds->width, factor),
                             shrunk(seeds->height, factor));
  if (small == nullptr) return nullptr;
  const size_t stride = size_t(seeds->width) * size_t(seeds->channels);
  forEachBlock(seeds, factor, [&](int32_t x, int32_t y, int32_t y0, int32_t rows, int32_t x0,
                                  int32_t columns) {
    bool object = false, background = false;
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* p = seeds->pixels + size_t(y0 + r) * stride;
      for (int32_t c = x0; c < x0 + columns; ++c) {
        const uint8_t v = p[size_t(c) * size_t(seeds->channels)];
        object = object || v == OBJECT_SEED;
        background = background || v == BACKGROUND_SEED;
      }
    }
    small->pixels[size_t(y) * size_t(small->width) + size_t(x)] =
        object == background ? 0 : object ? uint8_t(OBJECT_SEED) : uint8_t(BACKGROUND_SEED);
  });
  return small;
}

void labelsFromSmall(const uint8_t* seeds, const LabelBits& small, int32_t factor,
                     LabelBits* labels) {
  const int32_t width = labels->width();
  const size_t n = size_t(width) * size_t(labels->height());
  const size_t smallWidth = size_t(small.width());
  uint64_t* word = labels->words();
  // Whole words a part.
  forEachPart(int64_t(n), int64_t(1) << 18, 64, [&](int64_t first, int64_t end) {
    int32_t x = int32_t(first % width), y = int32_t(first / width);
    for (size_t i = size_t(first); i < size_t(end); ++i) {
      if (seeds[i] != OBJECT_SEED && seeds[i] != BACKGROUND_SEED) {
        const uint64_t bit = uint64_t(1) << (i & 63);
        const bool object = small.object(size_t(x / factor) + smallWidth * size_t(y / factor));
        word[i >> 6] = object ? word[i >> 6] | bit : word[i >> 6] & ~bit;
      }
      if (++x == width) {
        x = 0;
        ++y;
      }
    }
  });
}
