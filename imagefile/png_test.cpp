// PNG: every colour type, bit depth and interlacing against pixels worked
// out from the samples written, the chunks that must change nothing, and
// damaged files. The files come from the tests' own encoder
// (testsupport/png_writer.h), not from libpng.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"
#include "testsupport/png_writer.h"

namespace {

using imagefile_test::expectSamePixels;
using imagefile_test::kDamaged;
using imagefile_test::loadBytes;
using imagefile_test::Planes;
using imagefile_test::ProbeCase;
using imagefile_test::TempFile;
using testsupport::encodePng;
using testsupport::kPngGrey;
using testsupport::kPngGreyAlpha;
using testsupport::kPngPalette;
using testsupport::kPngRgb;
using testsupport::kPngRgba;
using testsupport::pngChannels;
using testsupport::pngChunk;
using testsupport::pngHeader;
using testsupport::PngPicture;
using testsupport::pngSignature;
using testsupport::operator+;

// A picture whose samples run through the whole range of the depth, the
// extremes and the half-way values of 16 bits included. Palette pictures
// get one entry less than their depth can index (two for 1 bit), so that
// the last index points past the table.
PngPicture pattern(int colourType, int depth, bool interlaced, int32_t width = 13,
                   int32_t height = 11) {
  PngPicture p;
  p.width = width;
  p.height = height;
  p.colourType = colourType;
  p.depth = depth;
  p.interlaced = interlaced;
  const int channels = pngChannels(colourType);
  const uint32_t levels = 1u << depth;
  static const uint16_t kEdges[] = {0, 65535, 32767, 32768, 128, 127, 257, 65278, 385, 386};
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        const uint32_t n = uint32_t(x * 7 + y * 13 + c * 29 + x * y);
        uint32_t v = depth == 16 ? (n * 4099u + uint32_t(c) * 104729u) % 65536u : n % levels;
        if (depth == 16 && (x + y + c) % 3 == 0) v = kEdges[(x + 2 * y + c) % 10];
        p.samples.push_back(uint16_t(v));
      }
    }
  }
  if (colourType == kPngPalette) {
    const int entries = depth == 1 ? 2 : int(levels) - 1;
    for (int i = 0; i < entries; ++i) {
      p.palette.push_back(uint8_t(i * 37 + 11));
      p.palette.push_back(uint8_t(255 - i * 5));
      p.palette.push_back(uint8_t(i * 91));
    }
  }
  return p;
}

// A sample brought to 8 bits: a low depth spread over 0..255, 16 bits
// rounded to nearest.
uint8_t eightBits(uint16_t v, int depth) {
  if (depth == 16) return uint8_t(std::floor(v * 255.0 / 65535.0 + 0.5));
  return uint8_t(v * 255 / ((1 << depth) - 1));
}

// The planes the picture should load as (line 0 at the bottom); alpha is
// dropped, an index past the palette is black.
Planes expectedPlanes(const PngPicture& p) {
  Planes e;
  e.width = p.width;
  e.height = p.height;
  const size_t n = size_t(p.width) * size_t(p.height);
  e.red.resize(n);
  e.green.resize(n);
  e.blue.resize(n);
  const int channels = pngChannels(p.colourType);
  for (int32_t y = 0; y < p.height; ++y) {
    for (int32_t x = 0; x < p.width; ++x) {
      const uint16_t* s = &p.samples[(size_t(y) * size_t(p.width) + size_t(x)) * channels];
      uint8_t r = 0, g = 0, b = 0;
      if (p.colourType == kPngPalette) {
        if (size_t(s[0]) * 3 < p.palette.size()) {
          r = p.palette[3 * s[0]];
          g = p.palette[3 * s[0] + 1];
          b = p.palette[3 * s[0] + 2];
        }
      } else if (channels <= 2) {
        r = g = b = eightBits(s[0], p.depth);
      } else {
        r = eightBits(s[0], p.depth);
        g = eightBits(s[1], p.depth);
        b = eightBits(s[2], p.depth);
      }
      const size_t i = size_t(p.height - 1 - y) * size_t(p.width) + size_t(x);
      e.red[i] = r;
      e.green[i] = g;
      e.blue[i] = b;
    }
  }
  e.info = e.load = IMAGEFILE_OK;
  return e;
}

