/*
 * Loads SGI files from disk and compares pixels, result codes and refusal texts with the expected
 * ones. Input comes either from fixtures, each compared with a BMP of the same picture, or from
 * byte vectors that sgiHeader and rleGrey build so that a single field or run can be made wrong.
 * Built files go through a TempFile and are loaded by path, like the fixtures. In the results,
 * info answers for the probe and load for the decoding, so damage behind the header has to pass
 * the first and fail the second.
 */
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
using imagefile_test::readBytes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string fixture(const std::string& name) { return testdataPath("sgi/" + name); }

// Files written by ImageMagick (im_) and netpbm (nb_); each has a 24-bit
// BMP of the picture that program reads from it.
struct Fixture {
  const char* name;
  int32_t kind;
};

const Fixture kFixtures[] = {
    {"im_rgb", IMAGE_KIND_RGB},   {"im_rle", IMAGE_KIND_RGB},     {"im_rgba", IMAGE_KIND_RGB},
    {"im_grey", IMAGE_KIND_MAPPED}, {"nb_rgb", IMAGE_KIND_RGB},   {"nb_rle", IMAGE_KIND_RGB},
    {"nb_grey_rle", IMAGE_KIND_MAPPED},
};

TEST(SgiRead, FixturesFromOtherProgramsLoadPixelExact) {
  for (const Fixture& f : kFixtures) {
    const std::string name(f.name);
    // One channel is reported with 256 colours whatever the picture uses, and RGB with 0, so the
    // expected count follows from the kind alone.
    expectLoadsAs(fixture(name + ".sgi"), loadPlanes(fixture(name + ".bmp")), f.kind,
                  f.kind == IMAGE_KIND_MAPPED ? 256 : 0, name);
  }
}

TEST(SgiRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"im_rle", "nb_grey_rle"}) {
    EXPECT_EQ(loadEveryTruncation(fixture(std::string(name) + ".sgi")), 0) << name;
  }
  // The verbatim files are cut only near their end: the header alone is 512
  // bytes, and every cut inside it ends the same way.
  const std::vector<uint8_t> bytes = readBytes(fixture("nb_rgb.sgi"));
  TempFile temp("cut.sgi");
  // Lengths 0, 2 and 100 stop the header reader itself. At 511 and 512 every field it takes is
  // present, the last one ending at byte 107, so the decoder's check of the plane sizes has to
  // catch those.
  for (size_t length : {size_t(0), size_t(2), size_t(100), size_t(511), size_t(512),
                        bytes.size() - 1}) {
    temp.write(bytes, length);
    const Planes p = loadPlanes(temp.path());
    EXPECT_NE(p.load, IMAGEFILE_OK) << length;
  }
}

// A 512-byte header.
std::vector<uint8_t> sgiHeader(int storage, int bpc, int dimension, int x, int y, int z,
                               int colormap) {
  std::vector<uint8_t> h(512, 0);
  auto put16 = [&h](size_t at, int v) {
    h[at] = uint8_t(v >> 8);
    h[at + 1] = uint8_t(v);
  };
  put16(0, 474);
  h[2] = uint8_t(storage);
  h[3] = uint8_t(bpc);
  put16(4, dimension);
  put16(6, x);
  put16(8, y);
  put16(10, z);
  // The colormap field is 32 bits, big-endian, at offset 104, so a small value goes into its last
  // byte.
  h[107] = uint8_t(colormap);
  return h;
}

TEST(SgiProbe, SignatureAndVariants) {
  std::vector<uint8_t> wrongMagic = sgiHeader(0, 1, 3, 2, 2, 3, 0);
  // 474 is 0x01DA, so this turns the magic number into 475.
  wrongMagic[1] = 0xDB;
  // An unsupported variant is refused after the size and kind are known, which is why the probe
  // still answers IMAGEFILE_OK and the refusal is the second code. A bad magic or size fails the
  // probe, leaving -1 for the load. No case needs pixel data, as each ends before decoding. The
  // colormap case has one channel because the field is checked for that layout alone.
  const imagefile_test::ProbeCase cases[] = {
      {"wrong magic", wrongMagic, IMAGEFILE_UNKNOWN, -1, kNoImage},
      {"two bytes per channel", sgiHeader(0, 2, 3, 2, 2, 3, 0), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "SGI with 2 bytes per channel is not supported"},
      {"two channels", sgiHeader(0, 1, 3, 2, 2, 2, 0), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "SGI with 2 channels is not supported"},
      {"screen colormap", sgiHeader(0, 1, 2, 2, 2, 1, 2), IMAGEFILE_OK, IMAGEFILE_UNSUPPORTED,
       "SGI with colormap type 2 is not supported"},
      {"storage 2", sgiHeader(2, 1, 3, 2, 2, 3, 0), IMAGEFILE_OK, IMAGEFILE_COMPRESSION,
       "SGI with storage type 2 is not supported"},
      {"zero height", sgiHeader(0, 1, 3, 2, 0, 3, 0), IMAGEFILE_READ_ERROR, -1, kDamaged},
  };
  imagefile_test::expectProbes(cases);
}

