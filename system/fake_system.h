// A fake /proc and /sys/fs/cgroup in a temporary folder, for the tests of
// what the system probing reads.
#ifndef MIRTEL_SYSTEM_FAKE_SYSTEM_H_
#define MIRTEL_SYSTEM_FAKE_SYSTEM_H_

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/test_files.h"

// Files as (path below the root, text) pairs, written into a fresh folder.
class FakeSystem {
 public:
  explicit FakeSystem(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& file : files) {
      const std::filesystem::path path = folder_.path() + file.first;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << file.second;
    }
  }
  const std::string& root() const { return folder_.path(); }

 private:
  testsupport::TempFolder folder_;
};

#endif  // MIRTEL_SYSTEM_FAKE_SYSTEM_H_
