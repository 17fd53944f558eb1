#include "paint/session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "image/image_io.h"
#include "segmentation/load_input.h"
#include "segmentation/result_images.h"
#include "text/file_name.h"
#include "text/messages.h"
#include "text/read_number.h"

const char kPaintUsageText[] =
    "mirtel-paint: paint the seeds on the image and watch the cut follow\n"
    "Use: mirtel-paint IMAGE [SEEDS] [RESULT] [lambda] [sigma]\n";

namespace {

bool fileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

bool failWith(std::string* error, const std::string& line) {
  *error = line;
  return false;
}

std::string number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace

std::string fileStem(const std::string& path) {
  std::string name = baseName(path);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool parsePaintCommandLine(int argc, const char* const* argv, PaintSettings* out) {
  if (argc < 2 || std::strcmp(argv[1], "?") == 0) return false;
  out->imageName = argv[1];
  const std::string stem = fileStem(out->imageName);
  out->seedName = argc > 2 ? argv[2] : stem + "_seeds.bmp";
  out->resultName = argc > 3 ? argv[3] : stem + "_mask.bmp";
  out->compositeName = "comb" + out->resultName;
  out->lambda = argc > 4 ? readNumber(argv[4], 1.0) : 1.0;
  out->sigma = argc > 5 ? readNumber(argv[5], 1.0) : 1.0;
  return true;
}

PaintSession::PaintSession() = default;

PaintSession::~PaintSession() {
  cutter_.reset();
  painter_.reset();
  freeImage(mask_);
  freeImage(luminance_);
  freeImage(image_);
}

bool PaintSession::open(const PaintSettings& settings, std::string* error) {
  settings_ = settings;
  CutResult check;
  check.status = checkCutSettings(settings.lambda, settings.sigma);
  if (check.status != CutStatus::OK) return failWith(error, cutErrorMessage(check));

  LoadStatus status;
  image_ = loadImage(settings.imageName.c_str(), &status);
  if (image_ == nullptr) return failWith(error, loadFailureLine(settings.imageName, status));
  luminance_ = convertToLuminance(image_);
  if (luminance_ == nullptr) return failWith(error, kNotEnoughMemory);

  Image* plane = nullptr;
  if (fileExists(settings.seedName)) {
    std::string sizeError;
    plane = loadSeeds(settings.seedName, image_->width, image_->height, &status, &sizeError);
    if (plane == nullptr) {
      return failWith(error, sizeError.empty() ? loadFailureLine(settings.seedName, status)
                                               : sizeError);
    }
    normalizeSeeds(plane);
  } else {
    plane = createImage(IMAGE_LUMINANCE, image_->width, image_->height);
    if (plane == nullptr) return failWith(error, kNotEnoughMemory);
    std::memset(plane->pixels, kNoSeed, size_t(plane->width) * size_t(plane->height));
  }
  painter_.reset(new SeedPainter(plane));
  cutter_.reset(new Cutter(luminance_));
  savedRevision_ = painter_->revision();
  return true;
}

bool PaintSession::cutIsCurrent() const {
  return mask_ != nullptr && cutRevision_ == painter_->revision() &&
         cutLambda_ == settings_.lambda && cutSigma_ == settings_.sigma;
}

bool PaintSession::cut(std::string* error) {
  freeImage(mask_);
  mask_ = nullptr;
  CutOptions options;
  options.lambda = settings_.lambda;
  options.sigma = settings_.sigma;
  options.keepFlow = true;
  const auto start = std::chrono::steady_clock::now();
  CutResult result = cutter_->cut(painter_->plane(), options);
  lastCutMilliseconds_ =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  lastCutResumed_ = result.resumed;
  lastCutError_ = cutErrorMessage(result);
  if (result.status != CutStatus::OK) {
    freeImage(result.mask);
    return failWith(error, lastCutError_);
  }
  mask_ = result.mask;
  labels_ = std::move(result.labels);
  cutRevision_ = painter_->revision();
  cutLambda_ = settings_.lambda;
  cutSigma_ = settings_.sigma;
  return true;
}

bool PaintSession::save(std::string* error) {
  error->clear();
  bool ok = true;
  const auto cannotWrite = [&](const std::string& name) {
    *error += "Error: cannot write " + name + "\n";
    ok = false;
  };
  {
    ImagePtr seedImage(makeSeedImage(painter_->plane()));
    if (seedImage == nullptr) return failWith(error, kNotEnoughMemory);
    if (saveImage(settings_.seedName.c_str(), seedImage.get()) != 0) {
      cannotWrite(settings_.seedName);
    } else {
      savedRevision_ = painter_->revision();
    }
  }
  std::string cutError;
  if (!cutIsCurrent() && !cut(&cutError)) {
    *error += cutError;
    return false;
  }
  // Both result files are tried, as the tool tries them, and made the way
  // it makes them.
  const ResultsSaved saved =
      saveResults(settings_.resultName, settings_.compositeName, image_, labels_);
  if (saved.mask != 0) cannotWrite(settings_.resultName);
  if (saved.composite != 0) cannotWrite(settings_.compositeName);
  return ok;
}

std::string PaintSession::title() const {
  std::string title = "mirtel-paint " + baseName(settings_.imageName);
  title += " - lambda " + number(settings_.lambda) + ", sigma " + number(settings_.sigma) +
           ", brush " + std::to_string(painter_->radius());
  if (!lastCutError_.empty()) {
    title += ", cut failed: " + errorReason(lastCutError_);
  } else if (lastCutMilliseconds_ >= 0) {
    char time[32];
    std::snprintf(time, sizeof time, ", cut %.0f ms", lastCutMilliseconds_);
    title += time;
  }
  if (unsaved()) title += " *";
  return title;
}
