/*
 * Checks the painter and the two plane functions on planes small enough to compare as text.
 * emptyPlane() supplies a cleared plane that the painter then owns, and picture() turns the result
 * into lines with the top row first, so expected strings look like the image while y in the calls
 * counts from the bottom. Positions such as 2.5 are pixel centres, and radius 0 keeps lines thin
 * enough to predict by hand. The history tests run as one sequence, where later expectations
 * depend on the steps left by earlier calls.
 */
#include "paint/seed_painter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "image/test_images.h"

namespace {

// The caller does not free the result when it goes to a SeedPainter, whose destructor does that.
Image* emptyPlane(int32_t width, int32_t height) {
  Image* plane = createImage(IMAGE_LUMINANCE, width, height);
  std::memset(plane->pixels, 0, size_t(width) * size_t(height));
  return plane;
}

// The plane as text, top row first: '.' nothing, 'o' object, 'b' background.
std::string picture(const Image* plane) {
  std::string text;
  // Row 0 is the bottom one, so counting down puts the top row on the first line.
  for (int32_t y = plane->height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < plane->width; ++x) {
      const uint8_t v = plane->pixels[x + plane->width * y];
      // A '?' shows up for a value that is none of the three, so a stray byte fails the comparison
      // instead of passing as empty.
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
    // The centre of pixel (2, 2), the middle of the plane, so the brush shape appears whole and
    // symmetric. For radius 1 the diagonal neighbours lie at squared distance 2, within 1.5
    // squared = 2.25, which fills the square.
    painter.beginStroke(kObjectSeed, 2.5, 2.5);
    EXPECT_TRUE(painter.endStroke());
    EXPECT_EQ(picture(painter.plane()), c.expected) << "radius " << c.radius;
  }
}

TEST(SeedPainter, StrokeFollowsStraightLinesBetweenPositions) {
  SeedPainter painter(emptyPlane(8, 5));
  painter.setRadius(0);
  painter.beginStroke(kBackgroundSeed, 0.5, 0.5);
  // Both extensions share the corner pixel (7, 0). The second starts where the first ended, not at
  // the beginning of the stroke.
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
  // The line climbs 19.5 over 39 columns, a slope of one half. In even columns it passes through a
  // pixel centre and paints one pixel; in odd ones it runs midway between two centres, each about
  // 0.447 away and so within the reach of 0.5, and paints both. Hence one or two per column.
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
    // Radius 0 reaches 0.5 and would miss the plane from (-0.5, -0.5). With radius 1 the centre of
    // pixel (0, 0) is at squared distance 2, within 2.25, while the next pixel along the row is at
    // 5.
    if (c.name == std::string("brush over the corner")) painter.setRadius(1);
    painter.beginStroke(kObjectSeed, c.x0, c.y0);
    // In the last two cases this position is finite, yet nothing is painted: the segment starts
    // from the unusable first position, and paintSegment() rejects it as a whole.
    painter.extendStroke(c.x1, c.y1);
    const bool changed = painter.endStroke();
    EXPECT_EQ(picture(painter.plane()), c.expected) << c.name;
    // The return value must agree with the picture: true exactly when the expected text contains a
    // painted pixel.
    EXPECT_EQ(changed, std::string(c.expected).find('o') != std::string::npos) << c.name;
  }
}

TEST(SeedPainter, UndoRestoresStrokeByStroke) {
  SeedPainter painter(emptyPlane(5, 3));
  painter.setRadius(0);
  // Later comparisons ask just whether the revision differs, not by how much, since it counts
  // single pixels while painting.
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
  // Had this been stored as a step, the first undo() below would use it up and leave the
  // background stroke standing.
  EXPECT_FALSE(painter.endStroke());

  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), afterObject);
  // The pixels equal those seen at objectRevision, but the number does not return to its old
  // value.
  EXPECT_NE(painter.revision(), objectRevision);
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), ".....\n.....\n.....\n");
  EXPECT_FALSE(painter.undo());
}

TEST(SeedPainter, ErasingIsUndoneLikePainting) {
  ImagePtr start = plane(3, 1, {kObjectSeed, kBackgroundSeed, kObjectSeed});
  Image* seeds = createImage(IMAGE_LUMINANCE, 3, 1);
  // Copied into a second image because the painter frees the plane it receives, while `start`
  // keeps ownership of its own.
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
  // Two steps are on the stack: the dot just painted over an erased pixel, then the erasing
  // stroke, whose records hold the different values of the two pixels it removed.
  EXPECT_TRUE(painter.undo());
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), "obo\n");
}

