// TIFF reader and writer: fixtures made by Pillow, ImageMagick and tiffcp
// (imagefile/testdata/make_tiff_fixtures.sh) against the BMP each program
// wrote of the same picture; refused variants; the files the library writes.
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
using imagefile_test::captureOutput;
using imagefile_test::loadEveryTruncation;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::readBytes;
using imagefile_test::savePlanes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string tiffPath(const std::string& leaf) { return testdataPath("tiff/" + leaf); }


const Fixture kFixtures[] = {
    {"pil_rgb", IMAGE_KIND_RGB, 0},          {"pil_grey8", IMAGE_KIND_MAPPED, 256},
    {"pil_bw1", IMAGE_KIND_MAPPED, 2},       {"pil_pal8", IMAGE_KIND_MAPPED, 256},
    {"im_pal4", IMAGE_KIND_MAPPED, 16},      {"im_grey4", IMAGE_KIND_MAPPED, 16},
    {"im_white8", IMAGE_KIND_MAPPED, 256},   {"im_white1", IMAGE_KIND_MAPPED, 2},
    {"im_packbits", IMAGE_KIND_RGB, 0},      {"im_lzw_pred", IMAGE_KIND_RGB, 0},
    {"im_tiled", IMAGE_KIND_RGB, 0},         {"cp_lzw", IMAGE_KIND_RGB, 0},
    {"cp_bw1_packbits", IMAGE_KIND_MAPPED, 2}, {"cp_pal4_tiled", IMAGE_KIND_MAPPED, 16},
    {"lib_rgb_none", IMAGE_KIND_RGB, 0},     {"lib_rgb_packbits", IMAGE_KIND_RGB, 0},
    {"lib_rgb_lzw", IMAGE_KIND_RGB, 0},
};

TEST(Tiff, FixturesLoadAsTheirBmp) {
  for (const Fixture& f : kFixtures) {
    const std::string name(f.name);
    const Planes bmp = loadPlanes(tiffPath(name + ".bmp"));
    EXPECT_EQ(bmp.width, 23) << name;
    EXPECT_EQ(bmp.height, 13) << name;
    imagefile_test::expectLoadsAs(tiffPath(name + ".tif"), bmp, f.kind, f.colours, name);
  }
}

// Recognised, so the query answers 0 with the header; the load refuses.
TEST(Tiff, RefusedVariantsReportTheirHeaderButDoNotLoad) {
  struct Case {
    const char* file;
    int32_t kind;
    int load;
    const char* reason;
  };
  const Case cases[] = {
      {"im_rgb16.tif", IMAGE_KIND_RGB, IMAGEFILE_UNSUPPORTED,
       "TIFF with 16 bits per sample is not supported"},
      {"im_planar.tif", IMAGE_KIND_RGB, IMAGEFILE_UNSUPPORTED,
       "TIFF with separate colour planes is not supported"},
      {"bad_codec.tif", IMAGE_KIND_RGB, IMAGEFILE_COMPRESSION,
       "TIFF with compression type 12345 is not supported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Planes p = loadPlanes(tiffPath(c.file));
    EXPECT_EQ(p.info, IMAGEFILE_OK);
    EXPECT_EQ(p.width, 23);
    EXPECT_EQ(p.height, 13);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.load, c.load);
    EXPECT_EQ(p.reason, c.reason);
  }
}

TEST(Tiff, SignatureDecidesWhetherTiffClaimsTheFile) {
  // A TIFF header selects TIFF, so a broken directory is a read error; a
  // near miss is left to the later formats (none of which wants these).
  const std::vector<uint8_t> pad(24, 0);
  struct Case {
    const char* what;
    std::vector<uint8_t> head;
    int info;
  };
  const Case cases[] = {
      {"little-endian, no directory", {'I', 'I', 42, 0, 8, 0, 0, 0}, IMAGEFILE_READ_ERROR},
      {"big-endian, directory past the end", {'M', 'M', 0, 42, 0, 0, 1, 0}, IMAGEFILE_READ_ERROR},
      {"BigTIFF, cut header", {'I', 'I', 43, 0, 8, 0}, IMAGEFILE_READ_ERROR},
      {"only the magic", {'I', 'I', 42, 0}, IMAGEFILE_READ_ERROR},
      {"version 41", {'I', 'I', 41, 0, 8, 0, 0, 0}, IMAGEFILE_UNKNOWN},
      {"mixed byte order", {'I', 'M', 42, 0, 8, 0, 0, 0}, IMAGEFILE_UNKNOWN},
  };
  TempFile file("probe");
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = c.head;
    if (c.info == IMAGEFILE_UNKNOWN) bytes.insert(bytes.end(), pad.begin(), pad.end());
    file.write(bytes);
    EXPECT_EQ(imageFileInfo(file.path().c_str(), nullptr, nullptr, nullptr, nullptr), c.info)
        << c.what;
  }
}

TEST(Tiff, TruncatedFilesFailCleanly) {
  // Strips and tiles, 1 to 24 bits, with the directory before or after the
  // pixels: a cut file may lose its directory, a strip or a tile.
  for (const char* leaf : {"pil_bw1.tif", "im_pal4.tif", "im_lzw_pred.tif", "cp_pal4_tiled.tif",
                           "pil_rgb.tif"}) {
    loadEveryTruncation(tiffPath(leaf));
  }
}

TEST(Tiff, LibtiffNeverPrints) {
  const std::string out = captureOutput([] {
    for (const char* leaf : {"bad_codec.tif", "im_rgb16.tif", "im_lzw_pred.tif"}) {
      loadEveryTruncation(tiffPath(leaf));
    }
  });
  EXPECT_EQ(out, "");
}

Planes sourcePicture() {
  Planes p = loadPlanes(tiffPath("pil_rgb.bmp"));
  EXPECT_EQ(p.load, IMAGEFILE_OK);
  return p;
}

// The files it writes (lib_*.tif) are checked in written_files_test.cpp.
TEST(Tiff, WriterRefusesWhatItCannotStore) {
  const Planes source = sourcePicture();
  TempFile out("out.tif");
  EXPECT_EQ(savePlanes(source, FORMAT_TIFF | 0x300, out.path()), IMAGEFILE_COMPRESSION);
  EXPECT_EQ(saveRgbPlanes(0, 5, FORMAT_TIFF, source.red.data(), source.green.data(),
                          source.blue.data(), out.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
  EXPECT_NE(access(out.path().c_str(), F_OK), 0);
}

// A write that fails part-way (the file-size limit) is 3 and leaves no file.
TEST(Tiff, FailedWriteIsThree) {
  const int32_t w = 200, h = 100;
  const std::vector<uint8_t> plane(size_t(w) * h, 77);
  TempFile out("big.tif");
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 2000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int plain = saveRgbPlanes(w, h, FORMAT_TIFF, plane.data(), plane.data(), plane.data(),
                                  out.path().c_str());
  const bool leftFile = access(out.path().c_str(), F_OK) == 0;
  const int lzw = saveRgbPlanes(w, h, FORMAT_TIFF | COMPRESSION_512, plane.data(), plane.data(),
                                plane.data(), out.path().c_str());
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(plain, IMAGEFILE_WRITE_ERROR);
  EXPECT_FALSE(leftFile);
  // Flat planes compress well below the limit: LZW succeeds.
  EXPECT_EQ(lzw, IMAGEFILE_OK);
  const Planes back = loadPlanes(out.path());
  EXPECT_EQ(back.load, IMAGEFILE_OK);
  EXPECT_EQ(back.at(5, 5), 0x4d4d4du);
}

}  // namespace
