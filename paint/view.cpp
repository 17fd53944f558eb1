#include "paint/view.h"

#include <algorithm>
#include <cmath>

double initialScale(int32_t imageWidth, int32_t imageHeight, int32_t areaWidth,
                    int32_t areaHeight) {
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
  const double fromTop = (y + 0.5 - view.top) * imageHeight / view.height;
  *imageY = imageHeight - fromTop;
}
