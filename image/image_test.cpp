/*
 * Checks image creation and the pixel conversions on pictures small enough to work out by hand.
 * Inputs are mostly listed bytes given to makeTestImage, and outputs are compared with expected
 * bytes. ImagePtr owns the images, so they are freed even when an ASSERT leaves a test early.
 */
#include "image/image.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/test_images.h"

namespace {

TEST(CreateImage, SetsChannelsFromType) {
  const struct { int32_t type, channels; } cases[] = {{0, 1}, {1, 3}, {2, 4}};
  for (const auto& c : cases) {
    ImagePtr image(createImage(c.type, 5, 3));
    ASSERT_NE(image, nullptr) << "type " << c.type;
    EXPECT_EQ(image->channels, c.channels) << "type " << c.type;
    EXPECT_EQ(image->width, 5);
    EXPECT_EQ(image->height, 3);
    EXPECT_EQ(image->type, c.type);
  }
}

TEST(CreateImage, RefusesBadTypeAndSizes) {
  EXPECT_EQ(createImage(3, 2, 2), nullptr);
  EXPECT_EQ(createImage(-1, 2, 2), nullptr);
  EXPECT_EQ(createImage(IMAGE_RGB, -1, 2), nullptr);
  // 23171 * 23171 * 4 > INT32_MAX although each factor is small.
  EXPECT_EQ(createImage(IMAGE_RGBA, 23171, 23171), nullptr);
  // 65536 * 32768 is 2^31, one more than INT32_MAX, so this is the smallest byte count refused.
  EXPECT_EQ(createImage(IMAGE_LUMINANCE, 65536, 32768), nullptr);
  // Only negative sizes are refused; a zero height gives a byte count of 0 and a real image.
  ImagePtr largest(createImage(IMAGE_LUMINANCE, 1, 0));
  ASSERT_NE(largest, nullptr);
  EXPECT_EQ(largest->width * largest->height, 0);
}

// Called directly because std::unique_ptr does not run its deleter on null.
TEST(FreeImage, NullIsIgnored) { freeImage(nullptr); }

TEST(ConvertToLuminance, TruncatesTheWeightedSum) {
  // The weights add up to 1 on paper, but the rounded doubles can sum to just under a whole
  // number: 128, 128, 128 truncates to 127. Green alone gives 0.587 * 255 = 149.685, so 149 rather
  // than 150 shows the truncation.
  const struct { uint8_t r, g, b, expected; } cases[] = {
      {255, 255, 255, 255}, {128, 128, 128, 127}, {1, 1, 1, 0},   {0, 0, 0, 0},
      {255, 0, 0, 76},      {0, 255, 0, 149},     {0, 0, 255, 29}, {10, 20, 30, 18},
      {100, 100, 100, 100}, {127, 127, 127, 126}, {2, 2, 2, 1},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> rgb = {c.r, c.g, c.b};
    ImagePtr image = makeTestImage(IMAGE_RGB, 1, 1, rgb);
    ImagePtr grey(convertToLuminance(image.get()));
    ASSERT_NE(grey, nullptr);
    EXPECT_EQ(grey->type, IMAGE_LUMINANCE);
    EXPECT_EQ(int(grey->pixels[0]), int(c.expected))
        << "(" << int(c.r) << ", " << int(c.g) << ", " << int(c.b) << ")";
    // Alpha never counts.
    const std::vector<uint8_t> rgba = {c.r, c.g, c.b, 17};
    ImagePtr withAlpha = makeTestImage(IMAGE_RGBA, 1, 1, rgba);
    ImagePtr grey2(convertToLuminance(withAlpha.get()));
    EXPECT_EQ(grey2->pixels[0], grey->pixels[0]);
  }
}

TEST(ConvertToLuminance, SixtyFiveGreyLevelsDropByOne) {
  int dropped = 0;
  for (int v = 0; v < 256; ++v) {
    const uint8_t g = luminanceOf(uint8_t(v), uint8_t(v), uint8_t(v));
    // v - 1 is an int, so for v = 0 it is -1, which no uint8_t equals: black has to stay 0.
    ASSERT_TRUE(g == v || g == v - 1) << v;
    dropped += g != v;
  }
  // Which levels drop depends on how each product and sum is rounded, so reordering the additions
  // in luminanceOf can change this count.
  EXPECT_EQ(dropped, 65);
}

TEST(ExtractChannel, TakesOneChannel) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  ImagePtr image = makeTestImage(IMAGE_RGBA, 2, 1, rgba);
  for (int c = 0; c < 4; ++c) {
    ImagePtr plane(extractChannel(image.get(), c));
    EXPECT_EQ(plane->type, IMAGE_LUMINANCE);
    EXPECT_EQ(plane->pixels[0], rgba[c]) << c;
    EXPECT_EQ(plane->pixels[1], rgba[4 + c]) << c;
  }
  const std::vector<uint8_t> grey = {9, 8, 7};
  ImagePtr one = makeTestImage(IMAGE_LUMINANCE, 3, 1, grey);
  ImagePtr copy(extractChannel(one.get(), 0));
  EXPECT_EQ(std::memcmp(copy->pixels, grey.data(), 3), 0);
}

