// Replays the fuzzing seeds (fuzz/corpus) and every saved crasher
// (fuzz/crashers) through the library, so the normal test run, and the
// sanitizer build above all, keeps them fixed.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

namespace fs = std::filesystem;

// Every file under the folder (but its README); a folder that is missing or
// cannot be read fails the test.
std::vector<std::string> filesUnder(const std::string& relative) {
  std::vector<std::string> files;
  const fs::path root = fs::path(MIRTEL_SOURCE_DIR) / relative;
  std::error_code error;
  if (!fs::is_directory(root, error)) {
    ADD_FAILURE() << root << " is not a folder";
    return files;
  }
  fs::recursive_directory_iterator entry(root, error), end;
  for (; !error && entry != end; entry.increment(error)) {
    if (entry->is_regular_file() && entry->path().filename() != "README") {
      files.push_back(entry->path().string());
    }
  }
  if (error) ADD_FAILURE() << "cannot read " << root << ": " << error.message();
  return files;
}

// Probes and loads; both answers must be result codes. Returns the probe's.
int replay(const std::string& path) {
  int32_t width = 0, height = 0, kind = 0, colours = 0;
  const int info = imageFileInfo(path.c_str(), &width, &height, &kind, &colours);
  EXPECT_TRUE(info >= 0 && info <= 6) << path << ": info " << info;
  if (info != IMAGEFILE_OK) return info;
  EXPECT_TRUE(width > 0 && height > 0 && int64_t(width) * height * 4 <= INT32_MAX)
      << path << ": " << width << "x" << height;
  if (int64_t(width) * height > (int64_t(16) << 20)) return info;  // probed only
  const size_t n = size_t(width) * size_t(height);
  std::vector<uint8_t> red(n), green(n), blue(n);
  const int load = loadRgbPlanesSized(path.c_str(), width, height, red.data(), green.data(),
                                      blue.data());
  EXPECT_TRUE(load >= 0 && load <= 6) << path << ": load " << load;
  return info;
}

TEST(FuzzReplay, SeedsAreRecognised) {
  const std::vector<std::string> seeds = filesUnder("fuzz/corpus");
  EXPECT_GE(seeds.size(), 9u);
  // The seeds are real files of their format: each one is recognised.
  for (const std::string& path : seeds) EXPECT_EQ(replay(path), IMAGEFILE_OK) << path;
}

TEST(FuzzReplay, AMissingFolderFails) {
  EXPECT_NONFATAL_FAILURE(filesUnder("fuzz/no-such-folder"), "is not a folder");
  EXPECT_NONFATAL_FAILURE(filesUnder("fuzz/crashers/README"), "is not a folder");
}

TEST(FuzzReplay, CrashersGiveResultCodes) {
  for (const std::string& path : filesUnder("fuzz/crashers")) {
    SCOPED_TRACE(path);
    replay(path);
  }
}

}  // namespace
