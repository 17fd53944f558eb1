/*
 * Checks the pyramid, the two power-of-two tests and the largest-square map against tables worked
 * out by hand. Pyramids and maps go straight into owning pointers, so an ASSERT that leaves a test
 * early still releases them. The map is also compared with a slow direct search on a pseudo-random
 * image, which shares no step with the recurrence it checks. ASSERT guards what later lines
 * dereference or index, and EXPECT lets the remaining cases run.
 */
#include "image/pyramid.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Goes through freePyramid because a plain delete would release the record but leak the level
// array and the images. unique_ptr skips the call for null, so a refused createPyramid needs no
// special handling.
struct PyramidDeleter {
  void operator()(ImagePyramid* pyramid) const { freePyramid(pyramid); }
};
using PyramidPtr = std::unique_ptr<ImagePyramid, PyramidDeleter>;

using MapPtr = std::unique_ptr<int32_t[]>;

// The expected (width, height) pairs start at level 0, and the length of the list doubles as the
// expected levelCount.
struct PyramidCase {
  int32_t type, width, height;
  std::vector<std::pair<int32_t, int32_t>> levels;
};

TEST(CreatePyramid, LevelSizesHalveWithTruncation) {
  // The longer side sets the level count and the shorter one may reach 0 first. For 640x480, log2
  // of 640 is about 9.3, so there are 1 + 9 = 10 levels, and the last is 640 >> 9 = 1 wide and 480
  // >> 9 = 0 high.
  const PyramidCase cases[] = {
      {IMAGE_RGBA, 640, 480,
       {{640, 480}, {320, 240}, {160, 120}, {80, 60}, {40, 30}, {20, 15}, {10, 7},
        {5, 3}, {2, 1}, {1, 0}}},
      {IMAGE_RGB, 8, 8, {{8, 8}, {4, 4}, {2, 2}, {1, 1}}},
      {IMAGE_LUMINANCE, 1, 1, {{1, 1}}},
      {IMAGE_LUMINANCE, 100, 1,
       {{100, 1}, {50, 0}, {25, 0}, {12, 0}, {6, 0}, {3, 0}, {1, 0}}},
      {IMAGE_RGB, 3, 9, {{3, 9}, {1, 4}, {0, 2}, {0, 1}}},
  };
  for (const PyramidCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    PyramidPtr pyramid(createPyramid(c.type, c.width, c.height));
    ASSERT_NE(pyramid, nullptr);
    // The loop below indexes c.levels with pyramid->levelCount, so a wrong count has to stop the
    // test here.
    ASSERT_EQ(pyramid->levelCount, static_cast<int32_t>(c.levels.size()));
    for (int32_t i = 0; i < pyramid->levelCount; ++i) {
      const Image* level = pyramid->levels[i];
      // Levels with a zero side must still be real image records, not null.
      ASSERT_NE(level, nullptr) << "level " << i;
      EXPECT_EQ(level->width, c.levels[i].first) << "level " << i;
      EXPECT_EQ(level->height, c.levels[i].second) << "level " << i;
      EXPECT_EQ(level->type, c.type) << "level " << i;
    }
  }
}

// A quotient of logarithms that came out just under k would truncate to k - 1 and lose a level, so
// each exact power up to 2^24 is tried.
TEST(CreatePyramid, ExactPowerOfTwoSidesGiveOneLevelPerHalving) {
  // Up to 2^24 to keep the allocations small; a 1-pixel other side helps too.
  for (int32_t k = 0; k <= 24; ++k) {
    const int32_t side = int32_t{1} << k;
    PyramidPtr wide(createPyramid(IMAGE_LUMINANCE, side, 1));
    ASSERT_NE(wide, nullptr) << "2^" << k;
    EXPECT_EQ(wide->levelCount, k + 1) << "2^" << k;
    EXPECT_EQ(wide->levels[k]->width, 1) << "2^" << k;
    // One less than 2^k has one halving fewer.
    if (k >= 1) {
      // The long side is now the height, which exercises the other argument of the maximum. For k
      // = 3 the height is 7, log2 of 7 is about 2.8, and the count is 1 + 2 = 3. k = 0 is left out
      // because its side would be 0, which gives null.
      PyramidPtr below(createPyramid(IMAGE_LUMINANCE, 1, side - 1));
      ASSERT_NE(below, nullptr) << "2^" << k << "-1";
      EXPECT_EQ(below->levelCount, k) << "2^" << k << "-1";
    }
  }
}

TEST(CreatePyramid, SidesBelowOneGiveNull) {
  // One bad side is enough for a refusal, whichever it is, and the refusal comes before a
  // logarithm of zero or of a negative number is taken.
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 5}, {5, 0}, {0, 0}, {-1, 4}, {4, -3}, {std::numeric_limits<int32_t>::min(), 1}};
  for (const auto& [width, height] : cases) {
    EXPECT_EQ(createPyramid(IMAGE_RGB, width, height), nullptr) << width << "x" << height;
  }
}

