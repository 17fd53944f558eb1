// Generated inputs of the benchmarks: a photograph-like picture of an
// object on a textured background, and seeds as a user paints them.
#ifndef MIRTEL_BENCH_PHOTO_H_
#define MIRTEL_BENCH_PHOTO_H_

#include "image/image.h"

// A side x side IMAGE_RGBA picture: a shaded orange ellipse with a soft,
// slightly blurred outline on a textured, graded, noisy background. The same
// on every platform. Null when memory is short.
Image* makePhoto(int side);

// IMAGE_RGBA seeds for makePhoto's picture: red 255 strokes inside the
// object, red 128 strokes in the background, 0 elsewhere.
Image* makeSeeds(int side);

#endif  // MIRTEL_BENCH_PHOTO_H_
