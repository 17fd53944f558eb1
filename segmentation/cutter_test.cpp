#include "segmentation/cutter.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/test_images.h"
#include "segmentation/seed_histogram.h"
#include "testsupport/random.h"
#include "testsupport/test_files.h"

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
std::vector<uint8_t> bytesOf(const Image* mask) {
  return std::vector<uint8_t>(mask->pixels,
                              mask->pixels + size_t(mask->width) * size_t(mask->height) * 4);
}
std::vector<uint8_t> bytesOf(const ImagePtr& mask) { return bytesOf(mask.get()); }

// The case's settings, the grid kept for the next cut to resume from.
CutOptions keptFlowOptions(const Case& c) {
  CutOptions options;
  options.lambda = c.lambda;
  options.sigma = c.sigma;
  options.keepFlow = true;
  return options;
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
    CutOptions options = keptFlowOptions(c);
    Cutter painter(grey.get());
    // Several strokes in a row, each adding seeds (and one clearing all);
    // the last with another sigma, whose grid and seed cost are new.
    ImagePtr seeds = plane(c.width, c.height, std::vector<uint8_t>(size_t(c.width) * c.height, 0));
    for (int stroke = 0; stroke < 6; ++stroke) {
      SCOPED_TRACE("stroke " + std::to_string(stroke));
      for (int k = 0; k < 30; ++k) {
        const size_t i = size_t(random.below(c.width * c.height));
        seeds->pixels[i] = stroke == 3 ? 0 : (random.below(2) ? 255 : 128);
      }
      if (stroke == 3) std::fill_n(seeds->pixels, size_t(c.width) * c.height, uint8_t(0));
      options.lambda = stroke == 4 ? 3.0 : 1.0;
      options.sigma = stroke == 5 ? 30.0 : c.sigma;
      CutResult resumed = painter.cut(seeds.get(), options);
      ImagePtr resumedMask(resumed.mask);
      EXPECT_EQ(resumed.resumed, stroke > 0 && stroke < 5);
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

// A change the kept flow cannot take: the middle pixel took in about 1000
// units from the background seed beside it in the first cut, and the new
// seeds and lambda put its source link within that of 2^31 - 1 (the object
// has no grey 100 any more, the background only grey 100). Its residual
// would pass 32 bits: the cut builds anew and gives the fresh answer. With
// a smaller lambda the same change resumes.
TEST(Cutter, ResumeThatWouldPass32BitsBuildsAnew) {
  ImagePtr grey = plane(5, 1, {50, 100, 100, 200, 100});
  ImagePtr first = plane(5, 1, {128, 0, 255, 0, 0});
  ImagePtr second = plane(5, 1, {0, 0, 0, 255, 128});
  for (const double lambda : {1000.0, 310880.0}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    Cutter painter(grey.get());
    CutOptions options;
    options.keepFlow = true;
    options.lambda = 1.0;
    options.sigma = 1.0;
    CutResult before = painter.cut(first.get(), options);
    freeImage(before.mask);
    ASSERT_EQ(before.status, CutStatus::OK);
    options.lambda = lambda;
    CutResult after = painter.cut(second.get(), options);
    ImagePtr afterMask(after.mask);
    ASSERT_EQ(after.status, CutStatus::OK);
    EXPECT_EQ(after.resumed, lambda < 310000);
    CutResult fresh = cutWith(grey.get(), second.get(),
                              {"", 5, 1, Picture::TWO_LEVELS, SeedKind::NONE, lambda, 1.0},
                              Solver::GENERAL);
    ImagePtr freshMask(fresh.mask);
    ASSERT_EQ(fresh.status, CutStatus::OK);
    EXPECT_EQ(after.flow, fresh.flow);
    EXPECT_EQ(bytesOf(afterMask), bytesOf(freshMask));
  }
}

// Large enough that the kept grid takes its new terminal weights in bands
// on two threads (on a machine with two cores).
TEST(Cutter, ResumedCutOfALargePictureEqualsAFreshOne) {
  const Case c = {"large blob", 1100, 1000, Picture::TWO_LEVELS, SeedKind::NONE, 1.0, 0.1};
  Random random{7};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  CutOptions options = keptFlowOptions(c);
  Cutter painter(grey.get());
  for (int stroke = 0; stroke < 3; ++stroke) {
    SCOPED_TRACE("stroke " + std::to_string(stroke));
    // Seeds as a user puts them: object on the blob, background off it.
    for (int k = 0; k < 2000; ++k) {
      const int32_t x = int32_t(random.below(c.width)), y = int32_t(random.below(c.height));
      const bool blob = 2 * x > c.width / 2 && 2 * y > c.height / 2;
      seeds->pixels[size_t(x) + size_t(c.width) * size_t(y)] = blob ? 255 : 128;
    }
    CutResult resumed = painter.cut(seeds.get(), options);
    ImagePtr resumedMask(resumed.mask);
    EXPECT_EQ(resumed.resumed, stroke > 0);
    CutResult fresh = cutWith(grey.get(), seeds.get(), c, Solver::GRID);
    ImagePtr freshMask(fresh.mask);
    ASSERT_EQ(resumed.status, CutStatus::OK);
    ASSERT_EQ(fresh.status, CutStatus::OK);
    EXPECT_EQ(resumed.flow, fresh.flow);
    ASSERT_EQ(bytesOf(resumedMask), bytesOf(freshMask));
  }
}

// The painter cuts again after any change or none: seeds added, taken
// away and turned to the other kind, the same seeds (also with other bytes
// that are no seed), lambda there and back, a cut stopped after a change
// and then the same seeds once more. Each kept cut gives what a fresh one
// of its seeds and settings gives.
TEST(Cutter, KeptCutsAfterChangesOfBothSignsEqualFreshOnes) {
  const Case c = {"blob", 40, 30, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1};
  Random random{5};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  const int pixels = c.width * c.height;
  enum Change { NONE, OBJECT, BACKGROUND, TAKEN_AWAY, TURNED, OTHER_FREE_BYTES };
  // `cuts`: whether a max-flow runs, or the last finished cut stands.
  const struct {
    const char* what;
    Change change;
    double lambda;
    bool stopped;
    int cuts;
  } steps[] = {
      {"first cut", NONE, 1.0, false, 1},
      {"the same seeds", NONE, 1.0, false, 0},
      {"object seeds added", OBJECT, 1.0, false, 1},
      {"seeds taken away", TAKEN_AWAY, 1.0, false, 1},
      {"background seeds added", BACKGROUND, 1.0, false, 1},
      {"seeds turned to the other kind", TURNED, 1.0, false, 1},
      {"free pixels' bytes changed", OTHER_FREE_BYTES, 1.0, false, 0},
      {"lambda tripled", NONE, 3.0, false, 1},
      {"the same again", NONE, 3.0, false, 0},
      {"lambda back", NONE, 1.0, false, 1},
      {"stopped after object seeds were added", OBJECT, 1.0, true, 0},
      {"the same seeds after the stopped cut", NONE, 1.0, false, 1},
      {"the same seeds once more", NONE, 1.0, false, 0},
  };
  std::atomic<bool> cancel{false};
  Cutter painter(grey.get());
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    for (int k = 0; k < 60 && step.change != NONE; ++k) {
      uint8_t& v = seeds->pixels[size_t(random.below(pixels))];
      switch (step.change) {
        case OBJECT: v = 255; break;
        case BACKGROUND: v = 128; break;
        case TAKEN_AWAY: v = 0; break;
        case TURNED: v = v == 255 ? 128 : v == 128 ? 255 : v; break;
        case OTHER_FREE_BYTES: v = v == 0 ? 7 : v == 7 ? 0 : v; break;
        case NONE: break;
      }
    }
    CutOptions options = keptFlowOptions(c);
    options.lambda = step.lambda;
    options.cancel = &cancel;
    if (step.stopped) {
      options.onStage = [&](const char* stage) {
        if (std::string(stage) == "build") cancel = true;
      };
    }
    CutResult kept = painter.cut(seeds.get(), options);
    ImagePtr keptMask(kept.mask);
    cancel = false;
    EXPECT_EQ(kept.resumed, &step != &steps[0]);
    if (step.stopped) {
      EXPECT_EQ(kept.status, CutStatus::CANCELLED);
      continue;
    }
    CutResult fresh =
        cutWith(grey.get(), seeds.get(),
                {"", c.width, c.height, c.picture, c.seeds, step.lambda, c.sigma}, Solver::GRID);
    ImagePtr freshMask(fresh.mask);
    ASSERT_EQ(kept.status, CutStatus::OK);
    ASSERT_EQ(fresh.status, CutStatus::OK);
    EXPECT_EQ(kept.cuts, step.cuts);
    EXPECT_EQ(kept.flow, fresh.flow);
    EXPECT_EQ(bytesOf(keptMask), bytesOf(freshMask));
    for (size_t i = 0; i < size_t(pixels); ++i) {
      ASSERT_EQ(kept.labels.object(i), fresh.labels.object(i)) << "pixel " << i;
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

// The colour model.

struct Rgb {
  int r, g, b;
};

// The colour model's shrunk first cut from `pixels` on, to at most `most`,
// for the life of the object (-1: the defaults).
struct SmallStartForTesting {
  SmallStartForTesting(int64_t pixels, int64_t most) {
    Cutter::setSmallStartForTesting(pixels, most);
  }
  ~SmallStartForTesting() { Cutter::setSmallStartForTesting(-1, -1); }
  SmallStartForTesting(const SmallStartForTesting&) = delete;
  SmallStartForTesting& operator=(const SmallStartForTesting&) = delete;
};

// A colour picture with its luminance: a disk of `inside` on a background
// of `outside` and `stripes` in alternate bands of five rows, every
// channel jittered by up to +-noise.
struct Scene {
  ImagePtr colour, grey;
  std::vector<uint8_t> truth;  // 1 inside the disk
  int32_t width, height;
  bool inDisk(int32_t x, int32_t y) const {
    const double dx = x - width * 0.5, dy = y - height * 0.5;
    return dx * dx + dy * dy < 0.09 * width * height;
  }
};

// A width x height scene painted pixel by pixel: paint(x, y, &truth) sets
// the pixel's truth and returns its colour and noise, each channel then
// jittered by up to +-noise levels (drawn from `random` after whatever
// paint draws).
struct Paint {
  Rgb colour;
  int noise;
};
template <typename PaintFunction>
Scene paintedScene(int32_t width, int32_t height, Random& random, PaintFunction paint) {
  Scene s;
  s.width = width;
  s.height = height;
  s.colour.reset(createImage(IMAGE_RGB, width, height));
  s.truth.assign(size_t(width) * size_t(height), 0);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(x) + size_t(width) * size_t(y);
      bool truth = false;
      const Paint p = paint(x, y, &truth);
      s.truth[i] = truth;
      const int channel[3] = {p.colour.r, p.colour.g, p.colour.b};
      for (int k = 0; k < 3; ++k) {
        const int jitter = p.noise > 0 ? random.in(-p.noise, p.noise) : 0;
        s.colour->pixels[3 * i + size_t(k)] = uint8_t(std::min(255, std::max(0, channel[k] + jitter)));
      }
    }
  }
  s.grey.reset(convertToLuminance(s.colour.get()));
  return s;
}

Scene makeScene(int32_t width, int32_t height, Rgb inside, Rgb outside, Rgb stripes, int noise,
                Random& random) {
  Scene shape;
  shape.width = width;
  shape.height = height;
  return paintedScene(width, height, random, [&](int32_t x, int32_t y, bool* truth) {
    *truth = shape.inDisk(x, y);
    return Paint{*truth ? inside : (y / 5) % 2 ? stripes : outside, noise};
  });
}

// Seeds: background outside the box [x0, x1) x [y0, y1), and object seeds
// on the disk's centre rows when `object` is set.
// Seeds everywhere but within `margin` pixels of the object's outline, as a
// careful lasso leaves them.
ImagePtr trimapSeeds(const Scene& s, int32_t margin) {
  ImagePtr seeds = plane(s.width, s.height, std::vector<uint8_t>(size_t(s.width) * s.height, 0));
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const bool inside = s.inDisk(x, y);
      bool sure = true;
      for (int32_t v = y - margin; v <= y + margin; ++v) {
        for (int32_t u = x - margin; u <= x + margin; ++u) sure = sure && s.inDisk(u, v) == inside;
      }
      if (sure) seeds->pixels[size_t(x) + size_t(s.width) * size_t(y)] = inside ? OBJECT_SEED : BACKGROUND_SEED;
    }
  }
  return seeds;
}

