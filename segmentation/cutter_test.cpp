#include "segmentation/cutter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "image/test_images.h"
#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"

namespace {

using testsupport::Random;

enum class Picture { NOISE, FLAT, CHECKERBOARD, TWO_LEVELS };
enum class SeedKind { MIXED, NONE, OBJECT_ONLY, BACKGROUND_ONLY, ALL, NEAR_MISSES };

struct Case {
  const char* name;
  int32_t width, height;
  Picture picture;
  SeedKind seeds;
  double lambda, sigma;
};

std::string describe(const Case& c, uint64_t seed) {
  return std::string(c.name) + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
         " lambda " + std::to_string(c.lambda) + " sigma " + std::to_string(c.sigma) +
         " random seed " + std::to_string(seed);
}

ImagePtr makeGrey(const Case& c, Random& random) {
  ImagePtr grey(createImage(IMAGE_LUMINANCE, c.width, c.height));
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      uint8_t& g = grey->pixels[size_t(x) + size_t(c.width) * size_t(y)];
      switch (c.picture) {
        case Picture::NOISE: g = uint8_t(random.below(256)); break;
        case Picture::FLAT: g = 77; break;
        case Picture::CHECKERBOARD: g = ((x + y) % 2) ? 200 : 40; break;
        // A bright blob on dark, with a little noise: a real cut to find.
        case Picture::TWO_LEVELS:
          g = uint8_t((2 * x > c.width / 2 && 2 * y > c.height / 2 ? 180 : 60) +
                      random.below(30));
          break;
      }
    }
  }
  return grey;
}

ImagePtr makeSeeds(const Case& c, Random& random) {
  ImagePtr seeds(createImage(IMAGE_LUMINANCE, c.width, c.height));
  const size_t n = size_t(c.width) * size_t(c.height);
  for (size_t i = 0; i < n; ++i) {
    const int r = random.below(10);
    uint8_t v = 0;
    switch (c.seeds) {
      case SeedKind::MIXED: v = r == 0 ? 255 : r == 1 ? 128 : 0; break;
      case SeedKind::NONE: v = 0; break;
      case SeedKind::OBJECT_ONLY: v = r < 2 ? 255 : 3; break;
      case SeedKind::BACKGROUND_ONLY: v = r < 2 ? 128 : 0; break;
      case SeedKind::ALL: v = r < 5 ? 255 : 128; break;
      case SeedKind::NEAR_MISSES: v = r == 0 ? 255 : r == 1 ? 128 : r < 5 ? 254 : 129; break;
    }
    seeds->pixels[i] = v;
  }
  return seeds;
}

// The largest lambda whose region costs still fit: every cost is at most
// -0.5 ln 1e-6 * 1000 * lambda.
const double kLambdaLimit = 2147483647.0 / (-0.5 * std::log(1e-6) * 1000) * 0.999;

const Case kCases[] = {
    {"noise", 17, 13, Picture::NOISE, SeedKind::MIXED, 1.0, 1.0},
    {"noise sigma 0", 12, 9, Picture::NOISE, SeedKind::MIXED, 1.0, 0.0},
    {"noise small sigma", 12, 9, Picture::NOISE, SeedKind::MIXED, 1.0, 0.05},
    {"blob", 24, 20, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1},
    {"blob lambda 0", 24, 20, Picture::TWO_LEVELS, SeedKind::MIXED, 0.0, 0.1},
    {"blob negative lambda", 20, 16, Picture::TWO_LEVELS, SeedKind::MIXED, -2.5, 0.1},
    {"blob lambda near its limit", 16, 12, Picture::TWO_LEVELS, SeedKind::MIXED, kLambdaLimit,
     1.0},
    {"blob negative lambda near its limit", 16, 12, Picture::TWO_LEVELS, SeedKind::MIXED,
     -kLambdaLimit, 1.0},
    {"blob large lambda", 30, 30, Picture::TWO_LEVELS, SeedKind::MIXED, 40.0, 0.2},
    {"no seeds", 15, 11, Picture::NOISE, SeedKind::NONE, 1.0, 1.0},
    {"object seeds only", 15, 11, Picture::TWO_LEVELS, SeedKind::OBJECT_ONLY, 1.0, 0.1},
    {"background seeds only", 15, 11, Picture::TWO_LEVELS, SeedKind::BACKGROUND_ONLY, 1.0, 0.1},
    {"every pixel a seed", 9, 8, Picture::NOISE, SeedKind::ALL, 1.0, 1.0},
    {"near misses are no seeds", 14, 10, Picture::TWO_LEVELS, SeedKind::NEAR_MISSES, 1.0, 0.1},
    {"1x1", 1, 1, Picture::NOISE, SeedKind::MIXED, 1.0, 1.0},
    {"1x1 no seed", 1, 1, Picture::NOISE, SeedKind::NONE, 1.0, 1.0},
    {"one row", 40, 1, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1},
    {"one column", 1, 40, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1},
    {"2x2", 2, 2, Picture::NOISE, SeedKind::MIXED, 1.0, 1.0},
    {"two rows", 25, 2, Picture::NOISE, SeedKind::MIXED, 0.5, 0.3},
    {"two columns", 2, 25, Picture::NOISE, SeedKind::MIXED, 0.5, 0.3},
    {"flat", 16, 16, Picture::FLAT, SeedKind::MIXED, 1.0, 1.0},
    {"flat lambda 0", 16, 16, Picture::FLAT, SeedKind::MIXED, 0.0, 1.0},
    {"flat no seeds", 10, 10, Picture::FLAT, SeedKind::NONE, 1.0, 1.0},
    {"checkerboard", 16, 15, Picture::CHECKERBOARD, SeedKind::MIXED, 1.0, 1.0},
    {"checkerboard sigma 0", 16, 15, Picture::CHECKERBOARD, SeedKind::MIXED, 1.0, 0.0},
    {"checkerboard lambda 0", 16, 15, Picture::CHECKERBOARD, SeedKind::MIXED, 0.0, 0.2},
};

