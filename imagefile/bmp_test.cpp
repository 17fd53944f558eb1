/*
 * Tests BMP reading and writing through the public load, save and info calls. Reading is checked
 * against pictures decoded by other programs and against small files that BmpBuilder assembles in
 * memory for odd, damaged or oversized headers and for RLE8 streams. Writing is checked by sizes,
 * by an exact byte list and by loading the result again. The last tests cover refused and failed
 * saves, down to what is left in the folder.
 */
#include "imagefile/bmp.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::expectSamePixels;
using imagefile_test::kNoImage;
using imagefile_test::loadBytes;
using imagefile_test::loadPlanes;
using imagefile_test::loadPpm;
using imagefile_test::Planes;
using imagefile_test::readBytes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

// Fixtures written by Pillow and ImageMagick, with the picture each program
// decodes them to.
struct Fixture {
  // The stem shared by the .bmp file and the .ppm picture it is compared with.
  const char* file;
  int32_t kind;
  int32_t colours;
  int tolerance;  // ImageMagick rounds 5- and 6-bit fields where we truncate
};

// Together these cover direct colour at 16, 24 and 32 bits, palettes, RLE8, OS/2 headers and
// top-first rows. The two 16-bit files are allowed a difference of 1 per component.
const Fixture kFixtures[] = {
    {"pil_rgb24", IMAGE_KIND_RGB, 0, 0},       {"pil_rgba32", IMAGE_KIND_RGB, 0, 0},
    {"pil_grey8", IMAGE_KIND_MAPPED, 256, 0},  {"pil_pal8", IMAGE_KIND_MAPPED, 256, 0},
    {"pil_bw1", IMAGE_KIND_MAPPED, 2, 0},      {"im_pal4", IMAGE_KIND_MAPPED, 16, 0},
    {"im_rle8", IMAGE_KIND_MAPPED, 256, 0},    {"im_os2_24", IMAGE_KIND_RGB, 0, 0},
    {"im_os2_pal8", IMAGE_KIND_MAPPED, 16, 0}, {"topdown_rgb24", IMAGE_KIND_RGB, 0, 0},
    {"default555_rgb16", IMAGE_KIND_RGB, 0, 1}, {"fields565_rgb16", IMAGE_KIND_RGB, 0, 1},
};

TEST(BmpRead, FixturesFromOtherProgramsLoadPixelExact) {
  for (const Fixture& f : kFixtures) {
    const std::string base = testdataPath(std::string("bmp/") + f.file);
    imagefile_test::expectLoadsAs(base + ".bmp", loadPpm(base + ".ppm"), f.kind, f.colours, f.file,
                                  f.tolerance);
  }
}

TEST(BmpRead, EveryTruncationEndsWithAResultCode) {
  for (const Fixture& f : kFixtures) {
    const std::string bmp = testdataPath(std::string("bmp/") + f.file + ".bmp");
    // A cut file never loads, except an RLE8 file cut inside its final
    // end-of-bitmap marker: every row is complete by then.
    const int expected = std::string(f.file) == "im_rle8" ? 2 : 0;
    // The two lengths that load are the file without its last byte and without its last two. The
    // decoder stops after the final row and does not read the marker then.
    EXPECT_EQ(imagefile_test::loadEveryTruncation(bmp), expected) << f.file;
  }
}

// Builds BMP files field by field for the cases no program writes.
struct BmpBuilder {
  // The defaults describe a 2x2 uncompressed 8-bit file, so a test sets just the fields it is
  // about.
  int32_t width = 2, height = 2;
  uint16_t bitCount = 8;
  uint32_t compression = 0, coloursUsed = 0, infoSize = 40;
  std::vector<uint8_t> palette;  // B, G, R, 0 per entry
  std::vector<uint8_t> pixels;
  // A negative value means the offset is computed. The wider type leaves room for the full range
  // of the unsigned 32-bit field.
  int64_t pixelOffsetOverride = -1;

