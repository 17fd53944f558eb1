#include "segmentation/result_images.h"

#include "segmentation/segmentation_energy.h"

Image* inputImage = nullptr;

Image* makeMaskImage(const Energy* energy, int32_t width, int32_t height) {
  Image* mask = createImage(IMAGE_RGBA, width, height);
  if (mask == nullptr) return nullptr;
  const size_t n = size_t(width) * size_t(height);
  uint8_t* dst = mask->pixels;
  for (size_t i = 0; i < n; ++i, dst += 4) {
    const uint8_t v = energy->labelOf(pixelVariables[i]) == 1 ? 255 : 0;
    dst[0] = dst[1] = dst[2] = dst[3] = v;
  }
  return mask;
}

Image* makeComposite(const Image* image, const Image* mask) {
  Image* composite = createImage(IMAGE_RGBA, mask->width, mask->height);
  if (composite == nullptr) return nullptr;
  const size_t n = size_t(mask->width) * size_t(mask->height);
  const size_t channels = size_t(image->channels);
  const uint8_t* in = image->pixels;
  const uint8_t* m = mask->pixels;
  uint8_t* dst = composite->pixels;
  for (size_t i = 0; i < n; ++i, in += channels, m += 4, dst += 4) {
    const bool object = m[0] == 255;
    dst[0] = object ? in[0] : 0;
    dst[1] = object ? in[1] : 0;
    dst[2] = object ? in[2] : 0;
    dst[3] = 255;
  }
  return composite;
}

Image* makeCompositeImage(const Image* mask) {
  return makeComposite(inputImage, mask);
}
