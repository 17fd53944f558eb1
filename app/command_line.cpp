#include "app/command_line.h"

#include <cstring>

#include "text/read_number.h"

const char kUsageText[] =
    "Segmentation by Graph Cuts\n"
    "Use: mirtel.exe imageName seedName resultName [lambda] [sigma] \n"
    "lambda - weight for the region penalty\n"
    "sigma  - image noise in standard deviation\n";

bool parseCommandLine(int argc, const char* const* argv, RunSettings* out) {
  // The count is tested first; argument 1 only when there are enough.
  if (argc < 4) return false;
  if (std::strcmp(argv[1], "?") == 0) return false;
  out->imageName = argv[1];
  out->seedName = argv[2];
  out->resultName = argv[3];
  out->compositeName = "comb" + out->resultName;
  out->lambda = 1.0;
  out->sigma = 1.0;
  if (argc > 4) out->lambda = readNumber(argv[4], 1.0);
  if (argc > 5) out->sigma = readNumber(argv[5], 1.0);
  return true;
}
