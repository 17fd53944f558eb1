// The tool as a user runs it: exit status, exact output, files written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/image.h"
#include "image/image_io.h"
#include "testsupport/child_process.h"
#include "testsupport/png_writer.h"
#include "testsupport/test_files.h"

namespace {

// Written out here instead of using kUsageText, so a change to the program's text shows up as a
// failing test.
const char kUsage[] =
    "Segmentation by Graph Cuts\n"
    "Use: mirtel.exe imageName seedName resultName [lambda] [sigma] \n"
    "lambda - weight for the region penalty\n"
    "sigma  - image noise in standard deviation\n";
const char kNotFound[] = "Error: image not found\n";

using Outcome = ProcessOutcome;
using testsupport::fileExists;
using testsupport::readText;

// Runs the tool in its own folder with the given arguments.
class ToolTest : public ::testing::Test {
 protected:
  // Without a folder path at() and run() would have nowhere to work, so the test stops here.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }

  std::string at(const std::string& name) const { return folder_.at(name); }

  // Runs in the test's folder, so relative names in args mean the files made through at().
  Outcome run(const std::vector<std::string>& args) {
    return runProcess(folder_.path(), MIRTEL_EXECUTABLE, args);
  }

  // Writes an RGB picture given as rows from the bottom, one char a pixel:
  // '.' dark (20, 30, 40), '#' bright (220, 210, 200).
  void writePicture(const std::string& name, const std::vector<std::string>& rows) {
    // The first row gives the width, so all rows must have its length.
    Image* image = createImage(IMAGE_RGBA, int32_t(rows[0].size()), int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
      for (size_t x = 0; x < rows[y].size(); ++x) {
        // Four bytes a pixel, rows one after another from the bottom: in a picture 6 wide, x 2 and
        // y 1 is pixel 8, at byte 32.
        uint8_t* p = image->pixels + 4 * (x + rows[0].size() * y);
        const bool bright = rows[y][x] == '#';
        p[0] = bright ? 220 : 20;
        p[1] = bright ? 210 : 30;
        p[2] = bright ? 200 : 40;
        p[3] = 255;
      }
    }
    ASSERT_EQ(saveImage(at(name).c_str(), image), 0);
    freeImage(image);
  }

  // Seeds given as rows from the bottom: 'o' object (255), 'b' background
  // (128), anything else none.
  void writeSeeds(const std::string& name, const std::vector<std::string>& rows) {
    Image* image = createImage(IMAGE_RGBA, int32_t(rows[0].size()), int32_t(rows.size()));
    for (size_t y = 0; y < rows.size(); ++y) {
      for (size_t x = 0; x < rows[y].size(); ++x) {
        uint8_t* p = image->pixels + 4 * (x + rows[0].size() * y);
        // The seed value goes into red alone; green and blue are left at 0.
        p[0] = rows[y][x] == 'o' ? 255 : rows[y][x] == 'b' ? 128 : 0;
        p[1] = p[2] = 0;
        p[3] = 255;
      }
    }
    ASSERT_EQ(saveImage(at(name).c_str(), image), 0);
    freeImage(image);
  }

  // The mask as rows from the bottom: '#' white, '.' black, '?' other.
  std::vector<std::string> maskRows(const std::string& name) {
    // A file that cannot be loaded gives no rows, so a test that indexes the mask has to check its
    // size first.
    Image* mask = loadImage(at(name).c_str());
    std::vector<std::string> rows;
    if (mask == nullptr) return rows;
    for (int32_t y = 0; y < mask->height; ++y) {
      std::string row;
      for (int32_t x = 0; x < mask->width; ++x) {
        const uint8_t* p = mask->pixels + 4 * (x + mask->width * y);
        const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
        const bool black = p[0] == 0 && p[1] == 0 && p[2] == 0;
        // A pixel that is neither pure black nor pure white becomes '?', which no expected mask
        // holds, so it fails the comparison.
        row += white ? '#' : black ? '.' : '?';
      }
      rows.push_back(row);
    }
    freeImage(mask);
    return rows;
  }

  // Six by four pixels, with one background seed on the dark bottom left corner and one object
  // seed on the bright bottom right one. With default settings the cut is expected to return the
  // bright shape itself.
  void writeExample() {
    writePicture("image.bmp", {"..####", "..####", "...###", "....##"});
    writeSeeds("seeds.bmp", {"b....o", "......", "......", "......"});
  }

