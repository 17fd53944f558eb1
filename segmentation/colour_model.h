// Gaussian mixtures over RGB colours, the colour model's region term: one
// mixture for the object, one for the background, fitted to the pixels of
// each label. Every sum over pixels is kept in integers, so the fit does not
// depend on the order in which pixels are added.
#ifndef MIRTEL_SEGMENTATION_COLOUR_MODEL_H_
#define MIRTEL_SEGMENTATION_COLOUR_MODEL_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/image.h"
#include "system/large_buffer.h"

// Reads the R, G, B of pixel i of an image of one channel (grey: R = G = B)
// or of three or more.
struct ColourPicture {
  explicit ColourPicture(const Image* image)
      : pixels(image->pixels),
        channels(size_t(image->channels)),
        green(image->channels >= 3 ? 1 : 0),
        blue(image->channels >= 3 ? 2 : 0),
        width(image->width),
        height(image->height) {}
  const uint8_t* pixels;
  size_t channels;
  int green, blue;
  int32_t width, height;
  const uint8_t* at(size_t i) const { return pixels + i * channels; }
};

// Components of the object's mixture and of the background's, which is
// usually the more varied (8 for the background measured better on
// photographs than 5 for both, and than more for the object too); the
// larger is the size of the arrays.
constexpr int OBJECT_COMPONENTS = 5;
constexpr int BACKGROUND_COMPONENTS = 8;
constexpr int MIXTURE_COMPONENTS = 8;

// Count, colour sums and sums of colour products of a set of pixels.
struct ColourSums {
  int64_t count = 0;
  int64_t sum[3] = {0, 0, 0};
  int64_t product[6] = {0, 0, 0, 0, 0, 0};  // rr rg rb gg gb bb

  void add(int r, int g, int b) {
    ++count;
    sum[0] += r;
    sum[1] += g;
    sum[2] += b;
    product[0] += r * r;
    product[1] += r * g;
    product[2] += r * b;
    product[3] += g * g;
    product[4] += g * b;
    product[5] += b * b;
  }
  // `times` pixels of one colour: the same integers as that many add()s.
  void add(int r, int g, int b, int64_t times) {
    count += times;
    sum[0] += times * r;
    sum[1] += times * g;
    sum[2] += times * b;
    product[0] += times * (r * r);
    product[1] += times * (r * g);
    product[2] += times * (r * b);
    product[3] += times * (g * g);
    product[4] += times * (g * b);
    product[5] += times * (b * b);
  }
  void remove(int r, int g, int b, int64_t times = 1) { add(r, g, b, -times); }
  // Another set's pixels no more.
  void remove(const ColourSums& other) {
    count -= other.count;
    for (int c = 0; c < 3; ++c) sum[c] -= other.sum[c];
    for (int e = 0; e < 6; ++e) product[e] -= other.product[e];
  }
  // Another set's pixels too: integers, so in any order the same.
  void add(const ColourSums& other) {
    count += other.count;
    for (int c = 0; c < 3; ++c) sum[c] += other.sum[c];
    for (int e = 0; e < 6; ++e) product[e] += other.product[e];
  }
};

// The distinct colours of a picture, ascending as 0xRRGGBB, and each
// pixel's position among them. A pixel's region costs depend only on its
// colour: they are priced once per colour.
struct Palette {
  std::vector<uint32_t> colours;
  LargeVector<uint32_t> index;  // per pixel
  int red(uint32_t k) const { return int(colours[k] >> 16); }
  int green(uint32_t k) const { return int((colours[k] >> 8) & 255); }
  int blue(uint32_t k) const { return int(colours[k] & 255); }
};

// Fills *palette; false without memory (a bit per possible colour and 4
// bytes per pixel).
bool makePalette(const ColourPicture& picture, Palette* palette);

// Mean and covariance of the sums (the covariance as rr rg rb gg gb bb),
// `floor` added to its diagonal. Precondition: count > 0.
void meanAndCovariance(const ColourSums& sums, double floor, double mean[3],
                       double covariance[6]);

