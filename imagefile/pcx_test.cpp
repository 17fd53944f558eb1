#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::Fixture;
using imagefile_test::kDamaged;
using imagefile_test::kNoImage;
using imagefile_test::loadEveryTruncation;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::readBytes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

// Files written by ImageMagick (im_), netpbm (nb_) and Pillow (pil_); each
// has a 24-bit BMP of the picture that program reads from it.
const Fixture kFixtures[] = {
    {"im_pal8", IMAGE_KIND_MAPPED, 256},  {"im_rgb24", IMAGE_KIND_RGB, 0},
    {"nb_1x1", IMAGE_KIND_MAPPED, 2},     {"nb_1x4", IMAGE_KIND_MAPPED, 16},
    {"nb_4x1", IMAGE_KIND_MAPPED, 16},    {"nb_8x1", IMAGE_KIND_MAPPED, 256},
    {"nb_rgb24", IMAGE_KIND_RGB, 0},      {"nb_v3_ega", IMAGE_KIND_MAPPED, 16},
    {"pil_bw1", IMAGE_KIND_MAPPED, 2},    {"pil_grey8", IMAGE_KIND_MAPPED, 256},
};

std::string fixture(const std::string& name) { return testdataPath("pcx/" + name); }

TEST(PcxRead, FixturesFromOtherProgramsLoadPixelExact) {
  imagefile_test::expectFixturesLoad("pcx", ".pcx", kFixtures);
}

TEST(PcxRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"nb_1x4", "nb_4x1", "im_pal8", "nb_rgb24", "pil_bw1"}) {
    // Cut anywhere, a file misses pixel data or (8-bit) its colour table.
    EXPECT_EQ(loadEveryTruncation(fixture(std::string(name) + ".pcx")), 0) << name;
  }
}

// A 128-byte header for a width x height picture.
std::vector<uint8_t> pcxHeader(int width, int height, int bitsPerPixel, int planes,
                               int bytesPerLine, int encoding) {
  std::vector<uint8_t> h(128, 0);
  h[0] = 0x0A;
  h[1] = 5;
  h[2] = uint8_t(encoding);
  h[3] = uint8_t(bitsPerPixel);
  h[8] = uint8_t(width - 1);
  h[9] = uint8_t((width - 1) >> 8);
  h[10] = uint8_t(height - 1);
  h[11] = uint8_t((height - 1) >> 8);
  h[65] = uint8_t(planes);
  h[66] = uint8_t(bytesPerLine);
  h[67] = uint8_t(bytesPerLine >> 8);
  return h;
}

TEST(PcxProbe, SignatureAndVariants) {
  // Uncompressed, so that byte 2 is no TGA image type either.
  std::vector<uint8_t> notPcx = pcxHeader(2, 2, 8, 3, 2, 0);
  notPcx[0] = 0x0B;
  std::vector<uint8_t> backwards = pcxHeader(2, 2, 8, 3, 2, 1);
  backwards[4] = 9;  // xmin 9 > xmax 1
  const imagefile_test::ProbeCase cases[] = {
      {"first byte not 0x0A", notPcx, IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"header cut short", std::vector<uint8_t>{0x0A, 5, 1, 8}, IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"2 bits x 1 plane", pcxHeader(4, 2, 2, 1, 2, 1), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "PCX with 2 bits per pixel in 1 plane is not supported"},
      {"8 bits x 4 planes", pcxHeader(4, 2, 8, 4, 4, 1), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "PCX with 8 bits per pixel in 4 planes is not supported"},
      {"24 bits x 1 plane", pcxHeader(4, 2, 24, 1, 12, 1), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "PCX with 24 bits per pixel in 1 plane is not supported"},
      {"xmax below xmin", backwards, IMAGEFILE_READ_ERROR, -1, kDamaged},
  };
  imagefile_test::expectProbes(cases);
}

// One 4x2 RGB picture, run-length coded by hand, top row first.
TEST(PcxRead, RunCrossingTheScanLineIsClippedAndRowsStayApart) {
  std::vector<uint8_t> file = pcxHeader(4, 2, 8, 3, 4, 1);
  // Top row: a run of 20 x 0x11 covers all three planes (12 bytes) and
  // must not spill into the bottom row, which follows literally.
  const std::vector<uint8_t> data = {0xC0 | 20, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  file.insert(file.end(), data.begin(), data.end());
  TempFile temp("runs.pcx");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(p.at(x, 1), 0x111111u) << x;
    EXPECT_EQ(p.at(x, 0), uint32_t((1 + x) << 16 | (5 + x) << 8 | (9 + x))) << x;
  }
}

TEST(PcxRead, PlaneLineShorterThanTheRowIsMalformed) {
  std::vector<uint8_t> file = pcxHeader(5, 1, 8, 3, 4, 0);
  file.resize(file.size() + 3 * 5, 0x40);
  TempFile temp("short.pcx");
  temp.write(file);
  EXPECT_EQ(loadPlanes(temp.path()).load, IMAGEFILE_READ_ERROR);
}

TEST(PcxRead, EightBitFileWithoutItsTableMarkerIsMalformed) {
  std::vector<uint8_t> file = readBytes(fixture("im_pal8.pcx"));
  ASSERT_GT(file.size(), 769u);
  file[file.size() - 769] = 0x0B;
  TempFile temp("nomarker.pcx");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  EXPECT_EQ(p.info, IMAGEFILE_OK);
  EXPECT_EQ(p.load, IMAGEFILE_READ_ERROR);
}

// The files it writes are checked in written_files_test.cpp.
TEST(PcxWrite, CompressionBeyondTheListIsRefused) {
  const uint8_t pixel[1] = {0};
  TempFile temp("out.pcx");
  EXPECT_EQ(saveRgbPlanes(1, 1, FORMAT_PCX | 0x300, pixel, pixel, pixel, temp.path().c_str()),
            IMAGEFILE_COMPRESSION);
}

}  // namespace
