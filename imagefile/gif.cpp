// GIF (87a and 89a), format 2 of the list. Read only: the format holds
// mapped images and the library writes RGB.
//
// Only the first image of the file is read, with its local colour table
// when it has one, else the global table. Its size is the image's own (not
// the logical screen's). A file with neither table gets a grey ramp of
// 2^(minimum code size) entries. LZW minimum code sizes other than 1, 4 and
// 8 answer IMAGEFILE_UNSUPPORTED. A code beyond the string table, or data
// that ends before the last pixel, is malformed (IMAGEFILE_READ_ERROR).
// Interlaced rows are put in picture order.
#include <vector>

#include "imagefile/format.h"

namespace imagefile {
namespace {

constexpr int kMaxCodes = 4096;

class GifReader : public FormatReader {
 public:
  explicit GifReader(InputFile* file) : file_(file) {}

  ImageFileResult readHeader(ImageHeader* header) override {
    uint8_t magic[3];
    if (!file_->read(magic, 3)) return IMAGEFILE_UNKNOWN;
    if (magic[0] != 'G' || magic[1] != 'I' || magic[2] != 'F') return IMAGEFILE_UNKNOWN;
    uint8_t screen[10];  // version, screen width/height, flags, background, aspect
    if (!file_->read(screen, sizeof screen)) return IMAGEFILE_READ_ERROR;
    if ((screen[7] & 0x80) != 0 && !readTable(&global_, screen[7] & 7)) {
      return IMAGEFILE_READ_ERROR;
    }
    // Skip extensions up to the first image descriptor.
    for (;;) {
      const int block = file_->getByte();
      if (block == 0x2C) break;
      if (block != 0x21) return IMAGEFILE_READ_ERROR;  // trailer or garbage: no image
      if (file_->getByte() < 0 || !skipSubBlocks()) return IMAGEFILE_READ_ERROR;
    }
    uint8_t descriptor[9];  // left, top, width, height, flags
    if (!file_->read(descriptor, sizeof descriptor)) return IMAGEFILE_READ_ERROR;
    const int64_t width = descriptor[4] | (descriptor[5] << 8);
    const int64_t height = descriptor[6] | (descriptor[7] << 8);
    if (!checkSize(width, height)) return IMAGEFILE_READ_ERROR;
    width_ = int32_t(width);
    height_ = int32_t(height);
    interlaced_ = (descriptor[8] & 0x40) != 0;
    if ((descriptor[8] & 0x80) != 0) {
      if (!readTable(&local_, descriptor[8] & 7)) return IMAGEFILE_READ_ERROR;
      table_ = &local_;
    } else if (!global_.empty()) {
      table_ = &global_;
    }
    const int codeSize = file_->getByte();
    if (codeSize < 0) return IMAGEFILE_READ_ERROR;
    minCodeSize_ = codeSize;
    header->width = width_;
    header->height = height_;
    header->kind = IMAGE_KIND_MAPPED;
    if (table_ == nullptr) {
      header->colours = codeSize <= 8 ? 1 << codeSize : 0;
    } else {
      header->colours = int32_t(table_->size());
    }
    if (codeSize != 1 && codeSize != 4 && codeSize != 8) {
      return refuse(IMAGEFILE_UNSUPPORTED,
                    formatText("GIF with an LZW code size of %d is not supported", codeSize));
    }
    return IMAGEFILE_OK;
  }

  ImageFileResult decode(PlaneSink* sink) override {
    sink->setPalette(table_ != nullptr ? *table_ : greyRamp(1 << minCodeSize_));
    rows_ = RowOrder(height_, interlaced_);
    row_.assign(size_t(width_), 0);
    return decodeLzw(sink) ? IMAGEFILE_OK : IMAGEFILE_READ_ERROR;
  }

 private:
  // Stored row k to its picture row (0 = top) for plain and interlaced files.
  class RowOrder {
   public:
    RowOrder() = default;
    RowOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    // Picture row of the next stored row, or -1 when every row is done.
    int32_t next() {
      if (!interlaced_) return stored_ < height_ ? stored_++ : -1;
      static const int32_t kStart[4] = {0, 4, 2, 1};
      static const int32_t kStep[4] = {8, 8, 4, 2};
      while (pass_ < 4) {
        if (row_ < 0) row_ = kStart[pass_];
        if (row_ < height_) {
          const int32_t r = row_;
          row_ += kStep[pass_];
          return r;
        }
        ++pass_;
        row_ = -1;
      }
      return -1;
    }

   private:
    int32_t height_ = 0;
    bool interlaced_ = false;
    int32_t stored_ = 0;
    int pass_ = 0;
    int32_t row_ = -1;
  };

