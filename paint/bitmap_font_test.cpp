/*
 * Compares rendered text with pictures written out in the source, after turning each picture into
 * lines of '#' and '.', so that a mismatch prints the glyphs themselves. It also holds the cell
 * sizes, the scaling and the fallback to '?' in place, and walks the visible characters' rows for
 * blanks and repeats.
 */
#include "paint/bitmap_font.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The picture as text, '#' on a glyph pixel.
std::string art(const TextPicture& picture) {
  std::string text;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      // Rows follow each other without padding: in a picture 12 wide, x 3 of row 2 is pixel 27.
      text += picture.pixels[size_t(y * picture.width + x)] == 255 ? '#' : '.';
    }
    text += '\n';
  }
  return text;
}

TEST(BitmapFont, GlyphsInCellsLineByLine) {
  EXPECT_EQ(art(renderText("L1", 1)),
            "............\n"
            "#.......#...\n"
            "#......##...\n"
            "#.......#...\n"
            "#.......#...\n"
            "#.......#...\n"
            "#.......#...\n"
            "#####..###..\n"
            "............\n"
            "............\n");
  // Descenders reach the cell's last two rows; the baseline stays.
  EXPECT_EQ(art(renderText("ag", 1)),
            "............\n"
            "............\n"
            "............\n"
            ".###...####.\n"
            "....#.#...#.\n"
            ".####.#...#.\n"
            "#...#.#...#.\n"
            ".####..####.\n"
            "..........#.\n"
            ".......###..\n");
  // The longer line sets the width, so the lone 'c' still gets a row two cells wide.
  const TextPicture twoLines = renderText("ab\nc", 1);
  EXPECT_EQ(twoLines.width, 2 * kCellWidth);
  EXPECT_EQ(twoLines.height, 2 * kCellHeight);
}

TEST(BitmapFont, ScaledPixelsAndUnknownCharacters) {
  const TextPicture one = renderText("?", 1);
  const TextPicture two = renderText("?", 2);
  ASSERT_EQ(two.width, 2 * one.width);
  ASSERT_EQ(two.height, 2 * one.height);
  for (int y = 0; y < two.height; ++y) {
    for (int x = 0; x < two.width; ++x) {
      // y / 2 is taken before the multiplication, so rows 4 and 5 both read row 2; multiplying
      // first would land mid-row for odd y.
      EXPECT_EQ(two.pixels[size_t(y * two.width + x)], one.pixels[size_t(y / 2 * one.width + x / 2)]);
    }
  }
  EXPECT_EQ(art(renderText("\x01", 1)), art(one));
  EXPECT_EQ(art(renderText("\xc3", 1)), art(one));
  // Every printable character but the space has a pixel; no two are alike.
  for (int c = 33; c < 127; ++c) {
    const uint8_t* rows = glyphRows(char(c));
    int lit = 0;
    for (int r = 0; r < kGlyphHeight; ++r) lit += rows[r] != 0;
    EXPECT_GT(lit, 0) << char(c);
    for (int d = 33; d < c; ++d) {
      // The length is given because a zero row would otherwise end the string early.
      EXPECT_NE(std::string(reinterpret_cast<const char*>(glyphRows(char(d))), kGlyphHeight),
                std::string(reinterpret_cast<const char*>(rows), kGlyphHeight))
          << char(c) << " " << char(d);
    }
  }
}

}  // namespace
