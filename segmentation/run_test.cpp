#include "segmentation/run.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/image_io.h"
#include "image/test_images.h"
#include "testsupport/test_files.h"

namespace {

std::string contents(std::FILE* stream) {
  std::rewind(stream);
  std::string text;
  for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) text += char(c);
  return text;
}

bool exists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0;
}

// When the system says the run cannot fit, it stops before its big
// allocations with one line giving both figures, and writes nothing.
TEST(RunSegmentation, StopsWhenTheSystemSaysTheCutCannotFit) {
  testsupport::TempFolder temp;
  const std::string& folder = temp.path();
  ImagePtr image = makeTestImage(IMAGE_RGBA, 64, 32, std::vector<uint8_t>(64 * 32 * 4, 90));
  ImagePtr seeds = makeTestImage(IMAGE_RGBA, 64, 32, std::vector<uint8_t>(64 * 32 * 4, 0));
  seeds->pixels[0] = 255;
  seeds->pixels[4 * 100] = 128;
  ASSERT_EQ(saveImage((folder + "/image.bmp").c_str(), image.get()), 0);
  ASSERT_EQ(saveImage((folder + "/seeds.bmp").c_str(), seeds.get()), 0);

  struct {
    Solver solver;
    int64_t available;
    const char* message;
  } cases[] = {
      // Grid: 2048 pixels of 32 bytes, 130 padding nodes, and the labels
      // at one bit a pixel (the run makes no mask image): 69 952 bytes,
      // about 1 MiB.
      {Solver::GRID, 69951,
       "Error: not enough memory: this image needs about 1 MiB, 0 MiB are available\n"},
      {Solver::GENERAL, 300 << 10,
       "Error: not enough memory: this image needs about 1 MiB, 0 MiB are available\n"},
      {Solver::GRID, 69952, ""},
      {Solver::GENERAL, 4 << 20, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.available) + " bytes available");
    RunSettings settings;
    settings.imageName = folder + "/image.bmp";
    settings.seedName = folder + "/seeds.bmp";
    settings.resultName = folder + "/mask.bmp";
    settings.compositeName = folder + "/comb.bmp";
    settings.solver = c.solver;
    settings.availableMemory = c.available;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runSegmentation(settings, out, err);
    EXPECT_EQ(contents(out), "");
    EXPECT_EQ(contents(err), c.message);
    const bool fits = c.message[0] == '\0';
    EXPECT_EQ(status, fits ? 0 : 1);
    EXPECT_EQ(exists(settings.resultName), fits);
    EXPECT_EQ(exists(settings.compositeName), fits);
    std::remove(settings.resultName.c_str());
    std::remove(settings.compositeName.c_str());
    std::fclose(out);
    std::fclose(err);
  }
}

}  // namespace
