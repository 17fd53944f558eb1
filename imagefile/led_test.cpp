/*
 * Checks the LED reader through the library's probe, load and save calls. Fixture files are
 * compared with a BMP of the same picture and also loaded cut short, while small files joined from
 * a two-colour table and a pixel section are written to a temporary file to reach single parsing
 * rules. An expected load of -1 goes with a probe that already failed, which keeps header errors
 * apart from decode errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imagefile/imagefile.h"
#include "imagefile/test_util.h"

namespace {

using imagefile_test::expectSamePixels;
using imagefile_test::loadEveryTruncation;
using imagefile_test::loadPlanes;
using imagefile_test::Planes;
using imagefile_test::TempFile;
using imagefile_test::testdataPath;

std::string fixture(const std::string& name) { return testdataPath("led/" + name); }

// Written in the documented layout by make_led_fixtures.sh from pictures
// Pillow quantised; each has Pillow's 24-bit BMP of the same picture.
TEST(LedRead, FixturesLoadPixelExact) {
  struct Fixture {
    const char* name;
    int32_t colours;
  };
  for (const Fixture f : {Fixture{"pal16", 16}, Fixture{"pal4_reversed", 4},
                          Fixture{"pal200", 200}}) {
    const Planes actual = loadPlanes(fixture(std::string(f.name) + ".led"));
    const Planes expected = loadPlanes(fixture(std::string(f.name) + ".bmp"));
    ASSERT_EQ(actual.info, IMAGEFILE_OK) << f.name;
    ASSERT_EQ(actual.load, IMAGEFILE_OK) << f.name;
    ASSERT_EQ(expected.load, IMAGEFILE_OK) << f.name;
    EXPECT_EQ(actual.kind, IMAGE_KIND_MAPPED) << f.name;
    // The reader takes one off for the header's own '=', so 16 colours means 17 signs before the
    // '('.
    EXPECT_EQ(actual.colours, f.colours) << f.name;
    expectSamePixels(actual, expected, f.name);
  }
}

TEST(LedRead, EveryTruncationEndsWithAResultCode) {
  for (const char* name : {"pal16", "pal4_reversed"}) {
    // The closing ')' is not needed once the last index is read; a cut just
    // after the last digit still loads (its separator is the end of file).
    EXPECT_EQ(loadEveryTruncation(fixture(std::string(name) + ".led")), 2) << name;
  }
}

std::vector<uint8_t> text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Two colours, 2x1 (left pixel index 0, right index 1).
const char kTable[] = "LEDImage = IMAGE[\n0 = \"255 0 0\",\n1 = \"0 0 255\"]\n";

TEST(LedRead, NumbersAndTablesAreChecked) {
  struct Case {
    const char* what;
    std::string file;
    int info;
    int load;
  };
  const std::string table = kTable;
  // Digit count and value are separate limits: 00000000000 is zero but has eleven digits, while
  // 2147483648 has ten and is one above INT32_MAX. In the short-table case the reader groups
  // 0,255,0,1, then 0,0, and fails when its next number, the width 2, lies past the '('. Table
  // faults show only at load, as the probe just counts '=' signs.
  const Case cases[] = {
      {"well formed", table + "(2,1\n,0,1\n)", IMAGEFILE_OK, IMAGEFILE_OK},
      {"ten-digit index", table + "(2,1\n,0000000000,1\n)", IMAGEFILE_OK, IMAGEFILE_OK},
      {"eleven-digit index", table + "(2,1\n,00000000000,1\n)", IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR},
      {"index above INT32_MAX", table + "(2,1\n,2147483648,1\n)", IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR},
      {"width of eleven digits", table + "(00000000002,1\n,0,1\n)", IMAGEFILE_READ_ERROR, -1},
      {"no '('", table, IMAGEFILE_READ_ERROR, -1},
      {"pixels missing", table + "(2,1\n,0\n", IMAGEFILE_OK, IMAGEFILE_READ_ERROR},
      {"component above 255",
       "LEDImage = IMAGE[\n0 = \"256 0 0\",\n1 = \"0 0 255\"]\n(2,1\n,0,1\n)", IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR},
      {"entry index beyond the table",
       "LEDImage = IMAGE[\n0 = \"255 0 0\",\n2 = \"0 0 255\"]\n(2,1\n,0,1\n)", IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR},
      {"fewer table numbers than entries",
       "LEDImage = IMAGE[\n0 = \"255 0\",\n1 = \"0 0\"]\n(2,1\n,0,1\n)", IMAGEFILE_OK,
       IMAGEFILE_READ_ERROR},
      {"no '=' at all", "LED(2,1\n,0,1\n)", IMAGEFILE_READ_ERROR, -1},
      {"zero height", table + "(2,0\n)", IMAGEFILE_READ_ERROR, -1},
      {"more pixels than the file holds", table + "(20000,20000\n,0,1\n)", IMAGEFILE_READ_ERROR,
       -1},
      {"not LED", "LEX" + table.substr(3) + "(2,1\n,0,1\n)", IMAGEFILE_UNKNOWN, -1},
  };
  TempFile temp("case.led");
  for (const Case& c : cases) {
    temp.write(text(c.file));
    const Planes p = loadPlanes(temp.path());
    EXPECT_EQ(p.info, c.info) << c.what;
    EXPECT_EQ(p.load, c.load) << c.what;
    // Both loadable cases spell the same picture, red on the left and blue on the right, packed as
    // 0xRRGGBB.
    if (c.load == IMAGEFILE_OK) {
      EXPECT_EQ(p.colours, 2) << c.what;
      EXPECT_EQ(p.at(0, 0), 0xFF0000u) << c.what;
      EXPECT_EQ(p.at(1, 0), 0x0000FFu) << c.what;
    }
  }
}

TEST(LedRead, IndexBeyondTheTableIsBlackAndRowsGoTopFirst) {
  TempFile temp("rows.led");
  temp.write(text(std::string(kTable) + "(1,3\n,1\n,7\n,0\n)"));
  const Planes p = loadPlanes(temp.path());
  ASSERT_EQ(p.load, IMAGEFILE_OK);
  EXPECT_EQ(p.at(0, 2), 0x0000FFu);
  EXPECT_EQ(p.at(0, 1), 0u);
  EXPECT_EQ(p.at(0, 0), 0xFF0000u);
}

// The LED driver has null write functions, so even a valid 1x1 picture is refused.
TEST(LedWrite, IsRefused) {
  const uint8_t pixel[1] = {0};
  TempFile temp("out.led");
  EXPECT_EQ(saveRgbPlanes(1, 1, FORMAT_LED, pixel, pixel, pixel, temp.path().c_str()),
            IMAGEFILE_UNSUPPORTED);
}

}  // namespace
