// libFuzzer entry: writes the input to a private temporary file (the library
// reads only named files), asks imageFileInfo for its header and, for a
// picture of a few megapixels at most, loads it into planes of that size.
// A result outside 0..6 is a defect as much as a sanitizer report.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"

namespace {

// Larger pictures are only probed: decoding them costs time, not coverage.
constexpr int64_t kMaxFuzzPixels = int64_t(4) << 20;

std::string& inputPath() {
  static std::string path;
  return path;
}

void removeInput() { unlink(inputPath().c_str()); }

bool validResult(int result) { return result >= 0 && result <= 6; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/imagefile-fuzz-XXXXXX";
  const int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  inputPath() = pattern;
  std::atexit(removeInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = inputPath().c_str();
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  int32_t width = 0, height = 0, kind = 0, colours = 0;
  const int info = imageFileInfo(path, &width, &height, &kind, &colours);
  if (!validResult(info)) __builtin_trap();
  if (info != IMAGEFILE_OK) return 0;
  if (width <= 0 || height <= 0 || int64_t(width) * height * 4 > INT32_MAX) __builtin_trap();
  if (int64_t(width) * height > kMaxFuzzPixels) return 0;
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint8_t> red(n), green(n), blue(n);
  const int load = loadRgbPlanesSized(path, width, height, red.data(), green.data(), blue.data());
  if (!validResult(load)) __builtin_trap();
  return 0;
}
