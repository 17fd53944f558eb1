#include "bench/photo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"

namespace {

struct Random : testsupport::Random {
  // Roughly normal with standard deviation `sd` (sum of four uniforms).
  double noise(double sd) {
    const double s = uniform() + uniform() + uniform() + uniform() - 2.0;
    return s * sd * 1.7320508075688772;  // the sum's deviation is 1/sqrt(3)
  }
};

uint8_t clampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return uint8_t(v);
}

// The object: a rotated ellipse, in pixels.
struct Ellipse {
  double cx, cy, a, b, cosT, sinT;
  // Normalised radial coordinate: < 1 inside, 1 on the outline.
  double radius(double x, double y, double* u, double* v) const {
    const double dx = x - cx, dy = y - cy;
    *u = (dx * cosT + dy * sinT) / a;
    *v = (-dx * sinT + dy * cosT) / b;
    return std::sqrt(*u * *u + *v * *v);
  }
};

Ellipse objectOf(int side) {
  const double t = 0.35;  // about 20 degrees
  return Ellipse{0.5 * side, 0.52 * side, 0.31 * side, 0.21 * side, std::cos(t), std::sin(t)};
}

}  // namespace

// A photograph-like picture: a shaded orange ellipse with a soft, slightly
// blurred outline on a textured, graded, noisy background.
Image* makePhoto(int side) {
  Image* image = createImage(IMAGE_RGBA, side, side);
  if (image == nullptr) return nullptr;
  Random random{{0x5EED0001ull + uint64_t(side)}};
  const Ellipse e = objectOf(side);
  const double edge = 1.5 * side / 1024.0 + 0.75;  // outline width in pixels
  const double s = side / 1024.0;                  // texture scales with size
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      double u, v;
      const double r = e.radius(x, y, &u, &v);
      // Object cover: 1 well inside, 0 outside, a ramp over `edge` pixels.
      const double distance = (r - 1.0) * e.b;  // roughly pixels from the outline
      double cover = 0.5 - distance / edge;
      cover = cover < 0 ? 0 : (cover > 1 ? 1 : cover);
      // Dome shading lit from the upper left.
      const double nz = r < 1 ? std::sqrt(1 - r * r) : 0;
      double light = -0.45 * u + 0.35 * v + 0.82 * nz;
      light = 0.3 + 0.7 * (light > 0 ? light : 0);
      const double objR = 215 * light + 20, objG = 130 * light + 15, objB = 60 * light + 10;
      // Background: a vertical grade, a woven texture and a few blotches.
      const double grade = 40.0 * y / side;
      const double weave = 14 * std::sin(x / (7.0 * s)) * std::cos(y / (11.0 * s)) +
                           9 * std::sin((x + 2 * y) / (29.0 * s));
      const double blotch = 18 * std::sin(x / (97.0 * s)) * std::sin(y / (83.0 * s));
      const double bgR = 70 + grade + weave + blotch, bgG = 95 + grade + weave - blotch,
                   bgB = 80 + 0.5 * grade + weave;
      const double n = random.noise(7.0);
      uint8_t* p = image->pixels + (size_t(y) * size_t(side) + size_t(x)) * 4;
      p[0] = clampByte(cover * objR + (1 - cover) * bgR + n);
      p[1] = clampByte(cover * objG + (1 - cover) * bgG + n + random.noise(3.0));
      p[2] = clampByte(cover * objB + (1 - cover) * bgB + n + random.noise(3.0));
      p[3] = 255;
    }
  }
  return image;
}

// Seeds as a user draws them: red 255 strokes inside the object, red 128
// strokes in the background, 0 elsewhere.
Image* makeSeeds(int side) {
  Image* seeds = createImage(IMAGE_RGBA, side, side);
  if (seeds == nullptr) return nullptr;
  const size_t n = size_t(side) * size_t(side);
  for (size_t i = 0; i < n; ++i) {
    uint8_t* p = seeds->pixels + i * 4;
    p[0] = p[1] = p[2] = 0;
    p[3] = 255;
  }
  const int half = 1 + side / 512;  // stroke half-width
  auto dot = [&](int cx, int cy, uint8_t value) {
    for (int y = cy - half; y <= cy + half; ++y) {
      for (int x = cx - half; x <= cx + half; ++x) {
        if (x >= 0 && y >= 0 && x < side && y < side) {
          seeds->pixels[(size_t(y) * size_t(side) + size_t(x)) * 4] = value;
        }
      }
    }
  };
  // Straight stroke between two points given as fractions of the side.
  auto stroke = [&](double fx0, double fy0, double fx1, double fy1, uint8_t value) {
    const double x0 = fx0 * side, y0 = fy0 * side, x1 = fx1 * side, y1 = fy1 * side;
    const int steps = 1 + int(std::fabs(x1 - x0) + std::fabs(y1 - y0));
    for (int k = 0; k <= steps; ++k) {
      const double t = double(k) / steps;
      dot(int(x0 + t * (x1 - x0)), int(y0 + t * (y1 - y0)), value);
    }
  };
  // Inside the ellipse (centre 0.5, 0.52, axes 0.31 x 0.21 turned 20 degrees).
  const Ellipse e = objectOf(side);
  auto inside = [&](double fu, double fv, double* fx, double* fy) {
    *fx = (e.cx + fu * e.a * e.cosT - fv * e.b * e.sinT) / side;
    *fy = (e.cy + fu * e.a * e.sinT + fv * e.b * e.cosT) / side;
  };
  double ax, ay, bx, by;
  inside(-0.7, 0.0, &ax, &ay);
  inside(0.7, 0.1, &bx, &by);
  stroke(ax, ay, bx, by, OBJECT_SEED);
  inside(0.0, -0.6, &ax, &ay);
  inside(-0.1, 0.6, &bx, &by);
  stroke(ax, ay, bx, by, OBJECT_SEED);
  inside(0.3, -0.4, &ax, &ay);
  inside(0.45, 0.35, &bx, &by);
  stroke(ax, ay, bx, by, OBJECT_SEED);
  // Background: along three borders and two scribbles near the object.
  stroke(0.04, 0.05, 0.95, 0.06, BACKGROUND_SEED);
  stroke(0.05, 0.94, 0.93, 0.95, BACKGROUND_SEED);
  stroke(0.05, 0.1, 0.06, 0.9, BACKGROUND_SEED);
  stroke(0.85, 0.15, 0.93, 0.6, BACKGROUND_SEED);
  stroke(0.12, 0.8, 0.35, 0.88, BACKGROUND_SEED);
  return seeds;
}
