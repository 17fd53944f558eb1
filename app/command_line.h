// The command line of the tool: three file names and two optional numbers.
#ifndef MIRTEL_APP_COMMAND_LINE_H_
#define MIRTEL_APP_COMMAND_LINE_H_

#include "segmentation/run.h"

// The four usage lines, printed on standard output.
extern const char kUsageText[];

// Fills *out from argv: the three names, the composite name as "comb" + the
// result name (directories included), lambda and sigma (1.0 unless given).
// Returns false when the usage text is due: fewer than three arguments, or
// "?" as the first. Names of any length are taken whole.
bool parseCommandLine(int argc, const char* const* argv, RunSettings* out);

#endif  // MIRTEL_APP_COMMAND_LINE_H_
