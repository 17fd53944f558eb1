// The colour model's first cut of a large picture, made on the picture
// shrunk: on a hard picture (texture, foliage) the first cut, whose
// mixtures come from the seeds alone, is the slowest max-flow of the run by
// far, and it only teaches the mixtures of the next. Its labels, scaled back
// up, teach them about as well (see the README's "Getting good masks").
#ifndef MIRTEL_SEGMENTATION_SMALL_START_H_
#define MIRTEL_SEGMENTATION_SMALL_START_H_

#include <cstdint>

#include "image/image.h"
#include "segmentation/result_images.h"

// Pictures of at least this many pixels start small...
constexpr int64_t SMALL_START_PIXELS = int64_t(1) << 22;
// ... shrunk to at most this many.
constexpr int64_t SMALL_START_MOST = int64_t(1) << 20;

// 1 for a picture below `threshold` pixels; else the least power of two f
// (at most 2^30) for which ceil(width / f) x ceil(height / f) is at most
// `most` pixels.
// Precondition: both sides at least 1, 1 <= most.
int32_t smallStartFactor(int32_t width, int32_t height, int64_t threshold = SMALL_START_PIXELS,
                         int64_t most = SMALL_START_MOST);

// New image of the same type, ceil(width / factor) x ceil(height /
// factor): each pixel every channel's mean over its factor x factor block
// (fewer pixels in the last column and row of blocks), rounded half up.
// Null without memory. Precondition: factor >= 1.
Image* shrinkImage(const Image* image, int32_t factor);

// New one-channel seed plane of the shrunk size: a block with seeds of one
// kind only (OBJECT_SEED or BACKGROUND_SEED) takes that kind, any other
// block is free (0). Null without memory. Precondition as shrinkImage.
Image* shrinkSeeds(const Image* seeds, int32_t factor);

// Gives each pixel of `labels` (width x height, `seeds` one byte a pixel)
// that is no seed the label of its block in `small` (the shrunk size);
// a seed's bit is left as it is.
void labelsFromSmall(const uint8_t* seeds, const LabelBits& small, int32_t factor,
                     LabelBits* labels);

#endif  // MIRTEL_SEGMENTATION_SMALL_START_H_
