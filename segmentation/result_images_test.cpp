#include "segmentation/result_images.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/image_io.h"
#include "image/test_images.h"
#include "segmentation/segmentation_energy.h"
#include "testsupport/random.h"
#include "testsupport/test_files.h"

namespace {

TEST(ResultImages, MaskAndCompositeFromLabels) {
  // Three variables: one pulled to label 0, one to label 1, one left free.
  Energy energy;
  Energy::Variable v[3] = {energy.newVariable(), energy.newVariable(), energy.newVariable()};
  energy.addUnaryCost(v[0], 0, 9);  // label 0 cheaper: background
  energy.addUnaryCost(v[1], 9, 0);  // label 1 cheaper: object
  energy.findMinimum();
  Energy::Variable handles[3] = {v[0], v[1], v[2]};
  pixelVariables = handles;
  const LabelBits labels = energyLabels(&energy, 3, 1);
  pixelVariables = nullptr;
  ASSERT_FALSE(labels.empty());

  ImagePtr input = makeTestImage(IMAGE_RGBA, 3, 1, {1, 2, 3, 4, 10, 20, 30, 40, 50, 60, 70, 80});
  ImagePtr mask(makeMaskImage(labels));
  const std::vector<uint8_t> expectedMask = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::vector<uint8_t>(mask->pixels, mask->pixels + 12), expectedMask);

  ImagePtr composite(makeComposite(input.get(), mask.get()));
  const std::vector<uint8_t> expected = {0, 0, 0, 255, 10, 20, 30, 255, 50, 60, 70, 255};
  EXPECT_EQ(std::vector<uint8_t>(composite->pixels, composite->pixels + 12), expected);

  // Only a channel 0 of exactly 255 counts as object.
  mask->pixels[4] = 254;
  ImagePtr other(makeComposite(input.get(), mask.get()));
  EXPECT_EQ(other->pixels[4], 0);
  EXPECT_EQ(other->pixels[7], 255);
}

// The row writers make the very files saveImage makes of the whole mask and
// composite: widths whose BMP rows need 0 to 3 padding bytes, labels across
// word boundaries, colour of three and of four channels.
TEST(ResultImages, RowWritersWriteWhatSaveImageWrites) {
  testsupport::TempFolder temp;
  testsupport::Random random{{20}};
  const struct {
    int32_t width, height;
  } sizes[] = {{1, 1}, {2, 3}, {3, 2}, {5, 4}, {63, 2}, {64, 3}, {65, 5}, {130, 7}};
  for (const auto& size : sizes) {
    for (int32_t type : {IMAGE_RGB, IMAGE_RGBA}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + " type " +
                   std::to_string(type));
      ImagePtr colour(createImage(type, size.width, size.height));
      const size_t n = size_t(size.width) * size_t(size.height);
      for (size_t i = 0; i < n * size_t(colour->channels); ++i) {
        colour->pixels[i] = uint8_t(random.below(256));
      }
      LabelBits labels;
      ASSERT_TRUE(labels.reset(size.width, size.height));
      for (size_t i = 0; i < n; ++i) {
        if (random.below(3) != 0) labels.words()[i >> 6] |= uint64_t(1) << (i & 63);
      }
      ImagePtr mask(makeMaskImage(labels));
      ImagePtr composite(makeComposite(colour.get(), mask.get()));
      ASSERT_EQ(saveImage(temp.at("mask_whole.bmp").c_str(), mask.get()), 0);
      ASSERT_EQ(saveImage(temp.at("comb_whole.bmp").c_str(), composite.get()), 0);

      ASSERT_EQ(saveMask(temp.at("mask_rows.bmp"), labels), 0);
      ASSERT_EQ(saveComposite(temp.at("comb_rows.bmp"), colour.get(), labels), 0);
      const std::vector<uint8_t> maskBytes = testsupport::readBytes(temp.at("mask_whole.bmp"));
      const std::vector<uint8_t> combBytes = testsupport::readBytes(temp.at("comb_whole.bmp"));
      ASSERT_FALSE(maskBytes.empty());
      EXPECT_EQ(testsupport::readBytes(temp.at("mask_rows.bmp")), maskBytes);
      EXPECT_EQ(testsupport::readBytes(temp.at("comb_rows.bmp")), combBytes);

      const ResultsSaved both =
          saveResults(temp.at("mask_both.bmp"), temp.at("comb_both.bmp"), colour.get(), labels);
      EXPECT_EQ(both.mask, 0);
      EXPECT_EQ(both.composite, 0);
      EXPECT_EQ(testsupport::readBytes(temp.at("mask_both.bmp")), maskBytes);
      EXPECT_EQ(testsupport::readBytes(temp.at("comb_both.bmp")), combBytes);
    }
  }
}

// A file that cannot be written is told apart from the other.
TEST(ResultImages, SaveResultsTellsEachFailure) {
  testsupport::TempFolder temp;
  ImagePtr colour = makeTestImage(IMAGE_RGB, 2, 1, {1, 2, 3, 4, 5, 6});
  LabelBits labels;
  ASSERT_TRUE(labels.reset(2, 1));
  const ResultsSaved saved =
      saveResults(temp.at("missing/mask.bmp"), temp.at("comb.bmp"), colour.get(), labels);
  EXPECT_NE(saved.mask, 0);
  EXPECT_EQ(saved.composite, 0);
  EXPECT_TRUE(testsupport::fileExists(temp.at("comb.bmp")));
}

}  // namespace
