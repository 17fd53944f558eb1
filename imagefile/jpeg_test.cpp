// JPEG reader and writer: fixtures made by Pillow and ImageMagick
// (imagefile/testdata/make_jpeg_fixtures.sh), each compared with the decode
// the same program made of it; the refused CMYK variant; size checks before
// decoding; the file the library writes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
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

std::string jpegPath(const std::string& leaf) { return testdataPath("jpeg/" + leaf); }


const Fixture kFixtures[] = {
    {"pil_rgb444", IMAGE_KIND_RGB, 0},     {"pil_grey", IMAGE_KIND_MAPPED, 256},
    {"im_rgb420", IMAGE_KIND_RGB, 0},      {"im_rgb422", IMAGE_KIND_RGB, 0},
    {"im_progressive", IMAGE_KIND_RGB, 0}, {"im_grey", IMAGE_KIND_MAPPED, 256},
    {"im_restart", IMAGE_KIND_RGB, 0},     {"lib_rgb_q100", IMAGE_KIND_RGB, 0},
};

// Pillow, ImageMagick and the library all decode through libjpeg-turbo with
// its default IDCT and upsampling, so the pixels match exactly.
TEST(Jpeg, FixturesLoadAsTheirDecoderSawThem) {
  for (const Fixture& f : kFixtures) {
    const std::string name(f.name);
    const Planes bmp = loadPlanes(jpegPath(name + ".bmp"));
    EXPECT_EQ(bmp.width, 21) << name;
    EXPECT_EQ(bmp.height, 19) << name;
    imagefile_test::expectLoadsAs(jpegPath(name + ".jpg"), bmp, f.kind, f.colours, name);
  }
}

TEST(Jpeg, GreyLoadsWithEqualChannels) {
  const Planes p = loadPlanes(jpegPath("im_grey.jpg"));
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  int distinct = 0;
  for (size_t i = 0; i < p.red.size(); ++i) {
    EXPECT_EQ(p.red[i], p.green[i]);
    EXPECT_EQ(p.red[i], p.blue[i]);
    distinct += i > 0 && p.red[i] != p.red[i - 1];
  }
  EXPECT_GT(distinct, 0);
}

TEST(Jpeg, CmykReportsItsHeaderButDoesNotLoad) {
  const Planes p = loadPlanes(jpegPath("im_cmyk.jpg"));
  EXPECT_EQ(p.info, IMAGEFILE_OK);
  EXPECT_EQ(p.width, 21);
  EXPECT_EQ(p.height, 19);
  EXPECT_EQ(p.kind, IMAGE_KIND_RGB);
  EXPECT_EQ(p.load, IMAGEFILE_UNSUPPORTED);
  EXPECT_EQ(p.reason, "JPEG in the CMYK colour model is not supported");
}

// im_grey.jpg with the frame header's height and width replaced, and its
// frame marker and sample precision when given.
std::vector<uint8_t> withFrameSize(uint16_t width, uint16_t height, uint8_t marker = 0xC0,
                                   uint8_t precision = 8) {
  std::vector<uint8_t> bytes = readBytes(jpegPath("im_grey.jpg"));
  for (size_t i = 2; i + 9 < bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) {  // baseline frame
      bytes[i + 1] = marker;
      bytes[i + 4] = precision;
      bytes[i + 5] = uint8_t(height >> 8);
      bytes[i + 6] = uint8_t(height);
      bytes[i + 7] = uint8_t(width >> 8);
      bytes[i + 8] = uint8_t(width);
      return bytes;
    }
  }
  ADD_FAILURE() << "no frame header";
  return bytes;
}

