// What the system says it can still give, so that a run too large for the
// machine stops with a message before its big allocations instead of being
// killed halfway.
#ifndef MIRTEL_SYSTEM_MEMORY_BUDGET_H_
#define MIRTEL_SYSTEM_MEMORY_BUDGET_H_

#include <cstdint>
#include <string>

// Bytes available to this process: MemAvailable from /proc/meminfo, lowered
// to the smallest room any of its memory control groups leaves, from its
// own group up to the top. A group's room is its limit (version 2: the
// lower of memory.max and memory.high) minus its usage plus its inactive
// file cache, which the kernel reclaims before it fails a charge. -1 when
// the system says nothing.
int64_t availableMemoryBytes();

// The same, reading /proc and /sys/fs/cgroup below `root` ("" for the
// machine itself), so that tests can build group trees of their own.
int64_t availableMemoryUnder(const std::string& root);

#endif  // MIRTEL_SYSTEM_MEMORY_BUDGET_H_
