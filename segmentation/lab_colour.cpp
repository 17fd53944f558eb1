#include "segmentation/lab_colour.h"

#include <cmath>
#include <vector>

namespace {

// Linear light and the tristimulus values relative to white in 16 bits;
// f(t) of L*a*b* in units of 1 / 2^15.
constexpr int kLinearOne = 65535;
constexpr int kFractionBits = 15;

struct Tables {
  uint32_t linear[256];
  // X, Y, Z of linear R, G, B over the white's, in units of 1 / 2^16.
  uint32_t matrix[3][3];
  std::vector<uint16_t> f;  // by t in units of 1 / kLinearOne
};

const Tables& tables() {
  static const Tables t = [] {
    Tables k;
    for (int c = 0; c < 256; ++c) {
      const double v = c / 255.0;
      const double l = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
      k.linear[c] = uint32_t(std::lround(l * kLinearOne));
    }
    // sRGB's primaries and D65 white.
    const double rgbToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                   {0.2126729, 0.7151522, 0.0721750},
                                   {0.0193339, 0.1191920, 0.9503041}};
    const double white[3] = {0.95047, 1.0, 1.08883};
    // Each row sums to exactly one, its largest coefficient taking the
    // rounding: a grey has X, Y and Z equal to its own linear light, so its
    // a* and b* are 0 and white's values are one, within the f table.
    for (int row = 0; row < 3; ++row) {
      uint32_t rest = 0;
      for (int c = 0; c < 3; ++c) {
        if (c == row) continue;
        k.matrix[row][c] = uint32_t(std::lround(rgbToXyz[row][c] / white[row] * 65536));
        rest += k.matrix[row][c];
      }
      k.matrix[row][row] = 65536 - rest;
    }
    k.f.resize(kLinearOne + 1);
    for (int i = 0; i <= kLinearOne; ++i) {
      const double t = double(i) / kLinearOne;
      const double f = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
      k.f[size_t(i)] = uint16_t(std::lround(f * (1 << kFractionBits)));
    }
    return k;
  }();
  return t;
}

// round(v / 2^15) for |v| below 2^27: the offset, a multiple of 2^15
// above any such |v|, keeps the shift on a positive number.
int32_t roundFraction(int32_t v) {
  constexpr int32_t kOffset = int32_t(1) << 27;
  return ((v + kOffset + (1 << (kFractionBits - 1))) >> kFractionBits) -
         (kOffset >> kFractionBits);
}

LabColour lab(const Tables& k, uint8_t red, uint8_t green, uint8_t blue) {
  const uint32_t r = k.linear[red], g = k.linear[green], b = k.linear[blue];
  // Each row's coefficients sum to 2^16 and the light is at most
  // kLinearOne: the sums stay below 2^32, and t at most kLinearOne.
  auto t = [&](const uint32_t* m) { return (m[0] * r + m[1] * g + m[2] * b + 32768) >> 16; };
  const int32_t fx = k.f[t(k.matrix[0])], fy = k.f[t(k.matrix[1])], fz = k.f[t(k.matrix[2])];
  // L* = 116 f(Y) - 16, a* = 500 (f(X) - f(Y)), b* = 200 (f(Y) - f(Z)).
  return {roundFraction(116 * LAB_STEPS * fy) - 16 * LAB_STEPS,
          roundFraction(500 * LAB_STEPS * (fx - fy)), roundFraction(200 * LAB_STEPS * (fy - fz))};
}

}  // namespace

LabColour labOfRgb(uint8_t red, uint8_t green, uint8_t blue) {
  return lab(tables(), red, green, blue);
}

void labOfPixels(const uint8_t* pixels, size_t channels, int green, int blue, size_t count,
                 LabColour* out) {
  const Tables& k = tables();
  for (size_t i = 0; i < count; ++i, pixels += channels) {
    out[i] = lab(k, pixels[0], pixels[green], pixels[blue]);
  }
}

