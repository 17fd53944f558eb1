// Helpers shared by the image-file tests: fixture paths, whole-file loads
// into planes, and the truncate-at-every-length check. Temporary files and
// whole-file reads come from testsupport/test_files.h.
#ifndef MIRTEL_IMAGEFILE_TEST_UTIL_H_
#define MIRTEL_IMAGEFILE_TEST_UTIL_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "testsupport/test_files.h"

namespace imagefile_test {

inline std::string testdataPath(const std::string& relative) {
  return std::string(MIRTEL_SOURCE_DIR) + "/imagefile/testdata/" + relative;
}

using testsupport::readBytes;
using testsupport::TempFile;

struct Planes {
  int info = -1;   // imageFileInfo's result
  int load = -1;   // loadRgbPlanesSized's result (-1 when not attempted)
  int32_t width = 0, height = 0, kind = -1, colours = -1;
  std::string reason;  // why the probe or the load failed; empty when neither did
  int format = -1;     // the format that recognised the file, or -1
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
  ImageFileStatus status;
  p.info = imageFileInfo(path.c_str(), &p.width, &p.height, &p.kind, &p.colours, &status);
  p.reason = status.reason;
  p.format = status.format;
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
                              p.blue.data(), &status);
  p.reason = status.reason;
  EXPECT_EQ(status.code, p.load) << path;
  return p;
}

// Reads a binary PPM (P6, maxval 255), the expected picture of a fixture.
// PPM stores the top row first; the planes hold line 0 at the bottom.
inline Planes loadPpm(const std::string& path) {
  Planes p;
  const std::vector<uint8_t> bytes = readBytes(path);
  size_t pos = 0;
  auto token = [&]() {
    std::string t;
    while (pos < bytes.size()) {
      const char c = char(bytes[pos]);
      if (c == '#') {
        while (pos < bytes.size() && bytes[pos] != '\n') ++pos;
      } else if (isspace(static_cast<unsigned char>(c))) {
        ++pos;
        if (!t.empty()) break;
      } else {
        t += c;
        ++pos;
      }
    }
    return t;
  };
  if (token() != "P6") {
    ADD_FAILURE() << path << ": not a P6 PPM";
    return p;
  }
  p.width = std::stoi(token());
  p.height = std::stoi(token());
  if (token() != "255") ADD_FAILURE() << path << ": maxval is not 255";
  const size_t n = size_t(p.width) * size_t(p.height);
  if (bytes.size() < pos + 3 * n) {
    ADD_FAILURE() << path << ": short PPM";
    return p;
  }
  p.red.resize(n);
  p.green.resize(n);
  p.blue.resize(n);
  for (int32_t row = 0; row < p.height; ++row) {
    for (int32_t x = 0; x < p.width; ++x) {
      const size_t src = pos + 3 * (size_t(row) * p.width + x);
      const size_t dst = size_t(p.height - 1 - row) * p.width + x;
      p.red[dst] = bytes[src];
      p.green[dst] = bytes[src + 1];
      p.blue[dst] = bytes[src + 2];
    }
  }
  p.info = p.load = 0;
  return p;
}

// Every pixel of `actual` equals `expected`; reports the first few misses.
// With a tolerance, each channel may differ by that much (for decoders
// that round where this library truncates).
inline void expectSamePixels(const Planes& actual, const Planes& expected, const std::string& what,
                             int tolerance = 0) {
  ASSERT_EQ(actual.width, expected.width) << what;
  ASSERT_EQ(actual.height, expected.height) << what;
  int misses = 0;
  for (int32_t y = 0; y < actual.height; ++y) {
    for (int32_t x = 0; x < actual.width; ++x) {
      const uint32_t a = actual.at(x, y), e = expected.at(x, y);
      bool same = true;
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = int((a >> shift) & 0xFF) - int((e >> shift) & 0xFF);
        same = same && d <= tolerance && -d <= tolerance;
      }
      if (!same && ++misses <= 5) {
        ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << std::hex
                      << actual.at(x, y) << ", expected " << expected.at(x, y);
      }
    }
  }
  EXPECT_EQ(misses, 0) << what;
}

// Loads `image` and checks that it is recognised with this kind and colour
// count and decodes to exactly the pixels of `expected` (what another
// program made of the same picture).
inline void expectLoadsAs(const std::string& image, const Planes& expected, int32_t kind,
                          int32_t colours, const std::string& what, int tolerance = 0) {
  const Planes actual = loadPlanes(image);
  ASSERT_EQ(actual.info, IMAGEFILE_OK) << what;
  ASSERT_EQ(actual.load, IMAGEFILE_OK) << what;
  ASSERT_EQ(expected.load, IMAGEFILE_OK) << what << ": the expected picture did not load";
  EXPECT_EQ(actual.kind, kind) << what;
  EXPECT_EQ(actual.colours, colours) << what;
  expectSamePixels(actual, expected, what, tolerance);
}

// Saves planes with saveRgbPlanes; its result code.
inline int savePlanes(const Planes& p, int format, const std::string& path) {
  return saveRgbPlanes(p.width, p.height, format, p.red.data(), p.green.data(), p.blue.data(),
                       path.c_str());
}

// Runs body with the process's standard output and error sent to a file and
// returns what was written there.
template <typename Body>
std::string captureOutput(Body body) {
  TempFile sink("out");
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = dup(1), savedErr = dup(2);
  std::FILE* f = std::fopen(sink.path().c_str(), "wb");
  dup2(fileno(f), 1);
  dup2(fileno(f), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  std::fclose(f);
  const std::vector<uint8_t> bytes = readBytes(sink.path());
  return std::string(bytes.begin(), bytes.end());
}

// A fixture made by an outside program: FOLDER/NAME.EXT, with the picture
// that program made of it as FOLDER/NAME.bmp.
struct Fixture {
  const char* name;
  int32_t kind;
  int32_t colours;
};

// Every fixture of the table loads as its BMP.
template <size_t N>
void expectFixturesLoad(const std::string& folder, const std::string& extension,
                        const Fixture (&fixtures)[N]) {
  for (const Fixture& f : fixtures) {
    const std::string base = testdataPath(folder + "/" + f.name);
    expectLoadsAs(base + extension, loadPlanes(base + ".bmp"), f.kind, f.colours, f.name);
  }
}

// Writes `bytes` to a file and probes and loads it.
inline Planes loadBytes(const std::vector<uint8_t>& bytes, const std::string& leaf = "probe") {
  TempFile temp(leaf);
  temp.write(bytes);
  return loadPlanes(temp.path());
}

// The reasons every reader gives alike.
constexpr char kNoImage[] = "not an image in a format this tool reads";
constexpr char kDamaged[] = "the file is damaged or ends early";

// A file made by hand and what the library must answer for it.
struct ProbeCase {
  const char* what;
  std::vector<uint8_t> bytes;
  int info;  // imageFileInfo
  int load;  // loadRgbPlanes after a successful probe, else -1
  const char* reason;  // the reason the failing call gives; "" when none fails
};

template <size_t N>
void expectProbes(const ProbeCase (&cases)[N]) {
  for (const ProbeCase& c : cases) {
    const Planes p = loadBytes(c.bytes);
    EXPECT_EQ(p.info, c.info) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    EXPECT_EQ(p.reason, c.reason) << c.what;
  }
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
