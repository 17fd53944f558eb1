#include "paint/seed_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/test_images.h"

namespace {

Image* emptyPlane(int32_t width, int32_t height) {
  Image* plane = createImage(IMAGE_LUMINANCE, width, height);
  std::memset(plane->pixels, 0, size_t(width) * size_t(height));
  return plane;
}

// The plane as text, top row first: '.' nothing, 'o' object, 'b' background.
std::string picture(const Image* plane) {
  std::string text;
  for (int32_t y = plane->height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < plane->width; ++x) {
      const uint8_t v = plane->pixels[x + plane->width * y];
      text += v == kObjectSeed ? 'o' : v == kBackgroundSeed ? 'b' : v == kNoSeed ? '.' : '?';
    }
    text += '\n';
  }
  return text;
}

TEST(SeedPainter, BrushCoversThePixelsWithinRadiusAndAHalf) {
  const struct {
    int32_t radius;
    const char* expected;
  } cases[] = {
      {0, ".....\n.....\n..o..\n.....\n.....\n"},
      {1, ".....\n.ooo.\n.ooo.\n.ooo.\n.....\n"},
      // Corners of the 5x5 square lie sqrt(8) away, beyond 2.5.
      {2, ".ooo.\nooooo\nooooo\nooooo\n.ooo.\n"},
  };
  for (const auto& c : cases) {
    SeedPainter painter(emptyPlane(5, 5));
    painter.setRadius(c.radius);
    painter.beginStroke(kObjectSeed, 2.5, 2.5);
    EXPECT_TRUE(painter.endStroke());
    EXPECT_EQ(picture(painter.plane()), c.expected) << "radius " << c.radius;
  }
}

TEST(SeedPainter, StrokeFollowsStraightLinesBetweenPositions) {
  SeedPainter painter(emptyPlane(8, 5));
  painter.setRadius(0);
  painter.beginStroke(kBackgroundSeed, 0.5, 0.5);
  painter.extendStroke(7.5, 0.5);  // along the bottom row
  painter.extendStroke(7.5, 4.5);  // up the right column
  EXPECT_TRUE(painter.stroking());
  EXPECT_TRUE(painter.endStroke());
  EXPECT_FALSE(painter.stroking());
  EXPECT_EQ(picture(painter.plane()),
            ".......b\n"
            ".......b\n"
            ".......b\n"
            ".......b\n"
            "bbbbbbbb\n");
}

TEST(SeedPainter, FastDiagonalMoveLeavesNoGap) {
  // Two positions far apart: every column between them gets paint.
  const int32_t side = 40;
  SeedPainter painter(emptyPlane(side, side));
  painter.setRadius(0);
  painter.beginStroke(kObjectSeed, 0.5, 0.5);
  painter.extendStroke(side - 0.5, side * 0.5);
  painter.endStroke();
  for (int32_t x = 0; x < side; ++x) {
    int painted = 0;
    for (int32_t y = 0; y < side; ++y) painted += painter.plane()->pixels[x + side * y] == kObjectSeed;
    EXPECT_GE(painted, 1) << "column " << x;
    EXPECT_LE(painted, 2) << "column " << x;
  }
}

TEST(SeedPainter, StrokesOutsideThePlaneAreClipped) {
  const struct {
    const char* name;
    double x0, y0, x1, y1;
    const char* expected;
  } cases[] = {
      {"across from far left to far right", -1e9, 1.5, 1e9, 1.5, "....\noooo\n....\n"},
      {"brush over the corner", -0.5, -0.5, -0.5, -0.5, "....\n....\no...\n"},
      {"entirely outside", 10.5, 10.5, 20.5, 10.5, "....\n....\n....\n"},
      {"not a number", std::nan(""), 1.5, 2.5, 1.5, "....\n....\n....\n"},
      {"infinite", -INFINITY, 1.5, 2.5, 1.5, "....\n....\n....\n"},
  };
  for (const auto& c : cases) {
    SeedPainter painter(emptyPlane(4, 3));
    painter.setRadius(0);
    if (c.name == std::string("brush over the corner")) painter.setRadius(1);
    painter.beginStroke(kObjectSeed, c.x0, c.y0);
    painter.extendStroke(c.x1, c.y1);
    const bool changed = painter.endStroke();
    EXPECT_EQ(picture(painter.plane()), c.expected) << c.name;
    EXPECT_EQ(changed, std::string(c.expected).find('o') != std::string::npos) << c.name;
  }
}

