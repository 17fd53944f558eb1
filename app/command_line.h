// The command line of the tool: options beginning with "--", then three
// file names and two optional numbers.
#ifndef MIRTEL_APP_COMMAND_LINE_H_
#define MIRTEL_APP_COMMAND_LINE_H_

#include <string>

#include "segmentation/run.h"

// The four usage lines, printed on standard output.
extern const char kUsageText[];

// Fills *out from argv: the options, the three names, the composite name as
// "comb" + the result name (directories included), lambda and sigma (left
// unset, the model's default, unless given; a given one that is no number
// is 1.0). Options come first: "--model=grey|colour", "--iterations=N"
// (colour only), "--" ending them. Returns false when the usage text is due
// (fewer than three names, or "?" as the first), or, with the line to print
// in *error, for an unknown or malformed option. Names of any length are
// taken whole.
bool parseCommandLine(int argc, const char* const* argv, RunSettings* out,
                      std::string* error = nullptr);

#endif  // MIRTEL_APP_COMMAND_LINE_H_