struct Kind {
  int colourType;
  int depth;
  int32_t kind;
  int32_t colours;
};

const Kind kKinds[] = {
    {kPngGrey, 1, IMAGE_KIND_MAPPED, 2},
    {kPngGrey, 2, IMAGE_KIND_MAPPED, 4},
    {kPngGrey, 4, IMAGE_KIND_MAPPED, 16},
    {kPngGrey, 8, IMAGE_KIND_MAPPED, 256},
    {kPngGrey, 16, IMAGE_KIND_MAPPED, 256},
    {kPngGreyAlpha, 8, IMAGE_KIND_MAPPED, 256},
    {kPngGreyAlpha, 16, IMAGE_KIND_MAPPED, 256},
    {kPngRgb, 8, IMAGE_KIND_RGB, 0},
    {kPngRgb, 16, IMAGE_KIND_RGB, 0},
    {kPngRgba, 8, IMAGE_KIND_RGB, 0},
    {kPngRgba, 16, IMAGE_KIND_RGB, 0},
    {kPngPalette, 1, IMAGE_KIND_MAPPED, 2},
    {kPngPalette, 2, IMAGE_KIND_MAPPED, 3},
    {kPngPalette, 4, IMAGE_KIND_MAPPED, 15},
    {kPngPalette, 8, IMAGE_KIND_MAPPED, 255},
};

std::string nameOf(const PngPicture& p) {
  return "colour type " + std::to_string(p.colourType) + ", " + std::to_string(p.depth) +
         " bits, " + (p.interlaced ? "Adam7" : "not interlaced") + ", " +
         std::to_string(p.width) + "x" + std::to_string(p.height);
}

void expectLoads(const std::vector<uint8_t>& file, const PngPicture& p, const Kind& k,
                 const std::string& what) {
  const Planes actual = loadBytes(file);
  ASSERT_EQ(actual.info, IMAGEFILE_OK) << what << ": " << actual.reason;
  ASSERT_EQ(actual.load, IMAGEFILE_OK) << what << ": " << actual.reason;
  EXPECT_EQ(actual.format, FORMAT_PNG) << what;
  EXPECT_EQ(actual.kind, k.kind) << what;
  EXPECT_EQ(actual.colours, k.colours) << what;
  expectSamePixels(actual, expectedPlanes(p), what);
}

TEST(PngRead, EveryColourTypeDepthAndInterlacing) {
  for (const Kind& k : kKinds) {
    for (const bool interlaced : {false, true}) {
      const PngPicture p = pattern(k.colourType, k.depth, interlaced);
      expectLoads(encodePng(p), p, k, nameOf(p));
    }
  }
}

TEST(PngRead, AdamSevenOnPicturesWithEmptyPasses) {
  // 1 x 1 has only the first pass; 2 x 1, 1 x 5 and 5 x 3 leave others
  // empty; rows split over many small IDAT chunks.
  const int32_t sizes[][2] = {{1, 1}, {2, 1}, {1, 5}, {5, 3}, {9, 9}};
  for (const auto& size : sizes) {
    for (const Kind& k : {kKinds[0], kKinds[4], kKinds[10], kKinds[12]}) {
      const PngPicture p = pattern(k.colourType, k.depth, true, size[0], size[1]);
      expectLoads(encodePng(p, 5), p, k, nameOf(p) + " in IDAT chunks of 5 bytes");
    }
  }
}

// Signature, IHDR and PLTE of the picture; the image data and the end are
// the caller's.
std::vector<uint8_t> head(const PngPicture& p) {
  std::vector<uint8_t> out =
      pngSignature() + pngHeader(uint32_t(p.width), uint32_t(p.height), p.depth, p.colourType,
                                 p.interlaced);
  if (p.colourType == kPngPalette) out = out + pngChunk("PLTE", p.palette);
  return out;
}

std::vector<uint8_t> idat(const PngPicture& p) {
  return pngChunk("IDAT", testsupport::zlibCompress(testsupport::pngFilteredRows(p)));
}