ImagePtr boxSeeds(const Scene& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool object) {
  ImagePtr seeds = plane(s.width, s.height, std::vector<uint8_t>(size_t(s.width) * s.height, 0));
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      uint8_t& v = seeds->pixels[size_t(x) + size_t(s.width) * size_t(y)];
      if (x < x0 || x >= x1 || y < y0 || y >= y1) v = BACKGROUND_SEED;
      if (object && std::abs(2 * y - s.height) <= 1 && std::abs(2 * x - s.width) < s.width / 4) {
        v = OBJECT_SEED;
      }
    }
  }
  return seeds;
}

// Pixels whose label differs from the truth.
int64_t wrongPixels(const Scene& s, const CutResult& result) {
  int64_t wrong = 0;
  for (size_t i = 0; i < s.truth.size(); ++i) {
    wrong += (result.mask->pixels[4 * i] == 255) != (s.truth[i] == 1);
  }
  return wrong;
}

CutResult cutColour(const Scene& s, const Image* seeds, CutOptions options) {
  options.model = RegionModel::COLOUR;
  Cutter cutter(s.grey.get(), s.colour.get());
  return cutter.cut(seeds, options);
}

// Two colours of one luminance: the grey model sees one flat picture, the
// colour model the disk.
TEST(ColourCutter, SeparatesColoursOfEqualLuminanceThatGreyCannot) {
  const Rgb red = {200, 60, 60};
  Rgb blue = {60, 0, 200};
  while (luminanceOf(uint8_t(blue.r), uint8_t(blue.g), uint8_t(blue.b)) != luminanceOf(200, 60, 60)) {
    ++blue.g;
  }
  Random random{5};
  const Scene s = makeScene(40, 30, red, blue, blue, 0, random);
  ImagePtr seeds = boxSeeds(s, 6, 4, 34, 26, true);
  for (size_t i = 1; i < s.truth.size(); ++i) ASSERT_EQ(s.grey->pixels[i], s.grey->pixels[0]);

  CutOptions options;
  Cutter grey(s.grey.get(), s.colour.get());
  CutResult greyCut = grey.cut(seeds.get(), options);
  ImagePtr greyMask(greyCut.mask);
  ASSERT_EQ(greyCut.status, CutStatus::OK);
  EXPECT_GT(wrongPixels(s, greyCut), 100);

  CutResult colourCut = cutColour(s, seeds.get(), options);
  ImagePtr colourMask(colourCut.mask);
  ASSERT_EQ(colourCut.status, CutStatus::OK);
  EXPECT_EQ(wrongPixels(s, colourCut), 0);
}

// Without a colour picture the colour model reads the luminance as grey
// colours: the mask of the picture whose channels all hold the grey level.
TEST(ColourCutter, ReadsTheLuminanceAsGreyWithoutAColourPicture) {
  Random random{6};
  const Scene s = makeScene(30, 24, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, 30, random);
  ImagePtr seeds = boxSeeds(s, 3, 2, 27, 22, false);
  ImagePtr greyColour(expandGreyToRgba(s.grey.get()));
  CutOptions options;
  options.model = RegionModel::COLOUR;
  Cutter alone(s.grey.get());
  Cutter both(s.grey.get(), greyColour.get());
  CutResult a = alone.cut(seeds.get(), options);
  CutResult b = both.cut(seeds.get(), options);
  ImagePtr aMask(a.mask), bMask(b.mask);
  ASSERT_EQ(a.status, CutStatus::OK);
  EXPECT_EQ(a.flow, b.flow);
  EXPECT_EQ(bytesOf(aMask), bytesOf(bMask));
}

// With releaseInputs the colour model gives the luminance's pages back
// (it reads the colour picture alone) and cuts as without; without a
// colour picture it reads the luminance and keeps it.
TEST(ColourCutter, ReleasedLuminanceLeavesTheMask) {
  Random random{8};
  const Scene s = makeScene(160, 120, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, 30, random);
  ImagePtr seeds = boxSeeds(s, 20, 15, 140, 105, true);
  const size_t n = size_t(s.width) * size_t(s.height);
  const std::vector<uint8_t> grey(s.grey->pixels, s.grey->pixels + n);
  CutOptions options;
  options.labelsOnly = true;
  const CutResult kept = cutColour(s, seeds.get(), options);
  ASSERT_EQ(kept.status, CutStatus::OK);
  options.releaseInputs = true;
  const CutResult released = cutColour(s, seeds.get(), options);
  ASSERT_EQ(released.status, CutStatus::OK);
  EXPECT_EQ(released.flow, kept.flow);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(released.labels.object(i), kept.labels.object(i)) << i;
  const size_t zeros = size_t(std::count(s.grey->pixels, s.grey->pixels + n, 0));
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(zeros, size_t(std::count(grey.begin(), grey.end(), 0)));
#else
  // All but the partial pages at either end.
  EXPECT_GE(zeros, n - 2 * size_t(sysconf(_SC_PAGESIZE)));
#endif

  ImagePtr luminance = makeTestImage(IMAGE_LUMINANCE, s.width, s.height, grey);
  Cutter alone(luminance.get());
  options.model = RegionModel::COLOUR;
  ASSERT_EQ(alone.cut(seeds.get(), options).status, CutStatus::OK);
  EXPECT_TRUE(std::equal(grey.begin(), grey.end(), luminance->pixels));
}

// Only background seeds outside a box around the disk: the free pixels
// start as object, and the iterations shed the background inside the box.
TEST(ColourCutter, RectangleStartFindsTheObject) {
  Random random{11};
  const Scene s = makeScene(60, 50, {210, 120, 40}, {40, 90, 160}, {70, 160, 70}, 12, random);
  ImagePtr seeds = boxSeeds(s, 8, 5, 52, 45, false);
  CutResult result = cutColour(s, seeds.get(), CutOptions());
  ImagePtr mask(result.mask);
  ASSERT_EQ(result.status, CutStatus::OK);
  // The box holds 1760 pixels, 850 of them background.
  EXPECT_LE(wrongPixels(s, result), 10);
  EXPECT_GE(result.cuts, 2);
}

// The cuts stop once the labels stay: one cut fewer gives the same mask,
// and a higher cap changes nothing.
TEST(ColourCutter, IterationsStopWhenTheLabelsSettle) {
  Random random{12};
  const Scene s = makeScene(60, 50, {210, 120, 40}, {40, 90, 160}, {190, 100, 60}, 25, random);
  ImagePtr seeds = boxSeeds(s, 8, 5, 52, 45, false);
  CutOptions options;
  options.iterations = 40;
  CutResult settled = cutColour(s, seeds.get(), options);
  ImagePtr settledMask(settled.mask);
  ASSERT_EQ(settled.status, CutStatus::OK);
  ASSERT_GE(settled.cuts, 3);
  EXPECT_LT(settled.cuts, options.iterations);
  options.iterations = settled.cuts - 1;
  CutResult before = cutColour(s, seeds.get(), options);
  ImagePtr beforeMask(before.mask);
  EXPECT_EQ(before.cuts, settled.cuts - 1);
  EXPECT_EQ(bytesOf(beforeMask), bytesOf(settledMask));
  options.iterations = 2;
  CutResult early = cutColour(s, seeds.get(), options);
  ImagePtr earlyMask(early.mask);
  EXPECT_EQ(early.cuts, 2);
}

// On a picture of tens of thousands of pixels the cuts also stop once one
// moves at most one label in COLOUR_SETTLED_FRACTION; every cut before it
// moved more.
TEST(ColourCutter, IterationsStopWhenAFewLabelsMove) {
  int stoppedOnAMove = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const Scene s = makeScene(200, 150, {200, 120, 50}, {50, 100, 150}, {150, 120, 70}, 50, random);
    const size_t settled = s.truth.size() / COLOUR_SETTLED_FRACTION;
    ASSERT_GE(settled, 1u);
    ImagePtr seeds = boxSeeds(s, 20, 12, 180, 138, false);
    CutOptions options;
    options.iterations = 40;
    CutResult all = cutColour(s, seeds.get(), options);
    ImagePtr allMask(all.mask);
    ASSERT_EQ(all.status, CutStatus::OK);
    ASSERT_LT(all.cuts, options.iterations);
    // The labels after each cut: a cap of k cuts gives them for k below the
    // cut it stops at.
    std::vector<std::vector<uint8_t>> after;
    for (int cuts = 1; cuts <= all.cuts; ++cuts) {
      options.iterations = cuts;
      CutResult capped = cutColour(s, seeds.get(), options);
      ImagePtr mask(capped.mask);
      ASSERT_EQ(capped.cuts, cuts);
      after.push_back(bytesOf(mask));
    }
    EXPECT_EQ(after.back(), bytesOf(allMask));
    for (size_t k = 1; k < after.size(); ++k) {
      size_t moved = 0;
      for (size_t i = 0; i < s.truth.size(); ++i) moved += after[k][4 * i] != after[k - 1][4 * i];
      SCOPED_TRACE("cut " + std::to_string(k + 1) + " moved " + std::to_string(moved));
      if (k + 1 < after.size()) {
        EXPECT_GT(moved, settled);
      } else {
        EXPECT_LE(moved, settled);
        stoppedOnAMove += moved > 0;
      }
    }
  }
  // Cuts that still moved a label, where only an unchanged cut used to stop.
  EXPECT_GE(stoppedOnAMove, 1);
}

