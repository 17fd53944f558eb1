/*
 * Edits a one-byte-per-pixel plane in place and records enough about each edit to reverse it.
 * During a stroke, paintSegment() writes pixels at once and collects Change records in current_,
 * which endStroke() turns into a Step on done_. clear() and fillOutside() instead copy the plane
 * beforehand and hand the copy to pushWholeStep(). undo() and redo() move steps between done_ and
 * undone_, and a newly recorded step empties undone_. Alongside, revision_ counts up with the
 * changes and the dirty rectangle grows until takeDirty() collects it.
 */
#include "paint/seed_painter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

void normalizeSeeds(Image* plane) {
  const int64_t count = int64_t{plane->width} * plane->height;
  for (int64_t i = 0; i < count; ++i) {
    uint8_t& v = plane->pixels[i];
    if (v != kObjectSeed && v != kBackgroundSeed) v = kNoSeed;
  }
}

Image* makeSeedImage(const Image* plane) {
  Image* image = createImage(IMAGE_RGB, plane->width, plane->height);
  if (image == nullptr) return nullptr;
  // Zeroed first because the next call fills just channel 0; green and blue keep these zeros.
  std::memset(image->pixels, 0, size_t(image->width) * size_t(image->height) * 3);
  writeChannel(plane, image, 0);
  return image;
}

SeedPainter::SeedPainter(Image* plane) : plane_(plane) {}

SeedPainter::~SeedPainter() { freeImage(plane_); }

void SeedPainter::setRadius(int32_t radius) {
  radius_ = std::clamp(radius, int32_t{0}, kMaxBrushRadius);
}

void SeedPainter::beginStroke(uint8_t value, double x, double y) {
  if (stroking_) endStroke();
  stroking_ = true;
  value_ = value;
  lastX_ = x;
  lastY_ = y;
  // A segment of length zero paints one round dab, so a press without movement still leaves a
  // mark.
  paintSegment(x, y, x, y);
}

void SeedPainter::extendStroke(double x, double y) {
  if (!stroking_) return;
  paintSegment(lastX_, lastY_, x, y);
  lastX_ = x;
  lastY_ = y;
}

bool SeedPainter::endStroke() {
  if (!stroking_) return false;
  stroking_ = false;
  // A stroke that changed nothing returns before undone_ is cleared, so redo() still works after
  // it.
  if (current_.empty()) return false;
  Step step;
  step.changes = std::move(current_);
  current_.clear();
  done_.push_back(std::move(step));
  undone_.clear();
  return true;
}

void SeedPainter::markDirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  // Empty is X1 below X0, as takeDirty() leaves it with 0 and -1. Joining with that would pull the
  // corner (0, 0) into the result, so the new rectangle replaces it.
  if (dirtyX1_ < dirtyX0_) {
    dirtyX0_ = x0, dirtyY0_ = y0, dirtyX1_ = x1, dirtyY1_ = y1;
    return;
  }
  dirtyX0_ = std::min(dirtyX0_, x0);
  dirtyY0_ = std::min(dirtyY0_, y0);
  dirtyX1_ = std::max(dirtyX1_, x1);
  dirtyY1_ = std::max(dirtyY1_, y1);
}

SeedPainter::Rect SeedPainter::takeDirty() {
  Rect rect;
  if (dirtyX1_ >= dirtyX0_ && dirtyY1_ >= dirtyY0_) {
    rect = {dirtyX0_, dirtyY0_, dirtyX1_ - dirtyX0_ + 1, dirtyY1_ - dirtyY0_ + 1};
  }
  dirtyX0_ = dirtyY0_ = 0;
  dirtyX1_ = dirtyY1_ = -1;
  return rect;
}

