// How many cores this process may keep busy at once.
#ifndef MIRTEL_SYSTEM_CORES_H_
#define MIRTEL_SYSTEM_CORES_H_

#include <string>

// The CPUs of the process's affinity mask, lowered to the CPU quota of its
// control groups (version 1 cpu.cfs_quota_us / cpu.cfs_period_us, version
// 2 cpu.max; the smallest from its own group up, rounded up); at least 1.
int usableCores();

// The same for a given affinity count, reading /proc and /sys/fs/cgroup
// below `root` ("" for the machine itself), so that tests can build group
// trees of their own.
int usableCoresUnder(const std::string& root, int affinityCores);

// Whether the processor runs AVX2 and POPCNT instructions: code built for
// any x86-64 chooses its faster paths by them at run time. False off x86-64.
bool processorHasAvx2();
bool processorHasPopcnt();

#endif  // MIRTEL_SYSTEM_CORES_H_
