/*
 * Checks makeOverlay on 5x4 pictures by turning its result back into text. colourImage supplies
 * the picture and maskOf the cut; classify then compares each overlay pixel with the source pixel
 * and the shared colours, so an expected result is a small drawing. Masks and drawings are written
 * top row first, while the seed planes list the bottom row first.
 */
#include "paint/overlay.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/test_images.h"
#include "paint/seed_painter.h"

namespace {

// 5x4 RGB image whose every pixel differs: (10 * index, 200 - index, 3 * index).
ImagePtr colourImage() {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 20; ++i) {
    // The last index, 19, gives (190, 181, 57), so no cast wraps. Green stays within 181 to 200
    // and its third within 60 to 66, which keeps plain, dimmed and marker colours apart in
    // classify.
    bytes.push_back(uint8_t(10 * i));
    bytes.push_back(uint8_t(200 - i));
    bytes.push_back(uint8_t(3 * i));
  }
  return makeTestImage(IMAGE_RGB, 5, 4, bytes);
}

// RGBA mask from a picture written top row first, 'X' for the object.
ImagePtr maskOf(const std::vector<std::string>& rows) {
  // The first row sets the width, so there must be one, and no later row may be shorter.
  const int32_t width = int32_t(rows[0].size()), height = int32_t(rows.size());
  ImagePtr mask(createImage(IMAGE_RGBA, width, height));
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      // Flips the rows: with height 4, y = 0 reads rows[3].
      const uint8_t v = rows[size_t(height - 1 - y)][size_t(x)] == 'X' ? 255 : 0;
      for (int c = 0; c < 4; ++c) mask->pixels[(x + width * y) * 4 + c] = v;
    }
  }
  return mask;
}

// What each pixel of the overlay shows, as a picture top row first:
// 'i' the image's colour, 'd' dimmed, '#' outline, 'o'/'b' seed colours.
std::string classify(const Image* overlay, const Image* image) {
  std::string text;
  for (int32_t y = overlay->height - 1; y >= 0; --y) {
    for (int32_t x = 0; x < overlay->width; ++x) {
      const int32_t index = x + overlay->width * y;
      const uint8_t* shown = overlay->pixels + 4 * index;
      const uint8_t* from = image->pixels + image->channels * index;
      // Alpha is checked here because the letters stand for colour only.
      EXPECT_EQ(shown[3], 255) << x << "," << y;
      const auto is = [&](uint8_t r, uint8_t g, uint8_t b) {
        return shown[0] == r && shown[1] == g && shown[2] == b;
      };
      // Stays '?' for an unexpected colour, which no expected drawing contains, so the comparison
      // fails.
      char c = '?';
      if (is(from[0], from[1], from[2])) {
        c = 'i';
      } else if (is(uint8_t(from[0] / 3), uint8_t(from[1] / 3), uint8_t(from[2] / 3))) {
        // The 3 is written out, so a changed dim fraction in the header fails here.
        c = 'd';
      } else if (is(kOutlineColour.r, kOutlineColour.g, kOutlineColour.b)) {
        c = '#';
      } else if (is(kObjectSeedColour.r, kObjectSeedColour.g, kObjectSeedColour.b)) {
        c = 'o';
      } else if (is(kBackgroundSeedColour.r, kBackgroundSeedColour.g, kBackgroundSeedColour.b)) {
        c = 'b';
      }
      text += c;
    }
    text += '\n';
  }
  return text;
}

TEST(Overlay, WithoutACutShowsTheImageAndTheSeeds) {
  ImagePtr image = colourImage();
  // The 7 is neither seed value, so its pixel must show the image.
  ImagePtr seeds = plane(5, 4, {0, 0, 0, 0, 128,  //
                                0, 255, 0, 0, 0,  //
                                0, 0, 7, 0, 0,    //
                                0, 0, 0, 0, 0});
  ImagePtr overlay(createImage(IMAGE_RGBA, 5, 4));
  makeOverlay(image.get(), seeds.get(), nullptr, overlay.get());
  EXPECT_EQ(classify(overlay.get(), image.get()),
            "iiiii\n"
            "iiiii\n"
            "ioiii\n"
            "iiiib\n");
}

TEST(Overlay, CutDimsTheBackgroundAndOutlinesTheObject) {
  ImagePtr image = colourImage();
  // The first block is two rows high, so each of its pixels touches background. In the second case
  // (3, 1) meets the background corner (4, 0) only diagonally and stays 'i'.
  const struct {
    const char* name;
    std::vector<std::string> mask;
    const char* shown;
  } cases[] = {
      {"block inside", {".....", ".XXX.", ".XXX.", "....."}, "ddddd\nd###d\nd###d\nddddd\n"},
      {"object with an inside",
       {"XXXXX", "XXXXX", "XXXXX", "XXXX."},
       // The image border is no background; only the corner pixel's neighbours are.
       "iiiii\niiiii\niiii#\niii#d\n"},
      {"all background", {".....", ".....", ".....", "....."}, "ddddd\nddddd\nddddd\nddddd\n"},
      {"single pixel", {".....", "..X..", ".....", "....."}, "ddddd\ndd#dd\nddddd\nddddd\n"},
  };
  ImagePtr noSeeds = plane(5, 4, std::vector<uint8_t>(20, 0));
  for (const auto& c : cases) {
    ImagePtr mask = maskOf(c.mask);
    ImagePtr overlay(createImage(IMAGE_RGBA, 5, 4));
    makeOverlay(image.get(), noSeeds.get(), mask.get(), overlay.get());
    EXPECT_EQ(classify(overlay.get(), image.get()), c.shown) << c.name;
  }
}

TEST(Overlay, SeedsStayVisibleOverTheCut) {
  ImagePtr image = colourImage();
  ImagePtr mask = maskOf({".....", ".XXX.", ".XXX.", "....."});
  // Rows from the bottom: a background seed on the dimmed part, an object
  // seed on the outline.
  ImagePtr seeds = plane(5, 4, {128, 0, 0, 0, 0,  //
                                0, 255, 0, 0, 0,  //
                                0, 0, 0, 0, 0,    //
                                0, 0, 0, 0, 0});
  ImagePtr overlay(createImage(IMAGE_RGBA, 5, 4));
  makeOverlay(image.get(), seeds.get(), mask.get(), overlay.get());
  // The seed at (1, 1) replaces only its own '#'; (2, 1) keeps its outline, which depends on the
  // mask and not on seeds nearby.
  EXPECT_EQ(classify(overlay.get(), image.get()), "ddddd\nd###d\ndo##d\nbdddd\n");
}

}  // namespace