  bool readTable(std::vector<Rgb>* table, int sizeBits) {
    const size_t n = size_t(2) << sizeBits;
    table->resize(n);
    for (Rgb& entry : *table) {
      uint8_t rgb[3];
      if (!file_->read(rgb, 3)) return false;
      entry = Rgb{rgb[0], rgb[1], rgb[2]};
    }
    return true;
  }

  bool skipSubBlocks() {
    for (;;) {
      const int size = file_->getByte();
      if (size < 0) return false;
      if (size == 0) return true;
      if (!file_->skip(uint64_t(size))) return false;
    }
  }

  // Next byte of the image's data sub-blocks; -1 at their end or the file's.
  int nextDataByte() {
    if (blockLeft_ == 0) {
      if (blocksDone_) return -1;
      const int size = file_->getByte();
      if (size <= 0) {
        blocksDone_ = true;
        return -1;
      }
      blockLeft_ = size;
    }
    --blockLeft_;
    return file_->getByte();
  }

  // Next code of `bits` bits, least significant bit first; -1 when the data ends.
  int nextCode(int bits) {
    while (bitCount_ < bits) {
      const int byte = nextDataByte();
      if (byte < 0) return -1;
      bitBuffer_ |= uint32_t(byte) << bitCount_;
      bitCount_ += 8;
    }
    const int code = int(bitBuffer_ & ((1u << bits) - 1));
    bitBuffer_ >>= bits;
    bitCount_ -= bits;
    return code;
  }

  // Appends one pixel; puts each completed row. False once the picture is full.
  bool emit(PlaneSink* sink, uint8_t index) {
    row_[size_t(x_)] = index;
    if (++x_ == width_) {
      x_ = 0;
      const int32_t r = rows_.next();
      sink->putIndexLine(height_ - 1 - r, row_.data());
      if (++rowsDone_ == height_) return false;
    }
    return true;
  }

  bool decodeLzw(PlaneSink* sink) {
    const int clear = 1 << minCodeSize_;
    const int end = clear + 1;
    std::vector<uint16_t> prefix(kMaxCodes);
    std::vector<uint8_t> suffix(kMaxCodes);
    std::vector<uint8_t> stack(kMaxCodes + 1);
    for (int i = 0; i < clear; ++i) suffix[size_t(i)] = uint8_t(i);
    int bits = minCodeSize_ + 1;
    int next = clear + 2;
    int previous = -1;
    uint8_t first = 0;  // first byte of the previous string
    for (;;) {
      const int code = nextCode(bits);
      if (code < 0 || code == end) return false;  // ended before the last pixel
      if (code == clear) {
        bits = minCodeSize_ + 1;
        next = clear + 2;
        previous = -1;
        continue;
      }
      if (previous < 0) {
        if (code >= clear) return false;
        first = uint8_t(code);
        if (!emit(sink, first)) return true;
        previous = code;
        continue;
      }
      if (code > next || (code == next && next >= kMaxCodes)) return false;
      // Unwind the string of `code` (or previous + its first byte) onto the stack.
      size_t depth = 0;
      int walk = code;
      if (code == next) {
        stack[depth++] = first;
        walk = previous;
      }
      while (walk >= clear) {
        stack[depth++] = suffix[size_t(walk)];
        walk = prefix[size_t(walk)];
      }
      stack[depth++] = uint8_t(walk);
      first = uint8_t(walk);
      if (next < kMaxCodes) {
        prefix[size_t(next)] = uint16_t(previous);
        suffix[size_t(next)] = first;
        ++next;
        if (next == (1 << bits) && bits < 12) ++bits;
      }
      previous = code;
      while (depth > 0) {
        if (!emit(sink, stack[--depth])) return true;
      }
    }
  }

  InputFile* file_;
  std::vector<Rgb> global_, local_;
  const std::vector<Rgb>* table_ = nullptr;
  int32_t width_ = 0;
  int32_t height_ = 0;
  bool interlaced_ = false;
  int minCodeSize_ = 0;
  RowOrder rows_;
  std::vector<uint8_t> row_;
  int32_t x_ = 0;
  int32_t rowsDone_ = 0;
  int blockLeft_ = 0;
  bool blocksDone_ = false;
  uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;
};

std::unique_ptr<FormatReader> newGifReader(InputFile* file) {
  return std::unique_ptr<FormatReader>(new GifReader(file));
}

}  // namespace

const FormatDriver& gifDriver() {
  static const FormatDriver driver{"GIF", newGifReader, nullptr, nullptr, false};
  return driver;
}

}  // namespace imagefile
