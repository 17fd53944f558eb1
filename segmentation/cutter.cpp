#include "segmentation/cutter.h"

#include <cmath>
#include <cstring>
#include <new>

#include "segmentation/energy.h"
#include "segmentation/grid_energy.h"
#include "segmentation/memory_budget.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_histogram.h"

namespace {

void stageDone(const CutOptions& options, const char* stage) {
  if (options.onStage) options.onStage(stage);
}

// The general graph: 48-byte nodes, eight 32-byte arcs and an 8-byte
// variable handle per pixel.
constexpr int64_t kGeneralBytesPerPixel = 48 + 8 * 32 + 8;

// False, with the figures in *result, when the system says `needed` more
// bytes cannot be had; true when they can or when it says nothing.
bool fitsInMemory(int64_t needed, const CutOptions& options, CutResult* result) {
  const int64_t available =
      options.availableMemory >= 0 ? options.availableMemory : availableMemoryBytes();
  if (available < 0 || needed <= available) return true;
  result->status = CutStatus::MEMORY_UNAVAILABLE;
  result->neededBytes = needed;
  result->availableBytes = available;
  return false;
}

}  // namespace

std::string cutErrorMessage(const CutResult& result) {
  switch (result.status) {
    case CutStatus::OK:
      return std::string();
    case CutStatus::LAMBDA_NOT_FINITE:
      return "Error: lambda is not a finite number\n";
    case CutStatus::SIGMA_NOT_FINITE:
      return "Error: sigma is not a finite number\n";
    case CutStatus::LAMBDA_TOO_LARGE:
      return "Error: lambda is too large: a region cost leaves the 32-bit range\n";
    case CutStatus::NO_MEMORY:
      return "Error: not enough memory\n";
    case CutStatus::MEMORY_UNAVAILABLE:
      return notEnoughMemoryMessage(result.neededBytes, result.availableBytes);
  }
  return std::string();
}

CutStatus checkCutSettings(double lambdaValue, double sigma) {
  if (!std::isfinite(lambdaValue)) return CutStatus::LAMBDA_NOT_FINITE;
  if (!std::isfinite(sigma)) return CutStatus::SIGMA_NOT_FINITE;
  return CutStatus::OK;
}

Cutter::Cutter(const Image* luminance) : luminance_(luminance) {}

Cutter::~Cutter() { forgetFlow(); }

void Cutter::forgetFlow() {
  grid_.reset();
  freeImage(gridSeeds_);
  gridSeeds_ = nullptr;
  gridCosts_.reset();
}

CutResult Cutter::cut(const Image* seeds, const CutOptions& options) {
  CutResult result;
  result.status = checkCutSettings(options.lambda, options.sigma);
  if (result.status != CutStatus::OK) return result;

  std::unique_ptr<Histogram> object(new (std::nothrow) Histogram);
  std::unique_ptr<Histogram> background(new (std::nothrow) Histogram);
  if (object == nullptr || background == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  buildSeedHistograms(luminance_, seeds, object.get(), background.get());
  stageDone(options, "histograms");
  auto costs = std::unique_ptr<SegmentationCosts>(new (std::nothrow) SegmentationCosts);
  if (costs == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  if (!makeSegmentationCosts(luminance_, object.get(), background.get(), options.lambda,
                             options.sigma, costs.get())) {
    result.status = CutStatus::LAMBDA_TOO_LARGE;
    return result;
  }
  stageDone(options, "costs");

  try {
    if (options.solver == Solver::GENERAL) return cutOnGraph(seeds, object.get(), background.get(), options);
    return cutOnGrid(seeds, *costs, options);
  } catch (const std::bad_alloc&) {
    // The solver's orphan list could not grow.
    forgetFlow();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
}

CutResult Cutter::cutOnGrid(const Image* seeds, const SegmentationCosts& costs,
                            const CutOptions& options) {
  CutResult result;
  const int32_t width = luminance_->width;
  const int32_t height = luminance_->height;

  // A kept grid absorbs the new terminal weights: pair costs depend only on
  // the luminance and sigma, which it shares.
  if (grid_ != nullptr && gridSigma_ == options.sigma &&
      updateGridTerminals(grid_.get(), luminance_, gridSeeds_, *gridCosts_, seeds, costs)) {
    result.resumed = true;
  } else {
    forgetFlow();
    // The grid, and the labels and mask made while it lives.
    const int64_t pixels = int64_t(width) * height;
    const int64_t results = (pixels + 63) / 64 * 8 + (options.labelsOnly ? 0 : 4 * pixels);
    if (!fitsInMemory(gridEnergyBytes(width, height) + results, options, &result)) {
      return result;
    }
    grid_ = buildGridEnergy(luminance_, seeds, costs,
                            options.releaseInputs && !options.keepFlow);
    if (grid_ == nullptr) {
      result.status = CutStatus::NO_MEMORY;
      return result;
    }
  }
  stageDone(options, "build");
  result.flow = grid_->maxFlow();
  stageDone(options, "maxflow");
  result.labels = gridLabels(*grid_);
  if (!options.labelsOnly && !result.labels.empty()) result.mask = makeMaskImage(result.labels);
  if (result.labels.empty() || (!options.labelsOnly && result.mask == nullptr)) {
    freeImage(result.mask);
    result.mask = nullptr;
    result.labels = LabelBits();
    forgetFlow();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }

  if (options.keepFlow) {
    // Remember what the terminal weights came from, for the next cut.
    if (gridSeeds_ == nullptr) gridSeeds_ = createImage(IMAGE_LUMINANCE, width, height);
    if (gridCosts_ == nullptr) gridCosts_.reset(new (std::nothrow) SegmentationCosts);
    if (gridSeeds_ == nullptr || gridCosts_ == nullptr) {
      forgetFlow();
    } else {
      std::memcpy(gridSeeds_->pixels, seeds->pixels, size_t(width) * size_t(height));
      *gridCosts_ = costs;
      gridSigma_ = options.sigma;
    }
  } else {
    forgetFlow();
  }
  stageDone(options, "labels");
  return result;
}

CutResult Cutter::cutOnGraph(const Image* seeds, const Histogram* object,
                             const Histogram* background, const CutOptions& options) {
  CutResult result;
  forgetFlow();
  const int32_t width = luminance_->width;
  const int32_t height = luminance_->height;
  if (!fitsInMemory(kGeneralBytesPerPixel * int64_t(width) * height, options, &result)) {
    return result;
  }
  lambda = options.lambda;
  std::unique_ptr<Energy> energy(
      buildSegmentationEnergy(luminance_, seeds, object, background, options.sigma));
  if (energy == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  stageDone(options, "build");
  result.flow = energy->findMinimum();
  stageDone(options, "maxflow");
  result.labels = energyLabels(energy.get(), width, height);
  energy.reset();
  releasePixelVariables();
  if (!options.labelsOnly && !result.labels.empty()) result.mask = makeMaskImage(result.labels);
  if (result.labels.empty() || (!options.labelsOnly && result.mask == nullptr)) {
    freeImage(result.mask);
    result.mask = nullptr;
    result.labels = LabelBits();
    result.status = CutStatus::NO_MEMORY;
  }
  stageDone(options, "labels");
  return result;
}