// The bytes of a mask image, for comparing whole masks.
std::vector<uint8_t> bytesOf(const ImagePtr& mask) {
  return std::vector<uint8_t>(mask->pixels,
                              mask->pixels + size_t(mask->width) * size_t(mask->height) * 4);
}

CutResult cutWith(const Image* grey, const Image* seeds, const Case& c, Solver solver) {
  CutOptions options;
  options.lambda = c.lambda;
  options.sigma = c.sigma;
  options.solver = solver;
  Cutter cutter(grey);
  return cutter.cut(seeds, options);
}

// Cuts the case's picture and seeds with both solvers: the grid must give
// the general graph's mask and maximum flow.
void expectGridMatchesGeneral(const Case& c, uint64_t seed) {
  SCOPED_TRACE(describe(c, seed));
  Random random{seed};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  CutResult grid = cutWith(grey.get(), seeds.get(), c, Solver::GRID);
  CutResult general = cutWith(grey.get(), seeds.get(), c, Solver::GENERAL);
  ImagePtr gridMask(grid.mask), generalMask(general.mask);
  ASSERT_EQ(grid.status, CutStatus::OK);
  ASSERT_EQ(general.status, CutStatus::OK);
  EXPECT_EQ(grid.flow, general.flow);
  EXPECT_EQ(bytesOf(gridMask), bytesOf(generalMask));
}

// Ties and flat regions included.
TEST(Cutter, GridGivesTheMaskAndFlowOfTheGeneralGraph) {
  for (const Case& c : kCases) {
    for (uint64_t seed = 1; seed <= 12; ++seed) expectGridMatchesGeneral(c, seed);
  }
}

// A photograph large enough that the grid cuts it on two threads (on a
// machine with two cores).
TEST(Cutter, LargeGridGivesTheMaskOfTheGeneralGraph) {
  expectGridMatchesGeneral({"large blob", 640, 480, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1},
                           99);
}

// A cut that resumes from the previous flow after the seeds change gives
// what a fresh cut of the new seeds gives.
TEST(Cutter, ResumedCutEqualsAFreshOne) {
  const Case c = {"blob", 40, 30, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1};
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(describe(c, seed));
    Random random{seed};
    ImagePtr grey = makeGrey(c, random);
    CutOptions options;
    options.lambda = c.lambda;
    options.sigma = c.sigma;
    options.keepFlow = true;
    Cutter painter(grey.get());
    // Several strokes in a row, each adding seeds (and one clearing all).
    ImagePtr seeds = plane(c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height, 0));
    for (int stroke = 0; stroke < 5; ++stroke) {
      SCOPED_TRACE("stroke " + std::to_string(stroke));
      for (int k = 0; k < 30; ++k) {
        const size_t i = size_t(random.below(c.width * c.height));
        seeds->pixels[i] = stroke == 3 ? 0 : (random.below(2) ? 255 : 128);
      }
      if (stroke == 3) std::fill_n(seeds->pixels, size_t(c.width) * c.height, uint8_t(0));
      options.lambda = stroke == 4 ? 3.0 : 1.0;
      CutResult resumed = painter.cut(seeds.get(), options);
      ImagePtr resumedMask(resumed.mask);
      EXPECT_EQ(resumed.resumed, stroke > 0);
      CutResult fresh = cutWith(grey.get(), seeds.get(),
                                {"", c.width, c.height, c.picture, c.seeds, *options.lambda,
                                 *options.sigma},
                                Solver::GENERAL);
      ImagePtr freshMask(fresh.mask);
      ASSERT_EQ(resumed.status, CutStatus::OK);
      EXPECT_EQ(resumed.flow, fresh.flow);
      ASSERT_EQ(bytesOf(resumedMask), bytesOf(freshMask));
    }
  }
}

