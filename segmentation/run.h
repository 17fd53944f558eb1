// One whole segmentation run: load the image and the seeds, cut on them in
// memory (Cutter), make and save the result images.
#ifndef MIRTEL_SEGMENTATION_RUN_H_
#define MIRTEL_SEGMENTATION_RUN_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "segmentation/cutter.h"

struct RunSettings {
  std::string imageName;
  std::string seedName;
  std::string resultName;     // the mask
  std::string compositeName;  // the composite
  // Not given: the model's default (see CutOptions).
  std::optional<double> lambda;
  std::optional<double> sigma;
  RegionModel model = RegionModel::GREY;
  int iterations = 0;  // 0: the model's default
  Solver solver = Solver::GRID;
  // Bytes the system can still give; negative: ask it.
  int64_t availableMemory = -1;
  // Called after each stage with its name: "load", "luminance", "seeds",
  // then the cut's stages, then "composite" (the inputs let go; the
  // composite's rows are made as it is written) and "save".
  std::function<void(const char* stage)> onStage;
};

// Runs the segmentation and returns the exit status: 0 on success, 1 on any
// failure. "Error: image not found\n" goes to `out` when an input cannot be
// loaded (as the usage text does), with the reason on `err`; every other
// failure is one line on `err`: a setting that is not a finite number, a
// lambda whose region costs leave the 32-bit range, a seed image of another
// size, too little memory, a result file that cannot be written. A seed
// image without object or background seeds, or stored lossily, earns
// warnings on `err` and the run goes on. Nothing is printed on a clean
// success.
int runSegmentation(const RunSettings& settings, std::FILE* out, std::FILE* err);

#endif  // MIRTEL_SEGMENTATION_RUN_H_
