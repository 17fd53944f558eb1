// What mirtel-paint works on, without the window: its command line, the
// image and the seeds being painted, the cut of the current seeds (the
// tool's Cutter, resumed between cuts) and the three files it writes.
#ifndef MIRTEL_PAINT_SESSION_H_
#define MIRTEL_PAINT_SESSION_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_io.h"
#include "paint/seed_painter.h"
#include "segmentation/cutter.h"
#include "segmentation/load_input.h"

extern const char kPaintUsageText[];

using PaintModel = RegionModel;

// The settings a cut is made with; lambda and sigma not given are the
// model's defaults, as in the tool.
struct CutChoice {
  std::optional<double> lambda;
  std::optional<double> sigma;
  PaintModel model = PaintModel::GREY;
  bool operator==(const CutChoice& o) const {
    return lambda == o.lambda && sigma == o.sigma && model == o.model;
  }
  bool operator!=(const CutChoice& o) const { return !(*this == o); }
};

// The Cutter's options for a choice.
CutOptions cutOptions(const CutChoice& choice);

// The lambda a choice cuts with; the sigma, or none where the colour model
// takes its scale from the image's contrast.
double effectiveLambda(const CutChoice& choice);
std::optional<double> effectiveSigma(const CutChoice& choice);

struct PaintSettings {
  std::string imageName;
  std::string seedName;       // read when it exists, written on request
  std::string resultName;     // the mask
  std::string compositeName;  // "comb" + resultName
  std::optional<double> lambda;  // not given: the model's default
  std::optional<double> sigma;
  PaintModel model = PaintModel::GREY;
};

// The file name of `path` without its folder and its last extension:
// "photo" for "pics/photo.jpg". A leading dot does not start an extension.
std::string fileStem(const std::string& path);

// Fills *out from `mirtel-paint [--model=grey|colour] IMAGE [SEEDS]
// [RESULT] [lambda] [sigma]`: options first ("--" ends them), SEEDS
// defaults to the image's stem + "_seeds.bmp", RESULT to the stem +
// "_mask.bmp" (both in the current folder), numbers are read as the tool
// reads them. False when the usage text is due (no image, or "?" as it),
// or, with the tool's line in *error, for an unknown or malformed option.
bool parsePaintCommandLine(int argc, const char* const* argv, PaintSettings* out,
                           std::string* error = nullptr);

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

  const Image* luminance() const { return luminance_; }

  void setLambda(double lambda) { settings_.lambda = lambda; }
  void setSigma(double sigma) { settings_.sigma = sigma; }
  void setModel(PaintModel model) { settings_.model = model; }
  CutChoice choice() const { return {settings_.lambda, settings_.sigma, settings_.model}; }

  // The tool's warnings about the seed file read at the start (lines
  // ending in "\n"); none when it was clean or there was none.
  const std::vector<std::string>& seedWarnings() const { return seedWarnings_; }

  // Cuts with the current seeds, lambda and sigma. False with the tool's
  // error line in *error (the labels are then dropped).
  bool cut(std::string* error);
  // The last cut's labels, empty before the first cut or after a failed one.
  const LabelBits& labels() const { return labels_; }
  // The labels belong to the current seeds and settings.
  bool cutIsCurrent() const;
  double lastCutMilliseconds() const { return lastCutMilliseconds_; }
  bool lastCutResumed() const { return lastCutResumed_; }
  // A cut made elsewhere (on the painter's cut thread) of the seeds at
  // `revision` with `choice`: its labels on success, else empty labels and
  // the tool's line in `error`.
  void adoptCut(LabelBits labels, uint64_t revision, const CutChoice& choice,
                double milliseconds, bool resumed, const std::string& error);

  // Writes the seed file, the mask and the composite, cutting first when
  // the mask is not current; each failure is a line in *error. The seed
  // file is written even when the cut fails.
  bool save(std::string* error);
  // The two halves of save: the seed file alone, then the mask and the
  // composite (cutting first when the mask is not current).
  bool saveSeeds(std::string* error);
  bool saveResults(std::string* error);
  // Seeds changed since they were read or last written.
  bool unsaved() const { return painter_->revision() != savedRevision_; }

  // "mirtel-paint NAME - MODEL model, lambda L, sigma S, brush R, cut T ms",
  // then " *" while the seeds are not written.
  std::string title() const;

 private:
  PaintSettings settings_;
  Image* image_ = nullptr;
  Image* luminance_ = nullptr;
  std::unique_ptr<SeedPainter> painter_;
  std::unique_ptr<Cutter> cutter_;
  LabelBits labels_;  // the mask's pixels, for the result files
  // What the labels were cut from.
  uint64_t cutRevision_ = 0;
  CutChoice cutChoice_;
  std::vector<std::string> seedWarnings_;
  double lastCutMilliseconds_ = -1;
  bool lastCutResumed_ = false;
  std::string lastCutError_;
  uint64_t savedRevision_ = 0;
};

#endif  // MIRTEL_PAINT_SESSION_H_
