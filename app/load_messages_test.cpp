// What the tool says when an input does not load or a seed image will not
// seed: the exact lines on each stream, the exit status, the files left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "imagefile/imagefile.h"

namespace {

const char kNotFound[] = "Error: image not found\n";
const char kNoObject[] = "Warning: the seed image marks no object pixels (red 255)\n";
const char kNoBackground[] = "Warning: the seed image marks no background pixels (red 128)\n";

// Gives an empty string for a missing file too, so a check against "" does not tell the two apart.
std::string contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// What one run left behind; status is -1 when the shell did not exit normally.
struct Result {
  int status;
  std::string out, err;
};

// Runs the tool through the shell in a fresh folder that every user may
// enter, so a run can also be made as an unprivileged user.
class LoadMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/mirtel-msg-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    // mkdtemp makes the folder for its owner alone (0700); 0755 lets another user reach the
    // inputs.
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + folder_ + "'").c_str()), 0); }

  std::string at(const std::string& name) const { return folder_ + "/" + name; }
  bool exists(const std::string& name) const {
    struct stat info;
    return stat(at(name).c_str(), &info) == 0;
  }

  // `prefix` goes before the tool on the command line (a ulimit, setpriv).
  Result run(const std::vector<std::string>& args, const std::string& prefix = "") {
    // The prefix stands after the cd and right before the tool, so a shell command such as ulimit
    // must bring its own &&, while setpriv takes the tool as its argument. Names are put in single
    // quotes and must not contain one.
    std::string command = "cd '" + folder_ + "' && " + prefix + " '" + MIRTEL_EXECUTABLE + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    // The shell opens both files before setpriv changes the user, so the other user needs no right
    // to write in the folder.
    command += " >.out 2>.err";
    const int wstatus = std::system(command.c_str());
    Result r{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, contents(at(".out")),
             contents(at(".err"))};
    unlink(at(".out").c_str());
    unlink(at(".err").c_str());
    return r;
  }

  void writeBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(at(name), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

  // A picture as rows from the bottom, one char a pixel: '#' white, 'g'
  // grey 128, 'o' red 255, 'b' red 128, a digit d red 250 + d, anything
  // else black; saved in the library format `format`.
  void writePicture(const std::string& name, const std::vector<std::string>& rows,
                    int format = FORMAT_BMP) {
    // The first row sets the width, so there must be at least one row and all must be equally
    // long.
    const int32_t width = int32_t(rows[0].size()), height = int32_t(rows.size());
    std::vector<uint8_t> red, green, blue;
    for (const std::string& row : rows) {
      for (char c : row) {
        const bool digit = c >= '0' && c <= '5';
        const uint8_t grey = c == '#' ? 255 : c == 'g' ? 128 : 0;
        // Green and blue stay 0 for 'o', 'b' and the digits. '3' gives 253, two short of the
        // object value 255.
        red.push_back(c == 'o' ? 255 : c == 'b' ? 128 : digit ? uint8_t(250 + (c - '0')) : grey);
        green.push_back(grey);
        blue.push_back(grey);
      }
    }
    ASSERT_EQ(saveRgbPlanes(width, height, format, red.data(), green.data(), blue.data(),
                            at(name).c_str()),
              IMAGEFILE_OK);
  }

  std::string folder_;
};

// A BMP file header and information header, then `extra` zero bytes.
std::vector<uint8_t> bmpHeader(uint32_t infoSize, uint32_t width, uint32_t height,
                               uint16_t bitCount, uint32_t compression, size_t extra = 0) {
  // Fields not set below stay zero. With infoSize 40 the pixels start at byte 54, the value
  // written at offset 10.
  std::vector<uint8_t> d(14 + infoSize + extra, 0);
  auto put32 = [&d](size_t at, uint32_t v) {
    // Lowest byte first, as BMP stores numbers: 40000 is 0x9C40 and becomes 40 9C 00 00.
    for (int i = 0; i < 4; ++i) d[at + size_t(i)] = uint8_t(v >> (8 * i));
  };
  d[0] = 'B';
  d[1] = 'M';
  put32(10, 14 + infoSize);
  put32(14, infoSize);
  put32(18, width);
  put32(22, height);
  d[26] = 1;  // planes
  // The high byte stays zero, which is enough for the depths 4 and 24 used here.
  d[28] = uint8_t(bitCount);
  put32(30, compression);
  return d;
}

