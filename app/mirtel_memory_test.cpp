// Out of memory, as a user meets it: the tool under an address-space limit
// says "Error: not enough memory" on standard error, exits 1 and writes no
// result, wherever the memory runs out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "image/image_io.h"
#include "image/test_images.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::readText;

// A side x side noisy picture and seeds with a few strokes, as BMP files.
void writeInputs(const std::string& folder, int32_t side) {
  ImagePtr image(createImage(IMAGE_RGBA, side, side));
  ImagePtr seeds(createImage(IMAGE_RGBA, side, side));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(seeds, nullptr);
  uint32_t state = 12345;
  for (size_t i = 0; i < size_t(side) * size_t(side); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t x = i % size_t(side), y = i / size_t(side);
    const bool inside = x > size_t(side) / 4 && y > size_t(side) / 4 && x < 3 * size_t(side) / 4 &&
                        y < 3 * size_t(side) / 4;
    const uint8_t g = uint8_t((inside ? 170 : 60) + (state >> 27));
    image->pixels[4 * i] = image->pixels[4 * i + 1] = image->pixels[4 * i + 2] = g;
    seeds->pixels[4 * i] = y == size_t(side) / 2 && inside ? 255 : (x == 2 ? 128 : 0);
  }
  ASSERT_EQ(saveImage((folder + "/image.bmp").c_str(), image.get()), 0);
  ASSERT_EQ(saveImage((folder + "/seeds.bmp").c_str(), seeds.get()), 0);
}

TEST(OutOfMemory, IsSaidClearlyWhereverItHappens) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold";
#endif
  testsupport::TempFolder temp;
  const std::string& folder = temp.path();
  ASSERT_NO_FATAL_FAILURE(writeInputs(folder, 3000));
  // 3000 x 3000: the image takes 36 MB as RGBA plus 27 MB of planes while it
  // loads, the grid 288 MB.
  const struct {
    const char* where;
    long long limitMiB;
  } cases[] = {
      {"loading the image", 50},
      {"building the grid", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string command = "cd '" + folder + "' && prlimit --as=" +
                                std::to_string(c.limitMiB << 20) + " '" MIRTEL_EXECUTABLE
                                "' image.bmp seeds.bmp result.bmp > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(folder + "/out.txt"), "");
    EXPECT_EQ(readText(folder + "/err.txt"), "Error: not enough memory\n");
    struct stat info;
    EXPECT_NE(stat((folder + "/result.bmp").c_str(), &info), 0);
    EXPECT_NE(stat((folder + "/combresult.bmp").c_str(), &info), 0);
  }
}

}  // namespace
