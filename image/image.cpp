#include "image/image.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "parallel/parallel.h"
#include "system/large_buffer.h"

namespace {

int32_t channelsOf(int32_t type) {
  switch (type) {
    case IMAGE_LUMINANCE: return 1;
    case IMAGE_RGB: return 3;
    case IMAGE_RGBA: return 4;
    default: return 0;
  }
}

// Pixel count; valid for every image createImage made (its byte count fits).
int32_t pixelCount(const Image* image) { return image->width * image->height; }

// Large pictures stay for a whole run and are filled at once. At least one
// byte, so an empty image still owns a distinct buffer.
uint8_t* allocatePixels(size_t bytes) { return static_cast<uint8_t*>(allocateLarge(bytes)); }

// Each channel's share of the grey level, as luminanceOf rounds it.
struct LuminanceTables {
  double red[256], green[256], blue[256];
  LuminanceTables() {
    for (int v = 0; v < 256; ++v) {
      red[v] = 0.299 * v;
      green[v] = 0.587 * v;
      blue[v] = 0.114 * v;
    }
  }
};

const LuminanceTables& luminanceTables() {
  static const LuminanceTables tables;
  return tables;
}

}  // namespace

Image* createImage(int32_t type, int32_t width, int32_t height) {
  const int32_t channels = channelsOf(type);
  if (channels == 0 || width < 0 || height < 0) return nullptr;
  const int64_t bytes = int64_t{width} * height * channels;
  if (bytes > INT32_MAX) return nullptr;
  Image* image = new (std::nothrow) Image;
  if (image == nullptr) return nullptr;
  image->pixels = allocatePixels(size_t(bytes));
  if (image->pixels == nullptr) {
    delete image;
    return nullptr;
  }
  image->type = type;
  image->channels = channels;
  image->width = width;
  image->height = height;
  return image;
}

void freeImage(Image* image) {
  if (image == nullptr) return;
  std::free(image->pixels);
  delete image;
}

void copyImagePixels(Image* destination, const Image* source) {
  if (source->width > destination->width || source->height > destination->height ||
      source->type != destination->type) {
    return;
  }
  const int32_t bytes = pixelCount(source) * source->channels;
  if (bytes > 0) std::memcpy(destination->pixels, source->pixels, size_t(bytes));
}

Image* extractChannel(const Image* image, int32_t c) {
  Image* out = createImage(IMAGE_LUMINANCE, image->width, image->height);
  if (out == nullptr) return nullptr;
  const int32_t n = pixelCount(image);
  const int32_t channels = image->channels;
  const uint8_t* src = image->pixels + c;
  for (int32_t i = 0; i < n; ++i) out->pixels[i] = src[size_t(i) * channels];
  return out;
}

uint8_t luminanceOf(uint8_t r, uint8_t g, uint8_t b) {
  // Products and sums are each rounded to double, in this order; the result
  // is truncated, not rounded. The value lies in [0, 255], so the conversion
  // is always defined.
  const double red = 0.299 * r;
  const double green = 0.587 * g;
  const double blue = 0.114 * b;
  const double sum = (red + green) + blue;
  return static_cast<uint8_t>(static_cast<int>(sum));
}

namespace {

void luminanceOfPixels(const Image* image, int64_t first, int64_t end, uint8_t* out) {
  // The products come from tables holding the very doubles luminanceOf
  // computes; the sums are taken in its order.
  const LuminanceTables& t = luminanceTables();
  const size_t channels = size_t(image->channels);
  const uint8_t* src = image->pixels + size_t(first) * channels;
  for (int64_t i = first; i < end; ++i, src += channels) {
    const double sum = (t.red[src[0]] + t.green[src[1]]) + t.blue[src[2]];
    out[i - first] = static_cast<uint8_t>(static_cast<int>(sum));
  }
}

}  // namespace

Image* convertToLuminance(const Image* image) {
  Image* out = createImage(IMAGE_LUMINANCE, image->width, image->height);
  if (out == nullptr) return nullptr;
  forEachPart(pixelCount(image), int64_t(1) << 20, 4096, [&](int64_t first, int64_t end) {
    luminanceOfPixels(image, first, end, out->pixels + first);
  });
  return out;
}

Image* expandGreyToRgba(const Image* plane) {
  Image* out = createImage(IMAGE_RGBA, plane->width, plane->height);
  if (out == nullptr) return nullptr;
  const int32_t n = pixelCount(plane);
  uint8_t* dst = out->pixels;
  for (int32_t i = 0; i < n; ++i, dst += 4) {
    const uint8_t v = plane->pixels[i];
    dst[0] = v;
    dst[1] = v;
    dst[2] = v;
    dst[3] = 255;
  }
  return out;
}

void writeChannel(const Image* plane, Image* image, int32_t c) {
  const int32_t n = pixelCount(image);
  const int32_t channels = image->channels;
  uint8_t* dst = image->pixels + c;
  for (int32_t i = 0; i < n; ++i) dst[size_t(i) * channels] = plane->pixels[i];
}

void writeAlpha(Image* image, const Image* source) {
  const int32_t n = pixelCount(image);
  const int32_t channels = image->channels;
  const int32_t sourceChannels = source->channels;
  for (int32_t i = 0; i < n; ++i) {
    image->pixels[size_t(i) * channels + 3] = source->pixels[size_t(i) * sourceChannels];
  }
}