TEST(SeedPainter, UndoRestoresStrokeByStroke) {
  SeedPainter painter(emptyPlane(5, 3));
  painter.setRadius(0);
  const uint64_t start = painter.revision();
  EXPECT_FALSE(painter.undo());

  painter.beginStroke(kObjectSeed, 0.5, 1.5);
  painter.extendStroke(3.5, 1.5);
  painter.endStroke();
  const std::string afterObject = picture(painter.plane());
  EXPECT_EQ(afterObject, ".....\noooo.\n.....\n");
  const uint64_t objectRevision = painter.revision();
  EXPECT_NE(objectRevision, start);

  // Crosses the object stroke and paints one of its pixels twice.
  painter.beginStroke(kBackgroundSeed, 2.5, 0.5);
  painter.extendStroke(2.5, 2.5);
  painter.extendStroke(2.5, 1.5);
  painter.endStroke();
  EXPECT_EQ(picture(painter.plane()), "..b..\noobo.\n..b..\n");

  // A stroke that changes nothing is not a step of its own.
  painter.beginStroke(kBackgroundSeed, 2.5, 1.5);
  EXPECT_FALSE(painter.endStroke());

  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), afterObject);
  EXPECT_NE(painter.revision(), objectRevision);
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), ".....\n.....\n.....\n");
  EXPECT_FALSE(painter.undo());
}

TEST(SeedPainter, ErasingIsUndoneLikePainting) {
  ImagePtr start = plane(3, 1, {kObjectSeed, kBackgroundSeed, kObjectSeed});
  Image* seeds = createImage(IMAGE_LUMINANCE, 3, 1);
  std::memcpy(seeds->pixels, start->pixels, 3);
  SeedPainter painter(seeds);
  painter.setRadius(0);
  painter.beginStroke(kNoSeed, 0.5, 0.5);
  painter.extendStroke(1.5, 0.5);
  EXPECT_TRUE(painter.endStroke());
  EXPECT_EQ(picture(painter.plane()), "..o\n");
  // No undo while a stroke is in progress.
  painter.beginStroke(kObjectSeed, 0.5, 0.5);
  EXPECT_FALSE(painter.undo());
  painter.endStroke();
  EXPECT_TRUE(painter.undo());
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), "obo\n");
}

TEST(SeedPainter, RadiusStaysInRange) {
  SeedPainter painter(emptyPlane(1, 1));
  EXPECT_EQ(painter.radius(), kDefaultBrushRadius);
  const struct {
    int32_t asked, kept;
  } cases[] = {{5, 5}, {0, 0}, {-1, 0}, {kMaxBrushRadius, kMaxBrushRadius},
               {kMaxBrushRadius + 1, kMaxBrushRadius}, {INT32_MIN, 0}, {INT32_MAX, kMaxBrushRadius}};
  for (const auto& c : cases) {
    painter.setRadius(c.asked);
    EXPECT_EQ(painter.radius(), c.kept) << c.asked;
  }
}

TEST(SeedPlane, NormalizingKeepsOnlyTheTwoSeedValues) {
  ImagePtr seeds = plane(7, 1, {0, 1, 127, 128, 129, 254, 255});
  normalizeSeeds(seeds.get());
  EXPECT_EQ(std::vector<uint8_t>(seeds->pixels, seeds->pixels + 7),
            (std::vector<uint8_t>{0, 0, 0, 128, 0, 0, 255}));
}

TEST(SeedPlane, SeedImageHoldsThePlaneInRed) {
  ImagePtr seeds = plane(3, 2, {255, 128, 0, 0, 255, 128});
  ImagePtr image(makeSeedImage(seeds.get()));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->type, IMAGE_RGB);
  EXPECT_EQ(image->width, 3);
  EXPECT_EQ(image->height, 2);
  EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 18),
            (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 128, 0, 0}));
}

}  // namespace
