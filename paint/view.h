// Where the image sits in the window, and which image position lies under
// the pointer.
#ifndef MIRTEL_PAINT_VIEW_H_
#define MIRTEL_PAINT_VIEW_H_

#include <cstdint>
#include <vector>

// Room left around the window for its frame and title bar when the first
// window size is chosen.
constexpr int32_t kFrameMargin = 48;

// The scale of the first window: 1 when the image fits the screen area less
// the frame margin, else the largest scale at which it does.
double initialScale(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth,
                    int32_t areaHeight);

// The image's rectangle in a window: whole pixels, from the window's
// top-left corner, as large as fits with the image's proportions, centred.
struct View {
  int32_t left = 0;
  int32_t top = 0;
  int32_t width = 1;
  int32_t height = 1;
};

// The view of an image in a window of the given size (each side at least
// 1 pixel is assumed of the image; a window side below 1 counts as 1).
View fitView(int32_t imageWidth, int32_t imageHeight, int32_t windowWidth, int32_t windowHeight);

// The image position (in image pixels, y up from the bottom edge, as the
// seed painter takes it) under the window pixel (x, y), counted from the
// window's top-left corner. The pointer is taken at the centre of its pixel.
void windowToImage(const View& view, int32_t imageWidth, int32_t imageHeight, double x, double y,
                   double* imageX, double* imageY);

// Zoom and pan: the image drawn at `scale` window pixels per image pixel
// with its top-left corner at window position (left, top). Window positions
// are continuous: pixel (x, y) covers [x, x+1) x [y, y+1).
struct Zoom {
  double scale = 1.0;
  double left = 0.0;
  double top = 0.0;
};

// Wheel steps zoom by a factor of the square root of two, from 1/32 to 32.
constexpr int kZoomStepsPerDoubling = 2;
constexpr double kLeastZoom = 1.0 / 32;
constexpr double kMostZoom = 32.0;

// The zoom that shows fitView's rectangle.
Zoom fitZoom(int32_t imageWidth, int32_t imageHeight, int32_t windowWidth, int32_t windowHeight);

// The next zoom step in (steps > 0) or out from `scale`, snapped to the
// powers of the step factor and kept within the least and most zoom.
double steppedScale(double scale, int steps);

// `zoom` at `scale`, with the image point at window position (x, y) kept
// where it is.
Zoom zoomAround(const Zoom& zoom, double scale, double x, double y);

// The image position (y up from the bottom edge) at window position (x, y),
// and back.
void windowToImage(const Zoom& zoom, int32_t imageHeight, double x, double y, double* imageX,
                   double* imageY);
void imageToWindow(const Zoom& zoom, int32_t imageHeight, double imageX, double imageY, double* x,
                   double* y);

// The pointer's picture: the brush's outline at the zoom, so that a user
// sees what a stroke will cover. RGBA rows from the top, the hot spot at
// (hotX, hotY), the brush's centre. A white ring with a black ring inside
// it (seen on light and dark pictures) of radius (radius + 0.5) * scale
// window pixels, and a dot at the centre. Empty (width 0) when the ring
// would be wider than kMaxCursorSide: the caller shows a crosshair instead.
struct CursorPicture {
  int width = 0;
  int height = 0;
  int hotX = 0;
  int hotY = 0;
  std::vector<uint8_t> rgba;
};
constexpr int kMaxCursorSide = 256;
CursorPicture brushCursor(int32_t radius, double scale);

#endif  // MIRTEL_PAINT_VIEW_H_
