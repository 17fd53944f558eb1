// Small helpers for tests that build images by hand: images made from
// given bytes (the owning ImagePtr is in image/image.h).
#ifndef MIRTEL_IMAGE_TEST_IMAGES_H_
#define MIRTEL_IMAGE_TEST_IMAGES_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "image/image.h"

// A new image of the given type whose first bytes are `bytes`; more bytes
// than the image holds is a mistake of the test. Null when createImage
// refuses.
inline ImagePtr makeTestImage(int32_t type, int32_t width, int32_t height,
                              const std::vector<uint8_t>& bytes) {
  ImagePtr image(createImage(type, width, height));
  if (image == nullptr) return image;
  const size_t size = size_t(image->channels) * size_t(width) * size_t(height);
  if (bytes.size() > size) ADD_FAILURE() << bytes.size() << " bytes for an image of " << size;
  if (!bytes.empty()) std::memcpy(image->pixels, bytes.data(), std::min(size, bytes.size()));
  return image;
}

// A one-channel plane.
inline ImagePtr plane(int32_t width, int32_t height, const std::vector<uint8_t>& values) {
  return makeTestImage(IMAGE_LUMINANCE, width, height, values);
}

#endif  // MIRTEL_IMAGE_TEST_IMAGES_H_
