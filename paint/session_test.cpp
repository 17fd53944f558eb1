/*
 * Checks, without a window, the command line and the PaintSession built from its settings: names
 * and numbers derived from arguments, opening, painting a stroke, cutting, saving and the title.
 * The session tests share a fixture with a temporary folder, so results land there while the
 * example image is read from the source tree. The central test paints between two cuts and saves,
 * then runs runSegmentation on the seed file just written and expects identical mask and composite
 * files. Error texts are compared whole, newlines included, so a changed wording or order of lines
 * fails here.
 */
#include "paint/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "image/image_io.h"
#include "image/test_images.h"
#include "segmentation/run.h"
#include "testsupport/child_process.h"
#include "testsupport/png_writer.h"
#include "testsupport/test_files.h"

namespace {

// The tests count on this image being 160x120: the pixel loops, the size error line and the stroke
// positions below carry those numbers.
const std::string kExample = std::string(MIRTEL_SOURCE_DIR) + "/examples/example.bmp";
const std::string kExampleSeeds = std::string(MIRTEL_SOURCE_DIR) + "/examples/example_seeds.bmp";

// gtest constructs a new fixture object for each test, so files left by one test are not seen by
// another. Cases looped over inside one test do share the folder.
class Folder : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no test goes on with paths built
  // from an empty folder name.
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  std::string at(const std::string& name) const { return folder_.at(name); }

  // Lambda and sigma are given explicitly, so the model's defaults play no part in these tests.
  // The composite name is spelled out because these settings do not pass through
  // parsePaintCommandLine.
  PaintSettings settingsIn(const std::string& seeds, double lambda = 1.0, double sigma = 1.0) {
    PaintSettings settings;
    settings.imageName = kExample;
    settings.seedName = seeds;
    settings.resultName = at("mask.bmp");
    settings.compositeName = at("comb_mask.bmp");
    settings.lambda = lambda;
    settings.sigma = sigma;
    return settings;
  }

  testsupport::TempFolder folder_;
};