// Two cuts of one picture with the same seeds: the same cuts, flow and
// mask. Frees neither mask.
void expectSameCut(const CutResult& a, const CutResult& b) {
  ASSERT_EQ(a.status, CutStatus::OK);
  ASSERT_EQ(b.status, CutStatus::OK);
  EXPECT_EQ(a.cuts, b.cuts);
  EXPECT_EQ(a.flow, b.flow);
  EXPECT_EQ(bytesOf(a.mask), bytesOf(b.mask));
}

// The processors this process may use, and the first of them alone.
void processors(cpu_set_t* all, cpu_set_t* one) {
  ASSERT_EQ(sched_getaffinity(0, sizeof *all, all), 0);
  CPU_ZERO(one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, all)) continue;
    CPU_SET(cpu, one);
    return;
  }
}

// However many threads and cores cut, the same answer: the grid's threads
// (on one, or on every core), and the colour model's own passes (palette,
// pricing, re-learning, labels) on one core or split between all.
void expectSameMaskOnOneThreadOneCoreAndAll() {
  cpu_set_t all, one;
  ASSERT_NO_FATAL_FAILURE(processors(&all, &one));
  Random random{13};
  const Scene s = makeScene(1024, 768, {210, 120, 40}, {40, 90, 160}, {70, 160, 70}, 40, random);
  ASSERT_GE(int64_t(s.width) * s.height, 2 * GridGraph::SPLIT_PIXELS);
  for (bool lasso : {false, true}) {
    SCOPED_TRACE(lasso ? "lasso" : "rectangle");
    ImagePtr seeds = boxSeeds(s, 90, 60, 930, 700, lasso);
    CutOptions options;
    options.iterations = 3;
    const CutResult every = cutColour(s, seeds.get(), options);
    options.threads = 1;
    const CutResult oneThread = cutColour(s, seeds.get(), options);
    options.threads = 0;
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const CutResult oneCore = cutColour(s, seeds.get(), options);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ImagePtr masks[3] = {ImagePtr(every.mask), ImagePtr(oneThread.mask), ImagePtr(oneCore.mask)};
    expectSameCut(oneThread, every);
    expectSameCut(oneCore, every);
  }
}

TEST(ColourCutter, SameMaskOnOneThreadOneCoreAndAll) { expectSameMaskOnOneThreadOneCoreAndAll(); }

// The shrunk first cut (256 x 192) on one thread or all, and its
// picture's passes split between the cores or not.
TEST(ColourCutter, SameMaskOnOneThreadOneCoreAndAllAfterAShrunkFirstCut) {
  const SmallStartForTesting small(1, int64_t(1) << 17);
  expectSameMaskOnOneThreadOneCoreAndAll();
}

// A lasso whose free band around the disk is a quarter of the picture at
// most, the cuts visiting those pixels alone, and so many that the cores
// split them: each part reads whole words of labels, its first and last
// words shared with no other part. On one core or on all, the same cuts.
TEST(ColourCutter, ListedFreePixelsSplitBetweenCoresGiveTheSameLabels) {
  cpu_set_t all, one;
  ASSERT_NO_FATAL_FAILURE(processors(&all, &one));
  Random random{17};
  const Scene s = makeScene(2048, 1200, {210, 120, 40}, {40, 90, 160}, {190, 110, 60}, 60, random);
  const size_t n = s.truth.size();
  // Free within 95 pixels of the outline and in a patch of background at
  // the top (so that the parts' bounds fall within rows), seeds elsewhere.
  const double radius = std::sqrt(0.09 * s.width * s.height);
  std::vector<uint8_t> values(n, 0);
  size_t free = 0;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const double r = std::hypot(x - s.width * 0.5, y - s.height * 0.5);
      const size_t i = size_t(x) + size_t(s.width) * size_t(y);
      if (std::abs(r - radius) <= 95 || (y < 40 && x < 601)) {
        ++free;
      } else {
        values[i] = s.inDisk(x, y) ? OBJECT_SEED : BACKGROUND_SEED;
      }
    }
  }
  // Listed, and two parts' worth on two cores or more.
  ASSERT_LE(free, n / 4);
  ASSERT_GE(free, size_t(1) << 19);
  ImagePtr seeds = plane(s.width, s.height, values);
  // A negative lambda turns most of the band over from cut to cut: every
  // part's words change.
  for (const double lambda : {COLOUR_LAMBDA, -0.5}) {
    SCOPED_TRACE("lambda " + std::to_string(lambda));
    CutOptions options;
    options.iterations = 3;
    options.lambda = lambda;
    const CutResult every = cutColour(s, seeds.get(), options);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const CutResult oneCore = cutColour(s, seeds.get(), options);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ImagePtr masks[2] = {ImagePtr(every.mask), ImagePtr(oneCore.mask)};
    ASSERT_EQ(every.status, CutStatus::OK);
    EXPECT_GE(every.cuts, 2);
    expectSameCut(oneCore, every);
    // The band's colours are the disk's and the background's: the cut
    // finds the outline.
    if (lambda > 0) {
      EXPECT_LT(wrongPixels(s, every), int64_t(n / 1000));
    }
  }
}

// The first tallies split between the cores (each part counting in its own
// arrays, the free pixels listed where the census puts them) on a picture
// of two parts' worth: a rectangle, strokes in it, and a lasso whose band
// is too wide to be listed. On one core or on all, the same cuts.
TEST(ColourCutter, FirstTalliesSplitBetweenCoresGiveTheSameCuts) {
  cpu_set_t all, one;
  ASSERT_NO_FATAL_FAILURE(processors(&all, &one));
  Random random{19};
  const Scene s = makeScene(2048, 1100, {210, 120, 40}, {40, 90, 160}, {190, 110, 60}, 60, random);
  ASSERT_GE(int64_t(s.width) * s.height, int64_t(1) << 21);
  ImagePtr wideLasso = boxSeeds(s, 0, 0, s.width, s.height, false);
  const double radius = std::sqrt(0.09 * s.width * s.height);
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const double r = std::hypot(x - s.width * 0.5, y - s.height * 0.5);
      wideLasso->pixels[size_t(x) + size_t(s.width) * size_t(y)] =
          r < radius - 150 ? OBJECT_SEED : r > radius + 350 ? BACKGROUND_SEED : 0;
    }
  }
  struct Seeding {
    const char* name;
    ImagePtr seeds;
  };
  Seeding seedings[] = {{"rectangle", boxSeeds(s, 300, 100, 1700, 1000, false)},
                        {"strokes in a rectangle", boxSeeds(s, 300, 100, 1700, 1000, true)},
                        {"wide lasso", std::move(wideLasso)}};
  for (const Seeding& seeding : seedings) {
    SCOPED_TRACE(seeding.name);
    CutOptions options;
    options.iterations = 2;
    const CutResult every = cutColour(s, seeding.seeds.get(), options);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    const CutResult oneCore = cutColour(s, seeding.seeds.get(), options);
    ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
    ImagePtr masks[2] = {ImagePtr(every.mask), ImagePtr(oneCore.mask)};
    ASSERT_EQ(every.status, CutStatus::OK);
    expectSameCut(oneCore, every);
    // Not a cut that lost the disk.
    EXPECT_LT(wrongPixels(s, every), int64_t(s.truth.size() / 20));
  }
}

struct ColourCase {
  const char* name;
  int32_t width, height;
  int noise;
  enum { RECTANGLE, LASSO, TRIMAP, OBJECT_ONLY, NO_SEEDS, RANDOM } seeds;
  std::optional<double> lambda, sigma;
};

const ColourCase kColourCases[] = {
    {"rectangle", 30, 24, 20, ColourCase::RECTANGLE, {}, {}},
    {"rectangle, noisy", 30, 24, 90, ColourCase::RECTANGLE, {}, {}},
    {"lasso", 30, 24, 40, ColourCase::LASSO, {}, {}},
    // Few free pixels: from the second cut on, the grid visits them alone.
    {"trimap", 48, 40, 40, ColourCase::TRIMAP, {}, {}},
    {"trimap, noisy", 48, 40, 90, ColourCase::TRIMAP, {}, {}},
    {"lasso, lambda 1", 26, 20, 40, ColourCase::LASSO, 1.0, {}},
    {"lasso, sigma 0", 26, 20, 40, ColourCase::LASSO, {}, 0.0},
    {"lasso, sigma 0.1", 26, 20, 40, ColourCase::LASSO, {}, 0.1},
    {"object seeds only", 26, 20, 40, ColourCase::OBJECT_ONLY, {}, {}},
    {"no seeds", 12, 10, 40, ColourCase::NO_SEEDS, {}, {}},
    {"random seeds, negative lambda", 20, 16, 60, ColourCase::RANDOM, -0.5, {}},
    {"random seeds, huge lambda", 20, 16, 60, ColourCase::RANDOM, 1e12, {}},
    {"one row", 40, 1, 40, ColourCase::RANDOM, {}, {}},
    {"one column", 1, 40, 40, ColourCase::RANDOM, {}, {}},
    {"1x1", 1, 1, 0, ColourCase::NO_SEEDS, {}, {}},
};

// Every cut of the colour model against the general graph on the same
// costs: stopping after each number of cuts, the grid (resuming from its
// flow between cuts) and the general graph (built anew) give the same
// flow and mask.
void expectEveryCutMatchesTheGeneralGraph() {
  for (const ColourCase& c : kColourCases) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE(std::string(c.name) + " random seed " + std::to_string(seed));
      Random random{seed};
      const Scene s =
          makeScene(c.width, c.height, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, c.noise,
                    random);
      ImagePtr seeds;
      switch (c.seeds) {
        case ColourCase::RECTANGLE: seeds = boxSeeds(s, 3, 2, c.width - 3, c.height - 2, false); break;
        case ColourCase::LASSO: seeds = boxSeeds(s, 3, 2, c.width - 3, c.height - 2, true); break;
        case ColourCase::TRIMAP: seeds = trimapSeeds(s, 2); break;
        case ColourCase::OBJECT_ONLY:
          seeds = boxSeeds(s, 0, 0, c.width, c.height, true);
          break;
        case ColourCase::NO_SEEDS: seeds = boxSeeds(s, 0, 0, c.width, c.height, false); break;
        case ColourCase::RANDOM:
          seeds = makeSeeds({"", c.width, c.height, Picture::NOISE, SeedKind::MIXED, 0, 0}, random);
          break;
      }
      CutOptions options;
      options.lambda = c.lambda;
      options.sigma = c.sigma;
      int cuts = 0;
      for (int iterations = 1; iterations <= 12; ++iterations) {
        SCOPED_TRACE("iterations " + std::to_string(iterations));
        options.iterations = iterations;
        options.solver = Solver::GRID;
        CutResult grid = cutColour(s, seeds.get(), options);
        options.solver = Solver::GENERAL;
        CutResult general = cutColour(s, seeds.get(), options);
        ImagePtr gridMask(grid.mask), generalMask(general.mask);
        ASSERT_EQ(grid.status, CutStatus::OK);
        ASSERT_EQ(general.status, CutStatus::OK);
        EXPECT_EQ(grid.cuts, general.cuts);
        EXPECT_EQ(grid.flow, general.flow);
        ASSERT_EQ(bytesOf(gridMask), bytesOf(generalMask));
        // Seeds keep their labels.
        for (size_t i = 0; i < s.truth.size(); ++i) {
          if (seeds->pixels[i] == OBJECT_SEED) {
            ASSERT_EQ(gridMask->pixels[4 * i], 255) << i;
          } else if (seeds->pixels[i] == BACKGROUND_SEED) {
            ASSERT_EQ(gridMask->pixels[4 * i], 0) << i;
          }
        }
        if (grid.cuts < iterations) break;  // settled: more allowed cuts change nothing
        cuts = grid.cuts;
      }
      EXPECT_GE(cuts, 1);
    }
  }
}

