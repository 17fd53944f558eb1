/*
 * Saves small images as BMP files in a temporary folder, then checks the raw bytes or loads them
 * back through loadImage. A round trip covers channel order, row order and alpha together. The
 * failure tests pass names and short hand-made files that must be refused, and compare the reason
 * left in LoadStatus.
 */
#include "image/image_io.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "image/test_images.h"
#include "imagefile/imagefile.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::readBytes;

// GoogleTest builds a new fixture for each test, so folder_ is not shared between tests.
class ImageIoTest : public ::testing::Test {
 protected:
  std::string path(const std::string& leaf) const { return folder_.at(leaf); }
  testsupport::TempFolder folder_;
};

TEST_F(ImageIoTest, SaveWritesTheExactTwoPixelFile) {
  ImagePtr image = makeTestImage(IMAGE_RGBA, 2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
  const std::string file = path("two.bmp");
  EXPECT_EQ(saveImage(file.c_str(), image.get()), IMAGEFILE_OK);
  const std::vector<uint8_t> b = readBytes(file);
  // The pixels start at byte 58, and the row of 2 * 3 = 6 bytes is padded to a multiple of 4,
  // giving 8: 58 + 8 = 66. ASSERT stops the test here because the lines below index into b.
  ASSERT_EQ(b.size(), 66u);
  // A BMP header holds the file size at byte 2, the pixel offset at byte 10 and the pixel data
  // size at byte 34, low byte first.
  EXPECT_EQ(b[2], 66);
  EXPECT_EQ(b[10], 58);
  EXPECT_EQ(b[34], 8);
  const std::vector<uint8_t> pixels(b.begin() + 58, b.end());
  // BMP stores blue, green, red, so the red pixel becomes 00 00 FF; the last two zeros are
  // padding.
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0}));
}

TEST_F(ImageIoTest, LoadGivesRgbaWithOpaqueAlphaAndKeepsRowOrder) {
  // Rows 0 and 1 differ, and alpha is dropped on the way out.
  ImagePtr image = makeTestImage(IMAGE_RGBA, 3, 2, {1, 2, 3, 9,  4, 5, 6, 9,  7, 8, 9, 9,
                                                   10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0});
  const std::string file = path("rows.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image.get()), IMAGEFILE_OK);
  ImagePtr loaded(loadImage(file.c_str()));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->type, IMAGE_RGBA);
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  for (int i = 0; i < 6; ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(loaded->pixels[4 * i + c], image->pixels[4 * i + c]) << i << "," << c;
    }
    // loadImageAs fills in 255, whether the saved pixel's alpha was 9 or 0.
    EXPECT_EQ(loaded->pixels[4 * i + 3], 255) << i;
  }
}

TEST_F(ImageIoTest, SaveTakesThreeChannelImagesToo) {
  ImagePtr image = makeTestImage(IMAGE_RGB, 1, 1, {10, 20, 30});
  ASSERT_NE(image, nullptr);
  const std::string file = path("rgb.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image.get()), IMAGEFILE_OK);
  const std::vector<uint8_t> b = readBytes(file);
  // One pixel takes 3 bytes, padded to 4: 58 + 4 = 62.
  ASSERT_EQ(b.size(), 62u);
  EXPECT_EQ(b[58], 30);
  EXPECT_EQ(b[59], 20);
  EXPECT_EQ(b[60], 10);
}

TEST_F(ImageIoTest, SaveAlphaWritesTheAlphaAsGrey) {
  ImagePtr image = makeTestImage(IMAGE_RGBA, 2, 1, {1, 2, 3, 255, 4, 5, 6, 77});
  const std::string file = path("alpha.bmp");
  ASSERT_EQ(saveImageAlpha(file.c_str(), image.get()), IMAGEFILE_OK);
  ImagePtr loaded(loadImage(file.c_str()));
  ASSERT_NE(loaded, nullptr);
  const std::vector<uint8_t> expected = {255, 255, 255, 255, 77, 77, 77, 255};
  EXPECT_EQ(std::vector<uint8_t>(loaded->pixels, loaded->pixels + 8), expected);
}

TEST_F(ImageIoTest, LoadFailuresGiveNull) {
  EXPECT_EQ(loadImage(""), nullptr);
  EXPECT_EQ(loadImage("/no/such/file.bmp"), nullptr);
  EXPECT_EQ(loadImage(folder_.path().c_str()), nullptr);
  const std::string text = path("text.bmp");
  // The temporary stream closes at the end of this statement, so the text is written before
  // loadImage opens the file.
  std::ofstream(text) << "hello";
  EXPECT_EQ(loadImage(text.c_str()), nullptr);
}

TEST_F(ImageIoTest, LoadSaysWhyItFailedAndWhatItRead) {
  const std::string text = path("text.bmp");
  std::ofstream(text) << "hello";
  const std::string qoi = path("photo.bmp");
  // The name says BMP but the expected reason says QOI, so content decides. The zeros come from a
  // std::string because a C string would end at the first one.
  std::ofstream(qoi) << "qoif" << std::string(10, '\0');
  const std::string png = path("short.png");
  std::ofstream(png) << "\x89PNG\r\n\x1a\n" << std::string(8, '\0');
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"/no/such/file.bmp", "no such file"},
      {folder_.path(), "is a directory"},
      {text, "not an image in a format this tool reads"},
      {qoi,
       "not a format this tool reads (QOI); it reads BMP, PCX, GIF, TIFF, Sun raster, SGI, "
       "JPEG, LED text, TGA and PNG"},
      {png, "the file is damaged or ends early"},
  };
  for (const auto& c : cases) {
    LoadStatus status;
    EXPECT_EQ(loadImage(c.name.c_str(), &status), nullptr) << c.name;
    EXPECT_EQ(status.reason, c.reason) << c.name;
    EXPECT_FALSE(status.outOfMemory) << c.name;
  }
  // A load that works names its format and no reason.
  ImagePtr image = makeTestImage(IMAGE_RGBA, 1, 1, {1, 2, 3, 4});
  const std::string file = path("ok.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image.get()), IMAGEFILE_OK);
  LoadStatus status;
  // createFor resets the whole status first, so old text must not survive a successful load.
  status.reason = "stale";
  ImagePtr loaded(loadImage(file.c_str(), &status));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(status.format, FORMAT_BMP);
  EXPECT_EQ(status.reason, "");
  EXPECT_FALSE(status.outOfMemory);
}

TEST_F(ImageIoTest, SaveReportsFailure) {
  ImagePtr image = makeTestImage(IMAGE_RGBA, 1, 1, {1, 2, 3, 4});
  EXPECT_EQ(saveImage(path("missing/x.bmp").c_str(), image.get()), IMAGEFILE_CANNOT_OPEN);
  EXPECT_EQ(saveImageAlpha(path("missing/x.bmp").c_str(), image.get()), IMAGEFILE_CANNOT_OPEN);
}

}  // namespace
