/*
 * Turns argv into the settings of one run: leading options are read one by one, then the rest is
 * taken by position as names and numbers. A false result with an empty error asks for the usage
 * text; a filled error is the line to print. Options are stored as they are read, so *out may be
 * partly changed when the result is false.
 */
#include "app/command_line.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "text/messages.h"
#include "text/read_number.h"

const char kUsageText[] =
    "Segmentation by Graph Cuts\n"
    "Use: mirtel.exe imageName seedName resultName [lambda] [sigma] \n"
    "lambda - weight for the region penalty\n"
    "sigma  - image noise in standard deviation\n";

namespace {

constexpr long kMaxIterations = 1000;

// Reads one option into *out; false with the line in *error when it is
// unknown or its value is not one it takes.
bool readOption(const std::string& option, RunSettings* out, std::string* error) {
  const std::string iterations = "--iterations=";
  if (option.rfind(kModelOption, 0) == 0) return readModelOption(option, &out->model, error);
  if (option.compare(0, iterations.size(), iterations) == 0) {
    const char* text = option.c_str() + iterations.size();
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    // strtol alone would take leading blanks, a sign or no digits at all, so the first character
    // must be a digit. "3x" stops at the x, and a value too big for long sets errno.
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value < 1 ||
        value > kMaxIterations) {
      *error = malformedOptionMessage(
          option, "iterations are a whole number from 1 to " + std::to_string(kMaxIterations));
      return false;
    }
    out->iterations = int(value);
    return true;
  }
  *error = unknownOptionMessage(option);
  return false;
}

}  // namespace

bool parseCommandLine(int argc, const char* const* argv, RunSettings* out, std::string* error) {
  std::string ignored;
  if (error == nullptr) error = &ignored;
  error->clear();
  // Options first; "--" alone ends them.
  int first = 1;
  bool iterationsGiven = false;
  for (; first < argc && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    if (argv[first][2] == '\0') {
      ++first;
      break;
    }
    if (!readOption(argv[first], out, error)) return false;
    iterationsGiven = iterationsGiven || std::strncmp(argv[first], "--iterations=", 13) == 0;
  }
  // Tested after the loop so that --iterations may stand before or after --model.
  if (iterationsGiven && out->model != RegionModel::COLOUR) {
    *error = "Error: --iterations needs --model=colour\n";
    return false;
  }
  // Shifted so that arg[1] is the first name: with one option and three names argc is 5, first is
  // 2 and count is 4.
  const int count = argc - first + 1;
  const char* const* arg = argv + first - 1;
  // The count is tested first; argument 1 only when there are enough.
  if (count < 4) return false;
  if (std::strcmp(arg[1], "?") == 0) return false;
  out->imageName = arg[1];
  out->seedName = arg[2];
  out->resultName = arg[3];
  out->compositeName = "comb" + out->resultName;
  // Clears numbers left from an earlier use of *out.
  out->lambda.reset();
  out->sigma.reset();
  if (count > 4) out->lambda = readNumber(arg[4], 1.0);
  if (count > 5) out->sigma = readNumber(arg[5], 1.0);
  return true;
}