TEST(ColourCutter, EveryCutMatchesTheGeneralGraph) { expectEveryCutMatchesTheGeneralGraph(); }

// The first cut made on the picture shrunk (by 2 to 8 on these sizes, the
// last blocks partial on most), on both solvers.
TEST(ColourCutter, EveryCutAfterAShrunkFirstCutMatchesTheGeneralGraph) {
  const SmallStartForTesting small(1, 150);
  expectEveryCutMatchesTheGeneralGraph();
}

// The first whole cut learns from the shrunk cut's labels, not from the
// seeds: were the start ignored, every answer would be the plain one. The
// shrunk cut counts among the cuts allowed.
TEST(ColourCutter, LargePictureStartsFromItsShrunkCut) {
  int differing = 0;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const Scene s = makeScene(64, 48, {200, 110, 50}, {50, 100, 150}, {170, 120, 70}, 90, random);
    for (bool lasso : {false, true}) {
      ImagePtr seeds = boxSeeds(s, 4, 3, 60, 45, lasso);
      CutOptions options;
      options.iterations = 3;
      const CutResult plain = cutColour(s, seeds.get(), options);
      ImagePtr plainMask(plain.mask);
      const SmallStartForTesting small(1, 500);
      const CutResult started = cutColour(s, seeds.get(), options);
      ImagePtr startedMask(started.mask);
      ASSERT_EQ(started.status, CutStatus::OK);
      EXPECT_GE(started.cuts, 2);
      EXPECT_LE(started.cuts, options.iterations);
      differing += bytesOf(startedMask) != bytesOf(plainMask);
      // One cut allowed: the whole picture's, as without the start.
      options.iterations = 1;
      const CutResult once = cutColour(s, seeds.get(), options);
      ImagePtr onceMask(once.mask);
      const SmallStartForTesting none(-1, -1);
      const CutResult plainOnce = cutColour(s, seeds.get(), options);
      ImagePtr plainOnceMask(plainOnce.mask);
      EXPECT_EQ(once.cuts, 1);
      EXPECT_EQ(once.flow, plainOnce.flow);
      EXPECT_EQ(bytesOf(onceMask), bytesOf(plainOnceMask));
    }
  }
  EXPECT_GT(differing, 0);
}

// The colour model as first written, pixel by pixel: every sum taken over
// pixels, the components split pixel by pixel, every free pixel priced
// under both mixtures, each cut on a general graph built anew. Gives the
// labels (1 object), the cuts made and the last flow.
struct PixelByPixel {
  std::vector<uint8_t> labels;
  int cuts = 0;
  int64_t flow = 0;
};

// The pair term before L*a*b* and the local contrast: the RGB distance
// scaled by the whole picture's contrast alone, beta = 1 / (2 mean d).
std::unique_ptr<Energy> rgbContrastEnergy(const ColourPicture& picture,
                                          const ColourTerminals& terminals,
                                          std::vector<Energy::Variable>* variables) {
  const int32_t w = picture.width, h = picture.height;
  const size_t n = size_t(w) * size_t(h);
  auto difference = [&](size_t i, size_t j) {
    int d = 0;
    for (const int c : {0, picture.green, picture.blue}) {
      const int e = int(picture.at(i)[c]) - int(picture.at(j)[c]);
      d += e * e;
    }
    return d;
  };
  struct Pair {
    size_t i, j;
    bool diagonal;
  };
  std::vector<Pair> pairs;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const size_t i = size_t(x) + size_t(w) * size_t(y);
      if (x + 1 < w) pairs.push_back({i, i + 1, false});
      if (y + 1 == h) continue;
      pairs.push_back({i, i + size_t(w), false});
      if (x + 1 < w) {
        pairs.push_back({i, i + size_t(w) + 1, true});
        pairs.push_back({i + 1, i + size_t(w), true});
      }
    }
  }
  double sum = 0;
  for (const Pair& p : pairs) sum += difference(p.i, p.j);
  const double beta = sum == 0 ? 0 : double(pairs.size()) / (2 * sum);
  std::unique_ptr<Energy> energy(new Energy(nullptr));
  variables->assign(n, nullptr);
  for (size_t i = 0; i < n; ++i) {
    (*variables)[i] = energy->newVariable();
    const Terminals t = terminals(i);
    energy->addUnaryCost((*variables)[i], t.sink, t.source);
  }
  for (const Pair& p : pairs) {
    const double e = std::exp(-beta * difference(p.i, p.j));
    const auto cost = int32_t(std::lround(PAIR_SCALE * e / (p.diagonal ? std::sqrt(2.0) : 1.0)));
    energy->addPairCost((*variables)[p.i], (*variables)[p.j], 0, cost, cost, 0);
  }
  return energy;
}

