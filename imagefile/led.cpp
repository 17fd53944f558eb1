// LED, the library's own text format (format 7 of the list). Read only:
// the format holds mapped images and the library writes RGB.
//
//   LEDImage = IMAGE[
//   0 = "r g b",
//   1 = "r g b"
//   ]
//   (width,height
//   ,i,i,i...        one line per row, top row first
//   )
//
// A number is a run of decimal digits; every other character separates
// numbers. A run of more than ten digits, or a value above INT32_MAX, is
// malformed (IMAGEFILE_READ_ERROR). The colour count is the number of '=' before the first
// '(' less one (the header's own). The table is read from the start of
// the file as groups of four numbers (index, red, green, blue), which must
// all come before that '('. Each entry goes to the position its index
// names; an index beyond the table, or a component above 255, is malformed
// (IMAGEFILE_READ_ERROR); entries the file never names stay black. Width and height are the
// first two numbers after the '('; the pixel indices follow.
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr int kMaxDigits = 10;

class LedReader : public FormatReader {
 public:
  explicit LedReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t magic[3];
    if (!file_->read(magic, 3)) return IMAGEFILE_UNKNOWN;
    if (magic[0] != 'L' || magic[1] != 'E' || magic[2] != 'D') return IMAGEFILE_UNKNOWN;
    int64_t equals = 0;
    for (;;) {
      const int c = file_->getByte();
      if (c < 0) return IMAGEFILE_READ_ERROR;  // no '(': no image
      if (c == '(') break;
      if (c == '=') ++equals;
    }
    tableEnd_ = file_->tell() - 1;
    // Every entry takes more than one byte of the file, so the count is
    // bounded by the file's size before anything is allocated.
    if (equals < 1 || uint64_t(equals) > file_->size()) return IMAGEFILE_READ_ERROR;
    colours_ = int32_t(equals - 1);
    int64_t width = 0, height = 0;
    if (nextNumber(&width) != kNumber || nextNumber(&height) != kNumber) {
      return IMAGEFILE_READ_ERROR;
    }
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    // Every index takes a digit and a separator: a picture larger than the
    // rest of the file cannot be complete, and its row is not allocated.
    if (uint64_t(width) * uint64_t(height) > file_->remaining()) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    header->width = width_;
    header->height = height_;
    header->kind = IMAGE_KIND_MAPPED;
    header->colours = colours_;
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    const uint64_t pixelStart = file_->tell();
    if (!readTable(sink)) return IMAGEFILE_READ_ERROR;
    if (!file_->seek(pixelStart)) return IMAGEFILE_READ_ERROR;
    std::vector<uint32_t> row(static_cast<size_t>(width_));
    for (int32_t k = 0; k < height_; ++k) {
      for (uint32_t& index : row) {
        int64_t value = 0;
        if (nextNumber(&value) != kNumber) return IMAGEFILE_READ_ERROR;
        index = uint32_t(value);
      }
      sink->putIndexLine32(height_ - 1 - k, row.data());  // top row first
    }
    return IMAGEFILE_OK;
  }

 private:
  enum Token { kNumber, kEnd, kMalformed };

  // Next number from the current position: skips separators, reads one run
  // of digits.
  Token nextNumber(int64_t* value) {
    int c = file_->getByte();
    while (c >= 0 && (c < '0' || c > '9')) c = file_->getByte();
    if (c < 0) return kEnd;
    int64_t v = 0;
    int digits = 0;
    while (c >= '0' && c <= '9') {
      if (++digits > kMaxDigits) return kMalformed;
      v = v * 10 + (c - '0');
      c = file_->getByte();
    }
    if (v > INT32_MAX) return kMalformed;
    numberEnd_ = c < 0 ? file_->tell() : file_->tell() - 1;  // the separator was read
    *value = v;
    return kNumber;
  }

  bool readTable(PlaneSink* sink) {
    std::vector<Rgb> table(size_t(colours_), Rgb{0, 0, 0});
    if (!file_->seek(0)) return false;
    for (int32_t i = 0; i < colours_; ++i) {
      int64_t v[4];
      for (int64_t& n : v) {
        if (nextNumber(&n) != kNumber || numberEnd_ > tableEnd_) return false;
      }
      if (v[0] >= colours_ || v[1] > 255 || v[2] > 255 || v[3] > 255) return false;
      table[size_t(v[0])] = Rgb{uint8_t(v[1]), uint8_t(v[2]), uint8_t(v[3])};
    }
    sink->setPalette(table);
    return true;
  }

  InputFile* file_;
  uint64_t tableEnd_ = 0;   // offset of the first '('
  uint64_t numberEnd_ = 0;  // offset just past the last number read
  int32_t colours_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
};

std::unique_ptr<FormatReader> newLedReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new LedReader(file));
}

}  // namespace

const FormatDriver& ledDriver() {
  static const FormatDriver driver{"LED", newLedReader, nullptr, nullptr, false};
  return driver;
}

}  // namespace imagefile