TEST(SeedPainter, RedoRepaintsWhatUndoTookBackUntilANewStroke) {
  SeedPainter painter(emptyPlane(5, 3));
  painter.setRadius(0);
  // Nothing has been undone yet.
  EXPECT_FALSE(painter.redo());
  painter.beginStroke(kObjectSeed, 0.5, 1.5);
  painter.extendStroke(3.5, 1.5);
  painter.endStroke();
  painter.beginStroke(kBackgroundSeed, 2.5, 0.5);
  painter.extendStroke(2.5, 2.5);
  painter.endStroke();
  const std::string both = picture(painter.plane());
  EXPECT_EQ(both, "..b..\noobo.\n..b..\n");
  EXPECT_TRUE(painter.undo());
  EXPECT_TRUE(painter.undo());
  // Steps return in the order they were painted: the object row first, then the background column
  // that crosses it.
  EXPECT_TRUE(painter.redo());
  EXPECT_EQ(picture(painter.plane()), ".....\noooo.\n.....\n");
  const uint64_t revision = painter.revision();
  EXPECT_TRUE(painter.redo());
  EXPECT_NE(painter.revision(), revision);
  EXPECT_EQ(picture(painter.plane()), both);
  EXPECT_FALSE(painter.redo());
  // A new stroke after an undo forgets what was undone.
  EXPECT_TRUE(painter.undo());
  painter.beginStroke(kObjectSeed, 4.5, 2.5);
  // The step is recorded here, and that is what empties the undone list; painting alone has not
  // done so yet.
  painter.endStroke();
  EXPECT_FALSE(painter.redo());
  EXPECT_EQ(picture(painter.plane()), "....o\noooo.\n.....\n");
}

TEST(SeedPainter, ClearAndRectangleAreOneStepEach) {
  SeedPainter painter(emptyPlane(6, 4));
  painter.setRadius(0);
  EXPECT_FALSE(painter.clear());  // nothing to clear
  painter.beginStroke(kObjectSeed, 2.5, 1.5);
  painter.endStroke();
  const std::string dot = "......\n......\n..o...\n......\n";
  ASSERT_EQ(picture(painter.plane()), dot);
  EXPECT_TRUE(painter.clear());
  EXPECT_EQ(picture(painter.plane()), "......\n......\n......\n......\n");
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), dot);
  // The same stored plane is swapped in and out again, which leaves the dot in place for the fills
  // below.
  EXPECT_TRUE(painter.redo());
  EXPECT_TRUE(painter.undo());

  // Centres within [1.2, 4.5] x [0.6, 2.5] stay: columns 1-4 (1.5 .. 3.5,
  // 4.5 on the edge), rows 1 and 2 (0.5 is outside).
  EXPECT_TRUE(painter.fillOutside(4.5, 0.6, 1.2, 2.5, kBackgroundSeed));
  EXPECT_EQ(picture(painter.plane()), "bbbbbb\nb....b\nb.o..b\nbbbbbb\n");
  EXPECT_FALSE(painter.fillOutside(4.5, 0.6, 1.2, 2.5, kBackgroundSeed));  // no change
  EXPECT_TRUE(painter.undo());
  EXPECT_EQ(picture(painter.plane()), dot);
  // A rectangle off the plane leaves nothing inside; one over all of it nothing outside.
  EXPECT_TRUE(painter.fillOutside(-5, -5, -1, -1, kBackgroundSeed));
  EXPECT_EQ(picture(painter.plane()), "bbbbbb\nbbbbbb\nbbbbbb\nbbbbbb\n");
  EXPECT_TRUE(painter.undo());
  // The clamped range is columns 0 to 5 and rows 0 to 3, so zero bytes are written on either side.
  EXPECT_FALSE(painter.fillOutside(-5, -5, 50, 50, kBackgroundSeed));
  EXPECT_FALSE(painter.fillOutside(NAN, 0, 1, 1, kBackgroundSeed));

  // A rectangle right after a rectangle replaces it; after a stroke it adds.
  EXPECT_TRUE(painter.replaceOutside(-5, -5, -1, -1, kBackgroundSeed));
  // Without the undo first, the dot would stay lost: the previous fill had painted over the whole
  // plane, the inside of this rectangle included.
  EXPECT_TRUE(painter.replaceOutside(4.5, 0.6, 1.2, 2.5, kBackgroundSeed));
  EXPECT_EQ(picture(painter.plane()), "bbbbbb\nb....b\nb.o..b\nbbbbbb\n");
  EXPECT_TRUE(painter.undo());  // back to before the first
  EXPECT_EQ(picture(painter.plane()), dot);
  EXPECT_TRUE(painter.replaceOutside(4.5, 0.6, 1.2, 2.5, kBackgroundSeed));
  painter.beginStroke(kObjectSeed, 3.5, 2.5);
  painter.endStroke();
  // The last step is now a stroke, so nothing is taken back. From 1.6 to 2.5 just row 2 stays
  // inside, since ceil(1.1) = 2 and floor(2.0) = 2, and the dot in row 1 is painted over.
  EXPECT_TRUE(painter.replaceOutside(4.5, 1.6, 1.2, 2.5, kBackgroundSeed));
  EXPECT_EQ(picture(painter.plane()), "bbbbbb\nb..o.b\nbbbbbb\nbbbbbb\n");
  // A rectangle that changes nothing still takes the last one away.
  EXPECT_TRUE(painter.undo());
  // The stroke is gone as well, which leaves the earlier rectangle as the last step for the next
  // call to replace.
  EXPECT_TRUE(painter.undo());
  EXPECT_TRUE(painter.replaceOutside(-5, -5, 50, 50, kBackgroundSeed));
  EXPECT_EQ(picture(painter.plane()), dot);
  // Now the last step is the first stroke, not a fill, so there is nothing to take back and
  // nothing to paint.
  EXPECT_FALSE(painter.replaceOutside(-5, -5, 50, 50, kBackgroundSeed));
  EXPECT_FALSE(painter.replaceOutside(NAN, 0, 1, 1, kBackgroundSeed));
}

