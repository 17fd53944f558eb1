#include "segmentation/seed_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char kNoObject[] = "Warning: the seed image marks no object pixels (red 255)\n";
const char kNoBackground[] = "Warning: the seed image marks no background pixels (red 128)\n";
const char kJpeg[] =
    "Warning: the seed image is a JPEG file; seeds must hold exact values and be saved without "
    "lossy compression\n";

std::string nearMisses(int count) {
  return "Warning: " + std::to_string(count) +
         " pixels of the seed image have a red value within 3 of 255 or 128 without being "
         "equal; seeds must hold exact values and be saved without lossy compression\n";
}

// One row of RGBA pixels with these red values (green and blue 0).
std::vector<std::string> warningsFor(const std::vector<int>& reds, bool jpeg,
                                     bool oneKindEnough = false) {
  Image* image = createImage(IMAGE_RGBA, int32_t(reds.size()), 1);
  for (size_t i = 0; i < reds.size(); ++i) {
    uint8_t* p = image->pixels + 4 * i;
    p[0] = uint8_t(reds[i]);
    p[1] = p[2] = 0;
    p[3] = 255;
  }
  std::vector<std::string> lines = seedWarnings(image, jpeg, oneKindEnough);
  freeImage(image);
  return lines;
}

// `count` copies of each value.
std::vector<int> repeat(std::initializer_list<int> values, int count) {
  std::vector<int> reds;
  for (int v : values) reds.insert(reds.end(), size_t(count), v);
  return reds;
}

std::vector<int> join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SeedWarnings, OneLinePerProblem) {
  struct Case {
    const char* what;
    std::vector<int> reds;
    bool jpeg;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"both kinds, exact", {0, 255, 128, 7}, false, {}},
      {"no object seeds", {0, 128, 254}, false, {kNoObject}},
      {"no background seeds", {255, 127, 0}, false, {kNoBackground}},
      {"neither", {0, 1, 200}, false, {kNoObject, kNoBackground}},
      {"JPEG file, exact values", {255, 128}, true, {kJpeg}},
      // Painted and saved as JPEG: nothing exact survives.
      {"JPEG file, all moved", repeat({253, 126, 130}, 4), true, {kNoObject, kNoBackground, kJpeg}},
      // The same seeds after a lossy round trip into a BMP: the near misses
      // give them away, even beside a few surviving exact values.
      {"near misses alone", repeat({252, 254, 125, 131}, 2), false,
       {kNoObject, kNoBackground, nearMisses(8)}},
      {"near misses beside a few exact", join(repeat({254, 129}, 10), {255, 128}), false,
       {nearMisses(20)}},
      {"a JPEG file says it once", join(repeat({254, 129}, 10), {255, 128}), true, {kJpeg}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(warningsFor(c.reds, c.jpeg), c.lines) << c.what;
  }
}

// For the colour model one kind of seeds is a rectangle start; none at all
// is still named.
TEST(SeedWarnings, OneKindIsEnoughForTheColourModel) {
  EXPECT_EQ(warningsFor({0, 128, 254}, false, true), std::vector<std::string>{});
  EXPECT_EQ(warningsFor({255, 127, 0}, false, true), std::vector<std::string>{});
  EXPECT_EQ(warningsFor({0, 1, 200}, false, true),
            (std::vector<std::string>{kNoObject, kNoBackground}));
  EXPECT_EQ(warningsFor({128, 128}, true, true), std::vector<std::string>{kJpeg});
}

TEST(SeedWarnings, NearMissesMustBeMany) {
  struct Case {
    const char* what;
    std::vector<int> reds;
    int warned;  // the near misses the warning counts; 0 for no warning
  };
  const Case cases[] = {
      {"7 near misses", join(repeat({254}, 7), {255, 128}), 0},
      {"8 near misses", join(repeat({254}, 8), {255, 128}), 8},
      // A tenth of the pixels near or at a seed value: 8 of 80 warn, 8 of 81 not.
      {"8 near misses beside 72 exact", join(repeat({127}, 8), repeat({255, 128}, 36)), 8},
      {"8 near misses beside 73 exact", join(join(repeat({127}, 8), repeat({255, 128}, 36)), {255}),
       0},
      // 4 away is no near miss; neither is anything else.
      {"4 away", join(repeat({251, 124, 132}, 10), {255, 128}), 0},
      {"far values", join(repeat({0, 64, 200}, 10), {255, 128}), 0},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> expected =
        c.warned > 0 ? std::vector<std::string>{nearMisses(c.warned)} : std::vector<std::string>{};
    EXPECT_EQ(warningsFor(c.reds, false), expected) << c.what;
  }
}

}  // namespace
