// Writes the bundled example: a shaded ball on a textured, noisy background
// (example.bmp) and its seed image (example_seeds.bmp: red 255 on the ball,
// red 128 on the background, 0 elsewhere).
//
// Usage: make_example OUTPUT_FOLDER
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "image/image.h"
#include "image/image_io.h"

namespace {

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;

// Deterministic noise, the same on every machine.
uint32_t noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

uint8_t clampByte(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Inside the ball: centre (88, 64), radii 42 and 34; y counts from the bottom.
double ballDistance(int32_t x, int32_t y) {
  const double dx = (x - 88) / 42.0;
  const double dy = (y - 64) / 34.0;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_example OUTPUT_FOLDER\n");
    return 1;
  }
  const std::string folder = argv[1];
  Image* picture = createImage(IMAGE_RGBA, kWidth, kHeight);
  Image* seeds = createImage(IMAGE_RGBA, kWidth, kHeight);
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) {
      uint8_t* p = picture->pixels + 4 * (x + kWidth * y);
      uint8_t* s = seeds->pixels + 4 * (x + kWidth * y);
      const int grain = int(noise(uint32_t(x), uint32_t(y)) % 31) - 15;
      const double d = ballDistance(x, y);
      if (d <= 1.0) {
        // Lit from the upper left: brighter towards (70, 80).
        const double lx = (x - 70) / 60.0, ly = (y - 80) / 60.0;
        const int light = int(245 - 50 * std::sqrt(lx * lx + ly * ly));
        p[0] = clampByte(light + grain);
        p[1] = clampByte(light * 3 / 5 + grain);
        p[2] = clampByte(light / 4 + grain);
      } else {
        // Diagonal stripes of cloth under the noise.
        const int stripe = ((x + y) / 6) % 2 == 0 ? 60 : 90;
        p[0] = clampByte(stripe / 2 + grain);
        p[1] = clampByte(stripe + grain);
        p[2] = clampByte(stripe + 30 + grain);
      }
      p[3] = 255;
      // A stroke across the ball, and a frame just inside the border.
      const bool objectStroke = std::abs(y - 64) <= 1 && x >= 70 && x <= 110;
      const bool backgroundStroke = x == 4 || y == 4 || x == kWidth - 5 || y == kHeight - 5;
      s[0] = objectStroke ? 255 : backgroundStroke ? 128 : 0;
      s[1] = 0;
      s[2] = 0;
      s[3] = 255;
    }
  }
  const int a = saveImage((folder + "/example.bmp").c_str(), picture);
  const int b = saveImage((folder + "/example_seeds.bmp").c_str(), seeds);
  freeImage(picture);
  freeImage(seeds);
  if (a != 0 || b != 0) {
    std::fprintf(stderr, "make_example: cannot write into %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