PixelByPixel colourModelPixelByPixel(const Scene& s, const Image* seeds, double lambda,
                                     int iterations, bool guardObject = true,
                                     int64_t nearWeight = NEAR_WEIGHT, bool framed = true,
                                     bool labPairs = true, bool frameRules = true,
                                     bool nearestStart = true) {
  const ColourPicture picture(s.colour.get());
  const size_t n = s.truth.size();
  const uint8_t* seed = seeds->pixels;
  size_t objectSeedPixels = 0, freePixels = 0;
  bool backgroundSeeds = false;
  for (size_t i = 0; i < n; ++i) {
    objectSeedPixels += seed[i] == OBJECT_SEED;
    freePixels += seed[i] != OBJECT_SEED && seed[i] != BACKGROUND_SEED;
    backgroundSeeds = backgroundSeeds || seed[i] == BACKGROUND_SEED;
  }
  const bool objectSeeds = objectSeedPixels != 0;
  // Background seeds frame the rest when a whole row or column at the
  // picture's edge is background seeds; a few object strokes there are cut
  // as the frame alone: the free pixels start as object, the frame keeps
  // its lean, no guard (frameRules; without, the model before it).
  bool framedRest = false;
  for (int32_t y = 0; y < s.height; y += std::max(1, s.height - 1)) {
    bool all = true;
    for (int32_t x = 0; x < s.width; ++x) {
      all = all && seed[size_t(x) + size_t(s.width) * size_t(y)] == BACKGROUND_SEED;
    }
    framedRest = framedRest || all;
  }
  for (int32_t x = 0; x < s.width; x += std::max(1, s.width - 1)) {
    bool all = true;
    for (int32_t y = 0; y < s.height; ++y) {
      all = all && seed[size_t(x) + size_t(s.width) * size_t(y)] == BACKGROUND_SEED;
    }
    framedRest = framedRest || all;
  }
  framedRest = framedRest && frameRules;
  const bool strokesInFrame = objectSeeds && backgroundSeeds && framedRest &&
                              (objectSeedPixels + 1) * FRAME_STROKES_DIVISOR <= freePixels;
  const bool strokeLean = objectSeeds && !strokesInFrame;
  const uint8_t freeStart = !objectSeeds || strokesInFrame ? 1 : !backgroundSeeds ? 0 : 2;
  std::vector<uint8_t> member(n), component(n), nearest[2] = {std::vector<uint8_t>(n),
                                                              std::vector<uint8_t>(n)};
  for (size_t i = 0; i < n; ++i) {
    member[i] = seed[i] == OBJECT_SEED ? 1 : seed[i] == BACKGROUND_SEED ? 0 : freeStart;
  }
  // With seeds of both kinds a free pixel starts on the side of the seeds
  // fewest steps away through free pixels (neither on a tie; nearestStart
  // false: the model before it), the steps relaxed until they settle.
  if (freeStart == 2 && nearestStart) {
    const int64_t far = int64_t(n) + 1;
    std::vector<int64_t> steps[2] = {std::vector<int64_t>(n, far), std::vector<int64_t>(n, far)};
    for (bool moved = true; moved;) {
      moved = false;
      for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
          const size_t i = size_t(x) + size_t(s.width) * size_t(y);
          if (seed[i] == OBJECT_SEED || seed[i] == BACKGROUND_SEED) continue;
          for (int32_t v = std::max(0, y - 1); v <= std::min(s.height - 1, y + 1); ++v) {
            for (int32_t u = std::max(0, x - 1); u <= std::min(s.width - 1, x + 1); ++u) {
              const size_t j = size_t(u) + size_t(s.width) * size_t(v);
              for (int side = 0; side < 2; ++side) {
                const uint8_t kind = side == 1 ? OBJECT_SEED : BACKGROUND_SEED;
                const int64_t via = seed[j] == kind ? 1
                                    : seed[j] == OBJECT_SEED || seed[j] == BACKGROUND_SEED
                                        ? far
                                        : std::min(far, steps[side][j] + 1);
                if (via < steps[side][i]) {
                  steps[side][i] = via;
                  moved = true;
                }
              }
            }
          }
        }
      }
    }
    for (size_t i = 0; i < n; ++i) {
      if (seed[i] == OBJECT_SEED || seed[i] == BACKGROUND_SEED) continue;
      if (steps[1][i] < steps[0][i]) member[i] = 1;
      if (steps[0][i] < steps[1][i]) member[i] = 0;
    }
  }
  auto rgb = [&](size_t i, int c) { return int(picture.at(i)[c == 0 ? 0 : c == 1 ? picture.green : picture.blue]); };
  // The first fit's weights: NEAR_WEIGHT for a background seed with a pixel
  // that is no background seed within the band, looked for square by square.
  std::vector<int64_t> weight(n, 1);
  const int32_t band = std::max(s.width, s.height) / NEAR_BAND_DIVISOR;
  for (int32_t y = 0; y < s.height; ++y) {
    for (int32_t x = 0; x < s.width; ++x) {
      const size_t i = size_t(x) + size_t(s.width) * size_t(y);
      if (seed[i] != BACKGROUND_SEED) continue;
      bool near = false;
      for (int32_t v = std::max(0, y - band); v <= std::min(s.height - 1, y + band); ++v) {
        for (int32_t u = std::max(0, x - band); u <= std::min(s.width - 1, x + band); ++u) {
          near = near || seed[size_t(u) + size_t(s.width) * size_t(v)] != BACKGROUND_SEED;
        }
      }
      if (near) weight[i] = nearWeight;
    }
  }
  ColourSums sums[2][MIXTURE_COMPONENTS];
  for (int side = 0; side < 2; ++side) {
    const int components = side == 1 ? OBJECT_COMPONENTS : BACKGROUND_COMPONENTS;
    for (size_t i = 0; i < n; ++i) {
      if (member[i] != side) continue;
      component[i] = 0;
      sums[side][0].add(rgb(i, 0), rgb(i, 1), rgb(i, 2), weight[i]);
    }
    for (int next = 1; next < components; ++next) {
      int widest = -1;
      double widestValue = 0, axis[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
      for (int k = 0; k < next; ++k) {
        if (sums[side][k].count < 2) continue;
        double m[3], covariance[6], a[3];
        meanAndCovariance(sums[side][k], 0.0, m, covariance);
        const double value = principalAxis(covariance, a);
        if (value > widestValue) {
          widest = k;
          widestValue = value;
          std::copy(a, a + 3, axis);
          std::copy(m, m + 3, mean);
        }
      }
      if (widest < 0) break;
      const double threshold = axis[0] * mean[0] + axis[1] * mean[1] + axis[2] * mean[2];
      for (size_t i = 0; i < n; ++i) {
        if (member[i] != side || component[i] != widest) continue;
        const int r = rgb(i, 0), g = rgb(i, 1), b = rgb(i, 2);
        if (axis[0] * r + axis[1] * g + axis[2] * b > threshold) {
          component[i] = uint8_t(next);
          sums[side][widest].remove(r, g, b, weight[i]);
          sums[side][next].add(r, g, b, weight[i]);
        }
      }
      if (sums[side][next].count == 0 || sums[side][widest].count == 0) break;
    }
  }
  // The frame's cost of each free pixel, by the distances to every seed:
  // with background seeds alone, of the nearest background seed, in steps
  // over a band of the free pixels' smaller extent; with seeds of both
  // kinds, of the nearest seed of each kind, next to it or not.
  std::vector<int32_t> frameCost(n, 0);
  if (framed && backgroundSeeds && freeStart != 0) {
    int32_t left = s.width, right = -1, bottom = s.height, top = -1;
    for (int32_t y = 0; y < s.height; ++y) {
      for (int32_t x = 0; x < s.width; ++x) {
        if (seed[size_t(x) + size_t(s.width) * size_t(y)] == BACKGROUND_SEED) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        bottom = std::min(bottom, y);
        top = std::max(top, y);
      }
    }
    const int64_t frameBand =
        std::max<int64_t>(1, (std::min(right - left, top - bottom) + 1) / FRAME_BAND_DIVISOR);
    // The nats of a distance.
    auto nats = [&](int64_t d) {
      if (strokeLean) return d <= 1 ? STROKE_COST : 0.0;
      int level = 0;
      while (level < FRAME_LEVELS &&
             d > (frameBand * (level + 1) + FRAME_LEVELS - 1) / FRAME_LEVELS) {
        ++level;
      }
      return FRAME_COST * (FRAME_LEVELS - level) / FRAME_LEVELS;
    };
    for (int32_t y = 0; y < s.height; ++y) {
      for (int32_t x = 0; x < s.width; ++x) {
        int64_t d[2] = {INT64_MAX, INT64_MAX};
        for (int32_t v = 0; v < s.height; ++v) {
          for (int32_t u = 0; u < s.width; ++u) {
            const uint8_t value = seed[size_t(u) + size_t(s.width) * size_t(v)];
            if (value != BACKGROUND_SEED && value != OBJECT_SEED) continue;
            int64_t& nearest = d[value == OBJECT_SEED ? 1 : 0];
            nearest = std::min<int64_t>(nearest, std::max(std::abs(u - x), std::abs(v - y)));
          }
        }
        const size_t i = size_t(x) + size_t(s.width) * size_t(y);
        const Terminals t =
            regionTerminals(lambda, nats(d[0]) - (strokeLean ? nats(d[1]) : 0.0));
        frameCost[i] = t.source - t.sink;
      }
    }
  }
  PairCosts pairs;
  EXPECT_TRUE(pairs.measure(picture));
  std::vector<uint32_t> itself(n);
  for (size_t i = 0; i < n; ++i) itself[i] = uint32_t(i);
  std::vector<Terminals> terminals(n), framedTerminals(n);
  // Whether the pixel teaches its label's mixture in the next fit.
  std::vector<uint8_t> teaches(n, 1);
  PixelByPixel result;
  for (int iteration = 0; iteration < iterations; ++iteration) {
    if (iteration > 0) {
      for (auto& side : sums) {
        for (ColourSums& c : side) c = ColourSums();
      }
      for (size_t i = 0; i < n; ++i) {
        if (teaches[i]) sums[member[i]][component[i]].add(rgb(i, 0), rgb(i, 1), rgb(i, 2));
      }
    }
    ColourMixture mixture[2];
    mixture[0].fit(sums[0]);
    mixture[1].fit(sums[1]);
    for (size_t i = 0; i < n; ++i) {
      int object = 0, background = 0;
      const double difference = mixture[1].cost(rgb(i, 0), rgb(i, 1), rgb(i, 2), &object) -
                                mixture[0].cost(rgb(i, 0), rgb(i, 1), rgb(i, 2), &background);
      terminals[i] = regionTerminals(lambda, difference);
      // The frame's cost on the side it weighs.
      framedTerminals[i] = terminals[i];
      if (frameCost[i] > 0) {
        framedTerminals[i].source += frameCost[i];
      } else {
        framedTerminals[i].sink -= frameCost[i];
      }
      nearest[1][i] = uint8_t(object);
      nearest[0][i] = uint8_t(background);
    }
    std::vector<Energy::Variable> variables;
    const ColourTerminals now{seed, itself.data(), framedTerminals.data()};
    std::unique_ptr<Energy> energy = labPairs ? buildColourEnergy(picture, pairs, now, &variables)
                                              : rgbContrastEnergy(picture, now, &variables);
    result.flow = energy->findMinimum();
    ++result.cuts;
    size_t changed = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint8_t label = uint8_t(energy->labelOf(variables[i]) == 1);
      changed += label != member[i];
      member[i] = label;
      component[i] = nearest[label][i];
      // With seeds of both kinds, a free pixel kept as object although its
      // colour costs more there does not teach the object's mixture.
      teaches[i] = !(guardObject && objectSeeds && backgroundSeeds && !strokesInFrame &&
                     label == 1 && seed[i] != OBJECT_SEED && terminals[i].source > 0);
    }
    if (iteration > 0 && changed <= n / COLOUR_SETTLED_FRACTION) break;
  }
  result.labels = member;
  return result;
}

// Pricing each colour once and fitting from colour counts is the same
// arithmetic as pricing each pixel: the same flow and labels after every
// cut, on pictures of many colours and few, on every kind of start.
TEST(ColourCutter, PricingPerColourEqualsPricingPerPixel) {
  struct Case {
    int noise;
    bool rectangle;
    int inset;  // of the box from the picture's left and right sides
  };
  // An inset past max(width, height) / NEAR_BAND_DIVISOR leaves seeds
  // outside the near band.
  for (const Case c : {Case{0, true, 4}, Case{3, false, 4}, Case{40, true, 4}, Case{90, false, 4},
                       Case{40, true, 10}, Case{40, false, 10}}) {
    for (uint64_t seed = 1; seed <= 2; ++seed) {
      SCOPED_TRACE("noise " + std::to_string(c.noise) + " inset " + std::to_string(c.inset) +
                   " random seed " + std::to_string(seed));
      Random random{seed};
      const Scene s = makeScene(36, 28, {200, 110, 50}, {50, 100, 150}, {190, 120, 60}, c.noise,
                                random);
      ImagePtr seeds = boxSeeds(s, c.inset, 3, 36 - c.inset, 25, !c.rectangle);
      for (int iterations : {1, 2, 4, 10}) {
        SCOPED_TRACE("iterations " + std::to_string(iterations));
        CutOptions options;
        options.iterations = iterations;
        CutResult cut = cutColour(s, seeds.get(), options);
        ImagePtr mask(cut.mask);
        ASSERT_EQ(cut.status, CutStatus::OK);
        const PixelByPixel expected =
            colourModelPixelByPixel(s, seeds.get(), COLOUR_LAMBDA, iterations);
        EXPECT_EQ(cut.cuts, expected.cuts);
        EXPECT_EQ(cut.flow, expected.flow);
        for (size_t i = 0; i < s.truth.size(); ++i) {
          ASSERT_EQ(mask->pixels[4 * i] == 255, expected.labels[i] == 1) << i;
        }
      }
    }
  }
  // A trimap: object seeds that fill the inside of a frame, which start
  // the object's mixture alone and keep the strokes' lean and the guard.
  for (uint64_t seed = 1; seed <= 2; ++seed) {
    SCOPED_TRACE("trimap, random seed " + std::to_string(seed));
    Random random{seed};
    const Scene s =
        makeScene(36, 28, {200, 110, 50}, {50, 100, 150}, {190, 120, 60}, 40, random);
    ImagePtr seeds = trimapSeeds(s, 2);
    CutResult cut = cutColour(s, seeds.get(), CutOptions());
    ImagePtr mask(cut.mask);
    ASSERT_EQ(cut.status, CutStatus::OK);
    const PixelByPixel expected =
        colourModelPixelByPixel(s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS);
    EXPECT_EQ(cut.cuts, expected.cuts);
    EXPECT_EQ(cut.flow, expected.flow);
    for (size_t i = 0; i < s.truth.size(); ++i) {
      ASSERT_EQ(mask->pixels[4 * i] == 255, expected.labels[i] == 1) << i;
    }
  }
  // Seeds scattered over a noisy picture, and a negative lambda that turns
  // the labels over from cut to cut: pixels change sides both ways, and
  // the counts must follow each of them.
  for (const double lambda : {COLOUR_LAMBDA, -0.5}) {
    for (uint64_t seed = 1; seed <= 3; ++seed) {
      SCOPED_TRACE("scattered seeds, lambda " + std::to_string(lambda) + ", random seed " +
                   std::to_string(seed));
      Random random{seed};
      const Scene s =
          makeScene(24, 18, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, 60, random);
      ImagePtr seeds = makeSeeds({"", 24, 18, Picture::NOISE, SeedKind::MIXED, 0, 0}, random);
      CutOptions options;
      options.lambda = lambda;
      options.iterations = 10;
      CutResult cut = cutColour(s, seeds.get(), options);
      ImagePtr mask(cut.mask);
      ASSERT_EQ(cut.status, CutStatus::OK);
      const PixelByPixel expected = colourModelPixelByPixel(s, seeds.get(), lambda, 10);
      EXPECT_EQ(cut.cuts, expected.cuts);
      EXPECT_EQ(cut.flow, expected.flow);
      for (size_t i = 0; i < s.truth.size(); ++i) {
        ASSERT_EQ(mask->pixels[4 * i] == 255, expected.labels[i] == 1) << i;
      }
    }
  }
}

