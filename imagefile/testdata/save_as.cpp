// Fixture helper: loads any image the library reads and saves it with the
// given format value (format index + compression request).
//   save_as INPUT FORMAT_VALUE OUTPUT
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "imagefile/imagefile.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: save_as INPUT FORMAT_VALUE OUTPUT\n");
    return 2;
  }
  int32_t width = 0, height = 0;
  int result = imageFileInfo(argv[1], &width, &height, nullptr, nullptr);
  if (result != 0) {
    std::fprintf(stderr, "%s: info %d\n", argv[1], result);
    return 1;
  }
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint8_t> r(n), g(n), b(n);
  result = loadRgbPlanes(argv[1], r.data(), g.data(), b.data());
  if (result != 0) {
    std::fprintf(stderr, "%s: load %d\n", argv[1], result);
    return 1;
  }
  result = saveRgbPlanes(width, height, std::atoi(argv[2]), r.data(), g.data(), b.data(), argv[3]);
  if (result != 0) {
    std::fprintf(stderr, "%s: save %d\n", argv[3], result);
    return 1;
  }
  return 0;
}
