#include "image/image_io.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"

namespace {

class ImageIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mirtel-io-XXXXXX";
    folder_ = mkdtemp(pattern);
  }
  void TearDown() override {
    for (const std::string& f : created_) unlink(f.c_str());
    rmdir(folder_.c_str());
  }
  std::string path(const std::string& leaf) {
    created_.push_back(folder_ + "/" + leaf);
    return created_.back();
  }
  static std::vector<uint8_t> bytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  std::string folder_;
  std::vector<std::string> created_;
};

Image* makeRgba(int32_t width, int32_t height, const std::vector<uint8_t>& pixels) {
  Image* image = createImage(IMAGE_RGBA, width, height);
  std::memcpy(image->pixels, pixels.data(), pixels.size());
  return image;
}

TEST_F(ImageIoTest, SaveWritesTheExactTwoPixelFile) {
  Image* image = makeRgba(2, 1, {255, 0, 0, 255, 0, 0, 255, 255});
  const std::string file = path("two.bmp");
  EXPECT_EQ(saveImage(file.c_str(), image), IMAGEFILE_OK);
  const std::vector<uint8_t> b = bytes(file);
  ASSERT_EQ(b.size(), 66u);
  EXPECT_EQ(b[2], 66);
  EXPECT_EQ(b[10], 58);
  EXPECT_EQ(b[34], 8);
  const std::vector<uint8_t> pixels(b.begin() + 58, b.end());
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00, 0, 0}));
  freeImage(image);
}

TEST_F(ImageIoTest, LoadGivesRgbaWithOpaqueAlphaAndKeepsRowOrder) {
  // Rows 0 and 1 differ, and alpha is dropped on the way out.
  Image* image = makeRgba(3, 2, {1, 2, 3, 9,  4, 5, 6, 9,  7, 8, 9, 9,
                                 10, 11, 12, 0, 13, 14, 15, 0, 16, 17, 18, 0});
  const std::string file = path("rows.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image), IMAGEFILE_OK);
  Image* loaded = loadImage(file.c_str());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->type, IMAGE_RGBA);
  EXPECT_EQ(loaded->width, 3);
  EXPECT_EQ(loaded->height, 2);
  for (int i = 0; i < 6; ++i) {
    for (int c = 0; c < 3; ++c) {
      EXPECT_EQ(loaded->pixels[4 * i + c], image->pixels[4 * i + c]) << i << "," << c;
    }
    EXPECT_EQ(loaded->pixels[4 * i + 3], 255) << i;
  }
  freeImage(loaded);
  freeImage(image);
}

TEST_F(ImageIoTest, SaveTakesThreeChannelImagesToo) {
  Image* image = createImage(IMAGE_RGB, 1, 1);
  image->pixels[0] = 10;
  image->pixels[1] = 20;
  image->pixels[2] = 30;
  const std::string file = path("rgb.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image), IMAGEFILE_OK);
  const std::vector<uint8_t> b = bytes(file);
  ASSERT_EQ(b.size(), 62u);
  EXPECT_EQ(b[58], 30);
  EXPECT_EQ(b[59], 20);
  EXPECT_EQ(b[60], 10);
  freeImage(image);
}

TEST_F(ImageIoTest, SaveAlphaWritesTheAlphaAsGrey) {
  Image* image = makeRgba(2, 1, {1, 2, 3, 255, 4, 5, 6, 77});
  const std::string file = path("alpha.bmp");
  ASSERT_EQ(saveImageAlpha(file.c_str(), image), IMAGEFILE_OK);
  Image* loaded = loadImage(file.c_str());
  ASSERT_NE(loaded, nullptr);
  const std::vector<uint8_t> expected = {255, 255, 255, 255, 77, 77, 77, 255};
  EXPECT_EQ(std::vector<uint8_t>(loaded->pixels, loaded->pixels + 8), expected);
  freeImage(loaded);
  freeImage(image);
}

TEST_F(ImageIoTest, LoadFailuresGiveNull) {
  EXPECT_EQ(loadImage(""), nullptr);
  EXPECT_EQ(loadImage("/no/such/file.bmp"), nullptr);
  EXPECT_EQ(loadImage(folder_.c_str()), nullptr);
  const std::string text = path("text.bmp");
  std::ofstream(text) << "hello";
  EXPECT_EQ(loadImage(text.c_str()), nullptr);
}

TEST_F(ImageIoTest, LoadSaysWhyItFailedAndWhatItRead) {
  const std::string text = path("text.bmp");
  std::ofstream(text) << "hello";
  const std::string png = path("photo.bmp");
  std::ofstream(png) << "\x89PNG\r\n\x1a\n" << std::string(8, '\0');
  const struct {
    std::string name;
    std::string reason;
  } cases[] = {
      {"/no/such/file.bmp", "no such file"},
      {folder_, "is a directory"},
      {text, "not an image in a format this tool reads"},
      {png,
       "not a format this tool reads (PNG); it reads BMP, PCX, GIF, TIFF, Sun raster, SGI, "
       "JPEG, LED text and TGA"},
  };
  for (const auto& c : cases) {
    LoadStatus status;
    EXPECT_EQ(loadImage(c.name.c_str(), &status), nullptr) << c.name;
    EXPECT_EQ(status.reason, c.reason) << c.name;
    EXPECT_FALSE(status.outOfMemory) << c.name;
  }
  // A load that works names its format and no reason.
  Image* image = makeRgba(1, 1, {1, 2, 3, 4});
  const std::string file = path("ok.bmp");
  ASSERT_EQ(saveImage(file.c_str(), image), IMAGEFILE_OK);
  LoadStatus status;
  status.reason = "stale";
  Image* loaded = loadImage(file.c_str(), &status);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(status.format, FORMAT_BMP);
  EXPECT_EQ(status.reason, "");
  EXPECT_FALSE(status.outOfMemory);
  freeImage(loaded);
  freeImage(image);
}

TEST_F(ImageIoTest, SaveReportsFailure) {
  Image* image = makeRgba(1, 1, {1, 2, 3, 4});
  EXPECT_EQ(saveImage((folder_ + "/missing/x.bmp").c_str(), image), IMAGEFILE_CANNOT_OPEN);
  EXPECT_EQ(saveImageAlpha((folder_ + "/missing/x.bmp").c_str(), image), IMAGEFILE_CANNOT_OPEN);
  freeImage(image);
}

}  // namespace
