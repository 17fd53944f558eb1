#include "segmentation/result_images.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "image/image_io.h"
#include "parallel/parallel.h"
#include "segmentation/segmentation_energy.h"

bool LabelBits::reset(int32_t width, int32_t height) {
  words_.clear();
  width_ = height_ = 0;
  if (width < 0 || height < 0) return false;
  try {
    words_.assign((size_t(width) * size_t(height) + 63) / 64, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  width_ = width;
  height_ = height;
  return true;
}

LabelBits energyLabels(const Energy* energy, int32_t width, int32_t height) {
  LabelBits labels;
  if (!labels.reset(width, height)) return labels;
  const size_t n = size_t(width) * size_t(height);
  uint64_t* words = labels.words();
  for (size_t i = 0; i < n; ++i) {
    if (energy->labelOf(pixelVariables[i]) == 1) words[i >> 6] |= uint64_t(1) << (i & 63);
  }
  return labels;
}

Image* makeMaskImage(const LabelBits& labels) {
  Image* mask = createImage(IMAGE_RGBA, labels.width(), labels.height());
  if (mask == nullptr) return nullptr;
  const int64_t n = int64_t(labels.width()) * labels.height();
  // A word's 64 pixels at a time, four bytes each, parts of whole words on
  // every core.
  forEachPart(n, int64_t(1) << 18, 64, [&](int64_t first, int64_t end) {
    const uint64_t* words = labels.words();
    for (size_t w = size_t(first); w < size_t(end); w += 64) {
      const uint64_t bits = words[w >> 6];
      const size_t count = std::min<size_t>(64, size_t(end) - w);
      uint8_t* dst = mask->pixels + 4 * w;
      for (size_t j = 0; j < count; ++j) {
        const uint32_t v = 0u - uint32_t((bits >> j) & 1);
        std::memcpy(dst + 4 * j, &v, 4);
      }
    }
  });
  return mask;
}

Image* makeComposite(const Image* image, const Image* mask) {
  Image* composite = createImage(IMAGE_RGBA, mask->width, mask->height);
  if (composite == nullptr) return nullptr;
  const size_t n = size_t(mask->width) * size_t(mask->height);
  const size_t channels = size_t(image->channels);
  const uint8_t* in = image->pixels;
  const uint8_t* m = mask->pixels;
  uint8_t* dst = composite->pixels;
  for (size_t i = 0; i < n; ++i, in += channels, m += 4, dst += 4) {
    const bool object = m[0] == 255;
    dst[0] = object ? in[0] : 0;
    dst[1] = object ? in[1] : 0;
    dst[2] = object ? in[2] : 0;
    dst[3] = 255;
  }
  return composite;
}

int saveMask(const std::string& name, const LabelBits& labels) {
  const size_t width = size_t(labels.width());
  return saveImageRows(name.c_str(), labels.width(), labels.height(),
                       [&](int32_t line, uint8_t* rgb) {
                         size_t i = size_t(line) * width;
                         for (size_t x = 0; x < width; ++x, ++i, rgb += 3) {
                           const uint8_t v = labels.object(i) ? 255 : 0;
                           rgb[0] = rgb[1] = rgb[2] = v;
                         }
                       });
}

int saveComposite(const std::string& name, const Image* colour, const LabelBits& labels) {
  const size_t width = size_t(labels.width());
  const size_t channels = size_t(colour->channels);
  return saveImageRows(name.c_str(), labels.width(), labels.height(),
                       [&](int32_t line, uint8_t* rgb) {
                         size_t i = size_t(line) * width;
                         const uint8_t* in = colour->pixels + i * channels;
                         for (size_t x = 0; x < width; ++x, ++i, rgb += 3, in += channels) {
                           if (labels.object(i)) {
                             rgb[0] = in[0];
                             rgb[1] = in[1];
                             rgb[2] = in[2];
                           } else {
                             rgb[0] = rgb[1] = rgb[2] = 0;
                           }
                         }
                       });
}

ResultsSaved saveResults(const std::string& maskName, const std::string& compositeName,
                         const Image* colour, const LabelBits& labels) {
  ResultsSaved saved{0, 0};
  // Even on one core the two overlap: each file waits on its own writes
  // and its sync much of the time.
  runBoth([&] { saved.mask = saveMask(maskName, labels); },
          [&] { saved.composite = saveComposite(compositeName, colour, labels); });
  return saved;
}
