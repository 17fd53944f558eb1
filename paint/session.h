// What mirtel-paint works on, without the window: its command line, the
// image and the seeds being painted, the cut of the current seeds (the
// tool's Cutter, resumed between cuts) and the three files it writes.
#ifndef MIRTEL_PAINT_SESSION_H_
#define MIRTEL_PAINT_SESSION_H_

#include <cstdint>
#include <memory>
#include <string>

#include "image/image.h"
#include "image/image_io.h"
#include "paint/seed_painter.h"
#include "segmentation/cutter.h"
#include "segmentation/load_input.h"

extern const char kPaintUsageText[];

struct PaintSettings {
  std::string imageName;
  std::string seedName;       // read when it exists, written on request
  std::string resultName;     // the mask
  std::string compositeName;  // "comb" + resultName
  double lambda = 1.0;
  double sigma = 1.0;
};

// The file name of `path` without its folder and its last extension:
// "photo" for "pics/photo.jpg". A leading dot does not start an extension.
std::string fileStem(const std::string& path);

// Fills *out from `mirtel-paint IMAGE [SEEDS] [RESULT] [lambda] [sigma]`:
// SEEDS defaults to the image's stem + "_seeds.bmp", RESULT to the stem +
// "_mask.bmp" (both in the current folder), numbers are read as the tool
// reads them. False when the usage text is due: no image, or "?" as it.
bool parsePaintCommandLine(int argc, const char* const* argv, PaintSettings* out);

class PaintSession {
 public:
  PaintSession();
  ~PaintSession();
  PaintSession(const PaintSession&) = delete;
  PaintSession& operator=(const PaintSession&) = delete;

  // Loads the image and, when the seed file exists, the starting seeds
  // (same size as the image; values that mark nothing are dropped). False
  // with the one error line in *error.
  bool open(const PaintSettings& settings, std::string* error);

  const PaintSettings& settings() const { return settings_; }
  const Image* image() const { return image_; }
  SeedPainter& painter() { return *painter_; }
  const SeedPainter& painter() const { return *painter_; }

  void setLambda(double lambda) { settings_.lambda = lambda; }
  void setSigma(double sigma) { settings_.sigma = sigma; }

  // Cuts with the current seeds, lambda and sigma. False with the tool's
  // error line in *error (the mask is then dropped).
  bool cut(std::string* error);
  // The last cut's mask (IMAGE_RGBA, 255 on the object), null before the
  // first cut or after a failed one.
  const Image* mask() const { return mask_; }
  // The mask belongs to the current seeds and settings.
  bool cutIsCurrent() const;
  double lastCutMilliseconds() const { return lastCutMilliseconds_; }
  bool lastCutResumed() const { return lastCutResumed_; }

  // Writes the seed file, the mask and the composite, cutting first when
  // the mask is not current; each failure is a line in *error. The seed
  // file is written even when the cut fails.
  bool save(std::string* error);
  // Seeds changed since they were read or last written.
  bool unsaved() const { return painter_->revision() != savedRevision_; }

  // "mirtel-paint NAME - lambda L, sigma S, brush R, cut T ms".
  std::string title() const;

 private:
  PaintSettings settings_;
  Image* image_ = nullptr;
  Image* luminance_ = nullptr;
  std::unique_ptr<SeedPainter> painter_;
  std::unique_ptr<Cutter> cutter_;
  Image* mask_ = nullptr;
  LabelBits labels_;  // the mask's pixels, for the result files
  // What the mask was cut from.
  uint64_t cutRevision_ = 0;
  double cutLambda_ = 0, cutSigma_ = 0;
  double lastCutMilliseconds_ = -1;
  bool lastCutResumed_ = false;
  std::string lastCutError_;
  uint64_t savedRevision_ = 0;
};

#endif  // MIRTEL_PAINT_SESSION_H_
