// The control groups this process belongs to, read as the kernel shows them
// in /proc/self/cgroup and under /sys/fs/cgroup, version 1 and version 2.
#ifndef MIRTEL_SYSTEM_CONTROL_GROUPS_H_
#define MIRTEL_SYSTEM_CONTROL_GROUPS_H_

#include <cstdint>
#include <string>
#include <vector>

// The whole text of a file; empty when it cannot be read.
std::string readSystemFile(const std::string& path);

// A whole decimal number at the start of the text (after blanks); -1 for
// anything else ("max", empty, garbage, out of range).
int64_t parseCount(const std::string& text);

// The folders, deepest first, of the process's own group of the version 1
// `controller` ("memory", "cpu") and of its version 2 group that exist
// below `root` (the machine's "/" or a fake tree): the group and each
// group above it up to the mount's top. A folder missing below a mount is
// skipped, as in a container whose own group is mounted as the top.
std::vector<std::string> ownGroupFolders(const std::string& root, const std::string& controller);

#endif  // MIRTEL_SYSTEM_CONTROL_GROUPS_H_
