/*
 * These tests hold the integer table conversion to three yardsticks: fixed values for known
 * colours, a floating-point reference over a grid of the colour cube, and the single-colour
 * function itself. referenceLab evaluates the formula directly, sharing no table with the code
 * under test, so a wrong entry shows up as a deviation. The layout test then needs no reference,
 * because it compares labOfPixels with labOfRgb exactly.
 */
#include "segmentation/lab_colour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// The textbook conversion in doubles, in eighths of a unit.
void referenceLab(int red, int green, int blue, double lab[3]) {
  auto linear = [](int c) {
    const double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  // The two branches meet at the threshold: t = 216/24389 gives (8 + 16) / 116 = 6/29, which is
  // also its cube root.
  auto f = [](double t) { return t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116; };
  const double r = linear(red), g = linear(green), b = linear(blue);
  // X and Z are divided by the white's values so that white gives 1; Y needs no division, as its
  // white is 1.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  lab[0] = LAB_STEPS * (116 * f(y) - 16);
  lab[1] = LAB_STEPS * 500 * (f(x) - f(y));
  lab[2] = LAB_STEPS * 200 * (f(y) - f(z));
}

TEST(LabColour, PrimariesAndGreysHaveTheirPublishedValues) {
  struct Case {
    int r, g, b;
    double l, a, bb;  // units of L*a*b*
  };
  for (const Case& c : {Case{0, 0, 0, 0, 0, 0}, Case{255, 255, 255, 100, 0, 0},
                        Case{255, 0, 0, 53.24, 80.09, 67.20}, Case{0, 255, 0, 87.73, -86.18, 83.18},
                        Case{0, 0, 255, 32.30, 79.19, -107.86}, Case{119, 119, 119, 50.03, 0, 0}}) {
    SCOPED_TRACE(std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b));
    const LabColour lab = labOfRgb(uint8_t(c.r), uint8_t(c.g), uint8_t(c.b));
    // The tolerance is one step, an eighth of a unit: red's L* of 53.24 becomes 425.92, so only
    // 425 and 426 pass.
    EXPECT_NEAR(lab.l, c.l * LAB_STEPS, 1);
    EXPECT_NEAR(lab.a, c.a * LAB_STEPS, 1);
    EXPECT_NEAR(lab.b, c.bb * LAB_STEPS, 1);
  }
}

// Every third level of each channel, the extremes included: the tables'
// integers stay within a step of the doubles, and the stated ranges hold.
TEST(LabColour, TheTablesStayWithinAStepOfTheFormula) {
  double worst = 0;
  // 255 is 3 * 85, so the loop ends exactly on the top level and visits 86 levels per channel.
  for (int r = 0; r < 256; r += 3) {
    for (int g = 0; g < 256; g += 3) {
      for (int b = 0; b < 256; b += 3) {
        double reference[3];
        referenceLab(r, g, b, reference);
        const LabColour lab = labOfRgb(uint8_t(r), uint8_t(g), uint8_t(b));
        worst = std::max({worst, std::fabs(lab.l - reference[0]), std::fabs(lab.a - reference[1]),
                          std::fabs(lab.b - reference[2])});
        // A range failure stops the test at once, while the deviation is gathered in `worst` and
        // judged after the loops, so one failure reports the largest.
        ASSERT_GE(lab.l, 0);
        ASSERT_LE(lab.l, 100 * LAB_STEPS);
        ASSERT_LE(std::abs(lab.a), 1000);
        ASSERT_LE(std::abs(lab.b), 1000);
      }
    }
  }
  EXPECT_LE(worst, 1.0);
  // The farthest colours of the cube stay below the stated bound.
  const LabColour green = labOfRgb(0, 255, 0), blue = labOfRgb(0, 0, 255);
  const LabColour black = labOfRgb(0, 0, 0), white = labOfRgb(255, 255, 255);
  // Green and blue lie about 4.28 million apart in these units, against a bound of 8,388,608.
  EXPECT_LT(squaredLabDistance(green, blue), int32_t(1) << 23);
  EXPECT_EQ(squaredLabDistance(black, white), 800 * 800);
}

// Grey, RGB and RGBA rows: each pixel read at its channels' offsets.
TEST(LabColour, PixelsOfAnyLayoutGiveTheirColours) {
  // The fourth bytes differ (255, 0, 9), so reading one as a colour would change a result.
  const std::vector<uint8_t> rgba = {10, 200, 30, 255, 250, 5, 128, 0, 0, 0, 0, 9};
  std::vector<LabColour> lab(3);
  labOfPixels(rgba.data(), 4, 1, 2, 3, lab.data());
  for (size_t i = 0; i < 3; ++i) {
    const LabColour expected = labOfRgb(rgba[4 * i], rgba[4 * i + 1], rgba[4 * i + 2]);
    EXPECT_EQ(squaredLabDistance(lab[i], expected), 0) << i;
  }
  const std::vector<uint8_t> grey = {0, 77, 255};
  // With a stride of 1 and both offsets 0, the same byte serves as red, green and blue.
  labOfPixels(grey.data(), 1, 0, 0, 3, lab.data());
  for (size_t i = 0; i < 3; ++i) {
    const LabColour expected = labOfRgb(grey[i], grey[i], grey[i]);
    EXPECT_EQ(squaredLabDistance(lab[i], expected), 0) << i;
    EXPECT_EQ(lab[i].a, 0) << i;
    EXPECT_EQ(lab[i].b, 0) << i;
  }
}

}  // namespace
