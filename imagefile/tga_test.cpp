/*
 * Checks TGA loading both with fixture files from testdata/tga and with tiny files assembled in
 * memory from tgaHeader and a few data bytes. Assembled bytes go through a TempFile, because
 * loadPlanes takes a path, and the resulting Planes are compared pixel by pixel as 0xRRGGBB
 * values. Lines are counted in plane order, so y 0 is the bottom row of the picture. The probe
 * cases stop at the header and pin down which result code and message each variant gives.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::expectSamePixels;
using imagefile_test::Fixture;
using imagefile_test::kDamaged;
using imagefile_test::kNoImage;
using imagefile_test::loadEveryTruncation;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string fixture(const std::string& name) { return testdataPath("tga/" + name); }

// Files written by netpbm (nb_) and Pillow (pil_), and two 16-bit files
// built by make_tga_fixtures.sh; each has a 24-bit BMP of the picture that
// netpbm or Pillow reads from it.
const Fixture kFixtures[] = {
    {"nb_rle24", IMAGE_KIND_RGB, 0},        {"nb_rgb24", IMAGE_KIND_RGB, 0},
    {"nb_pal_rle", IMAGE_KIND_MAPPED, 16},  {"nb_pal", IMAGE_KIND_MAPPED, 4},
    {"nb_grey_rle", IMAGE_KIND_MAPPED, 256}, {"nb_grey", IMAGE_KIND_MAPPED, 256},
    {"pil_rgb24", IMAGE_KIND_RGB, 0},       {"pil_top_rgb24", IMAGE_KIND_RGB, 0},
    {"pil_rle24", IMAGE_KIND_RGB, 0},       {"pil_rgba32", IMAGE_KIND_RGB, 0},
    {"pil_pal8", IMAGE_KIND_MAPPED, 256},   {"pil_grey8", IMAGE_KIND_MAPPED, 256},
    {"rgb16", IMAGE_KIND_RGB, 0},           {"map16", IMAGE_KIND_MAPPED, 7},
};

TEST(TgaRead, FixturesFromOtherProgramsLoadPixelExact) {
  imagefile_test::expectFixturesLoad("tga", ".tga", kFixtures);
}

TEST(TgaRead, TopFirstAndBottomFirstFilesOfOnePictureLoadAlike) {
  // Both files hold the same picture with opposite row order; the loader has to turn one of them
  // over, so equal planes prove that the stored order does not leak out.
  const Planes bottom = loadPlanes(fixture("pil_rgb24.tga"));
  const Planes top = loadPlanes(fixture("pil_top_rgb24.tga"));
  ASSERT_EQ(bottom.load, IMAGEFILE_OK);
  ASSERT_EQ(top.load, IMAGEFILE_OK);
  expectSamePixels(top, bottom, "top-first against bottom-first");
}

TEST(TgaRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"nb_rle24", "nb_pal_rle", "nb_grey_rle", "map16", "pil_top_rgb24"}) {
    // Pillow appends a 26-byte footer: cuts inside it leave the image whole.
    const int loaded = loadEveryTruncation(fixture(std::string(name) + ".tga"));
    // For a file of N bytes the lengths N - 26 to N - 1 still hold the whole image, which makes 26
    // successful loads. The other fixtures end with their last packet, so no shortened copy may
    // load.
    EXPECT_EQ(loaded, std::string(name) == "pil_top_rgb24" ? 26 : 0) << name;
  }
}

// An 18-byte header.
std::vector<uint8_t> tgaHeader(int idLength, int mapType, int type, int mapFirst, int mapLength,
                               int mapBits, int width, int height, int bits, int descriptor) {
  // Multi-byte fields are stored low byte first: a width of 300 (0x012C) becomes 0x2C, 0x01. The
  // explicit casts keep the low 8 bits and are required, since a braced list does not accept
  // narrowing from int. The four zeros are the image origin.
  return {uint8_t(idLength), uint8_t(mapType), uint8_t(type), uint8_t(mapFirst),
          uint8_t(mapFirst >> 8), uint8_t(mapLength), uint8_t(mapLength >> 8), uint8_t(mapBits),
          0, 0, 0, 0, uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
          uint8_t(bits), uint8_t(descriptor)};
}

TEST(TgaProbe, ImageTypeByteAndVariants) {
  // The third byte, the image type, decides whether TGA claims the file. Two bytes end before it
  // and stay unknown, while five bytes with type 2 are claimed and then fail as a damaged header.
  // Unsupported depths still probe as OK and are refused only by the load.
  const imagefile_test::ProbeCase cases[] = {
      {"type 0", tgaHeader(0, 0, 0, 0, 0, 0, 2, 2, 24, 0), IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"type 4", tgaHeader(0, 0, 4, 0, 0, 0, 2, 2, 24, 0), IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"type 1 without a map", tgaHeader(0, 0, 1, 0, 0, 0, 2, 2, 8, 0), IMAGEFILE_UNKNOWN, -1,
       kNoImage},
      {"type 9 without a map", tgaHeader(0, 0, 9, 0, 0, 0, 2, 2, 8, 0), IMAGEFILE_UNKNOWN, -1,
       kNoImage},
      {"two bytes only", {0, 0}, IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"header cut short", {0, 0, 2, 0, 0}, IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"RGB of 8 bits", tgaHeader(0, 0, 2, 0, 0, 0, 2, 2, 8, 0), IMAGEFILE_OK,
       IMAGEFILE_UNSUPPORTED, "TGA of type 2 with 8 bits per pixel is not supported"},
      {"mapped of 16 bits", tgaHeader(0, 1, 1, 0, 2, 24, 2, 2, 16, 0), IMAGEFILE_OK,
       IMAGEFILE_UNSUPPORTED, "TGA of type 1 with 16 bits per pixel is not supported"},
      {"grey of 16 bits", tgaHeader(0, 0, 3, 0, 0, 0, 2, 2, 16, 0), IMAGEFILE_OK,
       IMAGEFILE_UNSUPPORTED, "TGA of type 3 with 16 bits per pixel is not supported"},
      {"map entries of 8 bits", tgaHeader(0, 1, 1, 0, 2, 8, 2, 2, 8, 0), IMAGEFILE_OK,
       IMAGEFILE_UNSUPPORTED, "TGA with 8-bit colour-map entries is not supported"},
      {"zero width", tgaHeader(0, 0, 2, 0, 0, 0, 0, 2, 24, 0), IMAGEFILE_READ_ERROR, -1, kDamaged},
  };
  imagefile_test::expectProbes(cases);
}

TEST(TgaRead, PacketsCrossRowsAndAreClippedAtTheImageEnd) {
  // 3x2 grey, run-length: a run of 4 (crosses into the second row), then a
  // literal packet of 4 of which only 2 pixels are left in the image.
  std::vector<uint8_t> file = tgaHeader(0, 0, 11, 0, 0, 0, 3, 2, 8, 0);
  // 0x83 has the top bit set, so it is a run of (0x83 & 0x7F) + 1 = 4 pixels of value 10; 0x03
  // announces 3 + 1 = 4 literal values, of which 40 and 50 fall outside the 6 pixels.
  for (uint8_t b : {0x83, 10, 0x03, 20, 30, 40, 50}) file.push_back(b);
  TempFile temp("runs.tga");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  const uint32_t expected[2][3] = {{0x0A0A0A, 0x0A0A0A, 0x0A0A0A}, {0x0A0A0A, 0x141414, 0x1E1E1E}};
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) EXPECT_EQ(p.at(x, y), expected[y][x]) << x << "," << y;
  }
}

TEST(TgaRead, IndexBeyondTheMapIsBlack) {
  // Two 24-bit entries starting at index 1; pixel indices 0, 1, 2, 3.
  std::vector<uint8_t> file = tgaHeader(0, 1, 1, 1, 2, 24, 4, 1, 8, 0);
  // Map entries are stored blue, green, red, so 0, 0, 255 is red and 0, 255, 0 is green. The last
  // four bytes are the pixels.
  for (uint8_t b : {0, 0, 255, 0, 255, 0, 0, 1, 2, 3}) file.push_back(b);
  TempFile temp("map.tga");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  // The unused slot below the first index counts too: 1 + 2 entries give 3.
  EXPECT_EQ(p.colours, 3);
  EXPECT_EQ(p.at(0, 0), 0u);
  EXPECT_EQ(p.at(1, 0), 0xFF0000u);
  EXPECT_EQ(p.at(2, 0), 0x00FF00u);
  EXPECT_EQ(p.at(3, 0), 0u);
}

}  // namespace
