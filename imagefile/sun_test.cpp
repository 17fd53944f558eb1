/*
 * Exercises the Sun raster reader through the public probe and load calls, and the writer's
 * refusal through the save call. Stored fixtures are compared pixel by pixel with a BMP of the
 * same picture, then cut at every shorter length. Headers built in memory reach the cases those
 * fixtures leave out: refused fields, an oversized map and a run longer than the image.
 */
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
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string fixture(const std::string& name) { return testdataPath("sun/" + name); }

// Files written by ImageMagick (im_) and netpbm (nb_); each has a 24-bit
// BMP of the picture that program reads from it.
const Fixture kFixtures[] = {
    {"im_rgb24", IMAGE_KIND_RGB, 0},    {"im_rgba32", IMAGE_KIND_RGB, 0},
    {"im_pal8", IMAGE_KIND_MAPPED, 16}, {"nb_rle8", IMAGE_KIND_MAPPED, 256},
    {"nb_std8", IMAGE_KIND_MAPPED, 256}, {"nb_std24", IMAGE_KIND_RGB, 0},
    {"nb_runs8", IMAGE_KIND_MAPPED, 256}, {"nb_bw1", IMAGE_KIND_MAPPED, 2},
};

TEST(SunRead, FixturesFromOtherProgramsLoadPixelExact) {
  // The 16 colours of im_pal8 come from the header's map length divided by 3 (48 / 3 = 16);
  // without an equal-RGB map the reader reports 1 << depth, so 256 or 2.
  imagefile_test::expectFixturesLoad("sun", ".ras", kFixtures);
}

TEST(SunRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"nb_rle8", "nb_bw1", "im_pal8", "im_rgba32"}) {
    // Expecting 0 means even the last byte must be needed: a fixture with spare bytes after its
    // pixels would still load when cut and fail here.
    EXPECT_EQ(loadEveryTruncation(fixture(std::string(name) + ".ras")), 0) << name;
  }
}

// A 32-byte header: magic, width, height, depth, length, type, map type,
// map length.
std::vector<uint8_t> sunHeader(uint32_t width, uint32_t height, uint32_t depth, uint32_t type,
                               uint32_t mapType, uint32_t mapLength) {
  std::vector<uint8_t> h;
  // The length field can stay 0 because the reader reads it but never uses it.
  for (uint32_t v : {0x59a66a95u, width, height, depth, 0u, type, mapType, mapLength}) {
    for (int shift = 24; shift >= 0; shift -= 8) h.push_back(uint8_t(v >> shift));
  }
  return h;
}

TEST(SunProbe, SignatureDepthsTypesAndMaps) {
  std::vector<uint8_t> wrongMagic = sunHeader(2, 2, 8, 1, 0, 0);
  wrongMagic[3] = 0x96;
  std::vector<uint8_t> bigMap = sunHeader(1, 1, 8, 1, 1, 3 * 257);
  // 771 map bytes and one 2-byte padded row make the file complete, so the load fails on the
  // 768-byte limit and not on an early end.
  bigMap.resize(bigMap.size() + 3 * 257 + 2, 0);
  // A load of -1 means the probe failed and no load was tried. Unsupported depths and types pass
  // the probe and fail only on loading.
  const imagefile_test::ProbeCase cases[] = {
      {"wrong magic", wrongMagic, IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"depth 4", sunHeader(2, 2, 4, 1, 0, 0), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "Sun raster with 4 bits per pixel is not supported"},
      {"depth 16", sunHeader(2, 2, 16, 1, 0, 0), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "Sun raster with 16 bits per pixel is not supported"},
      {"TIFF type", sunHeader(2, 2, 8, 4, 0, 0), IMAGEFILE_OK, IMAGEFILE_COMPRESSION,
       "Sun raster of type 4 (its encoding) is not supported"},
      {"zero width", sunHeader(0, 2, 8, 1, 0, 0), IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"width beyond int32", sunHeader(0x80000000u, 1, 8, 1, 0, 0), IMAGEFILE_READ_ERROR, -1,
       "the image is too large (2147483648 x 1 pixels)"},
      {"map longer than 3 * 256", bigMap, IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
  };
  imagefile_test::expectProbes(cases);
}

TEST(SunRead, RunPastTheImageEndIsClipped) {
  // 3x2 grey pixels (rows padded to 4 bytes): one run of 200 x 0x40.
  std::vector<uint8_t> file = sunHeader(3, 2, 8, 2, 0, 0);
  // The count byte holds the run length less one, so 199 means 200. Each row takes 4 and the other
  // 192 are dropped.
  for (uint8_t b : {0x80, 199, 0x40}) file.push_back(b);
  TempFile temp("run.ras");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  // Stops here on failure, since at() would index planes that stay empty when the probe fails.
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.at(x, y), 0x404040u) << x << "," << y;
  }
}

// The files it writes are checked in written_files_test.cpp; the third
// compression request has no encoding here.
TEST(SunWrite, RefusesCompression512) {
  const Planes source = loadPlanes(fixture("written_src.bmp"));
  ASSERT_EQ(source.load, IMAGEFILE_OK);
  TempFile temp("out.ras");
  // The format value carries the format and the compression request combined in one integer.
  EXPECT_EQ(saveRgbPlanes(source.width, source.height, FORMAT_SUN | COMPRESSION_512,
                          source.red.data(), source.green.data(), source.blue.data(),
                          temp.path().c_str()),
            IMAGEFILE_COMPRESSION);
}

}  // namespace