TEST(ClearPyramid, ZeroesEveryByteOfEveryLevel) {
  // 13x6 gives the levels 13x6, 6x3, 3x1 and 1x0, so odd sizes and a level without bytes are both
  // covered.
  PyramidPtr pyramid(createPyramid(IMAGE_RGB, 13, 6));
  ASSERT_NE(pyramid, nullptr);
  for (int32_t i = 0; i < pyramid->levelCount; ++i) {
    const Image* level = pyramid->levels[i];
    // New pixels are undefined and might happen to be 0, so they are first set to a nonzero value
    // that clearPyramid has to overwrite.
    std::memset(level->pixels, 0xAB, size_t(level->channels * level->width * level->height));
  }
  clearPyramid(pyramid.get());
  for (int32_t i = 0; i < pyramid->levelCount; ++i) {
    const Image* level = pyramid->levels[i];
    const int32_t bytes = level->channels * level->width * level->height;
    for (int32_t b = 0; b < bytes; ++b) {
      ASSERT_EQ(level->pixels[b], 0) << "level " << i << " byte " << b;
    }
  }
}

TEST(IsPowerOfTwo, Table) {
  // 1 is false because its first remainder is already 1. 12 halves to 6 and 3 with remainder 0,
  // then 3 leaves 1. -4 runs through -2 to -1, whose remainder is -1, so negatives end as false
  // too.
  const std::pair<int32_t, bool> cases[] = {
      {2, true},   {4, true},    {1024, true},  {int32_t{1} << 30, true},
      {1, false},  {0, false},   {3, false},    {6, false},
      {12, false}, {-4, false},  {-2, false},   {-1, false},
      {std::numeric_limits<int32_t>::min(), false}, {std::numeric_limits<int32_t>::max(), false},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(isPowerOfTwo(value), expected) << value;
  }
}

TEST(IsPowerOfTwo, NeighboursOfPowersAreNot) {
  // 30 is the last exponent whose power fits in int32_t, and power + 1 still fits there.
  for (int32_t k = 1; k <= 30; ++k) {
    const int32_t power = int32_t{1} << k;
    EXPECT_TRUE(isPowerOfTwo(power)) << power;
    if (k >= 2) {
      EXPECT_FALSE(isPowerOfTwo(power - 1)) << power - 1;
      EXPECT_FALSE(isPowerOfTwo(power + 1)) << power + 1;
    }
  }
}

TEST(CheckPowerOfTwo, Table) {
  struct Case {
    int32_t value;
    bool power;
    int32_t bits;
  };
  // 640 has its highest bit at position 9, so 23 shifts push it out and 33 - 23 = 10. Bit 7 is
  // still set after that, hence false. 0 makes no shift and gives 33, and the minimum needs one
  // shift, giving 32 and true.
  const Case cases[] = {
      {1, true, 1},
      {5, false, 3},
      {8, true, 4},
      {640, false, 10},
      {480, false, 9},
      {256, true, 9},
      {0, true, 33},
      {int32_t{1} << 30, true, 31},
      {std::numeric_limits<int32_t>::max(), false, 31},
      {-1, false, 32},
      {-4, false, 32},
      {std::numeric_limits<int32_t>::min(), true, 32},
  };
  for (const Case& c : cases) {
    // Starts at a value that no case expects, so a call that failed to store its count would show.
    int32_t bits = -7;
    EXPECT_EQ(checkPowerOfTwo(c.value, &bits), c.power) << c.value;
    EXPECT_EQ(bits, c.bits) << c.value;
  }
}

TEST(CheckPowerOfTwo, BitCountIsSignificantBitsForEveryMagnitude) {
  for (int32_t k = 0; k <= 30; ++k) {
    const int32_t power = int32_t{1} << k;
    int32_t bits = 0;
    EXPECT_TRUE(checkPowerOfTwo(power, &bits)) << power;
    EXPECT_EQ(bits, k + 1) << power;
    // The largest value with k + 1 significant bits.
    const int32_t full = power - 1 + power;
    // Adding power - 1 first lets k = 30 reach 2^31 - 1 without overflow. For k = 0 the value is
    // 1, the one case here that is a power of two.
    EXPECT_EQ(checkPowerOfTwo(full, &bits), k == 0) << full;
    EXPECT_EQ(bits, k + 1) << full;
  }
}

// RGBA image whose alpha rows are given from y = 0 upward; colours are noise
// that must not matter.
ImagePtr alphaImage(const std::vector<std::vector<uint8_t>>& rows) {
  // The first row sets the width, so the rows must all be equally long.
  const int32_t height = static_cast<int32_t>(rows.size());
  const int32_t width = height > 0 ? static_cast<int32_t>(rows[0].size()) : 0;
  ImagePtr image(createImage(IMAGE_RGBA, width, height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* pixel = image->pixels + 4 * (x + width * y);
      // Red 255 and blue 0 are the two possible target values, so a map that read a colour byte in
      // place of alpha would give wrong squares.
      pixel[0] = 255;
      pixel[1] = static_cast<uint8_t>(x);
      pixel[2] = 0;
      pixel[3] = rows[y][x];
    }
  }
  return image;
}

