// The command line of the tool: three file names and two optional numbers.
#ifndef MIRTEL_APP_COMMAND_LINE_H_
#define MIRTEL_APP_COMMAND_LINE_H_

#include <string>

// The four usage lines, printed on standard output.
extern const char kUsageText[];

struct CommandLine {
  std::string imageName;
  std::string seedName;
  std::string resultName;
  std::string compositeName;  // "comb" + resultName, directories included
  double lambda = 1.0;
  double sigma = 1.0;
};

// Reads a number as "%lf" does: leading white space, sign, digits, fraction
// and exponent; the rest of the text is ignored. Keeps `fallback` when no
// number can be read.
double readNumber(const char* text, double fallback);

// Fills *out from argv. Returns false when the usage text is due: fewer than
// three arguments, or "?" as the first. Names of any length are taken whole.
bool parseCommandLine(int argc, const char* const* argv, CommandLine* out);

#endif  // MIRTEL_APP_COMMAND_LINE_H_
