// The in-memory image record and its pixel conversions.
//
// Pixels are interleaved 8-bit channels (red, green, blue, alpha); pixel
// (x, y) has index x + width * y and channel c sits at byte
// index * channels + c. Row 0 is the bottom row of the picture.
#ifndef MIRTEL_IMAGE_IMAGE_H_
#define MIRTEL_IMAGE_IMAGE_H_

#include <cstdint>
#include <memory>

enum ImageType : int32_t {
  IMAGE_LUMINANCE = 0,
  IMAGE_RGB = 1,
  IMAGE_RGBA = 2,
};

struct Image {
  uint8_t* pixels;  // owned; width * height * channels bytes, rows packed
  int32_t type;
  int32_t channels;
  int32_t width;
  int32_t height;
};

// Returns a new image with an uninitialised buffer, owned by the caller
// (release with freeImage). Returns null for a type outside 0..2, a negative
// size, a byte count beyond INT32_MAX, or when memory cannot be had.
Image* createImage(int32_t type, int32_t width, int32_t height);

// Releases the buffer and the record; null is ignored.
void freeImage(Image* image);

// Owns one image and frees it on every path.
struct ImageDeleter {
  void operator()(Image* image) const { freeImage(image); }
};
using ImagePtr = std::unique_ptr<Image, ImageDeleter>;

// Copies the source's bytes flat to the start of the destination, only when
// the source is no wider, no higher and of the same type; else does nothing.
void copyImagePixels(Image* destination, const Image* source);

// New IMAGE_LUMINANCE image of channel c. Precondition: c < channels.
Image* extractChannel(const Image* image, int32_t c);

// New IMAGE_LUMINANCE image: trunc((0.299 R + 0.587 G) + 0.114 B) in double.
// Precondition: at least three channels.
Image* convertToLuminance(const Image* image);

// New IMAGE_RGBA image with R = G = B = the plane's byte and alpha 255.
// Precondition: one-channel plane.
Image* expandGreyToRgba(const Image* plane);

// Channel c of every pixel of image takes the plane's byte at the same index.
void writeChannel(const Image* plane, Image* image, int32_t c);

// Channel 3 of every pixel of image takes channel 0 of source's pixel.
void writeAlpha(Image* image, const Image* source);

// Grey level of one RGB triple, exactly as convertToLuminance computes it.
uint8_t luminanceOf(uint8_t r, uint8_t g, uint8_t b);

#endif  // MIRTEL_IMAGE_IMAGE_H_
