/*
 * Picks each overlay pixel's colour by the first case that applies: seed, no mask, background,
 * outline, inside of the object. The seed test comes first so that strokes stay visible over the
 * cut.
 */
#include "paint/overlay.h"

#include "paint/seed_painter.h"

namespace {

void put(uint8_t* pixel, Rgb colour) {
  pixel[0] = colour.r;
  pixel[1] = colour.g;
  pixel[2] = colour.b;
}

}  // namespace

void makeOverlay(const Image* image, const Image* seeds, const Image* mask, Image* overlay) {
  const int32_t width = image->width, height = image->height;
  const int32_t channels = image->channels;
  const int32_t maskChannels = mask != nullptr ? mask->channels : 0;
  // Dereferences `mask`, so call it only once the null test below has passed; a channel 0 value
  // other than 255 counts as background.
  const auto onObject = [&](int32_t x, int32_t y) {
    return mask->pixels[(int64_t{x} + int64_t{width} * y) * maskChannels] == 255;
  };
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int64_t index = int64_t{x} + int64_t{width} * y;
      const uint8_t* from = image->pixels + index * channels;
      uint8_t* to = overlay->pixels + index * 4;
      to[3] = 255;
      // Values other than the two seed constants fall through to the mask cases.
      const uint8_t seed = seeds->pixels[index];
      if (seed == kObjectSeed) {
        put(to, kObjectSeedColour);
      } else if (seed == kBackgroundSeed) {
        put(to, kBackgroundSeedColour);
      } else if (mask == nullptr) {
        put(to, {from[0], from[1], from[2]});
      } else if (!onObject(x, y)) {
        for (int c = 0; c < 3; ++c) to[c] = uint8_t(from[c] * kDimNumerator / kDimDenominator);
      } else if ((x > 0 && !onObject(x - 1, y)) || (x + 1 < width && !onObject(x + 1, y)) ||
                 (y > 0 && !onObject(x, y - 1)) || (y + 1 < height && !onObject(x, y + 1))) {
        // Neighbours outside the image are skipped, so an object touching the border gets no
        // outline there.
        put(to, kOutlineColour);
      } else {
        put(to, {from[0], from[1], from[2]});
      }
    }
  }
}
