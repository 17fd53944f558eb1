#include "segmentation/run.h"

#include <memory>

#include "image/image.h"
#include "image/image_io.h"
#include "segmentation/load_input.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_check.h"
#include "text/messages.h"

namespace {

// Clears the process-wide input image on every path out of the run.
struct InputImageScope {
  ~InputImageScope() {
    freeImage(inputImage);
    inputImage = nullptr;
  }
};

int fail(std::FILE* stream, const std::string& message) {
  std::fputs(message.c_str(), stream);
  return 1;
}

int failToLoad(const LoadFailure& failure, std::FILE* out, std::FILE* err) {
  std::fputs(failure.out.c_str(), out);
  return fail(err, failure.err);
}

}  // namespace

int runSegmentation(const RunSettings& settings, std::FILE* out, std::FILE* err) {
  auto stage = [&](const char* name) {
    if (settings.onStage) settings.onStage(name);
  };
  CutResult settingsCheck;
  settingsCheck.status =
      checkCutSettings(settings.lambda.value_or(1.0), settings.sigma.value_or(1.0));
  if (settingsCheck.status != CutStatus::OK) return fail(err, cutErrorMessage(settingsCheck));

  InputImageScope inputScope;
  LoadFailure loadFailure;
  inputImage = loadInput(settings.imageName, &loadFailure);
  if (inputImage == nullptr) return failToLoad(loadFailure, out, err);
  stage("load");
  ImagePtr luminance(convertToLuminance(inputImage));
  if (luminance == nullptr) return fail(err, kNotEnoughMemory);
  stage("luminance");

  ImagePtr seeds;
  {
    bool seedsLossy = false;
    ImagePtr seedImage(loadInput(settings.seedName, &loadFailure, &seedsLossy));
    if (seedImage == nullptr) return failToLoad(loadFailure, out, err);
    if (seedImage->width != inputImage->width || seedImage->height != inputImage->height) {
      return fail(err, seedSizeMessage(seedImage->width, seedImage->height, inputImage->width,
                                       inputImage->height));
    }
    for (const std::string& line : seedWarnings(seedImage.get(), seedsLossy)) {
      std::fputs(line.c_str(), err);
    }
    seeds.reset(extractChannel(seedImage.get(), 0));
    if (seeds == nullptr) return fail(err, kNotEnoughMemory);
  }
  stage("seeds");

  CutOptions options;
  options.lambda = settings.lambda;
  options.sigma = settings.sigma;
  options.model = settings.model;
  options.iterations = settings.iterations;
  options.solver = settings.solver;
  options.availableMemory = settings.availableMemory;
  options.onStage = settings.onStage;
  CutResult cut;
  {
    Cutter cutter(luminance.get(), inputImage);
    cut = cutter.cut(seeds.get(), options);
  }
  ImagePtr mask(cut.mask);
  if (cut.status != CutStatus::OK) return fail(err, cutErrorMessage(cut));
  luminance.reset();
  seeds.reset();

  ImagePtr composite(makeCompositeImage(mask.get()));
  if (composite == nullptr) return fail(err, kNotEnoughMemory);
  stage("composite");

  // Both saves are tried; each failure is reported on its own line.
  int status = 0;
  if (saveImage(settings.resultName.c_str(), mask.get()) != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.resultName.c_str());
    status = 1;
  }
  if (saveImage(settings.compositeName.c_str(), composite.get()) != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.compositeName.c_str());
    status = 1;
  }
  stage("save");
  return status;
}
