#include "segmentation/cutter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "parallel/parallel.h"
#include "segmentation/colour_model.h"
#include "segmentation/energy.h"
#include "segmentation/grid_energy.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_histogram.h"
#include "segmentation/segmentation_energy.h"
#include "segmentation/small_start.h"
#include "system/memory_budget.h"
#include "text/messages.h"

namespace {

void stageDone(const CutOptions& options, const char* stage) {
  if (options.onStage) options.onStage(stage);
}

bool cancelled(const CutOptions& options) {
  return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
}

// Held by the general path while it uses the process-wide lambda and
// pixelVariables.
std::mutex generalCutLock;

// The general graph: 48-byte nodes, eight 32-byte arcs and an 8-byte
// variable handle per pixel.
constexpr int64_t kGeneralBytesPerPixel = 48 + 8 * 32 + 8;

// Makes the mask of the result's labels unless only labels are asked for;
// false, the result emptied and NO_MEMORY, when either could not be had.
bool attachMask(const CutOptions& options, CutResult* result) {
  if (!options.labelsOnly && !result->labels.empty()) result->mask = makeMaskImage(result->labels);
  if (!result->labels.empty() && (options.labelsOnly || result->mask != nullptr)) return true;
  freeImage(result->mask);
  result->mask = nullptr;
  result->labels = LabelBits();
  result->status = CutStatus::NO_MEMORY;
  return false;
}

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

const char* regionModelName(RegionModel model) {
  return model == RegionModel::COLOUR ? "colour" : "grey";
}

bool regionModelNamed(const std::string& name, RegionModel* model) {
  for (RegionModel m : {RegionModel::GREY, RegionModel::COLOUR}) {
    if (name == regionModelName(m)) {
      *model = m;
      return true;
    }
  }
  return false;
}

const char kModelOption[] = "--model=";

bool readModelOption(const std::string& option, RegionModel* model, std::string* error) {
  if (regionModelNamed(option.substr(std::strlen(kModelOption)), model)) return true;
  *error = malformedOptionMessage(option, "the model is grey or colour");
  return false;
}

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
      return kNotEnoughMemory;
    case CutStatus::MEMORY_UNAVAILABLE:
      return notEnoughMemoryMessage(result.neededBytes, result.availableBytes);
    case CutStatus::CANCELLED:
      return "Error: interrupted\n";
  }
  return std::string();
}

CutStatus checkCutSettings(double lambdaValue, double sigma) {
  if (!std::isfinite(lambdaValue)) return CutStatus::LAMBDA_NOT_FINITE;
  if (!std::isfinite(sigma)) return CutStatus::SIGMA_NOT_FINITE;
  return CutStatus::OK;
}

Cutter::Cutter(const Image* luminance, const Image* colour)
    : luminance_(luminance), colour_(colour) {}

Cutter::~Cutter() { forgetFlow(); }

void Cutter::forgetFlow() {
  grid_.reset();
  freeImage(gridSeeds_);
  gridSeeds_ = nullptr;
  gridCosts_.reset();
  gridLabels_ = LabelBits();
  gridTerminals_.clear();
  gridTerminals_.shrink_to_fit();
  gridSeedPlane_.clear();
  gridSeedPlane_.shrink_to_fit();
  gridSeedsHeld_ = nullptr;
  gridFramed_ = false;
}

CutResult Cutter::cut(const Image* seeds, const CutOptions& options) {
  if (options.model == RegionModel::COLOUR) return cutColour(seeds, options);
  // A grid kept from the colour model holds other pair costs.
  if (!gridTerminals_.empty()) forgetFlow();
  CutOptions grey = options;
  grey.lambda = options.lambda.value_or(1.0);
  grey.sigma = options.sigma.value_or(1.0);
  return cutGrey(seeds, grey);
}

