#include "system/memory_budget.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

std::string readText(const char* path) {
  std::ifstream in(path);
  if (!in) return std::string();
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A whole decimal number at the start of the text (after blanks); -1 for
// anything else ("max", empty, garbage, out of range).
int64_t parseCount(const std::string& text) {
  std::istringstream in(text);
  long long value = -1;
  if (!(in >> value) || value < 0) return -1;
  return int64_t(value);
}

int64_t memAvailable(const std::string& meminfo) {
  std::istringstream in(meminfo);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 13, "MemAvailable:") != 0) continue;
    const int64_t kib = parseCount(line.substr(13));
    if (kib < 0 || kib > INT64_MAX / 1024) return -1;
    return kib * 1024;
  }
  return -1;
}

// limit - usage when both are numbers; -1 when there is no limit. A v1
// group without a limit reports a huge number, which reads as no limit too.
int64_t cgroupLeft(const std::string& limitText, const std::string& usageText) {
  const int64_t limit = parseCount(limitText);
  const int64_t usage = parseCount(usageText);
  if (limit < 0 || usage < 0 || limit >= (int64_t(1) << 60)) return -1;
  return limit > usage ? limit - usage : 0;
}

int64_t lower(int64_t a, int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

}  // namespace

int64_t availableMemoryFrom(const std::string& meminfo, const std::string& cgroupMax,
                            const std::string& cgroupCurrent, const std::string& v1Limit,
                            const std::string& v1Usage) {
  int64_t available = memAvailable(meminfo);
  available = lower(available, cgroupLeft(cgroupMax, cgroupCurrent));
  available = lower(available, cgroupLeft(v1Limit, v1Usage));
  return available;
}

int64_t availableMemoryBytes() {
  return availableMemoryFrom(readText("/proc/meminfo"), readText("/sys/fs/cgroup/memory.max"),
                             readText("/sys/fs/cgroup/memory.current"),
                             readText("/sys/fs/cgroup/memory/memory.limit_in_bytes"),
                             readText("/sys/fs/cgroup/memory/memory.usage_in_bytes"));
}
