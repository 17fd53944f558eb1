// The cut on images in memory: seed histograms, costs, the graph, its
// maximum flow and the mask. The tool runs it between loading and saving;
// the painter and the Python module run the very same stages on their own
// images.
#ifndef MIRTEL_SEGMENTATION_CUTTER_H_
#define MIRTEL_SEGMENTATION_CUTTER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "image/image.h"
#include "maxflow/grid_graph.h"
#include "segmentation/result_images.h"
#include "segmentation/seed_histogram.h"
#include "segmentation/segmentation_energy.h"

// Which max-flow structure the cut uses. Both give the same mask and flow;
// GENERAL builds the library's Energy over a Graph (about 300 bytes per
// pixel), GRID the grid solver (32 bytes per pixel).
enum class Solver { GRID, GENERAL };

enum class CutStatus {
  OK,
  LAMBDA_NOT_FINITE,
  SIGMA_NOT_FINITE,
  LAMBDA_TOO_LARGE,    // a region cost leaves the 32-bit range
  NO_MEMORY,           // an allocation failed
  MEMORY_UNAVAILABLE,  // the system says the cut cannot fit
};

struct CutOptions {
  double lambda = 1.0;
  double sigma = 1.0;
  Solver solver = Solver::GRID;
  // Bytes the system can still give; negative: ask it (availableMemoryBytes).
  int64_t availableMemory = -1;
  // Keep the grid after the cut so that the next cut of the same Cutter,
  // with the same sigma and solver GRID, resumes from its flow.
  bool keepFlow = false;
  // Give the labels alone, without the mask image.
  bool labelsOnly = false;
  // The grid solver may give the pages of the luminance and of the seeds
  // back to the system as it takes their rows (they read as zero after the
  // cut): for a caller that uses neither again, nor this Cutter. Ignored
  // with keepFlow.
  bool releaseInputs = false;
  // Called after each stage with its name: "histograms", "costs", "build",
  // "maxflow", "labels".
  std::function<void(const char* stage)> onStage;
};

struct CutResult {
  CutStatus status = CutStatus::OK;
  Image* mask = nullptr;  // IMAGE_RGBA, 255 on the object; the caller's on OK
  LabelBits labels;       // on OK: the mask's pixels, one bit each
  int64_t flow = 0;       // the maximum flow: the least energy
  bool resumed = false;   // the flow of the previous cut was reused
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
  // caller for the life of the cutter.
  explicit Cutter(const Image* luminance);
  ~Cutter();
  Cutter(const Cutter&) = delete;
  Cutter& operator=(const Cutter&) = delete;

  // Cuts with the seed plane `seeds` (one channel, the luminance's size;
  // 255 object, 128 background, anything else free).
  CutResult cut(const Image* seeds, const CutOptions& options);

  // Drops a kept grid (the next cut builds anew).
  void forgetFlow();

 private:
  CutResult cutOnGrid(const Image* seeds, const SegmentationCosts& costs,
                      const CutOptions& options);
  CutResult cutOnGraph(const Image* seeds, const Histogram* object, const Histogram* background,
                       const CutOptions& options);

  const Image* luminance_;
  // Kept between cuts when keepFlow is set: the grid with its flow, and the
  // seeds, costs and sigma its terminal weights came from.
  std::unique_ptr<GridGraph> grid_;
  Image* gridSeeds_ = nullptr;
  std::unique_ptr<SegmentationCosts> gridCosts_;
  double gridSigma_ = 0;
};

#endif  // MIRTEL_SEGMENTATION_CUTTER_H_
