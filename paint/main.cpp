// Entry point of mirtel-paint: reads the command line, loads the image and
// the starting seeds, then hands over to the window.
#include <cstdio>
#include <cstring>

#include "paint/paint_window.h"
#include "paint/session.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::fputs("mirtel-paint " MIRTEL_VERSION "\n", stdout);
    return 0;
  }
  PaintSettings settings;
  std::string error;
  if (!parsePaintCommandLine(argc, argv, &settings, &error)) {
    if (!error.empty()) {
      std::fputs(error.c_str(), stderr);
    } else {
      std::fputs(kPaintUsageText, stdout);
    }
    return 1;
  }
  PaintSession session;
  if (!session.open(settings, &error)) {
    std::fputs(error.c_str(), stderr);
    return 1;
  }
  return runPaintWindow(&session, stderr);
}
