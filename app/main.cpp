// Entry point of mirtel: checks the command line and runs one segmentation.
#include <cstdio>

#include "app/command_line.h"

int main(int argc, char** argv) {
  RunSettings settings;
  if (!parseCommandLine(argc, argv, &settings)) {
    std::fputs(kUsageText, stdout);
    return 1;
  }
  return runSegmentation(settings, stdout, stderr);
}
