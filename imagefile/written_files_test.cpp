// What the writers produce, byte for byte, for every format and compression
// request that writes: each expected file was checked with an outside program
// when it was committed (make_written_fixtures.sh and the TIFF and JPEG
// fixture scripts), and the writer must keep producing exactly those bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using namespace imagefile_test;

TEST(WrittenFiles, MatchTheCheckedFilesByteForByte) {
  const struct {
    const char* source;    // under testdata/
    int format;            // format index | compression request
    const char* expected;  // under testdata/
    bool lossless;         // loads back to the source's pixels
  } cases[] = {
      // Read back by ImageMagick to the source's pixels.
      {"pcx/written_src.bmp", FORMAT_PCX | COMPRESSION_NONE, "pcx/written_raw.pcx", true},
      {"pcx/written_src.bmp", FORMAT_PCX | COMPRESSION_256, "pcx/written_rle.pcx", true},
      {"pcx/written_src.bmp", FORMAT_PCX | COMPRESSION_512, "pcx/written_rle.pcx", true},
      {"sgi/written_src.bmp", FORMAT_SGI, "sgi/written.sgi", true},
      {"tiff/pil_rgb.bmp", FORMAT_TIFF | COMPRESSION_NONE, "tiff/lib_rgb_none.tif", true},
      {"tiff/pil_rgb.bmp", FORMAT_TIFF | COMPRESSION_256, "tiff/lib_rgb_packbits.tif", true},
      {"tiff/pil_rgb.bmp", FORMAT_TIFF | COMPRESSION_512, "tiff/lib_rgb_lzw.tif", true},
      // Read back by ImageMagick (plain) or netpbm (byte-encoded).
      {"sun/written_src.bmp", FORMAT_SUN | COMPRESSION_NONE, "sun/written.ras", true},
      {"sun/written_src.bmp", FORMAT_SUN | COMPRESSION_256, "sun/written_rle.ras", true},
      // Read back by netpbm.
      {"tga/written_src.bmp", FORMAT_TGA | COMPRESSION_NONE, "tga/written.tga", true},
      {"tga/written_src.bmp", FORMAT_TGA | COMPRESSION_256, "tga/written_rle.tga", true},
      {"tga/written_src.bmp", FORMAT_TGA | COMPRESSION_512, "tga/written_rle.tga", true},
      // Decoded by ImageMagick within a few levels of the source
      // (lib_rgb_q100.bmp); both requests write the same file.
      {"jpeg/source.bmp", FORMAT_JPEG | COMPRESSION_256, "jpeg/lib_rgb_q100.jpg", false},
      {"jpeg/source.bmp", FORMAT_JPEG | COMPRESSION_512, "jpeg/lib_rgb_q100.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expected) + " from format value " + std::to_string(c.format));
    const Planes source = loadPlanes(testdataPath(c.source));
    ASSERT_EQ(source.load, IMAGEFILE_OK);
    TempFile written("written");
    ASSERT_EQ(savePlanes(source, c.format, written.path()), IMAGEFILE_OK);
    const std::vector<uint8_t> expected = readBytes(testdataPath(c.expected));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(readBytes(written.path()), expected);
    if (c.lossless) expectSamePixels(loadPlanes(written.path()), source, c.expected);
  }
}

}  // namespace
