// Files for tests: private temporary folders and files, removed with the
// object, and whole-file reads.
#ifndef MIRTEL_TESTSUPPORT_TEST_FILES_H_
#define MIRTEL_TESTSUPPORT_TEST_FILES_H_

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace testsupport {

// The file's bytes; empty when it cannot be read.
inline std::vector<uint8_t> readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string readText(const std::string& path) {
  const std::vector<uint8_t> bytes = readBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

inline bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// A new empty folder under /tmp, removed with everything in it when the
// object goes.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/mirtel-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      ADD_FAILURE() << "cannot make a temporary folder";
      return;
    }
    path_ = pattern;
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    EXPECT_FALSE(error) << "cannot remove " << path_ << ": " << error.message();
  }

  const std::string& path() const { return path_; }
  // `relative` inside the folder.
  std::string at(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// A file named `leaf` in a temporary folder of its own.
class TempFile {
 public:
  explicit TempFile(const std::string& leaf = "file") : path_(folder_.at(leaf)) {}

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_.path(); }

  // Replaces the file's content with the first `length` bytes.
  void write(const std::vector<uint8_t>& bytes, size_t length) const {
    ASSERT_LE(length, bytes.size());
    std::FILE* f = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path_;
    const size_t written = length > 0 ? std::fwrite(bytes.data(), 1, length, f) : 0;
    EXPECT_EQ(std::fclose(f), 0) << path_;
    ASSERT_EQ(written, length) << path_;
  }
  void write(const std::vector<uint8_t>& bytes) const { write(bytes, bytes.size()); }

 private:
  TempFolder folder_;
  std::string path_;
};

}  // namespace testsupport

#endif  // MIRTEL_TESTSUPPORT_TEST_FILES_H_
