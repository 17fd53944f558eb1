#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::expectLoadsAs;
using imagefile_test::kDamaged;
using imagefile_test::kNoImage;
using imagefile_test::loadEveryTruncation;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string fixture(const std::string& name) { return testdataPath("gif/" + name); }

// Files written by ImageMagick (im_), netpbm (nb_) and Pillow (pil_), and
// two reshaped by make_gif_fixtures.sh (a local table, code size 1); each
// has a 24-bit BMP of the first image as ImageMagick or its writer reads it.
struct Fixture {
  const char* name;
  int32_t colours;
};

const Fixture kFixtures[] = {
    {"im_16", 16},   {"im_interlaced", 16}, {"im_two_frames", 16}, {"nb_16", 16},
    {"pil_256", 256}, {"pil_bw", 256},      {"local_16", 16},     {"code1", 2},
};

TEST(GifRead, FixturesFromOtherProgramsLoadPixelExact) {
  for (const Fixture& f : kFixtures) {
    const std::string name(f.name);
    expectLoadsAs(fixture(name + ".gif"), loadPlanes(fixture(name + ".bmp")), IMAGE_KIND_MAPPED,
                  f.colours, name);
  }
}

TEST(GifRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"im_16", "im_interlaced", "code1", "local_16"}) {
    // Only cuts after the last pixel's code may load: inside the end code's
    // byte, the block terminator or the trailer.
    EXPECT_LE(loadEveryTruncation(fixture(std::string(name) + ".gif")), 3) << name;
  }
}

TEST(GifProbe, CodeSizesOutsideOneFourEightAreRecognisedButNotLoaded) {
  for (const int codeSize : {2, 7}) {
    const std::string name = "im_code" + std::to_string(codeSize) + ".gif";
    const Planes p = loadPlanes(fixture(name));
    EXPECT_EQ(p.info, IMAGEFILE_OK) << name;
    EXPECT_EQ(p.kind, IMAGE_KIND_MAPPED) << name;
    EXPECT_EQ(p.load, IMAGEFILE_UNSUPPORTED) << name;
    EXPECT_EQ(p.reason,
              "GIF with an LZW code size of " + std::to_string(codeSize) + " is not supported")
        << name;
  }
}

// A 2x2 GIF with a two-entry global table and code size `codeSize`,
// followed by the given data sub-blocks (and the trailer).
std::vector<uint8_t> tinyGif(int codeSize, const std::vector<uint8_t>& blocks) {
  const uint8_t head[] = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0,
                          0, 0, 0, 255, 255, 255,
                          0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0, uint8_t(codeSize)};
  std::vector<uint8_t> g(head, head + sizeof head);
  for (uint8_t b : blocks) g.push_back(b);
  g.push_back(0x3B);
  return g;
}

TEST(GifProbe, SignatureAndMalformedHeaders) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int info;
    const char* reason;
  };
  std::vector<uint8_t> noImage = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, 0x3B};
  std::vector<uint8_t> zeroWidth = tinyGif(4, {0});
  zeroWidth[24] = 0;
  const Case cases[] = {
      {"GIX", {'G', 'I', 'X', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0}, IMAGEFILE_UNKNOWN, kNoImage},
      {"signature only", {'G', 'I', 'F'}, IMAGEFILE_READ_ERROR, kDamaged},
      {"trailer before any image", noImage, IMAGEFILE_READ_ERROR, kDamaged},
      {"zero-width image", zeroWidth, IMAGEFILE_READ_ERROR, kDamaged},
  };
  TempFile temp("probe.gif");
  for (const Case& c : cases) {
    temp.write(c.bytes);
    const Planes p = loadPlanes(temp.path());
    EXPECT_EQ(p.info, c.info) << c.what;
    EXPECT_EQ(p.reason, c.reason) << c.what;
  }
}

TEST(GifRead, MalformedCodeStreamsFail) {
  // Code size 4: clear 16, end 17, codes start 5 bits wide, packed from
  // the least significant bit.
  auto pack5 = [](const std::vector<int>& codes) {
    std::vector<uint8_t> bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (int c : codes) {
      acc |= uint32_t(c) << bits;
      bits += 5;
      while (bits >= 8) {
        bytes.push_back(uint8_t(acc));
        acc >>= 8;
        bits -= 8;
      }
    }
    if (bits > 0) bytes.push_back(uint8_t(acc));
    std::vector<uint8_t> blocks = {uint8_t(bytes.size())};
    blocks.insert(blocks.end(), bytes.begin(), bytes.end());
    blocks.push_back(0);
    return blocks;
  };
  struct Case {
    const char* what;
    std::vector<int> codes;
    int load;
  };
  const Case cases[] = {
      {"well formed", {16, 1, 0, 1, 0, 17}, IMAGEFILE_OK},
      {"string code right after clear", {16, 18, 0, 0, 0, 17}, IMAGEFILE_READ_ERROR},
      {"code beyond the table", {16, 1, 25, 0, 17}, IMAGEFILE_READ_ERROR},
      {"end before the last pixel", {16, 1, 0, 17}, IMAGEFILE_READ_ERROR},
  };
  TempFile temp("codes.gif");
  for (const Case& c : cases) {
    temp.write(tinyGif(4, pack5(c.codes)));
    const Planes p = loadPlanes(temp.path());
    ASSERT_EQ(p.info, IMAGEFILE_OK) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    if (c.load == IMAGEFILE_OK) {
      // Indices 1 0 / 1 0, top row first; index 1 is white.
      EXPECT_EQ(p.at(0, 1), 0xFFFFFFu);
      EXPECT_EQ(p.at(1, 1), 0u);
      EXPECT_EQ(p.at(0, 0), 0xFFFFFFu);
    }
  }
}

TEST(GifWrite, IsRefused) {
  const uint8_t pixel[1] = {0};
  TempFile temp("out.gif");
  EXPECT_EQ(saveRgbPlanes(1, 1, FORMAT_GIF, pixel, pixel, pixel, temp.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
}

}  // namespace