// Largest eigenvalue of a symmetric 3x3 matrix (rr rg rb gg gb bb) and a
// unit vector along it, by a fixed number of power steps.
double principalAxis(const double covariance[6], double axis[3]);

// Added to every variance, a noise of 3 levels: 8-bit colours are
// quantised, compressed and often clipped, and a component of a few equal
// colours must not become a spike.
constexpr double VARIANCE_FLOOR = 9.0;

class ColourMixture {
 public:
  // One Gaussian per component with pixels, weighted by its share of them.
  // Without any pixel the mixture is the uniform density over the RGB cube.
  void fit(const ColourSums sums[MIXTURE_COMPONENTS]);

  // The colour's cost under the mixture (channels 0..255): -ln(weight *
  // density) of the component where that is least, returned in *nearest
  // (GrabCut's energy, which gives each pixel its component); 3 ln 256 and
  // component 0 for the uniform mixture. Measured as good as -ln of the
  // whole mixture's density, without its exponentials.
  double cost(int r, int g, int b, int* nearest) const {
    if (components_ == 0) {
      *nearest = 0;
      return uniformCost();
    }
    double top;
    *nearest = gaussian_[best(r, g, b, &top)].index;
    return -top;
  }

  // The component of largest weighted density alone (0 for the uniform
  // mixture).
  int nearest(int r, int g, int b) const {
    if (components_ == 0) return 0;
    double top;
    return gaussian_[best(r, g, b, &top)].index;
  }

  bool empty() const { return components_ == 0; }

  // cost() of `count` colours (0xRRGGBB each) at once, into cost[] and
  // nearest[]: the same doubles, a block of colours a component at a time
  // so that the compiler gives the loop vector instructions.
  void costs(const uint32_t* colours, size_t count, double* cost, uint8_t* nearest) const;

 private:
  // 3 ln 256.
  static double uniformCost();

  // The position of the component with the largest ln(weight * density)
  // at the colour, and that value in *top (the first of equals). costs()
  // computes the same, term for term.
  int best(int r, int g, int b, double* top) const {
    int position = 0;
    double largest = -INFINITY;
    for (int k = 0; k < components_; ++k) {
      const Gaussian& q = gaussian_[k];
      const double d0 = r - q.mean[0], d1 = g - q.mean[1], d2 = b - q.mean[2];
      const double* m = q.inverse;
      const double distance = d0 * (m[0] * d0 + 2 * (m[1] * d1 + m[2] * d2)) +
                              d1 * (m[3] * d1 + 2 * m[4] * d2) + d2 * m[5] * d2;
      const double term = q.logScale - 0.5 * distance;
      if (term > largest) {
        largest = term;
        position = k;
      }
    }
    *top = largest;
    return position;
  }

  struct Gaussian {
    double mean[3];
    double inverse[6];  // inverse covariance, rr rg rb gg gb bb
    double logScale;    // ln weight - ln det / 2 - 3 ln(2 pi) / 2
    int index;          // the component's number in the sums
  };
  int components_ = 0;
  Gaussian gaussian_[MIXTURE_COMPONENTS];
};

// The first components of a set of pixels, given as the number of them of
// each palette colour (Orchard and Bouman's splitting): starting from one
// component, the one with the largest variance along its principal axis is
// halved by the plane through its mean across that axis, until there are
// `components` or no component has two different colours. Writes
// component[k] for each colour k of the set and the components' sums into
// sums[]. components <= MIXTURE_COMPONENTS. Throws std::bad_alloc.
void splitComponents(const Palette& palette, const uint32_t* counts, int components,
                     uint8_t* component, ColourSums sums[MIXTURE_COMPONENTS]);

// The first background mixture weighs the background seeds within
// max(width, height) / NEAR_BAND_DIVISOR of a pixel that is no background
// seed NEAR_WEIGHT times: the background inside a rectangle or a lasso is
// more often the one just outside it than the one at the far edge of the
// picture.
constexpr int NEAR_BAND_DIVISOR = 8;
constexpr uint32_t NEAR_WEIGHT = 4;

