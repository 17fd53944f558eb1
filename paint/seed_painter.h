// The seed plane being painted: round-brush strokes of one value (object,
// background, or nothing) and undo, stroke by stroke.
//
// Positions are in image pixels, continuous: x to the right, y up from the
// bottom edge (row 0 is the bottom row, as in Image); pixel (i, j) covers
// [i, i+1) x [j, j+1) and its centre is (i + 0.5, j + 0.5).
#ifndef MIRTEL_PAINT_SEED_PAINTER_H_
#define MIRTEL_PAINT_SEED_PAINTER_H_

#include <cstdint>
#include <vector>

#include "image/image.h"
#include "segmentation/seed_histogram.h"

// The values the tool reads in a seed image's red channel.
constexpr uint8_t kObjectSeed = OBJECT_SEED;
constexpr uint8_t kBackgroundSeed = BACKGROUND_SEED;
constexpr uint8_t kNoSeed = 0;

constexpr int32_t kDefaultBrushRadius = 3;
constexpr int32_t kMaxBrushRadius = 200;

// Every value that marks nothing becomes kNoSeed, so that a written seed
// file holds only 255, 128 and 0.
void normalizeSeeds(Image* plane);

// New IMAGE_RGB image with the plane in red and 0 in green and blue: what
// the seed file holds. Null when memory is short.
Image* makeSeedImage(const Image* plane);

class SeedPainter {
 public:
  // plane: one channel of at least one pixel; the painter owns it from now.
  explicit SeedPainter(Image* plane);
  ~SeedPainter();
  SeedPainter(const SeedPainter&) = delete;
  SeedPainter& operator=(const SeedPainter&) = delete;

  const Image* plane() const { return plane_; }

  // The brush covers the pixels whose centre lies within radius + 0.5 of
  // the stroke: radius 0 is the pixel under the pointer, 1 a 3x3 square.
  int32_t radius() const { return radius_; }
  void setRadius(int32_t radius);  // clamped to 0..kMaxBrushRadius

  // A stroke paints `value` under the brush from its first position along
  // straight lines through every later one. Beginning a stroke ends one in
  // progress.
  void beginStroke(uint8_t value, double x, double y);
  void extendStroke(double x, double y);
  // Ends the stroke; true when it changed a pixel (it can then be undone).
  bool endStroke();
  bool stroking() const { return stroking_; }

  // Restores the pixels of the last stroke that changed any; false when
  // there is none (or a stroke is in progress).
  bool undo();
  // Paints again the last stroke undone; false when there is none. A new
  // change forgets the undone strokes.
  bool redo();

  // Every seed removed, as one step that can be undone; false when there
  // was none.
  bool clear();
  // Every pixel whose centre lies outside the rectangle spanned by two
  // positions takes `value`, as one step that can be undone; false when
  // nothing changed.
  bool fillOutside(double x0, double y0, double x1, double y1, uint8_t value);
  // fillOutside, but when the last step done is itself such a fill, it is
  // undone first: a rectangle drawn right after another replaces it.
  bool replaceOutside(double x0, double y0, double x1, double y1, uint8_t value);

  // The pixels changed since the last call, as a rectangle; empty (width 0)
  // when none did.
  struct Rect {
    int32_t x = 0, y = 0, width = 0, height = 0;
  };
  Rect takeDirty();
  // The smallest rectangle holding both; an empty one (width 0) holds
  // nothing.
  static Rect unite(const Rect& a, const Rect& b);

  // Changes whenever a pixel of the plane does.
  uint64_t revision() const { return revision_; }

 private:
  struct Change {
    int32_t index;
    uint8_t before, after;
  };
  // One step: single pixels, or (for the steps that touch the whole plane)
  // the whole plane as it is on the other side of the step.
  struct Step {
    std::vector<Change> changes;
    std::vector<uint8_t> plane;
    bool outside = false;  // made by fillOutside
  };
  void paintSegment(double x0, double y0, double x1, double y1);
  void markDirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1);  // inclusive
  void markAllDirty() { markDirty(0, 0, plane_->width - 1, plane_->height - 1); }
  void swapPlane(Step* step);
  bool pushWholeStep(std::vector<uint8_t> before, bool outside = false);

  Image* plane_;
  int32_t radius_ = kDefaultBrushRadius;
  bool stroking_ = false;
  uint8_t value_ = kNoSeed;
  double lastX_ = 0, lastY_ = 0;
  std::vector<Change> current_;
  std::vector<Step> done_;
  std::vector<Step> undone_;
  uint64_t revision_ = 0;
  int32_t dirtyX0_ = 0, dirtyY0_ = 0, dirtyX1_ = -1, dirtyY1_ = -1;
};

#endif  // MIRTEL_PAINT_SEED_PAINTER_H_
