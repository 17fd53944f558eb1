// Loading image files into Image records and saving them as BMP, through
// the image-file library.
#ifndef MIRTEL_IMAGE_IMAGE_IO_H_
#define MIRTEL_IMAGE_IMAGE_IO_H_

#include <string>

#include "image/image.h"
#include "imagefile/imagefile.h"

// Why loadImage failed, and what it read.
struct LoadStatus {
  bool outOfMemory = false;  // the file was readable; its pixels found no memory
  std::string reason;        // the image-file library's reason; empty on success
  int format = -1;           // the format the file was recognised as (FORMAT_JPEG, ...), or -1
};

// Loads any format the image-file library reads. Returns a new IMAGE_RGBA
// image with alpha 255, owned by the caller, or null when the file cannot be
// opened, is of no known format, cannot be decoded, or memory is short.
Image* loadImage(const char* name);
// As above, also filling *status.
Image* loadImage(const char* name, LoadStatus* status);

// As loadImage, into a new image of `type`: IMAGE_RGBA (alpha 255, as
// loadImage) or IMAGE_RGB (three channels). The decoded rows go straight
// into the image; nothing else of the picture's size is held.
Image* loadImageAs(const char* name, int32_t type, LoadStatus* status);

// Channel c (0 red, 1 green, 2 blue) of the file as a new IMAGE_LUMINANCE
// image: what extractChannel gives of loadImage's image, without the other
// channels ever being held.
Image* loadChannel(const char* name, int32_t c, LoadStatus* status);

// Writes channels 0-2 of an image with at least three channels as an
// uncompressed 24-bit BMP, whatever the name's extension. Returns the
// library's result code: 0 on success, 1 when the file cannot be created,
// 3 when a write fails. A failed save leaves no partial file and leaves an
// earlier file of that name as it was.
int saveImage(const char* name, const Image* image);

// As saveImage, for a width x height picture whose rows `rows` gives one at
// a time (see RowSource): the same file, without the picture ever being
// held whole.
int saveImageRows(const char* name, int32_t width, int32_t height, const RowSource& rows);

// As saveImage, with all three colour channels taken from the alpha channel
// of an IMAGE_RGBA image.
int saveImageAlpha(const char* name, const Image* image);

#endif  // MIRTEL_IMAGE_IMAGE_IO_H_