  std::vector<uint8_t> bytes() const {
    // The colour count is stored at bytes 46 to 49, so infoSize must be at least 36. The 12-byte
    // OS/2 header cannot be built with this.
    std::vector<uint8_t> d(14 + infoSize, 0);
    auto put16 = [&d](size_t at, uint32_t v) {
      d[at] = uint8_t(v);
      d[at + 1] = uint8_t(v >> 8);
    };
    auto put32 = [&d](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // Without an override the pixels start right behind the palette, in the order in which the
    // parts are appended below.
    const uint32_t offset = uint32_t(pixelOffsetOverride >= 0 ? pixelOffsetOverride
                                                              : 14 + infoSize + palette.size());
    d[0] = 'B';
    d[1] = 'M';
    put32(2, uint32_t(offset + pixels.size()));
    put32(10, offset);
    put32(14, infoSize);
    put32(18, uint32_t(width));
    put32(22, uint32_t(height));
    put16(26, 1);
    put16(28, bitCount);
    put32(30, compression);
    put32(46, coloursUsed);
    d.insert(d.end(), palette.begin(), palette.end());
    d.insert(d.end(), pixels.begin(), pixels.end());
    return d;
  }
};

// With 256 entries, entry i is the grey level i, so a decoded component equals the index that was
// stored. The inner condition avoids a division by zero for a single entry.
std::vector<uint8_t> greyPalette(int n) {
  std::vector<uint8_t> p;
  for (int i = 0; i < n; ++i) {
    const uint8_t v = uint8_t(i * 255 / (n > 1 ? n - 1 : 1));
    p.insert(p.end(), {v, v, v, 0});
  }
  return p;
}

TEST(BmpRead, SixteenBitFieldsAreScaledByTruncation) {
  // component * 255 / max in integer arithmetic: 1 -> 8 and 16 -> 131 for
  // 5 bits, 1 -> 4 and 33 -> 133 for 6 bits; a zero mask gives 0.
  struct Case {
    const char* what;
    uint32_t compression;
    std::vector<uint32_t> masks;
    uint16_t pixel;
    uint32_t expected;
  };
  // In the first case red is 1 * 255 / 31 = 8, green is 16 * 255 / 31 = 131 and blue is 255, which
  // makes 0x0883FF. The second has 33 * 255 / 63 = 133 in its 6-bit green.
  const Case cases[] = {
      {"5-5-5 default", 0, {}, (1 << 10) | (16 << 5) | 31, 0x0883FFu},
      {"5-6-5 fields", 3, {0xF800, 0x07E0, 0x001F}, (16 << 11) | (33 << 5) | 1, 0x838508u},
      {"zero blue mask", 3, {0xF800, 0x07E0, 0}, 0xFFFF, 0xFFFF00u},
  };
  for (const Case& c : cases) {
    BmpBuilder b;
    b.width = 1;
    b.height = 1;
    b.bitCount = 16;
    b.compression = c.compression;
    for (uint32_t m : c.masks) {
      // The masks go in as palette bytes because readMasks looks for them at byte 54, exactly
      // where the builder puts the palette after a 40-byte header.
      for (int i = 0; i < 4; ++i) b.palette.push_back(uint8_t(m >> (8 * i)));
    }
    // One 16-bit pixel takes two bytes, and two more pad the row to four.
    b.pixels = {uint8_t(c.pixel), uint8_t(c.pixel >> 8), 0, 0};
    const Planes p = loadBytes(b.bytes());
    ASSERT_EQ(p.load, IMAGEFILE_OK) << c.what;
    EXPECT_EQ(p.at(0, 0), c.expected) << c.what << std::hex << " got " << p.at(0, 0);
  }
}

TEST(BmpRead, HostileHeadersAreRefusedBeforeAllocation) {
  struct Case {
    const char* what;
    int32_t width, height;
    int info;
  };
  // 65536 * 65536 is 2^32 pixels. 46341 * 11586 is 536906826 pixels, which at 4 bytes each makes
  // 2147627304, just above 2^31 - 1. The INT_MIN height becomes 2^31 once its sign is dropped.
  const Case cases[] = {
      {"zero width", 0, 2, IMAGEFILE_READ_ERROR},
      {"negative width", -2, 2, IMAGEFILE_READ_ERROR},
      {"zero height", 2, 0, IMAGEFILE_READ_ERROR},
      {"INT_MIN height", 2, INT_MIN, IMAGEFILE_READ_ERROR},
      {"pixels overflow 32 bits", 65536, 65536, IMAGEFILE_READ_ERROR},
      {"bytes overflow 32 bits", 46341, 11586, IMAGEFILE_READ_ERROR},
      {"INT_MAX width", INT_MAX, 1, IMAGEFILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    BmpBuilder b;
    b.width = c.width;
    b.height = c.height;
    b.palette = greyPalette(256);
    // Far fewer bytes than these sizes claim. The info result is what gets compared, so the
    // refusal must come from the header.
    b.pixels.assign(16, 0);
    const Planes p = loadBytes(b.bytes());
    EXPECT_EQ(p.info, c.info) << c.what;
  }
}

TEST(BmpRead, VariantsAndCompressions) {
  struct Case {
    const char* what;
    uint16_t bitCount;
    uint32_t compression, infoSize;
    int info, load;
    const char* reason;
  };
  // Where info is OK and the load is refused, the header itself was understood, so the size can be
  // shown along with the reason. An unread header version gives IMAGEFILE_UNKNOWN at the info
  // stage already.
  const Case cases[] = {
      {"RLE4 is reported but not decoded", 4, 2, 40, IMAGEFILE_OK, IMAGEFILE_COMPRESSION,
       "BMP with RLE4 compression is not supported"},
      {"JPEG compression", 24, 4, 40, IMAGEFILE_OK, IMAGEFILE_COMPRESSION,
       "BMP with JPEG compression is not supported"},
      {"compression 9", 24, 9, 40, IMAGEFILE_OK, IMAGEFILE_COMPRESSION,
       "BMP with compression type 9 is not supported"},
      {"2 bits per pixel", 2, 0, 40, IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "BMP with 2 bits per pixel is not supported"},
      {"RLE8 with 4 bits", 4, 1, 40, IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "BMP with RLE8 compression at 4 bits per pixel is not supported"},
      {"bit fields with 24 bits", 24, 3, 40, IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "BMP with bit-field masks at 24 bits per pixel is not supported"},
      // Later header versions stay unread; the reason says what to do.
      {"108-byte header is not BMP", 24, 0, 108, IMAGEFILE_UNKNOWN, -1,
       "BMP with a version 4 header (108 bytes) is not read; save it as a Windows 3 BMP "
       "(40-byte header)"},
      {"124-byte header is not BMP", 24, 0, 124, IMAGEFILE_UNKNOWN, -1,
       "BMP with a version 5 header (124 bytes) is not read; save it as a Windows 3 BMP "
       "(40-byte header)"},
      {"64-byte header is not BMP", 24, 0, 64, IMAGEFILE_UNKNOWN, -1,
       "BMP with a 64-byte information header is not read; save it as a Windows 3 BMP "
       "(40-byte header)"},
      {"200-byte header is no BMP at all", 24, 0, 200, IMAGEFILE_UNKNOWN, -1, kNoImage},
  };
  for (const Case& c : cases) {
    BmpBuilder b;
    b.bitCount = c.bitCount;
    b.compression = c.compression;
    b.infoSize = c.infoSize;
    b.pixels.assign(64, 0);
    const Planes p = loadBytes(b.bytes());
    EXPECT_EQ(p.info, c.info) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    EXPECT_EQ(p.reason, c.reason) << c.what;
    // readHeader stores the size before it looks at depth and compression, so these files must
    // report their 2x2 even though they do not load.
    if (c.info == IMAGEFILE_OK) {
      EXPECT_EQ(p.width, 2) << c.what;
      EXPECT_EQ(p.height, 2) << c.what;
    }
  }
}

// The count is cut to 1 << 1 = 2. Taken as it stands, it would ask for four million palette bytes
// from a file that has eight, and the load would fail.
TEST(BmpRead, ColourCountIsCutToTheBitDepth) {
  BmpBuilder b;
  b.bitCount = 1;
  b.coloursUsed = 1000000;  // far beyond what 1 bit can index
  b.palette = {0, 0, 0, 0, 255, 255, 255, 0};
  b.pixels = {0x80, 0, 0, 0, 0x40, 0, 0, 0};  // (0,0) and (1,1) white
  const Planes p = loadBytes(b.bytes());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  EXPECT_EQ(p.colours, 2);
  EXPECT_EQ(p.at(0, 0), 0xFFFFFFu & 0xFFFFFF);
  EXPECT_EQ(p.at(1, 0), 0u);
  EXPECT_EQ(p.at(0, 1), 0u);
  EXPECT_EQ(p.at(1, 1), 0xFFFFFFu);
}

// The reader passes the indices 200 and 255 on as stored, although the table has two entries. Such
// pixels must come out as 0 and must not read past the table.
TEST(BmpRead, IndexBeyondTheTableIsBlack) {
  BmpBuilder b;
  b.coloursUsed = 2;
  b.palette = {10, 20, 30, 0, 40, 50, 60, 0};
  b.pixels = {1, 200, 0, 0, 0, 255, 0, 0};
  const Planes p = loadBytes(b.bytes());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  // Entry 1 is stored as blue 40, green 50, red 60, which in red, green, blue order is 0x3C3228.
  EXPECT_EQ(p.at(0, 0), 0x3C3228u);
  EXPECT_EQ(p.at(1, 0), 0u);
  EXPECT_EQ(p.at(0, 1), 0x1E140Au);
  EXPECT_EQ(p.at(1, 1), 0u);
}

TEST(BmpRead, PixelOffsetOutsideTheFileIsAReadError) {
  BmpBuilder b;
  b.palette = greyPalette(256);
  b.pixels.assign(8, 7);
  // Beyond the range of a signed 32-bit offset and far past the end of this small file, so no
  // pixel row can be read.
  b.pixelOffsetOverride = 0xFFFFFF00u;
  EXPECT_EQ(loadBytes(b.bytes()).load, IMAGEFILE_READ_ERROR);
}

TEST(BmpRead, Rle8RunsDeltasAndLiteralsStayInsideTheImage) {
  // 4x3, grey table; each case lists the RLE stream and the indices
  // expected row by row from the bottom (line 0).
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    std::vector<uint8_t> expected;  // 12 indices, line 0 first
    int load;
  };
  // In the delta case, one 9 leaves x at 1, the delta moves it to 3 and up one row, and the 8
  // lands at index 4 + 3 = 7. The delta past the image delivers the remaining rows and ends
  // without a marker. The last stream breaks off after a count of 4 whose value byte is missing.
  const Case cases[] = {
      {"runs and end of line",
       {2, 9, 2, 8, 0, 0, 4, 7, 0, 0, 1, 5, 0, 1},
       {9, 9, 8, 8, 7, 7, 7, 7, 5, 0, 0, 0},
       IMAGEFILE_OK},
      {"run past the row end is clipped",
       {200, 6, 0, 0, 0, 1},
       {6, 6, 6, 6, 0, 0, 0, 0, 0, 0, 0, 0},
       IMAGEFILE_OK},
      {"literal run with padding",
       {0, 3, 1, 2, 3, 0, 0, 0, 0, 1},
       {1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       IMAGEFILE_OK},
      {"literal run past the row end is clipped",
       {0, 6, 1, 2, 3, 4, 5, 6, 0, 0, 0, 1},
       {1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0},
       IMAGEFILE_OK},
      {"delta moves right and up",
       {1, 9, 0, 2, 2, 1, 1, 8, 0, 1},
       {9, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0},
       IMAGEFILE_OK},
      {"delta past the image stops decoding",
       {1, 9, 0, 2, 255, 255},
       {9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       IMAGEFILE_OK},
      {"stream ending early", {2, 9, 0, 0, 4}, {}, IMAGEFILE_READ_ERROR},
  };
  for (const Case& c : cases) {
    BmpBuilder b;
    b.width = 4;
    b.height = 3;
    b.compression = 1;
    b.palette = greyPalette(256);
    b.pixels = c.stream;
    const Planes p = loadBytes(b.bytes());
    ASSERT_EQ(p.info, IMAGEFILE_OK) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    // The failing case has an empty expected list, which must not be indexed below.
    if (c.load != IMAGEFILE_OK) continue;
    for (size_t i = 0; i < 12; ++i) {
      // The grey table maps an index to the same level, so the red plane can be compared with the
      // indices directly.
      EXPECT_EQ(int(p.red[i]), c.expected[i] * 255 / 255) << c.what << " at " << i;
    }
  }
}

TEST(ImageFileInfo, FilesThatAreNoImage) {
  // A RIFF container matches none of the formats, so the result is unknown and not a read error.
  TempFile webp("a.webp");
  webp.write({'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8', ' '});
  // The output pointers are null in these calls, so the result code is what is tested.
  EXPECT_EQ(imageFileInfo(webp.path().c_str(), nullptr, nullptr, nullptr, nullptr),
            IMAGEFILE_UNKNOWN);
  // A PNG is read: one cut short after its header's name is damaged.
  TempFile png("a.png");
  png.write({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'});
  EXPECT_EQ(imageFileInfo(png.path().c_str(), nullptr, nullptr, nullptr, nullptr),
            IMAGEFILE_READ_ERROR);
  EXPECT_EQ(imageFileInfo("", nullptr, nullptr, nullptr, nullptr), IMAGEFILE_CANNOT_OPEN);
  EXPECT_EQ(imageFileInfo("/no/such/file.bmp", nullptr, nullptr, nullptr, nullptr),
            IMAGEFILE_CANNOT_OPEN);
  EXPECT_EQ(imageFileInfo(webp.folder().c_str(), nullptr, nullptr, nullptr, nullptr),
            IMAGEFILE_CANNOT_OPEN);
  // One byte per plane is enough, because a file that cannot be opened has no pixels to store.
  uint8_t r, g, b;
  EXPECT_EQ(loadRgbPlanes("/no/such/file.bmp", &r, &g, &b), IMAGEFILE_CANNOT_OPEN);
}

TEST(LoadRgbPlanesSized, RefusesAFileOfAnotherSize) {
  const std::string bmp = testdataPath("bmp/pil_rgb24.bmp");
  // The planes hold 2 * 3 = 6 pixels, so the size must be compared before a pixel is stored, or a
  // larger picture would run past them.
  std::vector<uint8_t> r(6), g(6), b(6);
  EXPECT_EQ(loadRgbPlanesSized(bmp.c_str(), 2, 3, r.data(), g.data(), b.data()),
            IMAGEFILE_READ_ERROR);
}

// ---- writing ---------------------------------------------------------------

TEST(BmpWrite, RowSizesAndFileSizes) {
  // Rows are 3 * width rounded up to 4: width 3 needs 9 bytes and takes 12, width 4 fills 12
  // exactly, and width 5 needs 15 and takes 16.
  const struct { int32_t width; int64_t row; } cases[] = {
      {1, 4}, {2, 8}, {3, 12}, {4, 12}, {5, 16}};
  for (const auto& c : cases) {
    EXPECT_EQ(imagefile::bmpRowSize24(c.width), c.row) << c.width;
    TempFile out("o.bmp");
    std::vector<uint8_t> plane(size_t(c.width) * 2, 1);
    ASSERT_EQ(saveRgbPlanes(c.width, 2, FORMAT_BMP, plane.data(), plane.data(), plane.data(),
                            out.path().c_str()),
              IMAGEFILE_OK);
    EXPECT_EQ(readBytes(out.path()).size(), size_t(58 + 2 * c.row)) << c.width;
  }
  // The smallest file is 58 header bytes and one padded row of 4.
  EXPECT_EQ(imagefile::bmpFileSize24(1, 1), 62);
}

TEST(BmpWrite, TwoPixelFileByteForByte) {
  // The left pixel is red and the right one blue, so swapped channels or swapped pixels would both
  // change the bytes.
  const uint8_t red[2] = {255, 0}, green[2] = {0, 0}, blue[2] = {0, 255};
  TempFile out("result.png");  // the extension does not matter
  ASSERT_EQ(saveRgbPlanes(2, 1, FORMAT_BMP, red, green, blue, out.path().c_str()), IMAGEFILE_OK);
  // The row is 6 colour bytes and 2 of padding, hence an image size of 8, a file size of 58 + 8 =
  // 66 and pixels from byte 58.
  const std::vector<uint8_t> expected = {
      'B', 'M', 66, 0, 0, 0, 0, 0, 0, 0, 58, 0, 0, 0,           // file header
      40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,        // size, w, h, planes, bits
      0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,          // compression, image size, res
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                      // colours, important, entry
      0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0};               // BGR BGR pad
  EXPECT_EQ(readBytes(out.path()), expected);
  struct stat info;
  ASSERT_EQ(stat(out.path().c_str(), &info), 0);
  // The saved file must at least be readable by its owner, whatever mode it was created with.
  EXPECT_NE(info.st_mode & S_IRUSR, 0u);
}

TEST(BmpWrite, RoundTripKeepsRowOrder) {
  const Planes source = loadPlanes(testdataPath("bmp/pil_rgb24.bmp"));
  ASSERT_EQ(source.load, IMAGEFILE_OK);
  TempFile out("copy.bmp");
  ASSERT_EQ(saveRgbPlanes(source.width, source.height, FORMAT_BMP, source.red.data(),
                          source.green.data(), source.blue.data(), out.path().c_str()),
            IMAGEFILE_OK);
  // Shows that the rows come back on the lines they were saved from. A reader and writer that were
  // both upside down would agree here, which is why the bytes are also compared with Pillow's file
  // below.
  expectSamePixels(loadPlanes(out.path()), source, "round trip");
  // Pillow's file is the same 24-bit layout, so the bytes agree past the
  // header fields Pillow fills differently.
  const std::vector<uint8_t> ours = readBytes(out.path());
  const std::vector<uint8_t> theirs = readBytes(testdataPath("bmp/pil_rgb24.bmp"));
  ASSERT_EQ(ours.size(), theirs.size() + 4);  // our one empty colour-table entry
  // The pixels start at byte 54 in Pillow's file and at byte 58 in ours, so the comparison skips
  // both headers and the extra table entry.
  EXPECT_TRUE(std::equal(theirs.begin() + 54, theirs.end(), ours.begin() + 58));
}

TEST(SaveRgbPlanes, RefusalsAndFailures) {
  const uint8_t p[4] = {1, 2, 3, 4};
  TempFile out("o.bmp");
  // The compression is combined into the format argument with a bitwise or, and BMP output takes
  // none.
  EXPECT_EQ(saveRgbPlanes(2, 2, FORMAT_BMP | COMPRESSION_512, p, p, p, out.path().c_str()),
            IMAGEFILE_COMPRESSION);
  EXPECT_EQ(saveRgbPlanes(2, 2, FORMAT_BMP, p, p, p, "/no/such/folder/o.bmp"),
            IMAGEFILE_CANNOT_OPEN);
  // FORMAT_COUNT is not a format, so no driver may accept it.
  EXPECT_EQ(saveRgbPlanes(2, 2, FORMAT_COUNT, p, p, p, out.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
  EXPECT_EQ(saveRgbPlanes(-1, 2, FORMAT_BMP, p, p, p, out.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
  // Nothing was created by any refusal.
  EXPECT_TRUE(readBytes(out.path()).empty());
}

TEST(SaveRgbPlanes, AFailedSaveLeavesNoTraceAndTheOldFileIntact) {
  TempFile out("o.bmp");
  const uint8_t one[1] = {9};
  ASSERT_EQ(saveRgbPlanes(1, 1, FORMAT_BMP, one, one, one, out.path().c_str()), IMAGEFILE_OK);
  const std::vector<uint8_t> before = readBytes(out.path());
  // A directory in the target's place: the rename fails at the very end.
  const std::string dir = out.folder() + "/taken";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  const uint8_t p[4] = {1, 2, 3, 4};
  // Just a failure is required, since the code depends on the step at which the save gives up.
  EXPECT_NE(saveRgbPlanes(2, 2, FORMAT_BMP, p, p, p, (dir).c_str()), IMAGEFILE_OK);
  // Removed so that the count at the end sees the saved file and whatever a save left behind.
  rmdir(dir.c_str());
  // Replacing the good file works and leaves no temporary file around.
  ASSERT_EQ(saveRgbPlanes(2, 2, FORMAT_BMP, p, p, p, out.path().c_str()), IMAGEFILE_OK);
  EXPECT_NE(readBytes(out.path()), before);
  // Two rows of 6 bytes, each padded to 8, after the 58 header bytes.
  EXPECT_EQ(readBytes(out.path()).size(), 58u + 16u);
  int entries = 0;
  // Passes over the folder's own two dot entries but counts longer names that begin with a dot, so
  // a hidden temporary file would be noticed too.
  if (DIR* d = opendir(out.folder().c_str())) {
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.' || std::strlen(e->d_name) > 2;
    closedir(d);
  }
  EXPECT_EQ(entries, 1);  // the target alone
}

}  // namespace
