// The image-file library: ten formats behind three operations that exchange
// pixels as three colour planes (red, green, blue) of width * height bytes,
// line 0 at the bottom of the picture.
//
// Format list (the probing order and the format index):
//   0 BMP, 1 PCX, 2 GIF, 3 TIFF, 4 Sun raster, 5 SGI, 6 JPEG, 7 LED, 8 TGA,
//   9 PNG (read only). PNG comes last: no file another format recognises
//   starts with its signature (its third byte is no TGA image type), and
//   the indices of the formats before it stay as they were.
// The library prints nothing; every outcome is a result code, and the
// variants that take an ImageFileStatus also say why in a few words.
#ifndef MIRTEL_IMAGEFILE_IMAGEFILE_H_
#define MIRTEL_IMAGEFILE_IMAGEFILE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

enum ImageFileResult : int {
  IMAGEFILE_OK = 0,
  IMAGEFILE_CANNOT_OPEN = 1,   // cannot open for reading / create for writing
  IMAGEFILE_READ_ERROR = 2,    // read failed or malformed data
  IMAGEFILE_WRITE_ERROR = 3,   // a write failed
  IMAGEFILE_UNKNOWN = 4,       // no format recognised the file
  IMAGEFILE_UNSUPPORTED = 5,   // recognised, but not this variant / kind
  IMAGEFILE_COMPRESSION = 6,   // compression not supported
};

enum ImageFileFormat : int {
  FORMAT_BMP = 0,
  FORMAT_PCX = 1,
  FORMAT_GIF = 2,
  FORMAT_TIFF = 3,
  FORMAT_SUN = 4,
  FORMAT_SGI = 5,
  FORMAT_JPEG = 6,
  FORMAT_LED = 7,
  FORMAT_TGA = 8,
  FORMAT_PNG = 9,
  FORMAT_COUNT = 10,
};

// What a probe or load found, for telling the user why a file did not load.
struct ImageFileStatus {
  int code = IMAGEFILE_OK;  // the result the call answered
  // Empty after success, else a few words: "no such file", "permission
  // denied", "is a directory", "not a format this tool reads (WebP); it
  // reads ...", "BMP with RLE4 compression is not supported", "the file is
  // damaged or ends early", ...
  std::string reason;
  int format = -1;  // index of the format that recognised the file, or -1
};

// Compression requests, in bits 8-15 of the format value.
constexpr int COMPRESSION_NONE = 0;
constexpr int COMPRESSION_256 = 256;
constexpr int COMPRESSION_512 = 512;

// Kind reported by imageFileInfo.
constexpr int32_t IMAGE_KIND_RGB = 0;
constexpr int32_t IMAGE_KIND_MAPPED = 1;

// Probes the formats in list order and reports the header of the first that
// recognises the file. Any of the four outputs may be null. A file whose
// variant or compression cannot be decoded still reports its header and
// IMAGEFILE_OK.
int imageFileInfo(const char* name, int32_t* width, int32_t* height, int32_t* kind,
                  int32_t* colours);
int imageFileInfo(const char* name, int32_t* width, int32_t* height, int32_t* kind,
                  int32_t* colours, ImageFileStatus* status);

// Decodes the file into the three planes, each at least width * height bytes
// as imageFileInfo reported them.
int loadRgbPlanes(const char* name, uint8_t* red, uint8_t* green, uint8_t* blue);

// As loadRgbPlanes, but answers IMAGEFILE_READ_ERROR without writing when
// the file's size is no longer width x height (the file changed since it was
// probed), so the planes can never be overrun.
int loadRgbPlanesSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                       uint8_t* green, uint8_t* blue);
int loadRgbPlanesSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                       uint8_t* green, uint8_t* blue, ImageFileStatus* status);

// As loadRgbPlanesSized, each channel's sample of pixel i (x + width * y)
// going to its pointer + i * step: interleaved pixels of `step` bytes, or
// planes with step 1. A null channel is decoded but not kept, so the red
// channel alone needs one plane.
int loadChannelsSized(const char* name, int32_t width, int32_t height, uint8_t* red,
                      uint8_t* green, uint8_t* blue, size_t step, ImageFileStatus* status);

// Writes the planes in the format of bits 0-7 of `format` with the
// compression request of bits 8-15. The file is written to a temporary name
// in the target's folder and renamed over the target only when complete, so
// a failed save leaves any earlier file untouched and no partial file.
int saveRgbPlanes(int32_t width, int32_t height, int format, const uint8_t* red,
                  const uint8_t* green, const uint8_t* blue, const char* name);

// Gives the pixels of a picture being written one row at a time: fills
// `rgb` with the width red, green, blue triples of line `line` (0 at the
// bottom). Lines are asked for in the order the format stores them, some
// formats asking for a line twice; the source must not throw.
using RowSource = std::function<void(int32_t line, uint8_t* rgb)>;

// As saveRgbPlanes, the pixels taken from `rows` row by row, so that no
// whole-picture planes need exist: the file is the very same.
int saveRgbRows(int32_t width, int32_t height, int format, const RowSource& rows,
                const char* name);

// Name of the format at an index of the list, or null.
const char* imageFormatName(int index);

#endif  // MIRTEL_IMAGEFILE_IMAGEFILE_H_
