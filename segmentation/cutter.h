// The cut on images in memory: seed histograms, costs, the graph, its
// maximum flow and the mask. The tool runs it between loading and saving;
// the painter and the Python module run the very same stages on their own
// images.
//
// Cutters may cut at once on several threads. The GENERAL solver goes
// through the process-wide lambda and pixelVariables, so only one GENERAL
// cut runs at a time in the process; the others wait for it.
#ifndef MIRTEL_SEGMENTATION_CUTTER_H_
#define MIRTEL_SEGMENTATION_CUTTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/image.h"
#include "maxflow/grid_graph.h"
#include "segmentation/colour_energy.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_histogram.h"

// Which max-flow structure the cut uses. Both give the same mask and flow;
// GENERAL builds the library's Energy over a Graph (about 300 bytes per
// pixel), GRID the grid solver (32 bytes per pixel).
enum class Solver { GRID, GENERAL };

struct SegmentationCosts;

enum class CutStatus {
  OK,
  LAMBDA_NOT_FINITE,
  SIGMA_NOT_FINITE,
  LAMBDA_TOO_LARGE,    // a region cost leaves the 32-bit range
  NO_MEMORY,           // an allocation failed
  MEMORY_UNAVAILABLE,  // the system says the cut cannot fit
  CANCELLED,           // the cancel flag turned true
};

// What the region term is learnt from. GREY: histograms of the 256 grey
// levels under the seeds, one cut. COLOUR: Gaussian mixtures of RGB colours,
// re-learnt from the labels of each cut until the labels settle
// (COLOUR_SETTLED_FRACTION), the free pixels near seeds leaning to their
// side (the frame of colour_model.h).
enum class RegionModel { GREY, COLOUR };

// The models' names on command lines and in titles: "grey" and "colour".
const char* regionModelName(RegionModel model);
// The model of that name; false for any other name.
bool regionModelNamed(const std::string& name, RegionModel* model);
// The option that names the model on a command line: "--model=NAME".
extern const char kModelOption[];
// For an option that begins with kModelOption: the model it names in
// *model, or false with the tool's line for an unknown name in *error.
bool readModelOption(const std::string& option, RegionModel* model, std::string* error);

// The colour model's defaults: lambda weighs its region costs (nats)
// against a pair cost of at most 1. GrabCut's gamma of 50 would be 0.02;
// with the L*a*b* pair term, its local contrast and the seeds' lean, 0.034
// to 0.04 measured alike on photographs (below 0.032 the rectangles lose),
// and 0.035 lies on that plateau. By 10 cuts the labels have settled: a
// cap of 20 changed nothing measurable.
constexpr double COLOUR_LAMBDA = 0.035;
constexpr int COLOUR_ITERATIONS = 10;
// The cuts also stop once one changes at most one label in this many: the
// late cuts of a photograph move a few pixels to and fro at the cost of a
// whole max-flow each. One in 1000 moved the benchmark's means by 0.02
// and 0.05 points (one in 10000 by 0.01), and on the same photographs
// enlarged 4 times by as little, while a lasso on a 4 MP photograph took
// 2 to 4 cuts instead of 7 to 10. Below this many pixels only a cut that
// changes nothing stops them.
constexpr int64_t COLOUR_SETTLED_FRACTION = 1000;