// Joins the rows from y = 0, which matches the map index x + width * y.
std::vector<int32_t> flatten(const std::vector<std::vector<int32_t>>& rows) {
  std::vector<int32_t> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

TEST(LargestSquareMap, Table) {
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> alpha;  // rows from y = 0
    int32_t opaque;
    std::vector<std::vector<int32_t>> expected;  // rows from y = 0
  };
  // With the hole at (3,1), pixel (2,0) has right 1, up 1 and diagonal 0, so its side is 1 + 0 =
  // 1. Pixel (0,0) has 2 on each of the three sides and gets 3.
  const Case cases[] = {
      {"3x3 opaque, flag 1",
       {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
       1,
       {{3, 2, 1}, {2, 2, 1}, {1, 1, 1}}},
      {"3x3 opaque, flag 0",
       {{255, 255, 255}, {255, 255, 255}, {255, 255, 255}},
       0,
       {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"4x3 hole at (3,1)",
       {{255, 255, 255, 255}, {255, 255, 255, 0}, {255, 255, 255, 255}},
       1,
       {{3, 2, 1, 1}, {2, 2, 1, 0}, {1, 1, 1, 1}}},
      {"transparent targets with flag 0",
       {{0, 0, 255}, {0, 0, 0}},
       0,
       {{2, 1, 0}, {1, 1, 1}}},
      {"any flag but 1 targets alpha 0",
       {{0, 0, 255}, {0, 0, 0}},
       7,
       {{2, 1, 0}, {1, 1, 1}}},
      {"other alphas never count, flag 1",
       {{1, 128, 254}, {255, 127, 200}},
       1,
       {{0, 0, 0}, {1, 0, 0}}},
      {"other alphas never count, flag 0",
       {{1, 128, 254}, {255, 127, 200}},
       0,
       {{0, 0, 0}, {0, 0, 0}}},
      {"single column",
       {{255}, {255}, {0}, {255}},
       1,
       {{1}, {1}, {0}, {1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr image = alphaImage(c.alpha);
    ASSERT_NE(image, nullptr);
    MapPtr map(largestSquareMap(image.get(), c.opaque));
    ASSERT_NE(map, nullptr);
    const std::vector<int32_t> expected = flatten(c.expected);
    // The raw array carries no length, so the expected table supplies it and must hold width *
    // height entries.
    const std::vector<int32_t> actual(map.get(), map.get() + expected.size());
    EXPECT_EQ(actual, expected);
  }
}

// Side of the largest all-target square with (x, y) as its lowest corner,
// by direct search.
int32_t squareAt(const Image* image, uint8_t target, int32_t x, int32_t y) {
  // side is the largest size confirmed so far. A square contains the smaller ones at the same
  // corner, so the first size that fails ends the search.
  int32_t side = 0;
  for (;;) {
    const int32_t next = side + 1;
    if (x + next > image->width || y + next > image->height) return side;
    for (int32_t j = 0; j < next; ++j) {
      for (int32_t i = 0; i < next; ++i) {
        if (image->pixels[4 * ((x + i) + image->width * (y + j)) + 3] != target) return side;
      }
    }
    side = next;
  }
}

TEST(LargestSquareMap, AgreesWithDirectSearchOnMixedAlpha) {
  const int32_t width = 23, height = 17;
  ImagePtr image(createImage(IMAGE_RGBA, width, height));
  ASSERT_NE(image, nullptr);
  // A fixed seed makes the same image on each run, so a failure can be repeated.
  uint32_t state = 12345;
  for (int32_t i = 0; i < width * height; ++i) {
    state = state * 1664525u + 1013904223u;
    // Mostly opaque, some transparent, a few in between.
    const uint32_t r = (state >> 24) % 10;
    image->pixels[4 * i + 3] = r < 7 ? 255 : (r < 9 ? 0 : 77);
  }
  for (const int32_t opaque : {1, 0}) {
    MapPtr map(largestSquareMap(image.get(), opaque));
    ASSERT_NE(map, nullptr);
    const uint8_t target = opaque == 1 ? 255 : 0;
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        ASSERT_EQ(map[x + width * y], squareAt(image.get(), target, x, y))
            << "opaque " << opaque << " at (" << x << ", " << y << ")";
      }
    }
  }
}

// With no pixels the map still has to be a pointer that can be told from failure. It has no
// entries to compare, so the pointer alone is checked.
TEST(LargestSquareMap, EmptyImageGivesAMap) {
  ImagePtr image(createImage(IMAGE_RGBA, 0, 4));
  ASSERT_NE(image, nullptr);
  MapPtr map(largestSquareMap(image.get(), 1));
  EXPECT_NE(map, nullptr);
}

}  // namespace
