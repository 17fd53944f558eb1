#include "segmentation/run.h"

#include <cmath>

#include "image/image.h"
#include "image/image_io.h"
#include "segmentation/energy.h"
#include "segmentation/load_input.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_check.h"
#include "segmentation/seed_histogram.h"
#include "segmentation/segmentation_energy.h"

namespace {

// The objects of one run, released in a fixed order whatever path ends it.
struct RunObjects {
  Energy* energy = nullptr;
  Histogram* objectHistogram = nullptr;
  Histogram* backgroundHistogram = nullptr;
  Image* seedImage = nullptr;
  Image* seedPlane = nullptr;
  Image* luminance = nullptr;
  Image* mask = nullptr;
  Image* composite = nullptr;

  ~RunObjects() {
    freeImage(seedImage);
    delete energy;
    releasePixelVariables();
    delete objectHistogram;
    delete backgroundHistogram;
    freeImage(seedPlane);
    freeImage(inputImage);
    inputImage = nullptr;
    freeImage(luminance);
    freeImage(mask);
    freeImage(composite);
  }
};

int fail(std::FILE* stream, const char* message) {
  std::fputs(message, stream);
  return 1;
}

}  // namespace

int runSegmentation(const RunSettings& settings, std::FILE* out, std::FILE* err) {
  if (!std::isfinite(settings.lambda)) {
    return fail(err, "Error: lambda is not a finite number\n");
  }
  if (!std::isfinite(settings.sigma)) {
    return fail(err, "Error: sigma is not a finite number\n");
  }
  lambda = settings.lambda;
  const double sigma = settings.sigma;
  RunObjects run;

  inputImage = loadInput(settings.imageName, out, err);
  if (inputImage == nullptr) return 1;
  run.luminance = convertToLuminance(inputImage);
  if (run.luminance == nullptr) return fail(err, "Error: not enough memory\n");

  bool seedsLossy = false;
  run.seedImage = loadInput(settings.seedName, out, err, &seedsLossy);
  if (run.seedImage == nullptr) return 1;
  if (run.seedImage->width != inputImage->width || run.seedImage->height != inputImage->height) {
    std::fprintf(err, "Error: the seed image is %dx%d but the image is %dx%d\n",
                 run.seedImage->width, run.seedImage->height, inputImage->width,
                 inputImage->height);
    return 1;
  }
  for (const std::string& line : seedWarnings(run.seedImage, seedsLossy)) {
    std::fputs(line.c_str(), err);
  }
  run.seedPlane = extractChannel(run.seedImage, 0);
  freeImage(run.seedImage);
  run.seedImage = nullptr;
  if (run.seedPlane == nullptr) return fail(err, "Error: not enough memory\n");

  run.objectHistogram = buildSeedHistogram(run.luminance, run.seedPlane, OBJECT_SEED);
  run.backgroundHistogram = buildSeedHistogram(run.luminance, run.seedPlane, BACKGROUND_SEED);
  int32_t costs[256];
  if (!regionCosts(run.objectHistogram, lambda, costs) ||
      !regionCosts(run.backgroundHistogram, lambda, costs)) {
    return fail(err, "Error: lambda is too large: a region cost leaves the 32-bit range\n");
  }

  run.energy = buildSegmentationEnergy(run.luminance, run.seedPlane, run.objectHistogram,
                                       run.backgroundHistogram, sigma);
  if (run.energy == nullptr) return fail(err, "Error: not enough memory\n");
  run.energy->findMinimum();

  const int32_t width = inputImage->width;
  const int32_t height = inputImage->height;
  run.mask = makeMaskImage(run.energy, width, height);
  if (run.mask == nullptr) return fail(err, "Error: not enough memory\n");
  run.composite = makeCompositeImage(run.mask, width, height);
  if (run.composite == nullptr) return fail(err, "Error: not enough memory\n");

  // Both saves are tried; each failure is reported on its own line.
  int status = 0;
  if (saveImage(settings.resultName.c_str(), run.mask) != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.resultName.c_str());
    status = 1;
  }
  if (saveImage(settings.compositeName.c_str(), run.composite) != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.compositeName.c_str());
    status = 1;
  }
  return status;
}
