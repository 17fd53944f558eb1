#include "system/memory_budget.h"

#include <gtest/gtest.h>

namespace {

TEST(MemoryBudget, TakesTheLowestFigureTheSystemGives) {
  const std::string meminfo =
      "MemTotal:       24000000 kB\nMemFree:        20000000 kB\nMemAvailable:   "
      "21000000 kB\n";
  const struct {
    const char* name;
    std::string meminfo, v2Max, v2Current, v1Limit, v1Usage;
    int64_t expected;
  } cases[] = {
      {"meminfo alone", meminfo, "", "", "", "", 21000000LL * 1024},
      {"nothing known", "", "", "", "", "", -1},
      {"no MemAvailable line", "MemTotal: 5 kB\n", "", "", "", "", -1},
      {"cgroup v2 without a limit", meminfo, "max\n", "123\n", "", "", 21000000LL * 1024},
      {"cgroup v2 limit", meminfo, "1073741824\n", "73741824\n", "", "", 1000000000},
      {"cgroup v2 limit used up", meminfo, "1000\n", "5000\n", "", "", 0},
      {"cgroup v2 limit above MemAvailable", meminfo, "99999999999999\n", "0\n", "", "",
       21000000LL * 1024},
      {"cgroup v2 limit without meminfo", "", "4096\n", "1024\n", "", "", 3072},
      {"cgroup v1 unlimited", meminfo, "", "", "9223372036854771712\n", "5\n",
       21000000LL * 1024},
      {"cgroup v1 limit", meminfo, "", "", "2000000\n", "500000\n", 1500000},
      {"garbage", "MemAvailable: lots\n", "x", "y", "-5", "z", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(availableMemoryFrom(c.meminfo, c.v2Max, c.v2Current, c.v1Limit, c.v1Usage),
              c.expected)
        << c.name;
  }
}

}  // namespace
