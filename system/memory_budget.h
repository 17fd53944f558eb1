// What the system says it can still give, so that a run too large for the
// machine stops with a message before its big allocations instead of being
// killed halfway.
#ifndef MIRTEL_SYSTEM_MEMORY_BUDGET_H_
#define MIRTEL_SYSTEM_MEMORY_BUDGET_H_

#include <cstdint>
#include <string>

// Bytes available to this process: MemAvailable from /proc/meminfo, lowered
// to what the cgroup memory limit leaves (v2 memory.max - memory.current, or
// v1 limit - usage) where one is set. -1 when the system says nothing.
int64_t availableMemoryBytes();

// The same from given file contents (empty when a file is missing), so that
// the parsing can be tested: meminfo, then the cgroup v2 pair, then the v1
// pair.
int64_t availableMemoryFrom(const std::string& meminfo, const std::string& cgroupMax,
                            const std::string& cgroupCurrent, const std::string& v1Limit,
                            const std::string& v1Usage);

#endif  // MIRTEL_SYSTEM_MEMORY_BUDGET_H_
