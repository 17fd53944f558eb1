// Entry point of mirtel: checks the command line and runs one segmentation.
#include <cstdio>
#include <string>

#include "app/command_line.h"

int main(int argc, char** argv) {
  RunSettings settings;
  std::string error;
  if (!parseCommandLine(argc, argv, &settings, &error)) {
    if (!error.empty()) {
      std::fputs(error.c_str(), stderr);
      return 1;
    }
    std::fputs(kUsageText, stdout);
    return 1;
  }
  return runSegmentation(settings, stdout, stderr);
}