TEST_F(LoadMessages, EachFailedLoadNamesTheFileAndTheReason) {
  // A good pair, so that each case below has just one bad input.
  writePicture("image.bmp", {"..##", "..##"});
  writePicture("seeds.bmp", {"b..o", "b..o"});
  // The signature and the length of the first chunk, then nothing: known as PNG by its start, but
  // cut short.
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
  writeBytes("photo.png", png);
  writeBytes("photo.qoi", {'q', 'o', 'i', 'f', 0, 0, 0, 4, 0, 0, 0, 4, 3, 0});
  // A PNG header of 40000 x 40000 RGB, its CRC left out: the size is said first.
  std::vector<uint8_t> hugePng = png;
  // PNG stores numbers highest byte first, so 0x9C, 0x40 is 40000; 8 is the bit depth and 2 the
  // RGB colour type.
  const std::vector<uint8_t> header = {'I', 'H', 'D', 'R', 0, 0, 0x9C, 0x40,
                                       0,   0,   0x9C, 0x40, 8, 2, 0, 0, 0};
  hugePng.insert(hugePng.end(), header.begin(), header.end());
  writeBytes("huge.png", hugePng);
  writeBytes("photo.webp", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'});
  writeBytes("notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
  // Compression 2 is RLE4, which goes with 4 bits a pixel.
  writeBytes("rle4.bmp", bmpHeader(40, 4, 2, 4, 2, 8));
  // At 24 bits a row of 4 pixels takes 12 bytes, so two rows need 24 and the 32 here are enough:
  // the header version is the one reason to refuse it.
  writeBytes("v5.bmp", bmpHeader(124, 4, 2, 24, 0, 32));
  writeBytes("v4.bmp", bmpHeader(108, 4, 2, 24, 0, 32));
  writeBytes("short.bmp", bmpHeader(40, 4, 2, 24, 0, 10));  // 24 bytes of pixels owed
  // No pixel data follows, so the size must be refused before the missing bytes are noticed.
  writeBytes("huge.bmp", bmpHeader(40, 40000, 40000, 24, 0));
  ASSERT_EQ(mkdir(at("dir.bmp").c_str(), 0755), 0);
  const std::string readsList = "BMP, PCX, GIF, TIFF, Sun raster, SGI, JPEG, LED text, TGA and PNG";
  struct Case {
    std::string image, seeds, message;
  };
  // Bad inputs stand in both places, image and seeds, and the message must name the one that
  // failed.
  const Case cases[] = {
      {"missing.bmp", "seeds.bmp", "Error: missing.bmp: no such file\n"},
      {"image.bmp", "sub/missing.bmp", "Error: sub/missing.bmp: no such file\n"},
      {"dir.bmp", "seeds.bmp", "Error: dir.bmp: is a directory\n"},
      {"photo.qoi", "seeds.bmp",
       "Error: photo.qoi: not a format this tool reads (QOI); it reads " + readsList + "\n"},
      {"photo.png", "seeds.bmp", "Error: photo.png: the file is damaged or ends early\n"},
      {"image.bmp", "huge.png",
       "Error: huge.png: the image is too large (40000 x 40000 pixels)\n"},
      {"image.bmp", "photo.webp",
       "Error: photo.webp: not a format this tool reads (WebP); it reads " + readsList + "\n"},
      {"notes.txt", "seeds.bmp", "Error: notes.txt: not an image in a format this tool reads\n"},
      {"rle4.bmp", "seeds.bmp", "Error: rle4.bmp: BMP with RLE4 compression is not supported\n"},
      {"v5.bmp", "seeds.bmp",
       "Error: v5.bmp: BMP with a version 5 header (124 bytes) is not read; save it as a "
       "Windows 3 BMP (40-byte header)\n"},
      {"image.bmp", "v4.bmp",
       "Error: v4.bmp: BMP with a version 4 header (108 bytes) is not read; save it as a "
       "Windows 3 BMP (40-byte header)\n"},
      {"short.bmp", "seeds.bmp", "Error: short.bmp: the file is damaged or ends early\n"},
      {"huge.bmp", "seeds.bmp", "Error: huge.bmp: the image is too large (40000 x 40000 pixels)\n"},
  };
  for (const Case& c : cases) {
    const Result r = run({c.image, c.seeds, "r.bmp"});
    EXPECT_EQ(r.status, 1) << c.message;
    // The general line goes to standard output and the precise reason to standard error.
    EXPECT_EQ(r.out, kNotFound) << c.message;
    EXPECT_EQ(r.err, c.message);
    EXPECT_FALSE(exists("r.bmp")) << c.message;
    EXPECT_FALSE(exists("combr.bmp")) << c.message;
  }
}

TEST_F(LoadMessages, AnUnreadableFileIsPermissionDenied) {
  writePicture("image.bmp", {"..##", "..##"});
  writePicture("seeds.bmp", {"b..o", "b..o"});
  // Mode 0 takes away the owner's read right as well.
  ASSERT_EQ(chmod(at("image.bmp").c_str(), 0), 0);
  // Permissions do not hold root back: the tool then runs as nobody.
  const std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
  const Result r = run({"image.bmp", "seeds.bmp", "r.bmp"}, as);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kNotFound);
  EXPECT_EQ(r.err, "Error: image.bmp: permission denied\n");
}

TEST_F(LoadMessages, NoMemoryForTheImageIsSaidOnlyOnce) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  // 16000 x 16000 pixels want 1 GB as RGBA; the run gets 256 MB.
  writeBytes("big.bmp", bmpHeader(40, 16000, 16000, 24, 0));
  writePicture("seeds.bmp", {"b..o"});
  // ulimit counts in KiB: 262144 is 256 MiB. The limit is set on the shell and the tool inherits
  // it.
  const Result r = run({"big.bmp", "seeds.bmp", "r.bmp"}, "ulimit -v 262144 &&");
  EXPECT_EQ(r.status, 1);
  // Unlike a failed load, running out of memory prints no "image not found" line.
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: not enough memory\n");
}

