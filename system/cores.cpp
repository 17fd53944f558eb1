#include "system/cores.h"

#include <sched.h>

#include <cstdint>
#include <sstream>
#include <thread>

#include "system/control_groups.h"

namespace {

// Whole cores the quota allows, rounded up; -1 for none or nonsense.
int64_t quotaCores(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return -1;
  return (quota + period - 1) / period;
}

int64_t groupCores(const std::string& folder) {
  const std::string v2 = readSystemFile(folder + "/cpu.max");
  if (!v2.empty()) {
    // "QUOTA PERIOD" or "max PERIOD".
    std::istringstream in(v2);
    std::string quota, period;
    if (!(in >> quota >> period)) return -1;
    return quotaCores(parseCount(quota), parseCount(period));
  }
  // Version 1 writes -1 for no quota, which parseCount refuses.
  return quotaCores(parseCount(readSystemFile(folder + "/cpu.cfs_quota_us")),
                    parseCount(readSystemFile(folder + "/cpu.cfs_period_us")));
}

int affinityCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? int(hardware) : 1;
}

}  // namespace

int usableCoresUnder(const std::string& root, int affinityCores) {
  int64_t cores = affinityCores > 0 ? affinityCores : 1;
  for (const std::string& folder : ownGroupFolders(root, "cpu")) {
    const int64_t quota = groupCores(folder);
    if (quota > 0 && quota < cores) cores = quota;
  }
  return int(cores);
}

int usableCores() { return usableCoresUnder("", affinityCount()); }

bool processorHasAvx2() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") != 0);
  return has;
#else
  return false;
#endif
}

bool processorHasPopcnt() {
#if defined(__x86_64__) && defined(__GNUC__)
  static const bool has = (__builtin_cpu_init(), __builtin_cpu_supports("popcnt") != 0);
  return has;
#else
  return false;
#endif
}