std::vector<uint8_t> bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(PngRead, AncillaryChunksAndTransparencyChangeNothing) {
  // Gamma, chromaticities, an ICC profile (a zlib stream of 64 kB that is
  // never inflated), text of the three kinds, a background colour, the
  // pixel size, the time, transparency, and a private chunk, before and
  // after the image data.
  const std::vector<uint8_t> profile =
      bytes("icc") + std::vector<uint8_t>{0, 0} +
      testsupport::zlibCompress(std::vector<uint8_t>(1 << 16, 7));
  const std::vector<uint8_t> before =
      pngChunk("gAMA", {0, 0, 0x4E, 0x20}) + pngChunk("cHRM", std::vector<uint8_t>(32, 1)) +
      pngChunk("iCCP", profile) + pngChunk("tEXt", bytes(std::string("Title\0a cup", 11))) +
      pngChunk("zTXt", bytes(std::string("Comment\0\0", 9)) +
                           testsupport::zlibCompress(bytes("said twice, said twice"))) +
      pngChunk("pHYs", {0, 0, 0x0B, 0x13, 0, 0, 0x0B, 0x13, 1}) +
      pngChunk("prVt", bytes("private to some editor"));
  const std::vector<uint8_t> after =
      pngChunk("tIME", {0x07, 0xE9, 1, 2, 3, 4, 5}) +
      pngChunk("iTXt", bytes(std::string("Author\0\0\0en\0\0mirtel", 20)));
  struct Case {
    Kind kind;
    std::vector<uint8_t> transparency;  // tRNS of the picture's colour type
    std::vector<uint8_t> background;    // bKGD likewise
  };
  const Case cases[] = {
      {kKinds[14], std::vector<uint8_t>(255, 0), {3}},  // every palette entry transparent
      {kKinds[13], {0, 128, 255}, {1}},
      {kKinds[3], {0, 5}, {0, 9}},  // grey 5 transparent
      {kKinds[8], {0, 1, 0, 2, 0, 3}, {0, 1, 0, 2, 0, 3}},
      {kKinds[10], {}, {0, 1, 0, 2, 0, 3}},  // RGBA: its alpha alone
  };
  for (const Case& c : cases) {
    for (const bool interlaced : {false, true}) {
      const PngPicture p = pattern(c.kind.colourType, c.kind.depth, interlaced);
      std::vector<uint8_t> file = head(p) + before + pngChunk("bKGD", c.background);
      if (!c.transparency.empty()) file = file + pngChunk("tRNS", c.transparency);
      file = file + idat(p) + after + pngChunk("IEND", {});
      expectLoads(file, p, c.kind, nameOf(p) + " with ancillary chunks");
    }
  }
}

