#include "system/memory_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "system/fake_system.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

const std::string kMeminfo =
    "MemTotal:       24000000 kB\nMemFree:        20000000 kB\nMemAvailable:   "
    "21000000 kB\n";
constexpr int64_t kAvailable = 21000000LL * 1024;
constexpr int64_t kMiB = 1 << 20;

const std::string kV1 = "/sys/fs/cgroup/memory";
const std::string kV2 = "/sys/fs/cgroup";

// The files of a version 1 memory group: limit, usage, reclaimable cache.
Files v1Group(const std::string& group, const std::string& limit, int64_t usage,
              int64_t inactive = -1) {
  Files files = {{kV1 + group + "/memory.limit_in_bytes", limit},
                 {kV1 + group + "/memory.usage_in_bytes", std::to_string(usage) + "\n"}};
  if (inactive >= 0) {
    files.push_back({kV1 + group + "/memory.stat",
                     "cache 5\ninactive_file 1\ntotal_cache 9\ntotal_inactive_file " +
                         std::to_string(inactive) + "\n"});
  }
  return files;
}

Files v2Group(const std::string& group, const std::string& max, int64_t current,
              int64_t inactive = -1, const std::string& high = "max\n") {
  Files files = {{kV2 + group + "/memory.max", max},
                 {kV2 + group + "/memory.high", high},
                 {kV2 + group + "/memory.current", std::to_string(current) + "\n"}};
  if (inactive >= 0) {
    files.push_back({kV2 + group + "/memory.stat",
                     "anon 7\nfile 9\nactive_file 3\ninactive_file " + std::to_string(inactive) +
                         "\n"});
  }
  return files;
}

Files join(std::vector<Files> parts) {
  Files all;
  for (const Files& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(MemoryBudget, TakesTheSmallestRoomFromTheOwnGroupUp) {
  const Files v1Self = {{"/proc/meminfo", kMeminfo}, {"/proc/self/cgroup",
                        "9:pids:/\n4:memory:/batch/job7\n1:cpu:/\n0::/\n"}};
  const Files v2Self = {{"/proc/meminfo", kMeminfo}, {"/proc/self/cgroup", "0::/batch/job7\n"}};
  const struct {
    const char* name;
    Files files;
    int64_t expected;
  } cases[] = {
      {"meminfo alone", {{"/proc/meminfo", kMeminfo}}, kAvailable},
      {"nothing known", {}, -1},
      {"no MemAvailable line", {{"/proc/meminfo", "MemTotal: 5 kB\n"}}, -1},
      {"garbage", {{"/proc/meminfo", "MemAvailable: lots\n"}, {"/proc/self/cgroup", "0::/\n"},
                   {kV2 + "/memory.max", "x"}, {kV2 + "/memory.current", "y"}}, -1},
      {"v2 top without a limit", join({v2Self, v2Group("", "max\n", 123)}), kAvailable},
      {"v2 limit", join({v2Self, v2Group("/batch/job7", "1073741824\n", 73741824)}), 1000000000},
      {"v2 limit used up", join({v2Self, v2Group("/batch/job7", "1000\n", 5000)}), 0},
      {"v2 limit above MemAvailable",
       join({v2Self, v2Group("/batch/job7", "99999999999999\n", 0)}), kAvailable},
      {"v2 limit without meminfo",
       join({{{"/proc/self/cgroup", "0::/batch/job7\n"}}, v2Group("/batch/job7", "4096\n", 1024)}),
       3072},
      {"v2 memory.high below memory.max",
       join({v2Self, v2Group("/batch/job7", "1000\n", 100, -1, "600\n")}), 500},
      {"v2 limit on the parent, none below",
       join({v2Self, v2Group("/batch/job7", "max\n", 100 * kMiB),
             v2Group("/batch", "400000000\n", 150 * kMiB), v2Group("", "max\n", 900 * kMiB)}),
       400000000 - 150 * kMiB},
      {"v2 page cache counts as room",
       join({v2Self, v2Group("/batch/job7", "400000000\n", 350000000, 200000000)}), 250000000},
      {"v1 unlimited", join({v1Self, v1Group("/batch/job7", "9223372036854771712\n", 5)}),
       kAvailable},
      {"v1 limit", join({v1Self, v1Group("/batch/job7", "2000000\n", 500000)}), 1500000},
      {"v1 nested: the parent has less room",
       join({v1Self, v1Group("/batch/job7", "419430400\n", 100 * kMiB),
             v1Group("/batch", "1073741824\n", 900 * kMiB),
             v1Group("", "9223372036854771712\n", 5000 * kMiB)}),
       124 * kMiB},
      {"v1 nested: the own group has less room",
       join({v1Self, v1Group("/batch/job7", "419430400\n", 100 * kMiB),
             v1Group("/batch", "9223372036854771712\n", 900 * kMiB)}),
       300 * kMiB},
      {"v1 page cache counts as room",
       join({v1Self, v1Group("/batch/job7", "419430400\n", 350 * kMiB, 200 * kMiB)}),
       250 * kMiB},
      {"v1 cache larger than usage is capped",
       join({v1Self, v1Group("/batch/job7", "419430400\n", 350 * kMiB, 900 * kMiB)}),
       400 * kMiB},
      {"v1 own group not mounted: the mount's top is the group",
       join({v1Self, v1Group("", "419430400\n", 100 * kMiB)}), 300 * kMiB},
      {"hybrid: v1 memory beside a unified mount",
       join({v1Self, {{"/sys/fs/cgroup/unified/cgroup.procs", ""}},
             v1Group("/batch/job7", "2000000\n", 500000)}),
       1500000},
  };
  for (const auto& c : cases) {
    FakeSystem system(c.files);
    EXPECT_EQ(availableMemoryUnder(system.root()), c.expected) << c.name;
  }
}

TEST(MemoryBudget, TheMachineSaysSomethingSensible) {
  const int64_t available = availableMemoryBytes();
  EXPECT_TRUE(available == -1 || available > 0) << available;
}

}  // namespace
