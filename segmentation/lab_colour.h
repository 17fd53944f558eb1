// CIE L*a*b* of 8-bit sRGB colours (D65 white), in integers from tables:
// the colour model's boundary term measures neighbour differences in it,
// closer to what the eye calls an edge than RGB's.
#ifndef MIRTEL_SEGMENTATION_LAB_COLOUR_H_
#define MIRTEL_SEGMENTATION_LAB_COLOUR_H_

#include <cstddef>
#include <cstdint>

// L*, a* and b* in eighths of a unit (L* 0..800 from black to white; a*
// and b* within +-1000). A step of the 16-bit linear light the tables pass
// through moves L* by at most 1/64 of a unit.
struct LabColour {
  int32_t l, a, b;
};

// Eighths of a unit in a unit of L*a*b*.
constexpr int32_t LAB_STEPS = 8;

// The colour of an 8-bit sRGB red, green, blue.
LabColour labOfRgb(uint8_t red, uint8_t green, uint8_t blue);

// The colours of `count` pixels `channels` bytes apart, each red first and
// green and blue at those offsets from it, into lab[].
void labOfPixels(const uint8_t* pixels, size_t channels, int green, int blue, size_t count,
                 LabColour* lab);

// The squared distance of two colours, in (1/LAB_STEPS)^2 units: below
// 2^23.
inline int32_t squaredLabDistance(const LabColour& p, const LabColour& q) {
  const int32_t dl = p.l - q.l, da = p.a - q.a, db = p.b - q.b;
  return dl * dl + da * da + db * db;
}

#endif  // MIRTEL_SEGMENTATION_LAB_COLOUR_H_