TEST(SgiRead, DitheredGreyFileUsesThe332Table) {
  // 4x1, one channel, dithered: each byte is rrrgggbb.
  std::vector<uint8_t> file = sgiHeader(0, 1, 2, 4, 1, 1, 1);
  // The last byte is 0x83, bits 100 000 11: red 4 * 255 / 7 = 145 (0x91), green 0, blue 255.
  for (uint8_t v : {0x00, 0xE0, 0x1C, 0x03 | 0x80}) file.push_back(v);
  TempFile temp("dither.sgi");
  temp.write(file);
  const Planes p = loadPlanes(temp.path());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  EXPECT_EQ(p.at(0, 0), 0x000000u);
  EXPECT_EQ(p.at(1, 0), 0xFF0000u);
  EXPECT_EQ(p.at(2, 0), 0x00FF00u);
  EXPECT_EQ(p.at(3, 0), 0x9100FFu);  // red 4 of 7, blue 3 of 3
}

// A run-length file of one 3x1 channel: offset and length tables, then rows.
std::vector<uint8_t> rleGrey(uint32_t offset, const std::vector<uint8_t>& row) {
  std::vector<uint8_t> file = sgiHeader(1, 1, 2, 3, 1, 1, 0);
  // With one row each table has a single entry, so the row data starts at 512 + 4 + 4 = 520, the
  // offset the valid cases pass.
  for (uint32_t v : {offset, uint32_t(row.size())}) {
    for (int shift = 24; shift >= 0; shift -= 8) file.push_back(uint8_t(v >> shift));
  }
  file.insert(file.end(), row.begin(), row.end());
  return file;
}

TEST(SgiRead, RunLengthRowsAreCheckedAndClipped) {
  struct Case {
    const char* what;
    std::vector<uint8_t> file;
    int load;
    uint32_t pixel2;  // the last pixel when the load succeeds
  };
  // The literal case shows that clipped bytes are still consumed: 4 and 5 are read past, and the 0
  // after them is then taken as the end of the row. In the last case offset 520 is valid in a file
  // of 521 bytes, but the byte to repeat is absent.
  const Case cases[] = {
      {"run of 9 clipped to the row", rleGrey(520, {0x09, 0x30, 0x00}), IMAGEFILE_OK, 0x303030},
      {"literal of 5 clipped", rleGrey(520, {0x85, 1, 2, 3, 4, 5, 0x00}), IMAGEFILE_OK, 0x030303},
      {"offset past the file", rleGrey(5000, {0x03, 0x30, 0x00}), IMAGEFILE_READ_ERROR, 0},
      {"row without its end", rleGrey(520, {0x03}), IMAGEFILE_READ_ERROR, 0},
  };
  TempFile temp("rle.sgi");
  for (const Case& c : cases) {
    temp.write(c.file);
    const Planes p = loadPlanes(temp.path());
    // The header is sound in each case, so a failure here would mean the load result says nothing
    // about the run-length data.
    ASSERT_EQ(p.info, IMAGEFILE_OK) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    if (c.load == IMAGEFILE_OK) {
      EXPECT_EQ(p.at(2, 0), c.pixel2) << c.what;
    }
  }
}

// The file it writes is checked in written_files_test.cpp; it writes no
// compressed form.
TEST(SgiWrite, RefusesCompression) {
  const Planes source = loadPlanes(fixture("written_src.bmp"));
  ASSERT_EQ(source.load, IMAGEFILE_OK);
  TempFile temp("refused.sgi");
  // The compression is combined with the format code in one argument; the planes and sizes are
  // good, leaving it as the reason for the refusal.
  for (int compression : {COMPRESSION_256, COMPRESSION_512}) {
    EXPECT_EQ(saveRgbPlanes(source.width, source.height, FORMAT_SGI | compression,
                            source.red.data(), source.green.data(), source.blue.data(),
                            temp.path().c_str()),
              IMAGEFILE_COMPRESSION)
        << compression;
  }
}

}  // namespace