// Pictures of one colour, and of a distinct colour at every pixel (a
// palette as long as the picture), of odd sizes: the grid's cuts, which
// read and tally the listed free pixels alone, against the general graph.
TEST(ColourCutter, OneColourAndAllColoursDistinctMatchTheGeneralGraph) {
  struct Shape {
    int32_t width, height;
  };
  for (const bool distinct : {false, true}) {
    for (const Shape shape : {Shape{1, 1}, Shape{1, 9}, Shape{33, 1}, Shape{37, 29}}) {
      SCOPED_TRACE(std::string(distinct ? "distinct colours " : "one colour ") +
                   std::to_string(shape.width) + "x" + std::to_string(shape.height));
      Random random{uint64_t(shape.width) * 100 + uint64_t(shape.height)};
      Scene s = makeScene(shape.width, shape.height, {200, 110, 50}, {50, 100, 150},
                          {90, 150, 80}, 0, random);
      const size_t n = s.truth.size();
      for (size_t i = 0; i < n; ++i) {
        uint8_t* p = s.colour->pixels + 3 * i;
        const uint32_t c = distinct ? uint32_t(i) * 40503u & 0xffffffu : 0x4080c0u;
        p[0] = uint8_t(c >> 16);
        p[1] = uint8_t(c >> 8);
        p[2] = uint8_t(c);
      }
      s.grey.reset(convertToLuminance(s.colour.get()));
      ImagePtr seeds =
          makeSeeds({"", shape.width, shape.height, Picture::NOISE, SeedKind::MIXED, 0, 0}, random);
      CutOptions options;
      options.iterations = 10;
      options.solver = Solver::GRID;
      CutResult grid = cutColour(s, seeds.get(), options);
      options.solver = Solver::GENERAL;
      CutResult general = cutColour(s, seeds.get(), options);
      ImagePtr gridMask(grid.mask), generalMask(general.mask);
      ASSERT_EQ(grid.status, CutStatus::OK);
      ASSERT_EQ(general.status, CutStatus::OK);
      EXPECT_EQ(grid.cuts, general.cuts);
      EXPECT_EQ(grid.flow, general.flow);
      EXPECT_EQ(bytesOf(gridMask), bytesOf(generalMask));
    }
  }
}

// A lasso around a disk whose rows of a darker shade (every third) are
// left free, with a shadow of that shade under it and a patch of it in the
// seeded background. The first cut keeps the dark rows for their
// neighbours although their colour is the background's; let them teach
// the object's mixture and the next cuts take the shadow as well.
TEST(ColourCutter, ObjectKeptOnlyByItsNeighboursDoesNotPullInTheShadow) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const int32_t width = 60, height = 50;
    const double radius = 15;
    Scene s;
    s.width = width;
    s.height = height;
    s.colour.reset(createImage(IMAGE_RGB, width, height));
    s.truth.assign(size_t(width) * size_t(height), 0);
    std::vector<uint8_t> shadow(s.truth.size(), 0);
    ImagePtr seeds = plane(width, height, std::vector<uint8_t>(s.truth.size(), 0));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const size_t i = size_t(x) + size_t(width) * size_t(y);
        const double dx = x - width * 0.5, dy = y - height * 0.5;
        const double d = std::sqrt(dx * dx + dy * dy);
        s.truth[i] = d < radius;
        shadow[i] = !s.truth[i] && d < radius + 6 && dy > radius / 3;
        const bool dark = (s.truth[i] && y % 3 == 0) || shadow[i] || (!s.truth[i] && x < 6);
        const Rgb c = dark ? Rgb{150, 90, 50} : s.truth[i] ? Rgb{210, 120, 40} : Rgb{40, 90, 160};
        const int channel[3] = {c.r, c.g, c.b};
        for (int k = 0; k < 3; ++k) {
          s.colour->pixels[3 * i + size_t(k)] =
              uint8_t(std::min(255, std::max(0, channel[k] + random.in(-40, 40))));
        }
        if (d >= radius + 6) seeds->pixels[i] = BACKGROUND_SEED;
        if (d < radius - 4 && y % 3 != 0) seeds->pixels[i] = OBJECT_SEED;
      }
    }
    s.grey.reset(convertToLuminance(s.colour.get()));
    int64_t shadowPixels = 0;
    for (uint8_t v : shadow) shadowPixels += v;
    auto keptShadow = [&](auto isObject) {
      int64_t kept = 0;
      for (size_t i = 0; i < shadow.size(); ++i) kept += shadow[i] && isObject(i);
      return kept;
    };

    // Without the frame's costs too, which keep the shadow's pixels next to
    // the background seeds out.
    const PixelByPixel unguarded = colourModelPixelByPixel(
        s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, false, NEAR_WEIGHT, false, false);
    EXPECT_GT(keptShadow([&](size_t i) { return unguarded.labels[i] == 1; }), shadowPixels / 2);

    CutResult result = cutColour(s, seeds.get(), CutOptions());
    ImagePtr mask(result.mask);
    ASSERT_EQ(result.status, CutStatus::OK);
    EXPECT_GE(result.cuts, 2);
    EXPECT_LE(keptShadow([&](size_t i) { return mask->pixels[4 * i] == 255; }), shadowPixels / 20);
    EXPECT_LE(wrongPixels(s, result), 100);
  }
}

// A rectangle across a wide picture, the full height (background seeds
// left of x 60 and from x 100 on), a disk inside it, glass (two colours,
// pixel by pixel at random) over the columns [from, to) of each range in
// `glass` (the disk drawn over it), the far background of another colour.
Scene glassScene(uint64_t seed, std::initializer_list<std::pair<int32_t, int32_t>> glass,
                 ImagePtr* seeds) {
  Random random{seed};
  Scene s = paintedScene(200, 60, random, [&](int32_t x, int32_t y, bool* truth) {
    const int dx = x - 82, dy = y - 30;
    *truth = dx * dx + dy * dy < 14 * 14;
    Rgb c = {40, 90, 160};
    for (const auto& range : glass) {
      if (x >= range.first && x < range.second) {
        c = random.below(2) ? Rgb{70, 150, 60} : Rgb{230, 230, 220};
      }
    }
    return Paint{*truth ? Rgb{210, 120, 40} : c, 10};
  });
  *seeds = boxSeeds(s, 60, 0, 100, s.height, false);
  return s;
}

int64_t wrongLabels(const Scene& s, const std::vector<uint8_t>& labels) {
  int64_t wrong = 0;
  for (size_t i = 0; i < s.truth.size(); ++i) wrong += labels[i] != s.truth[i];
  return wrong;
}

// A lasso round a disk with dark spots (every third row), its seeds
// leaving a band from 4 pixels inside the outline to 10 outside; under
// the disk a shadow of the spots' colour fills the band's outer part (3
// to 10 pixels out), which no seed covers. Learnt from the seeds alone,
// the object's mixture has the spots' colour and the background's none:
// the cuts keep the shadow (the model before the nearest seeds' start,
// run pixel by pixel). The shadow's pixels, nearer the background's
// stroke, teach the background's first mixture, and the cuts drop it.
TEST(ColourCutter, ShadowInTheLassosBandGoesWithTheNearerStroke) {
  for (uint64_t seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const int32_t width = 72, height = 60;
    const double radius = 16;
    std::vector<uint8_t> shadow(size_t(width) * size_t(height), 0);
    const Scene s = paintedScene(width, height, random, [&](int32_t x, int32_t y, bool* truth) {
      const double dx = x - width * 0.5, dy = y - height * 0.4;
      const double d = std::sqrt(dx * dx + dy * dy);
      *truth = d < radius;
      const bool dark = d >= radius + 3 && d < radius + 10 && dy > radius / 3;
      shadow[size_t(x) + size_t(width) * size_t(y)] = dark;
      if (dark || (*truth && y % 3 == 0)) return Paint{{110, 55, 15}, 20};
      return Paint{*truth ? Rgb{200, 170, 30} : Rgb{205, 135, 30}, 20};
    });
    ImagePtr seeds = plane(width, height, std::vector<uint8_t>(s.truth.size(), 0));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const double dx = x - width * 0.5, dy = y - height * 0.4;
        const double d = std::sqrt(dx * dx + dy * dy);
        uint8_t& seed = seeds->pixels[size_t(x) + size_t(width) * size_t(y)];
        if (d < radius - 4) seed = OBJECT_SEED;
        if (d >= radius + 10) seed = BACKGROUND_SEED;
      }
    }
    int64_t shadowPixels = 0;
    for (uint8_t v : shadow) shadowPixels += v;
    auto keptShadow = [&](auto isObject) {
      int64_t kept = 0;
      for (size_t i = 0; i < shadow.size(); ++i) kept += shadow[i] && isObject(i);
      return kept;
    };
    const PixelByPixel before =
        colourModelPixelByPixel(s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true,
                                NEAR_WEIGHT, true, true, true, false);
    CutResult result = cutColour(s, seeds.get(), CutOptions());
    ImagePtr mask(result.mask);
    ASSERT_EQ(result.status, CutStatus::OK);
    const int64_t keptBefore = keptShadow([&](size_t i) { return before.labels[i] == 1; });
    const int64_t kept = keptShadow([&](size_t i) { return mask->pixels[4 * i] == 255; });
    EXPECT_GT(keptBefore, shadowPixels * 3 / 4);
    EXPECT_LT(kept, shadowPixels / 20);
    EXPECT_LT(2 * wrongPixels(s, result), wrongLabels(s, before.labels));
    // The reference follows the same rule.
    const PixelByPixel expected =
        colourModelPixelByPixel(s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS);
    EXPECT_EQ(result.cuts, expected.cuts);
    EXPECT_EQ(result.flow, expected.flow);
    for (size_t i = 0; i < s.truth.size(); ++i) {
      ASSERT_EQ(mask->pixels[4 * i] == 255, expected.labels[i] == 1) << i;
    }
  }
}

// Pixels the colour model's cut at its defaults labels wrongly.
int64_t wrongOfDefaultCut(const Scene& s, const Image* seeds) {
  CutResult result = cutColour(s, seeds, CutOptions());
  ImagePtr mask(result.mask);
  EXPECT_EQ(result.status, CutStatus::OK);
  return wrongPixels(s, result);
}

