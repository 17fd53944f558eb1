// Helpers shared by the image-file tests: fixture paths, whole-file loads
// into planes, and the truncate-at-every-length check.
#ifndef MIRTEL_IMAGEFILE_TEST_UTIL_H_
#define MIRTEL_IMAGEFILE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"

namespace imagefile_test {

inline std::string testdataPath(const std::string& relative) {
  return std::string(MIRTEL_SOURCE_DIR) + "/imagefile/testdata/" + relative;
}

inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A file in a private temporary folder, removed with the object.
class TempFile {
 public:
  explicit TempFile(const std::string& leaf = "file") {
    char pattern[] = "/tmp/mirtel-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    path_ = folder_ + "/" + leaf;
  }
  ~TempFile() {
    std::remove(path_.c_str());
    rmdir(folder_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }
  void write(const std::vector<uint8_t>& bytes, size_t length) const {
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (length > 0) ASSERT_EQ(std::fwrite(bytes.data(), 1, length, f), length);
    std::fclose(f);
  }
  void write(const std::vector<uint8_t>& bytes) const { write(bytes, bytes.size()); }

 private:
  std::string folder_;
  std::string path_;
};

struct Planes {
  int info = -1;   // imageFileInfo's result
  int load = -1;   // loadRgbPlanesSized's result (-1 when not attempted)
  int32_t width = 0, height = 0, kind = -1, colours = -1;
  std::vector<uint8_t> red, green, blue;
  // Pixel (x, y), y = 0 at the bottom, as 0xRRGGBB.
  uint32_t at(int32_t x, int32_t y) const {
    const size_t i = size_t(x) + size_t(width) * size_t(y);
    return (uint32_t(red[i]) << 16) | (uint32_t(green[i]) << 8) | blue[i];
  }
};

// Probes, then loads when the probe succeeds.
inline Planes loadPlanes(const std::string& path) {
  Planes p;
  p.info = imageFileInfo(path.c_str(), &p.width, &p.height, &p.kind, &p.colours);
  if (p.info != IMAGEFILE_OK || p.width <= 0 || p.height <= 0) return p;
  // The library refuses anything whose RGBA size leaves the 32-bit range.
  if (int64_t(p.width) * p.height * 4 > INT32_MAX) {
    ADD_FAILURE() << path << ": reported " << p.width << "x" << p.height;
    return p;
  }
  const size_t n = size_t(p.width) * size_t(p.height);
  p.red.assign(n, 0xAB);
  p.green.assign(n, 0xAB);
  p.blue.assign(n, 0xAB);
  p.load = loadRgbPlanesSized(path.c_str(), p.width, p.height, p.red.data(), p.green.data(),
                              p.blue.data());
  return p;
}

// Every pixel of `actual` equals `expected`; reports the first few misses.
inline void expectSamePixels(const Planes& actual, const Planes& expected, const std::string& what) {
  ASSERT_EQ(actual.width, expected.width) << what;
  ASSERT_EQ(actual.height, expected.height) << what;
  int misses = 0;
  for (int32_t y = 0; y < actual.height; ++y) {
    for (int32_t x = 0; x < actual.width; ++x) {
      if (actual.at(x, y) != expected.at(x, y) && ++misses <= 5) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                      << actual.at(x, y) << ", expected " << expected.at(x, y);
      }
    }
  }
  EXPECT_EQ(misses, 0) << what;
}

// Cuts a valid file at every length below its size and loads each piece:
// every call must end with a result code in 0..6 (the sanitizer build
// checks that nothing is read or written out of bounds). Returns how many
// cut files still loaded.
inline int loadEveryTruncation(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  EXPECT_FALSE(bytes.empty()) << path;
  TempFile temp("cut");
  int loaded = 0;
  for (size_t length = 0; length < bytes.size(); ++length) {
    temp.write(bytes, length);
    const Planes p = loadPlanes(temp.path());
    EXPECT_TRUE(p.info >= 0 && p.info <= 6) << path << " cut at " << length << ": " << p.info;
    if (p.load != -1) {
      EXPECT_TRUE(p.load >= 0 && p.load <= 6) << path << " cut at " << length << ": " << p.load;
    }
    loaded += p.load == IMAGEFILE_OK;
  }
  return loaded;
}

}  // namespace imagefile_test

#endif  // MIRTEL_IMAGEFILE_TEST_UTIL_H_