struct CutOptions {
  // Not given: the model's default. GREY: lambda 1, sigma 1. COLOUR: lambda
  // COLOUR_LAMBDA, and the boundary term's L*a*b* differences scaled by the
  // contrast of the image itself, over the whole and around each pair
  // (PairCosts::measure); a given sigma overrides it with beta = 1 / (2
  // (100 sigma)^2), the distance divided by L*'s range (PairCosts::fix).
  std::optional<double> lambda;
  std::optional<double> sigma;
  RegionModel model = RegionModel::GREY;
  // Most cuts of the colour model (0: COLOUR_ITERATIONS); it stops earlier
  // when a cut changes at most one label in COLOUR_SETTLED_FRACTION (none
  // on pictures smaller than that). The grey model cuts once.
  int iterations = 0;
  Solver solver = Solver::GRID;
  // Threads for the grid's max-flow (GridGraph::setThreads; 0: its own
  // choice). The mask is the same for any number.
  int threads = 0;
  // Bytes the system can still give; negative: ask it (availableMemoryBytes).
  int64_t availableMemory = -1;
  // Keep the grid after the cut so that the next cut of the same Cutter,
  // with the same sigma and solver GRID, resumes from its flow.
  bool keepFlow = false;
  // Give the labels alone, without the mask image.
  bool labelsOnly = false;
  // The grid solver may give the pages of the luminance and of the seeds
  // back to the system as it takes their rows, and the colour model those
  // of the luminance when it has a colour picture (they read as zero after
  // the cut): for a caller that uses neither again, nor this Cutter.
  // Ignored with keepFlow.
  bool releaseInputs = false;
  // Called after each stage with its name: "histograms", "costs", "build",
  // "maxflow", "labels".
  std::function<void(const char* stage)> onStage;
  // When set and it turns true, the cut stops within a few milliseconds
  // and returns CANCELLED without a mask. With keepFlow the grid keeps the
  // flow pushed so far, and the next cut resumes from it.
  const std::atomic<bool>* cancel = nullptr;
};

struct CutResult {
  CutStatus status = CutStatus::OK;
  Image* mask = nullptr;  // IMAGE_RGBA, 255 on the object; the caller's on OK
  LabelBits labels;       // on OK: the mask's pixels, one bit each
  int64_t flow = 0;       // the maximum flow: the least energy
  bool resumed = false;   // the flow of the previous cut was reused
  // Max-flow runs made (the colour model's iterations); 0 when a kept grid
  // holds the very terminal weights of its last finished cut, which stands.
  int cuts = 0;
  int64_t neededBytes = 0;      // for MEMORY_UNAVAILABLE
  int64_t availableBytes = -1;  // for MEMORY_UNAVAILABLE
};

// The line the tool prints for a failed cut, newline included: "Error:
// lambda is not a finite number\n" and the like. Empty for OK.
std::string cutErrorMessage(const CutResult& result);

// CutStatus::OK, or which setting is not a finite number.
CutStatus checkCutSettings(double lambda, double sigma);

