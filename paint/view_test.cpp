#include "paint/view.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(InitialScale, OneWhenTheImageFitsElseTheLargestThatDoes) {
  const struct {
    int32_t imageWidth, imageHeight, areaWidth, areaHeight;
    double scale;
  } cases[] = {
      {160, 120, 1920, 1080, 1.0},
      {1920 - kFrameMargin, 1080 - kFrameMargin, 1920, 1080, 1.0},
      {3744, 1000, 1920, 1080, 0.5},               // width binds
      {1000, 2064, 1920, 1080, 0.5},               // height binds
      {1, 1, 10, 10, 1.0},                         // area smaller than the margin
      {4, 4, 10, 10, 0.25},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(initialScale(c.imageWidth, c.imageHeight, c.areaWidth, c.areaHeight), c.scale)
        << c.imageWidth << "x" << c.imageHeight << " in " << c.areaWidth << "x" << c.areaHeight;
  }
}

TEST(FitView, LargestCentredRectangleWithTheImagesProportions) {
  const struct {
    int32_t imageWidth, imageHeight, windowWidth, windowHeight;
    View view;
  } cases[] = {
      {160, 120, 160, 120, {0, 0, 160, 120}},
      {160, 120, 80, 60, {0, 0, 80, 60}},
      {160, 120, 200, 120, {20, 0, 160, 120}},   // wide window: bars left and right
      {160, 120, 160, 200, {0, 40, 160, 120}},   // tall window: bars above and below
      {160, 120, 320, 240, {0, 0, 320, 240}},    // larger than the image
      {3, 2, 4, 4, {0, 0, 4, 3}},                // 2.67 rounds to 3; the odd row goes below
      {1000, 1, 10, 10, {0, 4, 10, 1}},          // never thinner than a pixel
      {160, 120, 0, -5, {0, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const View v = fitView(c.imageWidth, c.imageHeight, c.windowWidth, c.windowHeight);
    EXPECT_EQ(v.left, c.view.left) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(v.top, c.view.top) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(v.width, c.view.width) << c.windowWidth << "x" << c.windowHeight;
    EXPECT_EQ(v.height, c.view.height) << c.windowWidth << "x" << c.windowHeight;
  }
}

TEST(WindowToImage, ThePointerPixelsCentreInImagePixelsFromTheBottom) {
  const int32_t width = 160, height = 120;
  const struct {
    View view;
    double x, y;
    double imageX, imageY;
  } cases[] = {
      {{0, 0, 160, 120}, 0, 0, 0.5, 119.5},        // top-left pixel
      {{0, 0, 160, 120}, 159, 119, 159.5, 0.5},    // bottom-right pixel
      {{0, 0, 160, 120}, 40, 30, 40.5, 89.5},
      {{0, 0, 80, 60}, 20, 15, 41.0, 89.0},        // half size: two image pixels a step
      {{0, 0, 80, 60}, 0, 0, 1.0, 119.0},
      {{20, 10, 160, 120}, 60, 40, 40.5, 89.5},    // shifted by the bars
      {{0, 0, 160, 120}, -3, 130, -2.5, -10.5},    // outside the image stays outside
  };
  for (const auto& c : cases) {
    double x = 0, y = 0;
    windowToImage(c.view, width, height, c.x, c.y, &x, &y);
    EXPECT_DOUBLE_EQ(x, c.imageX) << c.x << "," << c.y << " in view of width " << c.view.width;
    EXPECT_DOUBLE_EQ(y, c.imageY) << c.x << "," << c.y << " in view of width " << c.view.width;
  }
}

TEST(Zoom, FitShowsFitViewsRectangle) {
  const Zoom zoom = fitZoom(16448, 256, 400, 100);  // width binds, height rounded
  EXPECT_DOUBLE_EQ(zoom.scale, 400.0 / 16448);
  EXPECT_EQ(zoom.left, 0);
  EXPECT_EQ(zoom.top, 47);
  const Zoom tall = fitZoom(160, 120, 80, 200);
  EXPECT_DOUBLE_EQ(tall.scale, 0.5);
  EXPECT_EQ(tall.top, 70);
}

TEST(Zoom, StepsArePowersOfTheSquareRootOfTwoWithinTheRange) {
  const struct {
    double scale;
    int steps;
    double expected;
  } cases[] = {
      {1.0, 1, std::sqrt(2.0)}, {1.0, 2, 2.0},  {1.0, -2, 0.5},
      {0.3, 1, std::sqrt(0.5) / 2},  // between steps: the next one up
      {0.3, -1, 0.25},           // and down
      {32.0, 1, 32.0},  {1.0 / 32, -1, 1.0 / 32}, {1000.0, -1, 32.0},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(steppedScale(c.scale, c.steps), c.expected, 1e-12) << c.scale << " " << c.steps;
  }
  // Two steps in from 1 give exactly 2, one at a time too.
  EXPECT_EQ(steppedScale(steppedScale(1.0, 1), 1), 2.0);
}

TEST(Zoom, KeepsThePointUnderThePointerAndMapsBothWays) {
  Zoom zoom;
  zoom.scale = 0.75;
  zoom.left = 13.25;
  zoom.top = -40;
  double x = 0, y = 0;
  windowToImage(zoom, 100, 50.5, 20.5, &x, &y);
  const Zoom in = zoomAround(zoom, 3.0, 50.5, 20.5);
  double x2 = 0, y2 = 0;
  windowToImage(in, 100, 50.5, 20.5, &x2, &y2);
  EXPECT_NEAR(x2, x, 1e-12);
  EXPECT_NEAR(y2, y, 1e-12);
  double wx = 0, wy = 0;
  imageToWindow(in, 100, x2, y2, &wx, &wy);
  EXPECT_NEAR(wx, 50.5, 1e-12);
  EXPECT_NEAR(wy, 20.5, 1e-12);
  // Window y grows down, image y up.
  windowToImage(in, 100, in.left, in.top, &x, &y);
  EXPECT_DOUBLE_EQ(x, 0);
  EXPECT_DOUBLE_EQ(y, 100);
}

}  // namespace

TEST(BrushCursor, RingsAtTheBrushEdgeAtTheZoomADotInTheMiddle) {
  struct Case {
    int32_t radius;
    double scale;
  };
  for (const Case& c : {Case{0, 1.0}, Case{3, 0.25}, Case{3, 4.0}, Case{10, 1.5}, Case{200, 0.5}}) {
    SCOPED_TRACE(testing::Message() << "radius " << c.radius << " scale " << c.scale);
    const CursorPicture p = brushCursor(c.radius, c.scale);
    ASSERT_GT(p.width, 0);
    ASSERT_EQ(p.rgba.size(), size_t(p.width) * size_t(p.height) * 4);
    ASSERT_EQ(p.hotX, p.width / 2);
    ASSERT_EQ(p.hotY, p.height / 2);
    const double ring = (c.radius + 0.5) * c.scale;
    auto at = [&](int x, int y) { return p.rgba.data() + (size_t(y) * size_t(p.width) + size_t(x)) * 4; };
    EXPECT_EQ(at(p.hotX, p.hotY)[0], 255);
    EXPECT_EQ(at(p.hotX, p.hotY)[3], 255);
    for (int y = 0; y < p.height; ++y) {
      for (int x = 0; x < p.width; ++x) {
        if (x == p.hotX && y == p.hotY) continue;
        const double d = std::hypot(x - p.hotX, y - p.hotY) - ring;
        const uint8_t* q = at(x, y);
        const uint8_t expected = d >= 0 && d < 1 ? 255 : 0;  // else black or clear
        EXPECT_EQ(q[3], d >= -1 && d < 1 ? 255 : 0) << x << "," << y;
        EXPECT_EQ(q[0], expected) << x << "," << y;
      }
    }
    // The white ring reaches the brush's edge along both axes.
    const int edge = int(std::ceil(ring));
    EXPECT_EQ(at(p.hotX + edge, p.hotY)[0], 255);
    EXPECT_EQ(at(p.hotX, p.hotY - edge)[0], 255);
  }
  // Wider than a pointer can be: the caller shows a crosshair.
  EXPECT_EQ(brushCursor(200, 32.0).width, 0);
  EXPECT_EQ(brushCursor(63, 2.0).width, 0);
  EXPECT_EQ(brushCursor(62, 2.0).width, 253);
}
