// A small PNG encoder of its own for the tests, so that what the readers
// are checked against does not come from the library that reads: chunks
// with their checksums, each row with one of the five filters in turn,
// Adam7 passes, and the zlib stream from zlib. Tests build damaged files
// from the same pieces.
#ifndef MIRTEL_TESTSUPPORT_PNG_WRITER_H_
#define MIRTEL_TESTSUPPORT_PNG_WRITER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// PNG's colour types.
constexpr int kPngGrey = 0, kPngRgb = 2, kPngPalette = 3, kPngGreyAlpha = 4, kPngRgba = 6;

struct PngPicture {
  int32_t width = 0;
  int32_t height = 0;
  int colourType = kPngRgb;
  int depth = 8;  // bits per sample
  bool interlaced = false;
  // Samples of each pixel in PNG's channel order (grey, grey + alpha, RGB,
  // RGBA, or one palette index), rows from the top.
  std::vector<uint16_t> samples;
  std::vector<uint8_t> palette;  // red, green, blue of each entry
};

// Samples a pixel of this colour type has.
int pngChannels(int colourType);

// The bytes of one chunk: length, type, data and the CRC of type and data.
std::vector<uint8_t> pngChunk(const std::string& type, const std::vector<uint8_t>& data);

// The IHDR chunk.
std::vector<uint8_t> pngHeader(uint32_t width, uint32_t height, int depth, int colourType,
                               bool interlaced);

// The filtered rows (of every pass when interlaced), before compression.
std::vector<uint8_t> pngFilteredRows(const PngPicture& picture);

// zlib's compression of the bytes.
std::vector<uint8_t> zlibCompress(const std::vector<uint8_t>& bytes);

// The signature.
std::vector<uint8_t> pngSignature();

// A whole file: signature, IHDR, PLTE for a palette, the image data in
// IDAT chunks of at most `idatSize` bytes, IEND.
std::vector<uint8_t> encodePng(const PngPicture& picture, size_t idatSize = 1 << 16);

// A picture of RGBA pixels, line 0 at the bottom (the image library's
// layout), as PNG: a palette of its colours when it has 256 or fewer, else
// RGB; alpha is left out.
std::vector<uint8_t> pngOfRgba(int32_t width, int32_t height, const uint8_t* rgba,
                               bool interlaced);

// a then b.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b);

}  // namespace testsupport

#endif  // MIRTEL_TESTSUPPORT_PNG_WRITER_H_