// lambda and sigma are set.
CutResult Cutter::cutGrey(const Image* seeds, const CutOptions& options) {
  CutResult result;
  result.status = checkCutSettings(*options.lambda, *options.sigma);
  if (result.status != CutStatus::OK) return result;

  std::unique_ptr<Histogram> object(new (std::nothrow) Histogram);
  std::unique_ptr<Histogram> background(new (std::nothrow) Histogram);
  if (object == nullptr || background == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  // A kept grid's seeds mostly differ from these by a stroke: only the
  // pixels that changed are counted.
  bool sameSeeds = false;
  if (gridSeeds_ != nullptr) {
    *object = gridHistograms_[0];
    *background = gridHistograms_[1];
    sameSeeds = moveSeedHistograms(luminance_, gridSeeds_, seeds, object.get(),
                                   background.get()) == 0;
  } else {
    buildSeedHistograms(luminance_, seeds, object.get(), background.get());
  }
  stageDone(options, "histograms");
  auto costs = std::unique_ptr<SegmentationCosts>(new (std::nothrow) SegmentationCosts);
  if (costs == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  // Same bits, same seed cost.
  if (std::memcmp(&seedSigma_, &*options.sigma, sizeof(double)) != 0) {
    seed_ = seedCost(luminance_, *options.sigma);
    seedSigma_ = *options.sigma;
  }
  if (!makeSegmentationCosts(object.get(), background.get(), *options.lambda, *options.sigma,
                             seed_, costs.get())) {
    result.status = CutStatus::LAMBDA_TOO_LARGE;
    return result;
  }
  stageDone(options, "costs");
  if (cancelled(options)) {
    if (!options.keepFlow) forgetFlow();
    result.status = CutStatus::CANCELLED;
    return result;
  }

  try {
    if (options.solver == Solver::GENERAL) return cutOnGraph(seeds, object.get(), background.get(), options);
    const Histogram histograms[2] = {*object, *background};
    return cutOnGrid(seeds, histograms, *costs, sameSeeds, options);
  } catch (const std::bad_alloc&) {
    // The solver's orphan list could not grow.
    forgetFlow();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
}

CutResult Cutter::cutOnGrid(const Image* seeds, const Histogram histograms[2],
                            const SegmentationCosts& costs, bool sameSeeds,
                            const CutOptions& options) {
  CutResult result;
  const int32_t width = luminance_->width;
  const int32_t height = luminance_->height;

  // A kept grid takes the new terminal weights as its max-flow goes: pair
  // costs depend only on the luminance and sigma, which it shares. When a
  // residual would leave 32 bits, the cut stops and the grid is built anew.
  result.resumed = grid_ != nullptr && gridSigma_ == *options.sigma;
  // The same terminal weights as a max-flow that finished: its cut stands.
  if (result.resumed && sameSeeds && !gridLabels_.empty() &&
      std::memcmp(&costs, gridCosts_.get(), sizeof costs) == 0) {
    stageDone(options, "build");
    result.flow = grid_->flow();
    stageDone(options, "maxflow");
    try {
      result.labels = gridLabels_;
    } catch (const std::bad_alloc&) {
      result.labels = LabelBits();
    }
    if (!attachMask(options, &result)) return result;
    if (!options.keepFlow) forgetFlow();
    stageDone(options, "labels");
    return result;
  }
  gridLabels_ = LabelBits();
  const auto update = [&] {
    setGridTerminalUpdate(grid_.get(), luminance_, gridSeeds_, *gridCosts_, seeds, costs);
  };
  const auto build = [&] {
    forgetFlow();
    // The grid, and the labels and mask made while it lives.
    const int64_t pixels = int64_t(width) * height;
    const int64_t results = (pixels + 63) / 64 * 8 + (options.labelsOnly ? 0 : 4 * pixels);
    if (!fitsInMemory(gridEnergyBytes(width, height) + results, options, &result)) return false;
    grid_ = buildGridEnergy(luminance_, seeds, costs, options.releaseInputs && !options.keepFlow);
    if (grid_ == nullptr) result.status = CutStatus::NO_MEMORY;
    return grid_ != nullptr;
  };
  if (!runGrid(&result.resumed, update, build, "build", options, &result.flow)) return result;
  // Remember what the terminal weights came from, for the next cut (the
  // update has read the old ones): also a cancelled one leaves a flow to
  // resume from.
  bool keep = options.keepFlow;
  if (keep) {
    if (gridSeeds_ == nullptr) gridSeeds_ = createImage(IMAGE_LUMINANCE, width, height);
    if (gridCosts_ == nullptr) gridCosts_.reset(new (std::nothrow) SegmentationCosts);
    keep = gridSeeds_ != nullptr && gridCosts_ != nullptr;
  }
  if (keep) {
    std::memcpy(gridSeeds_->pixels, seeds->pixels, size_t(width) * size_t(height));
    *gridCosts_ = costs;
    gridSigma_ = *options.sigma;
    gridHistograms_[0] = histograms[0];
    gridHistograms_[1] = histograms[1];
  }
  if (grid_->cancelled()) {
    if (!keep) forgetFlow();
    result.flow = 0;
    result.status = CutStatus::CANCELLED;
    return result;
  }
  result.cuts = 1;
  stageDone(options, "maxflow");
  if (!options.labelsOnly) result.mask = createImage(IMAGE_RGBA, width, height);
  if (options.labelsOnly || result.mask != nullptr) result.labels = gridLabels(*grid_, result.mask);
  if (result.labels.empty() || (!options.labelsOnly && result.mask == nullptr)) {
    freeImage(result.mask);
    result.mask = nullptr;
    result.labels = LabelBits();
    forgetFlow();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }

  if (!keep) {
    forgetFlow();
  } else {
    try {
      gridLabels_ = result.labels;
    } catch (const std::bad_alloc&) {
      gridLabels_ = LabelBits();
    }
  }
  stageDone(options, "labels");
  return result;
}

bool Cutter::runGrid(bool* resume, const std::function<void()>& update,
                     const std::function<bool()>& build, const char* stage,
                     const CutOptions& options, int64_t* flow) {
  for (bool reported = false;;) {
    if (*resume) {
      update();
    } else if (!build()) {
      return false;
    }
    if (stage != nullptr && !reported) stageDone(options, stage);
    reported = true;
    grid_->setThreads(options.threads);
    grid_->setCancel(options.cancel);
    *flow = grid_->maxFlow();
    grid_->setCancel(nullptr);
    if (!grid_->terminalUpdateFailed()) return true;
    *resume = false;
  }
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
  std::lock_guard<std::mutex> hold(generalCutLock);
  if (cancelled(options)) {
    result.status = CutStatus::CANCELLED;
    return result;
  }
  lambda = *options.lambda;
  std::unique_ptr<Energy> energy(
      buildSegmentationEnergy(luminance_, seeds, object, background, *options.sigma));
  if (energy == nullptr) {
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  stageDone(options, "build");
  result.flow = energy->findMinimum();
  result.cuts = 1;
  stageDone(options, "maxflow");
  result.labels = energyLabels(energy.get(), width, height);
  energy.reset();
  releasePixelVariables();
  attachMask(options, &result);
  stageDone(options, "labels");
  return result;
}

namespace {

// The colour model's sides: which mixture a set of pixels teaches (its
// counts' index), or neither (the free pixels of a lasso at first).
constexpr uint8_t kBackground = 0;
constexpr uint8_t kObject = 1;
constexpr uint8_t kNeither = 2;

// Bytes per pixel the colour model keeps beside the grid or graph: the
// palette index, the labels (an eighth, counted as one), the seeds the grid
// holds, the frame's levels (the near band's before them), the mask, and
// the list of free pixels when they are at most a quarter.
constexpr int64_t kColourBytesPerPixel = 4 + 1 + 1 + 1 + 4 + 1;
constexpr size_t kListedFreeShare = 4;
// Bytes per palette colour: the colour, four counts, two components and
// one set of terminals (a round's new ones are priced again after its cut
// rather than kept beside the grid's).
constexpr int64_t kColourBytesPerColour = 4 + 4 * 4 + 2 + 8;

// Each palette colour's terminals into terminals[] (with `change`, which
// holds the old ones: the new less the old) and its nearest component in
// either mixture. Every colour is priced alone, so the parts may run on
// any number of cores.
void priceColours(const Palette& palette, const ColourMixture mixture[2], double lambda,
                  Terminals* terminals, uint8_t* objectComponent, uint8_t* backgroundComponent,
                  bool change) {
  forEachPart(int64_t(palette.colours.size()), 4096, 1, [&](int64_t first, int64_t end) {
    constexpr size_t kChunk = 1024;
    double object[kChunk], background[kChunk];
    for (size_t k = size_t(first); k < size_t(end); k += kChunk) {
      const size_t m = std::min(kChunk, size_t(end) - k);
      mixture[kObject].costs(palette.colours.data() + k, m, object, objectComponent + k);
      mixture[kBackground].costs(palette.colours.data() + k, m, background,
                                 backgroundComponent + k);
      for (size_t j = 0; j < m; ++j) {
        const Terminals t = regionTerminals(lambda, object[j] - background[j]);
        Terminals& c = terminals[k + j];
        c = change ? Terminals{t.source - c.source, t.sink - c.sink} : t;
      }
    }
  });
}

// The box around the pixels that are no background seed (left > right
// when there are none).
struct Box {
  int32_t left, right, bottom, top;
};

// Pixels per block of the seeds' census: the parts of a pass that lists
// the free pixels begin at blocks, and each knows where its own go.
constexpr int64_t kCensusBlock = int64_t(1) << 16;

// The seeds of each kind, the box around the pixels that are no background
// seed (left > right when there are none) and the free pixels before each
// block, all on every core.
struct SeedCensus {
  size_t object = 0, background = 0;
  Box box;
  std::vector<size_t> freeBefore;  // per block and one past the last
};

SeedCensus takeCensus(const uint8_t* seed, int32_t width, int32_t height) {
  const size_t w = size_t(width), n = w * size_t(height);
  SeedCensus census;
  census.box = Box{width, -1, height, -1};
  const size_t blocks = (n + size_t(kCensusBlock) - 1) / size_t(kCensusBlock);
  census.freeBefore.assign(blocks + 1, 0);
  std::mutex lock;
  forEachPart(int64_t(n), int64_t(1) << 20, kCensusBlock, [&](int64_t first, int64_t end) {
    size_t object = 0, background = 0;
    Box box{width, -1, height, -1};
    for (size_t b = size_t(first); b < size_t(end); b += size_t(kCensusBlock)) {
      const size_t stop = std::min(size_t(end), b + size_t(kCensusBlock));
      size_t free = 0;
      for (size_t i = b; i < stop; ++i) {
        object += seed[i] == OBJECT_SEED;
        background += seed[i] == BACKGROUND_SEED;
        free += seed[i] != OBJECT_SEED && seed[i] != BACKGROUND_SEED;
      }
      census.freeBefore[b / size_t(kCensusBlock) + 1] = free;
    }
    // The box, by the stretches of rows in the part.
    for (size_t i = size_t(first); i < size_t(end);) {
      const int32_t y = int32_t(i / w);
      const size_t rowEnd = std::min(size_t(end), (size_t(y) + 1) * w);
      const uint8_t* row = seed + size_t(y) * w;
      size_t x = i - size_t(y) * w, last = rowEnd - size_t(y) * w;
      while (x < last && row[x] == BACKGROUND_SEED) ++x;
      if (x < last) {
        while (row[last - 1] == BACKGROUND_SEED) --last;
        box.left = std::min(box.left, int32_t(x));
        box.right = std::max(box.right, int32_t(last - 1));
        box.bottom = std::min(box.bottom, y);
        box.top = std::max(box.top, y);
      }
      i = rowEnd;
    }
    std::lock_guard<std::mutex> hold(lock);
    census.object += object;
    census.background += background;
    census.box.left = std::min(census.box.left, box.left);
    census.box.right = std::max(census.box.right, box.right);
    census.box.bottom = std::min(census.box.bottom, box.bottom);
    census.box.top = std::max(census.box.top, box.top);
  });
  for (size_t b = 0; b < blocks; ++b) census.freeBefore[b + 1] += census.freeBefore[b];
  return census;
}

// Each pixel's code of its levels in the frame into *frame and the cost of
// each code into *cost: with `objectSeeds`, the strokes' lean (one level:
// next to a seed of either kind), else the background seeds' lean
// (FRAME_LEVELS over FRAME_BAND_DIVISOR of the smaller side of `box`,
// takeCensus's). Throws std::bad_alloc.
void makeFrame(const uint8_t* seed, int32_t width, int32_t height, const Box& box,
               bool objectSeeds, double lambda, LargeVector<uint8_t>* frame,
               std::vector<int32_t>* cost) {
  const int levels = objectSeeds ? 1 : FRAME_LEVELS;
  int64_t band = 1;
  if (!objectSeeds) {
    band = std::max<int64_t>(1, (std::min(int64_t(box.right) - box.left,
                                          int64_t(box.top) - box.bottom) + 1) /
                                    FRAME_BAND_DIVISOR);
  }
  static_assert(FRAME_LEVELS <= MAX_REACH_LEVELS, "a frame level takes four bits");
  int64_t radii[FRAME_LEVELS];
  // The nats level k costs (none at `levels`).
  double nats[FRAME_LEVELS + 1];
  const double top = objectSeeds ? STROKE_COST : FRAME_COST;
  for (int k = 0; k <= levels; ++k) {
    if (k < levels) radii[k] = (band * (k + 1) + levels - 1) / levels;
    nats[k] = top * (levels - k) / levels;
  }
  const uint8_t values[2] = {BACKGROUND_SEED, OBJECT_SEED};
  *frame = reachLevels(seed, values, objectSeeds ? 2 : 1, width, height, radii, levels);
  // The code of a pixel's levels, b + (levels + 1) o for the background
  // seeds' level b and the object seeds' o (0 without object seeds), is
  // below any seed's value.
  const int side = levels + 1;
  static_assert((FRAME_LEVELS + 1) * (FRAME_LEVELS + 1) <= BACKGROUND_SEED,
                "frame codes pass a seed's value");
  uint8_t* code = frame->data();
  forEachPart(int64_t(frame->size()), int64_t(1) << 18, 1, [&](int64_t first, int64_t end) {
    for (size_t i = size_t(first); i < size_t(end); ++i) {
      code[i] = uint8_t((code[i] & 15) + side * (code[i] >> 4));
    }
  });
  cost->assign(size_t(side * side), 0);
  for (int b = 0; b < side; ++b) {
    for (int o = 0; o < (objectSeeds ? side : 1); ++o) {
      const Terminals t = regionTerminals(lambda, nats[b] - (objectSeeds ? nats[o] : 0));
      (*cost)[size_t(b + side * o)] = t.source - t.sink;
    }
  }
}

}  // namespace

namespace {
std::atomic<int64_t> smallStartPixels{SMALL_START_PIXELS};
std::atomic<int64_t> smallStartMost{SMALL_START_MOST};
}  // namespace

void Cutter::setSmallStartForTesting(int64_t pixels, int64_t most) {
  smallStartPixels = pixels < 0 ? SMALL_START_PIXELS : pixels;
  smallStartMost = most < 1 ? SMALL_START_MOST : most;
}

// The first cut on the picture shrunk (small_start.h): its labels, one bit
// a pixel of the shrunk picture, into *labels, its max-flows into *cuts;
// OK, or the cut's failure (with its bytes in *result).
CutStatus Cutter::cutSmall(const Image* seeds, int32_t factor, const CutOptions& options,
                           LabelBits* labels, int* cuts, CutResult* result) {
  // With a colour picture the colour model reads no luminance: a blank
  // one of the shrunk size will do (the caller's may be given back).
  const ImagePtr colour(colour_ != nullptr ? shrinkImage(colour_, factor) : nullptr);
  if (colour_ != nullptr && colour == nullptr) return CutStatus::NO_MEMORY;
  const ImagePtr luminance(colour != nullptr
                               ? createImage(IMAGE_LUMINANCE, colour->width, colour->height)
                               : shrinkImage(luminance_, factor));
  const ImagePtr smallSeeds(shrinkSeeds(seeds, factor));
  if (luminance == nullptr || smallSeeds == nullptr) return CutStatus::NO_MEMORY;
  Cutter small(luminance.get(), colour.get());
  CutOptions first = options;
  first.iterations = 1;
  first.keepFlow = false;
  first.labelsOnly = true;
  first.releaseInputs = false;
  first.onStage = nullptr;
  CutResult cut = small.cut(smallSeeds.get(), first);
  *cuts = cut.cuts;
  result->neededBytes = cut.neededBytes;
  result->availableBytes = cut.availableBytes;
  if (cut.status == CutStatus::OK) *labels = std::move(cut.labels);
  return cut.status;
}

CutResult Cutter::cutColour(const Image* seeds, const CutOptions& options) {
  CutResult result;
  const double lambdaValue = options.lambda.value_or(COLOUR_LAMBDA);
  result.status = checkCutSettings(lambdaValue, options.sigma.value_or(1.0));
  if (result.status != CutStatus::OK) return result;
  const int iterations = options.iterations > 0 ? options.iterations : COLOUR_ITERATIONS;
  const ColourPicture picture(colour_ != nullptr ? colour_ : luminance_);
  const int32_t width = luminance_->width;
  const int32_t height = luminance_->height;
  const size_t n = size_t(width) * size_t(height);

  // A grid kept from the grey model holds other pair costs.
  if (gridCosts_ != nullptr) forgetFlow();
  // With a colour picture the luminance is never read: a caller done with
  // it gets its pages back before the colour model's own are taken.
  if (options.releaseInputs && !options.keepFlow && colour_ != nullptr) {
    releaseBytes(luminance_, 0, n);
  }
  const int64_t solverBytes = options.solver == Solver::GENERAL
                                  ? kGeneralBytesPerPixel * int64_t(width) * height
                                  : (grid_ != nullptr ? 0 : gridEnergyBytes(width, height));
  // Before the palette is made: at most one colour per pixel.
  const int64_t colourCount = palette_.index.size() == n
                                  ? int64_t(palette_.colours.size())
                                  : std::min(int64_t(n), int64_t(1) << 24);
  if (!fitsInMemory(solverBytes + kColourBytesPerPixel * int64_t(width) * height +
                        kColourBytesPerColour * colourCount,
                    options, &result)) {
    return result;
  }

  // A large picture's first cut is made on it shrunk (while the palette is
  // made); the last cut is always of the whole picture.
  LabelBits smallLabels;
  int smallCuts = 0;  // counted with the rest once the whole cuts are done
  const int32_t smallFactor =
      iterations >= 2
          ? smallStartFactor(width, height, smallStartPixels.load(), smallStartMost.load())
          : 1;
  CutStatus smallStatus = CutStatus::OK;

  try {
    // The first training sets: the seeds, and the free pixels on the side
    // that has no seed (the object inside a rectangle of background), or
    // with seeds of both kinds on the side of the seeds nearest them.
    const uint8_t* seed = seeds->pixels;
    const SeedCensus census = takeCensus(seed, width, height);
    const size_t objectSeedPixels = census.object;
    const size_t backgroundSeedPixels = census.background;
    const bool objectSeeds = objectSeedPixels != 0, backgroundSeeds = backgroundSeedPixels != 0;
    const size_t freeCount = n - objectSeedPixels - backgroundSeedPixels;
    // A few object strokes inside a frame of background seeds (a rectangle,
    // not a lasso's filled inside: what is no background seed fits in a
    // box smaller than the picture) are cut as the frame alone with the
    // strokes as seeds. The free pixels inside are mostly object and teach
    // its first mixture beside the strokes, the frame keeps its lean rather
    // than the strokes', and no guard (below) keeps the parts the strokes
    // miss from teaching the object: learnt from a few strokes alone, its
    // mixture never grows past their colours. Strokes without a frame
    // leave the free pixels all the picture's colours.
    const Box box = backgroundSeeds ? census.box : Box{0, width - 1, 0, height - 1};
    const bool framed =
        box.left > 0 || box.bottom > 0 || box.right < width - 1 || box.top < height - 1;
    const bool strokesInFrame = objectSeeds && backgroundSeeds && framed &&
                                objectSeedPixels < freeCount / FRAME_STROKES_DIVISOR;
    const bool freeTeachObject = !objectSeeds || strokesInFrame;
    const uint8_t freeStart =
        freeTeachObject ? kObject : !backgroundSeeds ? kBackground : kNeither;
    frame_ = LargeVector<uint8_t>();
    frameCost_.clear();
    // Again for a grid built anew after the first cut, which let it go.
    const auto frameUp = [&] {
      makeFrame(seed, width, height, box, objectSeeds && !strokesInFrame, lambdaValue, &frame_,
                &frameCost_);
    };

    // What the seeds give (the near band, the nearest kinds of seed, the
    // frame) and the picture's palette and contrast (measured once: the
    // picture never changes) at once: the one reads the seeds, the other
    // the picture. New palette or pair costs: a kept grid holds the old.
    const bool newPalette = palette_.index.size() != n;
    const double pairSigma = options.sigma.value_or(std::numeric_limits<double>::quiet_NaN());
    const bool newPairs =
        !colourPairsMade_ || std::memcmp(&pairSigma, &colourPairSigma_, sizeof(double)) != 0;
    if (newPalette || newPairs) forgetFlow();
    if (newPairs) colourPairsMade_ = false;
    // The near band is read at the background seeds alone, the nearest
    // kinds at the free pixels: they share the bytes.
    LargeVector<uint8_t> near;
    bool paletteMade = true, pairsMade = true, seedsDone = true;
    runBoth(
        [&] {
          try {
            // The background seeds near the rest count NEAR_WEIGHT times in
            // the first fit; with seeds of both kinds each free pixel teaches
            // the first mixture of the kind of seed nearest it.
            if (backgroundSeeds) {
              near.resize(n);
              const int32_t band = std::max(width, height) / NEAR_BAND_DIVISOR;
              nearOtherValue(seed, BACKGROUND_SEED, width, height, band, near.data());
            }
            if (freeStart == kNeither) nearestSeeds(seed, width, height, near.data());
            if (backgroundSeeds) frameUp();
          } catch (const std::bad_alloc&) {
            seedsDone = false;
          }
          // The seeds' passes take less than the palette: the shrunk cut
          // fits in beside it.
          if (seedsDone && smallFactor > 1) {
            smallStatus = cutSmall(seeds, smallFactor, options,
                                   &smallLabels, &smallCuts, &result);
          }
        },
        [&] {
          if (newPalette) paletteMade = makePalette(picture, &palette_);
          if (paletteMade && newPairs) {
            pairsMade = options.sigma ? colourPairs_.fix(*options.sigma)
                                      : colourPairs_.measure(picture);
          }
        });
    if (!paletteMade) palette_ = Palette();
    if (!paletteMade || !pairsMade || !seedsDone) throw std::bad_alloc();
    if (newPairs) {
      colourPairSigma_ = pairSigma;
      colourPairsMade_ = true;
    }
    if (smallStatus != CutStatus::OK) {
      result.status = smallStatus;
      return result;
    }
    const size_t colours = palette_.colours.size();
    const uint32_t* index = palette_.index.data();
    // The labels, a bit a pixel (1 object), which become the result's: the
    // seeds' in the pass below, the free pixels' by each cut.
    LabelBits& labels = result.labels;
    if (!labels.reset(width, height)) throw std::bad_alloc();
    uint64_t* labelWords = labels.words();
    // Per colour: how many pixels of each first training set have it (the
    // background's after each cut), and its component in each mixture.
    std::vector<uint32_t> count[2] = {std::vector<uint32_t>(colours),
                                      std::vector<uint32_t>(colours)};
    std::vector<uint8_t> component[2] = {std::vector<uint8_t>(colours),
                                         std::vector<uint8_t>(colours)};
    // Per colour: the object seeds (none without any: empty), and the free
    // pixels the last cut kept as object. When the free pixels teach the
    // first object mixture too, the pass below counts the seeds apart.
    const bool seedsAlone = objectSeeds && !freeTeachObject;
    std::vector<uint32_t> objectSeedCount(objectSeeds && !seedsAlone ? colours : 0);
    std::vector<uint32_t> freeObject(colours);
    // From the second cut on only the free pixels' terminals change (the
    // grid holds these seeds): where they are few, a cut visits them alone.
    const bool listFree = freeCount <= n / kListedFreeShare;
    std::vector<uint32_t> freePixels(listFree ? freeCount : 0);
    {
      // A background seed near the rest counts NEAR_WEIGHT times (a count
      // saturates only past a billion pixels).
      const uint8_t* nearBand = backgroundSeeds ? near.data() : nullptr;
      uint32_t* objectCounts = count[kObject].data();
      uint32_t* backgroundCounts = count[kBackground].data();
      uint32_t* freeCounts = freeStart == kNeither ? nullptr : count[freeStart].data();
      uint32_t* seedsApart = objectSeedCount.empty() ? nullptr : objectSeedCount.data();
      // Until the first cut, freeObject holds the background seeds' counts
      // without weights when the free pixels are listed.
      uint32_t* backgroundSeedCounts = listFree ? freeObject.data() : nullptr;
      // On every core: the first part counts into the arrays above, each
      // other into its own, added after (unsigned sums, saturated or not,
      // are the same in any order); each part's labels are whole words and
      // its free pixels go where the census says the block's first goes.
      uint32_t* const into[5] = {objectCounts, seedsApart, backgroundCounts,
                                 backgroundSeedCounts, freeCounts};
      // On pages of their own, which the parts' threads' heaps would keep
      // beside the grid.
      struct Part {
        MappedArray<uint32_t> counts[5];
      };
      std::vector<Part> parts;
      std::mutex lock;
      bool partFailed = false;
      forEachPart(int64_t(n), int64_t(1) << 20, kCensusBlock, [&](int64_t first, int64_t end) {
        Part part;
        uint32_t* at[5];
        try {
          for (int a = 0; a < 5; ++a) {
            if (first != 0 && into[a] != nullptr) part.counts[a] = MappedArray<uint32_t>(colours);
            at[a] = first == 0 ? into[a] : part.counts[a].data();
          }
          uint32_t* listed =
              listFree ? freePixels.data() + census.freeBefore[size_t(first / kCensusBlock)]
                       : nullptr;
          for (size_t i = size_t(first); i < size_t(end); ++i) {
            const uint32_t k = index[i];
            if (seed[i] == OBJECT_SEED) {
              ++at[0][k];
              if (at[1] != nullptr) ++at[1][k];
              labelWords[i >> 6] |= uint64_t(1) << (i & 63);
            } else if (seed[i] == BACKGROUND_SEED) {
              const uint32_t weight = nearBand != nullptr && nearBand[i] != 0 ? NEAR_WEIGHT : 1;
              uint32_t& c = at[2][k];
              c = c <= UINT32_MAX - weight ? c + weight : UINT32_MAX;
              if (at[3] != nullptr) ++at[3][k];
            } else {
              if (at[4] != nullptr) ++at[4][k];
              if (listed != nullptr) *listed++ = uint32_t(i);
            }
          }
        } catch (const std::bad_alloc&) {
          std::lock_guard<std::mutex> hold(lock);
          partFailed = true;
          return;
        }
        if (first == 0) return;
        std::lock_guard<std::mutex> hold(lock);
        try {
          parts.push_back(std::move(part));
        } catch (const std::bad_alloc&) {
          partFailed = true;
        }
      });
      if (partFailed) throw std::bad_alloc();
      if (!parts.empty()) {
        forEachPart(int64_t(colours), int64_t(1) << 16, 1, [&](int64_t first, int64_t end) {
          for (const Part& part : parts) {
            for (int a = 0; a < 5; ++a) {
              if (into[a] == nullptr) continue;
              const uint32_t* from = part.counts[a].data();
              uint32_t* to = into[a];
              for (size_t k = size_t(first); k < size_t(end); ++k) {
                // The background's weighted counts saturate, the rest wrap
                // as the one pass did.
                to[k] = a == 2 && to[k] > UINT32_MAX - from[k] ? UINT32_MAX : to[k] + from[k];
              }
            }
          }
        });
        parts = std::vector<Part>();
      }
      // With seeds of both kinds each free pixel teaches the first mixture
      // of the kind of seed nearest it. The later fits take the object's
      // counts from its seeds and the cuts' labels.
      if (freeStart == kNeither) {
        objectSeedCount = count[kObject];
        const uint8_t* kind = near.data();
        auto teach = [&](size_t i) {
          if (kind[i] != NEAREST_OBJECT && kind[i] != NEAREST_BACKGROUND) return;
          uint32_t& c = count[kind[i] == NEAREST_OBJECT ? kObject : kBackground][index[i]];
          if (c < UINT32_MAX) ++c;
        };
        if (listFree) {
          for (const uint32_t i : freePixels) teach(i);
        } else {
          for (size_t i = 0; i < n; ++i) {
            if (seed[i] != OBJECT_SEED && seed[i] != BACKGROUND_SEED) teach(i);
          }
        }
      }
    }
    near = LargeVector<uint8_t>();
    // Without free pixels teaching it, the object's counts are its seeds'.
    const bool objectSeedsFirst = seedsAlone && freeStart != kNeither;
    if (objectSeedsFirst) objectSeedCount = std::move(count[kObject]);
    // The two sides' first components at once: each writes its own.
    ColourSums sums[2][MIXTURE_COMPONENTS];
    bool splitFailed[2] = {false, false};
    const uint32_t* firstCounts[2] = {
        count[kBackground].data(), (objectSeedsFirst ? objectSeedCount : count[kObject]).data()};
    auto split = [&](int side) {
      try {
        splitComponents(palette_, firstCounts[side],
                        side == kObject ? OBJECT_COMPONENTS : BACKGROUND_COMPONENTS,
                        component[side].data(), sums[side]);
      } catch (const std::bad_alloc&) {
        splitFailed[side] = true;
      }
    };
    runBoth([&] { split(kBackground); }, [&] { split(kObject); });
    if (splitFailed[0] || splitFailed[1]) throw std::bad_alloc();
    // Later fits take the object's counts from its seeds and free pixels,
    // the background's from the first cut's labels: neither waits beside
    // the grid.
    count[kObject] = std::vector<uint32_t>();
    count[kBackground] = std::vector<uint32_t>();
    stageDone(options, "histograms");

    std::vector<Terminals> terminals(colours);
    ColourMixture mixture[2];
    int wholeCuts = 0;  // of the whole picture, this call
    for (int iteration = 0; iteration < iterations; ++iteration) {
      const bool smallRound = iteration == 0 && !smallLabels.empty();
      if (iteration > 0) {
        // Re-learn both mixtures from the labels, each pixel in the
        // component of its own mixture it fits best. With seeds of both
        // kinds, a free pixel kept as object only by its neighbours (its
        // colour costs more as object under the last cut's terminals) does
        // not teach the object's mixture: else a shadow or a rim beside
        // the object pulls the mixture, and with it the next cut, into the
        // background. Strokes in a frame are cut as the frame alone.
        for (int side = 0; side < 2; ++side) {
          for (ColourSums& s : sums[side]) s = ColourSums();
        }
        const bool guarded = objectSeeds && backgroundSeeds && !strokesInFrame;
        const Terminals* priced = options.solver == Solver::GENERAL || wholeCuts == 0
                                      ? terminals.data()
                                      : gridTerminals_.data();
        std::mutex lock;
        forEachPart(int64_t(colours), 4096, 1, [&](int64_t first, int64_t end) {
          ColourSums part[2][MIXTURE_COMPONENTS];
          for (size_t k = size_t(first); k < size_t(end); ++k) {
            const bool taught = !guarded || priced[k].source <= 0;
            const uint32_t object = (objectSeeds ? objectSeedCount[k] : 0) +
                                    (taught ? freeObject[k] : 0);
            const uint32_t background = count[kBackground][k];
            const int r = palette_.red(uint32_t(k)), g = palette_.green(uint32_t(k)),
                      b = palette_.blue(uint32_t(k));
            if (object != 0) part[kObject][component[kObject][k]].add(r, g, b, object);
            if (background != 0) {
              part[kBackground][component[kBackground][k]].add(r, g, b, background);
            }
          }
          std::lock_guard<std::mutex> hold(lock);
          for (int side = 0; side < 2; ++side) {
            for (int c = 0; c < MIXTURE_COMPONENTS; ++c) sums[side][c].add(part[side][c]);
          }
        });
      }
      mixture[kObject].fit(sums[kObject]);
      mixture[kBackground].fit(sums[kBackground]);

      // From the second cut on, the grid's terminals turn into their
      // change, which its update adds; the new terminals are priced again
      // after the cut rather than kept beside them (8 bytes a colour, at
      // the colour model's peak).
      const bool changeOnly = wholeCuts > 0 && options.solver == Solver::GRID;
      const auto price = [&](Terminals* out, bool change) {
        priceColours(palette_, mixture, lambdaValue, out, component[kObject].data(),
                     component[kBackground].data(), change);
      };
      if (changeOnly) {
        terminals = std::vector<Terminals>();
        price(gridTerminals_.data(), true);
      } else {
        terminals.resize(colours);
        price(terminals.data(), false);
      }
      if (iteration == 0) stageDone(options, "costs");

      if (cancelled(options)) {
        if (!options.keepFlow) {
          forgetFlow();
        } else if (changeOnly) {
          // The kept grid holds the old terminals: new less change.
          terminals.resize(colours);
          price(terminals.data(), false);
          for (size_t k = 0; k < colours; ++k) {
            Terminals& c = gridTerminals_[k];
            c = Terminals{terminals[k].source - c.source, terminals[k].sink - c.sink};
          }
        }
        result.status = CutStatus::CANCELLED;
        result.labels = LabelBits();
        return result;
      }
      // The cut's labels replace the seeds' alone; stop when they have
      // settled (the first cut has nothing to compare with). After the
      // first cut the tallies follow the labels that change.
      size_t changed = 0;
      const bool tallied = iteration > 0;
      const auto settled = [&](size_t moved) {
        return iteration > 0 && moved <= n / COLOUR_SETTLED_FRACTION;
      };
      if (smallRound) {
        labelsFromSmall(seed, smallLabels, smallFactor, &labels);
        smallLabels = LabelBits();
      } else {
        result.status = cutColourOnce(
            seed, &terminals, options, &labels, &changed,
            tallied ? count[kBackground].data() : nullptr, tallied ? freeObject.data() : nullptr,
            listFree ? &freePixels : nullptr, wholeCuts > 0,
            [&](Terminals* out) { price(out, false); }, frameUp,
            [&](size_t moved) { return iteration + 1 == iterations || settled(moved); },
            &result);
        if (result.status != CutStatus::OK) {
          result.flow = 0;
          result.labels = LabelBits();
          return result;
        }
        ++wholeCuts;
        // The grid holds the frame now: only a grid built anew reads it again.
        if (options.solver == Solver::GRID) frame_ = LargeVector<uint8_t>();
      }
      if (!smallRound && wholeCuts == 1) stageDone(options, "build");
      if (settled(changed)) break;
      if (!tallied && listFree) {
        // The background seeds, and the free pixels by their labels.
        count[kBackground] = std::move(freeObject);
        freeObject.assign(colours, 0);
        for (const uint32_t i : freePixels) {
          ++(labels.object(i) ? freeObject : count[kBackground])[index[i]];
        }
      } else if (!tallied) {
        count[kBackground].assign(colours, 0);
        for (size_t i = 0; i < n; ++i) {
          if (!labels.object(i)) {
            ++count[kBackground][index[i]];
          } else if (seed[i] != OBJECT_SEED) {
            ++freeObject[index[i]];
          }
        }
      }
    }
    result.cuts += smallCuts;
    stageDone(options, "maxflow");

    // Without a kept flow, the grid (and the frame it read) goes before the
    // mask comes.
    if (!options.keepFlow) {
      forgetFlow();
      frame_ = LargeVector<uint8_t>();
    }
    if (!options.labelsOnly) result.mask = makeMaskImage(result.labels);
  } catch (const std::bad_alloc&) {
    forgetFlow();
    frame_ = LargeVector<uint8_t>();
    result.labels = LabelBits();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }

  if (result.labels.empty() || (!options.labelsOnly && result.mask == nullptr)) {
    result.labels = LabelBits();
    forgetFlow();
    result.status = CutStatus::NO_MEMORY;
    return result;
  }
  stageDone(options, "labels");
  return result;
}

CutStatus Cutter::cutColourOnce(const uint8_t* seeds, std::vector<Terminals>* terminals,
                                const CutOptions& options, LabelBits* labels,
                                size_t* changed, uint32_t* background, uint32_t* freeObject,
                                const std::vector<uint32_t>* free, bool sameSeeds,
                                const std::function<void(Terminals*)>& price,
                                const std::function<void()>& frameUp,
                                const std::function<bool(size_t)>& last, CutResult* result) {
  const ColourPicture picture(colour_ != nullptr ? colour_ : luminance_);
  const size_t n = size_t(luminance_->width) * size_t(luminance_->height);
  const bool framed = !frameCost_.empty();
  const auto now = [&] {
    return ColourTerminals{seeds, palette_.index.data(), terminals->data(),
                           framed ? frame_.data() : nullptr, frameCost_.data()};
  };
  uint64_t* word = labels->words();
  size_t moved = 0;  // labels that differ from what *labels held
  const uint32_t* index = palette_.index.data();
  // Pixel i's change to its label in the tallies (only free pixels change
  // after the first cut).
  auto tally = [&](size_t i) {
    if (labels->object(i)) {
      --background[index[i]];
      ++freeObject[index[i]];
    } else {
      ++background[index[i]];
      --freeObject[index[i]];
    }
  };
  // Pixel i's new label; a change is counted and tallied.
  auto set = [&](size_t i, bool object) {
    if (object == labels->object(i)) return;
    ++moved;
    word[i >> 6] ^= uint64_t(1) << (i & 63);
    if (background != nullptr) tally(i);
  };
  if (options.solver == Solver::GENERAL) {
    std::vector<Energy::Variable> variables;
    std::unique_ptr<Energy> energy = buildColourEnergy(picture, colourPairs_, now(), &variables);
    if (energy == nullptr) return CutStatus::NO_MEMORY;
    result->flow = energy->findMinimum();
    for (size_t i = 0; i < n; ++i) {
      set(i, energy->labelOf(variables[i]) == 1);
    }
    *changed = moved;
    ++result->cuts;
    return CutStatus::OK;
  }
  // Only the terminals change between cuts: a kept grid resumes from its
  // flow, taking the new terminals as its max-flow goes (built anew should
  // a residual leave 32 bits).
  bool resume = grid_ != nullptr && gridSeedsHeld_ != nullptr;
  const auto update = [&] {
    if (sameSeeds) {
      // The frame stays through one cut's rounds: each colour's change is
      // every change.
      setGridColourChange(grid_.get(),
                          ColourChange{seeds, palette_.index.data(), gridTerminals_.data()});
    } else {
      setGridTerminalUpdate(grid_.get(),
                            ColourTerminals{gridSeedsHeld_, palette_.index.data(),
                                            gridTerminals_.data(),
                                            gridFramed_ ? gridSeedsHeld_ : nullptr,
                                            gridFrameCost_.data()},
                            now());
    }
    grid_->setChangeablePixels(sameSeeds ? free : nullptr);
  };
  const auto build = [&] {
    forgetFlow();
    // A grid built anew after the first cut reads what the cuts let go.
    if (terminals->empty()) {
      terminals->resize(palette_.colours.size());
      price(terminals->data());
    }
    if (framed && frame_.empty()) frameUp();
    grid_ = buildColourGrid(picture, colourPairs_, now());
    return grid_ != nullptr;
  };
  if (!runGrid(&resume, update, build, nullptr, options, &result->flow)) {
    return CutStatus::NO_MEMORY;
  }
  if (resume && result->cuts == 0) result->resumed = true;
  // What the grid's terminals come from now; the update has read the old.
  // The seeds and the frame stay through one colour cut's rounds: a grid
  // kept past it keeps a copy of the seeds with the free pixels' frame
  // codes (never a seed's value) in their places; one that goes with the
  // cut reads the caller's seeds, and its rounds add changes alone. The old
  // terminals go to *terminals, which the next round prices anew.
  if (!options.keepFlow) {
    gridSeedPlane_ = LargeVector<uint8_t>();
    gridSeedsHeld_ = seeds;
    gridFramed_ = false;
  } else {
    if (result->cuts == 0 || gridSeedPlane_.size() != n) {
      gridSeedPlane_.resize(n);
      uint8_t* held = gridSeedPlane_.data();
      const uint8_t* code = framed ? frame_.data() : nullptr;
      forEachPart(int64_t(n), int64_t(1) << 18, 1, [&](int64_t first, int64_t end) {
        for (size_t i = size_t(first); i < size_t(end); ++i) {
          const bool seeded = seeds[i] == OBJECT_SEED || seeds[i] == BACKGROUND_SEED;
          held[i] = seeded ? seeds[i] : code != nullptr ? code[i] : 0;
        }
      });
    }
    gridSeedsHeld_ = gridSeedPlane_.data();
    gridFramed_ = framed;
    gridFrameCost_ = frameCost_;
  }
  // The update took the grid to this round's terminals; gridTerminals_
  // holds their change until priced again, which a kept grid and the next
  // round need.
  const bool changeHeld = terminals->empty();
  if (!changeHeld) gridTerminals_.swap(*terminals);
  if (grid_->cancelled()) {
    if (!options.keepFlow) {
      forgetFlow();
    } else if (changeHeld) {
      price(gridTerminals_.data());
    }
    return CutStatus::CANCELLED;
  }
  // The labels on every core, each part whole words of them, the changes
  // marked in `flips` for the tallies, which follow the rarer changes
  // after. With `free` only those pixels are read: *labels holds the
  // seeds', which no cut moves; a part of them begins and ends where a
  // word does.
  const size_t visited = free != nullptr ? free->size() : n;
  const uint32_t* listed = free != nullptr ? free->data() : nullptr;
  LargeVector<uint64_t> flips(background != nullptr ? (n + 63) / 64 : 0);
  auto wordAt = [&](size_t k) { return (listed != nullptr ? size_t(listed[k]) : k) >> 6; };
  auto wordStart = [&](size_t k) {
    while (k > 0 && k < visited && wordAt(k) == wordAt(k - 1)) ++k;
    return k;
  };
  std::mutex lock;
  forEachPart(int64_t(visited), int64_t(1) << 18, 64, [&](int64_t first, int64_t end) {
    size_t partMoved = 0;
    for (size_t k = wordStart(size_t(first)), stop = wordStart(size_t(end)); k < stop;) {
      const size_t w = wordAt(k);
      uint64_t flip = 0;
      for (; k < stop && wordAt(k) == w; ++k) {
        const size_t i = listed != nullptr ? listed[k] : k;
        const uint64_t object = grid_->segmentOf(i) == GridGraph::SINK;
        flip |= (object ^ ((word[w] >> (i & 63)) & 1)) << (i & 63);
      }
      partMoved += size_t(__builtin_popcountll(flip));
      if (background != nullptr) {
        flips[w] = flip;
      } else {
        word[w] ^= flip;
      }
    }
    std::lock_guard<std::mutex> hold(lock);
    moved += partMoved;
  });
  if (background != nullptr && moved != 0) {
    for (size_t w = 0; w < flips.size(); ++w) {
      word[w] ^= flips[w];
      for (uint64_t f = flips[w]; f != 0; f &= f - 1) tally(w * 64 + size_t(__builtin_ctzll(f)));
    }
  }
  if (changeHeld && (options.keepFlow || !last(moved))) price(gridTerminals_.data());
  *changed = moved;
  ++result->cuts;
  return CutStatus::OK;
}