  testsupport::TempFolder folder_;
};

TEST_F(ToolTest, UsageForTooFewArgumentsOrAQuestionMark) {
  // The last case has three names, so there it is the "?" that brings the usage text.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"a.bmp"}, {"a.bmp", "b.bmp"}, {"?"}, {"?", "a.bmp", "b.bmp"}};
  for (const auto& args : cases) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << args.size();
    EXPECT_EQ(o.out, kUsage) << args.size();
    EXPECT_EQ(o.err, "") << args.size();
  }
  // b.bmp would be the result name in the last case.
  EXPECT_FALSE(fileExists(at("b.bmp")));
}

TEST_F(ToolTest, SegmentsTheBrightObjectAndPrintsNothing) {
  writeExample();
  const Outcome o = run({"image.bmp", "seeds.bmp", "result.bmp"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "");
  // Exactly the '#' pixels of the picture, though only one of them is seeded.
  const std::vector<std::string> expected = {"..####", "..####", "...###", "....##"};
  EXPECT_EQ(maskRows("result.bmp"), expected);
  // The composite keeps the colours on the object and is black elsewhere.
  Image* composite = loadImage(at("combresult.bmp").c_str());
  ASSERT_NE(composite, nullptr);
  // Pixel 5 of the bottom row is bright and lies on the object; pixel 0 is dark.
  const uint8_t* object = composite->pixels + 4 * 5;
  const uint8_t* background = composite->pixels;
  EXPECT_EQ(object[0], 220);
  EXPECT_EQ(object[1], 210);
  EXPECT_EQ(object[2], 200);
  // The OR is 0 only when all three channels are 0.
  EXPECT_EQ(background[0] | background[1] | background[2], 0);
  freeImage(composite);
}

TEST_F(ToolTest, SeedsKeepTheirLabelAgainstTheColours) {
  writeExample();
  // An object seed on a dark pixel and a background seed on a bright one.
  writeSeeds("seeds.bmp", {"o....b", "......", "b.....", ".....o"});
  ASSERT_EQ(run({"image.bmp", "seeds.bmp", "r.bmp"}).status, 0);
  const std::vector<std::string> mask = maskRows("r.bmp");
  ASSERT_EQ(mask.size(), 4u);
  EXPECT_EQ(mask[0][0], '#');
  EXPECT_EQ(mask[0][5], '.');
  EXPECT_EQ(mask[2][0], '.');
  EXPECT_EQ(mask[3][5], '#');
}

TEST_F(ToolTest, FreePixelsAreObject) {
  // lambda 0 and no seeds: nothing costs anything, every node stays free.
  writeExample();
  // No row holds an 'o' or a 'b', so no seed ties a pixel to either side.
  writeSeeds("seeds.bmp", {"......", "......", "......", "......"});
  ASSERT_EQ(run({"image.bmp", "seeds.bmp", "r.bmp", "0"}).status, 0);
  // A pixel that could go either way counts as object, so the whole mask is white.
  const std::vector<std::string> all(4, "######");
  EXPECT_EQ(maskRows("r.bmp"), all);
}

// The picture of a file as PNG (testsupport::pngOfRgba).
std::vector<uint8_t> asPng(const std::string& file, bool interlaced) {
  ImagePtr image(loadImage(file.c_str()));
  EXPECT_NE(image, nullptr) << file;
  // EXPECT_NE lets the function go on, so the null image is caught here; the caller notices the
  // empty result by its size.
  if (image == nullptr) return {};
  return testsupport::pngOfRgba(image->width, image->height, image->pixels, interlaced);
}

TEST_F(ToolTest, PngInputCutsAsTheSameBmp) {
  // The bundled example as an interlaced RGB PNG, its seeds as a palette
  // PNG: the very files the BMPs give.
  const std::string examples = std::string(MIRTEL_SOURCE_DIR) + "/examples/";
  const std::vector<uint8_t> seeds = asPng(examples + "example_seeds.bmp", false);
  // Byte 25 is read next, so at least 26 bytes are needed.
  ASSERT_GT(seeds.size(), 25u);
  // Before it come 8 bytes of signature, 4 of length, 4 of chunk type, 4 each of width and height
  // and 1 of bit depth, 25 in all. The check makes sure that a palette file is really what gets
  // tested.
  ASSERT_EQ(seeds[25], testsupport::kPngPalette);  // IHDR's colour type
  std::ofstream(at("seeds.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(seeds.data()), std::streamsize(seeds.size()));
  const std::vector<uint8_t> picture = asPng(examples + "example.bmp", true);
  ASSERT_GT(picture.size(), 25u);
  ASSERT_EQ(picture[25], testsupport::kPngRgb);
  std::ofstream(at("example.png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()), std::streamsize(picture.size()));
  // First PNG seeds with the BMP picture, then both as PNG, so a failure helps to show which of
  // the two is read differently.
  const struct {
    std::string image, seeds;
  } runs[] = {
      {examples + "example.bmp", "seeds.png"},
      {"example.png", "seeds.png"},
  };
  // The run on BMP files alone gives the results to compare with.
  ASSERT_EQ(run({examples + "example.bmp", examples + "example_seeds.bmp", "bmp.bmp"}).status, 0);
  for (const auto& r : runs) {
    const Outcome o = run({r.image, r.seeds, "png.png"});
    ASSERT_EQ(o.status, 0) << r.image << ": " << o.err;
    EXPECT_EQ(o.out + o.err, "") << r.image;
    // Whole files are compared byte by byte; png.png holds a BMP in spite of its name.
    EXPECT_EQ(readText(at("png.png")), readText(at("bmp.bmp"))) << r.image;
    EXPECT_EQ(readText(at("combpng.png")), readText(at("combbmp.bmp"))) << r.image;
  }
}

TEST_F(ToolTest, ResultNamesAreBmpWhateverTheExtension) {
  writeExample();
  // "2.5x" has a letter after the number and must not stop the run.
  ASSERT_EQ(run({"image.bmp", "seeds.bmp", "result.png", "2.5x", "1"}).status, 0);
  // A BMP file starts with the letters BM.
  EXPECT_EQ(readText(at("result.png")).substr(0, 2), "BM");
  EXPECT_EQ(readText(at("combresult.png")).substr(0, 2), "BM");
}

TEST_F(ToolTest, MissingInputs) {
  writeExample();
  // Has the name of an image but text inside, so the contents must decide.
  std::ofstream(at("text.bmp")) << "not an image";
  // Each case has one bad input and one good one. The third gives the folder itself as the seed
  // file.
  const struct {
    std::vector<std::string> args;
    const char* reason;  // the line on standard error
  } cases[] = {
      {{"missing.bmp", "seeds.bmp", "r.bmp"}, "Error: missing.bmp: no such file\n"},
      {{"image.bmp", "missing.bmp", "r.bmp"}, "Error: missing.bmp: no such file\n"},
      {{"image.bmp", ".", "r.bmp"}, "Error: .: is a directory\n"},
      {{"text.bmp", "seeds.bmp", "r.bmp"},
       "Error: text.bmp: not an image in a format this tool reads\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, kNotFound);
    EXPECT_EQ(o.err, c.reason);
    EXPECT_FALSE(fileExists(at("r.bmp")));
  }
}

TEST_F(ToolTest, SettingsThatAreNoFiniteNumber) {
  writeExample();
  // The last two lambdas are finite but too big. By the bound 6.9077 * lambda * 1000, a lambda of
  // 1e6 gives about 6908 million, far past 2147 million, the top of a signed 32-bit number. A
  // minus sign does not help.
  const struct {
    std::vector<std::string> numbers;
    const char* message;
  } cases[] = {
      {{"nan"}, "Error: lambda is not a finite number\n"},
      {{"inf"}, "Error: lambda is not a finite number\n"},
      {{"1", "-inf"}, "Error: sigma is not a finite number\n"},
      {{"1e300"}, "Error: lambda is too large: a region cost leaves the 32-bit range\n"},
      {{"-1e6"}, "Error: lambda is too large: a region cost leaves the 32-bit range\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"image.bmp", "seeds.bmp", "r.bmp"};
    args.insert(args.end(), c.numbers.begin(), c.numbers.end());
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << c.numbers[0];
    EXPECT_EQ(o.err, c.message) << c.numbers[0];
    // Refused settings print nothing on standard output, unlike a failed load with its "image not
    // found" line.
    EXPECT_EQ(o.out, "");
    EXPECT_FALSE(fileExists(at("r.bmp")));
  }
  // The largest lambda whose costs still fit runs: 6.9077... * 310000 * 1000.
  EXPECT_EQ(run({"image.bmp", "seeds.bmp", "r.bmp", "310000"}).status, 0);
  // 310000 gives about 2141 million and just fits; a negative lambda is bound by the same size.
  EXPECT_EQ(run({"image.bmp", "seeds.bmp", "r.bmp", "-310000"}).status, 0);
}

TEST_F(ToolTest, SigmaZeroRuns) {
  writeExample();
  ASSERT_EQ(run({"image.bmp", "seeds.bmp", "r.bmp", "1", "0"}).status, 0);
  // The same mask as with the default sigma.
  const std::vector<std::string> expected = {"..####", "..####", "...###", "....##"};
  EXPECT_EQ(maskRows("r.bmp"), expected);
}

TEST_F(ToolTest, SeedImageOfAnotherSize) {
  writeExample();
  // Holds both kinds of seed, so the size is the one thing wrong with it. The message gives width
  // x height for both images.
  writeSeeds("small.bmp", {"b....", "....o"});
  const Outcome o = run({"image.bmp", "small.bmp", "r.bmp"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "Error: the seed image is 5x2 but the image is 6x4\n");
  EXPECT_FALSE(fileExists(at("r.bmp")));
  EXPECT_FALSE(fileExists(at("combr.bmp")));
}

TEST_F(ToolTest, UnwritableResults) {
  writeExample();
  // "comb" goes before the whole path, so out/res.bmp has its composite in combout, not in out.
  ASSERT_EQ(mkdir(at("out").c_str(), 0755), 0);
  // No folder "combout": the mask is written, the composite is not.
  Outcome o = run({"image.bmp", "seeds.bmp", "out/res.bmp"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "Error: cannot write combout/res.bmp\n");
  // The mask stays on disk although the run as a whole failed.
  EXPECT_TRUE(fileExists(at("out/res.bmp")));
  // A missing result folder: both fail, both are reported.
  o = run({"image.bmp", "seeds.bmp", "none/res.bmp"});
  EXPECT_EQ(o.status, 1);
  // A mask that cannot be written does not stop the composite from being tried; the two lines come
  // in that order.
  EXPECT_EQ(o.err, "Error: cannot write none/res.bmp\nError: cannot write combnone/res.bmp\n");
  // With the folder there, all is well.
  ASSERT_EQ(mkdir(at("combout").c_str(), 0755), 0);
  EXPECT_EQ(run({"image.bmp", "seeds.bmp", "out/res.bmp"}).status, 0);
  EXPECT_TRUE(fileExists(at("combout/res.bmp")));
}

TEST_F(ToolTest, LongNamesAreTakenWhole) {
  writeExample();
  // 300+ characters through nested folders, for the result and its composite.
  std::string dir = "d";
  // Each round adds 61 characters, so dir ends up 367 long and the result name 378. No single
  // folder name is over 60, so it is the whole path that is long.
  for (int i = 0; i < 6; ++i) dir += "/" + std::string(60, char('a' + i));
  // Two separate trees are needed, since "comb" changes the first folder from d to combd.
  ASSERT_EQ(std::system(("mkdir -p '" + at(dir) + "' '" + at("comb" + dir) + "'").c_str()), 0);
  const std::string result = dir + "/result.bmp";
  ASSERT_GT(result.size(), 300u);
  const Outcome o = run({"image.bmp", "seeds.bmp", result});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fileExists(at(result)));
  EXPECT_TRUE(fileExists(at("comb" + result)));
}

TEST_F(ToolTest, CutsTheBallOutOfTheBundledExample) {
  const std::string examples = std::string(MIRTEL_SOURCE_DIR) + "/examples/";
  const Outcome o = run({examples + "example.bmp", examples + "example_seeds.bmp", "ball.bmp"});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::vector<std::string> mask = maskRows("ball.bmp");
  // Stops on a missing mask or one of another height before the loop indexes 120 rows.
  ASSERT_EQ(mask.size(), 120u);
  // The ball: centre (88, 64), radii 42 and 34, rows counted from the bottom.
  int agree = 0;
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 160; ++x) {
      const double dx = (x - 88) / 42.0, dy = (y - 64) / 34.0;
      // Adds 1 when mask and ellipse say the same, both inside or both outside.
      agree += (mask[size_t(y)][size_t(x)] == '#') == (dx * dx + dy * dy <= 1.0);
    }
  }
  // 99 percent of 19200 pixels is 19008, so up to 192 may differ, which leaves room for the rim of
  // the ball.
  EXPECT_GE(agree, 160 * 120 * 99 / 100);
}

// Options come before the names; an unknown or malformed one is named on
// standard error and nothing is written.
TEST_F(ToolTest, NamesAnUnknownOrMalformedOption) {
  writeExample();
  // --iterations=-2 fails on its sign, 3x on the letter after the digit and the 20-digit number on
  // overflow or range. --iterations=3 is well formed and is refused because the options end
  // without the colour model. "--model" without "=" counts as unknown, but with an empty value as
  // malformed.
  const struct {
    std::vector<std::string> args;
    const char* err;
  } cases[] = {
      {{"--colour", "image.bmp", "seeds.bmp", "r.bmp"}, "Error: unknown option --colour\n"},
      {{"--model", "image.bmp", "seeds.bmp", "r.bmp"}, "Error: unknown option --model\n"},
      {{"--model=rgb", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --model=rgb: the model is grey or colour\n"},
      {{"--model=", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --model=: the model is grey or colour\n"},
      {{"--model=colour", "--iterations=0", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --iterations=0: iterations are a whole number from 1 to 1000\n"},
      {{"--model=colour", "--iterations=-2", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --iterations=-2: iterations are a whole number from 1 to 1000\n"},
      {{"--model=colour", "--iterations=3x", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --iterations=3x: iterations are a whole number from 1 to 1000\n"},
      {{"--model=colour", "--iterations=99999999999999999999", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: malformed option --iterations=99999999999999999999: iterations are a whole "
       "number from 1 to 1000\n"},
      {{"--iterations=3", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: --iterations needs --model=colour\n"},
      {{"--model=colour", "--frobnicate", "image.bmp", "seeds.bmp", "r.bmp"},
       "Error: unknown option --frobnicate\n"},
      // An option error comes before the usage text.
      {{"--bogus"}, "Error: unknown option --bogus\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += arg + " ";
    SCOPED_TRACE(line);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, 1);
    // An option error goes to standard error alone; the usage text is not printed with it.
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, c.err);
    EXPECT_FALSE(fileExists(at("r.bmp")));
  }
  // With valid options but too few names: the usage text as ever.
  const Outcome usage = run({"--model=colour", "image.bmp", "seeds.bmp"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out, kUsage);
  EXPECT_EQ(usage.err, "");
}

// The colour model with the options in either order, "--" ending them; the
// grey model named explicitly is the default run.
TEST_F(ToolTest, ColourAndGreyModelsByOption) {
  writeExample();
  // The two colours are far enough apart for both models to give the same mask.
  const std::vector<std::string> expected = {"..####", "..####", "...###", "....##"};
  // A repeated --model is accepted, and --iterations may come before the model it needs.
  for (const auto& options : std::vector<std::vector<std::string>>{
           {"--model=colour"},
           {"--iterations=2", "--model=colour"},
           {"--model=grey", "--model=colour", "--"},
           {"--model=grey"}}) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> args = options;
    // Names go last, since option reading stops at the first argument that does not begin with
    // "--".
    for (const char* name : {"image.bmp", "seeds.bmp", "r.bmp"}) args.push_back(name);
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(maskRows("r.bmp"), expected);
  }
}

// A frame of background seeds is the colour model's rectangle start: no
// warning about missing object seeds, and the object found inside.
TEST_F(ToolTest, ColourModelTakesARectangleWithoutWarning) {
  // Ten by seven pixels, with the bright shape well inside the seeded frame.
  const std::vector<std::string> picture = {"..........", "..........", "...####...",
                                            "...#####..", "...####...", "..........",
                                            ".........."};
  writePicture("image.bmp", picture);
  // The frame is one pixel wide and there is no object seed anywhere.
  writeSeeds("seeds.bmp", {"bbbbbbbbbb", "b........b", "b........b", "b........b",
                           "b........b", "b........b", "bbbbbbbbbb"});
  const Outcome colour = run({"--model=colour", "image.bmp", "seeds.bmp", "r.bmp"});
  EXPECT_EQ(colour.status, 0);
  EXPECT_EQ(colour.err, "");
  // The mask must match the bright shape exactly, although none of its pixels is seeded.
  EXPECT_EQ(maskRows("r.bmp"), picture);
  // The same files under the grey model bring the warning, so its absence above belongs to the
  // colour model. The run still succeeds.
  const Outcome grey = run({"image.bmp", "seeds.bmp", "r.bmp"});
  EXPECT_EQ(grey.status, 0);
  EXPECT_EQ(grey.err, "Warning: the seed image marks no object pixels (red 255)\n");
}

}  // namespace