// Only a dot in the last path component counts: the one in "a/b.c/photo" must not shorten the
// name. "photo." loses an empty extension, and "dir/.hidden.bmp" loses ".bmp" but keeps its
// leading dot.
TEST(FileStem, DropsTheFolderAndTheLastExtension) {
  const struct {
    const char* path;
    const char* stem;
  } cases[] = {
      {"pics/photo.jpg", "photo"}, {"photo.jpg", "photo"},   {"photo", "photo"},
      {"a/b.c/photo", "photo"},    {"x.tar.gz", "x.tar"},    {".hidden", ".hidden"},
      {"dir/.hidden.bmp", ".hidden"}, {"photo.", "photo"},   {"/abs/p.q", "p"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileStem(c.path), c.stem) << c.path;
}

// "comb" goes in front of the whole result path, not of its file name, so "out/r.bmp" gives
// "combout/r.bmp". A number is read as far as it goes ("2.5x" is 2.5), text without one counts as
// a given 1, and an argument after sigma is ignored.
TEST(PaintCommandLine, DefaultsFollowTheImagesName) {
  const struct {
    std::vector<const char*> args;
    const char *seeds, *result, *composite;
    std::optional<double> lambda, sigma;  // none: the model's default
  } cases[] = {
      {{"pics/photo.jpg"}, "photo_seeds.bmp", "photo_mask.bmp", "combphoto_mask.bmp", {}, {}},
      {{"p.bmp", "s.bmp"}, "s.bmp", "p_mask.bmp", "combp_mask.bmp", {}, {}},
      {{"p.bmp", "s.bmp", "out/r.bmp"}, "s.bmp", "out/r.bmp", "combout/r.bmp", {}, {}},
      {{"p.bmp", "s.bmp", "r.bmp", "3"}, "s.bmp", "r.bmp", "combr.bmp", 3, {}},
      {{"p.bmp", "s.bmp", "r.bmp", "2.5x", "0.5"}, "s.bmp", "r.bmp", "combr.bmp", 2.5, 0.5},
      {{"p.bmp", "s.bmp", "r.bmp", "abc", "abc", "extra"}, "s.bmp", "r.bmp", "combr.bmp", 1, 1},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"mirtel-paint"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PaintSettings settings;
    ASSERT_TRUE(parsePaintCommandLine(int(argv.size()), argv.data(), &settings)) << c.args[0];
    EXPECT_EQ(settings.imageName, c.args[0]);
    EXPECT_EQ(settings.seedName, c.seeds);
    EXPECT_EQ(settings.resultName, c.result);
    EXPECT_EQ(settings.compositeName, c.composite);
    // Comparing the optionals also tells "not given" from a value: an empty one is unequal to one
    // that holds 1.
    EXPECT_EQ(settings.lambda, c.lambda);
    EXPECT_EQ(settings.sigma, c.sigma);
  }
}

// False with an empty error means that the usage text is due; false with a line means a bad
// option. A caller tells the two apart by the text alone, so it must stay empty here, even when
// valid options come before the missing image.
TEST(PaintCommandLine, UsageWithoutAnImageOrForAQuestionMark) {
  PaintSettings settings;
  std::string error;
  const char* none[] = {"mirtel-paint"};
  EXPECT_FALSE(parsePaintCommandLine(1, none, &settings, &error));
  EXPECT_EQ(error, "");
  const char* question[] = {"mirtel-paint", "?", "s.bmp"};
  EXPECT_FALSE(parsePaintCommandLine(3, question, &settings, &error));
  EXPECT_EQ(error, "");
  const char* onlyOptions[] = {"mirtel-paint", "--model=colour", "--"};
  EXPECT_FALSE(parsePaintCommandLine(3, onlyOptions, &settings, &error));
  EXPECT_EQ(error, "");
}

// A repeated option takes its last value, and "--" lets an image name begin with dashes. An option
// value outside the known ones is refused with a line that quotes the argument as typed.
TEST(PaintCommandLine, TheModelOptionAsTheToolTakesIt) {
  const struct {
    std::vector<const char*> args;
    bool parsed;
    RegionModel model;
    const char* image;
    const char* error;
  } cases[] = {
      {{"p.bmp"}, true, RegionModel::GREY, "p.bmp", ""},
      {{"--model=colour", "p.bmp", "s.bmp"}, true, RegionModel::COLOUR, "p.bmp", ""},
      {{"--model=colour", "--model=grey", "p.bmp"}, true, RegionModel::GREY, "p.bmp", ""},
      {{"--model=colour", "--", "--odd.bmp"}, true, RegionModel::COLOUR, "--odd.bmp", ""},
      {{"--model=color", "p.bmp"}, false, RegionModel::GREY, "",
       "Error: malformed option --model=color: the model is grey or colour\n"},
      {{"--view=outline", "p.bmp"}, false, RegionModel::GREY, "",
       "Error: unknown option --view=outline\n"},
  };
  for (const auto& c : cases) {
    std::vector<const char*> argv = {"mirtel-paint"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PaintSettings settings;
    std::string error;
    EXPECT_EQ(parsePaintCommandLine(int(argv.size()), argv.data(), &settings, &error), c.parsed)
        << c.args[0];
    EXPECT_EQ(error, c.error) << c.args[0];
    // The rows that fail carry only filler for the model and the image, so just the result and the
    // error line are compared for them.
    if (!c.parsed) continue;
    EXPECT_EQ(settings.model, c.model) << c.args[0];
    EXPECT_EQ(settings.imageName, c.image) << c.args[0];
  }
}

TEST_F(Folder, OpenFailsWithTheToolsLines) {
  const std::string text = at("text.bmp");
  // The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
  // before open reads it.
  std::ofstream(text) << "not an image";
  const std::string small = at("small.bmp");
  {
    // A readable image of the wrong size, so that the size check alone can refuse it. Its 3 x 2
    // pixels of 4 bytes are the 24 bytes filled below.
    ImagePtr image(createImage(IMAGE_RGBA, 3, 2));
    std::fill(image->pixels, image->pixels + 24, uint8_t(0));
    ASSERT_EQ(saveImage(small.c_str(), image.get()), 0);
  }
  // "s.bmp" is never created, and an absent seed file is no error, so the rows naming it can fail
  // only for their image or number.
  const struct {
    const char* name;
    std::string image, seeds;
    double lambda, sigma;
    std::string line;
  } cases[] = {
      {"missing image", at("none.bmp"), at("s.bmp"), 1, 1,
       "Error: " + at("none.bmp") + ": no such file\n"},
      {"image not an image", text, at("s.bmp"), 1, 1,
       "Error: " + text + ": not an image in a format this tool reads\n"},
      {"seeds not an image", kExample, text, 1, 1,
       "Error: " + text + ": not an image in a format this tool reads\n"},
      {"seeds of another size", kExample, small, 1, 1,
       "Error: the seed image is 3x2 but the image is 160x120\n"},
      {"lambda not a number", kExample, at("s.bmp"), NAN, 1, "Error: lambda is not a finite number\n"},
      {"sigma infinite", kExample, at("s.bmp"), 1, INFINITY, "Error: sigma is not a finite number\n"},
  };
  for (const auto& c : cases) {
    PaintSettings settings = settingsIn(c.seeds, c.lambda, c.sigma);
    settings.imageName = c.image;
    // A new session for each row, so that nothing from a failed open carries over to the next.
    PaintSession session;
    std::string error;
    EXPECT_FALSE(session.open(settings, &error)) << c.name;
    EXPECT_EQ(error, c.line) << c.name;
  }
}

TEST_F(Folder, StartingSeedsComeFromAnExistingFileOnly) {
  PaintSession empty;
  std::string error;
  ASSERT_TRUE(empty.open(settingsIn(at("new_seeds.bmp")), &error)) << error;
  const Image* plane = empty.painter().plane();
  // The sizes are asserted first because the comparison below reads 160 * 120 bytes from the
  // plane.
  ASSERT_EQ(plane->width, 160);
  ASSERT_EQ(plane->height, 120);
  EXPECT_EQ(std::vector<uint8_t>(plane->pixels, plane->pixels + 160 * 120),
            std::vector<uint8_t>(160 * 120, kNoSeed));
  // Opening must leave the painter's revision equal to the saved one, or a session nobody has
  // painted in would count as unsaved.
  EXPECT_FALSE(empty.unsaved());

  PaintSession loaded;
  ASSERT_TRUE(loaded.open(settingsIn(kExampleSeeds), &error)) << error;
  ImagePtr file(loadImage(kExampleSeeds.c_str()));
  ImagePtr red(extractChannel(file.get(), 0));
  int objectSeeds = 0, backgroundSeeds = 0;
  for (int i = 0; i < 160 * 120; ++i) {
    const uint8_t v = red->pixels[i];
    // Red values 255 and 128 are kept as they are; another one, say 200, must arrive as 0.
    EXPECT_EQ(loaded.painter().plane()->pixels[i], v == 255 || v == 128 ? v : 0) << i;
    objectSeeds += v == 255;
    backgroundSeeds += v == 128;
  }
  // Without these two checks a seed file with no marks at all would pass the loop above.
  EXPECT_GT(objectSeeds, 0);
  EXPECT_GT(backgroundSeeds, 0);
}

TEST_F(Folder, APngImageWithPngSeedsOpensAsTheBmps) {
  // The example as an interlaced RGB PNG, its seeds as a palette PNG; the
  // seed file is written back as BMP whatever its name says.
  auto writePng = [&](const std::string& from, const std::string& to, bool interlaced) {
    // ASSERT_NE leaves only the lambda, not the test; the opens and comparisons below then fail
    // for want of the file.
    ImagePtr image(loadImage(from.c_str()));
    ASSERT_NE(image, nullptr);
    const std::vector<uint8_t> png =
        testsupport::pngOfRgba(image->width, image->height, image->pixels, interlaced);
    std::ofstream(to, std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  };
  writePng(kExample, at("photo.png"), true);
  writePng(kExampleSeeds, at("photo_seeds.png"), false);
  PaintSession bmp, png;
  std::string error;
  ASSERT_TRUE(bmp.open(settingsIn(kExampleSeeds), &error)) << error;
  PaintSettings settings = settingsIn(at("photo_seeds.png"));
  settings.imageName = at("photo.png");
  ASSERT_TRUE(png.open(settings, &error)) << error;
  const Image* a = bmp.image();
  const Image* b = png.image();
  // The sizes must agree before the pixels are compared, since n comes from the first image and is
  // used to read both.
  ASSERT_EQ(b->width, a->width);
  ASSERT_EQ(b->height, a->height);
  const size_t n = size_t(a->width) * size_t(a->height);
  EXPECT_EQ(std::vector<uint8_t>(b->pixels, b->pixels + 4 * n),
            std::vector<uint8_t>(a->pixels, a->pixels + 4 * n));
  EXPECT_EQ(std::vector<uint8_t>(png.painter().plane()->pixels, png.painter().plane()->pixels + n),
            std::vector<uint8_t>(bmp.painter().plane()->pixels, bmp.painter().plane()->pixels + n));
  // The stroke makes the seeds differ from the file before save writes over the PNG they came
  // from.
  png.painter().beginStroke(kBackgroundSeed, 20.5, 60.5);
  png.painter().extendStroke(30.5, 100.5);
  ASSERT_TRUE(png.painter().endStroke());
  ASSERT_TRUE(png.save(&error)) << error;
  // A BMP file starts with the letters "BM", which the PNG that had this name did not.
  EXPECT_EQ(testsupport::readText(at("photo_seeds.png")).substr(0, 2), "BM");
}

TEST_F(Folder, WritesWhatTheToolWritesForTheSameSeeds) {
  // Cut, paint, cut again (resumed), change lambda, then write: the files
  // must be the tool's for the written seed file.
  const struct {
    const char* name;
    double lambda, sigma;
  } cases[] = {{"defaults", 1, 1}, {"other settings", 4, 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string seedFile = at("seeds.bmp");
    // The session saves over its seed file, so it works on a copy and the example stays as it is.
    // Copying again for the second case also removes the first case's stroke.
    ASSERT_EQ(std::system(("cp '" + kExampleSeeds + "' '" + seedFile + "'").c_str()), 0);
    PaintSession session;
    std::string error;
    // Opened with lambda 1 in both cases, so that the later setLambda is a real change in the
    // second one.
    ASSERT_TRUE(session.open(settingsIn(seedFile, 1, c.sigma), &error)) << error;
    ASSERT_TRUE(session.cut(&error)) << error;
    EXPECT_FALSE(session.lastCutResumed());
    EXPECT_TRUE(session.cutIsCurrent());
    SeedPainter& painter = session.painter();
    painter.beginStroke(kBackgroundSeed, 20.5, 60.5);
    painter.extendStroke(30.5, 100.5);
    ASSERT_TRUE(painter.endStroke());
    EXPECT_TRUE(session.unsaved());
    // A stroke moves the painter's revision past the one the labels were cut from, which makes the
    // cut stale.
    EXPECT_FALSE(session.cutIsCurrent());
    ASSERT_TRUE(session.cut(&error)) << error;
    EXPECT_TRUE(session.lastCutResumed());
    session.setLambda(c.lambda);
    // Setting lambda to the value it already has keeps the cut current. With 4 it becomes stale,
    // and save has to cut again before it writes the mask.
    EXPECT_EQ(session.cutIsCurrent(), c.lambda == 1);
    ASSERT_TRUE(session.save(&error)) << error;
    EXPECT_FALSE(session.unsaved());
    EXPECT_TRUE(session.cutIsCurrent());

    ImagePtr written(loadImage(seedFile.c_str()));
    ASSERT_NE(written, nullptr);
    for (int i = 0; i < 160 * 120; ++i) {
      // The seed value is stored in the red channel, with green and blue at 0.
      ASSERT_EQ(written->pixels[4 * i], painter.plane()->pixels[i]) << i;
      ASSERT_EQ(written->pixels[4 * i + 1], 0) << i;
      ASSERT_EQ(written->pixels[4 * i + 2], 0) << i;
    }

    // The tool starts from the written file and cuts from scratch, so equal results show both that
    // the seeds were stored faithfully and that a resumed cut ends in the same labels as a fresh
    // one.
    RunSettings run;
    run.imageName = kExample;
    run.seedName = seedFile;
    run.resultName = at("tool.bmp");
    run.compositeName = at("combtool.bmp");
    run.lambda = c.lambda;
    run.sigma = c.sigma;
    ASSERT_EQ(runSegmentation(run, stdout, stderr), 0);
    const std::string toolMask = testsupport::readText(run.resultName);
    // Two files that both read as empty would otherwise pass as equal.
    ASSERT_FALSE(toolMask.empty());
    EXPECT_EQ(testsupport::readText(at("mask.bmp")), toolMask);
    EXPECT_EQ(testsupport::readText(at("comb_mask.bmp")), testsupport::readText(run.compositeName));
  }
}

// The three names point into folders that do not exist. One failed write must not stop the next,
// so the lines come in the order seeds, mask, composite.
TEST_F(Folder, FailedWritesAreReportedLineByLine) {
  PaintSession session;
  std::string error;
  PaintSettings settings = settingsIn(at("no/such/seeds.bmp"));
  settings.resultName = at("no/mask.bmp");
  settings.compositeName = at("comb/mask.bmp");
  ASSERT_TRUE(session.open(settings, &error)) << error;
  session.painter().beginStroke(kObjectSeed, 80.5, 60.5);
  session.painter().endStroke();
  EXPECT_FALSE(session.save(&error));
  EXPECT_EQ(error, "Error: cannot write " + settings.seedName + "\nError: cannot write " +
                       settings.resultName + "\nError: cannot write " + settings.compositeName +
                       "\n");
  // A failed write must not record the seeds as saved, or the title would lose its star while the
  // strokes exist only in memory.
  EXPECT_TRUE(session.unsaved());
}

TEST_F(Folder, FailedCutKeepsTheSeedFileAndNamesTheReason) {
  PaintSession session;
  std::string error;
  // 1e300 is finite, so open accepts it; only the cut finds that the costs do not fit.
  ASSERT_TRUE(session.open(settingsIn(at("seeds.bmp"), 1e300), &error)) << error;
  session.painter().beginStroke(kObjectSeed, 80.5, 60.5);
  session.painter().endStroke();
  const char kTooLarge[] = "Error: lambda is too large: a region cost leaves the 32-bit range\n";
  EXPECT_FALSE(session.cut(&error));
  EXPECT_EQ(error, kTooLarge);
  EXPECT_TRUE(session.labels().empty());
  // The title takes the tool's line without its "Error: " prefix and newline. The star is there
  // because the stroke has not been written yet.
  EXPECT_EQ(session.title(),
            "mirtel-paint example.bmp - grey model, lambda 1e+300, sigma 1, brush 3, cut failed: lambda is too "
            "large: a region cost leaves the 32-bit range *");
  EXPECT_FALSE(session.save(&error));
  // One line only: after a failed cut the mask and the composite are not attempted and add no
  // lines of their own.
  EXPECT_EQ(error, kTooLarge);
  struct stat info;
  // stat returns 0 when the file exists: the seeds were written despite the failed cut, the mask
  // was not.
  EXPECT_EQ(stat(at("seeds.bmp").c_str(), &info), 0);
  EXPECT_NE(stat(at("mask.bmp").c_str(), &info), 0);
}

TEST_F(Folder, TitleNamesImageSettingsBrushAndCutTime) {
  PaintSession session;
  std::string error;
  ASSERT_TRUE(session.open(settingsIn(at("seeds.bmp"), 2, 0.5), &error)) << error;
  // Before the first cut the title has no cut part, and with no stroke made it has no star.
  EXPECT_EQ(session.title(), "mirtel-paint example.bmp - grey model, lambda 2, sigma 0.5, brush 3");
  session.painter().setRadius(7);
  session.painter().beginStroke(kObjectSeed, 80.5, 60.5);
  // A press without a move already marks seeds, and object seeds alone are enough for a cut.
  session.painter().endStroke();
  ASSERT_TRUE(session.cut(&error)) << error;
  const std::string title = session.title();
  const std::string start = "mirtel-paint example.bmp - grey model, lambda 2, sigma 0.5, brush 7, cut ";
  // Fatal on a mismatch, because the offsets below are counted from the length of this start.
  ASSERT_EQ(title.substr(0, start.size()), start);
  EXPECT_EQ(title.substr(title.size() - 5), " ms *");
  char time[32];
  // The time differs from run to run, so the text between the start and the five characters of "
  // ms *" is compared with the session's own figure, rounded to whole milliseconds: 12.6 reads
  // "13".
  std::snprintf(time, sizeof time, "%.0f", session.lastCutMilliseconds());
  EXPECT_EQ(title.substr(start.size(), title.size() - 5 - start.size()), time);
}

}  // namespace
