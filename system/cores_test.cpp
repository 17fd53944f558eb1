#include "system/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <string>
#include <utility>
#include <vector>

#include "system/fake_system.h"

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

TEST(Cores, AffinityLoweredToTheSmallestQuota) {
  const std::string v1 = "/sys/fs/cgroup/cpu";
  const Files v1Self = {{"/proc/self/cgroup", "4:memory:/\n3:cpu:/job\n0::/\n"}};
  const Files v2Self = {{"/proc/self/cgroup", "0::/job/step\n"}};
  const struct {
    const char* name;
    Files files;
    int affinity, expected;
  } cases[] = {
      {"nothing known", {}, 8, 8},
      {"no affinity count", {}, 0, 1},
      {"v1 without a quota",
       {v1Self[0], {v1 + "/job/cpu.cfs_quota_us", "-1\n"}, {v1 + "/job/cpu.cfs_period_us", "100000\n"}},
       8, 8},
      {"v1 quota of one and a half cores",
       {v1Self[0], {v1 + "/job/cpu.cfs_quota_us", "150000\n"},
        {v1 + "/job/cpu.cfs_period_us", "100000\n"}},
       8, 2},
      {"v1 quota above the affinity",
       {v1Self[0], {v1 + "/job/cpu.cfs_quota_us", "1600000\n"},
        {v1 + "/job/cpu.cfs_period_us", "100000\n"}},
       4, 4},
      {"v1 quota on the top when the group is not mounted",
       {v1Self[0], {v1 + "/cpu.cfs_quota_us", "300000\n"}, {v1 + "/cpu.cfs_period_us", "100000\n"}},
       8, 3},
      {"v1 cpu and cpuacct mounted together",
       {{"/proc/self/cgroup", "3:cpu,cpuacct:/job\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_quota_us", "50000\n"},
        {"/sys/fs/cgroup/cpu,cpuacct/job/cpu.cfs_period_us", "100000\n"}},
       8, 1},
      {"v2 without a quota", {v2Self[0], {"/sys/fs/cgroup/job/step/cpu.max", "max 100000\n"}}, 8, 8},
      {"v2 quota", {v2Self[0], {"/sys/fs/cgroup/job/step/cpu.max", "250000 100000\n"}}, 8, 3},
      {"v2 quota on the parent",
       {v2Self[0], {"/sys/fs/cgroup/job/step/cpu.max", "max 100000\n"},
        {"/sys/fs/cgroup/job/cpu.max", "200000 100000\n"}},
       8, 2},
      {"v2 nonsense", {v2Self[0], {"/sys/fs/cgroup/job/step/cpu.max", "0 0\n"}}, 8, 8},
  };
  for (const auto& c : cases) {
    FakeSystem system(c.files);
    EXPECT_EQ(usableCoresUnder(system.root(), c.affinity), c.expected) << c.name;
  }
}

TEST(Cores, NeverMoreThanTheAffinityAllows) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int cores = usableCores();
  EXPECT_GE(cores, 1);
  EXPECT_LE(cores, CPU_COUNT(&set));
}

}  // namespace