// Glass beside the disk and more of it a few pixels outside the
// rectangle's left side. Fitted to the whole outside, the background
// mixture gives the glass too small a weight, and the glass inside the
// rectangle stays object; the band of background seeds along the
// rectangle, weighed more, claims it (so would the frame's costs, which
// the reference without the band leaves out too). (Glass that goes on across the
// rectangle's side is held to its outside part by the pair term: see
// TexturedBandAcrossTheRectanglesSideGoesWithItsOutsidePart.)
TEST(ColourCutter, BackgroundJustOutsideTheRectangleClaimsItsLikeInside) {
  int64_t oldTotal = 0, newTotal = 0;
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    ImagePtr seeds;
    const Scene s = glassScene(seed, {{40, 56}, {64, 72}}, &seeds);
    const PixelByPixel unweighted =
        colourModelPixelByPixel(s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true, 1, false);
    const int64_t oldWrong = wrongLabels(s, unweighted.labels);
    // The glass in the rectangle: 8 x 60 pixels, less the disk's share.
    EXPECT_GT(oldWrong, 150);

    const int64_t wrong = wrongOfDefaultCut(s, seeds.get());
    EXPECT_LE(wrong, oldWrong);
    oldTotal += oldWrong;
    newTotal += wrong;
  }
  // Scene by scene the glass is a near thing, 1.4 nats (ln 4) a pixel;
  // together the band takes most of it.
  EXPECT_LT(3 * newTotal, oldTotal);
}

// Glass from 4 pixels outside the rectangle's left side to the disk: the
// background mixture holds too little of it, and the cut along the
// rectangle's side, through the glass, was cheap beside the whole
// picture's contrast, which the glass itself raises. Scaled by the local
// contrast, the glass's own differences are no edge, and the glass goes
// with its part outside.
TEST(ColourCutter, TexturedBandAcrossTheRectanglesSideGoesWithItsOutsidePart) {
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    ImagePtr seeds;
    const Scene s = glassScene(seed, {{56, 72}}, &seeds);
    const PixelByPixel rgbPairs = colourModelPixelByPixel(
        s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true, NEAR_WEIGHT, false, false);
    // The glass in the rectangle: 12 x 60 pixels, less the disk's share.
    EXPECT_GT(wrongLabels(s, rgbPairs.labels), 200);

    EXPECT_LE(wrongOfDefaultCut(s, seeds.get()), 20);
  }
}

// A rectangle around a disk, and inside it, along its left and bottom
// sides, a band of foliage a shade lighter than the foliage outside (the
// left half of the picture; the right half is sky). The first object
// mixture, fitted to the whole rectangle, learns the band, and without
// the frame's costs every cut keeps it (the mask 3.4 times the disk's
// area); the frame gives the band's outer part to the background, whose
// mixture then learns the shade and takes the rest.
TEST(ColourCutter, BackgroundAlongTheRectanglesSidesGoesWithTheFrame) {
  int64_t oldTotal = 0, newTotal = 0;
  for (uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const int32_t width = 80, x0 = 10, x1 = 70, y0 = 8, y1 = 52, band = 10;
    const Scene s = paintedScene(width, 60, random, [&](int32_t x, int32_t y, bool* truth) {
      const int dx = x - 42, dy = y - 28;
      *truth = dx * dx + dy * dy < 13 * 13;
      const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
      Rgb c = x < width / 2 ? Rgb{60, 130, 60} : Rgb{60, 90, 150};
      if (inside && (x < x0 + band || y >= y1 - band)) c = Rgb{78, 148, 60};
      return Paint{*truth ? Rgb{200, 120, 50} : c, 10};
    });
    ImagePtr seeds = boxSeeds(s, x0, y0, x1, y1, false);
    const PixelByPixel unframed = colourModelPixelByPixel(
        s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true, NEAR_WEIGHT, false, false);
    const int64_t oldWrong = wrongLabels(s, unframed.labels);
    // The band holds 940 pixels.
    EXPECT_GT(oldWrong, 900);

    const int64_t wrong = wrongOfDefaultCut(s, seeds.get());
    EXPECT_LE(wrong, oldWrong);
    oldTotal += oldWrong;
    newTotal += wrong;
  }
  // Scene by scene a near thing: a shade 3 levels nearer the outside's
  // and the old model drops the band too, 2 further and the frame's costs
  // no longer turn its outer part. Together the frame takes most of it.
  EXPECT_LT(4 * newTotal, oldTotal);
}

// A lasso around a disk whose upper part (the face) has the colour of the
// picture's left half (a person behind); the free band is 4 pixels either
// side of the outline. Both mixtures learn the face's colour, the
// background's with the larger weight, and without the frame's costs the
// cut gives the background the face's rim, from the object strokes out.
// The free pixels next to the object strokes stay object, and with them
// a fifth of the lost rim.
TEST(ColourCutter, ObjectSharingTheBackgroundsColourKeepsItsRimBesideItsStroke) {
  int64_t oldTotal = 0, newTotal = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const int32_t width = 192, height = 160;
    Scene shape;
    shape.width = width;
    shape.height = height;
    const Scene s = paintedScene(width, height, random, [&](int32_t x, int32_t y, bool* truth) {
      *truth = shape.inDisk(x, y);
      const Rgb face = {200, 150, 120};
      if (*truth) return Paint{y < height / 2 - 30 ? face : Rgb{90, 160, 60}, 10};
      return Paint{x < width / 2 ? face : Rgb{50, 90, 150}, 10};
    });
    ImagePtr seeds = trimapSeeds(s, 4);
    const PixelByPixel unframed = colourModelPixelByPixel(
        s, seeds.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true, NEAR_WEIGHT, false, false);
    const int64_t oldWrong = wrongLabels(s, unframed.labels);
    EXPECT_GT(oldWrong, 150);

    const int64_t wrong = wrongOfDefaultCut(s, seeds.get());
    EXPECT_LT(wrong, oldWrong);
    oldTotal += oldWrong;
    newTotal += wrong;
  }
  EXPECT_LT(10 * newTotal, 9 * oldTotal);
}

// A rectangle around a disk on a busy ground (wide noise); the disk's
// cap (above y 24) shades from cream at its top to darker, the rest is
// red. An object stroke across the red, a short one on the cap's dark
// bottom. Learnt from the strokes alone, the first object mixture is
// tight round their colours, the cap's upper part costs less under the
// ground's broad mixture, and the cuts give it away (the model before
// the frame's rule and the nearest seeds' start, run pixel by pixel).
// Cut as the rectangle alone with the strokes as seeds, they keep what
// the rectangle alone keeps.
TEST(ColourCutter, StrokesInARectangleKeepWhatTheRectangleAloneKeeps) {
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("random seed " + std::to_string(seed));
    Random random{seed};
    const int32_t width = 96, height = 72;
    const Scene s = paintedScene(width, height, random, [&](int32_t x, int32_t y, bool* truth) {
      const int dx = x - 46, dy = y - 36;
      *truth = dx * dx + dy * dy < 24 * 24;
      if (!*truth) return Paint{{120, 70, 40}, 60};
      const int shade = 8 * (y - 12);
      return Paint{y < 24 ? Rgb{230 - shade, 215 - shade, 195 - shade} : Rgb{190, 60, 40}, 12};
    });
    std::vector<uint8_t> part(s.truth.size(), 0);
    for (size_t i = 0; i < part.size(); ++i) part[i] = s.truth[i] && i / size_t(width) < 24;
    ImagePtr rectangle = boxSeeds(s, 12, 6, 82, 66, false);
    ImagePtr strokes = plane(
        width, height, std::vector<uint8_t>(rectangle->pixels, rectangle->pixels + s.truth.size()));
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const bool across = y >= 40 && y < 43 && x >= 30 && x < 62;
        const bool onPart = y >= 21 && y < 23 && x >= 42 && x < 50;
        if (across || onPart) strokes->pixels[size_t(x) + size_t(width) * size_t(y)] = OBJECT_SEED;
      }
    }
    int64_t partPixels = 0;
    for (uint8_t v : part) partPixels += v;
    auto keptPart = [&](auto isObject) {
      int64_t kept = 0;
      for (size_t i = 0; i < part.size(); ++i) kept += part[i] && isObject(i);
      return kept;
    };
    CutResult alone = cutColour(s, rectangle.get(), CutOptions());
    ImagePtr aloneMask(alone.mask);
    const PixelByPixel before =
        colourModelPixelByPixel(s, strokes.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS, true,
                                NEAR_WEIGHT, true, true, false, false);
    CutResult result = cutColour(s, strokes.get(), CutOptions());
    ImagePtr mask(result.mask);
    ASSERT_EQ(alone.status, CutStatus::OK);
    ASSERT_EQ(result.status, CutStatus::OK);
    EXPECT_GE(keptPart([&](size_t i) { return aloneMask->pixels[4 * i] == 255; }),
              partPixels * 9 / 10);
    EXPECT_LT(keptPart([&](size_t i) { return before.labels[i] == 1; }), partPixels / 4);
    EXPECT_GE(keptPart([&](size_t i) { return mask->pixels[4 * i] == 255; }),
              partPixels * 9 / 10);
    EXPECT_LE(wrongPixels(s, result), wrongPixels(s, alone) + 10);
    // The reference follows the same rule.
    const PixelByPixel expected =
        colourModelPixelByPixel(s, strokes.get(), COLOUR_LAMBDA, COLOUR_ITERATIONS);
    EXPECT_EQ(result.cuts, expected.cuts);
    EXPECT_EQ(result.flow, expected.flow);
    for (size_t i = 0; i < s.truth.size(); ++i) {
      ASSERT_EQ(mask->pixels[4 * i] == 255, expected.labels[i] == 1) << i;
    }
  }
}

// The painter's way: each stroke's cut resumes from the kept grid and
// gives what a fresh cut gives.
void expectResumedColourCutEqualsAFreshOne() {
  Random random{21};
  const Scene s = makeScene(40, 30, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, 50, random);
  ImagePtr seeds = boxSeeds(s, 3, 2, 37, 28, false);
  CutOptions options;
  options.model = RegionModel::COLOUR;
  options.keepFlow = true;
  Cutter painter(s.grey.get(), s.colour.get());
  for (int stroke = 0; stroke < 4; ++stroke) {
    SCOPED_TRACE("stroke " + std::to_string(stroke));
    for (int k = 0; k < 25; ++k) {
      seeds->pixels[size_t(random.below(s.width * s.height))] = random.below(2) ? 255 : 128;
    }
    options.lambda = stroke == 3 ? std::optional<double>(0.2) : std::nullopt;
    CutResult resumed = painter.cut(seeds.get(), options);
    ImagePtr resumedMask(resumed.mask);
    EXPECT_EQ(resumed.resumed, stroke > 0);
    CutOptions fresh = options;
    fresh.keepFlow = false;
    fresh.solver = Solver::GENERAL;
    CutResult general = cutColour(s, seeds.get(), fresh);
    ImagePtr generalMask(general.mask);
    ASSERT_EQ(resumed.status, CutStatus::OK);
    EXPECT_EQ(resumed.flow, general.flow);
    EXPECT_EQ(bytesOf(resumedMask), bytesOf(generalMask));
  }
  // Back to the grey model: its own grid, its own mask.
  CutOptions grey;
  grey.keepFlow = true;
  CutResult greyCut = painter.cut(seeds.get(), grey);
  ImagePtr greyMask(greyCut.mask);
  EXPECT_FALSE(greyCut.resumed);
  Cutter freshGrey(s.grey.get());
  CutResult expected = freshGrey.cut(seeds.get(), CutOptions());
  ImagePtr expectedMask(expected.mask);
  EXPECT_EQ(bytesOf(greyMask), bytesOf(expectedMask));
}

