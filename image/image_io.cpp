#include "image/image_io.h"

#include <cstdlib>

#include "imagefile/imagefile.h"

namespace {

// Three planes of one allocation, released on every path.
struct Planes {
  explicit Planes(size_t count) : count(count) {
    data = static_cast<uint8_t*>(std::malloc(count * 3 > 0 ? count * 3 : 1));
  }
  ~Planes() { std::free(data); }
  Planes(const Planes&) = delete;
  Planes& operator=(const Planes&) = delete;
  uint8_t* red() { return data; }
  uint8_t* green() { return data + count; }
  uint8_t* blue() { return data + 2 * count; }
  size_t count;
  uint8_t* data;
};

int saveChannels(const char* name, const Image* image, int c0, int c1, int c2) {
  const size_t n = size_t(image->width) * size_t(image->height);
  Planes planes(n);
  if (planes.data == nullptr) return IMAGEFILE_WRITE_ERROR;
  const size_t channels = size_t(image->channels);
  const uint8_t* src = image->pixels;
  for (size_t i = 0; i < n; ++i, src += channels) {
    planes.red()[i] = src[c0];
    planes.green()[i] = src[c1];
    planes.blue()[i] = src[c2];
  }
  return saveRgbPlanes(image->width, image->height, FORMAT_BMP, planes.red(), planes.green(),
                       planes.blue(), name);
}

}  // namespace

Image* loadImage(const char* name) {
  LoadStatus status;
  return loadImage(name, &status);
}

Image* loadImage(const char* name, LoadStatus* status) {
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
  Image* image = createImage(IMAGE_RGBA, width, height);
  const size_t n = size_t(width) * size_t(height);
  Planes planes(image != nullptr ? n : 0);
  if (image == nullptr || planes.data == nullptr) {
    freeImage(image);
    status->outOfMemory = true;
    status->reason = "not enough memory";
    return nullptr;
  }
  if (loadRgbPlanesSized(name, width, height, planes.red(), planes.green(), planes.blue(),
                         &file) != IMAGEFILE_OK) {
    freeImage(image);
    status->reason = file.reason;
    status->format = file.format;
    return nullptr;
  }
  status->format = file.format;
  uint8_t* dst = image->pixels;
  for (size_t i = 0; i < n; ++i, dst += 4) {
    dst[0] = planes.red()[i];
    dst[1] = planes.green()[i];
    dst[2] = planes.blue()[i];
    dst[3] = 255;
  }
  return image;
}

int saveImage(const char* name, const Image* image) { return saveChannels(name, image, 0, 1, 2); }

int saveImageAlpha(const char* name, const Image* image) {
  return saveChannels(name, image, 3, 3, 3);
}
