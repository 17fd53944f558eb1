#include "system/memory_budget.h"

#include <cstdint>
#include <sstream>
#include <vector>

#include "system/control_groups.h"

namespace {

// A version 1 group without a limit reports a number near 2^63.
constexpr int64_t kNoLimit = int64_t(1) << 60;

// The number after `key` and a blank on one of the lines; -1 without one.
int64_t field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 &&
        (line[key.size()] == ' ' || line[key.size()] == '\t')) {
      return parseCount(line.substr(key.size()));
    }
  }
  return -1;
}

int64_t memAvailable(const std::string& meminfo) {
  const int64_t kib = field(meminfo, "MemAvailable:");
  if (kib < 0 || kib > INT64_MAX / 1024) return -1;
  return kib * 1024;
}

int64_t lower(int64_t a, int64_t b) {
  if (a < 0) return b;
  if (b < 0) return a;
  return a < b ? a : b;
}

// Room left in the group whose files are in `folder`; -1 when it sets no
// limit or says nothing readable.
int64_t groupRoom(const std::string& folder) {
  int64_t limit, usage, inactive;
  const std::string stat = readSystemFile(folder + "/memory.stat");
  const std::string v2Max = readSystemFile(folder + "/memory.max");
  if (!v2Max.empty()) {
    limit = lower(parseCount(v2Max), parseCount(readSystemFile(folder + "/memory.high")));
    usage = parseCount(readSystemFile(folder + "/memory.current"));
    inactive = field(stat, "inactive_file");
  } else {
    limit = parseCount(readSystemFile(folder + "/memory.limit_in_bytes"));
    usage = parseCount(readSystemFile(folder + "/memory.usage_in_bytes"));
    // Counted over the group and the groups below it, as usage is.
    inactive = field(stat, "total_inactive_file");
    if (inactive < 0) inactive = field(stat, "inactive_file");
  }
  if (limit < 0 || limit >= kNoLimit || usage < 0) return -1;
  if (inactive < 0 || inactive > usage) inactive = inactive < 0 ? 0 : usage;
  const int64_t taken = usage - inactive;
  return limit > taken ? limit - taken : 0;
}

}  // namespace

int64_t availableMemoryUnder(const std::string& root) {
  int64_t available = memAvailable(readSystemFile(root + "/proc/meminfo"));
  for (const std::string& folder : ownGroupFolders(root, "memory")) {
    available = lower(available, groupRoom(folder));
  }
  return available;
}

int64_t availableMemoryBytes() { return availableMemoryUnder(""); }