std::vector<uint8_t> u32(uint32_t v) {
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

TEST(PngRead, AnAnimatedPngGivesItsDefaultImage) {
  const PngPicture first = pattern(kPngRgb, 8, false, 6, 4);
  PngPicture second = first;
  for (uint16_t& s : second.samples) s = uint16_t(255 - s);
  // Frame control: sequence, size, offset, delay, disposal and blending.
  auto frameControl = [&](uint32_t sequence) {
    return pngChunk("fcTL", u32(sequence) + u32(6) + u32(4) + u32(0) + u32(0) +
                                std::vector<uint8_t>{0, 1, 0, 10, 0, 0});
  };
  const std::vector<uint8_t> frame =
      testsupport::zlibCompress(testsupport::pngFilteredRows(second));
  const std::vector<uint8_t> file =
      head(first) + pngChunk("acTL", u32(2) + u32(0)) + frameControl(0) + idat(first) +
      frameControl(1) + pngChunk("fdAT", u32(2) + frame) + pngChunk("IEND", {});
  expectLoads(file, first, kKinds[7], "APNG of two frames");
}

TEST(PngRead, WiderThanAMillionPixelsLoads) {
  // Our size limit holds, not libpng's default of a million pixels a side.
  PngPicture p = pattern(kPngGrey, 1, false, 1000003, 2);
  expectLoads(encodePng(p), p, kKinds[0], nameOf(p));
}

// A copy of `file` with one byte changed.
std::vector<uint8_t> withByte(std::vector<uint8_t> file, size_t at, uint8_t value) {
  file.at(at) = value;
  return file;
}

// Offset of the first chunk of this type, or the file's size.
size_t chunkAt(const std::vector<uint8_t>& file, const std::string& type) {
  for (size_t at = 8; at + 8 <= file.size();) {
    const uint32_t length = (uint32_t(file[at]) << 24) | (uint32_t(file[at + 1]) << 16) |
                            (uint32_t(file[at + 2]) << 8) | file[at + 3];
    if (std::string(file.begin() + long(at + 4), file.begin() + long(at + 8)) == type) return at;
    at += 12 + size_t(length);
  }
  ADD_FAILURE() << "no " << type << " chunk";
  return file.size();
}

TEST(PngRead, DamagedFilesSayWhy) {
  const PngPicture p = pattern(kPngRgb, 8, false, 5, 4);
  const std::vector<uint8_t> good = encodePng(p);
  const size_t ihdr = chunkAt(good, "IHDR");
  const size_t data = chunkAt(good, "IDAT");
  const std::vector<uint8_t> rows = testsupport::pngFilteredRows(p);
  const std::vector<uint8_t> stream = testsupport::zlibCompress(rows);
  const std::vector<uint8_t> text = pngChunk("tEXt", bytes(std::string("Title\0cup", 9)));
  // The image data of this zlib stream, with the end.
  auto withStream = [&](const std::vector<uint8_t>& z) {
    return head(p) + pngChunk("IDAT", z) + pngChunk("IEND", {});
  };
  std::vector<uint8_t> badHeader = stream;  // header check bits no longer add up
  badHeader[1] ^= 1;
  std::vector<uint8_t> badBlock = stream;  // the first block of the reserved type 3
  badBlock[2] |= 6;
  std::vector<uint8_t> badAdler = stream;  // every row decodes, the checksum is wrong
  badAdler.back() ^= 0x55;
  std::vector<uint8_t> longer = rows;  // a row more than IHDR says
  longer.insert(longer.end(), rows.begin(), rows.begin() + 16);
  const std::vector<uint8_t> shorter(rows.begin(), rows.end() - 3);  // a row ends early
  const std::vector<uint8_t> end = pngChunk("IEND", {});

  PngPicture palette = pattern(kPngPalette, 8, false, 5, 4);
  const std::vector<uint8_t> noPalette =
      pngSignature() + pngHeader(5, 4, 8, kPngPalette, false) + idat(palette) + end;
  const std::string tooLarge = "the image is too large (100000 x 100000 pixels)";

  const ProbeCase cases[] = {
      {"good", good, IMAGEFILE_OK, IMAGEFILE_OK, ""},
      {"the header's CRC", withByte(good, ihdr + 20, good[ihdr + 20] ^ 1), IMAGEFILE_READ_ERROR,
       -1, kDamaged},
      {"the image data's CRC", withByte(good, chunkAt(good, "IEND") - 1, good[chunkAt(good, "IEND") - 1] ^ 1),
       IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"a byte of the image data, CRC unchanged", withByte(good, data + 10, good[data + 10] ^ 0x40),
       IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"an ancillary chunk's CRC", head(p) + withByte(text, text.size() - 1, text.back() ^ 1) +
                                       idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"the zlib header", withStream(badHeader), IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"a zlib block of a reserved type", withStream(badBlock), IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR, kDamaged},
      {"the zlib stream's Adler-32", withStream(badAdler), IMAGEFILE_OK, IMAGEFILE_READ_ERROR,
       kDamaged},
      {"more image data than rows", withStream(testsupport::zlibCompress(longer)), IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR, kDamaged},
      {"less image data than rows", withStream(testsupport::zlibCompress(shorter)),
       IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"no IEND", head(p) + idat(p), IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"no image data", head(p) + end, IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"a palette picture without PLTE", noPalette, IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"a filter type of 5", withStream(testsupport::zlibCompress(withByte(rows, 0, 5))),
       IMAGEFILE_OK, IMAGEFILE_READ_ERROR, kDamaged},
      {"a bit depth of 3", pngSignature() + pngHeader(5, 4, 3, kPngGrey, false) + idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"RGB of 4 bits", pngSignature() + pngHeader(5, 4, 4, kPngRgb, false) + idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"colour type 5", pngSignature() + pngHeader(5, 4, 8, 5, false) + idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"a width of 0", pngSignature() + pngHeader(0, 4, 8, kPngRgb, false) + idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"a first chunk other than IHDR", pngSignature() + pngChunk("gAMA", {0, 0, 0x4E, 0x20}) +
                                            pngHeader(5, 4, 8, kPngRgb, false) + idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, kDamaged},
      {"the signature alone", pngSignature(), IMAGEFILE_READ_ERROR, -1, kDamaged},
      // Too large to be an image here: said at once, whatever follows.
      {"100000 x 100000", pngSignature() + pngHeader(100000, 100000, 8, kPngRgb, false),
       IMAGEFILE_READ_ERROR, -1, tooLarge.c_str()},
      {"100000 x 100000 of 1 bit", pngSignature() + pngHeader(100000, 100000, 1, kPngGrey, true) +
                                       idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, tooLarge.c_str()},
      {"2^31 x 1", pngSignature() + pngHeader(0x80000000u, 1, 8, kPngRgb, false),
       IMAGEFILE_READ_ERROR, -1, "the image is too large (2147483648 x 1 pixels)"},
      // Rows of 16-bit RGBA 100 million pixels wide: within the image
      // limit, but a row alone would take 800 MB.
      {"a 16-bit RGBA row of 800 MB", pngSignature() + pngHeader(100000000, 1, 16, kPngRgba, false) +
                                          idat(p) + end,
       IMAGEFILE_READ_ERROR, -1, "the image is too large (100000000 x 1 pixels)"},
  };
  imagefile_test::expectProbes(cases);
}

TEST(PngRead, ABombIsStoppedAtTheDeclaredSize) {
  // 16 MB of zeros inflate from 16 kB, for a picture of 16 x 16: the rows
  // are full long before, and the rest is damage, found without inflating
  // it all into memory.
  const PngPicture p = pattern(kPngGrey, 8, false, 16, 16);
  const std::vector<uint8_t> file =
      head(p) + pngChunk("IDAT", testsupport::zlibCompress(std::vector<uint8_t>(16 << 20, 0))) +
      pngChunk("IEND", {});
  ASSERT_LT(file.size(), size_t(1) << 20);
  const Planes loaded = loadBytes(file);
  EXPECT_EQ(loaded.info, IMAGEFILE_OK);
  EXPECT_EQ(loaded.load, IMAGEFILE_READ_ERROR);
  EXPECT_EQ(loaded.reason, kDamaged);
}

TEST(PngRead, EveryTruncationIsDamaged) {
  // Interlaced palette rows over several IDAT chunks, and a chunk after them.
  const PngPicture p = pattern(kPngPalette, 4, true, 7, 5);
  std::vector<uint8_t> file = encodePng(p, 9);
  const size_t end = chunkAt(file, "IEND");
  file = std::vector<uint8_t>(file.begin(), file.begin() + long(end)) +
         pngChunk("tEXt", bytes(std::string("Title\0seeds", 11))) + pngChunk("IEND", {});
  expectLoads(file, p, kKinds[13], "the whole file");
  TempFile temp("cut");
  for (size_t length = 0; length < file.size(); ++length) {
    temp.write(file, length);
    const Planes cut = imagefile_test::loadPlanes(temp.path());
    const bool signature = length >= 8;
    const int failed = cut.load == -1 ? cut.info : cut.load;
    EXPECT_EQ(failed, signature ? IMAGEFILE_READ_ERROR : IMAGEFILE_UNKNOWN) << "cut at " << length;
    if (signature) {
      EXPECT_EQ(cut.reason, kDamaged) << "cut at " << length;
    }
  }
}

TEST(PngRead, IsReadOnly) {
  EXPECT_STREQ(imageFormatName(FORMAT_PNG), "PNG");
  TempFile out("out.png");
  const uint8_t plane[4] = {1, 2, 3, 4};
  EXPECT_EQ(saveRgbPlanes(2, 2, FORMAT_PNG, plane, plane, plane, out.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
}

}  // namespace
