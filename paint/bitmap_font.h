// A small bitmap font for the window's text: 5x7 glyphs for printable
// ASCII with two rows below for descenders, drawn in cells of 6x10 pixels
// (a column and a row between them).
#ifndef MIRTEL_PAINT_BITMAP_FONT_H_
#define MIRTEL_PAINT_BITMAP_FONT_H_

#include <cstdint>
#include <string>
#include <vector>

constexpr int kGlyphWidth = 5;
constexpr int kGlyphHeight = 9;
constexpr int kCellWidth = 6;
constexpr int kCellHeight = 10;

// The glyph's rows from the top, bit 4 the leftmost pixel; characters
// outside printable ASCII show as '?'.
const uint8_t* glyphRows(char c);

// The text as a one-channel picture, `scale` pixels per font pixel, rows
// from the top: 255 on a glyph pixel, 0 elsewhere. Lines break at '\n'.
struct TextPicture {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};
TextPicture renderText(const std::string& text, int scale);

#endif  // MIRTEL_PAINT_BITMAP_FONT_H_
