#include "segmentation/result_images.h"

#include <gtest/gtest.h>

#include <vector>

#include "segmentation/segmentation_energy.h"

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

  Image* input = createImage(IMAGE_RGBA, 3, 1);
  const uint8_t colours[12] = {1, 2, 3, 4, 10, 20, 30, 40, 50, 60, 70, 80};
  for (int i = 0; i < 12; ++i) input->pixels[i] = colours[i];
  inputImage = input;

  Image* mask = makeMaskImage(&energy, 3, 1);
  const std::vector<uint8_t> expectedMask = {0, 0, 0, 0, 255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(std::vector<uint8_t>(mask->pixels, mask->pixels + 12), expectedMask);

  Image* composite = makeCompositeImage(mask);
  const std::vector<uint8_t> expected = {0, 0, 0, 255, 10, 20, 30, 255, 50, 60, 70, 255};
  EXPECT_EQ(std::vector<uint8_t>(composite->pixels, composite->pixels + 12), expected);

  // Only a channel 0 of exactly 255 counts as object.
  mask->pixels[4] = 254;
  Image* other = makeCompositeImage(mask);
  EXPECT_EQ(other->pixels[4], 0);
  EXPECT_EQ(other->pixels[7], 255);

  pixelVariables = nullptr;
  inputImage = nullptr;
  freeImage(other);
  freeImage(composite);
  freeImage(mask);
  freeImage(input);
}

}  // namespace
