// The labels of a cut and the two result images made from them: the mask
// (white object on black) and the composite (the input's colours on the
// object, black elsewhere).
#ifndef MIRTEL_SEGMENTATION_RESULT_IMAGES_H_
#define MIRTEL_SEGMENTATION_RESULT_IMAGES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "image/image.h"
#include "segmentation/energy.h"
#include "system/large_buffer.h"

// The labels of a cut: one bit per pixel, 1 on the object, in pixel index
// order. Word k holds pixels 64 k .. 64 k + 63, the lowest bit first.
class LabelBits {
 public:
  // width x height pixels, all background; false (and no pixels) when
  // memory cannot be had.
  bool reset(int32_t width, int32_t height);
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  bool empty() const { return words_.empty(); }
  bool object(size_t pixel) const { return (words_[pixel >> 6] >> (pixel & 63)) & 1; }
  uint64_t* words() { return words_.data(); }
  const uint64_t* words() const { return words_.data(); }

 private:
  int32_t width_ = 0;
  int32_t height_ = 0;
  LargeVector<uint64_t> words_;
};

// The labels of the minimised general energy: 1 where the label of the
// pixel's variable (pixelVariables) is 1. Empty without memory.
LabelBits energyLabels(const Energy* energy, int32_t width, int32_t height);

// New IMAGE_RGBA mask: all four channels 255 on the object, 0 elsewhere.
// Null without memory.
Image* makeMaskImage(const LabelBits& labels);

// New IMAGE_RGBA composite of `image` (three or four channels, the mask's
// size): its red, green and blue where the mask's channel 0 is exactly 255,
// else 0; alpha 255 everywhere.
Image* makeComposite(const Image* image, const Image* mask);

// The mask and the composite of `colour` (at least three channels, the
// labels' size) written row by row from the labels: the very files
// saveImage writes of makeMaskImage and makeComposite, with neither image
// ever made. Each returns saveImage's result code.
int saveMask(const std::string& name, const LabelBits& labels);
int saveComposite(const std::string& name, const Image* colour, const LabelBits& labels);

// Both files at once, on two threads.
struct ResultsSaved {
  int mask;
  int composite;
};
ResultsSaved saveResults(const std::string& maskName, const std::string& compositeName,
                         const Image* colour, const LabelBits& labels);

#endif  // MIRTEL_SEGMENTATION_RESULT_IMAGES_H_