TEST(ColourCutter, ResumedCutEqualsAFreshOne) { expectResumedColourCutEqualsAFreshOne(); }

// Each stroke's cut starts from its shrunk cut again; the kept grid then
// resumes from the last stroke's flow.
TEST(ColourCutter, ResumedCutAfterAShrunkFirstCutEqualsAFreshOne) {
  const SmallStartForTesting small(1, 300);
  expectResumedColourCutEqualsAFreshOne();
}

// A kept grid holds the frame's costs: the same rectangle again with
// another lambda, a wider one, and seeds of both kinds in it (another
// frame) each resume from it and give what a fresh cut gives.
TEST(ColourCutter, ResumedCutsFollowTheFrame) {
  Random random{5};
  const Scene s = makeScene(40, 30, {210, 120, 40}, {40, 90, 160}, {70, 160, 70}, 12, random);
  CutOptions options;
  options.model = RegionModel::COLOUR;
  options.keepFlow = true;
  Cutter painter(s.grey.get(), s.colour.get());
  struct Step {
    int inset;
    bool object;
    std::optional<double> lambda;
    bool resumed;
  };
  // The disk comes within 2 pixels of the narrower box's sides: pixels of
  // the frame end as object, and their costs count in the flow.
  for (const Step& step : {Step{8, false, std::nullopt, false}, Step{8, false, 0.05, true},
                           Step{7, false, 0.05, true}, Step{7, true, 0.05, true}}) {
    SCOPED_TRACE("inset " + std::to_string(step.inset) + (step.object ? ", object seeds" : ""));
    ImagePtr seeds = boxSeeds(s, step.inset, 3, 40 - step.inset, 27, step.object);
    options.lambda = step.lambda;
    CutResult resumed = painter.cut(seeds.get(), options);
    ImagePtr resumedMask(resumed.mask);
    ASSERT_EQ(resumed.status, CutStatus::OK);
    EXPECT_EQ(resumed.resumed, step.resumed);
    CutOptions fresh = options;
    fresh.keepFlow = false;
    fresh.solver = Solver::GENERAL;
    CutResult general = cutColour(s, seeds.get(), fresh);
    ImagePtr generalMask(general.mask);
    EXPECT_EQ(resumed.flow, general.flow);
    EXPECT_EQ(bytesOf(resumedMask), bytesOf(generalMask));
  }
}

TEST(ColourCutter, RefusesSettingsThatAreNoNumbersAndMemoryItCannotHave) {
  Random random{1};
  const Scene s = makeScene(8, 8, {200, 110, 50}, {50, 100, 150}, {90, 150, 80}, 5, random);
  ImagePtr seeds = boxSeeds(s, 1, 1, 7, 7, false);
  CutOptions options;
  options.lambda = NAN;
  EXPECT_EQ(cutColour(s, seeds.get(), options).status, CutStatus::LAMBDA_NOT_FINITE);
  options.lambda.reset();
  options.sigma = INFINITY;
  EXPECT_EQ(cutColour(s, seeds.get(), options).status, CutStatus::SIGMA_NOT_FINITE);
  options.sigma.reset();
  options.availableMemory = 1000;
  const CutResult result = cutColour(s, seeds.get(), options);
  EXPECT_EQ(result.status, CutStatus::MEMORY_UNAVAILABLE);
  EXPECT_EQ(result.mask, nullptr);
}

// A raised cancel flag: no mask, the tool's words, and the next cut of the
// same Cutter gives the full answer; for both models on both solvers. A
// cut stopped before its grid was built keeps nothing; one stopped once
// the grid holds its terminals keeps the flow pushed so far, and the next
// cut resumes from it.
void expectCancelledCutLeavesNoMask() {
  const Case c = {"blob", 64, 48, Picture::TWO_LEVELS, SeedKind::MIXED, 1.0, 0.1};
  Random random{3};
  ImagePtr grey = makeGrey(c, random);
  ImagePtr seeds = makeSeeds(c, random);
  for (RegionModel model : {RegionModel::GREY, RegionModel::COLOUR}) {
    for (Solver solver : {Solver::GRID, Solver::GENERAL}) {
      SCOPED_TRACE(std::string(model == RegionModel::GREY ? "grey" : "colour") +
                   (solver == Solver::GRID ? " on the grid" : " on the general graph"));
      CutOptions options;
      options.lambda = model == RegionModel::GREY ? c.lambda : 0.02;
      options.sigma = c.sigma;
      options.model = model;
      options.solver = solver;
      options.keepFlow = true;
      CutResult expected = Cutter(grey.get()).cut(seeds.get(), options);
      ImagePtr expectedMask(expected.mask);
      ASSERT_EQ(expected.status, CutStatus::OK);

      Cutter cutter(grey.get());
      std::atomic<bool> cancel{true};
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
      if (solver == Solver::GENERAL) continue;

      // Raised once the grid is built (the colour model: after its first
      // cut, before the second).
      Cutter kept(grey.get());
      options.onStage = [&](const char* stage) {
        if (std::string(stage) == "build") cancel = true;
      };
      const CutResult halfway = kept.cut(seeds.get(), options);
      EXPECT_EQ(halfway.status, CutStatus::CANCELLED);
      EXPECT_EQ(halfway.mask, nullptr);
      cancel = false;
      options.onStage = nullptr;
      CutResult finished = kept.cut(seeds.get(), options);
      ImagePtr finishedMask(finished.mask);
      ASSERT_EQ(finished.status, CutStatus::OK);
      EXPECT_TRUE(finished.resumed);
      EXPECT_EQ(finished.flow, expected.flow);
      EXPECT_EQ(bytesOf(finishedMask), bytesOf(expectedMask));
    }
  }
}

TEST(Cutter, CancelledCutLeavesNoMask) { expectCancelledCutLeavesNoMask(); }

// The colour model's shrunk first cut stopped too; "build" comes after the
// first cut of the whole picture.
TEST(Cutter, CancelledCutAfterAShrunkFirstCutLeavesNoMask) {
  const SmallStartForTesting small(1, 300);
  expectCancelledCutLeavesNoMask();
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

// Every place that states a colour default to users states the one the
// code uses. "@L" stands for COLOUR_LAMBDA, "@I" for COLOUR_ITERATIONS,
// "@O" and "@B" for the object's and the background's components, "@D"
// for NEAR_BAND_DIVISOR as a fraction's word, "@W" for NEAR_WEIGHT as a
// word, "@C" and "@S" for CONTRAST_BLOCK_DIVISOR and CONTRAST_SAMPLES; runs
// of white space match any run.
TEST(ColourCutter, StatedDefaultsAreTheCodes) {
  struct Statement {
    const char* file;
    const char* phrase;
  };
  const Statement statements[] = {
      {"README.md", "(grey: 1 and 1; colour: @L and a contrast measured on the image itself)"},
      {"README.md", "(grey: 1 and 1; colour: lambda @L and the boundary scaled"},
      {"README.md", "(`lambda` @L, contrast from the image, up to @I cuts)"},
      {"README.md", "once one changes at most one label in @F (on a picture of fewer pixels, none) | @I |"},
      {"README.md", "until a cut changes at most one label in @F (on a picture of fewer pixels, none): at most @I cuts by default."},
      {"man/mirtel.1", "until a cut changes at most one label in @F (none on smaller pictures);"},
      {"python/mirtel/__init__.py", "when a cut changes at most one label in @F (none on smaller pictures)."},
      {"python/mirtel_module.cpp", "when a cut changes at most one label in @F (none on smaller pictures)."},
      {"README.md", "(@O for the object, @B for the usually more varied background"},
      {"README.md", "background seeds within an @D of the picture's larger side of the unmarked pixels @W times"},
      {"man/mirtel.1", "Its defaults: lambda @L, and the boundary"},
      {"man/mirtel.1", "1 to 1000; @I when not given."},
      {"man/mirtel-paint.1", "lambda @L and the boundary scaled by the image's contrast"},
      {"python/mirtel/__init__.py", "model's default (grey 1, colour @L)."},
      {"python/mirtel_module.cpp", "model's default (grey 1, colour @L)."},
      {"README.md", "blocks whose side is 1/@C of the picture's larger side"},
      {"README.md", "On pictures of @P pixels' side or more the means are taken over the pairs of one pixel in every `s × s` square, `s` 1/@S of the block's side."},
  };
  auto squeeze = [](const std::string& text) {
    std::string out;
    for (char c : text) {
      const bool space = c == ' ' || c == '\n' || c == '\t';
      if (space && !out.empty() && out.back() == ' ') continue;
      out += space ? ' ' : c;
    }
    return out;
  };
  char lambda[32];
  std::snprintf(lambda, sizeof lambda, "%g", COLOUR_LAMBDA);
  const char* const fractions[] = {"", "", "half", "third", "quarter", "fifth", "sixth",
                                   "seventh", "eighth", "ninth", "tenth"};
  const char* const numbers[] = {"zero", "one", "two", "three", "four", "five",
                                 "six", "seven", "eight", "nine", "ten"};
  // 10000 as "10,000".
  std::string settled = std::to_string(COLOUR_SETTLED_FRACTION);
  for (size_t at = settled.size(); at > 3; at -= 3) settled.insert(at - 3, ",");
  ASSERT_LE(NEAR_BAND_DIVISOR, 10);
  ASSERT_LE(NEAR_WEIGHT, 10u);
  const std::pair<std::string, std::string> values[] = {
      {"@L", lambda},
      {"@I", std::to_string(COLOUR_ITERATIONS)},
      {"@F", settled},
      {"@O", std::to_string(OBJECT_COMPONENTS)},
      {"@B", std::to_string(BACKGROUND_COMPONENTS)},
      {"@D", fractions[NEAR_BAND_DIVISOR]},
      {"@W", numbers[NEAR_WEIGHT]},
      {"@C", std::to_string(CONTRAST_BLOCK_DIVISOR)},
      {"@S", std::to_string(CONTRAST_SAMPLES)},
      // The smallest larger side whose samples lie 2 pixels apart.
      {"@P", std::to_string(2 * CONTRAST_SAMPLES * CONTRAST_BLOCK_DIVISOR)}};
  for (const Statement& statement : statements) {
    std::string phrase = statement.phrase;
    for (const auto& value : values) {
      for (size_t at = phrase.find(value.first); at != std::string::npos;
           at = phrase.find(value.first)) {
        phrase.replace(at, value.first.size(), value.second);
      }
    }
    const std::string text = squeeze(
        testsupport::readText(std::string(MIRTEL_SOURCE_DIR) + "/" + statement.file));
    EXPECT_NE(text.find(squeeze(phrase)), std::string::npos)
        << statement.file << " does not say: " << phrase;
  }
}

}  // namespace