// The frame: with background seeds alone (a rectangle), a free pixel
// within the free pixels' smaller extent / FRAME_BAND_DIVISOR of a
// background seed costs up to FRAME_COST nats more as object, in
// FRAME_LEVELS steps falling with the distance: the background inside a
// rectangle runs along its sides far more than the object does, which
// touches them at a few places. Once a cut gives the background along the
// sides to the background, its mixture learns those colours and the next
// cut takes the rest of that background too. The picture's edge is no
// such side: a rectangle drawn to it leaves the object going on past it.
constexpr int FRAME_BAND_DIVISOR = 8;
constexpr double FRAME_COST = 5.0;
constexpr int FRAME_LEVELS = 8;
// With seeds of both kinds (a lasso), a free pixel next to a seed (one of
// its eight neighbours) costs STROKE_COST nats more on the other side than
// the seed's (next to seeds of both kinds, the two offset each other): the
// boundary term's cheapest outline often runs right along a stroke, which
// is seldom drawn right on the outline. Wider leans measured better on
// benchmark lassos drawn at a distance from the outline all round, and
// far worse where one kind of stroke runs close to it.
constexpr double STROKE_COST = 20.0;
// Object seeds fewer than the free pixels / FRAME_STROKES_DIVISOR inside a
// frame of background seeds are a few strokes in a rectangle, not a
// lasso's filled inside (on the GrabCut benchmark's lassos they are 0.18
// to 2.1 times the free pixels, a few strokes a few hundredths): the frame
// keeps its lean then, as with the frame alone, and the strokes take none.
constexpr size_t FRAME_STROKES_DIVISOR = 16;

// For each pixel of a one-channel plane, 1 when a pixel whose value is not
// `value` lies within chessboard distance `radius` (>= 0) of it, else 0,
// into out[] (width * height bytes, which the caller may reuse after). The
// square is a product of two intervals: a pass along the rows, then one
// along the columns, each split between the cores. Throws std::bad_alloc.
void nearOtherValue(const uint8_t* plane, uint8_t value, int32_t width, int32_t height,
                    int64_t radius, uint8_t* out);

// For each pixel of a one-channel plane and each of valueCount (1 or 2)
// values, the first k in 0..count - 1 such that a pixel of that value lies
// within chessboard distance radii[k] of it; count when there is none
// within radii[count - 1]. The first value's level in the low four bits,
// the second's in the high. radii ascending and >= 0, 1 <= count <=
// MAX_REACH_LEVELS. A pass along the rows, then one along the columns,
// each split between the cores. Throws std::bad_alloc.
constexpr int MAX_REACH_LEVELS = 15;
LargeVector<uint8_t> reachLevels(const uint8_t* plane, const uint8_t* values, int valueCount,
                                 int32_t width, int32_t height, const int64_t* radii, int count);

// With seeds of both kinds (a lasso), each free pixel teaches the first
// mixture of the kind of seed nearest it: the colours that occur only
// close to the outline (a shadow under the object, a rim, a thin part) are
// seldom under either kind of stroke, and mixtures learnt from the seeds
// alone give them to whichever side happens to weigh them more. A lasso's
// band runs on both sides of the outline, so the nearer stroke is more
// often the pixel's side.
//
// For each free pixel of a seed plane (OBJECT_SEED, BACKGROUND_SEED, any
// other value free), the kinds of seed at the fewest steps along paths
// through free pixels (a step to any of the eight neighbours): into
// nearest[i], NEAREST_BACKGROUND, NEAREST_OBJECT, both when they are as
// near, or 0 when no path reaches a seed. Seeds' bytes are not written.
// Level by level from the seeds, each pixel or-ing the kinds of its
// neighbours on the level before: the same answer in any order of visits.
// Throws std::bad_alloc.
constexpr uint8_t NEAREST_BACKGROUND = 1;
constexpr uint8_t NEAREST_OBJECT = 2;
void nearestSeeds(const uint8_t* seeds, int32_t width, int32_t height, uint8_t* nearest);

#endif  // MIRTEL_SEGMENTATION_COLOUR_MODEL_H_
