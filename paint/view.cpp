/*
 * Converts between window and image positions with functions that keep no state, and draws the
 * brush pointer. fitView places the image in whole pixels, and fitZoom turns that rectangle into a
 * continuous scale and offset, which steppedScale and zoomAround then change for zooming. Window y
 * grows down and image y up, so the conversions flip y through the image height. brushCursor uses
 * the same scale, so the ring matches what a stroke covers on screen.
 */
#include "paint/view.h"

#include <algorithm>
#include <cmath>

double initialScale(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth,
                    int32_t areaHeight) {
  // At least 1, so that the scale stays positive on an area smaller than the margin: 10 - 48
  // becomes 1, and an image 4 wide gets 0.25.
  const double roomX = std::max(1, areaWidth - kFrameMargin);
  const double roomY = std::max(1, areaHeight - kFrameMargin);
  return std::min({1.0, roomX / imageWidth, roomY / imageHeight});
}

View fitView(int32_t imageWidth, int32_t imageHeight, int32_t windowWidth, int32_t windowHeight) {
  windowWidth = std::max(windowWidth, 1);
  windowHeight = std::max(windowHeight, 1);
  View view;
  // Compare the proportions in 64 bits: whichever side binds sets the scale.
  if (int64_t{windowWidth} * imageHeight <= int64_t{windowHeight} * imageWidth) {
    view.width = windowWidth;
    // Adding half the divisor rounds to nearest: 3x2 in 4x4 gives (2 * 4 + 1) / 3 = 3. For 1000x1
    // in 10x10 the division gives 0, which is raised to 1.
    view.height = int32_t(std::max<int64_t>(
        1, (int64_t{imageHeight} * windowWidth + imageWidth / 2) / imageWidth));
  } else {
    view.height = windowHeight;
    view.width = int32_t(std::max<int64_t>(
        1, (int64_t{imageWidth} * windowHeight + imageHeight / 2) / imageHeight));
  }
  view.width = std::min(view.width, windowWidth);
  view.height = std::min(view.height, windowHeight);
  view.left = (windowWidth - view.width) / 2;
  view.top = (windowHeight - view.height) / 2;
  return view;
}

void windowToImage(const View& view, int32_t imageWidth, int32_t imageHeight, double x, double y,
                   double* imageX, double* imageY) {
  *imageX = (x + 0.5 - view.left) * imageWidth / view.width;
  // For y = 15 in a view 60 high of an image 120 high, 15.5 * 120 / 60 is 31 from the top, so 89
  // from the bottom. Nothing is clamped: a pointer outside the view gives a position outside the
  // image.
  const double fromTop = (y + 0.5 - view.top) * imageHeight / view.height;
  *imageY = imageHeight - fromTop;
}

Zoom fitZoom(int32_t imageWidth, int32_t imageHeight, int32_t windowWidth, int32_t windowHeight) {
  const View view = fitView(imageWidth, imageHeight, windowWidth, windowHeight);
  Zoom zoom;
  // The binding side's scale: the other side is rounded to whole pixels.
  const bool widthBinds = int64_t{std::max(windowWidth, 1)} * imageHeight <=
                          int64_t{std::max(windowHeight, 1)} * imageWidth;
  // The test above must stay the same as fitView's. For 16448x256 in 400x100 the height is cut to
  // 6, and 6 / 256 would be a slightly smaller scale than the true 400 / 16448.
  zoom.scale = widthBinds ? double(view.width) / imageWidth : double(view.height) / imageHeight;
  zoom.left = view.left;
  zoom.top = view.top;
  return zoom;
}

double steppedScale(double scale, int steps) {
  // The step index of `scale`, rounded away from the direction of travel so
  // that a scale between two steps goes to the next one.
  const double at = std::log2(scale) * kZoomStepsPerDoubling;
  // Scale 0.3 has index -3.47: one step in goes from -4 to -3 (0.354), one step out from -3 to -4
  // (0.25). The 1e-9 absorbs rounding in log2; without it, an index computed just below a whole
  // step would floor to the step before, and zooming in would not move.
  const double index = steps > 0 ? std::floor(at + 1e-9) + steps : std::ceil(at - 1e-9) + steps;
  // One limit serves both ends only because kLeastZoom is the reciprocal of kMostZoom.
  const double limit = std::log2(kMostZoom) * kZoomStepsPerDoubling;
  return std::exp2(std::clamp(index, -limit, limit) / kZoomStepsPerDoubling);
}

Zoom zoomAround(const Zoom& zoom, double scale, double x, double y) {
  Zoom to;
  to.scale = scale;
  // The distance from the corner to the fixed point grows with the scale: from left 13.25 and
  // scale 0.75 to 3 around x = 50.5, 37.25 becomes 149 and left becomes -98.5.
  to.left = x - (x - zoom.left) * (scale / zoom.scale);
  to.top = y - (y - zoom.top) * (scale / zoom.scale);
  return to;
}

// No half pixel is added here, unlike in the View version: a caller that means a pixel's centre
// passes 50.5, not 50.
void windowToImage(const Zoom& zoom, int32_t imageHeight, double x, double y, double* imageX,
                   double* imageY) {
  *imageX = (x - zoom.left) / zoom.scale;
  *imageY = imageHeight - (y - zoom.top) / zoom.scale;
}

void imageToWindow(const Zoom& zoom, int32_t imageHeight, double imageX, double imageY, double* x,
                   double* y) {
  *x = zoom.left + imageX * zoom.scale;
  *y = zoom.top + (imageHeight - imageY) * zoom.scale;
}

CursorPicture brushCursor(int32_t radius, double scale) {
  CursorPicture picture;
  const double ring = (double(radius) + 0.5) * scale;
  // The white ring's outer edge lies one pixel beyond the brush's edge.
  const int half = int(std::ceil(ring)) + 1;
  const int side = 2 * half + 1;
  // Radius 62 at scale 2 gives a ring of 125 and a side of 253, which fits; radius 63 gives 257
  // and returns the empty picture.
  if (!(ring > 0) || side > kMaxCursorSide) return picture;
  picture.width = picture.height = side;
  picture.hotX = picture.hotY = half;
  picture.rgba.assign(size_t(side) * size_t(side) * 4, 0);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      // Distance of the pixel's centre from the brush's edge.
      const double d = std::hypot(x - half, y - half) - ring;
      uint8_t* p = picture.rgba.data() + (size_t(y) * size_t(side) + size_t(x)) * 4;
      uint8_t value = 0;
      bool on = false;
      if (d >= 0 && d < 1) {
        value = 255, on = true;
      } else if (d >= -1 && d < 0) {
        // The value stays 0, so this pixel is opaque black, while pixels outside both rings keep
        // alpha 0.
        on = true;
      }
      // Set after the rings, because a small ring can cover the centre: radius 3 at scale 0.25
      // would otherwise paint it black.
      if (x == half && y == half) value = 255, on = true;
      if (on) p[0] = p[1] = p[2] = value, p[3] = 255;
    }
  }
  return picture;
}
