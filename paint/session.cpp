/*
 * Holds the state behind a painting session and connects the command line, the image files, the
 * painter and the cutter. parsePaintCommandLine() fills the settings, and open() loads the image
 * and its seeds or starts an empty plane; cut(), the save methods and title() use the painter that
 * open() creates, so it has to succeed first. The painter's revision ties the state together:
 * stored with a cut and with a save, it later tells whether either still matches the plane. Errors
 * travel as finished text lines through the `error` argument.
 */
#include "paint/session.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "image/image_io.h"
#include "imagefile/imagefile.h"
#include "segmentation/load_input.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_check.h"
#include "text/file_name.h"
#include "text/messages.h"
#include "text/read_number.h"

const char kPaintUsageText[] =
    "mirtel-paint: paint the seeds on the image and watch the cut follow\n"
    "Use: mirtel-paint [--model=colour] IMAGE [SEEDS] [RESULT] [lambda] [sigma]\n";

namespace {

bool fileExists(const std::string& name) {
  struct stat info;
  return stat(name.c_str(), &info) == 0;
}

// Lets a caller report and return false in one statement; `error` must not be null.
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

// Passes lambda and sigma on as they were chosen, without the defaults that the next two functions
// work out.
CutOptions cutOptions(const CutChoice& choice) {
  CutOptions options;
  options.lambda = choice.lambda;
  options.sigma = choice.sigma;
  options.model = choice.model;
  return options;
}

double effectiveLambda(const CutChoice& choice) {
  // Tests whether a value was given, not what it is, so an explicit 0 is kept.
  if (choice.lambda) return *choice.lambda;
  return choice.model == PaintModel::COLOUR ? COLOUR_LAMBDA : 1.0;
}

std::optional<double> effectiveSigma(const CutChoice& choice) {
  // Can come back empty: the colour model has no fixed default, and title() then says the value
  // comes from the contrast.
  if (choice.sigma || choice.model == PaintModel::COLOUR) return choice.sigma;
  return 1.0;
}

std::string fileStem(const std::string& path) {
  std::string name = baseName(path);
  const size_t dot = name.find_last_of('.');
  // Cuts at the last dot, so "cat.old.png" gives "cat.old". A name whose one dot comes first, such
  // as ".png", stays whole rather than becoming empty.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

bool parsePaintCommandLine(int argc, const char* const* argv, PaintSettings* out,
                           std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  error->clear();
  // Options first, as the tool takes them; "--" alone ends them.
  int first = 1;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string option = argv[first];
    if (option == "--") {
      ++first;
      break;
    }
    if (option.rfind(kModelOption, 0) != 0) {
      *error = unknownOptionMessage(option);
      return false;
    }
    if (!readModelOption(option, &out->model, error)) return false;
  }
  const int count = argc - first;  // names and numbers
  const char* const* arg = argv + first;
  // Returns false with no message of its own, unlike the option failures above.
  if (count < 1 || std::strcmp(arg[0], "?") == 0) return false;
  out->imageName = arg[0];
  const std::string stem = fileStem(out->imageName);
  // With "cat.png" alone the names become "cat_seeds.bmp", "cat_mask.bmp" and "combcat_mask.bmp".
  out->seedName = count > 1 ? arg[1] : stem + "_seeds.bmp";
  out->resultName = count > 2 ? arg[2] : stem + "_mask.bmp";
  out->compositeName = "comb" + out->resultName;
  // Clears values from an earlier use of `out`; a number missing from the command line must stay
  // unset so that the model's default applies.
  out->lambda.reset();
  out->sigma.reset();
  if (count > 3) out->lambda = readNumber(arg[3], 1.0);
  if (count > 4) out->sigma = readNumber(arg[4], 1.0);
  return true;
}

PaintSession::PaintSession() = default;

PaintSession::~PaintSession() {
  // The cutter was built on luminance_ and image_, so it goes before they are freed. The painter
  // frees its own plane.
  cutter_.reset();
  painter_.reset();
  freeImage(luminance_);
  freeImage(image_);
}

bool PaintSession::open(const PaintSettings& settings, std::string* error) {
  settings_ = settings;
  CutResult check;
  check.status = checkCutSettings(settings.lambda.value_or(1.0), settings.sigma.value_or(1.0));
  if (check.status != CutStatus::OK) return failWith(error, cutErrorMessage(check));

  LoadStatus status;
  image_ = loadImage(settings.imageName.c_str(), &status);
  if (image_ == nullptr) return failWith(error, loadFailureLine(settings.imageName, status));
  luminance_ = convertToLuminance(image_);
  if (luminance_ == nullptr) return failWith(error, kNotEnoughMemory);

  Image* plane = nullptr;
  // Existence is asked separately, so that a seed file that is there but cannot be loaded is an
  // error and not an empty start.
  if (fileExists(settings.seedName)) {
    std::string sizeError;
    plane = loadSeeds(settings.seedName, image_->width, image_->height, &status, &sizeError);
    if (plane == nullptr) {
      return failWith(error, sizeError.empty() ? loadFailureLine(settings.seedName, status)
                                               : sizeError);
    }
    // Has to run on the plane as loaded: normalizeSeeds() turns the odd values into kNoSeed.
    seedWarnings_ = ::seedWarnings(plane, status.format == FORMAT_JPEG,
                                   settings.model == RegionModel::COLOUR);
    normalizeSeeds(plane);
  } else {
    plane = createImage(IMAGE_LUMINANCE, image_->width, image_->height);
    if (plane == nullptr) return failWith(error, kNotEnoughMemory);
    std::memset(plane->pixels, kNoSeed, size_t(plane->width) * size_t(plane->height));
  }
  painter_.reset(new SeedPainter(plane));
  // The plane as opened counts as saved, even an empty one with no file behind it.
  savedRevision_ = painter_->revision();
  return true;
}

bool PaintSession::cutIsCurrent() const {
  // A cut is out of date once either the pixels or the chosen settings differ. Undoing back to the
  // same picture does not revive it, since the revision still moves on.
  return !labels_.empty() && cutRevision_ == painter_->revision() && cutChoice_ == choice();
}

// Takes the revision and choice the cut was made from instead of reading the present ones, so a
// result that arrives after further painting is not mistaken for a current one. An empty error
// wipes an earlier failure.
void PaintSession::adoptCut(LabelBits labels, uint64_t revision, const CutChoice& choice,
                            double milliseconds, bool resumed, const std::string& error) {
  labels_ = std::move(labels);
  cutRevision_ = revision;
  cutChoice_ = choice;
  lastCutMilliseconds_ = milliseconds;
  lastCutResumed_ = resumed;
  lastCutError_ = error;
}

bool PaintSession::cut(std::string* error) {
  // The old labels go first, so cutIsCurrent() is false until adoptCut() stores the new ones.
  labels_ = LabelBits();
  // Made on the first cut only: the window cuts on its own thread.
  if (cutter_ == nullptr) cutter_.reset(new Cutter(luminance_, image_));
  CutOptions options = cutOptions(choice());
  options.keepFlow = true;
  options.labelsOnly = true;
  const auto start = std::chrono::steady_clock::now();
  CutResult result = cutter_->cut(painter_->plane(), options);
  const double milliseconds =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  adoptCut(std::move(result.labels), painter_->revision(), choice(), milliseconds, result.resumed,
           cutErrorMessage(result));
  if (result.status != CutStatus::OK) return failWith(error, lastCutError_);
  return true;
}

bool PaintSession::save(std::string* error) {
  std::string seedError;
  const bool seedsOk = saveSeeds(&seedError);
  if (seedError == kNotEnoughMemory) return failWith(error, kNotEnoughMemory);
  // Called even when the seeds could not be written, so one bad file name does not cost the
  // results. saveResults() clears the text, which is why the seed error is kept apart and joined
  // afterwards.
  const bool resultsOk = saveResults(error);
  *error = seedError + *error;
  return seedsOk && resultsOk;
}

bool PaintSession::saveSeeds(std::string* error) {
  error->clear();
  ImagePtr seedImage(makeSeedImage(painter_->plane()));
  if (seedImage == nullptr) return failWith(error, kNotEnoughMemory);
  if (saveImage(settings_.seedName.c_str(), seedImage.get()) != 0) {
    return failWith(error, "Error: cannot write " + settings_.seedName + "\n");
  }
  // Reached only after a successful write; a failed one leaves the earlier saved revision
  // standing.
  savedRevision_ = painter_->revision();
  return true;
}

bool PaintSession::saveResults(std::string* error) {
  error->clear();
  bool ok = true;
  const auto cannotWrite = [&](const std::string& name) {
    *error += "Error: cannot write " + name + "\n";
    ok = false;
  };
  std::string cutError;
  // Cuts again when the seeds or settings have changed, so the files match the present plane. If
  // that fails, neither file is written.
  if (!cutIsCurrent() && !cut(&cutError)) {
    *error += cutError;
    return false;
  }
  // Both result files are tried, as the tool tries them, and made the way
  // it makes them.
  const ResultsSaved saved =
      ::saveResults(settings_.resultName, settings_.compositeName, image_, labels_);
  if (saved.mask != 0) cannotWrite(settings_.resultName);
  if (saved.composite != 0) cannotWrite(settings_.compositeName);
  return ok;
}

// With nothing chosen, a model other than colour and the starting brush, the numbers read "lambda
// 1, sigma 1, brush 3". A failed cut takes the place of the time, and a negative time adds
// nothing.
std::string PaintSession::title() const {
  std::string title = "mirtel-paint " + baseName(settings_.imageName);
  const std::optional<double> sigma = effectiveSigma(choice());
  title += std::string(" - ") + regionModelName(settings_.model) + " model, lambda " +
           number(effectiveLambda(choice())) + ", sigma " +
           (sigma ? number(*sigma) : std::string("from the contrast")) +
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