TEST(Cutter, ReportsEachFailureInTheToolsWords) {
  ImagePtr grey = plane(4, 4, std::vector<uint8_t>(16, 90));
  ImagePtr seeds = plane(4, 4, {255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128});
  struct Failure {
    double lambda, sigma;
    int64_t available;
    CutStatus status;
    const char* message;
  } failures[] = {
      {NAN, 1.0, -1, CutStatus::LAMBDA_NOT_FINITE, "Error: lambda is not a finite number\n"},
      {-INFINITY, 1.0, -1, CutStatus::LAMBDA_NOT_FINITE, "Error: lambda is not a finite number\n"},
      {1.0, INFINITY, -1, CutStatus::SIGMA_NOT_FINITE, "Error: sigma is not a finite number\n"},
      {1e9, 1.0, -1, CutStatus::LAMBDA_TOO_LARGE,
       "Error: lambda is too large: a region cost leaves the 32-bit range\n"},
      // 16 pixels need 16 * (32 + 4) + 2 * 5 * 32 bytes: 896, rounded up to 1 MiB.
      {1.0, 1.0, 100, CutStatus::MEMORY_UNAVAILABLE,
       "Error: not enough memory: this image needs about 1 MiB, 0 MiB are available\n"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    CutOptions options;
    options.lambda = f.lambda;
    options.sigma = f.sigma;
    options.availableMemory = f.available;
    Cutter cutter(grey.get());
    const CutResult result = cutter.cut(seeds.get(), options);
    EXPECT_EQ(result.status, f.status);
    EXPECT_EQ(result.mask, nullptr);
    EXPECT_EQ(cutErrorMessage(result), f.message);
  }
}

TEST(Cutter, ReportsEveryStageInOrder) {
  ImagePtr grey = plane(3, 2, {1, 2, 3, 4, 5, 6});
  ImagePtr seeds = plane(3, 2, {255, 0, 0, 0, 0, 128});
  for (Solver solver : {Solver::GRID, Solver::GENERAL}) {
    std::string stages;
    CutOptions options;
    options.solver = solver;
    options.onStage = [&](const char* stage) { stages += std::string(stage) + " "; };
    Cutter cutter(grey.get());
    CutResult result = cutter.cut(seeds.get(), options);
    ImagePtr mask(result.mask);
    EXPECT_EQ(stages, "histograms costs build maxflow labels ");
  }
}

// A raised cancel flag: no mask, the tool's words, and the next cut of the
// same Cutter starts afresh and gives the full answer.
TEST(Cutter, CancelledCutLeavesNoMaskAndNothingKept) {
  const Case c = {"blob", 64, 48, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1};
  Random random{3};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  for (Solver solver : {Solver::GRID, Solver::GENERAL}) {
    CutResult expected = cutWith(grey.get(), seeds.get(), c, solver);
    ImagePtr expectedMask(expected.mask);
    Cutter cutter(grey.get());
    std::atomic<bool> cancel{true};
    CutOptions options;
    options.lambda = c.lambda;
    options.sigma = c.sigma;
    options.solver = solver;
    options.keepFlow = true;
    options.cancel = &cancel;
    const CutResult stopped = cutter.cut(seeds.get(), options);
    EXPECT_EQ(stopped.status, CutStatus::CANCELLED);
    EXPECT_EQ(stopped.mask, nullptr);
    EXPECT_EQ(cutErrorMessage(stopped), "Error: interrupted\n");
    cancel = false;
    CutResult again = cutter.cut(seeds.get(), options);
    ImagePtr mask(again.mask);
    ASSERT_EQ(again.status, CutStatus::OK);
    EXPECT_FALSE(again.resumed);
    EXPECT_EQ(again.flow, expected.flow);
    EXPECT_EQ(bytesOf(mask), bytesOf(expectedMask));
  }
}

// General cuts on several threads at once, each with its own lambda, give
// what each gives alone: they take turns with the process-wide values.
TEST(Cutter, GeneralCutsAtOnceEachGetTheirOwnAnswer) {
  const Case c = {"blob", 48, 40, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1};
  Random random{11};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  const double lambdas[] = {0.0, 1.0, 5.0, 40.0};
  std::vector<std::vector<uint8_t>> alone;
  for (double lambdaValue : lambdas) {
    Case own = c;
    own.lambda = lambdaValue;
    CutResult result = cutWith(grey.get(), seeds.get(), own, Solver::GENERAL);
    ImagePtr mask(result.mask);
    alone.push_back(bytesOf(mask));
  }
  // Rounds whose mask was not the one of the thread's lambda alone.
  int wrong[4] = {0, 0, 0, 0};
  std::vector<std::thread> threads;
  for (size_t t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Case own = c;
      own.lambda = lambdas[t];
      for (int round = 0; round < 8; ++round) {
        CutResult result = cutWith(grey.get(), seeds.get(), own, Solver::GENERAL);
        ImagePtr mask(result.mask);
        wrong[t] += result.status != CutStatus::OK || bytesOf(mask) != alone[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (size_t t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "lambda " << lambdas[t];
}

}  // namespace
