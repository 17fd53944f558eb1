// Image pyramid, power-of-two tests and the largest-square map.
//
// None of these is used by the segmentation pipeline; the power-of-two test
// checkPowerOfTwo picks the texture sides of image/gl_texture.
#ifndef MIRTEL_IMAGE_PYRAMID_H_
#define MIRTEL_IMAGE_PYRAMID_H_

#include <cstdint>

#include "image/image.h"

// Buffers only: no level is filled from another.
struct ImagePyramid {
  int32_t levelCount;
  Image** levels;  // owned; level i is (width >> i) x (height >> i), maybe 0 wide
};

// New pyramid of 1 + max(trunc(log2 width), trunc(log2 height)) levels of one
// pixel type, their pixels undefined. Owned by the caller (freePyramid).
// Returns null for a width or height below 1, or when a level cannot be made.
ImagePyramid* createPyramid(int32_t type, int32_t width, int32_t height);

// Sets every byte of every level to 0.
void clearPyramid(ImagePyramid* pyramid);

// Releases the levels, the level array and the record; null is ignored.
void freePyramid(ImagePyramid* pyramid);

// True for 2, 4, ..., 2^30; false for 1, 0, other positives and negatives.
bool isPowerOfTwo(int32_t value);

// Stores in *bitCount 33 minus the number of left shifts it took to push the
// highest set bit out (significant bits for a positive value, 33 for 0) and
// answers whether no other bit was set (so 1 and 0 count as powers of two).
bool checkPowerOfTwo(int32_t value, int32_t* bitCount);

// New map of width * height entries at the pixel index: 0 where the alpha byte
// is not the target (255 when opaque == 1, else 0), otherwise the side of the
// largest square of target pixels with this pixel as its lowest-x, lowest-y
// corner. Precondition: IMAGE_RGBA image. Owned by the caller, released with
// delete[]; null when memory cannot be had. An image without pixels gives a
// map without entries, not null.
int32_t* largestSquareMap(const Image* image, int32_t opaque);

#endif  // MIRTEL_IMAGE_PYRAMID_H_
