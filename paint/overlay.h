// The picture of the window's dimmed view at full opacity: the image, with
// the background of the last cut dimmed, the object's outline, and the seeds
// on top. The window composes it per pixel on the GPU; this is its
// reference on the processor, and the colours they share.
#ifndef MIRTEL_PAINT_OVERLAY_H_
#define MIRTEL_PAINT_OVERLAY_H_

#include <cstdint>

#include "image/image.h"

struct Rgb {
  uint8_t r, g, b;
};

constexpr Rgb kObjectSeedColour = {255, 0, 0};
constexpr Rgb kBackgroundSeedColour = {0, 128, 255};
constexpr Rgb kOutlineColour = {255, 255, 0};

// A background pixel keeps this fraction of each colour channel
// (value * kDimNumerator / kDimDenominator, rounded down).
constexpr int kDimNumerator = 1;
constexpr int kDimDenominator = 3;

// Fills `overlay` (IMAGE_RGBA, alpha 255) from `image` (three or four
// channels). Where `mask` (channel 0: 255 on the object) is given, pixels
// off the object are dimmed and object pixels with a background pixel left,
// right, above or below take the outline colour. Then seed pixels (255, 128
// in the one-channel `seeds`) take their seed colour. All images share one
// size.
void makeOverlay(const Image* image, const Image* seeds, const Image* mask, Image* overlay);

#endif  // MIRTEL_PAINT_OVERLAY_H_
