/*
 * Pins the exact wording of the messages, the rounding of memory sizes and the trimming done by
 * errorReason.
 */
#include "text/messages.h"

#include <gtest/gtest.h>

namespace {

TEST(Messages, NotEnoughMemoryRoundsNeedUpAndAvailableDown) {
  EXPECT_STREQ(kNotEnoughMemory, "Error: not enough memory\n");
  // A need of whole MiB stays as it is, and 5 spare bytes do not count as another MiB.
  EXPECT_EQ(notEnoughMemoryMessage(6400LL << 20, (3100LL << 20) + 5),
            "Error: not enough memory: this image needs about 6400 MiB, 3100 MiB are available\n");
  // One byte over 6400 MiB shows as 6401, and one byte short of 3101 MiB shows as 3100.
  EXPECT_EQ(notEnoughMemoryMessage((6400LL << 20) + 1, (3101LL << 20) - 1),
            "Error: not enough memory: this image needs about 6401 MiB, 3100 MiB are available\n");
}

TEST(Messages, SeedSizeNamesTheSeedsFirst) {
  EXPECT_EQ(seedSizeMessage(3, 4, 5, 6), "Error: the seed image is 3x4 but the image is 5x6\n");
}

TEST(Messages, ErrorReasonDropsThePrefixAndTheNewline) {
  // Covers a missing prefix, a missing newline, empty text, and "Error: " in mid-line, which must
  // stay.
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      {"Error: not enough memory\n", "not enough memory"},
      {"Error: a: no such file\n", "a: no such file"},
      {"no prefix\n", "no prefix"},
      {"Error: ", ""},
      {"", ""},
      {"Warning: Error: x", "Warning: Error: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorReason(c.line), c.reason) << c.line;
}

}  // namespace