TEST(ExpandGreyToRgba, RepeatsGreyWithOpaqueAlpha) {
  const std::vector<uint8_t> grey = {0, 200};
  ImagePtr plane = makeTestImage(IMAGE_LUMINANCE, 2, 1, grey);
  ImagePtr rgba(expandGreyToRgba(plane.get()));
  const uint8_t expected[8] = {0, 0, 0, 255, 200, 200, 200, 255};
  EXPECT_EQ(std::memcmp(rgba->pixels, expected, 8), 0);
}

TEST(WriteChannelAndAlpha, ChangeOnlyTheirChannel) {
  const std::vector<uint8_t> rgba = {1, 2, 3, 4, 5, 6, 7, 8};
  ImagePtr image = makeTestImage(IMAGE_RGBA, 2, 1, rgba);
  const std::vector<uint8_t> values = {90, 91};
  ImagePtr plane = makeTestImage(IMAGE_LUMINANCE, 2, 1, values);
  writeChannel(plane.get(), image.get(), 1);
  const uint8_t afterChannel[8] = {1, 90, 3, 4, 5, 91, 7, 8};
  EXPECT_EQ(std::memcmp(image->pixels, afterChannel, 8), 0);

  const std::vector<uint8_t> rgb = {40, 41, 42, 50, 51, 52};
  ImagePtr source = makeTestImage(IMAGE_RGB, 2, 1, rgb);
  // The source has three channels, so its pixels start at bytes 0 and 3 and give 40 and 50. The 90
  // and 91 from writeChannel must remain.
  writeAlpha(image.get(), source.get());
  const uint8_t afterAlpha[8] = {1, 90, 3, 40, 5, 91, 7, 50};
  EXPECT_EQ(std::memcmp(image->pixels, afterAlpha, 8), 0);
}

TEST(CopyImagePixels, CopiesFlatOnlyWhenItFits) {
  std::vector<uint8_t> bytes(64);
  for (int i = 0; i < 64; ++i) bytes[i] = uint8_t(i + 1);
  ImagePtr source = makeTestImage(IMAGE_RGBA, 4, 4, bytes);

  ImagePtr wide(createImage(IMAGE_RGBA, 8, 4));
  // createImage leaves the buffer uninitialised, so it is filled with 0xEE, a value absent from
  // the source bytes 1 to 64.
  std::memset(wide->pixels, 0xEE, 128);
  copyImagePixels(wide.get(), source.get());
  // The copy is flat: destination rows are 8 * 4 = 32 bytes, so the four 16-byte source rows fill
  // its first two rows, not the left half of all four.
  EXPECT_EQ(std::memcmp(wide->pixels, bytes.data(), 64), 0);
  for (int i = 64; i < 128; ++i) ASSERT_EQ(wide->pixels[i], 0xEE) << i;

  // The cases are another type, a smaller width and a smaller height. Their buffers hold 48, 32
  // and 48 bytes, too few for the source's 64.
  const struct { int32_t type, width, height; } refused[] = {
      {IMAGE_RGB, 4, 4}, {IMAGE_RGBA, 2, 4}, {IMAGE_RGBA, 4, 3}};
  for (const auto& r : refused) {
    ImagePtr destination(createImage(r.type, r.width, r.height));
    const size_t n = size_t(r.width) * r.height * destination->channels;
    std::memset(destination->pixels, 0xEE, n);
    copyImagePixels(destination.get(), source.get());
    for (size_t i = 0; i < n; ++i) ASSERT_EQ(destination->pixels[i], 0xEE) << r.width;
  }
}

TEST(Conversions, EmptyImageGivesEmptyImages) {
  // With no pixels the conversions still return real images, because null stands for a failed
  // createImage.
  ImagePtr empty(createImage(IMAGE_RGBA, 0, 0));
  ASSERT_NE(empty, nullptr);
  ImagePtr grey(convertToLuminance(empty.get()));
  ImagePtr channel(extractChannel(empty.get(), 2));
  ImagePtr expanded(expandGreyToRgba(grey.get()));
  for (Image* image : {grey.get(), channel.get(), expanded.get()}) {
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, 0);
    EXPECT_EQ(image->height, 0);
  }
}

}  // namespace
