// Entry point of mirtel: checks the command line and runs one segmentation.
#include <cstdio>

#include "app/command_line.h"
#include "segmentation/run.h"

int main(int argc, char** argv) {
  CommandLine commandLine;
  if (!parseCommandLine(argc, argv, &commandLine)) {
    std::fputs(kUsageText, stdout);
    return 1;
  }
  RunSettings settings;
  settings.imageName = commandLine.imageName;
  settings.seedName = commandLine.seedName;
  settings.resultName = commandLine.resultName;
  settings.compositeName = commandLine.compositeName;
  settings.lambda = commandLine.lambda;
  settings.sigma = commandLine.sigma;
  return runSegmentation(settings, stdout, stderr);
}
