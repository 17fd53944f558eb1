// What the writers produce, byte for byte, for every format and compression
// request that writes: each expected file was checked with an outside program
// when it was committed (make_written_fixtures.sh and the TIFF and JPEG
// fixture scripts), and the writer must keep producing exactly those bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using namespace imagefile_test;

const struct {
  const char* source;    // under testdata/
  int format;            // format index | compression request
  const char* expected;  // under testdata/
  bool lossless;         // loads back to the source's pixels
} kCases[] = {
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

TEST(WrittenFiles, MatchTheCheckedFilesByteForByte) {
  for (const auto& c : kCases) {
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

// The same pictures given row by row: every format writes the same bytes,
// whether its writer takes rows or is handed planes made from them.
TEST(WrittenFiles, RowsWriteTheSameFilesAsPlanes) {
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.expected) + " from format value " + std::to_string(c.format));
    const Planes source = loadPlanes(testdataPath(c.source));
    ASSERT_EQ(source.load, IMAGEFILE_OK);
    std::vector<int32_t> asked;
    const RowSource rows = [&](int32_t line, uint8_t* rgb) {
      asked.push_back(line);
      const size_t base = size_t(line) * size_t(source.width);
      for (size_t x = 0; x < size_t(source.width); ++x) {
        rgb[3 * x] = source.red[base + x];
        rgb[3 * x + 1] = source.green[base + x];
        rgb[3 * x + 2] = source.blue[base + x];
      }
    };
    TempFile written("rows");
    ASSERT_EQ(saveRgbRows(source.width, source.height, c.format, rows, written.path().c_str()),
              IMAGEFILE_OK);
    EXPECT_EQ(readBytes(written.path()), readBytes(testdataPath(c.expected)));
    // Every line, none outside the picture.
    std::vector<int32_t> lines = asked;
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    ASSERT_EQ(lines.size(), size_t(source.height));
    for (int32_t y = 0; y < source.height; ++y) EXPECT_EQ(lines[size_t(y)], y);
  }
}

// Loading into interleaved pixels or into single channels puts every sample
// where the planes have it, for fixtures of every format.
TEST(WrittenFiles, ChannelsLoadAsThePlanes) {
  const char* const fixtures[] = {"pcx/written_src.bmp", "tiff/lib_rgb_lzw.tif",
                                  "sun/written_rle.ras", "tga/written_rle.tga",
                                  "jpeg/lib_rgb_q100.jpg", "sgi/written.sgi",
                                  "pcx/written_rle.pcx", "bmp/im_pal4.bmp",
                                  "bmp/fields565_rgb16.bmp", "gif/im_interlaced.gif",
                                  "led/pal16.led"};
  for (const char* fixture : fixtures) {
    SCOPED_TRACE(fixture);
    const std::string path = testdataPath(fixture);
    const Planes planes = loadPlanes(path);
    ASSERT_EQ(planes.load, IMAGEFILE_OK);
    const size_t n = size_t(planes.width) * size_t(planes.height);
    for (size_t step : {size_t(3), size_t(4)}) {
      std::vector<uint8_t> pixels(n * step, 0xAB);
      ASSERT_EQ(loadChannelsSized(path.c_str(), planes.width, planes.height, &pixels[0],
                                  &pixels[1], &pixels[2], step, nullptr),
                IMAGEFILE_OK);
      for (size_t i = 0; i < n; ++i) {
        ASSERT_EQ(pixels[i * step], planes.red[i]) << i;
        ASSERT_EQ(pixels[i * step + 1], planes.green[i]) << i;
        ASSERT_EQ(pixels[i * step + 2], planes.blue[i]) << i;
        if (step == 4) {
          ASSERT_EQ(pixels[i * step + 3], 0xAB) << i;
        }
      }
    }
    const std::vector<uint8_t>* expected[3] = {&planes.red, &planes.green, &planes.blue};
    for (int c = 0; c < 3; ++c) {
      std::vector<uint8_t> channel(n, 0xAB);
      uint8_t* out[3] = {nullptr, nullptr, nullptr};
      out[c] = channel.data();
      ASSERT_EQ(loadChannelsSized(path.c_str(), planes.width, planes.height, out[0], out[1],
                                  out[2], 1, nullptr),
                IMAGEFILE_OK);
      EXPECT_EQ(channel, *expected[c]) << "channel " << c;
    }
  }
}

}  // namespace