// A warning does not stop the run: each case must still exit with 0 and write both files.
TEST_F(LoadMessages, SeedImagesThatSeedNothingAreWarnedAbout) {
  writePicture("image.bmp", {"..##", "..##", "..##"});
  const std::string advice =
      "seeds must hold exact values and be saved without lossy compression\n";
  struct Case {
    const char* what;
    std::vector<std::string> seeds;
    std::string err;
  };
  // Seeds have the image's size, 4 x 3. In the last case the two rows of 253 and 254 make the 8
  // near misses, while "b..o" holds one exact seed of each kind, so no other warning joins in.
  const Case cases[] = {
      {"both kinds: silent", {"b..o", "....", "b..o"}, ""},
      {"no object seeds", {"b...", "....", "b..."}, kNoObject},
      {"no background seeds", {"...o", "....", "...o"}, kNoBackground},
      {"neither", {"....", "....", "...."}, std::string(kNoObject) + kNoBackground},
      {"near misses of a lossy round trip", {"3334", "3334", "b..o"},
       "Warning: 8 pixels of the seed image have a red value within 3 of 255 or 128 without "
       "being equal; " + advice},
  };
  for (const Case& c : cases) {
    writePicture("seeds.bmp", c.seeds);
    const Result r = run({"image.bmp", "seeds.bmp", "r.bmp"});
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(exists("r.bmp")) << c.what;
    EXPECT_TRUE(exists("combr.bmp")) << c.what;
    // Removed so that the next case cannot pass on files left by this one.
    unlink(at("r.bmp").c_str());
    unlink(at("combr.bmp").c_str());
  }
}

TEST_F(LoadMessages, JpegSeedsAreWarnedAbout) {
  // Blocks of 8 x 8 of one grey each: JPEG keeps white and grey 128 exact,
  // so the file kind alone earns the warning.
  std::vector<std::string> picture(8, "........########");
  writePicture("image.bmp", picture);
  // White has red 255 and so counts as object, grey 128 as background; with both kinds present no
  // warning about a missing kind appears.
  std::vector<std::string> seeds(8, "########");
  for (std::string& row : seeds) row += std::string(8, 'g');
  writePicture("seeds.jpg", seeds, FORMAT_JPEG | COMPRESSION_256);
  const Result r = run({"image.bmp", "seeds.jpg", "r.bmp"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Warning: the seed image is a JPEG file; seeds must hold exact values and be saved "
            "without lossy compression\n");
  EXPECT_TRUE(exists("r.bmp"));
}

}  // namespace
