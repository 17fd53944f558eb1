// Limits of the process, as a user meets them: the tool under an
// address-space limit says "Error: not enough memory" on standard error,
// exits 1 and writes no result, wherever the memory runs out; in a memory
// control group too small for the image it says so before the cut; with no
// thread to spare it cuts on the one it has.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "image/image_io.h"
#include "image/test_images.h"
#include "testsupport/test_files.h"

namespace {

using testsupport::readText;

// A side x side noisy picture and seeds with a few strokes, as BMP files.
void writeInputs(const std::string& folder, int32_t side) {
  ImagePtr image(createImage(IMAGE_RGBA, side, side));
  ImagePtr seeds(createImage(IMAGE_RGBA, side, side));
  ASSERT_NE(image, nullptr);
  ASSERT_NE(seeds, nullptr);
  uint32_t state = 12345;
  for (size_t i = 0; i < size_t(side) * size_t(side); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t x = i % size_t(side), y = i / size_t(side);
    const bool inside = x > size_t(side) / 4 && y > size_t(side) / 4 && x < 3 * size_t(side) / 4 &&
                        y < 3 * size_t(side) / 4;
    const uint8_t g = uint8_t((inside ? 170 : 60) + (state >> 27));
    image->pixels[4 * i] = image->pixels[4 * i + 1] = image->pixels[4 * i + 2] = g;
    seeds->pixels[4 * i] = y == size_t(side) / 2 && inside ? 255 : (x == 2 ? 128 : 0);
  }
  ASSERT_EQ(saveImage((folder + "/image.bmp").c_str(), image.get()), 0);
  ASSERT_EQ(saveImage((folder + "/seeds.bmp").c_str(), seeds.get()), 0);
}

TEST(OutOfMemory, IsSaidClearlyWhereverItHappens) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit can hold";
#endif
  testsupport::TempFolder temp;
  const std::string& folder = temp.path();
  ASSERT_NO_FATAL_FAILURE(writeInputs(folder, 3000));
  // 3000 x 3000: the image takes 36 MB as RGBA plus 27 MB of planes while it
  // loads, the grid 288 MB.
  const struct {
    const char* where;
    long long limitMiB;
  } cases[] = {
      {"loading the image", 50},
      {"building the grid", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string command = "cd '" + folder + "' && prlimit --as=" +
                                std::to_string(c.limitMiB << 20) + " '" MIRTEL_EXECUTABLE
                                "' image.bmp seeds.bmp result.bmp > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_EQ(readText(folder + "/out.txt"), "");
    EXPECT_EQ(readText(folder + "/err.txt"), "Error: not enough memory\n");
    struct stat info;
    EXPECT_NE(stat((folder + "/result.bmp").c_str(), &info), 0);
    EXPECT_NE(stat((folder + "/combresult.bmp").c_str(), &info), 0);
  }
}

// Runs a shell command; its exit status, or -1 when it did not exit.
int shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// As an unprivileged user who may run no other process or thread, the tool
// cuts on its one thread: the files are those of a run without the limit.
TEST(ThreadLimit, TheCutRunsOnTheThreadsItHas) {
  if (geteuid() != 0 || shell("command -v setpriv prlimit > /dev/null") != 0) {
    GTEST_SKIP() << "needs root, setpriv and prlimit to run as a limited user";
  }
  testsupport::TempFolder temp;
  const std::string& folder = temp.path();
  // Large enough for the cut to want several threads.
  ASSERT_NO_FATAL_FAILURE(writeInputs(folder, 700));
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  const std::string tool = "'" MIRTEL_EXECUTABLE "' image.bmp seeds.bmp ";
  ASSERT_EQ(shell("cd '" + folder + "' && " + tool + "free.bmp"), 0);
#if defined(__SANITIZE_ADDRESS__)
  // The leak check at exit needs a thread of its own; the free run checks.
  const std::string limitedEnvironment = "ASAN_OPTIONS=detect_leaks=0 ";
#else
  const std::string limitedEnvironment;
#endif
  const int status = shell("cd '" + folder + "' && " + limitedEnvironment +
                           "setpriv --reuid=65534 --regid=65534 --clear-groups "
                           "prlimit --nproc=1 " + tool + "limited.bmp > out.txt 2> err.txt");
  ASSERT_EQ(status, 0) << readText(folder + "/err.txt");
  EXPECT_EQ(readText(folder + "/out.txt"), "");
  EXPECT_EQ(readText(folder + "/err.txt"), "");
  EXPECT_EQ(readText(folder + "/limited.bmp"), readText(folder + "/free.bmp"));
  EXPECT_EQ(readText(folder + "/comblimited.bmp"), readText(folder + "/combfree.bmp"));
}

// A memory control group of its own below the test's group, limited to
// `bytes`: version 1 where the memory controller is mounted on its own,
// else version 2. Empty when the machine does not let one be made.
class ChildMemoryGroup {
 public:
  explicit ChildMemoryGroup(int64_t bytes) {
    std::ifstream in("/proc/self/cgroup");
    std::string line, v1, v2;
    while (std::getline(in, line)) {
      const size_t a = line.find(':'), b = line.find(':', a + 1);
      if (b == std::string::npos) continue;
      if (line.substr(a + 1, b - a - 1) == "memory") v1 = line.substr(b + 1);
      if (line.compare(0, a, "0") == 0 && b == a + 1) v2 = line.substr(b + 1);
    }
    const std::string name = "/mirtel_test_" + std::to_string(getpid());
    std::string limitFile;
    if (!v1.empty()) {
      folder_ = "/sys/fs/cgroup/memory" + (v1 == "/" ? std::string() : v1) + name;
      limitFile = "memory.limit_in_bytes";
    } else if (!v2.empty()) {
      folder_ = "/sys/fs/cgroup" + (v2 == "/" ? std::string() : v2) + name;
      limitFile = "memory.max";
    } else {
      return;
    }
    if (mkdir(folder_.c_str(), 0755) != 0) {
      folder_.clear();
      return;
    }
    std::ofstream(folder_ + "/" + limitFile) << bytes;
    std::ifstream check(folder_ + "/" + limitFile);
    int64_t set = -1;
    if (!(check >> set) || set > bytes) {
      rmdir(folder_.c_str());
      folder_.clear();
    }
  }
  ~ChildMemoryGroup() {
    if (!folder_.empty()) rmdir(folder_.c_str());
  }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
};

// The tool in a child group too small for the image says how much it needs
// before the cut, instead of being killed by the kernel halfway.
TEST(MemoryLimit, OfANestedGroupIsSaidBeforeTheCut) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's shadow memory is charged to the group as well";
#endif
  ChildMemoryGroup group(160 << 20);
  if (group.folder().empty()) GTEST_SKIP() << "no child memory control group can be made here";
  testsupport::TempFolder temp;
  const std::string& folder = temp.path();
  // 3000 x 3000: about 45 MB before the cut, which then wants 289 MB (the
  // grid and the labels at one bit a pixel).
  ASSERT_NO_FATAL_FAILURE(writeInputs(folder, 3000));
  const int status = shell("cd '" + folder + "' && sh -c 'echo $$ > \"" + group.folder() +
                           "/cgroup.procs\" && exec \"" MIRTEL_EXECUTABLE
                           "\" image.bmp seeds.bmp result.bmp' > out.txt 2> err.txt");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(readText(folder + "/out.txt"), "");
  const std::string err = readText(folder + "/err.txt");
  std::smatch figures;
  ASSERT_TRUE(std::regex_match(err, figures,
                               std::regex("Error: not enough memory: this image needs about "
                                          "([0-9]+) MiB, ([0-9]+) MiB are available\n")))
      << err;
  EXPECT_GT(std::stoll(figures[1]), 270);
  EXPECT_LT(std::stoll(figures[2]), 160);
  struct stat info;
  EXPECT_NE(stat((folder + "/result.bmp").c_str(), &info), 0);
}

}  // namespace
