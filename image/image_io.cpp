#include "image/image_io.h"

#include <cstring>

#include "imagefile/imagefile.h"

namespace {

// Probes the file and makes the image its pixels go into; null with
// *status filled when the file cannot be read or memory is short.
Image* createFor(const char* name, int32_t type, LoadStatus* status) {
  *status = LoadStatus();
  int32_t width = 0;
  int32_t height = 0;
  int32_t kind = 0;
  int32_t colours = 0;
  ImageFileStatus file;
  if (imageFileInfo(name, &width, &height, &kind, &colours, &file) != IMAGEFILE_OK) {
    status->reason = file.reason;
    status->format = file.format;
    return nullptr;
  }
  if (width <= 0 || height <= 0) {
    status->reason = "the file is damaged or ends early";
    return nullptr;
  }
  // The library only reports sizes whose RGBA byte count fits the 32-bit
  // range, so a null image here means the memory is short.
  Image* image = createImage(type, width, height);
  if (image == nullptr) {
    status->outOfMemory = true;
    status->reason = "not enough memory";
  }
  return image;
}

// Decodes the file into the image's channels: red, green and blue at
// offsets 0, 1, 2 of each pixel, or channel `only` alone of a one-channel
// image. False, the image freed, with *status filled, when decoding fails.
bool decodeInto(const char* name, Image* image, int only, LoadStatus* status) {
  uint8_t* channel[3] = {nullptr, nullptr, nullptr};
  if (image->channels == 1) {
    channel[only] = image->pixels;
  } else {
    for (int c = 0; c < 3; ++c) channel[c] = image->pixels + c;
  }
  ImageFileStatus file;
  const int result = loadChannelsSized(name, image->width, image->height, channel[0], channel[1],
                                       channel[2], size_t(image->channels), &file);
  status->format = file.format;
  if (result == IMAGEFILE_OK) return true;
  status->reason = file.reason;
  freeImage(image);
  return false;
}

int saveChannels(const char* name, const Image* image, int c0, int c1, int c2) {
  const size_t channels = size_t(image->channels);
  const size_t width = size_t(image->width);
  return saveImageRows(name, image->width, image->height, [&](int32_t line, uint8_t* rgb) {
    const uint8_t* src = image->pixels + size_t(line) * width * channels;
    for (size_t x = 0; x < width; ++x, src += channels, rgb += 3) {
      rgb[0] = src[c0];
      rgb[1] = src[c1];
      rgb[2] = src[c2];
    }
  });
}

}  // namespace

Image* loadImage(const char* name) {
  LoadStatus status;
  return loadImage(name, &status);
}

Image* loadImage(const char* name, LoadStatus* status) {
  return loadImageAs(name, IMAGE_RGBA, status);
}

Image* loadImageAs(const char* name, int32_t type, LoadStatus* status) {
  if (type != IMAGE_RGB && type != IMAGE_RGBA) type = IMAGE_RGBA;
  Image* image = createFor(name, type, status);
  if (image == nullptr || !decodeInto(name, image, 0, status)) return nullptr;
  if (type == IMAGE_RGBA) {
    const size_t n = size_t(image->width) * size_t(image->height);
    for (size_t i = 0; i < n; ++i) image->pixels[4 * i + 3] = 255;
  }
  return image;
}

Image* loadChannel(const char* name, int32_t c, LoadStatus* status) {
  if (c < 0 || c > 2) c = 0;
  Image* image = createFor(name, IMAGE_LUMINANCE, status);
  if (image == nullptr || !decodeInto(name, image, c, status)) return nullptr;
  return image;
}

int saveImageRows(const char* name, int32_t width, int32_t height, const RowSource& rows) {
  return saveRgbRows(width, height, FORMAT_BMP, rows, name);
}

int saveImage(const char* name, const Image* image) { return saveChannels(name, image, 0, 1, 2); }

int saveImageAlpha(const char* name, const Image* image) {
  return saveChannels(name, image, 3, 3, 3);
}