TEST(SeedPainter, DirtyRectangleHoldsEveryChange) {
  SeedPainter painter(emptyPlane(20, 10));
  EXPECT_EQ(painter.takeDirty().width, 0);
  painter.setRadius(1);
  // The stroke paints x 4..9, y 4..7; the rectangle holds them with at most
  // a pixel to spare on each side.
  const auto holdsTheStroke = [](const SeedPainter::Rect& rect) {
    return rect.x <= 4 && rect.x >= 3 && rect.y <= 4 && rect.y >= 3 &&
           rect.x + rect.width >= 10 && rect.x + rect.width <= 11 &&
           rect.y + rect.height >= 8 && rect.y + rect.height <= 9;
  };
  painter.beginStroke(kObjectSeed, 5.5, 5.5);
  painter.extendStroke(8.5, 6.5);
  ASSERT_EQ(picture(painter.plane()),
            "....................\n"
            "....................\n"
            ".......ooo..........\n"
            "....oooooo..........\n"
            "....oooooo..........\n"
            "....ooo.............\n"
            "....................\n"
            "....................\n"
            "....................\n"
            "....................\n");
  // The scanned box is x 3..10 and y 3..8, so the result is 3,3 8x6: one pixel to spare on each
  // side.
  SeedPainter::Rect rect = painter.takeDirty();
  EXPECT_TRUE(holdsTheStroke(rect)) << rect.x << "," << rect.y << " " << rect.width << "x"
                                    << rect.height;
  EXPECT_EQ(painter.takeDirty().width, 0);  // taken
  painter.endStroke();
  painter.undo();
  // undo() marks the recorded pixels one by one, so this rectangle is exact: 4,4 6x4.
  rect = painter.takeDirty();
  EXPECT_TRUE(holdsTheStroke(rect)) << rect.x << "," << rect.y << " " << rect.width << "x"
                                    << rect.height;
  painter.redo();
  painter.takeDirty();
  EXPECT_TRUE(painter.clear());
  rect = painter.takeDirty();
  // A whole-plane step marks the full plane, although the stroke it removed was far smaller.
  EXPECT_EQ(rect.width, 20);
  EXPECT_EQ(rect.height, 10);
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
  // Includes the direct neighbours of 128 and 255, so that rounding to the nearest seed value
  // would fail.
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
  // Three bytes a pixel with red first; the six plane values reappear in order at offsets 0, 3, 6,
  // 9, 12 and 15.
  EXPECT_EQ(std::vector<uint8_t>(image->pixels, image->pixels + 18),
            (std::vector<uint8_t>{255, 0, 0, 128, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 0, 128, 0, 0}));
}

}  // namespace