class Cutter {
 public:
  // luminance: a one-channel image of at least one pixel, kept by the
  // caller for the life of the cutter. colour: an image of the same size
  // with at least 3 interleaved channels (R, G, B first), kept likewise;
  // the colour model reads it (without it, the luminance as grey colours).
  // Neither may change: the colour model lists the colours once.
  explicit Cutter(const Image* luminance, const Image* colour = nullptr);
  ~Cutter();
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Cuts with the seed plane `seeds` (one channel, the luminance's size;
  // 255 object, 128 background, anything else free). With the colour model
  // and no object seed, the free pixels start as object (a rectangle around
  // the object is enough); with object seeds but no background seed, as
  // background; with both, each free pixel teaches the first mixture of
  // the kind of seed nearest it (nearestSeeds).
  CutResult cut(const Image* seeds, const CutOptions& options);

  // Drops a kept grid (the next cut builds anew).
  void forgetFlow();

  // Test hook: the colour model's first cut is made on the picture shrunk
  // from `pixels` pixels on, to at most `most` (SMALL_START_PIXELS and
  // SMALL_START_MOST otherwise; -1 restores each). Process-wide.
  static void setSmallStartForTesting(int64_t pixels, int64_t most);

 private:
  CutResult cutGrey(const Image* seeds, const CutOptions& options);
  // histograms: the seeds' object and background histograms; sameSeeds:
  // every pixel's kind of seed is that of gridSeeds_.
  CutResult cutOnGrid(const Image* seeds, const Histogram histograms[2],
                      const SegmentationCosts& costs, bool sameSeeds, const CutOptions& options);
  CutResult cutOnGraph(const Image* seeds, const Histogram* object, const Histogram* background,
                       const CutOptions& options);
  CutResult cutColour(const Image* seeds, const CutOptions& options);
  CutStatus cutSmall(const Image* seeds, int32_t factor, const CutOptions& options,
                     LabelBits* labels, int* cuts, CutResult* result);
  // One max-flow of the colour energy with the seeds' terminals and the
  // colours' *terminals (on the grid they move to gridTerminals_, and
  // *terminals gets what it held before); the labels into *labels, in
  // *changed how many differ from what it held: OK, NO_MEMORY or
  // CANCELLED. With `background` and `freeObject` (per colour: the pixels
  // *labels holds as background, and the free ones it holds as object),
  // each pixel that changes moves between the two. `free`, when not null,
  // lists the free pixels, the only ones whose labels are read (*labels
  // holds the seeds' already). `sameSeeds`, from a cut's second round on: the grid holds
  // these seeds, gridTerminals_ holds each colour's change of terminals
  // (setGridColourChange), and only the free pixels' terminals change
  // (GridGraph::setChangeablePixels); then *terminals may be empty, and
  // `price` writes the round's terminals of every colour where they are
  // needed. `frameUp` makes frame_ again, which only a grid built anew
  // reads after the first round. `last` says whether a round that changes
  // so many labels is the cut's last: a grid that goes with it is then
  // left with its colours' change in gridTerminals_, not priced again.
  CutStatus cutColourOnce(const uint8_t* seeds, std::vector<Terminals>* terminals,
                          const CutOptions& options, LabelBits* labels,
                          size_t* changed, uint32_t* background, uint32_t* freeObject,
                          const std::vector<uint32_t>* free, bool sameSeeds,
                          const std::function<void(Terminals*)>& price,
                          const std::function<void()>& frameUp,
                          const std::function<bool(size_t changed)>& last, CutResult* result);
  // The max-flow of grid_: with *resume, of the kept grid, which takes its
  // new terminal links from what `update` sets (setGridTerminalUpdate) as it
  // goes; else, and when those would leave 32 bits (*resume turns false),
  // of the grid `build` makes. Reports `stage` (when not null) once before
  // the max-flow. False when `build` made none.
  bool runGrid(bool* resume, const std::function<void()>& update,
               const std::function<bool()>& build, const char* stage,
               const CutOptions& options, int64_t* flow);

  const Image* luminance_;
  const Image* colour_;
  // The colour model's state: the picture's palette, the pair costs for
  // the sigma colourPairSigma_ (NaN: the picture's own contrast), and the
  // seeds and colour terminals the kept grid holds (the seeds in
  // gridSeedPlane_, or within a cut that keeps no flow in the caller's
  // plane; null: none).
  Palette palette_;
  PairCosts colourPairs_;
  bool colourPairsMade_ = false;
  double colourPairSigma_ = 0;
  LargeVector<uint8_t> gridSeedPlane_;
  const uint8_t* gridSeedsHeld_ = nullptr;
  std::vector<Terminals> gridTerminals_;
  // With background seeds (alone or with object seeds): each pixel's code
  // of its levels in the frame and each code's cost (both empty
  // otherwise); whether the kept grid's terminals hold a frame (its codes
  // in gridSeedPlane_), and the costs they hold.
  LargeVector<uint8_t> frame_;
  std::vector<int32_t> frameCost_;
  bool gridFramed_ = false;
  std::vector<int32_t> gridFrameCost_;
  // Kept between cuts when keepFlow is set: the grid with its flow, and the
  // seeds, costs and sigma its terminal weights came from; the seeds'
  // histograms (the next cut counts only the pixels whose seed changed),
  // and the labels of the grid's last finished max-flow (empty: none).
  std::unique_ptr<GridGraph> grid_;
  Image* gridSeeds_ = nullptr;
  Histogram gridHistograms_[2] = {};
  LabelBits gridLabels_;
  std::unique_ptr<SegmentationCosts> gridCosts_;
  double gridSigma_ = 0;
  // The grey model's seed cost for seedSigma_ (NaN: none yet).
  double seedSigma_ = std::numeric_limits<double>::quiet_NaN();
  int32_t seed_ = 0;
};

#endif  // MIRTEL_SEGMENTATION_CUTTER_H_
