// Small helpers for tests that build images by hand.
#ifndef MIRTEL_IMAGE_TEST_IMAGES_H_
#define MIRTEL_IMAGE_TEST_IMAGES_H_

#include <cstring>
#include <memory>
#include <vector>

#include "image/image.h"

// A new image of the given type whose bytes are `bytes` (as many as given).
inline ImagePtr makeTestImage(int32_t type, int32_t width, int32_t height,
                              const std::vector<uint8_t>& bytes) {
  ImagePtr image(createImage(type, width, height));
  if (image != nullptr && !bytes.empty()) std::memcpy(image->pixels, bytes.data(), bytes.size());
  return image;
}

// A one-channel plane.
inline ImagePtr plane(int32_t width, int32_t height, const std::vector<uint8_t>& values) {
  return makeTestImage(IMAGE_LUMINANCE, width, height, values);
}

#endif  // MIRTEL_IMAGE_TEST_IMAGES_H_
