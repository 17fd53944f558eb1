#include "image/pyramid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// trunc(ln n / ln 2) in double, as the level count is defined; exact k for 2^k.
int32_t truncatedLog2(int32_t n) {
  return static_cast<int32_t>(std::log(static_cast<double>(n)) / std::log(2.0));
}

}  // namespace

ImagePyramid* createPyramid(int32_t type, int32_t width, int32_t height) {
  if (width < 1 || height < 1) return nullptr;
  // At most 31 for a positive int32, so every shift below is in range.
  const int32_t levelCount = 1 + std::max(truncatedLog2(width), truncatedLog2(height));
  ImagePyramid* pyramid = new (std::nothrow) ImagePyramid;
  if (pyramid == nullptr) return nullptr;
  pyramid->levels = new (std::nothrow) Image*[levelCount]();
  if (pyramid->levels == nullptr) {
    delete pyramid;
    return nullptr;
  }
  pyramid->levelCount = levelCount;
  for (int32_t i = 0; i < levelCount; ++i) {
    // Sizes are positive, so the shift is the truncating division by 2^i.
    pyramid->levels[i] = createImage(type, width >> i, height >> i);
    if (pyramid->levels[i] == nullptr) {
      freePyramid(pyramid);
      return nullptr;
    }
  }
  return pyramid;
}

void clearPyramid(ImagePyramid* pyramid) {
  for (int32_t i = 0; i < pyramid->levelCount; ++i) {
    const Image* level = pyramid->levels[i];
    // Fits: createImage refused any level whose byte count does not.
    const int32_t bytes = level->channels * level->width * level->height;
    if (bytes > 0) std::memset(level->pixels, 0, static_cast<size_t>(bytes));
  }
}

void freePyramid(ImagePyramid* pyramid) {
  if (pyramid == nullptr) return;
  for (int32_t i = 0; i < pyramid->levelCount; ++i) freeImage(pyramid->levels[i]);
  delete[] pyramid->levels;
  delete pyramid;
}

bool isPowerOfTwo(int32_t value) {
  // The halving walk below never ends for 0.
  if (value == 0) return false;
  int32_t remainder;
  do {
    remainder = value % 2;
    value /= 2;
  } while (remainder == 0 && value != 1);
  return remainder == 0;
}

bool checkPowerOfTwo(int32_t value, int32_t* bitCount) {
  // Unsigned, so that shifting the top bit out is defined.
  uint32_t bits = static_cast<uint32_t>(value);
  int32_t shifts = 0;
  bool topSeen = false;
  while (bits != 0 && !topSeen) {
    topSeen = (bits & 0x80000000u) != 0;
    bits <<= 1;
    ++shifts;
  }
  *bitCount = 33 - shifts;
  return bits == 0;
}

int32_t* largestSquareMap(const Image* image, int32_t opaque) {
  const int32_t width = image->width;
  const int32_t height = image->height;
  // Fits: createImage refused any image whose byte count does not.
  const int32_t count = width * height;
  int32_t* map = new (std::nothrow) int32_t[count > 0 ? count : 1]();
  if (map == nullptr) return nullptr;
  const uint8_t target = opaque == 1 ? 255 : 0;
  for (int32_t i = 0; i < count; ++i) {
    if (image->pixels[i * image->channels + 3] == target) map[i] = 1;
  }
  // Right, upper and diagonal neighbours are final before a pixel is reached.
  for (int32_t y = height - 1; y >= 0; --y) {
    for (int32_t x = width - 1; x >= 0; --x) {
      const bool hasRight = x + 1 < width;
      const bool hasUp = y + 1 < height;
      const int32_t right = hasRight ? map[(x + 1) + width * y] : 0;
      const int32_t up = hasUp ? map[x + width * (y + 1)] : 0;
      const int32_t diagonal = hasRight && hasUp ? map[(x + 1) + width * (y + 1)] : 0;
      map[x + width * y] *= 1 + std::min({right, up, diagonal});
    }
  }
  return map;
}
