/*
 * Checks readNumber on plain, partly numeric and unreadable text, then on the special values.
 */
#include "text/read_number.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(ReadNumber, FollowsTheFormattedInputRules) {
  const struct {
    const char* text;
    double expected;
  } cases[] = {
      {"abc", 1.0}, {"2.5x", 2.5}, {"-3", -3.0}, {"  4", 4.0},  {"+0.5", 0.5},
      {"1e2", 100}, {"", 1.0},     {"0", 0.0},   {".25e-1", 0.025}, {"7,5", 7.0},
  };
  // The fallback 1.0 is expected only for "abc" and "", so the other cases prove a real
  // conversion.
  for (const auto& c : cases) EXPECT_EQ(readNumber(c.text, 1.0), c.expected) << c.text;
  // NaN is unequal even to itself, so the table's comparison could not check it.
  EXPECT_TRUE(std::isnan(readNumber("nan", 1.0)));
  EXPECT_TRUE(std::isinf(readNumber("-inf", 1.0)));
}

}  // namespace
