// The two result images: the mask (white object on black) and the
// composite (the input's colours on the object, black elsewhere).
#ifndef MIRTEL_SEGMENTATION_RESULT_IMAGES_H_
#define MIRTEL_SEGMENTATION_RESULT_IMAGES_H_

#include <cstdint>

#include "image/image.h"
#include "segmentation/energy.h"

// The loaded IMAGE_RGBA input; set by the driver before the composite is made.
extern Image* inputImage;

// New IMAGE_RGBA mask: all four channels 255 where the label of the pixel's
// variable (pixelVariables) is 1, all 0 where it is 0. Precondition: the
// energy has been minimised and pixelVariables holds width * height handles.
Image* makeMaskImage(const Energy* energy, int32_t width, int32_t height);

// New IMAGE_RGBA composite of `image` (three or four channels, the mask's
// size): its red, green and blue where the mask's channel 0 is exactly 255,
// else 0; alpha 255 everywhere.
Image* makeComposite(const Image* image, const Image* mask);

// New IMAGE_RGBA composite: inputImage's red, green and blue where the mask's
// channel 0 is exactly 255, else 0; alpha 255 everywhere.
Image* makeCompositeImage(const Image* mask);

#endif  // MIRTEL_SEGMENTATION_RESULT_IMAGES_H_
