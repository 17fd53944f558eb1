#include "segmentation/run.h"

#include <memory>

#include "image/image.h"
#include "image/image_io.h"
#include "imagefile/imagefile.h"
#include "parallel/parallel.h"
#include "segmentation/load_input.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_check.h"
#include "text/messages.h"

namespace {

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

  // The two files are read at once when the picture's size is known from
  // its header; the outcomes are told in the order of a run that reads one
  // after the other. The picture is read as the three colour channels the
  // composite (and the colour model) take, the seeds as their red channel.
  ImagePtr colour;
  ImagePtr seeds;
  LoadStatus imageStatus;
  LoadStatus seedStatus;
  std::string sizeError;
  int32_t width = 0;
  int32_t height = 0;
  const bool probed =
      imageFileInfo(settings.imageName.c_str(), &width, &height, nullptr, nullptr) ==
          IMAGEFILE_OK &&
      width > 0 && height > 0;
  auto loadColour = [&] {
    colour.reset(loadImageAs(settings.imageName.c_str(), IMAGE_RGB, &imageStatus));
  };
  auto loadSeedPlane = [&] {
    seeds.reset(loadSeeds(settings.seedName, width, height, &seedStatus, &sizeError));
  };
  if (probed) {
    runBoth(loadColour, loadSeedPlane);
  } else {
    loadColour();
  }
  if (colour == nullptr) return failToLoad(loadFailureOf(settings.imageName, imageStatus), out, err);
  stage("load");
  ImagePtr luminance(convertToLuminance(colour.get()));
  if (luminance == nullptr) return fail(err, kNotEnoughMemory);
  stage("luminance");

  if (!probed || colour->width != width || colour->height != height) {
    // The picture changed under the probe: read the seeds for what loaded.
    width = colour->width;
    height = colour->height;
    loadSeedPlane();
  }
  if (seeds == nullptr) {
    if (!sizeError.empty()) return fail(err, sizeError);
    return failToLoad(loadFailureOf(settings.seedName, seedStatus), out, err);
  }
  for (const std::string& line : seedWarnings(seeds.get(), seedStatus.format == FORMAT_JPEG,
                                                 settings.model == RegionModel::COLOUR)) {
    std::fputs(line.c_str(), err);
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
  // The run needs the labels alone, and neither the luminance nor the
  // seeds once the grid holds them.
  options.labelsOnly = true;
  options.releaseInputs = true;
  CutResult cut;
  {
    Cutter cutter(luminance.get(), colour.get());
    cut = cutter.cut(seeds.get(), options);
  }
  if (cut.status != CutStatus::OK) return fail(err, cutErrorMessage(cut));
  luminance.reset();
  seeds.reset();
  stage("composite");

  // Both saves are tried; each failure is reported on its own line.
  const ResultsSaved saved =
      saveResults(settings.resultName, settings.compositeName, colour.get(), cut.labels);
  int status = 0;
  if (saved.mask != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.resultName.c_str());
    status = 1;
  }
  if (saved.composite != 0) {
    std::fprintf(err, "Error: cannot write %s\n", settings.compositeName.c_str());
    status = 1;
  }
  stage("save");
  return status;
}
