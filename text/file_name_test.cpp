/*
 * Checks baseName on a table of paths, among them a trailing slash and an empty path, which both
 * give an empty name.
 */
#include "text/file_name.h"

#include <gtest/gtest.h>

namespace {

TEST(BaseName, KeepsWhatFollowsTheLastSlash) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"photo.jpg", "photo.jpg"}, {"pics/photo.jpg", "photo.jpg"}, {"/a/b/c", "c"},
      {"dir/", ""},               {"", ""},                        {".hidden", ".hidden"},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.path), c.base) << c.path;
}

}  // namespace
