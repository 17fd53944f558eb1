// The status variants of the probe and the load: the reason a file did not
// load, beyond each reader's own refusals (tested with its format), and the
// format a file was recognised as.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "imagefile/foreign.h"
#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::kNoImage;
using imagefile_test::loadBytes;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

// Zeros follow the text, so "qoif" becomes a file of 20 bytes; a padding of 0 leaves the text as
// it is. The argument is a std::string because a signature may contain zero bytes, which need an
// explicit length at the caller.
std::vector<uint8_t> bytesOf(const std::string& text, size_t padding = 16) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(bytes.size() + padding, 0);
  return bytes;
}

// The whole sentence is compared, including the list of formats, so a format added to the message
// has to be added here too.
std::string notRead(const std::string& name) {
  return "not a format this tool reads (" + name +
         "); it reads BMP, PCX, GIF, TIFF, Sun raster, SGI, JPEG, LED text, TGA and PNG";
}

TEST(ImageFileStatus, WellKnownFormatsAreNamed) {
  // Without the length 12 the string would end at its first byte, which is zero.
  const std::string jp2("\0\0\0\x0CjP  \r\n\x87\n", 12);
  struct Case {
    std::string what;
    std::vector<uint8_t> bytes;
    int code;
    std::string reason;
  };
  // The ftyp literals are split after the size byte because f is a hex digit: written in one
  // piece, \x18f would be read as a single escape. Code and reason are expected separately, since
  // a file can be damaged for one reader while its signature still names another format.
  const Case cases[] = {
      // PNG is read: its signature with a header of zeros is a damaged PNG.
      {"PNG", bytesOf(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0DIHDR", 16)),
       IMAGEFILE_READ_ERROR, imagefile_test::kDamaged},
      {"WebP", bytesOf(std::string("RIFF\x24\0\0\0WEBPVP8 ", 16)), IMAGEFILE_UNKNOWN,
       notRead("WebP")},
      {"PNM with a blank", bytesOf("P5 2 2 255 "), IMAGEFILE_UNKNOWN, notRead("PNM")},
      // "P6\n" has 10, a TGA image type, at offset 2: TGA takes the file and
      // finds it damaged, but the signature says what it is.
      {"PNM with a newline", bytesOf("P6\n2 2\n255\n"), IMAGEFILE_READ_ERROR, notRead("PNM")},
      {"HEIF",
       bytesOf(std::string("\0\0\0\x18"
                           "ftypheic",
                           12)),
       IMAGEFILE_UNKNOWN, notRead("HEIF")},
      {"AVIF",
       bytesOf(std::string("\0\0\0\x1C"
                           "ftypavif",
                           12)),
       IMAGEFILE_UNKNOWN, notRead("AVIF")},
      {"JPEG 2000 file", bytesOf(jp2), IMAGEFILE_UNKNOWN, notRead("JPEG 2000")},
      {"JPEG 2000 code stream", bytesOf("\xFF\x4F\xFF\x51"), IMAGEFILE_UNKNOWN,
       notRead("JPEG 2000")},
      {"OpenEXR", bytesOf("\x76\x2F\x31\x01\x02"), IMAGEFILE_UNKNOWN, notRead("OpenEXR")},
      {"QOI", bytesOf("qoif"), IMAGEFILE_UNKNOWN, notRead("QOI")},
      {"PSD", bytesOf("8BPS\x01"), IMAGEFILE_UNKNOWN, notRead("PSD")},
      // Near misses are no image at all.
      {"ftyp of a video",
       bytesOf(std::string("\0\0\0\x18"
                           "ftypisom",
                           12)),
       IMAGEFILE_UNKNOWN, kNoImage},
      {"P8", bytesOf("P8 2 2"), IMAGEFILE_UNKNOWN, kNoImage},
      {"text", bytesOf("not an image", 0), IMAGEFILE_UNKNOWN, kNoImage},
      {"empty", {}, IMAGEFILE_UNKNOWN, "the file is empty"},
  };
  for (const Case& c : cases) {
    const Planes p = loadBytes(c.bytes);
    EXPECT_EQ(p.info, c.code) << c.what;
    EXPECT_EQ(p.reason, c.reason) << c.what;
    // Every case fails the probe, and -1 is what load holds when no decoding result exists.
    EXPECT_EQ(p.load, -1) << c.what;
  }
}

TEST(ImageFileStatus, FilesThatCannotBeOpenedSayWhy) {
  // This file exists so that its own path can serve as a folder in one case below, while the
  // folder around it serves as the directory case.
  TempFile plain("plain");
  plain.write({1, 2, 3});
  struct Case {
    std::string name;
    std::string reason;
  };
  const Case cases[] = {
      {plain.folder() + "/missing.bmp", "no such file"},
      {"", "no such file"},
      {plain.path() + "/inside.bmp", "no such file"},  // a file used as a folder
      {plain.folder(), "is a directory"},
      {"/dev/null", "not a regular file"},
  };
  for (const Case& c : cases) {
    ImageFileStatus status;
    // The null arguments leave the status as the one output, so the reason has to arrive without
    // any of the image's properties being asked for.
    EXPECT_EQ(imageFileInfo(c.name.c_str(), nullptr, nullptr, nullptr, nullptr, &status),
              IMAGEFILE_CANNOT_OPEN)
        << c.name;
    EXPECT_EQ(status.code, IMAGEFILE_CANNOT_OPEN) << c.name;
    EXPECT_EQ(status.reason, c.reason) << c.name;
    // Nothing was read that could identify a format, hence -1.
    EXPECT_EQ(status.format, -1) << c.name;
    // One byte is enough for a 1x1 plane, and all three channels can share it because the call is
    // expected to fail at opening, before there are pixels.
    uint8_t plane[1];
    // The reset keeps the probe's reason from satisfying the check after the load, which must set
    // its own.
    status = ImageFileStatus();
    EXPECT_EQ(loadRgbPlanesSized(c.name.c_str(), 1, 1, plane, plane, plane, &status),
              IMAGEFILE_CANNOT_OPEN)
        << c.name;
    EXPECT_EQ(status.reason, c.reason) << c.name;
  }
}

TEST(ImageFileStatus, StatusNamesTheFormatAndIsEmptyAfterSuccess) {
  struct Case {
    std::string file;
    int format;
  };
  // The three readers differ in how they store pixels, but success must look the same: the format
  // is kept and the reason stays empty.
  const Case cases[] = {
      {"bmp/pil_rgb24.bmp", FORMAT_BMP},
      {"jpeg/im_grey.jpg", FORMAT_JPEG},
      {"gif/im_16.gif", FORMAT_GIF},
  };
  for (const Case& c : cases) {
    const Planes p = loadPlanes(testdataPath(c.file));
    EXPECT_EQ(p.load, IMAGEFILE_OK) << c.file;
    EXPECT_EQ(p.format, c.format) << c.file;
    EXPECT_EQ(p.reason, "") << c.file;
  }
  // A refused variant keeps its format too; an unknown file has none.
  EXPECT_EQ(loadPlanes(testdataPath("jpeg/im_cmyk.jpg")).format, FORMAT_JPEG);
  EXPECT_EQ(loadBytes(bytesOf("text")).format, -1);
}

TEST(ImageFileStatus, VersionFiveBmpFromAnEditorIsExplained) {
  const Planes p = loadPlanes(testdataPath("bmp/im_v5_header.bmp"));
  // The exact code is left open here; the text is what matters, as it tells the user how to save a
  // file that can be read.
  EXPECT_NE(p.info, IMAGEFILE_OK);
  EXPECT_EQ(p.reason,
            "BMP with a version 5 header (124 bytes) is not read; save it as a Windows 3 BMP "
            "(40-byte header)");
}

// The file itself is not touched. Asking for one column more than the probe reported gives the
// load the same mismatch as a file replaced between the two calls.
TEST(ImageFileStatus, AFileThatChangedSizeSinceTheProbe) {
  const std::string file = testdataPath("bmp/pil_rgb24.bmp");
  int32_t width = 0, height = 0;
  // The real size is needed first: after a failed probe the request below would be for a width of
  // 1 and a height of 0.
  ASSERT_EQ(imageFileInfo(file.c_str(), &width, &height, nullptr, nullptr), IMAGEFILE_OK);
  // The buffer has the size that is requested, not the file's, so it would hold the planes even if
  // the load went ahead; the channels share it since their content is not checked.
  std::vector<uint8_t> plane(size_t(width + 1) * size_t(height));
  ImageFileStatus status;
  EXPECT_EQ(loadRgbPlanesSized(file.c_str(), width + 1, height, plane.data(), plane.data(),
                               plane.data(), &status),
            IMAGEFILE_READ_ERROR);
  EXPECT_EQ(status.reason, "the file changed while it was read");
}

TEST(ImageFileStatus, SignaturesNeedTheirWholeLength) {
  // A file shorter than a signature is never taken for that format.
  const uint8_t jp2[] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', '\r', '\n', 0x87, '\n'};
  EXPECT_STREQ(imagefile::foreignFormatName(jp2, 12), "JPEG 2000");
  // One byte short, the final newline is missing, and the 11 bytes that do match must not be
  // enough.
  EXPECT_EQ(imagefile::foreignFormatName(jp2, 11), nullptr);
  // PNG is read, so its signature names no foreign format.
  const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(imagefile::foreignFormatName(png, 8), nullptr);
  // Bytes 4 to 7 hold the RIFF size. They are zero here and 0x24 in the WebP case above, and both
  // must be named, so they take no part in the match.
  const uint8_t webp[] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'E', 'B', 'P'};
  EXPECT_STREQ(imagefile::foreignFormatName(webp, 12), "WebP");
  EXPECT_EQ(imagefile::foreignFormatName(webp, 11), nullptr);
  // With a null pointer and length 0, the length has to be tested before any byte is looked at.
  EXPECT_EQ(imagefile::foreignFormatName(nullptr, 0), nullptr);
}

}  // namespace