TEST(Jpeg, ProbeAndSizeChecks) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int info;
    const char* reason;  // "" when the probe succeeds
  };
  const Case cases[] = {
      // Only a header libjpeg accepts makes a JPEG file; after the start
      // marker the refusal is explained.
      {"start marker alone", {0xFF, 0xD8, 0xFF, 0xD9}, IMAGEFILE_UNKNOWN, kDamaged},
      {"start marker, then junk",
       {0xFF, 0xD8, 0xFF, 0x01, 0x02, 0x03, 0x04, 0x05},
       IMAGEFILE_UNKNOWN,
       kDamaged},
      {"no start marker", {0xFF, 0xD9, 0xFF, 0xD8, 0, 0, 0, 0}, IMAGEFILE_UNKNOWN, kNoImage},
      {"12-bit samples", withFrameSize(21, 19, 0xC0, 12), IMAGEFILE_UNKNOWN,
       "JPEG with 12-bit samples is not supported"},
      {"hierarchical frame", withFrameSize(21, 19, 0xC5), IMAGEFILE_UNKNOWN,
       "JPEG with lossless or hierarchical coding is not supported"},
      // Sizes are checked from the header, before any decoding.
      {"65000 x 65000", withFrameSize(65000, 65000), IMAGEFILE_READ_ERROR,
       "the image is too large (65000 x 65000 pixels)"},
      {"65535 x 1, past libjpeg's limit", withFrameSize(65535, 1), IMAGEFILE_UNKNOWN, kDamaged},
      {"zero height", withFrameSize(21, 0), IMAGEFILE_UNKNOWN, kDamaged},  // libjpeg refuses it
      {"largest accepted", withFrameSize(46340, 11585), IMAGEFILE_OK, ""},
  };
  TempFile file("probe");
  for (const Case& c : cases) {
    file.write(c.bytes);
    int32_t w = 0, h = 0;
    ImageFileStatus status;
    EXPECT_EQ(imageFileInfo(file.path().c_str(), &w, &h, nullptr, nullptr, &status), c.info)
        << c.what;
    EXPECT_EQ(status.code, c.info) << c.what;
    EXPECT_EQ(status.reason, c.reason) << c.what;
  }
  // The accepted giant is reported, but its entropy data runs into the end
  // marker long before its rows are complete: a file that ends early.
  file.write(withFrameSize(4000, 3000));
  const Planes p = loadPlanes(file.path());
  EXPECT_EQ(p.info, IMAGEFILE_OK);
  EXPECT_EQ(p.width, 4000);
  EXPECT_EQ(p.load, IMAGEFILE_READ_ERROR);
}

TEST(Jpeg, TruncatedFilesFailCleanly) {
  // A file cut anywhere before its last scan is complete is a read error;
  // only cuts into the end marker still give every row.
  for (const char* leaf : {"im_grey.jpg", "im_progressive.jpg", "im_rgb420.jpg", "im_restart.jpg"}) {
    EXPECT_LE(loadEveryTruncation(jpegPath(leaf)), 2) << leaf;
  }
}

TEST(Jpeg, LibjpegNeverPrints) {
  Planes p;
  const std::string out = imagefile_test::captureOutput([&p] {
    // Corrupt entropy data makes libjpeg warn; cut files make it fail.
    std::vector<uint8_t> bytes = readBytes(jpegPath("im_rgb420.jpg"));
    size_t scan = 2;
    while (scan + 1 < bytes.size() && !(bytes[scan] == 0xFF && bytes[scan + 1] == 0xDA)) ++scan;
    for (size_t i = scan + 20; i + 2 < bytes.size(); i += 7) bytes[i] ^= 0x5A;
    TempFile corrupt("corrupt.jpg");
    corrupt.write(bytes);
    p = loadPlanes(corrupt.path());
    loadEveryTruncation(jpegPath("im_progressive.jpg"));
  });
  EXPECT_EQ(p.info, IMAGEFILE_OK);
  EXPECT_TRUE(p.load >= 0 && p.load <= 6) << p.load;
  EXPECT_EQ(out.size(), 0u);
}

Planes sourcePicture() {
  Planes p = loadPlanes(jpegPath("source.bmp"));
  EXPECT_EQ(p.load, IMAGEFILE_OK);
  return p;
}

// The file it writes (lib_rgb_q100.jpg) is checked in written_files_test.cpp.
TEST(Jpeg, WriterRefusesWhatItCannotStore) {
  const Planes source = sourcePicture();
  TempFile out("out.jpg");
  struct Case {
    const char* what;
    int32_t width, height;
    int format;
    int result;
  };
  const Case cases[] = {
      {"no compression request", source.width, source.height, FORMAT_JPEG, IMAGEFILE_COMPRESSION},
      {"request 0x300", source.width, source.height, FORMAT_JPEG | 0x300, IMAGEFILE_COMPRESSION},
      {"zero width", 0, 1, FORMAT_JPEG | COMPRESSION_256, IMAGEFILE_UNSUPPORTED},
      {"wider than JPEG allows", 65501, 1, FORMAT_JPEG | COMPRESSION_256, IMAGEFILE_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(saveRgbPlanes(c.width, c.height, c.format, source.red.data(), source.green.data(),
                            source.blue.data(), out.path().c_str()),
              c.result)
        << c.what;
    EXPECT_NE(access(out.path().c_str(), F_OK), 0) << c.what;
  }
}

// A write that fails part-way is 3, leaves no file, and (in the sanitizer
// build) nothing allocated.
TEST(Jpeg, FailedWriteIsThree) {
  const int32_t w = 256, h = 256;
  std::vector<uint8_t> plane(size_t(w) * h);
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 2654435761u >> 13);
  TempFile out("big.jpg");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 10000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = saveRgbPlanes(w, h, FORMAT_JPEG | COMPRESSION_256, plane.data(), plane.data(),
                                   plane.data(), out.path().c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(result, IMAGEFILE_WRITE_ERROR);
  EXPECT_NE(access(out.path().c_str(), F_OK), 0);
}

}  // namespace