SeedPainter::Rect SeedPainter::unite(const Rect& a, const Rect& b) {
  if (a.width <= 0) return b;
  if (b.width <= 0) return a;
  const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const int32_t x1 = std::max(a.x + a.width, b.x + b.width);
  const int32_t y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

void SeedPainter::swapPlane(Step* step) {
  // Exchanging rather than copying leaves the step holding the other side, so one buffer serves
  // both undo() and the redo() after it.
  std::swap_ranges(step->plane.begin(), step->plane.end(), plane_->pixels);
  markAllDirty();
}

bool SeedPainter::undo() {
  // The pixels of an open stroke are in the plane but not yet in done_, so reversing an older step
  // beneath them would break the order the records depend on.
  if (stroking_ || done_.empty()) return false;
  Step& step = done_.back();
  if (!step.plane.empty()) {
    swapPlane(&step);
  } else {
    // Backwards, so that a pixel painted twice gets its first value back.
    for (auto c = step.changes.rbegin(); c != step.changes.rend(); ++c) {
      plane_->pixels[c->index] = c->before;
      markDirty(c->index % plane_->width, c->index / plane_->width, c->index % plane_->width,
                c->index / plane_->width);
    }
  }
  undone_.push_back(std::move(step));
  done_.pop_back();
  // Counts up here too: a plane that is back to earlier pixels still gets a new revision.
  ++revision_;
  return true;
}

bool SeedPainter::redo() {
  if (stroking_ || undone_.empty()) return false;
  Step& step = undone_.back();
  if (!step.plane.empty()) {
    swapPlane(&step);
  } else {
    for (const Change& c : step.changes) {
      plane_->pixels[c.index] = c.after;
      markDirty(c.index % plane_->width, c.index / plane_->width, c.index % plane_->width,
                c.index / plane_->width);
    }
  }
  done_.push_back(std::move(step));
  undone_.pop_back();
  ++revision_;
  return true;
}

bool SeedPainter::pushWholeStep(std::vector<uint8_t> before, bool outside) {
  // The caller has already rewritten the plane; `before` is the copy from ahead of that. Equal
  // contents make no step and leave the undone ones in place.
  if (std::equal(before.begin(), before.end(), plane_->pixels)) return false;
  Step step;
  step.plane = std::move(before);
  step.outside = outside;
  done_.push_back(std::move(step));
  undone_.clear();
  ++revision_;
  markAllDirty();
  return true;
}

bool SeedPainter::clear() {
  if (stroking_) endStroke();
  const size_t count = size_t(plane_->width) * size_t(plane_->height);
  std::vector<uint8_t> before(plane_->pixels, plane_->pixels + count);
  std::memset(plane_->pixels, kNoSeed, count);
  return pushWholeStep(std::move(before));
}

bool SeedPainter::fillOutside(double x0, double y0, double x1, double y1, uint8_t value) {
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return false;
  }
  if (stroking_) endStroke();
  const int32_t width = plane_->width, height = plane_->height;
  // Pixel i is inside when low <= i + 0.5 <= high.
  const auto first = [](double low, int32_t size) {
    // Clamped as a double, before the cast. A low of 1.2 gives ceil(0.7) = 1 and, below, a high of
    // 4.5 gives floor(4.0) = 4. A span left of the plane gives 0 and -1, so first > last means
    // nothing is inside.
    return int64_t(std::clamp(std::ceil(low - 0.5), 0.0, double(size)));
  };
  const auto last = [](double high, int32_t size) {
    return int64_t(std::clamp(std::floor(high - 0.5), -1.0, double(size - 1)));
  };
  const int64_t iFirst = first(std::min(x0, x1), width), iLast = last(std::max(x0, x1), width);
  const int64_t jFirst = first(std::min(y0, y1), height), jLast = last(std::max(y0, y1), height);
  const size_t count = size_t(width) * size_t(height);
  std::vector<uint8_t> before(plane_->pixels, plane_->pixels + count);
  for (int64_t j = 0; j < height; ++j) {
    uint8_t* row = plane_->pixels + j * width;
    if (j < jFirst || j > jLast || iFirst > iLast) {
      std::memset(row, value, size_t(width));
      continue;
    }
    std::memset(row, value, size_t(iFirst));
    std::memset(row + iLast + 1, value, size_t(width - iLast - 1));
  }
  return pushWholeStep(std::move(before), true);
}

bool SeedPainter::replaceOutside(double x0, double y0, double x1, double y1, uint8_t value) {
  // Tested ahead of undo(), or a position that fillOutside() refuses would still take the previous
  // fill away.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) {
    return false;
  }
  if (stroking_) endStroke();
  // Taking the old fill back counts as a change even when the new one alters nothing. The old fill
  // then stays in undone_ for redo().
  const bool undone = !done_.empty() && done_.back().outside && undo();
  return fillOutside(x0, y0, x1, y1, value) || undone;
}

void SeedPainter::paintSegment(double x0, double y0, double x1, double y1) {
  // A pointer position is never far outside the window, but a NaN or an
  // infinity must not reach the integer conversions below.
  if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(x1) || !std::isfinite(y1)) return;
  const double reach = radius_ + 0.5;
  const double reach2 = reach * reach;
  const int32_t width = plane_->width, height = plane_->height;
  // Pixels whose centre can be within reach, clamped to the plane before
  // the conversion so that it cannot overflow.
  const auto first = [](double low, int32_t size) {
    return int32_t(std::clamp(std::floor(low - 0.5), 0.0, double(size)));
  };
  const auto last = [](double high, int32_t size) {
    return int32_t(std::clamp(std::ceil(high - 0.5), -1.0, double(size - 1)));
  };
  const int32_t iFirst = first(std::min(x0, x1) - reach, width);
  const int32_t iLast = last(std::max(x0, x1) + reach, width);
  const int32_t jFirst = first(std::min(y0, y1) - reach, height);
  const int32_t jLast = last(std::max(y0, y1) + reach, height);
  // Marks the whole box to be scanned, which can be wider than what changes. The guard matters
  // because markDirty() expects corners in order.
  if (iFirst <= iLast && jFirst <= jLast) markDirty(iFirst, jFirst, iLast, jLast);
  const double dx = x1 - x0, dy = y1 - y0;
  const double length2 = dx * dx + dy * dy;
  for (int32_t j = jFirst; j <= jLast; ++j) {
    for (int32_t i = iFirst; i <= iLast; ++i) {
      const double px = i + 0.5 - x0, py = j + 0.5 - y0;
      // Distance to the nearest point of the segment.
      double t = length2 > 0 ? (px * dx + py * dy) / length2 : 0.0;
      // Past either end the nearest point is the end itself, which gives the stroke round caps.
      t = std::clamp(t, 0.0, 1.0);
      const double ex = px - t * dx, ey = py - t * dy;
      if (ex * ex + ey * ey > reach2) continue;
      const int32_t index = i + width * j;
      uint8_t& v = plane_->pixels[index];
      // Pixels that already hold the value are skipped, so a stroke records a pixel at most once,
      // and endStroke() can tell from an empty current_ that nothing changed.
      if (v == value_) continue;
      current_.push_back({index, v, value_});
      v = value_;
      ++revision_;
    }
  }
}
